#include "moveoperation.h"
#include "updateoperations.h"

namespace ZvUpdater {

MoveOperation::MoveOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Move"));
}

MoveOperation::~MoveOperation()
{
    deleteFileNowOrLater(value(backupOfExistingDestinationKey()).toString());
}

void MoveOperation::backup()
{
    backupExistingDestination(this, arguments().value(1));
}

bool MoveOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<complete source file name> <complete destination file name> "
                                     "[UNDOOPERATION, \"\"]"))) {
        return false;
    }

    const QStringList args = arguments();
    const QString source = args.at(0);
    const QString destination = args.at(1);

    if (!copyOver(this, source, destination))
        return false;

    QString error;
    if (!deleteFileNowOrLater(source, &error)) {
        setError(OperationFailed, error);
        return false;
    }
    return true;
}

bool MoveOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QStringList args = arguments();
    const QString source = args.value(0);
    const QString destination = args.value(1);

    QString reason;
    if (!directoryOf(source)->copyFile(destination, source, &reason)) {
        setError(OperationFailed, tr("Cannot copy file \"%1\" to \"%2\": %3").arg(QDir::toNativeSeparators(destination),
            QDir::toNativeSeparators(source), reason));
        return false;
    }

    if (!deleteFileNowOrLater(destination)) {
        setError(OperationFailed, tr("Cannot remove file \"%1\".").arg(QDir::toNativeSeparators(destination)));
        return false;
    }

    if (!hasValue(backupOfExistingDestinationKey()))
        return true;
    // The backup is discarded at the end of the run that made it; an operation
    // read back later has nothing to restore.
    const QString backupName = value(backupOfExistingDestinationKey()).toString();
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(destination);
    if (!existsBeneath(*directory, backupName)) {
        qCWarning(Karvo::lcInstallerInstallLog).noquote()
            << QStringLiteral("Cannot restore the earlier \"%1\": its backup \"%2\" no longer exists.")
                   .arg(QDir::toNativeSeparators(destination), QDir::toNativeSeparators(backupName));
        return true;
    }
    if (!directory->rename(backupName, destination, &reason)) {
        setError(OperationFailed, tr("Cannot restore backup file for \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), reason));
        return false;
    }
    return true;
}

bool MoveOperation::testOperation()
{
    return true;
}

} // namespace ZvUpdater
