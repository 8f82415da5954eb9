/*
 * Starts, watches and stops the privileged server and keeps the state that tells remote objects
 * whether to use it. init() prepares the socket path, key and command line; setActive(true) then
 * starts the server on demand and waits until it accepts the key. A second thread runs the
 * keep-alive object for as long as the client is set up. connectionFailed() resets the state when
 * the server is gone, so that the next activation starts a new one. RemoteClient is the single
 * public instance and passes its work to RemoteClientPrivate.
 */
#include "remoteclient.h"

#include "adminauthorization.h"
#include "keepaliveobject.h"
#include "remoteclient_p.h"
#include "remoteprivilegedfileaccess.h"

#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <updater/sysinfo.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QEventLoop>
#include <QTimer>

namespace Karvo {

RemoteClientPrivate::RemoteClientPrivate(RemoteClient *client)
    : RemoteObject(QStringLiteral("RemoteClientPrivate"))
    , q(client)
{
    keepAliveThread.setObjectName(QStringLiteral("KeepAlive"));
}

RemoteClientPrivate::~RemoteClientPrivate()
{
    // A QThread must not be destroyed while it runs, so it is told to quit and then awaited. Both
    // calls do nothing if stop() has already ended it.
    keepAliveThread.quit();
    keepAliveThread.wait();
}

// Runs while the client is still the instance, which the key and the socket
// path are read from.
void RemoteClientPrivate::stop()
{
    // The keep-alive thread ends first, so that it does not contact a server that is being shut
    // down.
    keepAliveThread.quit();
    keepAliveThread.wait();
    maybeStopServer();
}

void RemoteClientPrivate::init(const QString &socketName, const QString &authorizationKey,
    Protocol::Mode serverMode, Protocol::StartAs start)
{
    key = authorizationKey;
    mode = serverMode;
    MessageBoxHandler::addSecret(key);
    // Outside production mode only the path is needed: no socket folder, command line or
    // keep-alive thread is set up.
    if (mode != Protocol::ProductionMode) {
        socketPath = q->socketPathName(socketName);
        return;
    }
    // Only the last part of the name is used: /tmp/abc gives abc, while abc/ gives an empty part
    // and so the default name.
    const QString name = socketName.section(QLatin1Char('/'), -1);
    socketFolder = SocketFolder::create(name.isEmpty() ? QLatin1String(Protocol::DefaultSocket) : name,
                                        &socketError);
    // Not reported here; socketError is kept and logged by maybeStartServer() when a server is
    // first needed.
    if (!socketFolder)
        return;
    socketPath = socketFolder->socketPath();

    startAs = start;
    serverCommand = QCoreApplication::applicationFilePath();
    // Mode, path and key form one argument, separated by commas. They are filled in by a single
    // arg() call, so a percent sign in the path is not taken for a placeholder.
    serverArguments = { QStringLiteral("--start-server"),
        QStringLiteral("%1,%2,%3").arg(QLatin1String(Protocol::ModeProduction), socketPath, key) };

    auto *keepAlive = new KeepAliveObject(socketPath, key);
    // The object has no parent, as Qt does not move objects that have one. Once moved, its start()
    // runs in the new thread, and it is deleted when that thread finishes.
    keepAlive->moveToThread(&keepAliveThread);
    connect(&keepAliveThread, &QThread::started, keepAlive, &KeepAliveObject::start);
    connect(&keepAliveThread, &QThread::finished, keepAlive, &QObject::deleteLater);
    keepAliveThread.start();
}

// Tries the key every 100 ms for up to 30 s; stops early when the started
// process has ended without a server answering. startError then says why.
bool RemoteClientPrivate::waitForServer(qint64 pid)
{
    bool accepted = false;
    bool gone = false;
    QString reason;
    const QDeadlineTimer deadline(30000, Qt::CoarseTimer);
    // A local event loop instead of a sleep keeps the user interface alive during the wait.
    QEventLoop loop;
    QTimer timer;
    connect(&timer, &QTimer::timeout, &loop, [&] {
        QLocalSocket::LocalSocketError error = QLocalSocket::UnknownSocketError;
        accepted = authorize(&error, &reason);
        // Looked at only after a failed attempt: if the started process has ended but a server
        // accepts the key, the start counts as a success.
        gone = !accepted && ZvUpdater::isProcessGone(pid);
        if (accepted || deadline.hasExpired() || gone)
            loop.quit();
    });
    timer.start(100);
    loop.exec();
    if (accepted) {
        // Kept for connectionFailed(), which uses it to tell a dead server from a busy one.
        serverPid = pid;
        startError.clear();
    } else if (gone) {
        startError = QCoreApplication::translate("RemoteClient", "The privileged server ended before it "
            "accepted a connection: %1").arg(reason);
    } else {
        startError = QCoreApplication::translate("RemoteClient", "The privileged server accepted no "
            "connection within 30 seconds: %1").arg(reason);
    }
    return accepted;
}

bool RemoteClientPrivate::startElevated()
{
    // Comes round again only when the user chooses Retry; all other paths return.
    for (;;) {
        qint64 pid = 0;
        if (AdminAuthorization::execute(nullptr, serverCommand, serverArguments, &pid)) {
            if (waitForServer(pid))
                return true;
            // The process still runs but did not answer in time. It is left alone, and no second
            // server is started on the same socket path.
            if (!ZvUpdater::isProcessGone(pid))
                return false;
        } else {
            startError = QCoreApplication::translate("RemoteClient", "The elevation of access rights "
                "did not start \"%1\".").arg(serverCommand);
        }

        const QString title = QCoreApplication::translate("RemoteClient", "Cannot get authorization.");
        if (authorizationFallbackDisabled) {
            const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
                MessageBoxHandler::currentBestSuitParent(), QStringLiteral("AuthorizationError"),
                title, QCoreApplication::translate("RemoteClient", "Cannot get authorization that "
                    "is needed for continuing the installation.\n\nPlease start the setup program "
                    "as a user with the appropriate rights,\nor accept the elevation of access "
                    "rights if being asked."),
                QMessageBox::Abort | QMessageBox::Retry, QMessageBox::Abort);
            if (answer == QMessageBox::Retry)
                continue;
            return false;
        }

        // Shown to the user, who can run the server by hand with the same path and key that this
        // client will try.
        const QString commandLine = serverCommand + QLatin1Char(' ')
            + serverArguments.join(QLatin1Char(' '));
        const QMessageBox::StandardButton answer = MessageBoxHandler::critical(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("AuthorizationError"),
            title, QCoreApplication::translate("RemoteClient", "Cannot get authorization that is "
                "needed for continuing the installation.\n Either abort the installation or use "
                "the fallback solution by running\n\n%1\n\nas a user with the appropriate rights "
                "and then clicking OK.").arg(commandLine),
            QMessageBox::Abort | QMessageBox::Ok, QMessageBox::Ok);
        // The id of a server started by hand is unknown, so 0 is passed. OK allows one more wait
        // of up to 30 seconds, with no further question after it.
        return answer == QMessageBox::Ok && waitForServer(0);
    }
}

void RemoteClientPrivate::maybeStartServer()
{
    // No process is launched in this mode and no connection is tried; the server is simply taken
    // as running.
    if (mode == Protocol::DebugMode) {
        started = true;
        return;
    }
    if (started)
        return;
    QMutexLocker locker(&mutex);
    // Checked again under the lock, because another thread may have started the server while this
    // one waited for the mutex.
    if (started)
        return;
    if (!socketFolder) {
        qCWarning(lcServer).noquote() << QCoreApplication::translate("RemoteClient",
            "Cannot start the privileged server: %1").arg(socketError);
        return;
    }

    startError.clear();
    // A custom starter takes over completely: its result is used as it is, without
    // waitForServer(), and no reason is logged when it fails.
    if (starter) {
        started = starter(serverCommand, serverArguments);
    } else if (startAs == Protocol::Elevated) {
        started = startElevated();
    } else {
        qint64 pid = 0;
        if (startDetached(serverCommand, serverArguments, QCoreApplication::applicationDirPath(), &pid))
            started = waitForServer(pid);
        else
            startError = QCoreApplication::translate("RemoteClient", "Cannot run \"%1\".").arg(serverCommand);
    }
    if (!started && !startError.isEmpty()) {
        qCWarning(lcServer).noquote() << QCoreApplication::translate("RemoteClient",
            "Cannot start the privileged server: %1").arg(startError);
    }
}

void RemoteClientPrivate::maybeStopServer()
{
    if (mode == Protocol::DebugMode) {
        started = false;
        return;
    }
    // A server launched by a custom starter is not shut down from here.
    if (!started || starter)
        return;
    QMutexLocker locker(&mutex);
    // The shutdown request needs an authorized connection; if none can be made, started keeps its
    // value.
    if (!started || !authorize())
        return;
    try {
        writeData(QLatin1String(Protocol::Shutdown));
        waitForBytesWritten();
        // A reply of true means that the server agreed to end. If the exchange fails, the error is
        // dropped and the server still counts as started.
        started = !readData<bool>(QLatin1String(Protocol::Shutdown));
    } catch (const Error &) {
    }
}

void RemoteClientPrivate::connectionFailed(bool refused, const QString &reason)
{
    // A failure that is not a refusal, with the process still there, may be temporary. It is
    // logged and the state stays as it is.
    if (!refused && !ZvUpdater::isProcessGone(serverPid)) {
        qCWarning(lcServer) << "Cannot connect to the privileged server:" << reason;
        return;
    }
    if (mode != Protocol::ProductionMode || !started || starter)
        return;
    qCWarning(lcServer) << "The privileged server no longer accepts connections.";
    // The dead server's socket file would otherwise stay at the path that the next server is to
    // listen on.
    if (socketFolder)
        QFile::remove(socketPath);
    // With both flags cleared isActive() is false, and the next setActive(true) goes through the
    // whole start again.
    started = false;
    active = false;
}

// Returns the holder itself by reference, so that instance() can fill it and destroy() can empty
// it.
static std::unique_ptr<RemoteClient> &client()
{
    static std::unique_ptr<RemoteClient> instance;
    return instance;
}

static RemotePrivilegedFileAccess sFileAccess;

RemoteClient::RemoteClient()
    : d(std::make_unique<RemoteClientPrivate>(this))
{
    PrivilegedFileAccess::setInstance(&sFileAccess);
}

RemoteClient::~RemoteClient()
{
    // Withdrawn only if it is still the current one, so an implementation installed later by other
    // code stays in place.
    if (PrivilegedFileAccess::instance() == &sFileAccess)
        PrivilegedFileAccess::setInstance(nullptr);
}

RemoteClient &RemoteClient::instance()
{
    std::unique_ptr<RemoteClient> &instance = client();
    if (!instance)
        instance.reset(new RemoteClient);
    return *instance;
}

void RemoteClient::destroy()
{
    if (client())
        client()->d->stop();
    client().reset();
}

void RemoteClient::init(const QString &socketName, const QString &authorizationKey,
    Protocol::Mode mode, Protocol::StartAs startAs)
{
    d->init(socketName, authorizationKey, mode, startAs);
}

void RemoteClient::shutdown()
{
    d->stop();
    // The fresh object has none of the earlier settings: init() must run again before a server can
    // be started, and a custom starter or a disabled fallback must be set again.
    d = std::make_unique<RemoteClientPrivate>(this);
}

QString RemoteClient::socketName() const
{
    return d->socketPath;
}

QString RemoteClient::authorizationKey() const
{
    return d->key;
}

QString RemoteClient::socketPathName(const QString &name) const
{
    // An absolute path is kept; a bare name such as abc becomes /tmp/abc where the temporary
    // directory is /tmp.
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return QDir::tempPath() + QLatin1Char('/') + name;
}

// One flag per thread. A thread that serves requests sees the client as inactive, so the objects
// it uses work locally instead of sending requests to a server again. Nothing here clears the
// flag, so it holds for the rest of the thread's life.
static thread_local bool tServing = false;

bool RemoteClient::isActive() const
{
    return d->active && !tServing;
}

void RemoteClient::setServingThread()
{
    tServing = true;
}

void RemoteClient::setActive(bool active)
{
    d->active = active;
    if (!active)
        return;
    d->maybeStartServer();
    // Takes the outcome of the start, so callers should ask isActive() afterwards: a failed start
    // leaves the client inactive without throwing here.
    d->active = d->started;
}

void RemoteClient::setAuthorizationFallbackDisabled(bool disabled)
{
    d->authorizationFallbackDisabled = disabled;
}

void RemoteClient::connectionFailed(bool refused, const QString &reason)
{
    d->connectionFailed(refused, reason);
}

void RemoteClient::setServerStarter(const ServerStarter &starter)
{
    d->starter = starter;
}

void RemoteClient::setServerProgram(const QString &program)
{
    // In production mode init() sets the command to the running application, so a different
    // program has to be set after init().
    d->serverCommand = program;
}

} // namespace Karvo
