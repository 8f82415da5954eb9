#ifndef ZVUPDATER_UPDATEOPERATIONS_H
#define ZVUPDATER_UPDATEOPERATIONS_H

#include "updateoperation.h"

#include <common/confineddirectory.h>
#include <common/fileutils.h>
#include <common/globals.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Steps shared by the basic file operations. The templates take the
// operation's class so that each message keeps that class's context. Every
// act goes through the confined folder that holds its path, so that beneath
// the installation no link leads it out.

namespace ZvUpdater {

// A free name beside path: path plus "." and six characters. Empty when no
// file can be made there; errorString then holds the system's reason.
QString backupFileName(const QString &path, QString *errorString = nullptr);

// The file that path names: a symbolic link is followed to the file it leads
// to, which need not exist. Empty, with the reason, when beneath the
// installation it leads out.
QString linkedFile(const QString &path, QString *errorString = nullptr);

inline std::shared_ptr<Karvo::ConfinedDirectory> directoryOf(const QString &path)
{
    return Karvo::ConfinedDirectory::forPath(path);
}

inline bool existsBeneath(const Karvo::ConfinedDirectory &directory, const QString &path)
{
    return directory.entryType(path) != Karvo::ConfinedDirectory::EntryType::None;
}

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
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(destination);
    if (!existsBeneath(*directory, destination)) {
        operation->clearValue(backupOfExistingDestinationKey());
        return;
    }
    QString reason;
    const QString backup = backupFileName(destination);
    if (!backup.isEmpty() && directory->rename(destination, backup, &reason)) {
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
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(destination);
    QString reason;
    if (!directory->removeFile(destination, &reason)) {
        operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot remove file \"%1\": %2")
            .arg(QDir::toNativeSeparators(destination), reason));
        return false;
    }

    if (directory->copyFile(source, destination, &reason))
        return true;
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot copy file \"%1\" to \"%2\": %3")
        .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(destination), reason));
    return false;
}

// Copies the file that the first argument names to a backup name beside it,
// and records whether there was a file. A file that exists and cannot be
// copied leaves the backup's error with the operation.
template <typename Operation>
void backupFileContent(Operation *operation)
{
    QString reason;
    const QString argument = operation->arguments().value(0);
    const QString fileName = linkedFile(argument, &reason);
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(fileName);
    const bool exists = fileName.isEmpty() || existsBeneath(*directory, fileName);
    operation->setValue(fileExistedKey(), exists);
    if (!exists)
        return;

    const QString backup = fileName.isEmpty() ? QString() : backupFileName(fileName, &reason);
    if (fileName.isEmpty()) {
        // A link out of the installation: the file stays as it is.
    } else if (backup.isEmpty()) {
        reason = Operation::tr("Cannot create a file in \"%1\": %2")
            .arg(QDir::toNativeSeparators(QFileInfo(fileName).absolutePath()), reason);
    } else if (directory->copyFile(fileName, backup, &reason)) {
        operation->setValue(backupOfFileKey(), backup);
        return;
    }
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot backup file \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName.isEmpty() ? argument : fileName), reason));
    operation->clearValue(backupOfFileKey());
}

// Whether the perform may change the file: one that existed has a backup.
inline bool isBackedUp(const UpdateOperation *operation)
{
    return !operation->value(fileExistedKey()).toBool() || operation->hasValue(backupOfFileKey());
}

// Opens the file that path names (a link followed) for writing on file; a
// file that refuses is replaced by a fresh copy of itself first.
template <typename Operation>
bool openForWriting(Operation *operation, QFile *file, const QString &path, QIODevice::OpenMode mode)
{
    QString reason;
    const QString fileName = linkedFile(path, &reason);
    if (fileName.isEmpty()) {
        operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(fileName);
    const QFileDevice::Permissions created = QFileDevice::ReadOwner | QFileDevice::WriteOwner
        | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (directory->openFile(file, fileName, mode, created, &reason))
        return true;

    const QString movedAside = backupFileName(fileName);
    QString ignored;
    if (!movedAside.isEmpty() && directory->rename(fileName, movedAside, &ignored)) {
        if (!directory->copyFile(movedAside, fileName, &reason)) {
            directory->rename(movedAside, fileName, &ignored);
        } else {
            const bool opened = directory->openFile(file, fileName, mode, created, &reason);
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
    QString reason;
    const QString fileName = linkedFile(operation->arguments().value(0), &reason);
    const QString backup = operation->value(backupOfFileKey()).toString();
    if (backup.isEmpty() && operation->value(fileExistedKey()).toBool())
        return true;
    if (fileName.isEmpty()) {
        operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot restore backup file for \"%1\": %2")
            .arg(QDir::toNativeSeparators(operation->arguments().value(0)), reason));
        return false;
    }
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = directoryOf(fileName);
    if (!backup.isEmpty() && !existsBeneath(*directory, backup)) {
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
    if (directory->rename(backup, fileName, &reason))
        return true;
    operation->setError(UpdateOperation::OperationFailed, Operation::tr("Cannot restore backup file for \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName), reason));
    return false;
}

} // namespace ZvUpdater

#endif // ZVUPDATER_UPDATEOPERATIONS_H
