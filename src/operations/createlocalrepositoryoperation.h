#ifndef KARVO_CREATELOCALREPOSITORYOPERATION_H
#define KARVO_CREATELOCALREPOSITORYOPERATION_H

#include "operation.h"

#include <QMap>
#include <QSet>

namespace Karvo {

class ResourceCollectionManager;

// Turns an offline installer's own metadata and package data into a local
// repository: the catalogue, and per package a meta archive named after its
// version and the package's data archives.
class CreateLocalRepositoryOperation : public QObject, public Operation
{
    Q_OBJECT
    Q_INTERFACES(Karvo::Operation)

public:
    explicit CreateLocalRepositoryOperation(PackageManagerCore *core);

    void backup() override;
    bool performOperation() override;
    bool undoOperation() override;
    bool testOperation() override;

    void emitFullProgress();

Q_SIGNALS:
    void progressChanged(double progress);
    void outputTextChanged(const QString &message);

private:
    bool copyMetadata(const QString &repositoryPath, const QSet<QString> &archivedFiles, QStringList *files);
    void archiveFromDisk(const QString &repositoryPath, const QString &name, const QString &archiveName,
        QStringList *files);
    void writeMetaArchiveChecksums(const QString &repositoryPath, const QMap<QString, QString> &versions);
    void addPackage(const QString &repositoryPath, const QString &name, const QString &version,
        const ResourceCollectionManager &manager, bool fromResources, QStringList *files);
};

} // namespace Karvo

#endif // KARVO_CREATELOCALREPOSITORYOPERATION_H
