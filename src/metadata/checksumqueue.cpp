#include "checksumqueue.h"

#include <metadata/filetaskobserver.h>

namespace Karvo {

ChecksumQueue::ChecksumQueue(qint64 limit)
    : m_limit(limit)
{
}

ChecksumQueue::~ChecksumQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

// A block larger than the limit still goes in once the queue is empty.
void ChecksumQueue::add(FileTaskObserver *observer, const QByteArray &block)
{
    if (block.isEmpty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread(&ChecksumQueue::run, this);
    m_changed.wait(lock, [this, &block] {
        return m_pendingBytes == 0 || m_pendingBytes + block.size() <= m_limit;
    });
    m_blocks.push_back(Block { observer, block });
    m_pendingBytes += block.size();
    lock.unlock();
    m_changed.notify_all();
}

void ChecksumQueue::waitForDone()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_blocks.empty() && !m_hashing; });
}

void ChecksumQueue::setBlockDelay(std::chrono::microseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockDelay = delay;
}

void ChecksumQueue::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [this] { return m_stopping || !m_blocks.empty(); });
        if (m_stopping)
            return;
        const Block block = std::move(m_blocks.front());
        m_blocks.pop_front();
        m_hashing = true;
        const std::chrono::microseconds delay = m_blockDelay;
        lock.unlock();

        if (delay.count() > 0)
            std::this_thread::sleep_for(delay);
        block.observer->addCheckSumData(block.data);

        lock.lock();
        m_hashing = false;
        m_pendingBytes -= block.data.size();
        m_changed.notify_all();
    }
}

} // namespace Karvo
