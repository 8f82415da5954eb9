/*
 * Every five seconds connects to the server, sends the key and lets the first answer close the
 * connection. start() creates the timer and the socket, so it has to run on this object's thread,
 * which needs an event loop.
 */
#include "keepaliveobject.h"

#include "protocol.h"

#include <common/datastreamversion.h>

#include <QDataStream>
#include <QLocalSocket>
#include <QTimer>

namespace Karvo {

static constexpr int ConnectTimeout = 1000;

KeepAliveObject::KeepAliveObject(const QString &socketName, const QString &key)
    : m_socketName(socketName)
    , m_key(key)
{
}

void KeepAliveObject::start()
{
    // A second start() replaces both; deleting the timer also drops the connection to its lambda.
    delete m_timer;
    delete m_socket;
    m_timer = new QTimer(this);
    m_socket = new QLocalSocket(this);

    // Only a connection that authorises restarts the server's watchdog.
    connect(m_timer, &QTimer::timeout, this, [this] {
        QLocalSocket::LocalSocketError error = QLocalSocket::UnknownSocketError;
        QString reason;
        // A socket still busy from an earlier tick is left alone until a later one.
        if (m_socket->state() != QLocalSocket::UnconnectedState
                || !connectLocalSocket(m_socket, m_socketName, ConnectTimeout, &error, &reason)) {
            return;
        }
        QByteArray data;
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream.setVersion(DataStreamVersion);
        stream << m_key;
        sendPacket(m_socket, QByteArray(Protocol::Authorize), data);
    });
    // The answer is not read; closing leads the socket back to the unconnected state the next tick
    // requires.
    connect(m_socket, &QLocalSocket::readyRead, m_socket, &QLocalSocket::close,
        Qt::DirectConnection);
    m_timer->setInterval(5000);
    m_timer->start();
}

} // namespace Karvo
