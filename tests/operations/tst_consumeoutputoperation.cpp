/*
 * Checks ConsumeOutput, which runs a program and stores what it prints under a key of the
 * installer's core. The tests share one core, made in initTestCase(), so they set the key to
 * "before" where they need to tell an untouched value from a stored one. The probe program takes
 * its steps as arguments, such as out: to print a text or append: to leave a trace of each run in
 * a file.
 */
#include "execprobepath.h"
#include "fixturefiles.h"
#include "logcapture.h"
#include "operationsfixture.h"
#include "testregistry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

using KarvoTest::createOperation;

namespace {

const QString Probe = KarvoTest::execProbe();
const QString Key = QStringLiteral("ConsumedValue");

} // namespace

class tst_ConsumeOutputOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
        m_core = KarvoTest::createInstallerCore({ { QStringLiteral("Known"), QStringLiteral("known value") } });
    }

    void cleanupTestCase()
    {
        m_core.reset();
    }

    // "stored" is the key's value after the perform and again after the undo. Where the perform
    // fails it is "before", which means that the key was not touched. An errorText ending in a
    // colon and a blank is just the start of the message.
    void perform_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<QString>("stored");

        QTest::newRow("version") << QStringList { Key, Probe, QStringLiteral("out:1.2.3") } << true << 0 << QString()
                                 << QStringLiteral("1.2.3");
        // Blanks, tabs and line ends go from both ends of the output, so the key holds 1.2.3
        // alone.
        QTest::newRow("blanks trimmed") << QStringList { Key, Probe, QStringLiteral("raw: \t 1.2.3 \r\n") } << true
                                        << 0 << QString() << QStringLiteral("1.2.3");
        // The probe exits with 3, and its output is stored as usual with error 0.
        QTest::newRow("exit code ignored") << QStringList { Key, Probe, QStringLiteral("out:value"),
            QStringLiteral("exit:3") } << true << 0 << QString() << QStringLiteral("value");
        // The shared core holds Known as "known value", so that text is stored, with its inner
        // blank kept.
        QTest::newRow("placeholder replaced") << QStringList { Key, Probe, QStringLiteral("out:@Known@") } << true
                                              << 0 << QString() << QStringLiteral("known value");
        QTest::newRow("empty key") << QStringList { QString(), Probe, QStringLiteral("out:x") } << false << 128
            << QStringLiteral("Cannot save the output of \"%1\" to an empty installer key value.").arg(Probe)
            << QStringLiteral("before");
        // Unlike an exit code, a crash makes the step fail, and the text "x" asked for before it
        // is not stored.
        QTest::newRow("crash") << QStringList { Key, Probe, QStringLiteral("out:x"), QStringLiteral("abort") }
            << false << 128 << QStringLiteral("Failed to run command: \"%1\": ").arg(Probe) << QStringLiteral("before");
        // Too few arguments give error 1, while the other failures in this table give 128.
        QTest::newRow("key only") << QStringList { Key } << false << 1
            << QStringLiteral("Invalid arguments in ConsumeOutput: 1 arguments given, at least 2 arguments expected "
                              "in the form: <to be saved installer key name> <executable> [argument1] [argument2] "
                              "[...].") << QStringLiteral("before");
    }

    void perform()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, result);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        QFETCH(QString, stored);

        // Resets the shared core, so that a value stored by an earlier row cannot pass for this
        // row's result.
        m_core->setValue(Key, QStringLiteral("before"));
        const auto operation = createOperation(QStringLiteral("ConsumeOutput"), arguments, m_core.get());
        QCOMPARE(operation->performOperation(), result);
        QCOMPARE(operation->error(), error);
        if (errorText.endsWith(QLatin1String(": ")))
            QVERIFY2(operation->errorString().startsWith(errorText), qPrintable(operation->errorString()));
        else
            QCOMPARE(operation->errorString(), errorText);
        QCOMPARE(m_core->value(Key), stored);

        // The undo succeeds even after a failed perform and leaves the key alone: it does not
        // bring back "before" after a successful one.
        QVERIFY(operation->undoOperation());
        QCOMPARE(m_core->value(Key), stored);
    }

    void noOutput_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("reason"); // why it could not start

        QTest::newRow("writes nothing") << Probe << QString();
        QTest::newRow("cannot start") << QStringLiteral("/nonexistent/tool")
                                      << QStringLiteral("No such file or directory");
    }

    // A program that writes nothing, or cannot be started, is tried three
    // times; then the key is empty and the step succeeds, with a warning
    // that says why.
    void noOutput()
    {
        QFETCH(QString, program);
        QFETCH(QString, reason);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString runs = dir.filePath(QStringLiteral("runs"));
        m_core->setValue(Key, QStringLiteral("before"));
        const auto operation = createOperation(QStringLiteral("ConsumeOutput"),
            { Key, program, QStringLiteral("append:") + runs }, m_core.get());
        // Made just before the perform, so that its warnings are captured.
        const KarvoTest::LogCapture log;
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(operation->error(), 0);
        // An empty result still overwrites "before", unlike a failure, which keeps the old value.
        QCOMPARE(m_core->value(Key), QString());

        const QStringList warnings = log.texts(QtWarningMsg, KarvoTest::installLogCategory());
        const QString warning = QStringLiteral("Cannot get any query output from executable \"%1\"").arg(program);
        if (reason.isEmpty()) {
            // The probe adds one line "run" to the file at each start, so three lines prove three
            // tries. The three tries together give a single warning.
            QCOMPARE(KarvoTest::readFile(runs), QByteArray("run\nrun\nrun\n"));
            QCOMPARE(warnings, QStringList { warning });
            return;
        }
        // The program never started, so nothing wrote the file; the number of tries cannot be seen
        // here.
        QVERIFY(!QFile::exists(runs));
        QCOMPARE(warnings.size(), 1);
        // The reason follows the common text after " : ". It is searched for anywhere in the rest,
        // so other words may stand around it.
        QVERIFY2(warnings.first().startsWith(warning + QStringLiteral(" : ")) && warnings.first().contains(reason),
                 qPrintable(warnings.first()));
    }

    // The program leads a session of its own: a Ctrl+C or a hang-up of the
    // run's terminal never reaches it.
    void ownSession()
    {
        // The shell replaces $$ with its own process id, and the sixth field of that process's
        // stat file in /proc is its session id, which ends up in the key.
        const auto operation = createOperation(QStringLiteral("ConsumeOutput"), { Key, QStringLiteral("/bin/sh"),
            QStringLiteral("-c"), QStringLiteral("cut -d' ' -f6 /proc/$$/stat") }, m_core.get());
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        const pid_t session = pid_t(m_core->value(Key).toInt());
        // Output that is not a number converts to 0, which would differ from the test's session
        // and pass the next check without this one.
        QVERIFY(session > 0);
        QVERIFY2(session != ::getsid(0), qPrintable(QString::number(session)));
    }

    // Without a core there is nowhere to store the output, so the perform fails with error 128 and
    // a message of its own.
    void withoutCore()
    {
        const auto operation = createOperation(QStringLiteral("ConsumeOutput"), { Key, Probe });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), 128);
        QCOMPARE(operation->errorString(), QStringLiteral("Needed installer object in ConsumeOutput operation is empty."));
    }

private:
    std::unique_ptr<Karvo::PackageManagerCore> m_core;
};

KARVO_TEST(tst_ConsumeOutputOperation)

#include "tst_consumeoutputoperation.moc"
