/*
 * Declares a process object that offers one interface over two back ends: the local m_process and
 * a program run by the server through the RemoteObject connection. The choice is made anew in each
 * call by connected(), while the private templates carry the remote requests. Signals look the
 * same to receivers in both cases, but remote ones arrive only when processSignals() runs.
 */
#ifndef KARVO_QPROCESSWRAPPER_H
#define KARVO_QPROCESSWRAPPER_H

#include "remoteobject.h"

#include <QProcess>
#include <QReadWriteLock>
#include <QStringList>
#include <QTimer>

#include <atomic>

namespace Karvo {

// A process object with the calls of QProcess that the installer uses on
// programs which may need administrator rights. While the privileged client
// is active the program runs in the server, and its signals are polled.
class QProcessWrapper : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessWrapper)

public:
    // The values are those of QProcess, so a cast converts in both directions and the numbers sent
    // to the server keep their meaning.
    enum ProcessChannelMode {
        SeparateChannels = QProcess::SeparateChannels,
        MergedChannels = QProcess::MergedChannels,
        ForwardedChannels = QProcess::ForwardedChannels,
        ForwardedOutputChannel = QProcess::ForwardedOutputChannel,
        ForwardedErrorChannel = QProcess::ForwardedErrorChannel
    };

    enum ProcessChannel {
        StandardOutput = QProcess::StandardOutput,
        StandardError = QProcess::StandardError
    };

    explicit QProcessWrapper(QObject *parent = nullptr);
    ~QProcessWrapper() override;

    // A null pid means that the caller does not want the process id.
    static bool startDetached(const QString &program, const QStringList &arguments,
        const QString &workingDirectory, qint64 *pid = nullptr);
    static bool startDetached(const QString &program, const QStringList &arguments);
    static bool startDetached(const QString &program);
    static bool startDetached2(const QString &program, const QStringList &arguments,
        const QString &workingDirectory, qint64 *pid = nullptr);
    static bool startDetached2(const QString &program, const QStringList &arguments);
    static bool startDetached2(const QString &program);

    void start(const QString &program, const QStringList &arguments,
        QIODevice::OpenMode mode = QIODevice::ReadWrite);
    void start(const QString &program, QIODevice::OpenMode mode = QIODevice::ReadWrite);
    QProcess::ProcessState state() const;
    void terminate();
    void kill();
    bool waitForStarted(int msecs = 30000);
    bool waitForFinished(int msecs = 30000);
    // Returns the number of bytes accepted, which can be less than the size of data, or a negative
    // value if nothing was accepted before an error.
    qint64 write(const QByteArray &data);
    void closeWriteChannel();
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QByteArray readAll();
    QByteArray readAllStandardOutput();
    QByteArray readAllStandardError();
    void setProcessChannelMode(ProcessChannelMode mode);
    ProcessChannelMode processChannelMode() const;
    void setReadChannel(ProcessChannel channel);
    ProcessChannel readChannel() const;
    void setWorkingDirectory(const QString &dir);
    QString workingDirectory() const;
    void setEnvironment(const QStringList &environment);
    QStringList environment() const;
    QString errorString() const;

public Q_SLOTS:
    void cancel();
    // Driven by the timer, but may be called directly to get pending remote signals without
    // waiting for the next tick.
    void processSignals();

Q_SIGNALS:
    void bytesWritten(qint64 bytes);
    void aboutToClose();
    void readChannelFinished();
    void errorOccurred(QProcess::ProcessError error);
    void readyReadStandardOutput();
    void readyReadStandardError();
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void readyRead();
    void started();
    void stateChanged(QProcess::ProcessState newState);

private:
    bool connected() const;
    void emitSignals(QList<QVariant> list);
    // Defined in the source file, so this and callDefault() can be instantiated only there.
    template<typename T, typename... Args>
    T call(const char *command, const Args &...args) const;
    template<typename... Args>
    void callDefault(const char *command, const Args &...args) const;
    static bool startDetached(const char *command, const QString &program,
        const QStringList &arguments, const QString &workingDirectory, qint64 *pid);

    QTimer m_timer;
    // Exists in the remote case too, where it stays idle.
    QProcess m_process;
    // Mutable because const getters send requests as well. It is not recursive: a slot that ran
    // under the lock and called the wrapper again would block itself.
    mutable QReadWriteLock m_lock;
    // Atomic because processSignals() reads it before any lock is taken, while call() clears it
    // under m_lock.
    mutable std::atomic<bool> m_pollFailed { false };
};

} // namespace Karvo

#endif // KARVO_QPROCESSWRAPPER_H
