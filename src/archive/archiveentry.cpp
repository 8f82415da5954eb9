/*
 * Compares archive entries and passes them through QDataStream. The stream holds bare values, so
 * both stream operators must keep the same fields, order and widths.
 */
#include "archiveentry.h"

#include <QDataStream>

namespace Karvo {

bool operator==(const ArchiveEntry &lhs, const ArchiveEntry &rhs)
{
    // A tag of -1 on either side fits any other: 3 equals -1, but 3 does not equal 4.
    return lhs.path == rhs.path
        && lhs.utcTime == rhs.utcTime
        && lhs.isDirectory == rhs.isDirectory
        && lhs.compressedSize == rhs.compressedSize
        && lhs.uncompressedSize == rhs.uncompressedSize
        && lhs.permissions == rhs.permissions
        && (lhs.tag == rhs.tag || lhs.tag == -1 || rhs.tag == -1);
}

bool operator!=(const ArchiveEntry &lhs, const ArchiveEntry &rhs)
{
    return !(lhs == rhs);
}

QDataStream &operator<<(QDataStream &stream, const ArchiveEntry &entry)
{
    stream << entry.path << entry.utcTime << qint8(entry.isDirectory)
           << qint64(entry.uncompressedSize) << qint16(entry.permissions) << qint32(entry.tag);
    return stream;
}

QDataStream &operator>>(QDataStream &stream, ArchiveEntry &entry)
{
    qint16 permissions;
    stream >> entry.path >> entry.utcTime >> entry.isDirectory >> entry.uncompressedSize
           >> permissions >> entry.tag;
    // Undoes the signed form used on the stream: 33188 travels as -32348 and becomes 33188 again.
    entry.permissions = quint16(permissions);
    return stream;
}

} // namespace Karvo
