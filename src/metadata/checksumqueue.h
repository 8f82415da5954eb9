#ifndef KARVO_CHECKSUMQUEUE_H
#define KARVO_CHECKSUMQUEUE_H

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Karvo {

class FileTaskObserver;

// Feeds blocks into the checksums of their observers on a few threads of its
// own, so that hashing overlaps receiving and writing and several files hash
// at the same time. One observer's blocks are hashed in the order they were
// added, by one thread at a time. At most the limit waits at a time: add()
// blocks while it does. An observer's checksum is read or reset only after
// waitForDone() for it.
class ChecksumQueue
{
    Q_DISABLE_COPY(ChecksumQueue)

public:
    static constexpr qint64 DefaultLimit = 16 * 1024 * 1024;
    // Files of one host arrive over a few connections at a time; more threads
    // than that would only wait.
    static constexpr int MaxThreads = 6;

    explicit ChecksumQueue(qint64 limit = DefaultLimit, int threadCount = defaultThreadCount());
    // Drops the blocks that still wait; those being hashed are finished.
    ~ChecksumQueue();

    void add(FileTaskObserver *observer, const QByteArray &block);
    // Waits until every block added for the observer is hashed.
    void waitForDone(const FileTaskObserver *observer);

    // Makes the hashing of every block take at least this long, so that tests
    // can make it lag behind the data.
    void setBlockDelay(std::chrono::microseconds delay);

    static int defaultThreadCount();

private:
    // The blocks of one observer that wait, and whether a thread hashes them.
    struct Strand
    {
        std::deque<QByteArray> blocks;
        bool hashing = false;
    };

    void run();

    const qint64 m_limit;
    const int m_threadCount;
    std::mutex m_mutex;
    std::condition_variable m_work;     // a file waits for a thread, or the queue stops
    std::condition_variable m_progress; // a block was hashed
    // Observers with blocks waiting or being hashed.
    std::unordered_map<const FileTaskObserver *, Strand> m_strands;
    // Observers whose blocks wait for a thread, in the order they came.
    std::deque<FileTaskObserver *> m_ready;
    qint64 m_pendingBytes = 0; // waiting and being hashed
    std::size_t m_idleThreads = 0;
    bool m_stopping = false;
    std::chrono::microseconds m_blockDelay { 0 };
    std::vector<std::thread> m_threads;
};

} // namespace Karvo

#endif // KARVO_CHECKSUMQUEUE_H
