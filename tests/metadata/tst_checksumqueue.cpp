/*
 * Checks that a queue which hashes blocks of files on worker threads gives each file the SHA-1 of
 * its bytes in the order they were added. The tests add blocks under the address of an observer,
 * then call waitForDone() for it or destroy the queue, and read the checksum only after that. The
 * block delay slows the hashing so that blocks are still waiting when a test waits for one file or
 * ends the queue. Observers are declared before the queue, so they outlive the threads that feed
 * them.
 */
#include "testregistry.h"

#include <metadata/checksumqueue.h>
#include <metadata/filetaskobserver.h>

#include <QCryptographicHash>
#include <QTest>

#include <memory>

using Karvo::ChecksumQueue;
using Karvo::FileTaskObserver;

namespace {

// The numbers in front make each block distinct, so a lost, swapped or misdirected block changes
// the digest; the fill letter alone repeats after 26 blocks. block(0, 3, 100) is "0:3 " followed
// by 100 times 'd', 104 bytes in all.
QByteArray block(int file, int index, int size)
{
    QByteArray data(size, char('a' + index % 26));
    data.prepend(QByteArray::number(file) + ':' + QByteArray::number(index) + ' ');
    return data;
}

} // namespace

class TstChecksumQueue : public QObject
{
    Q_OBJECT

private slots:
    // Blocks of several files, interleaved, hash in the order they came,
    // however many threads share the files.
    void hashesInOrder_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("delayMicroseconds");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<int>("threads");

        QTest::newRow("default limit") << ChecksumQueue::DefaultLimit << 0 << 4096 << 1;
        QTest::newRow("limit of one block, slow consumer") << qint64(5000) << 200 << 4096 << 1;
        // Here a single block exceeds the whole limit of 1000 bytes, so a queue that insisted on
        // staying within it could never take one.
        QTest::newRow("blocks larger than the limit") << qint64(1000) << 100 << 70000 << 1;
        QTest::newRow("several threads") << ChecksumQueue::DefaultLimit << 0 << 4096 << 4;
        QTest::newRow("several threads, slow, limit of a few blocks") << qint64(20000) << 200 << 4096 << 3;
        QTest::newRow("more files than threads") << qint64(50000) << 50 << 4096 << 2;
    }

    void hashesInOrder()
    {
        QFETCH(qint64, limit);
        QFETCH(int, delayMicroseconds);
        QFETCH(int, blockSize);
        QFETCH(int, threads);

        constexpr int Files = 5;
        constexpr int Blocks = 40;
        std::vector<std::unique_ptr<FileTaskObserver>> observers;
        QList<QByteArray> written(Files);
        for (int file = 0; file < Files; ++file)
            observers.push_back(std::make_unique<FileTaskObserver>(QCryptographicHash::Sha1));

        ChecksumQueue queue(limit, threads);
        queue.setBlockDelay(std::chrono::microseconds(delayMicroseconds));
        // File n joins at index 2n: file 0 gets 40 blocks, file 4 starts at index 8 and gets 32.
        // The size grows with the index, so block boundaries keep moving.
        for (int index = 0; index < Blocks; ++index) {
            for (int file = 0; file < Files; ++file) {
                // Files start one after another, as transfers do.
                if (index < 2 * file)
                    continue;
                const QByteArray data = block(file, index, blockSize + index);
                queue.add(observers.at(file).get(), data);
                written[file] += data;
            }
        }
        for (int file = 0; file < Files; ++file) {
            // Until this returns, a worker may still be feeding the observer, so the checksum must
            // not be read earlier.
            queue.waitForDone(observers.at(file).get());
            QCOMPARE(observers.at(file)->checkSum(),
                     QCryptographicHash::hash(written.at(file), QCryptographicHash::Sha1));
        }
    }

    // Waiting for one file waits for none of the others, also when a single
    // thread hashes both: the first file is complete while most of a long
    // second one still waits.
    void waitsForOneFileOnly_data()
    {
        QTest::addColumn<int>("threads");

        QTest::newRow("one thread") << 1;
        QTest::newRow("two threads") << 2;
    }

    void waitsForOneFileOnly()
    {
        QFETCH(int, threads);

        FileTaskObserver first(QCryptographicHash::Sha1);
        FileTaskObserver second(QCryptographicHash::Sha1);
        QCryptographicHash secondWhole(QCryptographicHash::Sha1);
        {
            ChecksumQueue queue(ChecksumQueue::DefaultLimit, threads);
            queue.setBlockDelay(std::chrono::milliseconds(5));
            // At 5 ms a block, one thread needs about 2 s for these 400 blocks, but only about 20
            // ms for the four of the first file.
            for (int index = 0; index < 400; ++index) {
                queue.add(&second, block(1, index, 100));
                secondWhole.addData(block(1, index, 100));
            }
            QByteArray firstData;
            for (int index = 0; index < 4; ++index) {
                queue.add(&first, block(0, index, 100));
                firstData += block(0, index, 100);
            }
            queue.waitForDone(&first);
            QCOMPARE(first.checkSum(), QCryptographicHash::hash(firstData, QCryptographicHash::Sha1));
        }
        // Read after the inner scope has destroyed the queue, so no thread touches the observer.
        // Equal digests would mean that all 400 blocks were hashed after all.
        QVERIFY(second.checkSum() != secondWhole.result());
    }

    // A reset after waitForDone() starts the checksum over with what follows.
    void resetBetweenBlocks()
    {
        FileTaskObserver observer(QCryptographicHash::Sha1);
        ChecksumQueue queue;
        queue.setBlockDelay(std::chrono::microseconds(500));
        for (int index = 0; index < 10; ++index)
            queue.add(&observer, block(0, index, 100));
        // Without this wait, a block still queued could be hashed after the reset and end up in
        // the new checksum.
        queue.waitForDone(&observer);
        observer.resetCheckSumData();
        queue.add(&observer, QByteArrayLiteral("after the reset"));
        queue.waitForDone(&observer);
        QCOMPARE(observer.checkSum(),
                 QCryptographicHash::hash("after the reset", QCryptographicHash::Sha1));
    }

    void dropsWaitingBlocksWhenDestroyed()
    {
        FileTaskObserver observer(QCryptographicHash::Sha1);
        QCryptographicHash all(QCryptographicHash::Sha1);
        {
            ChecksumQueue queue;
            queue.setBlockDelay(std::chrono::milliseconds(20));
            for (int index = 0; index < 50; ++index) {
                queue.add(&observer, block(0, index, 100));
                all.addData(block(0, index, 100));
            }
        }
        // Fifty blocks at 20 ms need about a second, so the scope ends with blocks still waiting.
        // The comparison shows that at least one was dropped, not how many.
        QVERIFY(observer.checkSum() != all.result());
    }
};

// The moc file has to follow the class, because Q_OBJECT is used in a source file and not in a
// header.
KARVO_TEST(TstChecksumQueue)
#include "tst_checksumqueue.moc"
