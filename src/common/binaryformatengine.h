#ifndef KARVO_BINARYFORMATENGINE_H
#define KARVO_BINARYFORMATENGINE_H

#include "resourcecollection.h"

#include <QtCore/private/qabstractfileengine_p.h>

#include <QHash>

namespace Karvo {

// A read-only file engine over one "installer://" path: the root lists the
// collections, a collection lists its resources, a resource reads as a file.
class BinaryFormatEngine : public QAbstractFileEngine
{
    Q_DISABLE_COPY(BinaryFormatEngine)

public:
    BinaryFormatEngine(const QHash<QByteArray, ResourceCollection> &collections,
        const QString &fileName);

    static qsizetype schemeLength(const QString &fileName);
    // The collection and resource parts of the path; false when it has parts
    // beyond them.
    static bool splitPath(const QString &fileName, QByteArray *collection, QByteArray *resource);

    bool open(QIODevice::OpenMode mode,
        std::optional<QFile::Permissions> permissions = std::nullopt) override;
    bool close() override;
    qint64 size() const override;
    qint64 pos() const override;
    bool seek(qint64 pos) override;
    bool copy(const QString &newName) override;
    QStringList entryList(QDir::Filters filters, const QStringList &nameFilters) const override;
    FileFlags fileFlags(FileFlags type = FileInfoAll) const override;
    QString fileName(FileName file = DefaultName) const override;
    void setFileName(const QString &fileName) override;
    Iterator *beginEntryList(QDir::Filters filters, const QStringList &nameFilters) override;
    qint64 read(char *data, qint64 maxSize) override;

private:
    // What the path leads to; a path that leads nowhere does not exist.
    enum class Kind { Missing, Root, Collection, Resource };

    QString m_fileName;
    Kind m_kind = Kind::Missing;
    ResourceCollection m_collection;
    QSharedPointer<Resource> m_resource;
    QHash<QByteArray, ResourceCollection> m_collections;
};

} // namespace Karvo

#endif // KARVO_BINARYFORMATENGINE_H
