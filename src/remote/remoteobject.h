#ifndef KARVO_REMOTEOBJECT_H
#define KARVO_REMOTEOBJECT_H

#include "protocol.h"

#include <common/datastreamversion.h>
#include <common/errors.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QLocalSocket>
#include <QObject>
#include <QReadWriteLock>
#include <QVariant>

#include <optional>
#include <type_traits>

namespace Karvo {

// The client side of one object in the privileged server: a socket of its
// own, authorised with the client's key, on which every call is one request
// and one reply.
class RemoteObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteObject)

public:
    explicit RemoteObject(const QString &type, QObject *parent = nullptr);
    ~RemoteObject() override = 0;

    bool isConnectedToServer() const;

protected:
    bool authorize();
    bool connectToServer(const QVariantList &arguments = QVariantList());

    // The server runs elsewhere: a relative name means one below this
    // process's current directory. Never resolved through Qt's file classes.
    static QString absoluteName(const QString &name);

    template<typename... Args>
    void writeData(const QString &command, const Args &...args) const
    {
        QByteArray data;
        QDataStream stream(&data, QIODevice::WriteOnly);
        stream.setVersion(DataStreamVersion);
        (writeObject(stream, args), ...);
        sendPacket(m_socket, command.toLatin1(), data);
        m_socket->flush();
    }

    template<typename T>
    T readData(const QString &command) const
    {
        QByteArray reply;
        bool badLength = false;
        for (;;) {
            QByteArray replyCommand;
            if (receivePacket(m_socket, &replyCommand, &reply, &badLength)) {
                T result{};
                QDataStream stream(reply);
                stream.setVersion(DataStreamVersion);
                stream >> result;
                return result;
            }
            if (badLength || !m_socket->waitForReadyRead(-1))
                break;
        }
        throw Error(QCoreApplication::translate("RemoteObject",
            "Cannot read all data after sending command: %1. Bytes expected: %2, "
            "Bytes received: %3. Error: %4").arg(command).arg(0)
            .arg(m_socket->bytesAvailable()).arg(m_socket->errorString()));
    }

    template<typename T, typename... Args>
    T callRemoteMethod(const QString &command, const Args &...args) const
    {
        writeData(command, args...);
        waitForBytesWritten();
        return readData<T>(command);
    }

    template<typename... Args>
    void callRemoteMethodDefaultReply(const QString &command, const Args &...args)
    {
        writeData(command, args...);
        waitForBytesWritten();
        readData<QString>(command);
    }

    void waitForBytesWritten() const;

    // The signals the server queued for this object, fetched with command;
    // none when a call holds the lock. Throws Error when the fetch fails.
    std::optional<QList<QVariant>> fetchSignals(QReadWriteLock &lock, const char *command) const;

private:
    template<typename T>
    static int writeObject(QDataStream &stream, const T &value)
    {
        if constexpr (std::is_enum_v<T>)
            stream << qint32(value);
        else
            stream << value;
        return 0;
    }

    const QString m_type;
    QLocalSocket *m_socket = nullptr;
};

} // namespace Karvo

#endif // KARVO_REMOTEOBJECT_H
