#include "copydirectoryoperation.h"
#include "madedirectories.h"

#include <common/binaryfileutils.h>
#include <common/confinement/confineddirectory.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <updater/updateoperations.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>

#include <utility>

namespace Karvo {

static const QString scFiles = QStringLiteral("files");
static const QString scForceOverwrite = QStringLiteral("forceOverwrite");
static const QString scCreatedDirs = QStringLiteral("createddirs");
// The device and inode of each entry of "files", in its order; empty where
// they could not be told.
static const QString scFileIdentities = QStringLiteral("fileidentities");

// Keeps the paths created so far, the newest first, with what they are, and
// stores them as the operation's "files" however the walk ends.
class AutoPush
{
    Q_DISABLE_COPY(AutoPush)

public:
    explicit AutoPush(CopyDirectoryOperation *operation)
        : m_operation(operation)
    {
    }

    ~AutoPush()
    {
        m_operation->setValue(scFiles, m_paths);
        m_operation->setValue(scFileIdentities, m_identities);
    }

    void push(const ConfinedDirectory &directory, const QString &path)
    {
        m_paths.prepend(path);
        m_identities.prepend(directory.entryIdentity(path));
    }

private:
    CopyDirectoryOperation *const m_operation;
    QStringList m_paths;
    QStringList m_identities;
};

static QString absolutePath(const QString &argument)
{
    return QDir::isAbsolutePath(argument) ? argument : QDir::currentPath() + QLatin1Char('/') + argument;
}

// The argument's directory part made absolute: the named directory for a
// path ending with a separator, else its parent.
static QString baseDirectory(const QString &argument)
{
    const QString absolute = absolutePath(argument);
    return QDir::cleanPath(absolute.left(qMax(absolute.lastIndexOf(QLatin1Char('/')), 1)));
}

// The argument made absolute and cleaned. One that ends in ".", ".." or a
// separator names the directory it leads to and keeps a separator at its end.
static QString cleanedSource(const QString &argument)
{
    const QString absolute = absolutePath(argument);
    const QString last = absolute.section(QLatin1Char('/'), -1);
    const QString cleaned = QDir::cleanPath(absolute);
    const bool itself = last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..");
    return itself && !cleaned.endsWith(QLatin1Char('/')) ? cleaned + QLatin1Char('/') : cleaned;
}

// The path relative to base when it lies inside base, whole components
// compared; else a null text.
static QString relativeInside(const QString &base, const QString &path)
{
    if (!isPathInside(path, base))
        return QString();
    if (path == base)
        return QStringLiteral("");
    return path.mid(base.endsWith(QLatin1Char('/')) ? base.size() : base.size() + 1);
}

static QString joined(const QString &base, const QString &relative)
{
    if (relative.isEmpty())
        return base;
    return base.endsWith(QLatin1Char('/')) ? base + relative : base + QLatin1Char('/') + relative;
}

// Whether the copy's root, where the source directory itself lands, is the
// source or lies inside it, as the file system finds both through links.
static bool landsInSource(const QString &source, const QString &sourceBase, const QString &targetBase)
{
    const QString realSource = QFileInfo(QDir::cleanPath(source)).canonicalFilePath();
    const QString realTarget = QFileInfo(targetBase).canonicalFilePath();
    if (realSource.isEmpty() || realTarget.isEmpty())
        return false;
    const QString root = joined(realTarget, relativeInside(sourceBase, QDir::cleanPath(source)));
    return isPathInside(root, realSource);
}

// A new file at destination in to with the content of the file at path,
// read beneath the installation when it lies there. Resources, which the
// metadata of a local repository comes from, are read through the
// toolkit's resource engine and written beneath to as well.
static bool copyInto(const ConfinedDirectory &to, const QString &path, const QString &destination,
    QString *errorString)
{
    if (!path.startsWith(QLatin1Char(':')))
        return to.copyFile(path, destination, errorString);
    QFile resource(path);
    if (!resource.open(QIODevice::ReadOnly)) {
        *errorString = resource.errorString();
        return false;
    }
    QFile copy;
    if (!to.openFile(&copy, destination, QIODevice::WriteOnly | QIODevice::NewOnly, resource.permissions(),
            errorString)) {
        return false;
    }
    try {
        blockingCopy(&resource, &copy, resource.size());
        return true;
    } catch (const Error &error) {
        *errorString = error.message();
    }
    copy.close();
    QString ignored;
    to.removeFile(destination, &ignored);
    return false;
}

CopyDirectoryOperation::CopyDirectoryOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("CopyDirectory"));
}

CopyDirectoryOperation::~CopyDirectoryOperation()
{
    discardRunBackups();
}

bool CopyDirectoryOperation::hasRunBackups() const
{
    return !m_setAside.isEmpty();
}

void CopyDirectoryOperation::discardRunBackups()
{
    const QList<SetAside> setAside = std::exchange(m_setAside, {});
    for (const SetAside &entry : setAside) {
        const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(entry.backup);
        QString reason;
        if (directory->isOwnEntry(entry.backup, entry.identity))
            directory->removeFile(entry.backup, &reason);
    }
}

void CopyDirectoryOperation::backup()
{
}

// With "forceOverwrite" a file or link at destination goes first, to a
// backup name beside it: a rollback in this run puts back the very entry,
// with its owner, mode and other names. A folder there, or another user's
// entry, stays, and stops the copy. errorString tells why it could not go.
bool CopyDirectoryOperation::setAside(const ConfinedDirectory &directory, const QString &destination,
    QString *errorString)
{
    const ConfinedDirectory::EntryType type = directory.entryType(destination);
    if (type == ConfinedDirectory::EntryType::None)
        return true;
    if (type == ConfinedDirectory::EntryType::Directory)
        return false;
    *errorString = ZvUpdater::othersEntryReason(destination);
    if (!errorString->isEmpty())
        return false;
    const QString backup = ZvUpdater::backupFileName(destination, errorString);
    if (backup.isEmpty() || !directory.rename(destination, backup, errorString))
        return false;
    m_setAside.append({ destination, backup, directory.entryIdentity(backup) });
    return true;
}

bool CopyDirectoryOperation::performOperation()
{
    if (!checkArgumentCount(2, 3, tr("<source> <target> [\"forceOverwrite\"]")))
        return false;

    const QStringList args = parsePerformOperationArguments();
    if (args.size() == 3 && args.at(2) != scForceOverwrite) {
        setError(InvalidArguments, tr("Invalid argument in %1: Third argument needs to be forceOverwrite, "
            "if specified.").arg(name()));
        return false;
    }
    const bool overwrite = args.size() == 3;

    const QString source = cleanedSource(args.at(0));
    const QString target = args.at(1);
    for (const QString &directory : { source, target }) {
        if (!QFileInfo(directory).isDir()) {
            setError(InvalidArguments, tr("Invalid argument in %1: Directory \"%2\" is invalid.")
                .arg(name(), QDir::toNativeSeparators(baseDirectory(directory))));
            return false;
        }
    }

    const QString sourceBase = baseDirectory(source);
    const QString targetBase = baseDirectory(target);
    if (landsInSource(source, sourceBase, targetBase)) {
        setError(InvalidArguments, tr("Invalid argument in %1: The copy of \"%2\" would land in the directory "
            "itself.").arg(name(), QDir::toNativeSeparators(QDir::cleanPath(source))));
        return false;
    }
    // The copies are made beneath the installation when they lie there, else
    // beneath the target's own folder, and what lies in the installation is
    // read beneath it: no link that leads out, made or swapped in before or
    // during the copy, is followed.
    const std::shared_ptr<ConfinedDirectory> to = ConfinedDirectory::open(targetBase);
    AutoPush created(this);
    const auto recordDirectories = qScopeGuard([this] { setValue(scCreatedDirs, m_createdDirectories); });

    QDirIterator it(QDir::cleanPath(source), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = relativeInside(sourceBase, path);
        if (relative.isNull()) {
            setError(OperationFailed, tr("Cannot copy \"%1\": it lies outside the source directory \"%2\".")
                .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(sourceBase)));
            return false;
        }
        const QString destination = joined(targetBase, relative);
        QString reason;
        if (info.isSymLink()) {
            const QString linkTarget = ConfinedDirectory::forPath(path)->symbolicLinkTarget(path, &reason);
            const QString inside = relativeInside(sourceBase, linkTarget);
            const QString newTarget = inside.isNull() ? linkTarget : joined(targetBase, inside);
            if (!linkTarget.isEmpty() && to->createSymbolicLink(QFile::encodeName(newTarget), destination, &reason)) {
                created.push(*to, destination);
                emit outputTextChanged(destination);
            } else if (to->entryType(destination) == ConfinedDirectory::EntryType::None) {
                // Only an entry in the way keeps a link from being made.
                setError(OperationFailed, tr("Cannot copy file \"%1\" to \"%2\": %3").arg(
                    QDir::toNativeSeparators(path), QDir::toNativeSeparators(destination), reason));
                return false;
            }
        } else if (info.isDir()) {
            if (!makeDirectoryRecorded(*to, destination, &m_createdDirectories, &reason)) {
                setError(InvalidArguments, tr("Cannot create directory \"%1\".")
                    .arg(QDir::toNativeSeparators(destination)) + QLatin1Char(' ') + reason);
                return false;
            }
        } else if (m_excludedFiles.contains(relative)) {
            emit outputTextChanged(destination);
        } else {
            if (overwrite && !setAside(*to, destination, &reason)) {
                const QString text = tr("Failed to overwrite \"%1\".").arg(QDir::toNativeSeparators(destination));
                setError(OperationFailed, reason.isEmpty() ? text : text + QLatin1Char(' ') + reason);
                return false;
            }
            if (!copyInto(*to, path, destination, &reason)) {
                setError(OperationFailed, tr("Cannot copy file \"%1\" to \"%2\": %3").arg(QDir::toNativeSeparators(path),
                    QDir::toNativeSeparators(destination), reason));
                return false;
            }
            created.push(*to, destination);
            emit outputTextChanged(destination);
        }
    }
    return true;
}

void CopyDirectoryOperation::setExcludedFiles(const QSet<QString> &relativePaths)
{
    m_excludedFiles = relativePaths;
}

bool CopyDirectoryOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;
    if (!checkArgumentCount(2, 3))
        return false;

    // Beneath the installation when the files lie there. A folder goes once
    // its copied files are gone, only when this copy made it; a stored
    // operation that did not record its folders removes each file's folder
    // once empty.
    const bool recorded = hasValue(scCreatedDirs);
    const QStringList made = value(scCreatedDirs).toStringList();
    QStringList remaining;
    QStringList remainingIdentities;
    // The copies that another installed step holds too stay this step's
    // while its undo has not ended.
    QStringList shared;
    QStringList sharedIdentities;
    const QStringList files = value(scFiles).toStringList();
    const QStringList identities = value(scFileIdentities).toStringList();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &path = files.at(i);
        const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(path);
        // What another user put in a copy's place, or on the way there,
        // stays.
        const QString identity = identities.size() == files.size() ? identities.at(i) : QString();
        if (ZvUpdater::isRefilledSince(this, *directory, path, identity))
            continue;
        // A copy that another installed step holds stays with it.
        const ConfinedDirectory::Place place = directory->placeOf(path, identity);
        if (place == ConfinedDirectory::Place::Shared) {
            shared.append(path);
            sharedIdentities.append(identity);
            continue;
        }
        if (place == ConfinedDirectory::Place::Others) {
            if (directory->entryType(path) == ConfinedDirectory::EntryType::None) {
                keepOthersEntry(path);
            } else {
                ZvUpdater::leaveChangedEntry(this, path, QStringLiteral("\"%1\" is not the copy made there and "
                    "stays.").arg(QDir::toNativeSeparators(path)));
            }
            continue;
        }
        QString reason;
        if (!directory->removeFile(path, &reason)) {
            remaining.append(path);
            remainingIdentities.append(identity);
            continue;
        }
        if (!recorded) {
            directory->removeEmptyDirectory(QFileInfo(path).absolutePath(), &reason);
        } else {
            for (QString folder = QFileInfo(path).absolutePath();
                 made.contains(folder) && !ZvUpdater::isShared(*directory, folder)
                     && directory->removeEmptyDirectory(folder, &reason);
                 folder = QFileInfo(folder).path()) {
            }
        }
        emit outputTextChanged(path);
    }
    // Rolled back in the run that copied: what the copies replaced comes
    // back, unless another user has taken its backup, and every folder the
    // copy made goes once empty, deepest first.
    for (auto entry = m_setAside.crbegin(); entry != m_setAside.crend(); ++entry) {
        const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(entry->path);
        QString reason;
        if (!directory->isOwnEntry(entry->backup, entry->identity)) {
            ZvUpdater::leaveChangedEntry(this, entry->backup);
        } else if (!directory->renameFrom(*directory, entry->backup, entry->path, &reason,
                                          ConfinedDirectory::RenameMode::NoReplace)) {
            qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot put back \"%1\", kept as \"%2\": %3")
                .arg(QDir::toNativeSeparators(entry->path), QDir::toNativeSeparators(entry->backup), reason);
        }
    }
    m_setAside.clear();
    removeEmptyDirectories(m_createdDirectories);

    const bool undone = remaining.isEmpty();
    setValue(scFiles, undone ? remaining : remaining + shared);
    setValue(scFileIdentities, undone ? remainingIdentities : remainingIdentities + sharedIdentities);
    if (undone)
        return true;
    setError(OperationFailed, tr("Cannot remove file \"%1\".").arg(QDir::toNativeSeparators(remaining.first())));
    return false;
}

void CopyDirectoryOperation::settle()
{
    const QStringList files = value(scFiles).toStringList();
    QStringList identities = value(scFileIdentities).toStringList();
    if (!ZvUpdater::markSettled(this) || identities.size() != files.size())
        return;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &path = files.at(i);
        identities[i] = ZvUpdater::settledIdentity(*ConfinedDirectory::forPath(path), path, identities.at(i));
    }
    setValue(scFileIdentities, identities);
}

HeldEntries::Holding CopyDirectoryOperation::heldEntries() const
{
    return { value(scFiles).toStringList() + value(scCreatedDirs).toStringList(), {} };
}

bool CopyDirectoryOperation::testOperation()
{
    return true;
}

} // namespace Karvo
