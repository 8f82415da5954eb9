#include "protocol.h"

#include <QByteArray>
#include <QIODevice>

#include <cstring>
#include <limits>

namespace Karvo {

bool sendPacket(QIODevice *device, const QByteArray &command, const QByteArray &data)
{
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
        for (qsizetype i = lengthBytes.size() - 1; i >= 0; --i)
            device->ungetChar(lengthBytes.at(i));
        return false;
    }

    const QByteArray packet = device->read(length);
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

} // namespace Karvo
