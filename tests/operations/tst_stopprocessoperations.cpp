/*
 * Checks the operations StopProcessForUpdate and FakeStopProcessForUpdate against real child
 * processes, each a running copy held by a Sleeper. The first stops the listed programs on perform
 * and on undo; the second lets perform pass and refuses in undo while a listed program runs. Both
 * take one argument, a comma separated list. The tests share one core, made before the first test
 * and released after the last, and withoutCore passes none to see the error for that.
 */
#include "operationsfixture.h"
#include "sleeper.h"
#include "testregistry.h"

#include <QProcess>
#include <QTest>

#include <memory>

using KarvoTest::createOperation;
using KarvoTest::SleepCopy;
using KarvoTest::Sleeper;

class tst_StopProcessOperations : public QObject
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
        // Ends the core with the last test, not with the test object; the operations borrow it as
        // a raw pointer and are locals of the test functions, so none is left by now.
        m_core.reset();
    }

    void stop()
    {
        Sleeper first;
        Sleeper second;
        QVERIFY(first.start());
        QVERIFY(second.start());
        // The list reads "first,,second,": the empty entries in the middle and at the end must
        // neither raise an error nor keep the second program from being stopped.
        const auto operation = createOperation(QStringLiteral("StopProcessForUpdate"),
            { first.copy().path() + QStringLiteral(",,") + second.copy().path() + QLatin1Char(',') }, m_core.get());
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(operation->error(), 0);
        // QProcess learns of the child's end through the event loop, which the retrying compare
        // keeps running; a plain compare could still read Running here.
        QTRY_COMPARE(first.process().state(), QProcess::NotRunning);
        QTRY_COMPARE(second.process().state(), QProcess::NotRunning);
        QVERIFY(!m_core->isProcessRunning(first.copy().path()));
        QVERIFY(!m_core->isProcessRunning(second.copy().path()));
    }

    void undoStopsToo()
    {
        Sleeper sleeper;
        QVERIFY(sleeper.start());
        const auto operation = createOperation(QStringLiteral("StopProcessForUpdate"),
            { sleeper.copy().path() }, m_core.get());
        // Undo runs without a perform before it and has to stop the program by itself.
        QVERIFY(operation->undoOperation());
        QTRY_COMPARE(sleeper.process().state(), QProcess::NotRunning);
    }

    void stopNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");

        // Each row fills %1 with its own count: hint.arg(2) gives "2 arguments given, exactly 1
        // arguments expected".
        const QString hint = QStringLiteral("Invalid arguments in StopProcessForUpdate: %1 arguments given, "
                                            "exactly 1 arguments expected in the form: "
                                            "<comma separated list of executable paths>.");
        QTest::newRow("none running") << QStringList { QStringLiteral("/nonexistent/a,/nonexistent/b") } << true << 0
                                      << QString();
        QTest::newRow("blank after the comma") << QStringList { QStringLiteral("/nonexistent/a, /nonexistent/b") }
                                               << true << 0 << QString();
        // Two paths as two arguments instead of one comma list: the count is refused with error 1.
        QTest::newRow("two arguments") << QStringList { QStringLiteral("/a"), QStringLiteral("/b") } << false << 1
                                       << hint.arg(2);
        QTest::newRow("no argument") << QStringList() << false << 1 << hint.arg(0);
    }

    void stopNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, result);
        QFETCH(int, error);
        QFETCH(QString, errorText);

        const auto operation = createOperation(QStringLiteral("StopProcessForUpdate"), arguments, m_core.get());
        QCOMPARE(operation->performOperation(), result);
        QCOMPARE(operation->error(), error);
        QCOMPARE(operation->errorString(), errorText);
        // A wrong argument count is refused by undo as by perform, and a list with nothing running
        // passes both.
        QCOMPARE(operation->undoOperation(), result);
    }

    void withoutCore()
    {
        for (const char *name : { "StopProcessForUpdate", "FakeStopProcessForUpdate" }) {
            // The argument is well formed, so the failure comes from the absent core alone.
            const auto operation = createOperation(QLatin1String(name), { QStringLiteral("/nonexistent/a") });
            QVERIFY(!operation->undoOperation());
            QCOMPARE(operation->error(), 128);
            QCOMPARE(operation->errorString(), QStringLiteral("Cannot get package manager core."));
        }
    }

    // The undo of the recorded check fails while a listed program runs.
    void fakeUndo_data()
    {
        // How many of the two sleepers are started, counted from the first, and how both are
        // spelled in the list.
        QTest::addColumn<int>("running");
        QTest::addColumn<QString>("form");

        QTest::newRow("none") << 0 << QStringLiteral("path");
        QTest::newRow("one of two") << 1 << QStringLiteral("path");
        QTest::newRow("both") << 2 << QStringLiteral("path");
        QTest::newRow("bare file name") << 1 << QStringLiteral("file name");
        QTest::newRow("base name") << 1 << QStringLiteral("base name");
    }

    void fakeUndo()
    {
        QFETCH(int, running);
        QFETCH(QString, form);

        Sleeper sleepers[2];
        QStringList names;
        for (int i = 0; i < 2; ++i) {
            const SleepCopy &copy = sleepers[i].copy();
            // Both copies must exist, since the one left unstarted is named in the list too.
            QVERIFY(copy.isValid());
            if (i < running)
                QVERIFY(sleepers[i].start());
            names.append(form == QLatin1String("path") ? copy.path()
                    : form == QLatin1String("file name") ? copy.fileName() : copy.baseName());
        }

        const auto operation = createOperation(QStringLiteral("FakeStopProcessForUpdate"),
            { names.join(QLatin1Char(',')) }, m_core.get());
        // Perform succeeds even with the programs running; the refusal belongs to undo.
        QVERIFY(operation->performOperation());
        const bool undone = operation->undoOperation();
        QCOMPARE(undone, running == 0);
        QCOMPARE(operation->error(), running == 0 ? 0 : 128);
        if (running == 1) {
            // The message repeats the name as it was listed, be it path, file name or base name.
            // With one running it is sleepers[0], hence names.first().
            QCOMPARE(operation->errorString(),
                QStringLiteral("This process should be stopped before continuing: ") + names.first());
        } else if (running == 2) {
            QCOMPARE(operation->errorString(), QStringLiteral("These processes should be stopped before continuing: ")
                + QStringLiteral("\n   \u2022 ") + names.at(0) + QStringLiteral("\n   \u2022 ") + names.at(1));
        }

        for (Sleeper &sleeper : sleepers) {
            // The wait lets the killed child be reaped before the next check. Its result is
            // ignored, as a sleeper that was not started has nothing to wait for.
            sleeper.process().kill();
            sleeper.process().waitForFinished();
        }
        // The same object is asked again: its earlier error 128 must be gone once nothing runs.
        QVERIFY(operation->undoOperation());
        QCOMPARE(operation->error(), 0);
    }

    void fakeCount()
    {
        const auto operation = createOperation(QStringLiteral("FakeStopProcessForUpdate"),
            { QStringLiteral("a"), QStringLiteral("b") }, m_core.get());
        // Perform accepts even a wrong argument count; undo is where it is reported.
        QVERIFY(operation->performOperation());
        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), 1);
        QCOMPARE(operation->errorString(), QStringLiteral("Invalid arguments in FakeStopProcessForUpdate: "
                                                          "2 arguments given, exactly 1 arguments expected."));
    }

private:
    std::unique_ptr<Karvo::PackageManagerCore> m_core;
};

KARVO_TEST(tst_StopProcessOperations)

#include "tst_stopprocessoperations.moc"
