#ifndef KARVO_BINARYLAYOUT_H
#define KARVO_BINARYLAYOUT_H

#include "range.h"

#include <QList>

namespace Karvo {

// The parsed trailer of a binary content block. Offsets are absolute in the
// file; ranges are start and end.
struct BinaryLayout
{
    qint64 contentStart = 0;
    QList<Range<qint64>> metaResourceRanges;
    Range<qint64> operationsRange;
    Range<qint64> collectionIndexRange;
    qint64 contentSize = 0;
    qint64 magicMarker = 0;
    quint64 magicCookie = 0;
    qint64 contentEnd = 0;
};

} // namespace Karvo

#endif // KARVO_BINARYLAYOUT_H
