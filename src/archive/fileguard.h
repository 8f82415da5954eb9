#ifndef KARVO_FILEGUARD_H
#define KARVO_FILEGUARD_H

#include <QSet>
#include <QString>

#include <array>
#include <mutex>

namespace Karvo {

// The set of file paths being written right now, shared by all threads. It
// is split by the paths' hash into parts of their own lock, so that threads
// that write different files rarely wait for one another.
class FileGuard
{
    Q_DISABLE_COPY(FileGuard)

public:
    FileGuard() = default;

    static FileGuard *globalObject();

    bool tryLock(const QString &path);
    void release(const QString &path);

private:
    struct Part
    {
        std::mutex mutex;
        QSet<QString> paths;
    };

    Part &partOf(const QString &path);

    std::array<Part, 16> m_parts;
};

} // namespace Karvo

#endif // KARVO_FILEGUARD_H
