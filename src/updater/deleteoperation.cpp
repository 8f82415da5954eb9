#include "deleteoperation.h"
#include "updateoperations.h"

namespace ZvUpdater {

static QString backupOfExistingFileKey()
{
    return QStringLiteral("backupOfExistingFile");
}

DeleteOperation::DeleteOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Delete"));
}

DeleteOperation::~DeleteOperation()
{
    deleteFileNowOrLater(value(backupOfExistingFileKey()).toString());
}

void DeleteOperation::backup()
{
    const QString fileName = arguments().value(0);
    QString reason;
    const QString backup = backupFileName(fileName, &reason);
    setValue(backupOfExistingFileKey(), backup);

    if (backup.isEmpty() || !directoryOf(backup)->copyFile(fileName, backup, &reason)) {
        setError(OperationFailed, tr("Cannot create backup of file \"%1\": %2")
            .arg(QDir::toNativeSeparators(fileName), reason));
    }
}

bool DeleteOperation::performOperation()
{
    if (!checkArgumentCount(1, 3, tr("<file to remove> [UNDOOPERATION, \"\"]")))
        return false;

    QString error;
    if (!deleteFileNowOrLater(arguments().at(0), &error)) {
        setError(OperationFailed, error);
        return false;
    }
    return true;
}

bool DeleteOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QString fileName = arguments().value(0);
    // The saved form keeps no backup: an operation read back later has
    // nothing to restore.
    if (!hasValue(backupOfExistingFileKey())) {
        qCWarning(Karvo::lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot restore \"%1\": no backup of it was kept.")
                   .arg(QDir::toNativeSeparators(fileName));
        return true;
    }

    const QString backup = value(backupOfExistingFileKey()).toString();
    QString reason;
    if (directoryOf(fileName)->copyFile(backup, fileName, &reason) && deleteFileNowOrLater(backup, &reason))
        return true;
    setError(OperationFailed, tr("Cannot restore backup file for \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}

bool DeleteOperation::testOperation()
{
    return true;
}

// The backup lives only as long as this object; the saved form leaves it out.
QDomDocument DeleteOperation::toXml() const
{
    return withoutValue(UpdateOperation::toXml(), backupOfExistingFileKey());
}

} // namespace ZvUpdater
