/*
 * Sets up a LocalServer, moves it to a thread of its own and deletes itself when a shutdown is
 * requested or, in production mode, when the watchdog runs out. init() stores the socket path, key
 * and mode that start() then uses, so it has to come first. The destructor ends the thread and
 * waits for it.
 */
#include "remoteserver.h"

#include "localserver.h"

#include <common/globals.h>
#include <common/repository.h>

#include <QDir>
#include <QThread>
#include <QTimer>

namespace Karvo {

class RemoteServerPrivate
{
public:
    LocalServer *localServer = nullptr;
    QString key = QLatin1String(Protocol::StandardKey);
    QString socketPath;
    QThread thread;
    Protocol::Mode mode = Protocol::DebugMode;
    QTimer watchdog;
};

RemoteServer::RemoteServer(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<RemoteServerPrivate>())
{
    Repository::registerMetaType();
    d->watchdog.setInterval(30000);
    d->watchdog.setSingleShot(true);
}

// The local server is deleted when its thread ends, and first stops every
// connection; it is told to stop them at once, as its thread may be waiting
// for them after "Shutdown".
RemoteServer::~RemoteServer()
{
    if (d->localServer)
        d->localServer->requestStop();
    d->thread.quit();
    d->thread.wait();
}

void RemoteServer::init(const QString &socketName, const QString &authorizationKey,
    Protocol::Mode mode)
{
    d->socketPath = socketPathName(socketName);
    d->key = authorizationKey;
    d->mode = mode;
}

bool RemoteServer::start()
{
    if (d->localServer)
        return true;

    auto server = std::make_unique<LocalServer>(d->key);
    QString error;
    if (!server->listenPrivately(d->socketPath, d->mode, &error)) {
        qCWarning(lcServer).noquote() << error;
        return false;
    }
    // Let go only once listening has worked: on failure the unique_ptr deletes the server and
    // start() can be tried again. From here the end of the thread deletes it.
    d->localServer = server.release();
    d->localServer->moveToThread(&d->thread);
    connect(&d->thread, &QThread::finished, d->localServer, &QObject::deleteLater);
    connect(d->localServer, &LocalServer::newIncomingConnection, this, &RemoteServer::restartWatchdog);
    connect(d->localServer, &LocalServer::shutdownRequested, this, &QObject::deleteLater);
    d->thread.start();

    if (d->mode == Protocol::ProductionMode) {
        connect(&d->watchdog, &QTimer::timeout, this, &QObject::deleteLater);
        d->watchdog.start();
    }
    return true;
}

QString RemoteServer::socketName() const
{
    return d->socketPath;
}

QString RemoteServer::authorizationKey() const
{
    return d->key;
}

QString RemoteServer::socketPathName(const QString &name) const
{
    // With a temporary path of /tmp, "abc" becomes "/tmp/abc"; an absolute name is kept.
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return QDir::tempPath() + QLatin1Char('/') + name;
}

void RemoteServer::restartWatchdog()
{
    // Starting a running QTimer begins its 30 s anew.
    if (d->mode == Protocol::ProductionMode)
        d->watchdog.start();
}

} // namespace Karvo
