#include "simplemovefileoperation.h"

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

    // The file at the target goes only once the source has taken its place.
    QString setAside;
    if (entryExists(target)) {
        const QFileInfo info(target);
        const bool directory = info.isDir() && !info.isSymLink();
        if (!directory)
            setAside = ZvUpdater::backupFileName(target);
        if (directory || !QFile::rename(target, setAside)) {
            setError(OperationFailed, tr("Cannot move file from \"%1\" to \"%2\", because the target path exists "
                "and is not removable.").arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
            return false;
        }
    }

    QFile file(source);
    if (!file.rename(target)) {
        if (!setAside.isEmpty())
            QFile::rename(setAside, target);
        setError(OperationFailed, tr("Cannot move file \"%1\" to \"%2\": %3").arg(QDir::toNativeSeparators(source),
            QDir::toNativeSeparators(target), file.errorString()));
        return false;
    }
    if (!setAside.isEmpty() && !deleteFileNowOrLater(setAside)) {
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
    QFile::rename(target, source);
    emit outputTextChanged(tr("Moving file \"%1\" to \"%2\".").arg(QDir::toNativeSeparators(target),
        QDir::toNativeSeparators(source)));
    return true;
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

} // namespace Karvo
