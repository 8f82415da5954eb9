/*
 * Runs QProcessWrapper through starting, reading, writing, cancelling and detaching, once with
 * local processes and once with processes in a server, expecting the same results from both. The
 * global "remote" column selects the mode: init points the shared RemoteClient at the server for
 * the remote row, and cleanup destroys that client after each test. Signals may arrive only once
 * the event loop runs, so the tests wait for them with the QTRY macros even after a blocking wait
 * has returned. Two cases need a server of their own and skip the local row.
 */
#include "fixturefiles.h"
#include "serverfixture.h"
#include "sleepcopy.h"
#include "testregistry.h"

#include <common/errors.h>
#include <remote/qprocesswrapper.h>
#include <remote/remoteclient.h>

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Karvo::QProcessWrapper;
using Karvo::RemoteClient;
using KarvoTest::ServerRun;

// A program that the server already saw end is no longer waited for.
static bool finish(QProcessWrapper &process)
{
    // waitForFinished also returns false for a process that has already ended, hence the look at
    // the state. A program that never started is NotRunning as well, so a true result says nothing
    // about success; callers check the exit code or output.
    return process.waitForFinished() || process.state() == QProcess::NotRunning;
}

// Notes started, state changes and the end of a process, in order.
static void recordEvents(QProcessWrapper *process, QStringList *events)
{
    // Enum values are written as numbers: "state 2" is Running, and "finished 3 0" is exit code 3
    // with NormalExit.
    QObject::connect(process, &QProcessWrapper::started, process, [events] { *events << QStringLiteral("started"); });
    QObject::connect(process, &QProcessWrapper::stateChanged, process, [events](QProcess::ProcessState state) {
        *events << QStringLiteral("state %1").arg(state);
    });
    QObject::connect(process, &QProcessWrapper::finished, process, [events](int code, QProcess::ExitStatus status) {
        *events << QStringLiteral("finished %1 %2").arg(code).arg(status);
    });
}

static void useServer(const ServerRun &server)
{
    RemoteClient::instance().init(server.socketPath, server.key, Karvo::Protocol::DebugMode,
        Karvo::Protocol::Elevated);
    RemoteClient::instance().setActive(true);
}

class tst_QProcessWrapper : public QObject
{
    Q_OBJECT

private slots:
    // Every case runs on a local process and on one in the server.
    void initTestCase_data()
    {
        // Rows added here are global data, so QTest repeats every test function for each of them.
        QTest::addColumn<bool>("remote");
        QTest::newRow("local") << false;
        QTest::newRow("server") << true;
    }

    void initTestCase()
    {
        // Runs once for both rows, so the server is started even while the local row is being
        // tested.
        QVERIFY(m_server.start());
    }

    void init()
    {
        QFETCH_GLOBAL(bool, remote);
        if (remote)
            useServer(m_server);
    }

    void cleanup()
    {
        // The client is a singleton; destroying it keeps an active connection from carrying over
        // into the next test or into the local row.
        RemoteClient::destroy();
    }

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
        // Only the last path component is compared, so the location of the temporary directory
        // does not matter.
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
        // The spy has to exist before the start, or an early finished signal could be missed.
        QSignalSpy finished(&process, &QProcessWrapper::finished);
        process.setWorkingDirectory(dir.filePath(QStringLiteral("work")));
        process.setProcessChannelMode(QProcessWrapper::ProcessChannelMode(channelMode));
        if (!environment.isEmpty())
            process.setEnvironment(environment);
        process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script }, QIODevice::ReadOnly);
        QVERIFY(process.waitForStarted());
        QVERIFY(finish(process));

        QTEST(process.readAll(), "output");
        QTEST(process.readAllStandardError(), "error");
        QTEST(process.exitCode(), "exitCode");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.state(), QProcess::NotRunning);
        // The wait can return before the signal is delivered, so the count is polled while events
        // are processed.
        QTRY_COMPARE(finished.count(), 1);
    }

    void signalsInOrder()
    {
        QProcessWrapper process;
        QStringList events;
        recordEvents(&process, &events);
        process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("printf x; exit 3") });
        // No blocking wait is used here, so the event loop alone has to bring the signals in.
        QTRY_VERIFY(events.contains(QStringLiteral("finished 3 0")));
        const auto at = [&events](const char *event) { return events.indexOf(QLatin1String(event)); };
        // indexOf gives -1 for a missing event, which would pass the order check below; presence
        // is therefore checked first. The order of "started" and "state 2" between themselves is
        // left open.
        QVERIFY2(at("state 2") >= 0 && at("started") >= 0, qPrintable(events.join(u',')));
        QVERIFY2(at("state 2") < at("finished 3 0") && at("started") < at("finished 3 0"),
            qPrintable(events.join(u',')));
    }

    // A receiver connected directly may call the wrapper from the signal.
    void directReceiverReads()
    {
        QProcessWrapper process;
        QByteArray output;
        // The lambda runs inside the emission and calls back into the wrapper. It appends because
        // the output may come in more than one piece.
        connect(&process, &QProcessWrapper::readyRead, this, [&] { output += process.readAll(); },
            Qt::DirectConnection);
        process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("printf hello") });
        QTRY_COMPARE(output, QByteArray("hello"));
    }

    // The program text is one program name, never a command line.
    void startWithoutArguments()
    {
        QProcessWrapper process;
        // Were the text split at the space, /bin/echo would start and the next check would fail.
        // The same wrapper is then reused, so a failed start must not block a later one.
        process.start(QStringLiteral("/bin/echo hello"));
        QVERIFY(!process.waitForStarted());
        process.start(QStringLiteral("/bin/true"));
        QVERIFY(finish(process));
        QCOMPARE(process.exitCode(), 0);
    }

    void relativeToCurrentDirectory()
    {
        QProcessWrapper process;
        // No working directory is set, so the child must run in the test's current directory, in
        // the server case too.
        process.start(QStringLiteral("/bin/pwd"), QStringList());
        QVERIFY(finish(process));
        QCOMPARE(process.readAllStandardOutput(), QDir::currentPath().toLocal8Bit() + '\n');
    }

    void writesStandardInput()
    {
        QProcessWrapper process;
        process.start(QStringLiteral("/bin/cat"), QStringList());
        QVERIFY(process.waitForStarted());
        QCOMPARE(process.write("typed"), qint64(5));
        // cat reads until end of file, so it would not exit while the write channel stays open.
        process.closeWriteChannel();
        QVERIFY(finish(process));
        QCOMPARE(process.readAllStandardOutput(), QByteArray("typed"));
    }

    void missingProgram()
    {
        QProcessWrapper process;
        process.start(QStringLiteral("/nonexistent/program"), QStringList());
        // start returns nothing, so the failure first shows here.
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
        QStringList events;
        recordEvents(&process, &events);
        // Ten minutes is far longer than the test, so the program cannot end by itself before the
        // cancel.
        process.start(sleep.path(), { QStringLiteral("600") });
        QVERIFY(process.waitForStarted());
        QCOMPARE(process.state(), QProcess::Running);

        QElapsedTimer timer;
        timer.start();
        process.cancel();
        // Checked without running the event loop: cancel must have seen the process end before it
        // returns.
        QCOMPARE(process.state(), QProcess::NotRunning);
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY(timer.elapsed() < 2000);
        // The exit code is left out of the comparison; only the trailing status, CrashExit, has to
        // match, and finished must be the last event.
        const QString crashed = QStringLiteral(" %1").arg(QProcess::CrashExit);
        QTRY_VERIFY2(!events.isEmpty() && events.last().startsWith(QLatin1String("finished "))
                && events.last().endsWith(crashed), qPrintable(events.join(u',')));

        process.cancel();
        QCOMPARE(process.state(), QProcess::NotRunning);
    }

    void startDetachedInCurrentDirectory()
    {
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("pwd"));
        // The argument after the script becomes $0, here the output path. The shell creates the
        // .part file before pwd has written to it; renaming it afterwards means that the final
        // name appears only with its content complete.
        QVERIFY(QProcessWrapper::startDetached(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("pwd > \"$0.part\" && mv \"$0.part\" \"$0\""), output }));
        QTRY_VERIFY(QFile::exists(output));
        QCOMPARE(KarvoTest::readFile(output), QDir::currentPath().toLocal8Bit() + '\n');

        QVERIFY(!QProcessWrapper::startDetached(QStringLiteral("/nonexistent/program"), {}));
    }

    void startDetachedGivesPid()
    {
        // Starting from 0 lets the check below show that a pid was stored.
        qint64 pid = 0;
        QVERIFY(QProcessWrapper::startDetached2(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("exit 0") }, QString(), &pid));
        QVERIFY(pid > 0);
        QVERIFY(!QProcessWrapper::startDetached2(QStringLiteral("/nonexistent/program")));
    }

    // A server that goes away during a wait fails that call; the next one
    // runs here.
    void serverKilledDuringWait()
    {
        QFETCH_GLOBAL(bool, remote);
        if (!remote)
            QSKIP("Needs a server to kill.");
        // A separate server is killed here, so m_server stays usable for the other tests.
        ServerRun server;
        QVERIFY(server.start());
        useServer(server);
        const KarvoTest::SleepCopy sleep;
        QVERIFY(sleep.isValid());
        QProcessWrapper process;
        process.start(sleep.path(), { QStringLiteral("5") });
        QVERIFY(process.waitForStarted());
        QString error;
        // The first three waits take up to 300 ms, well within the five-second sleep. The kill may
        // take effect only after a further wait or two, so the loop goes on until an error is
        // thrown, for at most 100 rounds.
        for (int i = 0; i < 100 && error.isEmpty(); ++i) {
            if (i == 3)
                server.process.kill();
            try {
                process.waitForFinished(100);
            } catch (const Karvo::Error &e) {
                error = e.message();
            }
        }
        QVERIFY2(error.startsWith(QStringLiteral("Cannot read all data after sending command: ")), qPrintable(error));
        // The same wrapper is used again, and exit code 5 shows that the program really ran after
        // the server was gone.
        process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("exit 5") });
        QVERIFY(finish(process));
        QCOMPARE(process.exitCode(), 5);
    }

    // A server that queues a name the wrapper does not know, among known ones.
    void unknownSignalSkipped()
    {
        QFETCH_GLOBAL(bool, remote);
        if (!remote)
            QSKIP("Needs a server that sends the list.");
        // The list is flat: each name is followed directly by its arguments, so stateChanged takes
        // the 2 and finished takes 3 and 0. Skipping the unknown name must drop just that one
        // entry, or the names after it would be misread.
        const QList<QVariant> queued { QStringLiteral("QProcess::unknown"), QStringLiteral("QProcess::started"),
            QStringLiteral("QProcess::stateChanged"), 2, QStringLiteral("QProcess::finished"), 3, 0 };
        KarvoTest::SignalServer server;
        if (!server.start(Karvo::Protocol::GetQProcessSignals, queued))
            QSKIP("python3 is not available.");
        QVERIFY(RemoteClient::instance().isActive());

        QProcessWrapper process;
        QStringList events;
        recordEvents(&process, &events);
        // No program is started, so the expected events can come only from the queued list.
        process.closeWriteChannel();
        QTRY_COMPARE(events, QStringList({ QStringLiteral("started"), QStringLiteral("state 2"),
                                 QStringLiteral("finished 3 0") }));
    }

private:
    // Shared by all tests of the server row, each of which sets up the client anew in init.
    ServerRun m_server;
};

KARVO_TEST(tst_QProcessWrapper)
#include "tst_qprocesswrapper.moc"
