#include "fixturefiles.h"
#include "sleepcopy.h"
#include "testregistry.h"

#include <remote/qprocesswrapper.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Karvo::QProcessWrapper;

class tst_QProcessWrapper : public QObject
{
    Q_OBJECT

private slots:
    void run_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QProcess::ProcessChannelMode>("channelMode");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<int>("exitCode");

        const QString both = QStringLiteral("printf out; printf err >&2; exit 4");
        QTest::newRow("separate channels") << both << QProcess::SeparateChannels << QStringList()
                                           << QByteArray("out") << QByteArray("err") << 4;
        QTest::newRow("merged channels") << both << QProcess::MergedChannels << QStringList()
                                         << QByteArray("outerr") << QByteArray() << 4;
        QTest::newRow("working directory") << QStringLiteral("basename \"$PWD\"")
                                           << QProcess::SeparateChannels << QStringList()
                                           << QByteArray("work\n") << QByteArray() << 0;
        QTest::newRow("environment") << QStringLiteral("printf %s \"$GREETING\"")
                                     << QProcess::SeparateChannels
                                     << QStringList { QStringLiteral("GREETING=hello") }
                                     << QByteArray("hello") << QByteArray() << 0;
    }

    void run()
    {
        QFETCH(QString, script);
        QFETCH(QProcess::ProcessChannelMode, channelMode);
        QFETCH(QStringList, environment);

        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("work")));
        QProcessWrapper process;
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        process.setWorkingDirectory(dir.filePath(QStringLiteral("work")));
        process.setProcessChannelMode(channelMode);
        if (!environment.isEmpty())
            process.setEnvironment(environment);
        process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script }, QIODevice::ReadOnly);
        QVERIFY(process.waitForStarted());
        QVERIFY(process.waitForFinished());

        QTEST(process.readAll(), "output");
        QTEST(process.readAllStandardError(), "error");
        QTEST(process.exitCode(), "exitCode");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(finished.count(), 1);
    }

    void writesStandardInput()
    {
        QProcessWrapper process;
        process.start(QStringLiteral("/bin/cat"), {});
        QVERIFY(process.waitForStarted());
        QCOMPARE(process.write("typed"), qint64(5));
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.readAllStandardOutput(), QByteArray("typed"));
    }

    void missingProgram()
    {
        QProcessWrapper process;
        process.start(QStringLiteral("/nonexistent/program"), {});
        QVERIFY(!process.waitForStarted());
        QVERIFY(!process.errorString().isEmpty());
    }

    // A program that ends on request ends at once; cancel on a process that
    // does not run is harmless.
    void cancel()
    {
        const KarvoTest::SleepCopy sleep;
        QVERIFY(sleep.isValid());
        QProcessWrapper process;
        process.start(sleep.path(), { QStringLiteral("60") });
        QVERIFY(process.waitForStarted());
        QCOMPARE(process.state(), QProcess::Running);

        QElapsedTimer timer;
        timer.start();
        process.cancel();
        QCOMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY(timer.elapsed() < 10000);

        process.cancel();
        QCOMPARE(process.state(), QProcess::NotRunning);
    }

    void startDetachedInCurrentDirectory()
    {
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("pwd"));
        QVERIFY(QProcessWrapper::startDetached(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("pwd > \"$0.part\" && mv \"$0.part\" \"$0\""), output }));
        QTRY_VERIFY(QFile::exists(output));
        QCOMPARE(KarvoTest::readFile(output), QDir::currentPath().toLocal8Bit() + '\n');

        QVERIFY(!QProcessWrapper::startDetached(QStringLiteral("/nonexistent/program"), {}));
    }
};

KARVO_TEST(tst_QProcessWrapper)
#include "tst_qprocesswrapper.moc"
