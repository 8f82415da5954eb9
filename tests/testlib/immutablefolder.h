#ifndef IMMUTABLEFOLDER_H
#define IMMUTABLEFOLDER_H

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace KarvoTest {

// Sets or clears the immutable flag of the file or folder at path (what
// chattr +i and -i do); false, with the system's reason, when it cannot.
bool setImmutableFlag(const QString &path, bool on, QString *reason = nullptr);

// A new, empty folder on a file system that keeps the immutable flag, for
// rows that need an entry no one, root included, may change: below the
// given folder where its file system keeps the flag, else below /tmp, else
// on an ext4 image of its own mounted on a loop device while it lives.
class ImmutableFolder
{
    Q_DISABLE_COPY(ImmutableFolder)

public:
    explicit ImmutableFolder(const QString &below);
    ~ImmutableFolder();

    bool isValid() const;
    QString path() const;
    // Why no such folder could be had.
    QString failure() const;

private:
    enum class Probe { Kept, Unsupported, Refused };
    Probe tryBelow(const QString &folder);
    bool mountImage(const QString &folder);

    std::unique_ptr<QTemporaryDir> m_image;
    QString m_mountPoint;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_failure;
};

} // namespace KarvoTest

#endif // IMMUTABLEFOLDER_H
