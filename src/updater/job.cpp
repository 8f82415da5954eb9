/*
 * Runs one piece of asynchronous work whose steps a subclass supplies. start() only queues the
 * work; the event loop later calls doStart() and emits started(). A normal end and a cancellation
 * both lead to finished(), on which onFinished() notes the end, stops the timer and may schedule
 * deletion. The two waits spin a nested event loop on these signals and consult the flags in the
 * private object first.
 */
#include "job.h"

#include <common/globals.h>

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

class JobPrivate
{
public:
    explicit JobPrivate(Job *job)
        : job(job)
    {
    }

    void delayedStart()
    {
        // doStart() runs before the signal, so a job that ends inside it emits finished() ahead of
        // started().
        job->doStart();
        emitted.started = true;
        emit job->started(job);
    }

    Job *const job;
    int error = 0;
    QString errorString;
    Job::Capabilities capabilities;
    bool autoDelete = true;
    quint64 totalAmount = 0;
    quint64 processedAmount = 0;
    int timeout = -1;
    QTimer timer;

    // Which signals were emitted since the last start(), so that a wait
    // begun after the signal returns at once.
    struct {
        bool started = false;
        bool finished = false;
    } emitted;
};

Job::Job(QObject *parent)
    : QObject(parent)
    , d(new JobPrivate(this))
{
    qRegisterMetaType<Job *>();
    // As the first connection made, onFinished() runs before other direct receivers, so its flag
    // is set by the time a waiting loop quits.
    connect(this, &Job::finished, this, &Job::onFinished);
    connect(&d->timer, &QTimer::timeout, this, &Job::cancel);
}

Job::~Job()
{
    d->timer.stop();
}

int Job::error() const
{
    return d->error;
}

void Job::setError(int code)
{
    d->error = code;
}

QString Job::errorString() const
{
    return d->errorString;
}

void Job::setErrorString(const QString &text)
{
    d->errorString = text;
}

Job::Capabilities Job::capabilities() const
{
    return d->capabilities;
}

void Job::setCapabilities(Capabilities capabilities)
{
    d->capabilities = capabilities;
}

bool Job::hasCapability(Capability capability) const
{
    return d->capabilities.testFlag(capability);
}

bool Job::autoDelete() const
{
    return d->autoDelete;
}

void Job::setAutoDelete(bool autoDelete)
{
    d->autoDelete = autoDelete;
}

int Job::timeout() const
{
    return d->timeout;
}

void Job::setTimeout(int milliseconds)
{
    d->timeout = milliseconds;
}

quint64 Job::totalAmount() const
{
    return d->totalAmount;
}

void Job::setTotalAmount(quint64 total)
{
    d->totalAmount = total;
    emit totalProgress(total);
}

quint64 Job::processedAmount() const
{
    return d->processedAmount;
}

void Job::setProcessedAmount(quint64 amount)
{
    // An unchanged amount emits nothing: 5 after 5 is silent, while 4 after 5 is reported.
    if (d->processedAmount == amount)
        return;
    d->processedAmount = amount;
    emit progress(this, amount, d->totalAmount);
}

void Job::start()
{
    d->emitted.started = false;
    d->emitted.finished = false;
    // Queued, so a caller in the job's thread can still connect to the signals after start()
    // returns.
    QMetaObject::invokeMethod(this, "delayedStart", Qt::QueuedConnection);
}

void Job::cancel()
{
    if (!hasCapability(Cancelable)) {
        qCDebug(Karvo::lcInstallerInstallLog) << "The current job cannot be canceled, "
            "missing \"Cancelable\" capability.";
        return;
    }

    doCancel();
    // An error already set, for instance by doCancel(), is kept; otherwise code 1 marks the
    // cancellation.
    if (d->error == 0) {
        d->error = 1;
        d->errorString = tr("Canceled");
    }
    emitFinished();
}

void Job::waitForStarted()
{
    waitFor(&Job::started);
}

void Job::waitForFinished()
{
    waitFor(&Job::finished);
}

void Job::waitFor(void (Job::*signal)(Job *))
{
    const bool alreadyEmitted = signal == &Job::started ? d->emitted.started : d->emitted.finished;
    if (alreadyEmitted)
        return;

    QEventLoop loop;
    connect(this, signal, &loop, &QEventLoop::quit);
    // A negative timeout waits without limit. When the timer fires it calls cancel(), which ends
    // the wait only if the job is cancelable.
    if (d->timeout < 0)
        d->timer.stop();
    else
        d->timer.start(d->timeout);
    loop.exec();
}

void Job::emitFinished()
{
    emit finished(this);
}

void Job::emitFinishedWithError(int code, const QString &text)
{
    d->error = code;
    d->errorString = text;
    emit finished(this);
}

void Job::onFinished()
{
    d->emitted.finished = true;
    d->timer.stop();
    // Deletion is deferred to the event loop, so receivers that follow can still read the job's
    // error.
    if (d->autoDelete)
        deleteLater();
}

#include "moc_job.cpp"
