#ifndef KARVO_METADATA_H
#define KARVO_METADATA_H

#include "cacheableitem.h"

#include <app/commandlineoptions.h>
#include <common/repository.h>

#include <QDomDocument>
#include <QStringList>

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

    QByteArray checksum() const override;
    void setChecksum(const QByteArray &checksum);

    QDomDocument updatesDocument() const;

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

private:
    Repository m_repository;
    QString m_persistentRepositoryPath;
    mutable QByteArray m_checksum;
    bool m_fromDefaultRepository = false;
};

} // namespace Karvo

#endif // KARVO_METADATA_H
