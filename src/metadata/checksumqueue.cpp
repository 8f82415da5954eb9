#include "checksumqueue.h"

#include <metadata/filetaskobserver.h>

#include <QThread>

namespace Karvo {

ChecksumQueue::ChecksumQueue(qint64 limit, int threadCount)
    : m_limit(limit)
    , m_threadCount(qMax(1, threadCount))
{
}

ChecksumQueue::~ChecksumQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
}

int ChecksumQueue::defaultThreadCount()
{
    return qBound(1, QThread::idealThreadCount(), MaxThreads);
}

// A block larger than the limit still goes in once the queue is empty.
void ChecksumQueue::add(FileTaskObserver *observer, const QByteArray &block)
{
    if (block.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_progress.wait(lock, [this, &block] {
        return m_pendingBytes == 0 || m_pendingBytes + block.size() <= m_limit;
    });
    Strand &strand = m_strands[observer];
    strand.blocks.push_back(block);
    m_pendingBytes += block.size();
    if (strand.hashing || strand.blocks.size() > 1)
        return;
    m_ready.push_back(observer);
    // A thread more while every one is busy with other files.
    if (m_ready.size() > m_idleThreads && int(m_threads.size()) < m_threadCount)
        m_threads.emplace_back(&ChecksumQueue::run, this);
    lock.unlock();
    m_work.notify_one();
}

void ChecksumQueue::waitForDone(const FileTaskObserver *observer)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_progress.wait(lock, [this, observer] { return m_strands.find(observer) == m_strands.end(); });
}

void ChecksumQueue::setBlockDelay(std::chrono::microseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockDelay = delay;
}

// Hashes one block of the file that waits longest, then puts the file back
// in line behind the others, so that no file waits for another to end.
void ChecksumQueue::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        ++m_idleThreads;
        m_work.wait(lock, [this] { return m_stopping || !m_ready.empty(); });
        --m_idleThreads;
        if (m_stopping)
            return;
        FileTaskObserver *observer = m_ready.front();
        m_ready.pop_front();
        // Elements of the map stay where they are while others come and go.
        Strand &strand = m_strands.at(observer);
        strand.hashing = true;
        const QByteArray block = std::move(strand.blocks.front());
        strand.blocks.pop_front();
        const std::chrono::microseconds delay = m_blockDelay;
        lock.unlock();

        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        observer->addCheckSumData(block);

        lock.lock();
        m_pendingBytes -= block.size();
        strand.hashing = false;
        if (strand.blocks.empty())
            m_strands.erase(observer);
        else
            m_ready.push_back(observer);
        m_progress.notify_all();
    }
}

} // namespace Karvo
