#include "remoteclient.h"

#include <QCoreApplication>
#include <QDir>

namespace Karvo {

class RemoteClientPrivate
{
public:
    void maybeStartServer();

    QString socketPath;
    Protocol::StartAs startAs = Protocol::PlainUser;
    bool started = false;
    bool active = false;
    QString serverCommand;
    QStringList serverArguments;
    QString key = QLatin1String(Protocol::StandardKey);
    Protocol::Mode mode = Protocol::DebugMode;
    bool authorizationFallbackDisabled = false;
    RemoteClient::ServerStarter starter;
};

// A debug-mode server is started by hand and counts as running.
void RemoteClientPrivate::maybeStartServer()
{
    if (mode == Protocol::DebugMode) {
        started = true;
        return;
    }
    if (started || !starter)
        return;
    started = starter(serverCommand, serverArguments);
}

static std::unique_ptr<RemoteClient> &client()
{
    static std::unique_ptr<RemoteClient> instance;
    return instance;
}

RemoteClient::RemoteClient()
    : d(std::make_unique<RemoteClientPrivate>())
{
}

RemoteClient::~RemoteClient() = default;

RemoteClient &RemoteClient::instance()
{
    std::unique_ptr<RemoteClient> &instance = client();
    if (!instance)
        instance.reset(new RemoteClient);
    return *instance;
}

void RemoteClient::destroy()
{
    client().reset();
}

void RemoteClient::init(const QString &socketName, const QString &authorizationKey,
    Protocol::Mode mode, Protocol::StartAs startAs)
{
    d->socketPath = socketPathName(socketName);
    d->key = authorizationKey;
    d->mode = mode;
    if (mode != Protocol::ProductionMode)
        return;

    d->startAs = startAs;
    d->serverCommand = QCoreApplication::applicationFilePath();
    d->serverArguments = { QStringLiteral("--start-server"),
        QStringLiteral("%1,%2,%3").arg(QLatin1String(Protocol::ModeProduction), d->socketPath, d->key) };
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
    if (name.startsWith(QLatin1Char('/')))
        return name;
    return QDir::tempPath() + QLatin1Char('/') + name;
}

bool RemoteClient::isActive() const
{
    return d->active;
}

void RemoteClient::setActive(bool active)
{
    d->active = active;
    if (!active)
        return;
    d->maybeStartServer();
    d->active = d->started;
}

void RemoteClient::setAuthorizationFallbackDisabled(bool disabled)
{
    d->authorizationFallbackDisabled = disabled;
}

void RemoteClient::setServerStarter(const ServerStarter &starter)
{
    d->starter = starter;
}

} // namespace Karvo
