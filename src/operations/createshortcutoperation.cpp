#include "createshortcutoperation.h"

#include <common/confinement/confineddirectory.h>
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
    while (ConfinedDirectory::forPath(directory)->entryType(directory) == ConfinedDirectory::EntryType::None
           && !QDir(directory).isRoot()) {
        createdDirs.append(directory);
        directory = QFileInfo(directory).absolutePath();
    }
    setValue(scCreatedDirs, createdDirs);
}

// No shortcut file is written here, so what stands at the link location
// is not this operation's: it stays, at perform and at undo.
bool CreateShortcutOperation::performOperation()
{
    ensureOptionalArgumentsRead();
    if (!checkArgumentCount(2, 3, tr("<target> <link location> [target arguments] [\"workingDirectory=...\"] "
            "[\"iconPath=...\"] [\"iconId=...\"] [\"description=...\"]"))) {
        return false;
    }

    const QString linkLocation = QFileInfo(parsePerformOperationArguments().at(1)).absoluteFilePath();
    const QString linkFolder = QFileInfo(linkLocation).absolutePath().trimmed();
    QString reason;
    if (!ConfinedDirectory::forPath(linkFolder)->makeDirectory(linkFolder, &reason)) {
        setError(OperationFailed, tr("Cannot create directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(linkFolder), reason));
        return false;
    }
    return true;
}

// Removes the folders made for the link location, deepest first, up to the
// first that is not empty.
bool CreateShortcutOperation::undoOperation()
{
    ensureOptionalArgumentsRead();
    const QStringList createdDirs = value(scCreatedDirs).toStringList();
    for (const QString &folder : createdDirs) {
        const std::shared_ptr<ConfinedDirectory> parent = ConfinedDirectory::forPath(folder);
        // One that another installed step holds stays, and so do those above.
        if (ZvUpdater::isShared(*parent, folder))
            break;
        QString reason;
        parent->removeFile(folder + QStringLiteral("/.DS_Store"), &reason);
        if (!parent->removeEmptyDirectory(folder, &reason))
            break;
    }
    return true;
}

HeldEntries::Holding CreateShortcutOperation::heldEntries() const
{
    return { value(scCreatedDirs).toStringList(), {} };
}

bool CreateShortcutOperation::testOperation()
{
    return true;
}

} // namespace Karvo
