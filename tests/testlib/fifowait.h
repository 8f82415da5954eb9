#ifndef FIFOWAIT_H
#define FIFOWAIT_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace KarvoTest {

// Waits up to msecs for work that must never open the FIFO. Work still
// running then is let go, since a reader blocked on the FIFO reads an end of
// file once a writer has come and gone; the result says whether it ended in
// time.
template<typename T>
bool endsWithoutTheFifo(QFuture<T> &work, const QByteArray &fifo, int msecs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!work.isFinished() && timer.elapsed() < msecs)
        QThread::msleep(10);
    if (work.isFinished())
        return true;
    ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK));
    work.waitForFinished();
    return false;
}

} // namespace KarvoTest

#endif // FIFOWAIT_H
