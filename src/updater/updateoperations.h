#ifndef ZVUPDATER_UPDATEOPERATIONS_H
#define ZVUPDATER_UPDATEOPERATIONS_H

#include "updateoperation.h"

#include <common/fileutils.h>
#include <common/globals.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Steps shared by the basic file operations. The templates take the
// operation's class so that each message keeps that class's context.

namespace ZvUpdater {

// A free name beside path: path plus "." and six characters. Empty when no
// file can be made there; errorString then holds the system's reason.
QString backupFileName(const QString &path, QString *errorString = nullptr);

// The file that path names: a symbolic link is followed to the file it leads
// to, which need not exist.
QString linkedFile(const QString &path);

// Nothing, a file or a symbolic link is at path: what an operation may
// replace where it writes a file.
bool isReplaceable(const QString &path);

// The saved form of an operation without the value name.
QDomDocument withoutValue(QDomDocument doc, const QString &name);

inline QString backupOfExistingDestinationKey()
{
    return QStringLiteral("backupOfExistingDestination");
}

inline QString backupOfFileKey()
{
    return QStringLiteral("backupOfFile");
}

inline QString fileExistedKey()
{
    return QStringLiteral("fileExisted");
}

// Moves an existing destination to a backup name beside it.
template <typename Operation>
void backupExistingDestination(Operation *operation, const QString &destination)
{
    if (!Karvo::entryExists(destination)) {
        operation->clearValue(backupOfExistingDestinationKey());
        return;
    }
    const QString backup = backupFileName(destination);
    if (QFile::rename(destination, backup)) {
        operation->setValue(backupOfExistingDestinationKey(), backup);
        return;
    }
    operation->clearValue(backupOfExistingDestinationKey());
    operation->setError(UpdateOperation::OperationFailed,
        Operation::tr("Cannot backup file \"%1\".").arg(QDir::toNativeSeparators(destination)));
}

// Copies source to destination, removing what is at destination first.
template <typename Operation>
bool copyOver(Operation *operation, const QString &source, const QString &destination)
{
    if (Karvo::entryExists(destination)) {
        QFile file(destination);
        if (!file.remove()) {
            operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot remove file \"%1\": %2")
                .arg(QDir::toNativeSeparators(destination), file.errorString()));
            return false;
        }
    }

    QFile file(source);
    if (file.copy(destination))
        return true;
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot copy file \"%1\" to \"%2\": %3")
        .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination), file.errorString()));
    return false;
}

// Copies the file that the first argument names to a backup name beside it,
// and records whether there was a file. A file that exists and cannot be
// copied leaves the backup's error with the operation.
template <typename Operation>
void backupFileContent(Operation *operation)
{
    const QString fileName = linkedFile(operation->arguments().value(0));
    const bool exists = QFileInfo::exists(fileName);
    operation->setValue(fileExistedKey(), exists);
    if (!exists)
        return;

    QString reason;
    const QString backup = backupFileName(fileName, &reason);
    if (backup.isEmpty()) {
        reason = Operation::tr("Cannot create a file in \"%1\": %2")
            .arg(QDir::toNativeSeparators(QFileInfo(fileName).absolutePath()), reason);
    } else {
        QFile file(fileName);
        if (file.copy(backup)) {
            operation->setValue(backupOfFileKey(), backup);
            return;
        }
        reason = file.errorString();
    }
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot backup file \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName), reason));
    operation->clearValue(backupOfFileKey());
}

// Whether the perform may change the file: one that existed has a backup.
inline bool isBackedUp(const UpdateOperation *operation)
{
    return !operation->value(fileExistedKey()).toBool() || operation->hasValue(backupOfFileKey());
}

// Opens the file for writing; a file that refuses is replaced by a fresh
// copy of itself first.
template <typename Operation>
bool openForWriting(Operation *operation, QFile *file, QIODevice::OpenMode mode)
{
    if (file->open(mode))
        return true;

    const QString fileName = file->fileName();
    QString reason = file->errorString();
    QFile original(fileName);
    if (original.rename(backupFileName(fileName))) {
        const QString movedAside = original.fileName();
        if (!original.copy(fileName)) {
            reason = original.errorString();
            QFile::rename(movedAside, fileName);
        } else {
            const bool opened = file->open(mode);
            if (!opened)
                reason = file->errorString();
            operation->deleteFileNowOrLater(movedAside);
            if (opened)
                return true;
        }
    }
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot open file \"%1\" for writing: %2")
        .arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}

template <typename Operation>
bool writeAndClose(Operation *operation, QFile *file, const QByteArray &bytes)
{
    if (file->write(bytes) == bytes.size() && file->flush()) {
        file->close();
        return true;
    }
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot write file \"%1\": %2")
        .arg(QDir::toNativeSeparators(file->fileName()), file->errorString()));
    file->close();
    return false;
}

// Puts the file's earlier content back. Without a backup the file either
// existed and was left unchanged, or the operation created it and it is
// removed; an operation stored without "fileExisted" counts as having
// created it.
template <typename Operation>
bool restoreFileContent(Operation *operation, bool missingBackupIsError)
{
    const QString fileName = linkedFile(operation->arguments().value(0));
    const QString backup = operation->value(backupOfFileKey()).toString();
    if (backup.isEmpty() && operation->value(fileExistedKey()).toBool())
        return true;
    if (!backup.isEmpty() && !QFile::exists(backup)) {
        if (missingBackupIsError) {
            operation->setError(UpdateOperation::OperationFailed,
                Operation::tr("Cannot find backup file for \"%1\".").arg(QDir::toNativeSeparators(fileName)));
            return false;
        }
        qCWarning(Karvo::lcInstallerInstallLog).noquote()
            << QStringLiteral("Warning: Cannot find backup file for \"%1\". Undo will be skipped.")
                   .arg(QDir::toNativeSeparators(fileName));
        return true;
    }
    if (!operation->deleteFileNowOrLater(fileName)) {
        operation->setError(UpdateOperation::OperationFailed,
            Operation::tr("Cannot restore backup file for \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    if (backup.isEmpty())
        return true;
    QFile backupFile(backup);
    if (backupFile.rename(fileName))
        return true;
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot restore backup file for \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName), backupFile.errorString()));
    return false;
}

} // namespace ZvUpdater

#endif // ZVUPDATER_UPDATEOPERATIONS_H
