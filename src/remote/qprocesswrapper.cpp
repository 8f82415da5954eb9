/*
 * Runs a program either in a local QProcess or, once a connection to the server exists, through
 * requests to that server. The calls that mirror QProcess first ask connected() and then send a
 * command with call() or callDefault(), or turn to m_process. Signals of a remote program have to
 * be fetched: m_timer drives processSignals(), which gets a flat list under m_lock and hands it to
 * emitSignals() after the lock is released. The static detached starts use a short-lived wrapper
 * for their single request.
 */
#include "qprocesswrapper.h"

#include <common/globals.h>

#include <QDir>

namespace Karvo {

// In milliseconds. A remote signal can therefore reach its receivers about a quarter of a second
// after it was raised.
static constexpr int PollInterval = 250;
static constexpr qsizetype MaxWriteChunk = 1024 * 1024;

QProcessWrapper::QProcessWrapper(QObject *parent)
    : RemoteObject(QLatin1String(Protocol::QProcess), parent)
{
    // Registered under the names that the signal signatures use, so that the enums can be carried
    // in queued connections.
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    qRegisterMetaType<QProcess::ProcessError>("QProcess::ProcessError");
    qRegisterMetaType<QProcess::ProcessState>("QProcess::ProcessState");
    startInOwnSession(&m_process);

    // The timer runs from construction on, for local programs too; processSignals() returns at
    // once while there is no connection.
    m_timer.start(PollInterval);
    connect(&m_timer, &QTimer::timeout, this, &QProcessWrapper::processSignals);

    // Signals are chained to signals, so a receiver connects to the wrapper alone and need not
    // know which side runs the program. The remote counterparts are emitted in emitSignals().
    connect(&m_process, &QProcess::bytesWritten, this, &QProcessWrapper::bytesWritten);
    connect(&m_process, &QProcess::aboutToClose, this, &QProcessWrapper::aboutToClose);
    connect(&m_process, &QProcess::readChannelFinished, this, &QProcessWrapper::readChannelFinished);
    connect(&m_process, &QProcess::errorOccurred, this, &QProcessWrapper::errorOccurred);
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &QProcessWrapper::readyReadStandardOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &QProcessWrapper::readyReadStandardError);
    connect(&m_process, &QProcess::finished, this, &QProcessWrapper::finished);
    connect(&m_process, &QProcess::readyRead, this, &QProcessWrapper::readyRead);
    connect(&m_process, &QProcess::started, this, &QProcessWrapper::started);
    connect(&m_process, &QProcess::stateChanged, this, &QProcessWrapper::stateChanged);
}

QProcessWrapper::~QProcessWrapper()
{
    // m_timer is declared before the other members and so destroyed after them; stopping it here
    // keeps a tick from arriving while m_process and m_lock are being destroyed.
    m_timer.stop();
}

// More than a query: it asks connectToServer() on each call, which may open the connection, hence
// the cast from const. False sends the caller to m_process.
bool QProcessWrapper::connected() const
{
    return const_cast<QProcessWrapper *>(this)->connectToServer();
}

// One request and its reply, never interleaved with a poll or another call.
template<typename T, typename... Args>
T QProcessWrapper::call(const char *command, const Args &...args) const
{
    // A write lock even for getters, because each request both writes to and reads from the one
    // connection.
    const QWriteLocker locker(&m_lock);
    const T result = callRemoteMethod<T>(QLatin1String(command), args...);
    // Reached only when the request did not throw, so a failed call leaves polling paused and a
    // successful one resumes it.
    m_pollFailed = false;
    return result;
}

template<typename... Args>
void QProcessWrapper::callDefault(const char *command, const Args &...args) const
{
    // The reply of a command without a result is still read and then dropped; left unread, it
    // would be taken for the answer to the next request.
    call<QString>(command, args...);
}

// Shared by both public families. The command names the remote method and also decides which local
// function is used when there is no server.
bool QProcessWrapper::startDetached(const char *command, const QString &program,
    const QStringList &arguments, const QString &workingDirectory, qint64 *pid)
{
    // A static call has no object to borrow a connection from, so it opens one that ends with this
    // scope.
    QProcessWrapper wrapper;
    if (!wrapper.connectToServer()) {
        return qstrcmp(command, Protocol::QProcessStartDetached) == 0
            ? Karvo::startDetached(program, arguments, workingDirectory, pid)
            : QProcess::startDetached(program, arguments, workingDirectory, pid);
    }
    // The reply holds success and process id together. An empty directory is replaced by this
    // process's current one, since the server may be running in another.
    const auto result = wrapper.callRemoteMethod<std::pair<bool, qint64>>(QLatin1String(command),
        program, arguments, workingDirectory.isEmpty() ? QDir::currentPath() : workingDirectory);
    // Written on failure as well, so callers should look at the returned bool before they use the
    // id.
    if (pid)
        *pid = result.second;
    // Nothing is connected to this temporary wrapper, so the fetched signals reach no receiver. A
    // failing fetch is only logged and does not change the result.
    wrapper.processSignals();
    return result.first;
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid)
{
    return startDetached(Protocol::QProcessStartDetached, program, arguments, workingDirectory, pid);
}

bool QProcessWrapper::startDetached(const QString &program, const QStringList &arguments)
{
    return startDetached(program, arguments, QDir::currentPath());
}

bool QProcessWrapper::startDetached(const QString &program)
{
    return startDetached(program, QStringList());
}

// Differs from startDetached() in the command sent and in the local case, which uses
// QProcess::startDetached() instead of Karvo's own function.
bool QProcessWrapper::startDetached2(const QString &program, const QStringList &arguments,
    const QString &workingDirectory, qint64 *pid)
{
    return startDetached(Protocol::QProcessStartDetached2, program, arguments, workingDirectory, pid);
}

bool QProcessWrapper::startDetached2(const QString &program, const QStringList &arguments)
{
    return startDetached2(program, arguments, QDir::currentPath());
}

bool QProcessWrapper::startDetached2(const QString &program)
{
    return startDetached2(program, QStringList());
}

// A remote program without a working directory runs in this process's
// current directory, as a local one would.
void QProcessWrapper::start(const QString &program, const QStringList &arguments,
    QIODevice::OpenMode mode)
{
    if (!connected()) {
        m_process.start(program, arguments, mode);
        return;
    }
    // Asked first so that a directory chosen earlier with setWorkingDirectory() is kept. The order
    // matters, as the directory has to be set before the program starts.
    if (call<QString>(Protocol::QProcessWorkingDirectory).isEmpty())
        callDefault(Protocol::QProcessSetWorkingDirectory, QDir::currentPath());
    // Flags travel as a plain number: the default ReadWrite is sent as 3.
    callDefault(Protocol::QProcessStart3Arg, program, arguments, qint32(mode.toInt()));
}

void QProcessWrapper::start(const QString &program, QIODevice::OpenMode mode)
{
    if (!connected()) {
        // The empty list makes QProcess take the whole string as the program, so a path with
        // spaces is not split into arguments.
        m_process.start(program, QStringList(), mode);
        return;
    }
    if (call<QString>(Protocol::QProcessWorkingDirectory).isEmpty())
        callDefault(Protocol::QProcessSetWorkingDirectory, QDir::currentPath());
    callDefault(Protocol::QProcessStart2Arg, program, qint32(mode.toInt()));
}

QProcess::ProcessState QProcessWrapper::state() const
{
    // Enums cross the connection as qint32 and are cast back; 2, for example, becomes
    // QProcess::Running.
    if (connected())
        return QProcess::ProcessState(call<qint32>(Protocol::QProcessState));
    return m_process.state();
}

void QProcessWrapper::terminate()
{
    if (connected())
        callDefault(Protocol::QProcessTerminate);
    else
        m_process.terminate();
}

void QProcessWrapper::kill()
{
    if (connected())
        callDefault(Protocol::QProcessKill);
    else
        m_process.kill();
}

bool QProcessWrapper::waitForStarted(int msecs)
{
    // The lock is held until the reply arrives, so another thread's call on this wrapper waits as
    // long as this one does.
    if (connected())
        return call<bool>(Protocol::QProcessWaitForStarted, qint32(msecs));
    return m_process.waitForStarted(msecs);
}

// In the remote case finished() is not emitted from here; it follows when processSignals() next
// fetches the list.
bool QProcessWrapper::waitForFinished(int msecs)
{
    if (connected())
        return call<bool>(Protocol::QProcessWaitForFinished, qint32(msecs));
    return m_process.waitForFinished(msecs);
}

// Sent in pieces that stay well below the server's request limit.
qint64 QProcessWrapper::write(const QByteArray &data)
{
    if (!connected())
        return m_process.write(data);
    qint64 written = 0;
    // With 2.5 MiB of data the offsets are 0, 1 MiB and 2 MiB, and mid() cuts the last piece to
    // the remaining 0.5 MiB. Empty data sends no request and returns 0.
    for (qsizetype offset = 0; offset < data.size(); offset += MaxWriteChunk) {
        const qint64 count = call<qint64>(Protocol::QProcessWrite, data.mid(offset, MaxWriteChunk));
        // An error in the first piece is returned as it is. After that the bytes already accepted
        // are reported instead: if the third piece fails after two full ones, the result is
        // 2097152.
        if (count < 0)
            return written > 0 ? written : count;
        written += count;
    }
    return written;
}

void QProcessWrapper::closeWriteChannel()
{
    if (connected())
        callDefault(Protocol::QProcessCloseWriteChannel);
    else
        m_process.closeWriteChannel();
}

int QProcessWrapper::exitCode() const
{
    if (connected())
        return call<qint32>(Protocol::QProcessExitCode);
    return m_process.exitCode();
}

QProcess::ExitStatus QProcessWrapper::exitStatus() const
{
    if (connected())
        return QProcess::ExitStatus(call<qint32>(Protocol::QProcessExitStatus));
    return m_process.exitStatus();
}

QByteArray QProcessWrapper::readAll()
{
    if (connected())
        return call<QByteArray>(Protocol::QProcessReadAll);
    return m_process.readAll();
}

QByteArray QProcessWrapper::readAllStandardOutput()
{
    if (connected())
        return call<QByteArray>(Protocol::QProcessReadAllStandardOutput);
    return m_process.readAllStandardOutput();
}

QByteArray QProcessWrapper::readAllStandardError()
{
    if (connected())
        return call<QByteArray>(Protocol::QProcessReadAllStandardError);
    return m_process.readAllStandardError();
}

void QProcessWrapper::setProcessChannelMode(ProcessChannelMode mode)
{
    if (connected())
        callDefault(Protocol::QProcessSetProcessChannelMode, qint32(mode));
    else
        m_process.setProcessChannelMode(QProcess::ProcessChannelMode(mode));
}

QProcessWrapper::ProcessChannelMode QProcessWrapper::processChannelMode() const
{
    if (connected())
        return ProcessChannelMode(call<qint32>(Protocol::QProcessProcessChannelMode));
    return ProcessChannelMode(m_process.processChannelMode());
}

void QProcessWrapper::setReadChannel(ProcessChannel channel)
{
    if (connected())
        callDefault(Protocol::QProcessSetReadChannel, qint32(channel));
    else
        m_process.setReadChannel(QProcess::ProcessChannel(channel));
}

QProcessWrapper::ProcessChannel QProcessWrapper::readChannel() const
{
    if (connected())
        return ProcessChannel(call<qint32>(Protocol::QProcessReadChannel));
    return ProcessChannel(m_process.readChannel());
}

void QProcessWrapper::setWorkingDirectory(const QString &dir)
{
    if (connected())
        callDefault(Protocol::QProcessSetWorkingDirectory, dir);
    else
        m_process.setWorkingDirectory(dir);
}

QString QProcessWrapper::workingDirectory() const
{
    if (connected())
        return call<QString>(Protocol::QProcessWorkingDirectory);
    return m_process.workingDirectory();
}

void QProcessWrapper::setEnvironment(const QStringList &environment)
{
    if (connected())
        callDefault(Protocol::QProcessSetEnvironment, environment);
    else
        m_process.setEnvironment(environment);
}

QStringList QProcessWrapper::environment() const
{
    if (connected())
        return call<QStringList>(Protocol::QProcessEnvironment);
    return m_process.environment();
}

QString QProcessWrapper::errorString() const
{
    if (connected())
        return call<QString>(Protocol::QProcessErrorString);
    return m_process.errorString();
}

// Asks a running program to end, and ends it by force when it has not
// within ten seconds.
void QProcessWrapper::cancel()
{
    // A program that is still starting is not asked to end; it only gets the wait and, if needed,
    // the kill.
    if (state() == QProcess::Running)
        terminate();
    // The wait also returns false when no program is running; kill() then has nothing to end.
    if (!waitForFinished(10000))
        kill();
}

// Fetches the remote process's signals and emits them once the lock is
// free again, so that a direct receiver may call this wrapper. A fetch that
// fails is logged once; polling resumes with the next successful call.
void QProcessWrapper::processSignals()
{
    // Only tests the connection, unlike connected(), so that the timer never opens one by itself.
    if (m_pollFailed || !isConnectedToServer())
        return;
    std::optional<QList<QVariant>> list;
    try {
        // Takes the same lock as call(), which keeps the poll from reading another request's
        // reply.
        list = fetchSignals(m_lock, Protocol::GetQProcessSignals);
    } catch (const Error &error) {
        // Without this flag a broken connection would be logged again on every tick, four times a
        // second.
        m_pollFailed = true;
        qCWarning(lcServer) << "Cannot fetch the signals of a remote process:" << error.message();
        return;
    }
    if (list)
        emitSignals(std::move(*list));
}

// The list is flat: each name is followed by its own values. The entries finished, 3, 0 become
// finished(3, QProcess::NormalExit). Each pass removes at least the name, so the loop ends; a name
// that is unknown or lacks its values matches no branch and is dropped.
void QProcessWrapper::emitSignals(QList<QVariant> list)
{
    while (!list.isEmpty()) {
        const QString name = list.takeFirst().toString();
        if (name == QLatin1String(Protocol::QProcessSignalStarted)) {
            emit started();
        } else if (name == QLatin1String(Protocol::QProcessSignalFinished) && list.size() >= 2) {
            // Taken in a statement of its own because C++ leaves the evaluation order of arguments
            // open, and the code has to leave the list before the status.
            const int code = list.takeFirst().toInt();
            emit finished(code, QProcess::ExitStatus(list.takeFirst().toInt()));
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyRead)) {
            emit readyRead();
        } else if (name == QLatin1String(Protocol::QProcessSignalBytesWritten) && !list.isEmpty()) {
            emit bytesWritten(list.takeFirst().toLongLong());
        } else if (name == QLatin1String(Protocol::QProcessSignalAboutToClose)) {
            emit aboutToClose();
        } else if (name == QLatin1String(Protocol::QProcessSignalStateChanged) && !list.isEmpty()) {
            emit stateChanged(QProcess::ProcessState(list.takeFirst().toInt()));
        } else if (name == QLatin1String(Protocol::QProcessSignalError) && !list.isEmpty()) {
            emit errorOccurred(QProcess::ProcessError(list.takeFirst().toInt()));
        } else if (name == QLatin1String(Protocol::QProcessSignalReadChannelFinished)) {
            emit readChannelFinished();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardError)) {
            emit readyReadStandardError();
        } else if (name == QLatin1String(Protocol::QProcessSignalReadyReadStandardOutput)) {
            emit readyReadStandardOutput();
        }
    }
}

} // namespace Karvo
