#ifndef KARVO_ARCHIVEENTRY_H
#define KARVO_ARCHIVEENTRY_H

#include <QDateTime>
#include <QMetaType>
#include <QString>

QT_BEGIN_NAMESPACE
class QDataStream;
QT_END_NAMESPACE

namespace Karvo {

// One record of an archive listing.
struct ArchiveEntry
{
    QString path;
    QDateTime utcTime;
    bool isDirectory = false;
    bool isSymbolicLink = false;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    quint16 permissions = 0;
    qint32 tag = 0; // -1 matches any tag in comparisons
};

bool operator==(const ArchiveEntry &lhs, const ArchiveEntry &rhs);
bool operator!=(const ArchiveEntry &lhs, const ArchiveEntry &rhs);

// Carries neither the symbolic-link flag nor the compressed size.
QDataStream &operator<<(QDataStream &stream, const ArchiveEntry &entry);
QDataStream &operator>>(QDataStream &stream, ArchiveEntry &entry);

} // namespace Karvo

Q_DECLARE_METATYPE(Karvo::ArchiveEntry)

#endif // KARVO_ARCHIVEENTRY_H
