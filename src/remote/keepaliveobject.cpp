#include "keepaliveobject.h"

#include <QLocalSocket>
#include <QTimer>

namespace Karvo {

KeepAliveObject::KeepAliveObject(const QString &socketName)
    : m_socketName(socketName)
{
}

void KeepAliveObject::start()
{
    delete m_timer;
    delete m_socket;
    m_timer = new QTimer(this);
    m_socket = new QLocalSocket(this);

    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_socket->state() == QLocalSocket::UnconnectedState)
            m_socket->connectToServer(m_socketName);
    });
    connect(m_socket, &QLocalSocket::connected, m_socket, &QLocalSocket::close,
        Qt::DirectConnection);
    m_timer->setInterval(5000);
    m_timer->start();
}

} // namespace Karvo
