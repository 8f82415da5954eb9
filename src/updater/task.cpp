/*
 * Keeps the state of a task and turns requests into hook calls. run(), stop(), pause() and
 * resume() check the flags before they call the matching hook; the work answers through
 * reportProgress(), reportError() and reportDone(). With auto-deletion on, a task asks for its own
 * removal when it is done, fails or is stopped, and requestDeletion() puts that off while doRun()
 * is on the stack. The flags carry no lock, so calls have to come from one thread.
 */
#include "task.h"

#include <common/globals.h>

namespace ZvUpdater {

class Task::Private
{
public:
    Private(const QString &name, int capabilities)
        : capabilities(capabilities)
        , name(name)
    {}

    int capabilities;
    QString name;
    int error = NoTaskError;
    QString errorString;
    bool running = false;
    bool finished = false;
    bool paused = false;
    bool stopped = false;
    int progressPercent = 0;
    QString progressText;
    bool autoDelete = true;
    // True while doRun() is on the stack. This can be shorter than running, which stays set when
    // the work goes on after doRun() has returned.
    bool inRun = false;
    // Nothing takes this request back, so turning auto-deletion off afterwards does not cancel it.
    bool deleteRequested = false;
};

Task::Task(const QString &name, int capabilities, QObject *parent)
    : QObject(parent)
    , d(new Private(name, capabilities))
{
}

Task::~Task() = default;

QString Task::name() const
{
    return d->name;
}

int Task::capabilities() const
{
    return d->capabilities;
}

int Task::error() const
{
    return d->error;
}

QString Task::errorString() const
{
    return d->errorString;
}

bool Task::isRunning() const
{
    return d->running;
}

bool Task::isFinished() const
{
    return d->finished;
}

bool Task::isPaused() const
{
    return d->paused;
}

bool Task::isStopped() const
{
    return d->stopped;
}

int Task::progressPercent() const
{
    return d->progressPercent;
}

QString Task::progressText() const
{
    return d->progressText;
}

bool Task::autoDelete() const
{
    return d->autoDelete;
}

void Task::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

void Task::run()
{
    if (d->running) {
        qCDebug(Karvo::lcInstallerInstallLog) << "Trying to start an already started task";
        return;
    }
    // A stopped task cannot be started again; reportDone() clears the flag, so a finished one can.
    if (d->stopped) {
        qCDebug(Karvo::lcInstallerInstallLog) << "Trying to start a finished or canceled task";
        return;
    }

    d->stopped = false;
    d->running = true;
    d->finished = false;
    emit started();
    reportProgress(0, tr("%1 started").arg(d->name));

    // doRun() may wait in an event loop, and a stop() delivered there returns before doRun() does.
    d->inRun = true;
    doRun();
    d->inRun = false;
    if (d->deleteRequested)
        deleteLater();
}

void Task::stop()
{
    if (!(d->capabilities & Stoppable)) {
        refuse(StopRefused, tr("%1 cannot be stopped").arg(d->name));
        return;
    }
    if (!d->running) {
        qCDebug(Karvo::lcInstallerInstallLog) << "Trying to stop an unstarted task";
        return;
    }
    if (d->finished || d->stopped) {
        qCDebug(Karvo::lcInstallerInstallLog) << "Trying to stop a finished or canceled task";
        return;
    }

    // The hook only has to accept the stop: UpdateFinder returns true here while its run() may
    // still have to unwind.
    d->stopped = doStop();
    if (!d->stopped) {
        refuse(StopRefused, tr("Cannot stop task %1").arg(d->name));
        return;
    }
    d->running = false;
    d->finished = false;
    emit stopped();
    if (d->autoDelete)
        requestDeletion();
}

void Task::pause()
{
    if (!(d->capabilities & Pausable)) {
        refuse(PauseRefused, tr("%1 cannot be paused").arg(d->name));
        return;
    }
    if (!d->running) {
        qCDebug(Karvo::lcInstallerInstallLog) << "Trying to pause an unstarted task";
        return;
    }
    if (d->finished || d->stopped) {
        qCDebug(Karvo::lcInstallerInstallLog) << "Trying to pause a finished or canceled task";
        return;
    }

    d->paused = doPause();
    if (!d->paused) {
        refuse(PauseRefused, tr("Cannot pause task %1").arg(d->name));
        return;
    }
    // A paused task still counts as running, so run() refuses it and stop() can still reach it.
    d->running = true;
    d->finished = false;
    d->stopped = false;
    emit paused();
}

void Task::resume()
{
    if (!d->paused) {
        qCDebug(Karvo::lcInstallerInstallLog) << "Trying to resume an unpaused task";
        return;
    }

    // A refused resume leaves the paused flag set, so the request can be repeated.
    if (!doResume()) {
        refuse(ResumeRefused, tr("Cannot resume task %1").arg(d->name));
        return;
    }
    d->running = true;
    d->finished = false;
    d->paused = false;
    d->stopped = false;
    emit resumed();
}

// A refused request leaves a running task running, so it is not deleted:
// its work may still be on the stack.
void Task::refuse(Error code, const QString &text)
{
    setError(code, text);
    if (d->autoDelete && !d->running)
        requestDeletion();
}

void Task::setError(int code, const QString &text)
{
    // Stored before the signal, so that a slot can already read the new values.
    d->error = code;
    d->errorString = text;
    emit error(code, d->errorString);
}

void Task::reportProgress(int percent, const QString &text)
{
    // A repeated percentage is dropped together with its text. UpdateFinder reports 100 with the
    // number of updates found, so the 100 from reportDone() does not replace that text.
    if (d->progressPercent == percent)
        return;

    d->progressPercent = percent;
    d->progressText = text;
    emit progressValue(percent);
    emit progressText(text);
}

void Task::reportError(int code, const QString &text)
{
    // Reporting an error does not unwind the work: UpdateFinder does it for each invalid catalogue
    // and goes on with the rest.
    setError(code, text);
    if (d->autoDelete)
        requestDeletion();
}

void Task::reportError(const QString &text)
{
    reportError(TaskFailed, text);
}

void Task::reportDone()
{
    reportProgress(100, tr("%1 done").arg(d->name));
    // The end state is complete before finished() is emitted. An error reported earlier in the run
    // is wiped, so a task that got over it ends with NoTaskError.
    d->running = false;
    d->paused = false;
    d->stopped = false;
    d->finished = true;
    d->error = NoTaskError;
    d->errorString.clear();
    emit finished();
    if (d->autoDelete)
        requestDeletion();
}

// A task whose work waits in an event loop would be deleted there, under
// its own feet; run() deletes it once the work has returned.
void Task::requestDeletion()
{
    if (d->inRun)
        d->deleteRequested = true;
    else
        deleteLater();
}

} // namespace ZvUpdater
