#ifndef KARVO_LOCALSERVER_H
#define KARVO_LOCALSERVER_H

#include "protocol.h"

#include <QLocalServer>

#include <atomic>

#include <sys/types.h>

namespace Karvo {

// Accepts the connections of one user on a socket only that user can reach
// and serves each in a thread of its own.
class LocalServer : public QLocalServer
{
    Q_OBJECT
    Q_DISABLE_COPY(LocalServer)

public:
    explicit LocalServer(const QString &key);
    ~LocalServer() override;

    // Creates the socket 0600 as the user it is meant for and listens on it.
    // A production socket must be new, in a real directory of mode 0700 owned
    // by one user (PKEXEC_UID's when set); that user alone may connect. The
    // extraction lock in that directory, when there, must be a private file
    // of that user's with one name; it becomes this process's shared one.
    bool listenPrivately(const QString &socketPath, Protocol::Mode mode, QString *error);

    // Safe from any thread: every connection is told to stop, also while a
    // shutdown waits for them.
    void requestStop();

Q_SIGNALS:
    void shutdownRequested();
    // A new connection has authorised.
    void newIncomingConnection();

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private Q_SLOTS:
    void shutdown();

private:
    void stopConnections();
    // Waits until every connection has ended; new ones are refused.
    void joinConnections();

    const QString m_key;
    std::atomic<bool> m_shuttingDown { false };
    std::atomic<bool> m_stopRequested { false };
    // Connections that have not authorised yet.
    std::atomic<int> m_unauthorized { 0 };
    uid_t m_user = 0;
    int m_directoryFd = -1;
    QByteArray m_socketName;
    // Whether the lock in the socket's folder is this process's shared one.
    bool m_sharesLock = false;
};

} // namespace Karvo

#endif // KARVO_LOCALSERVER_H
