#ifndef KARVO_REMOTESERVER_H
#define KARVO_REMOTESERVER_H

#include "protocol.h"

#include <QObject>

#include <memory>

namespace Karvo {

class RemoteServerPrivate;

// The privileged server: listens on its socket, serves each connection in a
// thread of its own and deletes itself after "Shutdown" or, in production
// mode, 30 s after a new connection last authorised.
class RemoteServer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServer)

public:
    explicit RemoteServer(QObject *parent = nullptr);
    ~RemoteServer() override;

    void init(const QString &socketName, const QString &authorizationKey, Protocol::Mode mode);
    // False, with the reason logged, when the socket cannot be made or used.
    bool start();

    QString socketName() const;
    QString authorizationKey() const;
    QString socketPathName(const QString &name) const;

private Q_SLOTS:
    void restartWatchdog();

private:
    std::unique_ptr<RemoteServerPrivate> d;
};

} // namespace Karvo

#endif // KARVO_REMOTESERVER_H
