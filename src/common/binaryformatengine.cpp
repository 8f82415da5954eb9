/*
 * Answers Qt's file calls for "installer:/" paths out of a table of resource collections.
 * setFileName() splits the path, looks its parts up and leaves behind a kind and, for a resource,
 * a shared pointer to it; open(), read(), size(), entryList() and fileFlags() answer from that
 * state. copy() runs through the engine's own open(), read() and close(). Listings are built as a
 * whole in entryList(), narrowed by wildcards, and beginEntryList() hands them to an iterator that
 * walks the finished list.
 */
#include "binaryformatengine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

namespace Karvo {

namespace {

// Lists a fixed set of names.
class StringListIterator : public QAbstractFileEngineIterator
{
public:
    StringListIterator(const QStringList &names, QDir::Filters filters,
            const QStringList &nameFilters)
        : QAbstractFileEngineIterator(filters, nameFilters)
        , m_names(names)
    {}

    // The index starts at -1, before the first name: with two names this holds at -1 and 0 and
    // fails at 1, and an empty list has no next at all.
    bool hasNext() const override
    {
        return m_index + 1 < m_names.size();
    }

    QString next() override
    {
        if (!hasNext())
            return QString();
        // Advance first: currentFilePath() of the base class builds its result from
        // currentFileName(), which reads this index.
        ++m_index;
        return currentFilePath();
    }

    QString currentFileName() const override
    {
        return m_index < 0 ? QString() : m_names.at(m_index);
    }

private:
    const QStringList m_names;
    qsizetype m_index = -1;
};

QStringList filterResults(const QStringList &entries, const QStringList &nameFilters)
{
    QStringList names = entries;
    names.removeAll(QString());
    if (nameFilters.isEmpty())
        return names;

    QList<QRegularExpression> expressions;
    // fromWildcard() anchors the pattern, so "*.qm" matches "de.qm" but not "de.qm.bak".
    for (const QString &filter : nameFilters)
        expressions.append(QRegularExpression::fromWildcard(filter, Qt::CaseInsensitive));

    QStringList result;
    for (const QString &name : std::as_const(names)) {
        for (const QRegularExpression &expression : std::as_const(expressions)) {
            if (expression.match(name).hasMatch()) {
                result.append(name);
                // One match is enough; without the break a name that fits two filters would be
                // listed twice.
                break;
            }
        }
    }
    return result;
}

QString engineText(const char *text)
{
    return QCoreApplication::translate("Karvo::BinaryFormatEngine", text);
}

} // namespace

BinaryFormatEngine::BinaryFormatEngine(const QHash<QByteArray, ResourceCollection> &collections,
        const QString &fileName)
    : m_collections(collections)
{
    setFileName(fileName);
}

// The length of the scheme that fileName begins with, 0 for none. QDir
// collapses "installer://" to "installer:/" and lists its entries as
// "installer:/<name>", so the single slash counts as well.
qsizetype BinaryFormatEngine::schemeLength(const QString &fileName)
{
    static const QLatin1String scheme("installer:/");
    if (!fileName.startsWith(scheme, Qt::CaseInsensitive))
        return 0;
    const qsizetype length = scheme.size();
    return fileName.size() > length && fileName.at(length) == QLatin1Char('/') ? length + 1
                                                                              : length;
}

bool BinaryFormatEngine::splitPath(const QString &fileName, QByteArray *collection,
    QByteArray *resource)
{
    QString path = fileName.mid(schemeLength(fileName));
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QStringList parts = path.split(QLatin1Char('/'));
    *collection = parts.value(0).toUtf8();
    *resource = parts.value(1).toUtf8();
    return parts.size() <= 2;
}

void BinaryFormatEngine::setFileName(const QString &fileName)
{
    m_fileName = fileName;

    QByteArray collectionName;
    QByteArray resourceName;
    const bool known = splitPath(fileName, &collectionName, &resourceName);
    const auto registered = m_collections.constFind(collectionName);
    const bool listed = registered != m_collections.cend();
    m_collection = listed ? *registered : ResourceCollection(collectionName);
    m_resource.reset();
    m_kind = Kind::Missing;
    if (!known)
        return;
    if (collectionName.isEmpty()) {
        if (resourceName.isEmpty())
            m_kind = Kind::Root;
    } else if (resourceName.isEmpty()) {
        if (listed)
            m_kind = Kind::Collection;
    } else {
        m_resource = m_collection.resourceByName(resourceName);
        if (m_resource)
            m_kind = Kind::Resource;
    }
}

// ReadWrite contains the WriteOnly bit, so it is refused as well. A resource that is already open
// is left untouched, which keeps the position of whoever is reading it.
bool BinaryFormatEngine::open(QIODevice::OpenMode mode,
    std::optional<QFile::Permissions> permissions)
{
    Q_UNUSED(permissions)
    if (mode & QIODevice::WriteOnly) {
        setError(QFile::OpenError, engineText(QT_TRANSLATE_NOOP("Karvo::BinaryFormatEngine",
            "Cannot open \"%1\" for writing: resources are read-only.")).arg(m_fileName));
        return false;
    }
    if (!m_resource) {
        setError(QFile::OpenError, engineText(QT_TRANSLATE_NOOP("Karvo::BinaryFormatEngine",
            "No resource at \"%1\".")).arg(m_fileName));
        return false;
    }
    if (m_resource->isOpen()) {
        setError(QFile::OpenError, engineText(QT_TRANSLATE_NOOP("Karvo::BinaryFormatEngine",
            "The resource \"%1\" is already open.")).arg(m_fileName));
        return false;
    }
    if (!m_resource->open()) {
        setError(QFile::OpenError, m_resource->errorString());
        return false;
    }
    return true;
}

bool BinaryFormatEngine::close()
{
    if (!m_resource)
        return false;
    // Asked before close() ends that state; a second close() in a row returns false.
    const bool wasOpen = m_resource->isOpen();
    m_resource->close();
    return wasOpen;
}

qint64 BinaryFormatEngine::size() const
{
    return m_resource ? m_resource->size() : 0;
}

qint64 BinaryFormatEngine::pos() const
{
    return m_resource ? m_resource->pos() : 0;
}

bool BinaryFormatEngine::seek(qint64 pos)
{
    return m_resource ? m_resource->seek(pos) : false;
}

qint64 BinaryFormatEngine::read(char *data, qint64 maxSize)
{
    // -1 is Qt's error value for a read; 0 would look like the end of the file.
    return m_resource ? m_resource->read(data, maxSize) : -1;
}

bool BinaryFormatEngine::copy(const QString &newName)
{
    if (QFileInfo::exists(newName))
        return false;

    QFile target(newName);
    // NewOnly fails if a file has appeared since the check above, so the remove() further down can
    // only hit a file that this call created.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;

    // A copy that fails half-way is removed again; only whole copies stay.
    bool copied = false;
    if (open(QIODevice::ReadOnly)) {
        char buffer[4096];
        qint64 left = size();
        while (left > 0) {
            // 10000 bytes go over as 4096, 4096 and 1808. A short read or write leaves the loop
            // with left above 0, which marks the copy as failed.
            const qint64 chunk = qMin<qint64>(left, sizeof(buffer));
            if (read(buffer, chunk) != chunk || target.write(buffer, chunk) != chunk)
                break;
            left -= chunk;
        }
        // QFile buffers its writes, so a full disk may show only at the flush. An empty resource
        // skips the loop and gives an empty file.
        copied = left == 0 && target.flush();
        close();
    }
    if (!copied) {
        target.close();
        target.remove();
    }
    return copied;
}

QStringList BinaryFormatEngine::entryList(QDir::Filters filters,
    const QStringList &nameFilters) const
{
    QStringList names;
    if (m_kind == Kind::Collection && (filters & QDir::Files)) {
        const QList<QSharedPointer<Resource>> resources = m_collection.resources();
        for (const QSharedPointer<Resource> &resource : resources)
            names.append(QString::fromUtf8(resource->name()));
    } else if (m_kind == Kind::Root && (filters & QDir::Dirs)) {
        // The names come in the order of the hash, which is not sorted.
        for (const ResourceCollection &collection : m_collections)
            names.append(QString::fromUtf8(collection.name()));
    }
    return filterResults(names, nameFilters);
}

QAbstractFileEngine::FileFlags BinaryFormatEngine::fileFlags(FileFlags type) const
{
    FileFlags flags;
    if ((type & FileType) && m_kind == Kind::Resource)
        flags |= FileType;
    if ((type & DirectoryType) && (m_kind == Kind::Root || m_kind == Kind::Collection))
        flags |= DirectoryType;
    if ((type & ExistsFlag) && (m_kind == Kind::Resource || m_kind == Kind::Collection))
        flags |= ExistsFlag;
    return flags;
}

QString BinaryFormatEngine::fileName(FileName file) const
{
    switch (file) {
    case DefaultName:
    case AbsoluteName:
    case CanonicalName:
        return m_fileName;
    case PathName:
    case AbsolutePathName:
    case CanonicalPathName:
        return m_fileName.section(QLatin1Char('/'), 0, -2, QString::SectionSkipEmpty);
    case BaseName:
        return m_fileName.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    default:
        return QString();
    }
}

QAbstractFileEngine::Iterator *BinaryFormatEngine::beginEntryList(QDir::Filters filters,
    const QStringList &nameFilters)
{
    // The names are already filtered here; the iterator passes the filters to its base class and
    // applies none itself.
    return new StringListIterator(entryList(filters, nameFilters), filters, nameFilters);
}

} // namespace Karvo
