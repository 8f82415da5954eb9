#include "moveoperation.h"
#include "updateoperations.h"

namespace ZvUpdater {

MoveOperation::MoveOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Move"));
}

// A backup that undo will not need is discarded; any other stays for an
// undo in a later run.
MoveOperation::~MoveOperation()
{
    if (skipUndoOperation())
        deleteFileNowOrLater(value(backupOfExistingDestinationKey()).toString());
}

void MoveOperation::backup()
{
    backupExistingDestination(this, arguments().value(0), arguments().value(1));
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

    // A source that stays takes the copy back: the step changed nothing.
    QString error;
    if (!deleteFileNowOrLater(source, &error)) {
        QString ignored;
        directoryOf(destination)->removeFile(destination, &ignored);
        restoreExistingDestination(this, destination, tr("Cannot restore backup file for \"%1\": %2"));
        setError(OperationFailed, error);
        return false;
    }
    setValue(performedKey(), true);
    return true;
}

// Moves the file back, unless it has been replaced since, and puts back what
// it replaced.
bool MoveOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QStringList args = arguments();
    const QString source = args.value(0);
    const QString destination = args.value(1);
    const QString restoreMessage = tr("Cannot restore backup file for \"%1\": %2");
    if (!wasPerformed(this))
        return restoreExistingDestination(this, destination, restoreMessage);

    const QString moved = value(changedIdentityKey()).toString();
    if (!directoryOf(destination)->isOwnEntry(destination, moved)) {
        warnChangedSince(destination);
        return true;
    }
    QString reason;
    makeFolderOf(source);
    if (!directoryOf(source)->copyFile(destination, source, &reason, moved)) {
        setError(OperationFailed, tr("Cannot copy file \"%1\" to \"%2\": %3").arg(QDir::toNativeSeparators(destination),
            QDir::toNativeSeparators(source), reason));
        return false;
    }

    if (!deleteFileNowOrLater(destination)) {
        setError(OperationFailed, tr("Cannot remove file \"%1\".").arg(QDir::toNativeSeparators(destination)));
        return false;
    }
    return restoreExistingDestination(this, destination, restoreMessage);
}

bool MoveOperation::testOperation()
{
    return true;
}

} // namespace ZvUpdater
