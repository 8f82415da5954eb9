#include "appendfileoperation.h"
#include "updateoperations.h"

namespace ZvUpdater {

AppendFileOperation::AppendFileOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("AppendFile"));
}

// A backup that undo will not need is discarded; any other stays for an
// undo in a later run.
AppendFileOperation::~AppendFileOperation()
{
    if (skipUndoOperation())
        deleteFileNowOrLater(value(backupOfFileKey()).toString());
}

void AppendFileOperation::backup()
{
    backupFileContent(this);
    recordWrittenFile(this);
}

bool AppendFileOperation::performOperation()
{
    if (!checkArgumentCount(2, 4, tr("<filename> <text to apply> [UNDOOPERATION, \"\"]")))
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
    QFile file;
    if (!openForWriting(this, &file, args.at(0), QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return writeAndClose(this, &file, args.at(1).toUtf8());
}

bool AppendFileOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;
    return undoWrittenFile(this, AddedText::Place::End, false);
}

Karvo::HeldEntries::Holding AppendFileOperation::heldEntries() const
{
    return writtenFileHolding(this, AddedText::Place::End);
}

bool AppendFileOperation::testOperation()
{
    return true;
}

} // namespace ZvUpdater
