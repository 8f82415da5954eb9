/*
 * Defines the contract between code that runs a job and the subclass that does the work. The
 * running side calls start(), listens to the signals or waits, then reads the error. The subclass
 * implements doStart() and doCancel(), feeds the progress amounts and reports the end through one
 * of the emitting helpers.
 */
#ifndef JOB_H
#define JOB_H

#include <QObject>

#include <memory>

class JobPrivate;

// Asynchronous work that starts deferred, reports progress and ends with
// finished(); error() and errorString() then tell the outcome.
class Job : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Job)

    Q_PROPERTY(int timeout READ timeout WRITE setTimeout)
    Q_PROPERTY(bool autoDelete READ autoDelete WRITE setAutoDelete)

public:
    enum Capability {
        Cancelable = 0x1
    };
    Q_DECLARE_FLAGS(Capabilities, Capability)

    explicit Job(QObject *parent = nullptr);
    // Defined in the source file, where JobPrivate is complete, because the unique_ptr has to
    // delete it.
    ~Job() override;

    int error() const;
    QString errorString() const;

    Capabilities capabilities() const;
    bool hasCapability(Capability capability) const;

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

    int timeout() const;
    void setTimeout(int milliseconds);

    quint64 totalAmount() const;
    quint64 processedAmount() const;

    void waitForStarted();
    void waitForFinished();

Q_SIGNALS:
    void started(Job *job);
    void finished(Job *job);
    void infoMessage(Job *job, const QString &message);
    void progress(Job *job, quint64 processed, quint64 total);
    void totalProgress(quint64 total);

public Q_SLOTS:
    void start();
    void cancel();

protected:
    // Returning from it does not end the job; the implementation has to bring about one of the
    // emitFinished calls itself.
    virtual void doStart() = 0;
    // Reached only when Cancelable is set. cancel() emits finished() afterwards, so emitting it
    // here as well would send it twice.
    virtual void doCancel() = 0;

    void setError(int code);
    void setErrorString(const QString &text);
    void setCapabilities(Capabilities capabilities);
    void setTotalAmount(quint64 total);
    void setProcessedAmount(quint64 amount);

    void emitFinished();
    void emitFinishedWithError(int code, const QString &text);

private Q_SLOTS:
    void onFinished();

private:
    void waitFor(void (Job::*signal)(Job *));

    friend class JobPrivate;
    std::unique_ptr<JobPrivate> const d;
    // Lets start() invoke the private object's method by name through this object's meta-object.
    Q_PRIVATE_SLOT(d, void delayedStart())
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Job::Capabilities)
Q_DECLARE_METATYPE(Job *)

#endif // JOB_H
