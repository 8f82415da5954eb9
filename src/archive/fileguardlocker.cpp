#include "fileguardlocker.h"

#include "fileguard.h"

#include <QEventLoop>
#include <QTimer>

namespace Karvo {

// Polls every 100 ms in a local event loop, so the thread keeps serving its
// events while another holder writes the file. A null guard (the global one
// after its destruction at exit) holds nothing.
FileGuardLocker::FileGuardLocker(const QString &path, FileGuard *guard)
    : m_path(path)
    , m_guard(guard)
{
    if (!m_guard || m_guard->tryLock(m_path))
        return;

    QEventLoop loop;
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, &loop, [this, &loop] {
        if (m_guard->tryLock(m_path))
            loop.quit();
    });
    timer.start();
    loop.exec();
}

FileGuardLocker::~FileGuardLocker()
{
    if (m_guard)
        m_guard->release(m_path);
}

} // namespace Karvo
