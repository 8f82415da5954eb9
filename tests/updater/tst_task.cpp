/*
 * Pins down the state rules of Task: which request is obeyed in which state, what it emits, which
 * error it leaves and whether the task deletes itself. ProbeTask does no work, answers its hooks
 * with hookResult and records its signals as strings in the order they come. transitions() brings
 * such a task into a starting state, clears the record, applies one request and compares the
 * outcome with its row. The other tests cover the error texts, progress, and what later calls do
 * to an error.
 */
#include "testregistry.h"

#include <updater/task.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

using ZvUpdater::Task;

namespace {

// A task whose work does nothing, so it stays running until told otherwise;
// the hooks answer as set.
class ProbeTask : public Task
{
public:
    explicit ProbeTask(int capabilities)
        : Task(QStringLiteral("Probe"), capabilities)
    {
        // Sender and receiver are the same object, so each lambda runs inside the emitting call
        // and emitted keeps the true order. qOverload is needed where a name is both a signal and
        // a getter.
        connect(this, qOverload<int, const QString &>(&Task::error), this,
            [this](int code, const QString &) { emitted.append(QStringLiteral("error %1").arg(code)); });
        connect(this, &Task::progressValue, this,
            [this](int percent) { emitted.append(QStringLiteral("progress %1").arg(percent)); });
        connect(this, qOverload<const QString &>(&Task::progressText), this,
            [this](const QString &text) { emitted.append(text); });
        connect(this, &Task::started, this, [this] { emitted.append(QStringLiteral("started")); });
        connect(this, &Task::paused, this, [this] { emitted.append(QStringLiteral("paused")); });
        connect(this, &Task::resumed, this, [this] { emitted.append(QStringLiteral("resumed")); });
        connect(this, &Task::stopped, this, [this] { emitted.append(QStringLiteral("stopped")); });
        connect(this, &Task::finished, this, [this] { emitted.append(QStringLiteral("finished")); });
    }

    // Lets a table row name a call by a word. QFAIL returns from this function alone: after an
    // unknown word the calling test goes on, but it is recorded as failed.
    void apply(const QString &request)
    {
        if (request == QLatin1String("run"))
            run();
        else if (request == QLatin1String("stop"))
            stop();
        else if (request == QLatin1String("pause"))
            pause();
        else if (request == QLatin1String("resume"))
            resume();
        else if (request == QLatin1String("done"))
            reportDone();
        else if (request == QLatin1String("fail"))
            reportError(QStringLiteral("failed"));
        else
            QFAIL(qPrintable(QStringLiteral("unknown request ") + request));
    }

    // R running, F finished, P paused, S stopped.
    QString flags() const
    {
        // The letters are added in a fixed order, so a row has to write "RP" or "PS" and not "PR".
        QString result;
        if (isRunning())
            result += QLatin1Char('R');
        if (isFinished())
            result += QLatin1Char('F');
        if (isPaused())
            result += QLatin1Char('P');
        if (isStopped())
            result += QLatin1Char('S');
        return result;
    }

    using Task::reportProgress;
    using Task::reportError;
    using Task::reportDone;

    // The answer of the stop, pause and resume hooks. doRun() returns nothing, so run() cannot be
    // refused this way.
    bool hookResult = true;
    QStringList emitted;

protected:
    void doRun() override {}
    bool doStop() override { return hookResult; }
    bool doPause() override { return hookResult; }
    bool doResume() override { return hookResult; }
};

const int Both = Task::Pausable | Task::Stoppable;

} // namespace

class TstTask : public QObject
{
    Q_OBJECT

private slots:
    void transitions_data()
    {
        // setup lists the requests that lead to the starting state, and hookResult holds for the
        // tested request alone. flags uses the letters of ProbeTask::flags(), error 0 means none,
        // and deleted tells whether the task is gone once deferred deletions are delivered.
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("hookResult");
        QTest::addColumn<QString>("flags");
        QTest::addColumn<QStringList>("expectedSignals");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("deleted");

        const QStringList none;
        const QStringList running{ "run" };
        const QStringList paused{ "run", "pause" };
        const QStringList stopped{ "run", "stop" };
        const QStringList stoppedWhilePaused{ "run", "pause", "stop" };
        const QStringList finished{ "run", "done" };

        QTest::newRow("new, run") << none << Both << "run" << true
            << "R" << QStringList{ "started" } << 0 << false;
        QTest::newRow("running, run") << running << Both << "run" << true
            << "R" << none << 0 << false;
        // run() does not restart a stopped task, although it does restart a finished one, as the
        // next row shows.
        QTest::newRow("stopped, run") << stopped << Both << "run" << true
            << "S" << none << 0 << false;
        // After "done" the progress stands at 100, so the return to 0 is a change and is reported
        // with its text. The first run above emits "started" alone.
        QTest::newRow("finished, run") << finished << Both << "run" << true
            << "R" << QStringList{ "started", "progress 0", "Probe started" } << 0 << false;
        // A paused task still counts as running, so run() is ignored and resume() is the way on.
        QTest::newRow("paused, run") << paused << Both << "run" << true
            << "RP" << none << 0 << false;

        QTest::newRow("new, stop") << none << Both << "stop" << true
            << "" << none << 0 << false;
        // The capability is looked at before the state: the row above ignores the request in
        // silence, this one reports error 4. Such a refusal deletes a task that is not running,
        // while the running one in the next row is kept.
        QTest::newRow("new, stop, not stoppable") << none << int(Task::Pausable) << "stop" << true
            << "" << QStringList{ "error 4" } << 4 << true;
        QTest::newRow("running, stop, not stoppable") << running << int(Task::Pausable) << "stop"
            << true << "R" << QStringList{ "error 4" } << 4 << false;
        QTest::newRow("running, stop") << running << Both << "stop" << true
            << "S" << QStringList{ "stopped" } << 0 << true;
        // A refusing hook gives the same code as a missing capability; the texts differ, as
        // errorTexts() checks.
        QTest::newRow("running, stop refused") << running << Both << "stop" << false
            << "R" << QStringList{ "error 4" } << 4 << false;
        QTest::newRow("finished, stop") << finished << Both << "stop" << true
            << "F" << none << 0 << false;
        QTest::newRow("stopped, stop") << stopped << Both << "stop" << true
            << "S" << none << 0 << false;
        // Stopping takes away R but leaves P, and the rows that resume a task stopped while paused
        // build on that.
        QTest::newRow("paused, stop") << paused << Both << "stop" << true
            << "PS" << QStringList{ "stopped" } << 0 << true;

        QTest::newRow("new, pause") << none << Both << "pause" << true
            << "" << none << 0 << false;
        // Pausing follows the pattern of stopping, with error 2: the new task is deleted, the
        // running one in the next row stays.
        QTest::newRow("new, pause, not pausable") << none << int(Task::Stoppable) << "pause"
            << true << "" << QStringList{ "error 2" } << 2 << true;
        QTest::newRow("running, pause, not pausable") << running << int(Task::Stoppable)
            << "pause" << true << "R" << QStringList{ "error 2" } << 2 << false;
        QTest::newRow("running, pause") << running << Both << "pause" << true
            << "RP" << QStringList{ "paused" } << 0 << false;
        QTest::newRow("running, pause refused") << running << Both << "pause" << false
            << "R" << QStringList{ "error 2" } << 2 << false;
        QTest::newRow("finished, pause") << finished << Both << "pause" << true
            << "F" << none << 0 << false;

        QTest::newRow("running, resume") << running << Both << "resume" << true
            << "R" << none << 0 << false;
        QTest::newRow("paused, resume") << paused << Both << "resume" << true
            << "R" << QStringList{ "resumed" } << 0 << false;
        // A refused resume changes no flag. The task is still running, though paused, and is
        // therefore kept.
        QTest::newRow("paused, resume refused") << paused << Both << "resume" << false
            << "RP" << QStringList{ "error 3" } << 3 << false;
        // resume() clears P and S and sets R again, so a task stopped while paused can go on,
        // whereas run() on a stopped task does nothing.
        QTest::newRow("stopped while paused, resume") << stoppedWhilePaused << Both << "resume"
            << true << "R" << QStringList{ "resumed" } << 0 << false;
        // The refusal is the same as for the paused task, but this one is not running and is
        // therefore deleted.
        QTest::newRow("stopped while paused, resume refused") << stoppedWhilePaused << Both
            << "resume" << false << "PS" << QStringList{ "error 3" } << 3 << true;

        // The order is fixed: percent, text, then "finished", so a receiver of the last signal has
        // already seen the final progress.
        QTest::newRow("running, done") << running << Both << "done" << true
            << "F" << QStringList{ "progress 100", "Probe done", "finished" } << 0 << true;
        // Finishing clears the paused flag as well: the result is "F" and not "FP".
        QTest::newRow("paused, done") << paused << Both << "done" << true
            << "F" << QStringList{ "progress 100", "Probe done", "finished" } << 0 << true;
        // A reported error leaves the running flag set and yet deletes the task, unlike a refused
        // stop or pause, which spares a running one.
        QTest::newRow("running, error") << running << Both << "fail" << true
            << "R" << QStringList{ "error 5" } << 5 << true;
        QTest::newRow("new, error") << none << Both << "fail" << true
            << "" << QStringList{ "error 5" } << 5 << true;
    }

    void transitions()
    {
        QFETCH(QStringList, setup);
        QFETCH(int, capabilities);
        QFETCH(QString, request);
        QFETCH(bool, hookResult);
        QFETCH(QString, flags);
        QFETCH(QStringList, expectedSignals);
        QFETCH(int, error);
        QFETCH(bool, deleted);

        // A QPointer turns null when its object is deleted, which is how the test notices the
        // deletion.
        QPointer<ProbeTask> task = new ProbeTask(capabilities);
        // Otherwise a setup such as run and stop would already schedule the deletion, and the row
        // "stopped, stop", which expects the task to survive, would fail.
        task->setAutoDelete(false);
        for (const QString &step : std::as_const(setup))
            task->apply(step);
        task->emitted.clear();
        task->setAutoDelete(true);
        // Set after the setup, whose own pause and stop steps need hooks that agree.
        task->hookResult = hookResult;

        task->apply(request);
        QCOMPARE(task->emitted, expectedSignals);
        QCOMPARE(task->flags(), flags);
        QCOMPARE(task->error(), error);

        // Deletion is deferred: the signals above reached their receivers.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Naming the event type above delivers the deletion at that point, without an event loop,
        // so the pointer can be checked here.
        QCOMPARE(task.isNull(), deleted);
        // Frees the tasks that were kept. For one already deleted the pointer is null and delete
        // does nothing.
        delete task;
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("capabilities");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("text");

        // The hooks refuse in this row too, yet the text speaks of the missing capability, so that
        // check comes first.
        QTest::newRow("stop, not stoppable") << 0 << "stop" << "Probe cannot be stopped";
        QTest::newRow("stop refused") << Both << "stop" << "Cannot stop task Probe";
        QTest::newRow("pause, not pausable") << 0 << "pause" << "Probe cannot be paused";
        QTest::newRow("pause refused") << Both << "pause" << "Cannot pause task Probe";
    }

    void errorTexts()
    {
        QFETCH(int, capabilities);
        QFETCH(QString, request);
        QFETCH(QString, text);

        ProbeTask task(capabilities);
        // The task lives on the stack, so it must not also schedule its own deletion.
        task.setAutoDelete(false);
        task.run();
        task.hookResult = false;
        task.apply(request);
        QCOMPARE(task.errorString(), text);
    }

    void resumeRefusedText()
    {
        ProbeTask task(Both);
        task.setAutoDelete(false);
        task.run();
        task.pause();
        // Changed after pause(), which had to succeed for the resume to have something to refuse.
        task.hookResult = false;
        task.resume();
        QCOMPARE(task.errorString(), QStringLiteral("Cannot resume task Probe"));
        QVERIFY(task.isPaused());
    }

    void progressOfEqualPercentIsDropped()
    {
        ProbeTask task(Both);
        // The task was never run, so progress is reported whatever its state. The second call
        // brings a new text but the same percent, and both are dropped.
        task.reportProgress(30, QStringLiteral("first"));
        task.reportProgress(30, QStringLiteral("second"));
        QCOMPARE(task.emitted, QStringList({ "progress 30", "first" }));
        QCOMPARE(task.progressText(), QStringLiteral("first"));
    }

    void doneClearsTheError()
    {
        ProbeTask task(Both);
        task.setAutoDelete(false);
        task.run();
        // This form sets a code of the caller's choice, while the one with a text alone gives 5 in
        // the transition rows. The task goes on running after it, so reportDone() still takes
        // effect and resets code and text.
        task.reportError(7, QStringLiteral("seven"));
        QCOMPARE(task.error(), 7);
        task.reportDone();
        QCOMPARE(task.error(), int(Task::NoTaskError));
        QVERIFY(task.errorString().isEmpty());
        QCOMPARE(task.progressText(), QStringLiteral("Probe done"));
    }

    void failedPauseLeavesNothingToResume()
    {
        ProbeTask task(Both);
        task.setAutoDelete(false);
        task.run();
        task.hookResult = false;
        // The refused pause leaves its error but no paused flag, so the resume() below finds
        // nothing to do even with hooks that agree.
        task.pause();
        task.emitted.clear();
        task.hookResult = true;
        task.resume();
        QVERIFY(task.emitted.isEmpty());
        // The ignored resume() does not reset the error either: the code of the refused pause
        // remains.
        QCOMPARE(task.error(), int(Task::PauseRefused));
    }
};

KARVO_TEST(TstTask)
#include "tst_task.moc"
