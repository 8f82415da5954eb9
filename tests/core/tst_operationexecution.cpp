/*
 * Drives single operations through the engine and checks what is logged, on which thread a phase
 * runs, how progress and cancelling are wired, and who owns an operation afterwards. Probe
 * operations stand in for real ones where a phase must fail, throw or block, while Mkdir and Copy
 * are created by name where the result on disk or in the engine's lists counts. Tests that need a
 * core first build an embedded configuration, then the core, then fetch its private engine. Log
 * checks need a capture that is alive before the operation runs.
 */
#include "embeddedconfig.h"
#include "logcapture.h"
#include "probeoperation.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <core/operationtracer.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <core/progresscoordinator.h>
#include <core/runoperation.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using Karvo::Operation;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using KarvoTest::ProbeOperation;

// Category by which captured lines are filtered, so debug output from other categories cannot
// upset the exact comparisons.
static const QString scInstallLog = QStringLiteral("qvr.installer.installlog");

// Waits, on the phase's thread, until the main thread has done its part.
static bool waitFor(const QAtomicInt &flag)
{
    // At most 500 sleeps of 10 ms, about five seconds. A main thread that never answers makes the
    // phase return false instead of hanging the run.
    for (int i = 0; i < 500 && !flag.loadAcquire(); ++i)
        QThread::msleep(10);
    return flag.loadAcquire();
}

class tst_OperationExecution : public QObject
{
    Q_OBJECT

private slots:
    // The type column is cast to OperationType: the rows use 0 for backup, 1 for perform and 2 for
    // undo. An empty lines column means that nothing may reach the install log.
    void runOperation_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("component");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QStringList>("lines");

        const QString args = QStringLiteral("\t- arguments: a, b");
        // The probe's backup fails, yet the expected result is true and the log still ends with
        // Done. The failure shows only in the operation's error code, which the test checks
        // separately.
        QTest::newRow("failing backup") << "Copy" << "c" << 0 << true << 1
            << QStringList { QStringLiteral("backup c operation: Copy"), args, QStringLiteral("Done") };
        QTest::newRow("perform") << "Copy" << "c" << 1 << true << 1
            << QStringList { QStringLiteral("perform c operation: Copy"), args, QStringLiteral("Done") };
        // The component's place stays empty in the line, which leaves two spaces between the phase
        // and the word operation.
        QTest::newRow("no component") << "Copy" << "" << 1 << true << 1
            << QStringList { QStringLiteral("perform  operation: Copy"), args, QStringLiteral("Done") };
        QTest::newRow("undo") << "Copy" << "c" << 2 << true << 1
            << QStringList { QStringLiteral("undo c operation: Copy"), args, QStringLiteral("Done") };
        // 7 matches no phase: the call returns false, the probe is never entered and nothing is
        // logged.
        QTest::newRow("no phase") << "Copy" << "c" << 7 << false << 0 << QStringList();
        // The operation does run, as the one call shows, but its name keeps it out of the log.
        QTest::newRow("MinimumProgress") << "MinimumProgress" << "c" << 1 << true << 1 << QStringList();
    }

    void runOperation()
    {
        QFETCH(QString, name);
        QFETCH(QString, component);
        QFETCH(int, type);

        ProbeOperation operation(name);
        // Set for every row; the perform and undo rows expect true all the same.
        operation.backupFails = true;
        operation.setArguments({ QStringLiteral("a"), QStringLiteral("b") });
        if (!component.isEmpty())
            operation.setValue(QStringLiteral("component"), component);

        // Has to exist before the operation runs, since the lines compared below are those written
        // while it is alive.
        const KarvoTest::LogCapture capture;
        QTEST(Karvo::runOperation(&operation, Operation::OperationType(type)), "result");
        QTEST(operation.calls.loadRelaxed(), "calls");
        QTEST(capture.texts(QtDebugMsg, scInstallLog), "lines");
        if (type == Operation::Backup)
            QCOMPARE(operation.error(), int(Operation::OperationFailed));
    }

    // The concurrent form names the operation as concurrent and ends with Started instead of Done.
    // The probe has no arguments here, so that line stops after the colon and space.
    void concurrentTracer_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("traced") << "Extract" << QStringList { QStringLiteral("perform c concurrent operation: Extract"),
            QStringLiteral("\t- arguments: "), QStringLiteral("Started") };
        QTest::newRow("MinimumProgress") << "MinimumProgress" << QStringList();
    }

    void concurrentTracer()
    {
        QFETCH(QString, name);
        ProbeOperation operation(name);
        operation.setValue(QStringLiteral("component"), QStringLiteral("c"));
        // Declared outside the inner block, so the tracer is destroyed while the capture still
        // listens. Whatever the tracer wrote up to its end is part of the comparison.
        const KarvoTest::LogCapture capture;
        {
            Karvo::ConcurrentOperationTracer tracer(&operation);
            tracer.trace(QStringLiteral("perform"));
        }
        QTEST(capture.texts(QtDebugMsg, scInstallLog), "lines");
    }

    // Arguments that keep their placeholders are shown replaced.
    void tracerReplacesVariables()
    {
        // Declared before the core and therefore destroyed after it; the other tests with a core
        // keep the same order.
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("TargetDir"), QStringLiteral("/opt/T") } });
        ProbeOperation operation(QStringLiteral("Execute"), core.get());
        // Makes the operation keep the placeholder in its own arguments, so the path in the log
        // can only come from the tracer's own replacement.
        operation.setRequiresUnreplacedVariables(true);
        operation.setArguments({ QStringLiteral("@TargetDir@/bin/x") });
        const KarvoTest::LogCapture capture;
        Karvo::runOperation(&operation, Operation::Perform);
        // Looks for the argument line alone; the phase and result lines are covered by
        // runOperation.
        QVERIFY(capture.texts(QtDebugMsg, scInstallLog).contains(QStringLiteral("\t- arguments: /opt/T/bin/x")));
    }

    // The phase blocks on its own thread until the main thread has run both a timer and a slot. If
    // performOperationThreaded merely waited without turning the event loop, neither flag would be
    // raised and the phase would return false after the time limit.
    void threadedPhaseKeepsEventsTurning()
    {
        ProbeOperation operation;
        QAtomicInt timerFired;
        QAtomicInt signalArrived;
        QObject receiver;
        // The receiver lives on the main thread, so a signal emitted from the phase's thread is
        // queued to it. A failed check inside the lambda leaves only the lambda; the flag then
        // stays unset, and the phase fails as well.
        connect(&operation, &ProbeOperation::outputTextChanged, &receiver, [&] {
            QVERIFY(QThread::currentThread() == QCoreApplication::instance()->thread());
            signalArrived.storeRelease(1);
        });
        operation.perform = [&] {
            emit operation.outputTextChanged(QStringLiteral("working"));
            return QThread::currentThread() != QCoreApplication::instance()->thread() && waitFor(timerFired) && waitFor(signalArrived);
        };
        // Started before the blocking call below, because only the event loop turned inside that
        // call can fire it.
        QTimer::singleShot(10, &receiver, [&] { timerFired.storeRelease(1); });
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&operation));
    }

    // An exception thrown on the phase's thread has to reach the caller with its type and message
    // intact; there it can be caught like one from a direct call.
    void threadedPhaseRaisesError()
    {
        ProbeOperation operation;
        operation.perform = []() -> bool { throw Karvo::Error(QStringLiteral("phase failed")); };
        try {
            PackageManagerCorePrivate::performOperationThreaded(&operation);
            QFAIL("no exception");
        } catch (const Karvo::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("phase failed"));
        }
    }

    // The phase emits a request naming a method, and the engine has that method invoked on the
    // main thread while the phase waits.
    void blockingRequestRunsOnMainThread()
    {
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core.get());

        ProbeOperation operation;
        // Without this connection the request would have no receiver and the flag read in the
        // phase would not be set.
        engine->connectOperationCallMethodRequest(&operation);
        operation.perform = [&] {
            // The flag is read straight after the emit, so the emit must not return before the
            // method has run.
            emit operation.requestBlockingExecution(QStringLiteral("recordThread"));
            return operation.invokedOnMainThread;
        };
        QVERIFY(PackageManagerCorePrivate::performOperationThreaded(&operation));
    }

    void connectOperationToInstaller()
    {
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core.get());
        Karvo::ProgressCoordinator *coordinator = Karvo::ProgressCoordinator::instance();
        // The coordinator is shared by the whole process; it is reset here and at the end so that
        // no progress passes between tests.
        coordinator->reset();

        ProbeOperation first;
        ProbeOperation second;
        KarvoTest::PlainOperation plain;
        // The second argument is the operation's share of the progress: 0.5 each for the first
        // two, 1 for the one connected after the reset.
        engine->connectOperationToInstaller(&first, 0.5);
        engine->connectOperationToInstaller(&plain, 0.5);
        // A second job of the same run goes on counting.
        coordinator->reset();
        engine->connectOperationToInstaller(&second, 1);
        engine->connectOperationToInstaller(nullptr, 1);
        // The plain operation connected in between takes no number, so the second probe gets 1 and
        // not 2. The coordinator's reset does not restart the numbering either.
        QCOMPARE(first.objectName(), QStringLiteral("operation_0"));
        QCOMPARE(second.objectName(), QStringLiteral("operation_1"));
        // Only the two probes count; the plain operation and the null entry are skipped.
        QCOMPARE(PackageManagerCorePrivate::countProgressOperations({ &first, &plain, nullptr, &second }), 2);

        QSignalSpy details(coordinator, &Karvo::ProgressCoordinator::detailTextChanged);
        emit second.outputTextChanged(QStringLiteral("detail"));
        QCOMPARE(details.count(), 1);
        // Half of an operation whose share is 1 gives 50 percent.
        emit second.progressChanged(0.5);
        QCOMPARE(coordinator->progressInPercentage(), 50);
        // Interrupting the core must reach the cancel of a connected operation.
        core->interrupt();
        QVERIFY(second.canceled);
        coordinator->reset();
    }

    void ownedOperations()
    {
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core.get());

        // An unknown name yields null and leaves no entry in the list.
        QVERIFY(!engine->createOwnedOperation(QStringLiteral("NoSuchOperation")));
        QVERIFY(engine->ownedOperations.isEmpty());
        Operation *operation = engine->createOwnedOperation(QStringLiteral("Mkdir"));
        QVERIFY(operation);
        QCOMPARE(operation->packageManager(), core.get());
        QCOMPARE(engine->ownedOperations, QList<Operation *> { operation });
        // Taking removes the entry and passes ownership to the caller, which is why the test
        // deletes the operation itself.
        QCOMPARE(engine->takeOwnedOperation(operation), operation);
        QVERIFY(engine->ownedOperations.isEmpty());
        // A second take finds no entry and returns null. The pointer is still valid here, as the
        // delete comes afterwards.
        QVERIFY(!engine->takeOwnedOperation(operation));
        delete operation;
    }

    void registerPathsForUninstallation()
    {
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir tree;
        QVERIFY(tree.isValid());
        const QString dir = tree.filePath(QStringLiteral("dir"));
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/sub")));
        // One plain file, one hidden and one nested. With dir and sub themselves that makes five
        // entries for the walk below.
        for (const char *name : { "/file", "/.hidden", "/sub/inner" }) {
            QFile file(dir + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("TargetDir"), tree.path() } });
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core.get());

        engine->registerPathsForUninstallation({}, QStringLiteral("A"));
        QVERIFY(engine->currentRunOperations.isEmpty());

        // The flag beside each path ends up as the forceremoval value of a directory. A plain file
        // becomes a Copy with an empty source and the replaced path as its target, and carries no
        // such value.
        engine->registerPathsForUninstallation({ { QStringLiteral("@TargetDir@/dir/file"), false } },
            QStringLiteral("A"));
        QCOMPARE(engine->currentRunOperations.size(), 1);
        Operation *file = engine->currentRunOperations.at(0);
        QCOMPARE(file->name(), QStringLiteral("Copy"));
        QCOMPARE(file->arguments(), QStringList({ QString(), dir + QStringLiteral("/file") }));
        QCOMPARE(file->value(QStringLiteral("component")).toString(), QStringLiteral("A"));
        QVERIFY(!file->hasValue(QStringLiteral("forceremoval")));

        // With false the directory is walked: Mkdir for dir, then one operation for each entry
        // below it. The file registered above is registered again, as there is no check for
        // duplicates.
        engine->registerPathsForUninstallation({ { dir, false } }, QStringLiteral("A"));
        const QList<Operation *> entries = engine->currentRunOperations.mid(1);
        QCOMPARE(entries.size(), 5);
        QCOMPARE(entries.at(0)->name(), QStringLiteral("Mkdir"));
        QCOMPARE(entries.at(0)->value(QStringLiteral("forceremoval")).toString(), QStringLiteral("false"));
        QCOMPARE(entries.at(0)->value(QStringLiteral("createddir")).toString(), dir);
        QStringList registered;
        // Only the directory itself has a fixed place, at the front. The rest is sorted before
        // comparing, since the order of the walk is not part of the contract.
        for (Operation *entry : entries.mid(1)) {
            registered.append(entry->name() + QLatin1Char(' ') + entry->arguments().last());
            QCOMPARE(entry->value(QStringLiteral("component")).toString(), QStringLiteral("A"));
        }
        registered.sort();
        QCOMPARE(registered, QStringList({ QStringLiteral("Copy ") + dir + QStringLiteral("/.hidden"),
            QStringLiteral("Copy ") + dir + QStringLiteral("/file"),
            QStringLiteral("Copy ") + dir + QStringLiteral("/sub/inner"),
            QStringLiteral("Mkdir ") + dir + QStringLiteral("/sub") }));

        // With true the directory is not walked and gives a single Mkdir. The path that does not
        // exist is registered as a Copy. The total is 1 + 5 + 2 = 8.
        engine->registerPathsForUninstallation({ { dir, true }, { tree.filePath(QStringLiteral("missing")), true } },
            QStringLiteral("A"));
        QCOMPARE(engine->currentRunOperations.size(), 8);
        QCOMPARE(engine->currentRunOperations.at(6)->name(), QStringLiteral("Mkdir"));
        QCOMPARE(engine->currentRunOperations.at(6)->value(QStringLiteral("forceremoval")).toString(),
            QStringLiteral("true"));
        QCOMPARE(engine->currentRunOperations.at(7)->name(), QStringLiteral("Copy"));
        // The new operations belong to the current run alone; an entry in both lists would have
        // two owners.
        QVERIFY(engine->ownedOperations.isEmpty());
        // Registering only records operations and leaves the tree on disk as it was.
        QVERIFY(QFile::exists(dir + QStringLiteral("/sub/inner")));
    }

    void performOperation()
    {
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir target;
        QVERIFY(target.isValid());
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("TargetDir"), target.path() } });

        QVERIFY(core->performOperation(QStringLiteral("Mkdir"), { QStringLiteral("@TargetDir@/made") }));
        QVERIFY(QFileInfo(target.filePath(QStringLiteral("made"))).isDir());
        // An operation performed this way takes effect at once but is not recorded among those of
        // the current run.
        QVERIFY(PackageManagerCorePrivate::get(core.get())->currentRunOperations.isEmpty());
        QVERIFY(!core->performOperation(QStringLiteral("NoSuchOperation"), {}));
        // A failed copy is undone and reported.
        QVERIFY(!core->performOperation(QStringLiteral("Copy"),
            { QStringLiteral("@TargetDir@/missing"), QStringLiteral("@TargetDir@/copy") }));
        QVERIFY(!QFile::exists(target.filePath(QStringLiteral("copy"))));
    }
};

// The class is declared in a source file, so the moc output has to be included below it.
KARVO_TEST(tst_OperationExecution)
#include "tst_operationexecution.moc"
