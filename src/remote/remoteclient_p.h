/*
 * Keeps the state behind RemoteClient out of the public header, reached there through its
 * unique_ptr d. Being a RemoteObject itself, the private class has its own socket and can connect
 * and send requests as other remote objects do.
 */
#ifndef KARVO_REMOTECLIENT_P_H
#define KARVO_REMOTECLIENT_P_H

#include "remoteclient.h"
#include "remoteobject.h"
#include "socketfolder.h"

#include <QRecursiveMutex>
#include <QThread>

#include <atomic>
#include <memory>

namespace Karvo {

class RemoteClientPrivate : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteClientPrivate)

public:
    explicit RemoteClientPrivate(RemoteClient *client);
    ~RemoteClientPrivate() override;

    void init(const QString &socketName, const QString &key, Protocol::Mode mode,
        Protocol::StartAs startAs);
    void stop();
    void maybeStartServer();
    void maybeStopServer();
    void connectionFailed(bool refused, const QString &reason);

    RemoteClient *q;
    // Recursive, so a method that holds it can call another that locks it again in the same thread
    // without a deadlock.
    QRecursiveMutex mutex;
    QString socketPath;
    Protocol::StartAs startAs = Protocol::PlainUser;
    bool started = false;
    // The started server's process, when known.
    std::atomic<qint64> serverPid { 0 };
    // Atomic, as serverPid is, so a thread can read it without taking the mutex.
    std::atomic<bool> active { false };
    QString serverCommand;
    QStringList serverArguments;
    // The standard key stands until another is assigned.
    QString key = QLatin1String(Protocol::StandardKey);
    QThread keepAliveThread;
    Protocol::Mode mode = Protocol::DebugMode;
    bool authorizationFallbackDisabled = false;
    RemoteClient::ServerStarter starter;
    std::unique_ptr<SocketFolder> socketFolder;
    // Why a production socket has no folder.
    QString socketError;
    // Why the last start of the server failed.
    QString startError;

private:
    bool startElevated();
    bool waitForServer(qint64 pid);
};

} // namespace Karvo

#endif // KARVO_REMOTECLIENT_P_H
