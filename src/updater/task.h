#ifndef ZVUPDATER_TASK_H
#define ZVUPDATER_TASK_H

#include <QObject>
#include <QString>

#include <memory>

namespace ZvUpdater {

// A named unit of work that can be started and, when its capabilities allow,
// stopped, paused and resumed. Subclasses do the work in the four hooks and
// report through reportProgress(), reportError() and reportDone().
class Task : public QObject
{
    Q_OBJECT

public:
    enum Capability {
        Pausable = 0x01,
        Stoppable = 0x02
    };

    enum Error {
        NoTaskError = 0,
        PauseRefused = 2,
        ResumeRefused = 3,
        StopRefused = 4,
        TaskFailed = 5
    };

    Task(const QString &name, int capabilities, QObject *parent = nullptr);
    ~Task() override;

    QString name() const;
    int capabilities() const;

    int error() const;
    QString errorString() const;

    bool isRunning() const;
    bool isFinished() const;
    bool isPaused() const;
    bool isStopped() const;

    int progressPercent() const;
    QString progressText() const;

    bool autoDelete() const;
    void setAutoDelete(bool autoDelete);

Q_SIGNALS:
    void error(int code, const QString &errorText);
    void progressValue(int percent);
    void progressText(const QString &progressText);
    void started();
    void paused();
    void resumed();
    void stopped();
    void finished();

public Q_SLOTS:
    void run();
    void stop();
    void pause();
    void resume();

protected:
    virtual void doRun() = 0;
    virtual bool doStop() = 0;
    virtual bool doPause() = 0;
    virtual bool doResume() = 0;

    void reportProgress(int percent, const QString &text);
    void reportError(int code, const QString &text);
    void reportError(const QString &text);
    void reportDone();

private:
    void refuse(Error code, const QString &text);
    void setError(int code, const QString &text);
    void requestDeletion();

    class Private;
    std::unique_ptr<Private> const d;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_TASK_H
