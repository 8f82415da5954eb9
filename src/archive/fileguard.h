#ifndef KARVO_FILEGUARD_H
#define KARVO_FILEGUARD_H

#include <QMutex>
#include <QStringList>

namespace Karvo {

// The set of file paths being written right now, shared by all threads.
class FileGuard
{
    Q_DISABLE_COPY(FileGuard)

public:
    FileGuard() = default;

    static FileGuard *globalObject();

    bool tryLock(const QString &path);
    void release(const QString &path);

private:
    QMutex m_mutex;
    QStringList m_paths;
};

} // namespace Karvo

#endif // KARVO_FILEGUARD_H
