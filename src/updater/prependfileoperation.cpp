#include "prependfileoperation.h"
#include "updateoperations.h"

namespace ZvUpdater {

PrependFileOperation::PrependFileOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("PrependFile"));
}

// A backup that undo will not need is discarded; any other stays for an
// undo in a later run.
PrependFileOperation::~PrependFileOperation()
{
    if (skipUndoOperation())
        deleteFileNowOrLater(value(backupOfFileKey()).toString());
}

void PrependFileOperation::backup()
{
    backupFileContent(this);
}

bool PrependFileOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<filename> <text to prepend> [UNDOOPERATION, \"\"]")))
        return false;

    // A file that could not be backed up keeps the backup's error.
    setValue(performedKey(), false);
    if (!isBackedUp(this))
        return false;
    const QStringList args = arguments();
    QString reason;
    const QString fileName = linkedFile(args.at(0), &reason);
    QFile file;
    if (fileName.isEmpty() || !directoryOf(fileName)->openFile(&file, fileName, QIODevice::ReadOnly, {}, &reason)) {
        setError(OperationFailed, tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(fileName.isEmpty() ? args.at(0) : fileName), reason));
        return false;
    }
    const QByteArray oldContent = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    const QString readError = file.errorString();
    file.close();
    if (readFailed) {
        setError(OperationFailed, tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(file.fileName()), readError));
        return false;
    }

    if (!openForWriting(this, &file, args.at(0), QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return writeAndClose(this, &file, args.at(1).toUtf8() + oldContent);
}

bool PrependFileOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;
    return restoreFileContent(this, true);
}

bool PrependFileOperation::testOperation()
{
    return true;
}

} // namespace ZvUpdater
