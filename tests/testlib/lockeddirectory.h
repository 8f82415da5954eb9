#ifndef LOCKEDDIRECTORY_H
#define LOCKEDDIRECTORY_H

#include <QString>

namespace KarvoTest {

// Keeps anyone, root included, from adding, removing or renaming entries of
// a directory while it lives: read-only for an ordinary user, immutable for
// root, where the file system allows it.
class LockedDirectory
{
public:
    explicit LockedDirectory(const QString &path);
    ~LockedDirectory();

    bool isLocked() const;
    // Why the directory could not be locked.
    QString failure() const;
    // The system's text for what is refused inside it.
    QString refusal() const;

private:
    Q_DISABLE_COPY(LockedDirectory)

    bool setImmutable(bool on);

    QString m_path;
    QString m_failure;
    int m_refusal = 0;
    bool m_immutable = false;
};

} // namespace KarvoTest

#endif // LOCKEDDIRECTORY_H
