/*
 * Checks the figures a file transfer reports: the progress text, the percentage, the speed, the
 * checksum and the bytes carried over from earlier attempts. The text and percentage tests take
 * amounts from a data table and compare the result with the expected column of the same row. The
 * speed test calls the timer handler itself, so samples and ticks follow a fixed order and no real
 * time has to pass. progressText() is also tested as a static function with all amounts passed in;
 * the other tests build an observer of their own and share no state.
 */
#include "testregistry.h"

#include <metadata/filetaskobserver.h>

#include <QTest>

class TstFileTaskObserver : public QObject
{
    Q_OBJECT

private slots:
    void progressText_data()
    {
        QTest::addColumn<qint64>("transferred");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("bytesPerSecond");
        QTest::addColumn<QString>("text");

        // Both amounts fall in the same unit, so MB is written once. The rest is 3145728 - 1572864
        // = 1572864 bytes, which takes 3 seconds at 524288 bytes per second.
        QTest::newRow("half of 3 MB")
            << qint64(1572864) << qint64(3145728) << qint64(524288)
            << QStringLiteral("1.50 of 3.00 MB (512.00 KB/sec) - 3 second(s) remaining.");
        QTest::newRow("nothing at all")
            << qint64(0) << qint64(0) << qint64(0)
            << QStringLiteral("(0.00 bytes/sec) - unknown time remaining.");
        QTest::newRow("received without total")
            << qint64(2048) << qint64(0) << qint64(1024)
            << QStringLiteral("2.00 KB received. (1.00 KB/sec) - unknown time remaining.");
        QTest::newRow("known total, no speed")
            << qint64(0) << qint64(1024) << qint64(0)
            << QStringLiteral("0.00 bytes of 1.00 KB (0.00 bytes/sec) - unknown time remaining.");
        QTest::newRow("units differ")
            << qint64(512 * 1024) << qint64(2 * 1048576) << qint64(1024 * 1024)
            << QStringLiteral("512.00 KB of 2.00 MB (1.00 MB/sec) - 1 second(s) remaining.");
        // Units step by 1024: 3600 / 1024 = 3.515625, shown as 3.52 KB.
        QTest::newRow("one hour")
            << qint64(0) << qint64(3600) << qint64(1)
            << QStringLiteral("0.00 bytes of 3.52 KB (1.00 bytes/sec) - 1 hour(s), 1 second(s) remaining.");
        // 90 bytes are left at 1 byte per second. The expected text names the full minute and
        // leaves out the other 30 seconds.
        QTest::newRow("90 seconds")
            << qint64(10) << qint64(100) << qint64(1)
            << QStringLiteral("10.00 of 100.00 bytes (1.00 bytes/sec) - 1 minute(s) remaining.");
        // 90061 seconds are 86400 + 3600 + 60 + 1, one of each unit; the last second is not shown.
        QTest::newRow("days, hours and minutes")
            << qint64(0) << qint64(90061) << qint64(1)
            << QStringLiteral("0.00 bytes of 87.95 KB (1.00 bytes/sec) - 1 day(s), 1 hour(s), 1 minute(s) remaining.");
        // 500 bytes at 1000 per second take half a second, which is raised to 1. The amount 1000
        // stays in bytes because it is below 1024.
        QTest::newRow("under a second shows one")
            << qint64(1000) << qint64(1500) << qint64(1000)
            << QStringLiteral("1000.00 bytes of 1.46 KB (1000.00 bytes/sec) - 1 second(s) remaining.");
        QTest::newRow("more than announced")
            << qint64(5000) << qint64(1000) << qint64(1000)
            << QStringLiteral("4.88 KB of 1000.00 bytes (1000.00 bytes/sec) -  remaining.");
    }

    void progressText()
    {
        QFETCH(qint64, transferred);
        QFETCH(qint64, total);
        QFETCH(qint64, bytesPerSecond);
        QTEST(Karvo::FileTaskObserver::progressText(transferred, total, bytesPerSecond), "text");
    }

    void progressValue_data()
    {
        QTest::addColumn<qint64>("transferred");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("value");

        // Without a total there is nothing to divide by, so the value is 0.
        QTest::newRow("no total") << qint64(10) << qint64(0) << 0;
        QTest::newRow("a third, truncated") << qint64(1) << qint64(3) << 33;
        QTest::newRow("done") << qint64(3) << qint64(3) << 100;
        // 4 of 3 would be 133 percent; the value expected is 0, not one above 100.
        QTest::newRow("more than announced") << qint64(4) << qint64(3) << 0;
        QTest::newRow("large file") << qint64(1) << (qint64(1) << 40) << 0;
        // 2^40 times 100 does not fit into 32 bits, so this row fails if the percentage is
        // computed in an int.
        QTest::newRow("large file, done") << (qint64(1) << 40) << (qint64(1) << 40) << 100;
    }

    void progressValue()
    {
        QFETCH(qint64, transferred);
        QFETCH(qint64, total);

        Karvo::FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.setBytesToTransfer(total);
        observer.setBytesTransfered(transferred);
        QTEST(observer.progressValue(), "value");
    }

    // Each tick stores the bytes added since the last one; the speed is the
    // average over the last 50 ticks, per second.
    void speedWindow()
    {
        Karvo::FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.setBytesToTransfer(1 << 30);

        observer.addSample(1000);
        observer.addSample(1000);
        // Both samples belong to this tick, 2000 bytes in sum. The text shows 20000 bytes per
        // second, 19.53 KB, so ten ticks count as one second and the average covers just the ticks
        // seen so far.
        observer.timerEvent(nullptr);
        QVERIFY(observer.progressText().contains(QStringLiteral("(19.53 KB/sec)")));

        // A tick without samples counts as 0 and halves the average: 10000 bytes per second are
        // 9.77 KB.
        observer.timerEvent(nullptr);
        QVERIFY(observer.progressText().contains(QStringLiteral("(9.77 KB/sec)")));

        // These bring the count to 51 ticks, one more than the window holds. The sum is 49 * 100 +
        // 0 = 4900, the average over 50 ticks 98, and the speed 980 bytes per second.
        for (int i = 0; i < 49; ++i) {
            observer.addSample(100);
            observer.timerEvent(nullptr);
        }
        // The first tick has left the window: 49 ticks of 100 and one of 0.
        QVERIFY2(observer.progressText().contains(QStringLiteral("(980.00 bytes/sec)")),
            qPrintable(observer.progressText()));
    }

    void checksums()
    {
        Karvo::FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.addCheckSumData("abc");
        QCOMPARE(observer.checkSum(), QCryptographicHash::hash("abc", QCryptographicHash::Sha1));
        observer.resetCheckSumData();
        // The data added before the reset must not carry over into the new digest.
        QCOMPARE(observer.checkSum(), QCryptographicHash::hash("", QCryptographicHash::Sha1));

        // The expected value is handed back as the 40 hex digits given, whereas checkSum() above
        // returns the raw digest.
        observer.setExpectedSha1("a9993e364706816aba3e25717850c26c9cd0d89d");
        QCOMPARE(observer.expectedSha1(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    }

    void resumeCounters()
    {
        Karvo::FileTaskObserver observer(QCryptographicHash::Sha1);
        // The amount is only noted here; it enters the total with the next
        // updateTotalBytesDownloadedBeforeResume(). The total thus goes 0, 100, 150.
        observer.updateBytesDownloadedBeforeResume(100);
        QCOMPARE(observer.totalBytesDownloadedBeforeResume(), qint64(0));
        observer.updateTotalBytesDownloadedBeforeResume();
        observer.updateBytesDownloadedBeforeResume(50);
        QCOMPARE(observer.totalBytesDownloadedBeforeResume(), qint64(100));
        observer.updateTotalBytesDownloadedBeforeResume();
        QCOMPARE(observer.totalBytesDownloadedBeforeResume(), qint64(150));
    }
};

// The class has Q_OBJECT in a .cpp file, so the moc output must be included after it, as the next
// line does.
KARVO_TEST(TstFileTaskObserver)
#include "tst_filetaskobserver.moc"
