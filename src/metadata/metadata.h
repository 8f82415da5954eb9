#ifndef KARVO_METADATA_H
#define KARVO_METADATA_H

#include "cacheableitem.h"

#include <common/repository.h>

#include <QDateTime>
#include <QDomDocument>
#include <QStringList>

#include <optional>
#include <utility>

QT_BEGIN_NAMESPACE
class QFile;
class QUrl;
QT_END_NAMESPACE

namespace Karvo {

// One repository's metadata directory: its "Updates.xml", "repository.txt"
// and a directory per package holding the meta files, each with an empty
// "<sha1>.sha1" marker beside it.
class Metadata : public CacheableItem
{
public:
    Metadata();
    explicit Metadata(const QString &path);
    ~Metadata() override;

    // The key the item is kept under: the one set, else the SHA-1 of its
    // catalogue. Once it is set, a catalogue of another SHA-1 makes the item
    // invalid.
    QByteArray checksum() const override;
    void setChecksum(const QByteArray &checksum);
    // Whether a name is written as a checksum is: 40 lower-case hexadecimal
    // digits.
    static bool hasChecksumForm(QStringView name);

    // What the metadata job and the check read of a catalogue: per package
    // entry its name, version, "SHA1", whether it has meta data and, in the
    // order they are checked, the files its meta elements name.
    struct CataloguePackage
    {
        QString name;
        QString version;
        QString hash;
        bool hasMetaData = false;
        QStringList files;
        // The text of each "DownloadableArchives" element.
        QStringList archiveLists;
    };
    // With the text of the first top-level "Checksum", "SHA1" and
    // "MetadataName", when present.
    struct Catalogue
    {
        QList<CataloguePackage> packages;
        std::optional<QString> checksum;
        std::optional<QString> sha1;
        std::optional<QString> metadataName;
        bool hasRepositoryUpdate = false;
        // The package entries whatever their prefix, as the update finder
        // counts them.
        qsizetype packageEntries = 0;
    };
    bool readCatalogue(const QByteArray &content, Catalogue *catalogue, QString *errorString);
    // The package entries of the catalogue last read or checked.
    qsizetype packageCount() const;

    // The first "RepositoryUpdate" of the catalogue, its elements and their
    // attributes, below a root "Updates"; empty when the catalogue cannot be
    // read.
    QDomDocument updatesDocument() const;
    static QDomDocument repositoryUpdateDocument(const QByteArray &content);

    bool isValid() const override;
    bool verifyMetaFiles(QFile *updatesFile) const;

    bool isActive() const override;
    bool obsoletes(CacheableItem *other) override;

    Repository repository() const;
    void setRepository(const Repository &repository);

    QString persistentRepositoryPath();
    void setPersistentRepositoryPath(const QUrl &url);

    bool isAvailableFromDefaultRepository() const;
    void setAvailableFromDefaultRepository(bool available);

    bool containsRepositoryUpdates() const;

    // What the item holds as a run's meta data counts it: an entry for every
    // package its catalogue lists and for every file and folder unpacked
    // below it, and the bytes of its catalogue and of those files.
    struct Footprint
    {
        qint64 entries = 0;
        qint64 bytes = 0;
    };
    Footprint footprint() const;
    // When a run last used the item; marking it sets that to now.
    QDateTime lastUse() const;
    void markUsed() const;

private:
    QString catalogueFileName() const;

    Repository m_repository;
    QString m_persistentRepositoryPath;
    mutable QByteArray m_checksum;
    // The checksum of the catalogue last read, and per package with meta
    // data its name and meta files, so that one content is parsed once.
    mutable QByteArray m_catalogueChecksum;
    mutable QList<std::pair<QString, QStringList>> m_catalogueMetaFiles;
    mutable qsizetype m_cataloguePackages = 0;
    bool m_fromDefaultRepository = false;
};

} // namespace Karvo

#endif // KARVO_METADATA_H
