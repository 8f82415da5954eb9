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
    // runs and accepts the key.
    using ServerStarter = std::function<bool(const QString &program, const QStringList &arguments)>;

    ~RemoteClient();

    static RemoteClient &instance();
    static void destroy();

    void init(const QString &socketName, const QString &authorizationKey, Protocol::Mode mode,
        Protocol::StartAs startAs);

    QString socketName() const;
    QString authorizationKey() const;
    QString socketPathName(const QString &name) const;

    bool isActive() const;
    void setActive(bool active);
    void setAuthorizationFallbackDisabled(bool disabled);

    // How a production-mode server is started; without a starter none can be.
    void setServerStarter(const ServerStarter &starter);

private:
    RemoteClient();

    std::unique_ptr<RemoteClientPrivate> const d;
};

} // namespace Karvo

#endif // KARVO_REMOTECLIENT_H
