/*
 * Frames commands for a local connection and connects a client socket to a path. sendPacket() and
 * receivePacket() are counterparts: a 32-bit length in the machine's byte order, then the command,
 * a zero byte and the data. Neither keeps state between calls, so an incomplete frame stays in the
 * device until a later call finds it whole.
 */
#include "protocol.h"

#include <QByteArray>
#include <QFile>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <limits>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace Karvo {

bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data)
{
    // Added up in 64 bits so that the sum cannot overflow before the check. The length field does
    // not count itself: "Create" with 3 bytes of data gives 6 + 3 + 1 = 10, and 14 bytes are
    // written.
    const qint64 size = qint64(command.size()) + data.size() + 1;
    if (size > std::numeric_limits<qint32>::max())
        return false;
    const qint32 length = qint32(size);

    QByteArray packet;
    packet.reserve(length + qsizetype(sizeof(length)));
    packet.append(reinterpret_cast<const char *>(&length), sizeof(length));
    packet.append(command);
    packet.append('\0');
    packet.append(data);

    // The device may accept only part of the packet, so the rest is offered again. A write of 0
    // bytes counts as failure, or the loop might never end.
    while (!packet.isEmpty()) {
        const qint64 written = device->write(packet);
        if (written <= 0)
            return false;
        packet.remove(0, written);
    }
    return true;
}

bool receivePacket(QIODevice *device, QByteArray *command, QByteArray *data, bool *badLength,
    qint32 maxLength)
{
    if (badLength)
        *badLength = false;
    qint32 length = 0;
    if (device->bytesAvailable() < qint64(sizeof(length)))
        return false;
    const QByteArray lengthBytes = device->read(sizeof(length));
    if (lengthBytes.size() != qsizetype(sizeof(length)))
        return false;
    std::memcpy(&length, lengthBytes.constData(), sizeof(length));

    if (length < 1 || length > maxLength) {
        if (badLength)
            *badLength = true;
        return false;
    }
    if (device->bytesAvailable() < length) {
        // Put back last byte first, so that the next call reads the length in its original order.
        for (qsizetype i = lengthBytes.size() - 1; i >= 0; --i)
            device->ungetChar(lengthBytes.at(i));
        return false;
    }

    const QByteArray packet = device->read(length);
    // The first zero byte ends the command, so the data may hold zeros but a command may not.
    // Without any, the whole packet is data and the command is empty.
    const qsizetype separator = packet.indexOf('\0');
    if (separator < 0) {
        command->clear();
        *data = packet;
    } else {
        *command = packet.left(separator);
        *data = packet.mid(separator + 1);
    }
    return true;
}

// The toolkit's own connect keeps a byte of the address for a name in the
// abstract namespace, so that a path of 107 bytes would never connect.
bool connectLocalSocket(QLocalSocket *socket, const QString &path, int msecs,
    QLocalSocket::LocalSocketError *error, QString *reason)
{
    const auto fail = [&](QLocalSocket::LocalSocketError kind, int code) {
        *error = kind;
        *reason = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // An empty path would leave a leading zero byte, which Linux reads as an abstract name.
    if (name.isEmpty() || size_t(name.size()) >= sizeof(address.sun_path))
        return fail(QLocalSocket::ServerNotFoundError, ENAMETOOLONG);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(QLocalSocket::SocketResourceError, errno);
    // A full backlog holds the connect this long, and no longer.
    const timeval timeout { msecs / 1000, (msecs % 1000) * 1000 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    int connected = -1;
    // A signal may interrupt the wait; each new attempt gets the full timeout again.
    do {
        connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        // Saved because close() may change errno.
        const int code = errno;
        ::close(fd);
        switch (code) {
        case ENOENT:
        case ENOTDIR:
            return fail(QLocalSocket::ServerNotFoundError, code);
        case ECONNREFUSED:
            return fail(QLocalSocket::ConnectionRefusedError, code);
        case EACCES:
        case EPERM:
            return fail(QLocalSocket::SocketAccessError, code);
        // Linux reports EAGAIN when the send timeout runs out before the backlog has room.
        case EAGAIN:
        case ETIMEDOUT:
            return fail(QLocalSocket::SocketTimeoutError, code);
        default:
            return fail(QLocalSocket::UnknownSocketError, code);
        }
    }
    // On success the socket object owns the descriptor; on failure it is still closed here.
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        *error = socket->error();
        *reason = socket->errorString();
        return false;
    }
    return true;
}

} // namespace Karvo
