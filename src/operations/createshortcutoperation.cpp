#include "createshortcutoperation.h"

#include <common/confineddirectory.h>
#include <common/globals.h>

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
    while (ConfinedDirectory::forPath(directory)->entryType(directory) == ConfinedDirectory::EntryType::None
           && !QDir(directory).isRoot()) {
        createdDirs.append(directory);
        directory = QFileInfo(directory).absolutePath();
    }
    setValue(scCreatedDirs, createdDirs);
}

// Whether what stands at the path may be removed: a file or a link.
static bool isReplaceable(const ConfinedDirectory &directory, const QString &path)
{
    const ConfinedDirectory::EntryType type = directory.entryType(path);
    return type != ConfinedDirectory::EntryType::Directory && type != ConfinedDirectory::EntryType::Other;
}

bool CreateShortcutOperation::performOperation()
{
    ensureOptionalArgumentsRead();
    if (!checkArgumentCount(2, 3, tr("<target> <link location> [target arguments] [\"workingDirectory=...\"] "
            "[\"iconPath=...\"] [\"iconId=...\"] [\"description=...\"]"))) {
        return false;
    }

    const QString linkLocation = QFileInfo(parsePerformOperationArguments().at(1)).absoluteFilePath();
    const QString linkFolder = QFileInfo(linkLocation).absolutePath().trimmed();
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(linkLocation);
    QString reason;
    if (!ConfinedDirectory::forPath(linkFolder)->makeDirectory(linkFolder, &reason)) {
        setError(OperationFailed, tr("Cannot create directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(linkFolder), reason));
        return false;
    }

    // A directory or anything else that is not a file stays where it is.
    if (!isReplaceable(*directory, linkLocation))
        reason = tr("The path is neither a file nor a symbolic link.");
    else if (directory->removeFile(linkLocation, &reason))
        return true;
    setError(OperationFailed, tr("Failed to overwrite \"%1\": %2")
        .arg(QDir::toNativeSeparators(linkLocation), reason));
    return false;
}

bool CreateShortcutOperation::undoOperation()
{
    ensureOptionalArgumentsRead();
    const QStringList args = parsePerformOperationArguments();
    if (args.size() < 2)
        return true;

    const QString linkLocation = QFileInfo(args.at(1)).absoluteFilePath();
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(linkLocation);
    QString reason;
    if (!isReplaceable(*directory, linkLocation) || !directory->removeFile(linkLocation, &reason))
        qCWarning(lcInstallerInstallLog) << "Cannot delete:" << args.at(1);

    const QStringList createdDirs = value(scCreatedDirs).toStringList();
    for (const QString &folder : createdDirs) {
        const std::shared_ptr<ConfinedDirectory> parent = ConfinedDirectory::forPath(folder);
        parent->removeFile(folder + QStringLiteral("/.DS_Store"), &reason);
        if (!parent->removeEmptyDirectory(folder, &reason))
            break;
    }
    return true;
}

bool CreateShortcutOperation::testOperation()
{
    return true;
}

} // namespace Karvo
