/*
 * Stores named resource collections in a device and rebuilds them from it. Writing puts out a
 * count, then for each collection a table of entries followed by its data, and last an index of
 * all tables framed by two equal counts. Reading starts at that index, checks names and ranges,
 * rules out overlaps, and only then visits the tables. Stored ranges are shifted by the caller's
 * offset, so reading applies an offset to get back to device positions.
 */
#include "resourcecollectionmanager.h"

#include "binaryfileutils.h"
#include "errors.h"

#include <QFileDevice>
#include <QSet>

#include <algorithm>

namespace Karvo {

namespace {

// Smallest stored entry of the index and of a collection table: a byte array
// length and a range.
constexpr qint64 MinimumEntrySize = 3 * sizeof(qint64);

// While reading, the range holds device positions; while writing, it holds the shifted values that
// go into the index.
struct IndexEntry
{
    QByteArray name;
    Range<qint64> range;
};

} // namespace

void ResourceCollectionManager::insertCollection(const ResourceCollection &collection)
{
    // A collection already held under the same name is replaced.
    m_collections.insert(collection.name(), collection);
}

void ResourceCollectionManager::removeCollection(const QByteArray &name)
{
    m_collections.remove(name);
}

ResourceCollection ResourceCollectionManager::collectionByName(const QByteArray &name) const
{
    // An unknown name gives a newly constructed collection, which has no resources and a random
    // name of its own, not the one asked for.
    return m_collections.value(name);
}

QList<ResourceCollection> ResourceCollectionManager::collections() const
{
    return m_collections.values();
}

int ResourceCollectionManager::collectionCount() const
{
    return int(m_collections.size());
}

void ResourceCollectionManager::clear()
{
    m_collections.clear();
}

void ResourceCollectionManager::read(QFileDevice *device, qint64 offset,
    const Range<qint64> &operations)
{
    // Counts and ranges come from the file: each count must fit into the bytes
    // left before limit, each range must lie within [0, limit).
    const auto readCount = [device](qint64 limit) {
        const qint64 position = device->pos();
        const qint64 count = retrieveInt64(device);
        // With 100 bytes left after the count, at most 100 / 24 = 4 entries are accepted. The
        // lower bound of zero covers a position already past the limit. This check must come
        // before the count is used to reserve memory.
        if (count < 0 || count > qMax<qint64>(0, limit - device->pos()) / MinimumEntrySize)
            throw Error(tr("Invalid entry count %1 at position %2.").arg(count).arg(position));
        return count;
    };
    const auto absolute = [offset](const Range<qint64> &range, const Range<qint64> &limit) {
        qint64 start = 0;
        qint64 end = 0;
        // Overflow is tested first, since a wrapped sum could pass the comparisons. With offset
        // 100, a stored 10 to 30 becomes 110 to 130 and is refused if the limit ends at 120. Empty
        // ranges pass here.
        if (qAddOverflow(range.start(), offset, &start) || qAddOverflow(range.end(), offset, &end)
                || start < limit.start() || start > end || end > limit.end()) {
            throw Error(tr("Invalid range from %1 to %2 in the resource collection block.")
                .arg(range.start()).arg(range.end()));
        }
        return Range<qint64>::fromStartAndEnd(start, end);
    };
    const auto seekTo = [device](qint64 position) {
        if (!device->seek(position)) {
            throw Error(tr("Cannot seek to %1 to read the resource collection block.")
                .arg(position));
        }
    };

    // A name is reached through an "installer://" path, and must lead back
    // to the one entry that bears it.
    const auto checkName = [](const QByteArray &name, QSet<QByteArray> *names) {
        // The message shows the name percent-encoded, because a refused name may hold NUL or bytes
        // that are not UTF-8.
        if (!ResourceCollection::isValidName(name)) {
            throw Error(tr("Invalid name \"%1\" in the resource collection block.")
                .arg(QString::fromUtf8(name.toPercentEncoding())));
        }
        // The caller's set decides the scope: collection names are unique in the block, resource
        // names only within their collection.
        if (names->contains(name)) {
            throw Error(tr("Duplicate name \"%1\" in the resource collection block.")
                .arg(QString::fromUtf8(name)));
        }
        names->insert(name);
    };

    const Range<qint64> file = Range<qint64>::fromStartAndEnd(0, device->size());
    const qint64 indexStart = device->pos();
    const qint64 count = readCount(file.end());
    QList<IndexEntry> index;
    index.reserve(count);
    QSet<QByteArray> collectionNames;
    for (qint64 i = 0; i < count; ++i) {
        const QByteArray name = retrieveByteArray(device);
        checkName(name, &collectionNames);
        const Range<qint64> stored = retrieveInt64Range(device);
        const Range<qint64> range = absolute(stored, file);
        // Every table starts with its count.
        if (range.length() < qint64(sizeof(qint64))) {
            throw Error(tr("Invalid range from %1 to %2 in the resource collection block.")
                .arg(stored.start()).arg(stored.end()));
        }
        index.append({ name, range });
    }
    // The index repeats its count; a damaged count shows here.
    const qint64 repeated = retrieveInt64(device);
    if (repeated != count) {
        throw Error(tr("Unexpected mismatch of resource collections. Read %1, expected: %2.")
            .arg(repeated).arg(count));
    }

    // Each table must have bytes of its own, so that the resources the block
    // names are bounded by its size.
    const qint64 indexEnd = device->pos();
    QList<Range<qint64>> taken;
    taken.reserve(index.size() + 2);
    for (const IndexEntry &entry : std::as_const(index))
        taken.append(entry.range);
    taken.append(Range<qint64>::fromStartAndEnd(indexStart, indexEnd));
    // An empty range takes no bytes, yet inside a table it would be reported as an overlap.
    if (operations.length() > 0)
        taken.append(operations);
    std::sort(taken.begin(), taken.end(), [](const Range<qint64> &lhs, const Range<qint64> &rhs) {
        return lhs.start() < rhs.start();
    });
    // Once sorted by start, if two ranges overlap then some neighbours do, so comparing neighbours
    // is enough. Ranges that only touch, such as 0 to 40 and 40 to 60, pass.
    for (qsizetype i = 1; i < taken.size(); ++i) {
        const Range<qint64> &previous = taken.at(i - 1);
        const Range<qint64> &next = taken.at(i);
        if (previous.end() > next.start()) {
            // Taking the offset away again shows the values as they are stored.
            throw Error(tr("Overlapping ranges from %1 to %2 and from %3 to %4 in the resource "
                "collection block.").arg(previous.start() - offset).arg(previous.end() - offset)
                .arg(next.start() - offset).arg(next.end() - offset));
        }
    }

    for (const IndexEntry &entry : std::as_const(index)) {
        ResourceCollection collection(entry.name);
        // The index need not list tables in file order, so each one is sought.
        seekTo(entry.range.start());
        const qint64 resourceCount = readCount(entry.range.end());
        QSet<QByteArray> resourceNames;
        for (qint64 j = 0; j < resourceCount; ++j) {
            const QByteArray name = retrieveByteArray(device);
            checkName(name, &resourceNames);
            // The limit is the collection's own table, so a resource cannot reach into the index
            // or another collection.
            const Range<qint64> range = absolute(retrieveInt64Range(device), entry.range);
            // No data is read here: the resource keeps the file's name and its range, and opens
            // the file itself later. It starts out named after the file, hence the new name below.
            QSharedPointer<Resource> resource(new Resource(device->fileName(), range));
            resource->setName(name);
            collection.appendResource(resource);
        }
        // Collections are inserted one by one, so those read before a later table throws stay in
        // the manager.
        insertCollection(collection);
    }
    // Leaves the device just past the index, wherever the last table was.
    seekTo(indexEnd);
}

Range<qint64> ResourceCollectionManager::write(QFileDevice *device, qint64 offset) const
{
    QList<IndexEntry> index;

    appendInt64(device, m_collections.size());
    for (const ResourceCollection &collection : m_collections) {
        const QList<QSharedPointer<Resource>> resources = collection.resources();
        const qint64 tableStart = device->pos();
        appendInt64(device, resources.size());

        // Entries come before the data, so data positions are worked out ahead. For a table at 100
        // with names of 1 and 3 bytes and sizes 10 and 20, the data starts at 100 + 8 + 25 + 27 =
        // 160, and the ranges are 160 to 170 and 170 to 190.
        qint64 dataPosition = tableStart + qint64(sizeof(qint64));
        for (const QSharedPointer<Resource> &resource : resources)
            dataPosition += MinimumEntrySize + resource->name().size();
        for (const QSharedPointer<Resource> &resource : resources) {
            appendByteArray(device, resource->name());
            appendInt64Range(device, Range<qint64>::fromStartAndLength(dataPosition,
                resource->size()).moved(offset));
            dataPosition += resource->size();
        }

        for (const QSharedPointer<Resource> &resource : resources) {
            // Opening fails for a resource that is already open, so all must be closed before
            // writing. A newly opened one stands at position 0, as the copy requires.
            if (!resource->open()) {
                throw Error(tr("Cannot open resource %1: %2")
                    .arg(QString::fromUtf8(resource->name()), resource->errorString()));
            }
            Resource::copyData(resource.data(), device);
        }
        // The range spans count, entries and data, which lets reading confine each resource to it.
        index.append({ collection.name(),
            Range<qint64>::fromStartAndEnd(tableStart, device->pos()).moved(offset) });
    }

    const qint64 indexStart = device->pos();
    appendInt64(device, index.size());
    for (const IndexEntry &entry : std::as_const(index)) {
        appendByteArray(device, entry.name);
        appendInt64Range(device, entry.range);
    }
    appendInt64(device, index.size());
    // Unlike the stored ranges, the returned one is not shifted and covers the index alone.
    return Range<qint64>::fromStartAndEnd(indexStart, device->pos());
}

} // namespace Karvo
