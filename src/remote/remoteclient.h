#ifndef KARVO_REMOTECLIENT_H
#define KARVO_REMOTECLIENT_H

#include "protocol.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Karvo {

class RemoteClientPrivate;

// The process-wide client of the privileged server: the server's socket and
// key, and whether work goes to the server (the client is active).
class RemoteClient
{
    Q_DISABLE_COPY(RemoteClient)

public:
    // Starts the server program with its arguments; true once the server
    // runs and accepts the key. Replaces the start and the wait for the
    // server, for tests.
    using ServerStarter = std::function<bool(const QString &program, const QStringList &arguments)>;

    ~RemoteClient();

    static RemoteClient &instance();
    static void destroy();

    void init(const QString &socketName, const QString &authorizationKey, Protocol::Mode mode,
        Protocol::StartAs startAs);
    void shutdown();

    QString socketName() const;
    QString authorizationKey() const;
    QString socketPathName(const QString &name) const;

    // Never in a thread that serves a connection of the privileged server:
    // that thread does its work itself, also in the client's own process.
    bool isActive() const;
    void setActive(bool active);
    static void setServingThread();
    void setAuthorizationFallbackDisabled(bool disabled);

    // A connect to the server failed. When its socket refused or its process
    // has ended, the server is lost: the client is inactive and the next
    // activation starts a new one. Any other failure (no descriptor left, a
    // busy server) is that one call's.
    void connectionFailed(bool refused, const QString &reason);

    void setServerStarter(const ServerStarter &starter);
    // The program started as the server in place of this executable, for tests.
    void setServerProgram(const QString &program);

private:
    RemoteClient();

    std::unique_ptr<RemoteClientPrivate> d;
};

} // namespace Karvo

#endif // KARVO_REMOTECLIENT_H
