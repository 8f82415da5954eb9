/*
 * Connects a remote object to its counterpart in the server and keeps the exchange on its socket
 * in step. connectToServer() first has authorize() open the socket and present the key, then sends
 * a Create request with the type and arguments; only after that reply can method calls follow. A
 * socket that is still connected is reused, and a dead one is replaced. The destructor sends what
 * is still buffered before it disconnects.
 */
#include "remoteobject.h"

#include "remoteclient.h"

#include <common/globals.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>

namespace Karvo {

// In milliseconds, so a single wait on the socket lasts at most 30 seconds.
static constexpr int WaitTimeout = 30000;

RemoteObject::RemoteObject(const QString &type, QObject *parent)
    : QObject(parent)
    , m_type(type)
{
}

RemoteObject::~RemoteObject()
{
    // A socket may only be used in the thread it belongs to, so the orderly shutdown is skipped in
    // any other thread.
    if (m_socket && m_socket->thread() == QThread::currentThread()
        && m_type != QLatin1String("RemoteClientPrivate")
        && m_socket->state() == QLocalSocket::ConnectedState) {
        while (m_socket->bytesToWrite() > 0) {
            QEventLoop loop;
            // Either signal ends the loop; without the second, a connection lost before the data
            // went out would leave it running.
            connect(m_socket, &QLocalSocket::bytesWritten, &loop, &QEventLoop::quit);
            connect(m_socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
            loop.exec();
            if (m_socket->state() != QLocalSocket::ConnectedState)
                break;
        }
        m_socket->disconnectFromServer();
        if (m_socket->state() != QLocalSocket::UnconnectedState
            && !m_socket->waitForDisconnected(WaitTimeout)) {
            qCWarning(lcServer) << "Error while disconnecting from remote server:"
                                << m_socket->error();
        }
    }
    delete m_socket;
}

bool RemoteObject::isConnectedToServer() const
{
    return m_socket && RemoteClient::instance().isActive()
        && m_socket->state() == QLocalSocket::ConnectedState;
}

QString RemoteObject::absoluteName(const QString &name)
{
    // An empty name stays empty, as prefixing it would turn it into the current directory.
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return name;
    return QDir::currentPath() + QLatin1Char('/') + name;
}

void RemoteObject::waitForBytesWritten() const
{
    while (m_socket->bytesToWrite() > 0) {
        // A timeout alone does not end the wait, since a slow server may still take the data; only
        // a lost connection does.
        if (!m_socket->waitForBytesWritten(WaitTimeout)
            && m_socket->state() != QLocalSocket::ConnectedState) {
            return;
        }
    }
}

std::optional<QList<QVariant>> RemoteObject::fetchSignals(QReadWriteLock &lock,
    const char *command) const
{
    // The fetch uses the same socket as ordinary calls, and replies are matched to requests by
    // order alone, so it must not run in the middle of a call.
    if (!lock.tryLockForRead())
        return std::nullopt;
    const auto unlock = qScopeGuard([&lock] { lock.unlock(); });
    writeData(QLatin1String(command));
    waitForBytesWritten();
    return readData<QList<QVariant>>(QLatin1String(command));
}

bool RemoteObject::authorize(QLocalSocket::LocalSocketError *error, QString *reason)
{
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    delete std::exchange(m_socket, nullptr);

    m_socket = new QLocalSocket;
    QLocalSocket::LocalSocketError failure = QLocalSocket::UnknownSocketError;
    QString text;
    if (connectLocalSocket(m_socket, RemoteClient::instance().socketName(), WaitTimeout, &failure, &text)) {
        writeData(QLatin1String(Protocol::Authorize), RemoteClient::instance().authorizationKey());
        waitForBytesWritten();
        try {
            if (readData<bool>(QLatin1String(Protocol::Authorize)))
                return true;
            text = QCoreApplication::translate("RemoteClient", "The privileged server refused the key.");
        } catch (const Error &exception) {
            text = exception.message();
        }
        // The connection itself succeeded here, so the code comes from the socket and the text
        // tells the real reason.
        failure = m_socket->error();
    }
    if (error)
        *error = failure;
    if (reason)
        *reason = text;
    // Without a socket, isConnectedToServer() is false and the next attempt starts afresh.
    delete std::exchange(m_socket, nullptr);
    return false;
}

bool RemoteObject::connectToServer(const QVariantList &arguments)
{
    RemoteClient &client = RemoteClient::instance();
    if (!client.isActive())
        return false;
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    QLocalSocket::LocalSocketError error = QLocalSocket::UnknownSocketError;
    QString reason;
    if (!authorize(&error, &reason)) {
        client.connectionFailed(error == QLocalSocket::ConnectionRefusedError
            || error == QLocalSocket::ServerNotFoundError, reason);
        return false;
    }

    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(DataStreamVersion);
    // The type comes first, as a plain string, and each argument follows as a QVariant, which
    // carries its own type in the stream.
    stream << m_type;
    for (const QVariant &argument : arguments)
        stream << argument;
    sendPacket(m_socket, QByteArray(Protocol::Create), data);
    m_socket->flush();
    waitForBytesWritten();
    // The reply's text is unused, but it must be taken off the socket, or the next call would read
    // it as its own.
    readData<QString>(QLatin1String(Protocol::Create));
    return true;
}

} // namespace Karvo
