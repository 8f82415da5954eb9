/*
 * Serializes a value and sends it as one Reply packet over a local socket. The first send() that
 * finds the socket connected settles the reply and later calls do nothing. A handler may therefore
 * return early and leave the default payload to the destructor.
 */
#ifndef KARVO_REMOTESERVERREPLY_H
#define KARVO_REMOTESERVERREPLY_H

#include "protocol.h"

#include <common/datastreamversion.h>

#include <QDataStream>
#include <QLocalSocket>

namespace Karvo {

// The one reply to one request; the DefaultReply payload when nothing else
// was sent.
class RemoteServerReply
{
    Q_DISABLE_COPY(RemoteServerReply)

public:
    explicit RemoteServerReply(QLocalSocket *socket)
        : m_socket(socket)
    {}

    ~RemoteServerReply()
    {
        send(QString::fromLatin1(Protocol::DefaultReply));
    }

    template<typename T>
    void send(const T &value)
    {
        if (m_sent || m_socket->state() != QLocalSocket::ConnectedState)
            return;
        QByteArray data;
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream.setVersion(DataStreamVersion);
        stream << value;
        sendPacket(m_socket, QByteArray(Protocol::Reply), data);
        m_socket->flush();
        m_sent = true;
    }

private:
    // Not deleted here; it must outlive this object, since the destructor still uses it.
    QLocalSocket *m_socket;
    bool m_sent = false;
};

} // namespace Karvo

#endif // KARVO_REMOTESERVERREPLY_H
