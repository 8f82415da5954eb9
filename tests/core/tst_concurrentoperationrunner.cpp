/*
 * Checks how ConcurrentOperationRunner turns a list of operations into one result per operation,
 * and how it signals progress, failure and cancellation. Most tests build an Operations fixture,
 * script some probes through their perform callbacks, hand the fixture's list to a runner and then
 * call run(), with signal spies attached beforehand where signals matter. The cancelling tests
 * also need run() to handle events in the calling thread while workers are busy. Each fixture is
 * declared before its runner and so outlives it.
 */
#include "logcapture.h"
#include "probeoperation.h"
#include "testregistry.h"

#include <common/errors.h>
#include <core/concurrentoperationrunner.h>

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>
#include <stdexcept>

using Karvo::ConcurrentOperationRunner;
using Karvo::Operation;
using KarvoTest::ProbeOperation;

namespace {

// Owns the probes and offers them as the plain pointer list that a runner takes. Both containers
// keep the same order, so at(1) is also entry 1 of list, and the pointers in list are valid only
// as long as probes holds the objects.
struct Operations
{
    explicit Operations(int count)
    {
        for (int i = 0; i < count; ++i) {
            probes.push_back(std::make_unique<ProbeOperation>());
            // Growing the vector moves the unique_ptr and not the probe, so pointers already in
            // list stay valid.
            list.append(probes.back().get());
        }
    }

    ProbeOperation *at(int i) const { return probes.at(size_t(i)).get(); }

    std::vector<std::unique_ptr<ProbeOperation>> probes;
    QList<Operation *> list;
};

} // namespace

class tst_ConcurrentOperationRunner : public QObject
{
    Q_OBJECT

private slots:
    void emptyList()
    {
        QList<Operation *> operations;
        ConcurrentOperationRunner runner(&operations, Operation::Perform);
        QSignalSpy finished(&runner, &ConcurrentOperationRunner::finished);
        QVERIFY(runner.run().isEmpty());
        // An empty run does not emit finished(), so a caller must not wait for that signal.
        QCOMPARE(finished.count(), 0);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("karvoError");
        QTest::addColumn<QString>("line");
        QTest::newRow("Karvo::Error") << true << QStringLiteral("Caught exception: \"broken\"");
        // The expected line spells out a whole function signature, so renaming that function
        // changes this text.
        QTest::newRow("std::exception") << false << QStringLiteral("Caught unhandled exception in: "
            "void Karvo::ConcurrentOperationRunner::onOperationfinished()");
    }

    void failures()
    {
        QFETCH(bool, karvoError);
        Operations operations(3);
        // The middle one of three operations throws while its neighbours succeed: an exception
        // must cost one result, not the whole run.
        operations.at(1)->perform = [karvoError]() -> bool {
            if (karvoError)
                throw Karvo::Error(QStringLiteral("broken"));
            throw std::runtime_error("broken");
        };
        ConcurrentOperationRunner runner(&operations.list, Operation::Perform);
        QSignalSpy progress(&runner, &ConcurrentOperationRunner::progressChanged);
        QSignalSpy finished(&runner, &ConcurrentOperationRunner::finished);

        const KarvoTest::LogCapture capture;
        const QHash<Operation *, bool> results = runner.run();
        QCOMPARE(results.value(operations.at(0)), true);
        QCOMPARE(results.value(operations.at(1)), false);
        QCOMPARE(results.value(operations.at(2)), true);
        // The failed operation counts as progress too, so there are three signals and the last one
        // says 3 of 3.
        QCOMPARE(progress.count(), 3);
        for (const QList<QVariant> &arguments : std::as_const(progress))
            QCOMPARE(arguments.at(1).toInt(), 3);
        QCOMPARE(progress.last().at(0).toInt(), 3);
        QCOMPARE(finished.count(), 1);
        // value(0) gives an empty string when nothing was logged, so the comparison fails instead
        // of reading past the end. The next line rules out a second critical message.
        QTEST(capture.texts(QtCriticalMsg).value(0), "line");
        QCOMPARE(capture.texts(QtCriticalMsg).size(), 1);
    }

    // The second run of the same runner starts afresh.
    void backupThenPerform()
    {
        Operations operations(4);
        for (ProbeOperation *probe : { operations.at(0), operations.at(3) }) {
            probe->backupFails = true;
            probe->perform = [] { return false; };
        }
        ConcurrentOperationRunner runner(&operations.list, Operation::Backup);
        runner.setMaxThreadCount(0);
        QSignalSpy progress(&runner, &ConcurrentOperationRunner::progressChanged);
        const QHash<Operation *, bool> backups = runner.run();
        QCOMPARE(backups.size(), 4);
        // The backups of probes 0 and 3 are set to fail, yet their entries are true like the
        // others: a failed backup does not show in these results.
        QVERIFY(std::all_of(backups.cbegin(), backups.cend(), [](bool ok) { return ok; }));

        runner.setType(Operation::Perform);
        // Drops the signals of the backup run. The first value below must then be 1; a counter
        // carried over from the four backups would start at 5.
        progress.clear();
        const QHash<Operation *, bool> performs = runner.run();
        QCOMPARE(performs.value(operations.at(0)), false);
        QCOMPARE(performs.value(operations.at(1)), true);
        QCOMPARE(performs.value(operations.at(3)), false);
        QCOMPARE(progress.count(), 4);
        QCOMPARE(progress.first().at(0).toInt(), 1);
        for (const auto &probe : operations.probes)
            QCOMPARE(probe->calls.loadRelaxed(), 2);
    }

    void cancelBeforeAnyStart()
    {
        Operations operations(3);
        ConcurrentOperationRunner runner(&operations.list, Operation::Perform);
        runner.setMaxThreadCount(1);
        QObject mainThread;
        // The thread that emits operationStarted waits until the lambda has run in the thread of
        // mainThread, so the cancel is in place before the operation's own code begins. The signal
        // has to come from another thread, because a blocking queued call within one thread
        // deadlocks.
        connect(&runner, &ConcurrentOperationRunner::operationStarted, &mainThread,
                [&runner] { runner.cancel(); }, Qt::BlockingQueuedConnection);
        QSignalSpy progress(&runner, &ConcurrentOperationRunner::progressChanged);

        const QHash<Operation *, bool> results = runner.run();
        // Operations that never ran still get an entry, and its value is false.
        QCOMPARE(results.size(), 3);
        QVERIFY(std::none_of(results.cbegin(), results.cend(), [](bool ok) { return ok; }));
        QCOMPARE(progress.count(), 0);
        for (const auto &probe : operations.probes)
            QCOMPARE(probe->calls.loadRelaxed(), 0);
    }

    // Operations that had started finish and keep their results, so that a
    // rollback undoes them; the others never run.
    void cancelWhileRunning()
    {
        Operations operations(4);
        QSemaphore release;
        QAtomicInt running;
        for (const auto &probe : operations.probes) {
            probe->perform = [&] {
                running.ref();
                // Holds every started operation here, so with two threads exactly two are under
                // way when the cancel comes.
                release.acquire();
                return true;
            };
        }
        ConcurrentOperationRunner runner(&operations.list, Operation::Perform);
        runner.setMaxThreadCount(2);
        QTimer poll;
        connect(&poll, &QTimer::timeout, &runner, [&] {
            if (running.loadAcquire() < 2)
                return;
            poll.stop();
            // The cancel has to come before the release, or a freed thread could take up a third
            // operation. Four permits cover all operations, so one started by mistake also ends
            // and shows in the count instead of hanging the test.
            runner.cancel();
            release.release(4);
        });
        poll.start(5);

        const QHash<Operation *, bool> results = runner.run();
        QCOMPARE(results.size(), 4);
        int started = 0;
        for (const auto &probe : operations.probes) {
            const bool ran = probe->calls.loadRelaxed() == 1;
            // Adds 1 or 0. Which two operations run is left open; their number and the matching
            // results are what count.
            started += ran;
            QCOMPARE(results.value(probe.get()), ran);
        }
        QCOMPARE(started, 2);
    }
};

KARVO_TEST(tst_ConcurrentOperationRunner)
#include "tst_concurrentoperationrunner.moc"
