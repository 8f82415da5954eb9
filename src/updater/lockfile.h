#ifndef ZVUPDATER_LOCKFILE_H
#define ZVUPDATER_LOCKFILE_H

#include <QString>

#include <memory>

namespace ZvUpdater {

// An exclusive lock between processes, held on a named file. Destroying the
// object neither releases the lock nor deletes the file.
class LockFile
{
    Q_DISABLE_COPY(LockFile)

public:
    explicit LockFile(const QString &name);
    ~LockFile();

    bool lock();
    bool unlock();

    QString errorString() const;

private:
    class Private;
    std::unique_ptr<Private> const d;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_LOCKFILE_H
