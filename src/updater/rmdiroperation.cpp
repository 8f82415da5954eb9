#include "rmdiroperation.h"
#include "updateoperations.h"

#include <common/confinement/confineddirectory.h>
#include <common/fileutils.h>

#include <QDir>
#include <QFileInfo>

namespace ZvUpdater {

static const QString scRemoved = QStringLiteral("removed");
// The owner, group and mode the removed folder had (EntryOwnership::toText()).
static const QString scOwnership = QStringLiteral("ownership");

RmdirOperation::RmdirOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Rmdir"));
    setValue(scRemoved, false);
}

void RmdirOperation::backup()
{
}

bool RmdirOperation::performOperation()
{
    if (!checkArgumentCount(1, 3, tr("<file to remove> [UNDOOPERATION, \"\"]")))
        return false;

    const QString path = arguments().at(0);
    // Another user's entry at the path, a folder or not, stays.
    if (leavesOthersEntry(path))
        return true;
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = Karvo::ConfinedDirectory::forPath(path);
    if (directory->entryType(path) != Karvo::ConfinedDirectory::EntryType::Directory) {
        setError(OperationFailed, tr("Cannot remove directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), tr("The directory does not exist.")));
        return false;
    }

    QString reason;
    const Karvo::EntryOwnership ownership = directory->entryOwnership(path);
    const bool removed = directory->removeEmptyDirectory(path, &reason);
    setValue(scRemoved, removed);
    if (removed && ownership.isValid())
        setValue(scOwnership, ownership.toText());
    if (!removed) {
        setError(OperationFailed, tr("Cannot remove directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    return true;
}

bool RmdirOperation::undoOperation()
{
    if (!value(scRemoved).toBool())
        return true;
    if (skipUndoOperation())
        return true;

    // Made again as it was: another user's open folder is open again. An
    // entry the installation put there since stays, and so does another
    // user's, which the run names.
    const QString path = QDir::cleanPath(arguments().value(0));
    const std::shared_ptr<Karvo::ConfinedDirectory> directory = Karvo::ConfinedDirectory::forPath(path);
    if (!isLeftEmpty(this, *directory, path))
        return true;
    const Karvo::EntryOwnership ownership = Karvo::EntryOwnership::fromText(value(scOwnership).toString());
    QString reason;
    if (directory->makeDirectoryAs(path, ownership, &reason))
        return true;
    setError(OperationFailed, tr("Cannot recreate directory \"%1\": %2")
        .arg(QFileInfo(path).fileName(), reason));
    return false;
}

bool RmdirOperation::testOperation()
{
    return true;
}

} // namespace ZvUpdater
