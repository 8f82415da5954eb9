#include "mkdiroperation.h"
#include "updateoperations.h"

#include <common/confinement/confineddirectory.h>
#include <common/fileutils.h>
#include <core/packagemanagercore.h>

#include <QDir>
#include <QFileInfo>

namespace ZvUpdater {

static const QString scCreatedDir = QStringLiteral("createddir");

MkdirOperation::MkdirOperation(Karvo::PackageManagerCore *core)
    : UpdateOperation(core)
{
    setName(QStringLiteral("Mkdir"));
}

// The directory the operation makes: its argument absolute and cleaned, so
// that "a/../b" records and creates b and never names a.
static QString directoryPath(const QString &argument)
{
    return QDir::cleanPath(QFileInfo(QDir::fromNativeSeparators(argument)).absoluteFilePath());
}

// Records the topmost directory that performing will create. The folders
// above it that the installation made are as good as made here: the last
// step that holds them removes them, whichever it is.
void MkdirOperation::backup()
{
    const QString path = directoryPath(arguments().value(0));

    QString createdDir = QDir::rootPath();
    for (int i = 1; ; ++i) {
        const QString candidate = path.section(QLatin1Char('/'), 0, i);
        // A link that leads nowhere is there: it is not made, nor removed.
        const QFileInfo info(candidate);
        if (!info.exists() && !info.isSymLink()) {
            createdDir = candidate;
            break;
        }
        if (candidate == path)
            break;
    }
    const QString existing = createdDir == QDir::rootPath() ? path : QFileInfo(createdDir).path();
    const QString taken = topmostMadeByInstallation(existing);
    if (!taken.isEmpty())
        createdDir = taken;
    setValue(scCreatedDir, createdDir);
}

// Whether a folder stands at path, a link to one included; a link that
// leads nowhere is no folder.
static bool isDirectory(const Karvo::ConfinedDirectory &directory, const QString &path, QString *errorString)
{
    const QString linked = directory.linkedPath(path, errorString);
    if (linked.isEmpty())
        return false;
    if (directory.entryType(linked) == Karvo::ConfinedDirectory::EntryType::Directory)
        return true;
    *errorString = MkdirOperation::tr("\"%1\" is a link that leads to no folder.").arg(QDir::toNativeSeparators(path));
    return false;
}

bool MkdirOperation::performOperation()
{
    if (!checkArgumentCount(1, 3))
        return false;

    const QString path = arguments().at(0);
    QString reason;
    const QString directory = directoryPath(path);
    const std::shared_ptr<Karvo::ConfinedDirectory> confined = Karvo::ConfinedDirectory::forPath(directory);
    if (!confined->makeDirectory(directory, &reason) || !isDirectory(*confined, directory, &reason)) {
        setError(OperationFailed, tr("Cannot create directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    return true;
}

// Whether a folder that holds nothing stands at path.
static bool isEmptyFolder(const QString &path)
{
    const QFileInfo info(path);
    return info.isDir() && !info.isSymLink()
        && QDir(path).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool MkdirOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QString dirName = directoryToRemove();
    if (QDir::cleanPath(dirName) == QDir::rootPath() || !QFileInfo::exists(dirName))
        return true;

    // Files and links go only with force; a folder that holds another mount
    // is left, and so are the folders above it. Another user's entry is left
    // too, with the folders that hold it, and the undo still succeeds; so
    // is a folder that holds entries this step did not make (an update put
    // its own there). A folder that is empty and cannot go fails it, and so
    // does a mount left in the tree: the top stays for it.
    const QString top = topToRemove(dirName);
    if (top.isEmpty())
        return true;
    QString errorText;
    QStringList left;
    QList<QPair<QString, QString>> stayed;
    bool mountLeft = false;
    const bool removed = Karvo::ConfinedDirectory::forPath(top)->removeTree(top, value(QStringLiteral("forceremoval")).toBool(),
        [&errorText, &left, &stayed, &mountLeft](Karvo::ConfinedDirectory::RemovalFailure failure,
                                                 const QString &path, const QString &reason) {
            switch (failure) {
            case Karvo::ConfinedDirectory::RemovalFailure::Mount:
                mountLeft = true;
                left.append(path);
                return true;
            case Karvo::ConfinedDirectory::RemovalFailure::OthersEntry:
                left.append(path);
                return true;
            case Karvo::ConfinedDirectory::RemovalFailure::Directory:
                stayed.append({ path, reason });
                return true;
            case Karvo::ConfinedDirectory::RemovalFailure::File:
                break;
            }
            errorText = reason;
            return false;
        });
    for (const QString &path : std::as_const(left))
        addPathNotRemoved(path);
    for (const auto &[path, reason] : std::as_const(stayed)) {
        if (errorText.isEmpty() && (isEmptyFolder(path) || (mountLeft && path == top)))
            errorText = reason;
    }
    if (removed || errorText.isEmpty())
        return true;
    setError(OperationFailed, tr("Cannot remove directory \"%1\": %2").arg(QDir::toNativeSeparators(dirName),
        errorText));
    return false;
}

// The folder whose tree the undo removes: the recorded topmost one, or,
// where another installed step still holds it, the topmost below it that
// none holds, down to the argument. Those held stay with their other
// holders, whose undo takes them. Empty when the argument itself is held.
QString MkdirOperation::topToRemove(const QString &dirName) const
{
    if (value(QStringLiteral("uninstall-only")).toBool())
        return QDir::cleanPath(dirName);
    const QStringList chain = madeFolders(arguments().value(0), dirName);
    if (chain.isEmpty())
        return QDir::cleanPath(dirName);
    QString top;
    for (const QString &level : chain) {
        if (isShared(level))
            break;
        top = level;
    }
    return top;
}

// The recorded topmost directory, resolved against the target directory,
// else the argument; the argument itself for an "uninstall-only" operation.
QString MkdirOperation::directoryToRemove() const
{
    if (value(QStringLiteral("uninstall-only")).toBool())
        return directoryPath(arguments().value(0));
    QString dirName = value(scCreatedDir).toString();
    // Without a target directory the marker would become the root.
    const QString targetDir = packageManager() ? packageManager()->value(QStringLiteral("TargetDir")) : QString();
    if (!targetDir.isEmpty())
        dirName = Karvo::replacePath(dirName, QStringLiteral("@RELOCATABLE_PATH@"), targetDir);
    return dirName.isEmpty() ? directoryPath(arguments().value(0)) : dirName;
}

QStringList madeFolders(const QString &directory, const QString &createdDir)
{
    const QString top = QDir::cleanPath(createdDir);
    const QString path = directoryPath(directory);
    if (createdDir.isEmpty() || top == QDir::rootPath() || !Karvo::isPathInside(path, top))
        return {};
    QStringList folders;
    for (QString level = path; level != top; level = QFileInfo(level).path())
        folders.append(level);
    folders.append(top);
    return folders;
}

// An operation undone only at uninstallation goes last and holds nothing.
Karvo::HeldEntries::Holding MkdirOperation::heldEntries() const
{
    if (value(QStringLiteral("uninstall-only")).toBool())
        return {};
    return { madeFolders(arguments().value(0), directoryToRemove()), {} };
}

bool MkdirOperation::testOperation()
{
    return true;
}

} // namespace ZvUpdater
