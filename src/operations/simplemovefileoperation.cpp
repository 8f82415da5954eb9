#include "simplemovefileoperation.h"

#include <common/confineddirectory.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <updater/updateoperations.h>

#include <QFileInfo>

namespace Karvo {

SimpleMoveFileOperation::SimpleMoveFileOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("SimpleMoveFile"));
}

void SimpleMoveFileOperation::backup()
{
}

bool SimpleMoveFileOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QStringList args = arguments();
    const QString source = args.at(0);
    const QString target = args.at(1);
    if (source.isEmpty() || target.isEmpty()) {
        setError(OperationFailed, tr("None of the arguments can be empty: source \"%1\", target \"%2\".")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
        return false;
    }

    // Each path is resolved beneath the installation when it lies there. The
    // file at the target goes only once the source has taken its place.
    const QString sourcePath = QFileInfo(source).absoluteFilePath();
    const QString targetPath = QFileInfo(target).absoluteFilePath();
    const std::shared_ptr<ConfinedDirectory> from = ConfinedDirectory::forPath(sourcePath);
    const std::shared_ptr<ConfinedDirectory> to = ConfinedDirectory::forPath(targetPath);
    QString setAside;
    QString reason;
    const ConfinedDirectory::EntryType existing = to->entryType(targetPath);
    if (existing != ConfinedDirectory::EntryType::None) {
        if (existing != ConfinedDirectory::EntryType::Directory)
            setAside = ZvUpdater::backupFileName(targetPath);
        if (setAside.isEmpty() || !to->rename(targetPath, setAside, &reason)) {
            setError(OperationFailed, tr("Cannot move file from \"%1\" to \"%2\", because the target path exists "
                "and is not removable.").arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
            return false;
        }
    }

    if (!to->renameFrom(*from, sourcePath, targetPath, &reason, ConfinedDirectory::RenameMode::NoReplace)) {
        if (!setAside.isEmpty())
            to->rename(setAside, targetPath, &reason);
        setError(OperationFailed, tr("Cannot move file \"%1\" to \"%2\": %3").arg(QDir::toNativeSeparators(source),
            QDir::toNativeSeparators(target), reason));
        return false;
    }
    if (!setAside.isEmpty() && !to->removeFile(setAside, &reason)) {
        qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot remove the replaced file, kept as \"%1\".")
            .arg(QDir::toNativeSeparators(setAside));
    }

    emit outputTextChanged(tr("Moving file \"%1\" to \"%2\".").arg(QDir::toNativeSeparators(source),
        QDir::toNativeSeparators(target)));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QStringList args = arguments();
    if (args.size() < 2)
        return true;

    const QString source = args.at(0);
    const QString target = args.at(1);
    // Never over a file that took the source's place since.
    const QString sourcePath = QFileInfo(source).absoluteFilePath();
    const QString targetPath = QFileInfo(target).absoluteFilePath();
    QString reason;
    ConfinedDirectory::forPath(sourcePath)->renameFrom(*ConfinedDirectory::forPath(targetPath), targetPath,
        sourcePath, &reason, ConfinedDirectory::RenameMode::NoReplace);
    emit outputTextChanged(tr("Moving file \"%1\" to \"%2\".").arg(QDir::toNativeSeparators(target),
        QDir::toNativeSeparators(source)));
    return true;
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

} // namespace Karvo
