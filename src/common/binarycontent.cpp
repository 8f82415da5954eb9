/*
 * Locates, parses and writes a data block that is described by a trailer at its end, so reading
 * works backwards from the cookie. findMagicCookie() finds that cookie, and binaryLayout() steps
 * back from it to the trailer and turns the stored ranges into absolute file positions.
 * readBinaryContent() and executableSize() build on this layout. writeBinaryContent() writes the
 * matching order: meta resources, operations, collections, trailer. Offsets are stored relative to
 * the content start, so they do not depend on the length of the executable in front. Counts, sizes
 * and ranges that do not fit are reported by throwing Error.
 */
#include "binarycontent.h"

#include "binaryfileutils.h"
#include "errors.h"
#include "fileutils.h"
#include "resourcecollectionmanager.h"

#include <QFileDevice>
#include <QScopeGuard>
#include <QtEndian>

#include <limits>

namespace Karvo {

namespace {

constexpr qint64 CookieSearchWindow = 1024 * 1024;
constexpr qint64 Int64Size = sizeof(qint64);
constexpr qint64 RangeSize = 2 * Int64Size;
// Index range, operations range, N, content size, marker and cookie.
constexpr qint64 FixedTrailerSize = 2 * RangeSize + 4 * Int64Size;
// Smallest stored operation: two empty strings.
constexpr qint64 MinimumOperationSize = 2 * Int64Size;

qint64 searchBackwards(const uchar *data, qint64 size, quint64 cookie)
{
    // Steps by single bytes, as the cookie need not be aligned, and from the end, so the last
    // match wins. With a size below 8 the loop does not run.
    for (qint64 i = size - Int64Size; i >= 0; --i) {
        if (qFromLittleEndian<quint64>(data + i) == cookie)
            return i;
    }
    return -1;
}

QString layoutText(const char *text)
{
    return QCoreApplication::translate("BinaryLayout", text);
}

} // namespace

qint64 BinaryContent::findMagicCookie(QFileDevice *file, quint64 cookie)
{
    const qint64 fileSize = file->size();
    // Only the last 1 MiB is searched, or the whole file if it is smaller. In a 3 MiB file the
    // window starts at 2 MiB, and a match at offset 100 in it is returned as 2 MiB + 100.
    const qint64 window = qMin(fileSize, CookieSearchWindow);
    const qint64 windowStart = fileSize - window;

    qint64 found = -1;
    if (window >= Int64Size) {
        if (uchar *mapped = file->map(windowStart, window)) {
            found = searchBackwards(mapped, window, cookie);
            file->unmap(mapped);
        } else {
            // Mapping can fail, in which case the window is read instead. Unlike the mapping, this
            // moves the file position, so the guard puts it back even when an Error is thrown.
            const qint64 oldPosition = file->pos();
            const auto restore = qScopeGuard([file, oldPosition] { file->seek(oldPosition); });
            if (!file->seek(windowStart)) {
                throw Error(QCoreApplication::translate("Karvo",
                    "Cannot seek to %1 to search for the marker.").arg(windowStart));
            }
            QByteArray data(window, Qt::Uninitialized);
            blockingRead(file, data.data(), window);
            found = searchBackwards(reinterpret_cast<const uchar *>(data.constData()), window,
                cookie);
        }
    }
    if (found < 0) {
        throw Error(QCoreApplication::translate("Karvo", "No marker found, stopped after %1.")
            .arg(humanReadableSize(window)));
    }
    return windowStart + found;
}

BinaryLayout BinaryContent::binaryLayout(QFileDevice *file, quint64 cookie)
{
    BinaryLayout layout;
    const qint64 cookiePosition = findMagicCookie(file, cookie);
    layout.contentEnd = cookiePosition + Int64Size;

    // Three numbers precede the cookie: N, the content size and the marker. N therefore starts 24
    // bytes before it, and has to be read first because the length of the trailer depends on it.
    const qint64 countPosition = cookiePosition - 3 * Int64Size;
    if (countPosition < 0 || !file->seek(countPosition)) {
        throw Error(layoutText(QT_TRANSLATE_NOOP("BinaryLayout",
            "Cannot seek to %1 to read the embedded meta data count.")).arg(countPosition));
    }
    const qint64 count = retrieveInt64(file);
    // A negative count or one too large for any file cannot be a list of ranges.
    if (count < 0 || count > (std::numeric_limits<qint64>::max() - FixedTrailerSize) / RangeSize) {
        throw Error(layoutText(QT_TRANSLATE_NOOP("BinaryLayout",
            "Unexpected mismatch of meta resources. Read %1, expected: %2.")).arg(0).arg(count));
    }

    // With one meta resource the trailer is 64 + 16 = 80 bytes, so content that ends at 1000 has
    // its trailer at 920.
    const qint64 trailerSize = FixedTrailerSize + count * RangeSize;
    const qint64 trailerStart = layout.contentEnd - trailerSize;
    if (trailerStart < 0 || !file->seek(trailerStart)) {
        throw Error(layoutText(QT_TRANSLATE_NOOP("BinaryLayout",
            "Cannot seek to %1 to read the resource collection segment.")).arg(trailerStart));
    }

    // From here on the reads follow one another without seeking, so their order must match the one
    // in which writeBinaryContent() appends the trailer.
    layout.collectionIndexRange = retrieveInt64Range(file);
    for (qint64 i = 0; i < count; ++i)
        layout.metaResourceRanges.append(retrieveInt64Range(file));
    layout.operationsRange = retrieveInt64Range(file);
    retrieveInt64(file); // N, read above
    layout.contentSize = retrieveInt64(file);
    layout.magicMarker = retrieveInt64(file);
    layout.magicCookie = quint64(retrieveInt64(file));

    // The content contains its own trailer and cannot begin before the file does.
    if (layout.contentSize < trailerSize || layout.contentSize > layout.contentEnd) {
        throw Error(layoutText(QT_TRANSLATE_NOOP("BinaryLayout",
            "Invalid content size %1 of the binary content ending at %2."))
            .arg(layout.contentSize).arg(layout.contentEnd));
    }
    layout.contentStart = layout.contentEnd - layout.contentSize;

    // Stored ranges are relative to the content start and must lie before the trailer.
    const qint64 dataSize = layout.contentSize - trailerSize;
    const auto absolute = [&layout, dataSize](const Range<qint64> &range) {
        if (range.start() < 0 || range.start() > range.end() || range.end() > dataSize) {
            throw Error(layoutText(QT_TRANSLATE_NOOP("BinaryLayout",
                "Invalid range from %1 to %2 in the binary content starting at %3."))
                .arg(range.start()).arg(range.end()).arg(layout.contentStart));
        }
        return range.moved(layout.contentStart);
    };
    for (Range<qint64> &range : layout.metaResourceRanges)
        range = absolute(range);
    layout.operationsRange = absolute(layout.operationsRange);
    layout.collectionIndexRange = absolute(layout.collectionIndexRange);
    return layout;
}

qint64 BinaryContent::executableSize(QFileDevice *file)
{
    const qint64 size = file->size();
    // A file too short for six numbers, or without the cookie in its last 8 bytes, counts as
    // having no data block. Unlike binaryLayout(), this does not search for a cookie further
    // inside.
    if (size < qint64(6 * sizeof(qint64)) || !file->seek(size - qint64(sizeof(qint64)))
            || quint64(retrieveInt64(file)) != BinaryContentCookie) {
        return size;
    }
    const qint64 markerBlockStart = size - qint64(6 * sizeof(qint64));
    if (!file->seek(markerBlockStart))
        return size;
    // A braced list is evaluated from left to right, so the values are in file order.
    const QList<qint64> markerBlock = { retrieveInt64(file), retrieveInt64(file),
        retrieveInt64(file), retrieveInt64(file), retrieveInt64(file) };
    // This short block has to be recognized before binaryLayout() is called, which would take the
    // 32 for the content size and throw, since a trailer has at least 64 bytes.
    if (markerBlock == QList<qint64>{ 0, 0, 0, 32, UninstallerMarker })
        return markerBlockStart;
    return binaryLayout(file, BinaryContentCookie).contentStart;
}

void BinaryContent::readBinaryContent(QFileDevice *file, QList<OperationBlob> *operations,
    ResourceCollectionManager *manager, qint64 *magicMarker, quint64 cookie)
{
    const BinaryLayout layout = binaryLayout(file, cookie);

    if (manager) {
        // The manager is emptied first, whereas operations are appended to whatever the caller's
        // list holds. Null for an output pointer skips that part.
        manager->clear();
        ResourceCollection metaResources(MetaResourcesName);
        for (const Range<qint64> &range : layout.metaResourceRanges)
            metaResources.appendResource(QSharedPointer<Resource>::create(file->fileName(), range));
        manager->insertCollection(metaResources);
    }

    if (operations) {
        const qint64 start = layout.operationsRange.start();
        if (!file->seek(start))
            throw Error(tr("Cannot seek to %1 to read the operation data.").arg(start));

        const qint64 count = retrieveInt64(file);
        // The 8 bytes subtracted are the repeated count after the operations. In a range of 40
        // bytes, 24 are left for operations, which allows at most one of the minimum 16 bytes.
        // This bounds the loop before anything is read on the word of a damaged count.
        const qint64 left = layout.operationsRange.end() - file->pos() - Int64Size;
        if (count < 0 || count > qMax<qint64>(0, left) / MinimumOperationSize)
            throw Error(tr("Invalid operation count %1 at %2.").arg(count).arg(start));
        for (qint64 i = 0; i < count; ++i) {
            const QString name = retrieveString(file);
            const QString xml = retrieveString(file);
            operations->append(OperationBlob(name, xml));
        }
        // The count is stored on both sides of the operations; a difference shows that the strings
        // in between were not read as they were written.
        const qint64 repeated = retrieveInt64(file);
        if (repeated != count) {
            throw Error(tr("Unexpected mismatch of operations. Read %1, expected: %2.")
                .arg(repeated).arg(count));
        }
    }

    if (manager) {
        const qint64 start = layout.collectionIndexRange.start();
        if (!file->seek(start))
            throw Error(tr("Cannot seek to %1 to read the resource collection block.").arg(start));
        manager->read(file, layout.contentStart, layout.operationsRange);
    }

    // Set last, so the caller's marker stays untouched if anything above throws.
    if (magicMarker)
        *magicMarker = layout.magicMarker;
}

void BinaryContent::writeBinaryContent(QFileDevice *out, const QList<OperationBlob> &operations,
    const ResourceCollectionManager &manager, qint64 magicMarker, quint64 cookie)
{
    // The block starts wherever out is positioned, for example right after an executable.
    // Everything stored later is made relative to this position.
    const qint64 contentStart = out->pos();
    // A copy, because the meta resources are written separately and then removed from the set; the
    // caller's manager is const.
    ResourceCollectionManager collections = manager;

    QList<Range<qint64>> metaRanges;
    const QList<QSharedPointer<Resource>> metaResources =
        collections.collectionByName(MetaResourcesName).resources();
    for (const QSharedPointer<Resource> &resource : metaResources) {
        const bool wasOpen = resource->isOpen();
        if (!wasOpen && !resource->open())
            throw Error(tr("Cannot open meta resource %1.").arg(resource->errorString()));
        // Resources that were closed on entry are closed again, also when copying throws; open
        // ones stay open.
        const auto restore = qScopeGuard([&resource, wasOpen] {
            if (!wasOpen)
                resource->close();
        });
        resource->seek(0);
        const qint64 start = out->pos();
        Resource::copyData(resource.data(), out);
        metaRanges.append(Range<qint64>::fromStartAndEnd(start, out->pos()));
    }
    collections.removeCollection(MetaResourcesName);

    const qint64 operationsStart = out->pos();
    appendInt64(out, operations.size());
    for (const OperationBlob &operation : operations) {
        appendString(out, operation.name);
        appendString(out, operation.xml);
    }
    appendInt64(out, operations.size());
    const Range<qint64> operationsRange =
        Range<qint64>::fromStartAndEnd(operationsStart, out->pos());

    const Range<qint64> indexRange = collections.write(out, -contentStart);

    // With the content starting at 5000, a meta resource at 5000 to 5300 is stored as start 0 and
    // length 300.
    appendInt64Range(out, indexRange.moved(-contentStart));
    for (const Range<qint64> &range : std::as_const(metaRanges))
        appendInt64Range(out, range.moved(-contentStart));
    appendInt64Range(out, operationsRange.moved(-contentStart));
    appendInt64(out, metaRanges.size());
    // At this point out is just behind N, so 24 bytes are still to come: this size, the marker and
    // the cookie. They belong to the content, whose size binaryLayout() subtracts from the end of
    // the cookie.
    appendInt64(out, out->pos() - contentStart + 3 * Int64Size);
    appendInt64(out, magicMarker);
    appendInt64(out, qint64(cookie));
}

} // namespace Karvo
