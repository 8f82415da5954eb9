/*
 * Drives the EnvironmentVariable, SelfRestart and MinimumProgress operations through perform and
 * undo, and checks results, error codes, messages and side effects. Undo is exercised on an
 * operation rebuilt from the performed one, and for environment variables on the same object as
 * well. One installer core is created before the tests and lent to the operations that need it.
 * The environment overlay and the restart flag are process-wide, so tests put them into a known
 * state first and reset them afterwards.
 */
#include "corefixture.h"
#include "execprobepath.h"
#include "operationsfixture.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <operations/elevatedexecuteoperation.h>
#include <operations/minimumprogressoperation.h>
#include <updater/environment.h>
#include <updater/selfrestarter.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

using KarvoTest::createOperation;
using ZvUpdater::UpdateOperation;

namespace {

// Shared by the environment tests. It must not be set before the run: the "unset" rows expect no
// old value, and OverlayRestorer removes the name instead of putting back an outer value.
const QString Name = QStringLiteral("KARVO_TEST_VARIABLE");

// The overlay is process-wide: each test leaves the name as it found it.
class OverlayRestorer
{
public:
    // Clears both places a test can write to, the overlay and the real process environment. Being
    // a destructor, it also runs when a failing QVERIFY or QCOMPARE returns early from the test.
    ~OverlayRestorer()
    {
        ZvUpdater::Environment::instance().removeTemporaryValue(Name);
        qunsetenv(Name.toLocal8Bit().constData());
    }
};

// Undoes the operation, or its rebuilt form as a later run reads it.
bool undo(const UpdateOperation &operation, bool afterRebuild)
{
    if (!afterRebuild)
        return const_cast<UpdateOperation &>(operation).undoOperation();
    // A rebuild that yields null counts as a failed undo, so the caller's QVERIFY reports it
    // instead of a null pointer being dereferenced.
    const auto again = KarvoTest::rebuilt(operation);
    return again && again->undoOperation();
}

} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data supplies the rows
// for its namesake, and initTestCase and cleanupTestCase run once around them all.
class tst_SmallOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
        m_core = KarvoTest::createInstallerCore();
    }

    void cleanupTestCase()
    {
        m_core.reset();
    }

    void environmentVariable_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("inProcess");
        QTest::addColumn<bool>("afterRebuild");
        QTest::addColumn<QVariant>("oldValue");

        // Each starting state appears twice, once per way of undoing. A null "before" means the
        // variable is set nowhere, while an empty one is a real value; an invalid QVariant means
        // no old value is recorded.
        for (const bool afterRebuild : { false, true }) {
            const char *when = afterRebuild ? "after rebuild" : "same run";
            QTest::addRow("unset, %s", when) << QString() << false << afterRebuild << QVariant();
            QTest::addRow("in the process, %s", when) << QStringLiteral("outer") << true << afterRebuild
                                                      << QVariant(QStringLiteral("outer"));
            QTest::addRow("empty in the process, %s", when) << QStringLiteral("") << true << afterRebuild
                                                            << QVariant(QStringLiteral(""));
            QTest::addRow("in the overlay, %s", when) << QStringLiteral("earlier") << false << afterRebuild
                                                      << QVariant(QStringLiteral("earlier"));
        }
    }

    void environmentVariable()
    {
        QFETCH(QString, before);
        QFETCH(bool, inProcess);
        QFETCH(bool, afterRebuild);
        QFETCH(QVariant, oldValue);

        const OverlayRestorer restorer;
        ZvUpdater::Environment &environment = ZvUpdater::Environment::instance();
        // The earlier value goes either into the real environment or into the overlay. With a null
        // "before" neither is touched.
        if (inProcess)
            qputenv(Name.toLocal8Bit().constData(), before.toLocal8Bit());
        else if (!before.isNull())
            environment.setTemporaryValue(Name, before);

        const auto operation = createOperation(QStringLiteral("EnvironmentVariable"),
            { Name, QStringLiteral("new value") });
        QVERIFY(operation->performOperation());
        QCOMPARE(environment.value(Name), QStringLiteral("new value"));
        // The old value has to be stored in the operation itself, since a rebuilt operation has no
        // other source for it. With "earlier" in the overlay, perform records "earlier" and undo
        // brings it back.
        QCOMPARE(operation->value(QStringLiteral("oldvalue")), oldValue);
        QVERIFY(qEnvironmentVariable(Name.toLocal8Bit().constData()) != QLatin1String("new value"));

        QVERIFY(undo(*operation, afterRebuild));
        QCOMPARE(environment.value(Name), before);
        // QCOMPARE treats a null and an empty QString as equal, so this extra check proves that
        // undo removed the variable instead of leaving it empty.
        if (before.isNull())
            QVERIFY(environment.value(Name).isNull());
    }

    // The programs "Execute" starts see the value; the installer does not.
    void environmentVariableReachesPrograms()
    {
        const OverlayRestorer restorer;
        const auto set = createOperation(QStringLiteral("EnvironmentVariable"), { Name, QStringLiteral("for children") });
        QVERIFY(set->performOperation());
        const auto run = createOperation(QStringLiteral("Execute"),
            { KarvoTest::execProbe(), QStringLiteral("env:") + Name }, m_core.get());
        QString output;
        // The signal belongs to the concrete class, hence the cast. The connection is made before
        // the run and appends, because output may arrive in several pieces.
        connect(dynamic_cast<Karvo::ElevatedExecuteOperation *>(run.get()),
            &Karvo::ElevatedExecuteOperation::outputTextChanged, this, [&output](const QString &text) { output += text; });
        QVERIFY(run->performOperation());
        QCOMPARE(output, Name + QStringLiteral("=for children\n"));
        QVERIFY(!qEnvironmentVariableIsSet(Name.toLocal8Bit().constData()));
    }

    // A later change of the same name wins over the earlier undo.
    void environmentVariableLaterChangeWins_data()
    {
        QTest::addColumn<bool>("afterRebuild");
        QTest::newRow("same run") << false;
        QTest::newRow("after rebuild") << true;
    }

    void environmentVariableLaterChangeWins()
    {
        QFETCH(bool, afterRebuild);
        const OverlayRestorer restorer;
        const auto first = createOperation(QStringLiteral("EnvironmentVariable"), { Name, QStringLiteral("one") });
        const auto second = createOperation(QStringLiteral("EnvironmentVariable"), { Name, QStringLiteral("two") });
        QVERIFY(first->performOperation());
        QVERIFY(second->performOperation());
        // The current value is "two", not the "one" this operation set, so undo must succeed and
        // leave it alone.
        QVERIFY(undo(*first, afterRebuild));
        QCOMPARE(ZvUpdater::Environment::instance().value(Name), QStringLiteral("two"));
    }

    // One argument is just below the accepted range of 2 to 4, and five is just above it.
    void environmentVariableCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("one") << QStringList { Name };
        QTest::newRow("five") << QStringList { Name, QStringLiteral("v"), QStringLiteral("a"), QStringLiteral("b"),
                                               QStringLiteral("c") };
    }

    void environmentVariableCount()
    {
        QFETCH(QStringList, arguments);
        const OverlayRestorer restorer;
        const auto operation = createOperation(QStringLiteral("EnvironmentVariable"), arguments);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(),
            QStringLiteral("Invalid arguments in EnvironmentVariable: %1 arguments given, 2 to 4 arguments expected.")
                .arg(arguments.size()));

        // A new object is used because the failed perform left error 1 on the first. Undo with a
        // bad count returns false but sets neither code nor text.
        const auto fresh = createOperation(QStringLiteral("EnvironmentVariable"), arguments);
        QVERIFY(!fresh->undoOperation());
        QCOMPARE(fresh->error(), 0);
        QCOMPARE(fresh->errorString(), QString());
    }

    void selfRestart_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("earlierRequest");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");

        const QString modeText = QStringLiteral("Self Restart: Only valid within updater or package manager mode.");
        QTest::newRow("package manager") << QStringLiteral("packagemanager") << QStringList() << false << true << 0
                                         << QString();
        QTest::newRow("updater, requested before") << QStringLiteral("updater") << QStringList() << true << true
                                                   << 0 << QString();
        QTest::newRow("installer") << QStringLiteral("installer") << QStringList() << false << false << 128
                                   << modeText;
        QTest::newRow("uninstaller") << QStringLiteral("uninstaller") << QStringList() << false << false << 128
                                     << modeText;
        // The mode is valid here, so the failure can only come from the argument: error 1 instead
        // of the 128 given for a wrong mode.
        QTest::newRow("argument") << QStringLiteral("packagemanager") << QStringList { QStringLiteral("x") } << false
                                  << false << 1 << QStringLiteral("Self Restart: Invalid arguments");
    }

    void selfRestart()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, arguments);
        QFETCH(bool, earlierRequest);
        QFETCH(bool, result);
        QFETCH(int, error);
        QFETCH(QString, errorText);

        // Without a program path it never starts anything when it goes.
        SelfRestarter restarter(0, nullptr);
        SelfRestarter::setRestartOnQuit(earlierRequest);
        KarvoTest::switchMode(m_core.get(), mode);
        const auto operation = createOperation(QStringLiteral("SelfRestart"), arguments, m_core.get());
        // Must precede performOperation, as a successful run changes the flag whose earlier state
        // undo has to bring back.
        operation->backup();
        QCOMPARE(operation->performOperation(), result);
        QCOMPARE(operation->error(), error);
        QCOMPARE(operation->errorString(), errorText);
        // Success sets the flag and failure leaves it as it was: the installer row gives false ||
        // false, so it stays false.
        QCOMPARE(SelfRestarter::restartOnQuit(), result || earlierRequest);

        // Forcing the flag to true makes undo do visible work in the rows without an earlier
        // request, where it must return to false. This also holds where perform failed.
        SelfRestarter::setRestartOnQuit(true);
        const auto again = KarvoTest::rebuilt(*operation, m_core.get());
        QVERIFY(again->undoOperation());
        QCOMPARE(SelfRestarter::restartOnQuit(), earlierRequest);
        SelfRestarter::setRestartOnQuit(false);
    }

    // No SelfRestarter may exist in this test, since the second half depends on its absence.
    void selfRestartEdges()
    {
        const auto withoutCore = createOperation(QStringLiteral("SelfRestart"), {});
        QVERIFY(!withoutCore->performOperation());
        QCOMPARE(withoutCore->error(), 128);
        QCOMPARE(withoutCore->errorString(), QStringLiteral("Installer object needed in operation SelfRestart is empty."));

        // A valid mode gets the operation past the mode check, leaving the absent restarter as the
        // cause. Perform then returns false without an error code or text.
        KarvoTest::switchMode(m_core.get(), QStringLiteral("packagemanager"));
        const auto withoutRestarter = createOperation(QStringLiteral("SelfRestart"), {}, m_core.get());
        QVERIFY(!withoutRestarter->performOperation());
        QCOMPARE(withoutRestarter->error(), 0);
        QCOMPARE(withoutRestarter->errorString(), QString());
    }

    void minimumProgress()
    {
        const auto operation = createOperation(QStringLiteral("MinimumProgress"), { QStringLiteral("ignored") });
        auto *object = dynamic_cast<Karvo::MinimumProgressOperation *>(operation.get());
        // The spy must be attached before perform, or the first emission would be missed.
        QSignalSpy spy(object, &Karvo::MinimumProgressOperation::progressChanged);
        QVERIFY(operation->performOperation());
        QVERIFY(operation->undoOperation());
        // Perform and undo each report once, with 1.0 as the progress value.
        QCOMPARE(spy.size(), 2);
        for (const QList<QVariant> &emitted : std::as_const(spy))
            QCOMPARE(emitted.first().toDouble(), 1.0);
    }

private:
    // Owned here and passed on as a raw pointer. The operations are locals of the tests, so they
    // are gone before cleanupTestCase releases the core.
    std::unique_ptr<Karvo::PackageManagerCore> m_core;
};

// The moc include that follows is needed because a class with Q_OBJECT is defined in a source file
// instead of a header.
KARVO_TEST(tst_SmallOperations)

#include "tst_smalloperations.moc"
