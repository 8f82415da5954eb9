#ifndef KARVO_MOUNTTABLE_H
#define KARVO_MOUNTTABLE_H

#include <QByteArray>
#include <QList>

namespace Karvo {

// One mount of a table in the form of /proc/self/mountinfo, its fields
// unescaped.
struct MountTableEntry
{
    QByteArray deviceNumbers;
    QByteArray mountPoint;
    QByteArray fileSystemType;
    QByteArray source;
};

// The mounts of such a table in its order; lines that name no mount are
// skipped.
QList<MountTableEntry> parseMountTable(const QByteArray &table);
// The table of the mounts this process sees; empty when it cannot be read.
QByteArray readMountTable();

} // namespace Karvo

#endif // KARVO_MOUNTTABLE_H
