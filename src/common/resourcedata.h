#ifndef KARVO_RESOURCEDATA_H
#define KARVO_RESOURCEDATA_H

#include <QByteArray>

namespace Karvo {

// Whether data is binary resource data as the resource compiler writes it,
// which Qt's resource system can read without leaving it: a known header,
// and every node, name and payload of the tree reachable from its root
// inside data, every name one path component, payloads stored plain or
// zlib-compressed to no more than the size zlib can reach. Qt itself trusts
// every offset and size it reads.
bool isWellFormedResourceData(const QByteArray &data);

} // namespace Karvo

#endif // KARVO_RESOURCEDATA_H
