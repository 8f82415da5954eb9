#include "prependfileoperation.h"
#include "updateoperations.h"

#include <cerrno>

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
    recordWrittenFile(this);
}

bool PrependFileOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<filename> <text to prepend> [UNDOOPERATION, \"\"]")))
        return false;

    // A file that could not be backed up keeps the backup's error.
    if (!hasValue(fileExistedKey())) {
        backupFileContent(this);
        recordWrittenFile(this);
    }
    setValue(performedKey(), false);
    if (!isBackedUp(this))
        return false;
    const QStringList args = arguments();
    if (!value(fileExistedKey()).toBool()) {
        setError(OperationFailed, tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(args.at(0)), qt_error_string(ENOENT)));
        return false;
    }
    // Read and written on one descriptor: the file read is the file written.
    QFile file;
    if (!openForWriting(this, &file, args.at(0), QIODevice::ReadWrite))
        return false;
    const QByteArray oldContent = file.readAll();
    if (file.error() != QFileDevice::NoError || !file.seek(0) || !file.resize(0)) {
        setError(OperationFailed, tr("Cannot open file \"%1\" for reading: %2")
            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        file.close();
        return false;
    }
    return writeAndClose(this, &file, args.at(1).toUtf8() + oldContent);
}

bool PrependFileOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;
    return undoWrittenFile(this, AddedText::Place::Start, true);
}

Karvo::HeldEntries::Holding PrependFileOperation::heldEntries() const
{
    return writtenFileHolding(this, AddedText::Place::Start);
}

bool PrependFileOperation::testOperation()
{
    return true;
}

} // namespace ZvUpdater
