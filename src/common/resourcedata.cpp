/*
 * Checks a block of binary resource data by walking its tree from the root before anything else
 * relies on its offsets. The reader answers whether bytes exist and decodes big-endian numbers,
 * while the walk decides which offsets to ask about. The first violation ends the check with
 * false; nodes that the root does not reach are not examined.
 */
#include "resourcedata.h"

#include <QBitArray>
#include <QList>
#include <QString>
#include <QtEndian>

namespace Karvo {

namespace {

constexpr quint16 CompressedFlag = 0x01;
constexpr quint16 DirectoryFlag = 0x02;
// zlib never compresses more than this; a larger claimed size is damage.
constexpr quint64 MaxCompressionRatio = 1032;

class ResourceDataReader
{
public:
    explicit ResourceDataReader(const QByteArray &data)
        : m_data(data)
    {}

    bool has(quint64 offset, quint64 length) const
    {
        // Written as a subtraction because a sum could wrap. In 30 bytes, offset 28 with length 4
        // fails, as only 2 bytes remain.
        return offset <= quint64(m_data.size()) && length <= quint64(m_data.size()) - offset;
    }

    quint16 number2(quint64 offset) const
    {
        // Does no bounds check, so callers must have asked has() for these bytes; the same goes
        // for number4().
        return qFromBigEndian<quint16>(m_data.constData() + offset);
    }

    quint32 number4(quint64 offset) const
    {
        return qFromBigEndian<quint32>(m_data.constData() + offset);
    }

    // A length, a hash and as many UTF-16 characters: one path component,
    // so that no entry names its own directory or one elsewhere.
    bool isEntryName(quint64 offset) const
    {
        if (!has(offset, 6))
            return false;
        const quint64 length = number2(offset);
        const quint64 text = offset + 6;
        // The length counts characters of two bytes each.
        if (length == 0 || !has(text, length * 2))
            return false;
        QString name(qsizetype(length), Qt::Uninitialized);
        for (quint64 i = 0; i < length; ++i)
            name[qsizetype(i)] = QChar(number2(text + 2 * i));
        return name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/');
    }

private:
    // Only a reference, so the reader must not outlive the data.
    const QByteArray &m_data;
};

} // namespace

bool isWellFormedResourceData(const QByteArray &data)
{
    const ResourceDataReader reader(data);
    if (!reader.has(0, 20) || !data.startsWith("qres"))
        return false;
    const quint32 version = reader.number4(4);
    if (version < 1 || version > 3 || (version >= 3 && !reader.has(0, 24)))
        return false;
    const quint64 tree = reader.number4(8);
    const quint64 payloads = reader.number4(12);
    const quint64 names = reader.number4(16);
    const quint64 nodeSize = version >= 2 ? 22 : 14;
    if (!reader.has(tree, nodeSize))
        return false;
    // An upper limit from the bytes left, not a stored count: 100 bytes with the tree at 20 and
    // 14-byte nodes give 80 / 14 = 5. The check above makes it at least 1, so the root's bit
    // exists.
    const quint64 nodeCount = (quint64(data.size()) - tree) / nodeSize;

    // Children follow their parent and no node has two parents, so neither
    // this walk nor Qt's can loop or branch out.
    QBitArray seen { qsizetype(nodeCount) };
    // An explicit stack keeps a deeply nested tree from using up the call stack.
    QList<quint64> pending { 0 };
    seen.setBit(0);
    while (!pending.isEmpty()) {
        const quint64 node = pending.takeLast();
        const quint64 at = tree + node * nodeSize;
        // The root's name is not checked. Offsets are 32-bit values added in 64 bits, so the sums
        // cannot wrap.
        if (node != 0 && !reader.isEntryName(names + reader.number4(at)))
            return false;
        const quint16 flags = reader.number2(at + 4);
        // Unknown flags are refused, and the root must be a directory.
        if ((flags & ~(CompressedFlag | DirectoryFlag)) || (node == 0 && !(flags & DirectoryFlag)))
            return false;
        if (!(flags & DirectoryFlag)) {
            const quint64 payload = payloads + reader.number4(at + 10);
            if (!reader.has(payload, 4))
                return false;
            const quint64 length = reader.number4(payload);
            if (!reader.has(payload + 4, length))
                return false;
            // Qt allocates the size that a compressed payload claims.
            if ((flags & CompressedFlag)
                    && (length < 4 || reader.number4(payload + 4) > (length - 4) * MaxCompressionRatio)) {
                // A length of 104 leaves 100 compressed bytes, so a claim of up to 103200 passes.
                // Lengths below 4 are caught first, as the subtraction would wrap.
                return false;
            }
            continue;
        }
        const quint64 childCount = reader.number4(at + 6);
        const quint64 firstChild = reader.number4(at + 10);
        if (childCount == 0)
            continue;
        // With 10 nodes, a first child of 8 and a count of 3 would end at 11 and is refused.
        if (firstChild <= node || firstChild + childCount > nodeCount)
            return false;
        for (quint64 child = firstChild; child < firstChild + childCount; ++child) {
            if (seen.testBit(qsizetype(child)))
                return false;
            // Marked when queued, not when visited, so a second directory claiming the same child
            // is caught at once.
            seen.setBit(qsizetype(child));
            pending.append(child);
        }
    }
    return true;
}

} // namespace Karvo
