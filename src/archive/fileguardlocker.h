#ifndef KARVO_FILEGUARDLOCKER_H
#define KARVO_FILEGUARDLOCKER_H

#include <QString>

namespace Karvo {

class FileGuard;

// Holds one path on a file guard for its lifetime; waits while it is taken.
class FileGuardLocker
{
    Q_DISABLE_COPY(FileGuardLocker)

public:
    FileGuardLocker(const QString &path, FileGuard *guard);
    ~FileGuardLocker();

private:
    QString m_path;
    FileGuard *m_guard;
};

} // namespace Karvo

#endif // KARVO_FILEGUARDLOCKER_H
