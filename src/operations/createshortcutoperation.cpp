#include "createshortcutoperation.h"

#include <common/fileutils.h>
#include <common/globals.h>
#include <updater/updateoperations.h>

#include <QDir>
#include <QFileInfo>

namespace Karvo {

static const QString scCreatedDirs = QStringLiteral("createddirs");

// The rest of the first entry that begins with the prefix, which leaves the
// list; empty when none does.
static QString takeArgument(const QString &prefix, QStringList *list)
{
    for (int i = 0; i < list->size(); ++i) {
        if (list->at(i).startsWith(prefix))
            return list->takeAt(i).mid(prefix.size());
    }
    return QString();
}

CreateShortcutOperation::CreateShortcutOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("CreateShortcut"));
}

void CreateShortcutOperation::ensureOptionalArgumentsRead()
{
    if (m_optionalArgumentsRead)
        return;
    m_optionalArgumentsRead = true;

    QStringList args = arguments();
    m_iconId = takeArgument(QStringLiteral("iconId="), &args);
    m_iconPath = takeArgument(QStringLiteral("iconPath="), &args);
    m_workingDirectory = takeArgument(QStringLiteral("workingDirectory="), &args);
    m_description = takeArgument(QStringLiteral("description="), &args);
    setArguments(args);
}

void CreateShortcutOperation::backup()
{
    ensureOptionalArgumentsRead();
    const QStringList args = parsePerformOperationArguments();
    if (args.size() < 2)
        return;

    QStringList createdDirs;
    QString directory = QFileInfo(args.at(1)).absolutePath();
    while (!QFileInfo::exists(directory) && !QDir(directory).isRoot()) {
        createdDirs.append(directory);
        directory = QFileInfo(directory).absolutePath();
    }
    setValue(scCreatedDirs, createdDirs);
}

bool CreateShortcutOperation::performOperation()
{
    ensureOptionalArgumentsRead();
    if (!checkArgumentCount(2, 3, tr("<target> <link location> [target arguments] [\"workingDirectory=...\"] "
            "[\"iconPath=...\"] [\"iconId=...\"] [\"description=...\"]"))) {
        return false;
    }

    const QString linkLocation = parsePerformOperationArguments().at(1);
    const QString linkFolder = QFileInfo(linkLocation).absolutePath().trimmed();
    QString reason;
    if (!QFileInfo::exists(linkFolder) && !createDirectory(linkFolder, &reason, true)) {
        setError(OperationFailed, tr("Cannot create directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(linkFolder), reason));
        return false;
    }

    // A directory or anything else that is not a file stays where it is.
    QString errorText;
    if (!ZvUpdater::isReplaceable(linkLocation))
        errorText = tr("The path is neither a file nor a symbolic link.");
    else if (deleteFileNowOrLater(linkLocation, &errorText))
        return true;
    setError(OperationFailed, tr("Failed to overwrite \"%1\": %2")
        .arg(QDir::toNativeSeparators(linkLocation), errorText));
    return false;
}

bool CreateShortcutOperation::undoOperation()
{
    ensureOptionalArgumentsRead();
    const QStringList args = parsePerformOperationArguments();
    if (args.size() < 2)
        return true;

    const QString linkLocation = args.at(1);
    if (!ZvUpdater::isReplaceable(linkLocation) || !deleteFileNowOrLater(linkLocation))
        qCWarning(lcInstallerInstallLog) << "Cannot delete:" << linkLocation;

    const QStringList createdDirs = value(scCreatedDirs).toStringList();
    for (const QString &directory : createdDirs) {
        removeSystemGeneratedFiles(directory);
        if (!QDir().rmdir(directory))
            break;
    }
    return true;
}

bool CreateShortcutOperation::testOperation()
{
    return true;
}

} // namespace Karvo
