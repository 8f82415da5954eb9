#include "execprobepath.h"
#include "heldrights.h"
#include "logcapture.h"
#include "operationsfixture.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <operations/elevatedexecuteoperation.h>
#include <remote/remoteclient.h>
#include <updater/environment.h>

#include <QFuture>
#include <QMutex>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <unistd.h>

using KarvoTest::createOperation;

namespace {

const QString Probe = KarvoTest::execProbe();

// The output texts an operation passes on, from any thread.
class OutputRecorder
{
public:
    explicit OutputRecorder(ZvUpdater::UpdateOperation *operation)
    {
        auto *object = dynamic_cast<Karvo::ElevatedExecuteOperation *>(operation);
        QObject::connect(object, &Karvo::ElevatedExecuteOperation::outputTextChanged, object,
            [this](const QString &text) {
                QMutexLocker locker(&m_mutex);
                m_chunks.append(text);
            }, Qt::DirectConnection);
    }

    QStringList chunks() const
    {
        QMutexLocker locker(&m_mutex);
        return m_chunks;
    }
    QString text() const { return chunks().join(QString()); }

private:
    mutable QMutex m_mutex;
    QStringList m_chunks;
};

} // namespace

class tst_ElevatedExecuteOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(Probe).isExecutable(), qPrintable(Probe));
        KarvoTest::initOperations();
        QVERIFY(m_dir.isValid());
        m_core = KarvoTest::createInstallerCore({ { QStringLiteral("Probe"), Probe },
            { QStringLiteral("Dir"), m_dir.path() } });
    }

    void cleanupTestCase()
    {
        m_core.reset();
        Karvo::RemoteClient::destroy();
    }

    void perform_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QStringList>("output");
        QTest::addColumn<QVariant>("exitCode");

        const QString probe = QStringLiteral("@Probe@");
        const QString unexpected = QStringLiteral("Execution failed (Unexpected exit code: %1): \"%2\"");
        // A program that never ran reports the toolkit's exit code of a
        // failed start.
        const QVariant neverRan(255);
        const QString noProgram = QStringLiteral("Invalid arguments in Execute: 0 arguments given, "
                                                 "at least 1 arguments expected.");

        QTest::newRow("allowed code") << QStringList { QStringLiteral("{0,42}"), probe, QStringLiteral("a"),
            QStringLiteral("exit:42") } << true << 0 << QString() << QStringList { QStringLiteral("arg=a\n") }
            << QVariant(42);
        QTest::newRow("zero among the allowed") << QStringList { QStringLiteral("{0,3010}"), probe,
            QStringLiteral("a") } << true << 0 << QString() << QStringList { QStringLiteral("arg=a\n") } << QVariant(0);
        QTest::newRow("unexpected code") << QStringList { probe, QStringLiteral("a"), QStringLiteral("exit:5") }
            << false << 128 << unexpected.arg(QStringLiteral("5"), Probe + QStringLiteral(" a exit:5"))
            << QStringList { QStringLiteral("arg=a\n") } << QVariant(5);
        QTest::newRow("only the group's codes") << QStringList { QStringLiteral("{1}"), probe } << false << 128
            << unexpected.arg(QStringLiteral("0"), Probe) << QStringList() << QVariant(0);
        QTest::newRow("negative in the group") << QStringList { QStringLiteral("{-1,2}"), probe,
            QStringLiteral("exit:2") } << true << 0 << QString() << QStringList() << QVariant(2);
        QTest::newRow("255 is not -1") << QStringList { QStringLiteral("{-1,2}"), probe, QStringLiteral("exit:255") }
            << false << 128 << unexpected.arg(QStringLiteral("255"), Probe + QStringLiteral(" exit:255"))
            << QStringList() << QVariant(255);
        QTest::newRow("beyond 32 bits counts as 0") << QStringList { QStringLiteral("{99999999999}"), probe }
            << true << 0 << QString() << QStringList() << QVariant(0);
        QTest::newRow("empty braces are the program") << QStringList { QStringLiteral("{}"), probe } << false << 128
            << QStringLiteral("Cannot start: \"{} %1\": ").arg(Probe) << QStringList() << neverRan;
        QTest::newRow("blanks make no group") << QStringList { QStringLiteral("{ 1 }"), probe } << false << 128
            << QStringLiteral("Cannot start: \"{ 1 } %1\": ").arg(Probe) << QStringList() << neverRan;
        QTest::newRow("second group is the program") << QStringList { QStringLiteral("{0}"), QStringLiteral("{1}"),
            probe } << false << 128 << QStringLiteral("Cannot start: \"{1} %1\": ").arg(Probe) << QStringList()
            << neverRan;
        QTest::newRow("working directory in any case") << QStringList { probe, QStringLiteral("cwd"),
            QStringLiteral("wOrKiNgDiReCtOrY=@Dir@") } << true << 0 << QString()
            << QStringList { QStringLiteral("cwd=") + m_dir.path() + QLatin1Char('\n') } << QVariant(0);
        QTest::newRow("custom message on exit code") << QStringList { probe, QStringLiteral("exit:3"),
            QStringLiteral("errormessage=Tool failed") } << false << 128 << QStringLiteral("Tool failed")
            << QStringList() << QVariant(3);
        QTest::newRow("custom message on start") << QStringList { QStringLiteral("/nonexistent/tool"),
            QStringLiteral("ErrorMessage=Tool missing") } << false << 128 << QStringLiteral("Tool missing")
            << QStringList() << neverRan;
        QTest::newRow("standard error merged") << QStringList { probe, QStringLiteral("err:oops"),
            QStringLiteral("showStandardError") } << true << 0 << QString()
            << QStringList { QStringLiteral("oops\n") } << QVariant(0);
        QTest::newRow("crash") << QStringList { probe, QStringLiteral("abort") } << false << 128
            << QStringLiteral("Program crashed: \"%1 abort\"").arg(Probe) << QStringList() << QVariant();
        QTest::newRow("detached") << QStringList { probe, QStringLiteral("a"), QStringLiteral("&") } << true << 0
            << QString() << QStringList() << QVariant();
        QTest::newRow("detached fails") << QStringList { QStringLiteral("/nonexistent/tool"), QStringLiteral("a"),
            QStringLiteral("&") } << false << 128 << QStringLiteral("Cannot start detached: \"/nonexistent/tool a &\"")
            << QStringList() << QVariant();
        QTest::newRow("lone ampersand is the program") << QStringList { QStringLiteral("&") } << false << 128
            << QStringLiteral("Cannot start: \"&\": ") << QStringList() << neverRan;
        QTest::newRow("undo part split off") << QStringList { probe, QStringLiteral("UNDOEXECUTE"), probe,
            QStringLiteral("out:undo") } << true << 0 << QString() << QStringList() << QVariant(0);
        QTest::newRow("undo marker first") << QStringList { QStringLiteral("UNDOEXECUTE"), probe } << false << 1
            << noProgram << QStringList() << QVariant();
        QTest::newRow("working directory alone") << QStringList { QStringLiteral("workingdirectory=/tmp") } << false
            << 1 << noProgram << QStringList() << QVariant();
        QTest::newRow("group alone") << QStringList { QStringLiteral("{0}") } << false << 1 << noProgram
            << QStringList() << QVariant();
        QTest::newRow("no arguments") << QStringList() << false << 1
            << QStringLiteral("Invalid arguments in Execute: 0 arguments given, at least 1 arguments expected.")
            << QStringList() << QVariant();
    }

    void perform()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, result);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        QFETCH(QStringList, output);
        QFETCH(QVariant, exitCode);

        const auto operation = createOperation(QStringLiteral("Execute"), arguments, m_core.get());
        QVERIFY(operation->requiresUnreplacedVariables());
        const OutputRecorder recorder(operation.get());
        QCOMPARE(operation->performOperation(), result);
        QCOMPARE(operation->error(), error);
        if (errorText.endsWith(QLatin1String(": ")))
            QVERIFY2(operation->errorString().startsWith(errorText), qPrintable(operation->errorString()));
        else
            QCOMPARE(operation->errorString(), errorText);
        const QString text = recorder.text();
        for (const QString &expected : std::as_const(output))
            QVERIFY2(text.contains(expected), qPrintable(text));
        QVERIFY(!text.contains(QLatin1String("orkingdirectory"), Qt::CaseInsensitive));
        QVERIFY(!text.contains(QLatin1String("undo")));
        if (exitCode.isValid())
            QCOMPARE(operation->value(QStringLiteral("ExitCode")), exitCode);
        else if (!arguments.contains(QLatin1String("abort")))
            QVERIFY(!operation->hasValue(QStringLiteral("ExitCode")));
    }

    // Standard error is logged once as a warning, unless merged.
    void standardErrorLogged_data()
    {
        QTest::addColumn<bool>("merged");
        QTest::newRow("separate") << false;
        QTest::newRow("merged") << true;
    }

    void standardErrorLogged()
    {
        QFETCH(bool, merged);
        QStringList arguments { Probe, QStringLiteral("err:complaint") };
        if (merged)
            arguments.append(QStringLiteral("showStandardError"));
        const auto operation = createOperation(QStringLiteral("Execute"), arguments, m_core.get());
        const KarvoTest::LogCapture log;
        QVERIFY(operation->performOperation());
        const QStringList warnings = log.texts(QtWarningMsg, KarvoTest::installLogCategory());
        QCOMPARE(warnings.contains(QStringLiteral("complaint\n")), !merged);
    }

    // Custom message and merge flag stay with the object for its undo.
    void settingsOutliveTheRun()
    {
        const auto operation = createOperation(QStringLiteral("Execute"), { Probe, QStringLiteral("exit:1"),
            QStringLiteral("errormessage=Broken"), QStringLiteral("showStandardError"), QStringLiteral("UNDOEXECUTE"),
            Probe, QStringLiteral("err:from undo"), QStringLiteral("exit:2") }, m_core.get());
        const OutputRecorder recorder(operation.get());
        QVERIFY(!operation->performOperation());
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->errorString(), QStringLiteral("Broken"));
        QVERIFY(recorder.text().contains(QLatin1String("from undo")));
        QCOMPARE(operation->value(QStringLiteral("ExitCode")), QVariant(2));
    }

    void undo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("retried");

        QTest::newRow("undo program") << QStringList { QStringLiteral("@Probe@"), QStringLiteral("UNDOEXECUTE"),
            QStringLiteral("@Probe@"), QStringLiteral("out:undone"), QStringLiteral("UNDOEXECUTE") }
            << QStringLiteral("undone\narg=UNDOEXECUTE\n") << false;
        QTest::newRow("no undo part") << QStringList { QStringLiteral("@Probe@") } << QString() << false;
        QTest::newRow("empty undo part") << QStringList { QStringLiteral("@Probe@"), QStringLiteral("UNDOEXECUTE") }
            << QString() << false;
        QTest::newRow("detached undo") << QStringList { QStringLiteral("@Probe@"), QStringLiteral("UNDOEXECUTE"),
            QStringLiteral("@Probe@"), QStringLiteral("&") } << QString() << false;
        QTest::newRow("old value replaced") << QStringList { QStringLiteral("@Probe@"), QStringLiteral("UNDOEXECUTE"),
            QStringLiteral("@Probe@"), QStringLiteral("@Step_OLD@"), QStringLiteral("out:done") }
            << QStringLiteral("arg=arg:now\ndone\n") << true;
    }

    void undo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QFETCH(bool, retried);

        m_core->setValue(QStringLiteral("Step_OLD"), QStringLiteral("exit:7"));
        m_core->setValue(QStringLiteral("Step"), QStringLiteral("arg:now"));
        const auto operation = createOperation(QStringLiteral("Execute"), arguments, m_core.get());
        operation->setValue(QStringLiteral("component"), QStringLiteral("org.product"));
        QVERIFY(operation->performOperation());

        const auto again = KarvoTest::rebuilt(*operation, m_core.get());
        QVERIFY(again);
        for (ZvUpdater::UpdateOperation *undone : { operation.get(), again.get() }) {
            const OutputRecorder recorder(undone);
            const KarvoTest::LogCapture log;
            QVERIFY2(undone->undoOperation(), qPrintable(undone->errorString()));
            QCOMPARE(undone->error(), 0);
            QCOMPARE(undone->errorString(), QString());
            QCOMPARE(recorder.text(), output);
            const QString retry = QStringLiteral("Failed to run undo operation \"Execute\" for component org.product. "
                                                 "Trying again with arguments %1, arg:now, out:done").arg(Probe);
            QCOMPARE(log.texts(QtDebugMsg, KarvoTest::installLogCategory()).contains(retry), retried);
        }
    }

    // Off the main thread output streams as it comes and a cancel ends
    // the program.
    void poolThread()
    {
        const auto operation = createOperation(QStringLiteral("Execute"), { Probe, QStringLiteral("out:first"),
            QStringLiteral("sleep:60000"), QStringLiteral("out:second") }, m_core.get());
        const OutputRecorder recorder(operation.get());
        QFuture<bool> result = QtConcurrent::run([&operation] { return operation->performOperation(); });
        QTRY_VERIFY(!recorder.chunks().isEmpty());
        QCOMPARE(recorder.chunks().first(), QStringLiteral("first\n"));
        QVERIFY(!result.isFinished());

        QMetaObject::invokeMethod(dynamic_cast<QObject *>(operation.get()), "cancelOperation");
        QTRY_VERIFY_WITH_TIMEOUT(result.isFinished(), 2000);
        QVERIFY(!result.result());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(), QStringLiteral("Program crashed: \"%1 out:first sleep:60000 out:second\"")
            .arg(Probe));
        QVERIFY(!recorder.text().contains(QLatin1String("second")));
    }

    // On the main thread a cancel reaches the wrapper directly.
    void mainThreadCancel()
    {
        const auto operation = createOperation(QStringLiteral("Execute"), { Probe, QStringLiteral("out:first"),
            QStringLiteral("sleep:60000") }, m_core.get());
        QObject *object = dynamic_cast<QObject *>(operation.get());
        connect(object, SIGNAL(outputTextChanged(QString)), object, SLOT(cancelOperation()), Qt::QueuedConnection);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(), QStringLiteral("Program crashed: \"%1 out:first sleep:60000\"").arg(Probe));
    }

    // A cancel that comes before the program starts still ends it.
    void cancelBeforeStart_data()
    {
        QTest::addColumn<bool>("onPoolThread");
        QTest::newRow("pool thread") << true;
        QTest::newRow("main thread") << false;
    }

    void cancelBeforeStart()
    {
        QFETCH(bool, onPoolThread);
        const auto operation = createOperation(QStringLiteral("Execute"), { Probe, QStringLiteral("sleep:20000"),
            QStringLiteral("out:late") }, m_core.get());
        const OutputRecorder recorder(operation.get());
        QMetaObject::invokeMethod(dynamic_cast<QObject *>(operation.get()), "cancelOperation");
        const bool performed = onPoolThread
            ? QtConcurrent::run([&operation] { return operation->performOperation(); }).result()
            : operation->performOperation();
        QVERIFY(!performed);
        QCOMPARE(operation->errorString(), QStringLiteral("Program crashed: \"%1 sleep:20000 out:late\"").arg(Probe));
        QVERIFY(!recorder.text().contains(QLatin1String("late")));
    }

    void undoOutlastsCancel_data()
    {
        QTest::addColumn<bool>("onPoolThread");
        QTest::addColumn<bool>("rights");

        for (const bool rights : { false, true }) {
            const char *mode = rights ? "with rights" : "local";
            QTest::addRow("pool thread, %s", mode) << true << rights;
            QTest::addRow("main thread, %s", mode) << false << rights;
        }
    }

    // An undo program, once started, runs to its end whatever cancel
    // comes meanwhile.
    void undoOutlastsCancel()
    {
        QFETCH(bool, onPoolThread);
        QFETCH(bool, rights);

        std::unique_ptr<KarvoTest::HeldRights> held(rights ? new KarvoTest::HeldRights : nullptr);
        const auto operation = createOperation(QStringLiteral("Execute"), { Probe, QStringLiteral("UNDOEXECUTE"),
            Probe, QStringLiteral("out:first"), QStringLiteral("sleep:1000"), QStringLiteral("out:second") },
            m_core.get());
        const OutputRecorder recorder(operation.get());
        QObject *object = dynamic_cast<QObject *>(operation.get());
        bool undone = false;
        if (onPoolThread) {
            QFuture<bool> result = QtConcurrent::run([&operation] { return operation->undoOperation(); });
            QTRY_VERIFY(!recorder.chunks().isEmpty());
            QMetaObject::invokeMethod(object, "cancelOperation");
            undone = result.result();
        } else {
            connect(object, SIGNAL(outputTextChanged(QString)), object, SLOT(cancelOperation()),
                Qt::QueuedConnection);
            undone = operation->undoOperation();
        }
        QVERIFY2(undone, qPrintable(operation->errorString()));
        QCOMPARE(recorder.text(), QStringLiteral("first\nsecond\n"));
    }

    void ownSession_data()
    {
        QTest::addColumn<bool>("undo");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<bool>("rights");

        for (const bool rights : { false, true }) {
            const char *mode = rights ? "with rights" : "local";
            QTest::addRow("perform, %s", mode) << false << false << rights;
            QTest::addRow("undo, %s", mode) << true << false << rights;
            QTest::addRow("detached undo, %s", mode) << true << true << rights;
        }
    }

    // Every program the step starts leads a session of its own: a Ctrl+C
    // or a hang-up of the run's terminal never reaches it.
    void ownSession()
    {
        QFETCH(bool, undo);
        QFETCH(bool, detached);
        QFETCH(bool, rights);

        std::unique_ptr<KarvoTest::HeldRights> held(rights ? new KarvoTest::HeldRights : nullptr);
        if (held)
            QVERIFY2(held->isValid(), qPrintable(held->errorString()));
        const QString noted = m_dir.filePath(QStringLiteral("session-%1").arg(QTest::currentDataTag()))
            .replace(QLatin1Char(' '), QLatin1Char('-'));
        QStringList program { QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("cut -d' ' -f6 /proc/$$/stat > \"$0.part\" && mv \"$0.part\" \"$0\""), noted };
        if (detached)
            program.append(QStringLiteral("&"));
        const auto operation = createOperation(QStringLiteral("Execute"),
            undo ? QStringList { Probe, QStringLiteral("UNDOEXECUTE") } + program : program, m_core.get());
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        if (undo)
            QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));

        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(noted), 10000);
        QFile file(noted);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t session = pid_t(file.readAll().trimmed().toInt());
        QVERIFY(session > 0);
        QVERIFY2(session != ::getsid(0), qPrintable(QString::number(session)));
    }

    // With rights held through the server the child gets no names that
    // change how programs are loaded.
    void environment_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("overlay");
        QTest::addColumn<bool>("rights");
        QTest::addColumn<bool>("passed");

        for (const bool rights : { false, true }) {
            const char *mode = rights ? "with rights" : "local";
            QTest::addRow("LD_PRELOAD %s", mode) << QStringLiteral("LD_PRELOAD") << false << rights << !rights;
            QTest::addRow("GCONV_PATH %s", mode) << QStringLiteral("GCONV_PATH") << false << rights << !rights;
            QTest::addRow("PATH %s", mode) << QStringLiteral("PATH") << false << rights << true;
            QTest::addRow("overlay value %s", mode) << QStringLiteral("KARVO_PROBE_SETTING") << true << rights << true;
            QTest::addRow("overlay LD_ name %s", mode) << QStringLiteral("LD_LIBRARY_PATH") << true << rights << !rights;
        }
    }

    void environment()
    {
        QFETCH(QString, name);
        QFETCH(bool, overlay);
        QFETCH(bool, rights);
        QFETCH(bool, passed);

        const QByteArray key = name.toLocal8Bit();
        const QByteArray previous = qgetenv(key.constData());
        const bool wasSet = qEnvironmentVariableIsSet(key.constData());
        const QString value = name == QLatin1String("PATH") ? QString::fromLocal8Bit(previous)
                                                            : QStringLiteral("/nonexistent/karvo-probe");
        ZvUpdater::Environment &environment = ZvUpdater::Environment::instance();
        if (overlay)
            environment.setTemporaryValue(name, value);
        else
            qputenv(key.constData(), value.toLocal8Bit());
        const auto restore = qScopeGuard([&] {
            if (overlay)
                environment.removeTemporaryValue(name);
            else if (wasSet)
                qputenv(key.constData(), previous);
            else
                qunsetenv(key.constData());
        });

        std::unique_ptr<KarvoTest::HeldRights> held(rights ? new KarvoTest::HeldRights : nullptr);
        if (held)
            QVERIFY2(held->isValid(), qPrintable(held->errorString()));
        QCOMPARE(Karvo::RemoteClient::instance().isActive(), rights);
        const auto operation = createOperation(QStringLiteral("Execute"), { Probe, QStringLiteral("env:") + name },
            m_core.get());
        const OutputRecorder recorder(operation.get());
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        const QString expected = passed ? name + QLatin1Char('=') + value : name + QStringLiteral(" unset");
        QCOMPARE(recorder.text(), expected + QLatin1Char('\n'));
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Karvo::PackageManagerCore> m_core;
};

KARVO_TEST(tst_ElevatedExecuteOperation)

#include "tst_elevatedexecuteoperation.moc"
