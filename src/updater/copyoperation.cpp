#include "copyoperation.h"
#include "updateoperations.h"

#include <QFileInfo>

namespace ZvUpdater {

CopyOperation::CopyOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Copy"));
}

CopyOperation::~CopyOperation()
{
    deleteFileNowOrLater(value(backupOfExistingDestinationKey()).toString());
}

QString CopyOperation::sourcePath() const
{
    return arguments().value(0);
}

QString CopyOperation::destinationPath() const
{
    const QString destination = arguments().value(1);
    if (QFileInfo(destination).isDir())
        return destination + QLatin1Char('/') + QFileInfo(sourcePath()).fileName();
    return destination;
}

void CopyOperation::backup()
{
    backupExistingDestination(this, destinationPath());
}

bool CopyOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<source filename> <destination filename> [UNDOOPERATION, \"\"]")))
        return false;

    const QString source = sourcePath();
    const QString destination = destinationPath();
    if (!existsBeneath(*directoryOf(source), source)) {
        setError(OperationFailed, tr("Cannot copy a non-existent file: %1").arg(QDir::toNativeSeparators(source)));
        return false;
    }
    return copyOver(this, source, destination);
}

bool CopyOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    QString destination = destinationPath();
    if (QFileInfo(destination).isDir())
        destination += QLatin1Char('/') + QFileInfo(sourcePath()).fileName();

    if (destination.isEmpty())
        return true;
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(destination);
    QString reason;
    if (!directory->removeFile(destination, &reason)) {
        setError(OperationFailed, tr("Cannot delete file \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), reason));
        return false;
    }

    if (!hasValue(backupOfExistingDestinationKey()))
        return true;
    if (!directory->rename(value(backupOfExistingDestinationKey()).toString(), destination, &reason)) {
        setError(OperationFailed, tr("Cannot restore backup file into \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), reason));
        return false;
    }
    return true;
}

bool CopyOperation::testOperation()
{
    return true;
}

// The backup lives only as long as this object; the saved form leaves it out.
QDomDocument CopyOperation::toXml() const
{
    return withoutValue(UpdateOperation::toXml(), backupOfExistingDestinationKey());
}

} // namespace ZvUpdater
