#ifndef KARVO_CHECKSUMQUEUE_H
#define KARVO_CHECKSUMQUEUE_H

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace Karvo {

class FileTaskObserver;

// Feeds blocks into the checksums of their observers on a thread of its own,
// in the order they were added, so that hashing overlaps receiving and
// writing. At most the limit waits at a time: add() blocks while it does. An
// observer's checksum is read or reset only after waitForDone().
class ChecksumQueue
{
    Q_DISABLE_COPY(ChecksumQueue)

public:
    static constexpr qint64 DefaultLimit = 16 * 1024 * 1024;

    explicit ChecksumQueue(qint64 limit = DefaultLimit);
    // Drops the blocks that still wait; the one being hashed is finished.
    ~ChecksumQueue();

    void add(FileTaskObserver *observer, const QByteArray &block);
    void waitForDone();

    // Makes the hashing of every block take at least this long, so that tests
    // can make it lag behind the data.
    void setBlockDelay(std::chrono::microseconds delay);

private:
    struct Block
    {
        FileTaskObserver *observer;
        QByteArray data;
    };

    void run();

    const qint64 m_limit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block> m_blocks;
    qint64 m_pendingBytes = 0; // waiting and being hashed
    bool m_hashing = false;
    bool m_stopping = false;
    std::chrono::microseconds m_blockDelay { 0 };
    std::thread m_thread;
};

} // namespace Karvo

#endif // KARVO_CHECKSUMQUEUE_H
