#include "remoteobject.h"

#include "remoteclient.h"

#include <common/globals.h>

#include <QDir>
#include <QEventLoop>
#include <QScopeGuard>
#include <QThread>

namespace Karvo {

static constexpr int WaitTimeout = 30000;

RemoteObject::RemoteObject(const QString &type, QObject *parent)
    : QObject(parent)
    , m_type(type)
{
}

RemoteObject::~RemoteObject()
{
    if (m_socket && m_socket->thread() == QThread::currentThread()
        && m_type != QLatin1String("RemoteClientPrivate")
        && m_socket->state() == QLocalSocket::ConnectedState) {
        while (m_socket->bytesToWrite() > 0) {
            QEventLoop loop;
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
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return name;
    return QDir::currentPath() + QLatin1Char('/') + name;
}

void RemoteObject::waitForBytesWritten() const
{
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(WaitTimeout)
            && m_socket->state() != QLocalSocket::ConnectedState) {
            return;
        }
    }
}

std::optional<QList<QVariant>> RemoteObject::fetchSignals(QReadWriteLock &lock,
    const char *command) const
{
    if (!lock.tryLockForRead())
        return std::nullopt;
    const auto unlock = qScopeGuard([&lock] { lock.unlock(); });
    writeData(QLatin1String(command));
    waitForBytesWritten();
    return readData<QList<QVariant>>(QLatin1String(command));
}

bool RemoteObject::authorize()
{
    if (m_socket && m_socket->state() == QLocalSocket::ConnectedState)
        return true;
    delete std::exchange(m_socket, nullptr);

    m_socket = new QLocalSocket;
    m_socket->connectToServer(RemoteClient::instance().socketName());
    if (m_socket->waitForConnected(WaitTimeout)) {
        writeData(QLatin1String(Protocol::Authorize), RemoteClient::instance().authorizationKey());
        waitForBytesWritten();
        try {
            if (readData<bool>(QLatin1String(Protocol::Authorize)))
                return true;
        } catch (const Error &) {
        }
    }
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
    if (!authorize()) {
        client.serverLost();
        return false;
    }

    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(DataStreamVersion);
    stream << m_type;
    for (const QVariant &argument : arguments)
        stream << argument;
    sendPacket(m_socket, QByteArray(Protocol::Create), data);
    m_socket->flush();
    waitForBytesWritten();
    readData<QString>(QLatin1String(Protocol::Create));
    return true;
}

} // namespace Karvo
