#include "testregistry.h"

#include <metadata/checksumqueue.h>
#include <metadata/filetaskobserver.h>

#include <QCryptographicHash>
#include <QTest>

#include <memory>

using Karvo::ChecksumQueue;
using Karvo::FileTaskObserver;

namespace {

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
    // Blocks of several files, interleaved, hash in the order they came.
    void hashesInOrder_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("delayMicroseconds");
        QTest::addColumn<int>("blockSize");

        QTest::newRow("default limit") << ChecksumQueue::DefaultLimit << 0 << 4096;
        QTest::newRow("limit of one block, slow consumer") << qint64(5000) << 200 << 4096;
        QTest::newRow("blocks larger than the limit") << qint64(1000) << 100 << 70000;
    }

    void hashesInOrder()
    {
        QFETCH(qint64, limit);
        QFETCH(int, delayMicroseconds);
        QFETCH(int, blockSize);

        constexpr int Files = 3;
        constexpr int Blocks = 40;
        std::vector<std::unique_ptr<FileTaskObserver>> observers;
        QList<QByteArray> written(Files);
        for (int file = 0; file < Files; ++file)
            observers.push_back(std::make_unique<FileTaskObserver>(QCryptographicHash::Sha1));

        ChecksumQueue queue(limit);
        queue.setBlockDelay(std::chrono::microseconds(delayMicroseconds));
        for (int index = 0; index < Blocks; ++index) {
            for (int file = 0; file < Files; ++file) {
                const QByteArray data = block(file, index, blockSize + index);
                queue.add(observers.at(file).get(), data);
                written[file] += data;
            }
        }
        queue.waitForDone();
        for (int file = 0; file < Files; ++file)
            QCOMPARE(observers.at(file)->checkSum(),
                     QCryptographicHash::hash(written.at(file), QCryptographicHash::Sha1));
    }

    // A reset after waitForDone() starts the checksum over with what follows.
    void resetBetweenBlocks()
    {
        FileTaskObserver observer(QCryptographicHash::Sha1);
        ChecksumQueue queue;
        queue.setBlockDelay(std::chrono::microseconds(500));
        for (int index = 0; index < 10; ++index)
            queue.add(&observer, block(0, index, 100));
        queue.waitForDone();
        observer.resetCheckSumData();
        queue.add(&observer, QByteArrayLiteral("after the reset"));
        queue.waitForDone();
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
        QVERIFY(observer.checkSum() != all.result());
    }
};

KARVO_TEST(TstChecksumQueue)
#include "tst_checksumqueue.moc"
