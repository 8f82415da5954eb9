#include "installiconsoperation.h"

#include "madedirectories.h"
#include "textfileoperations.h"
#include "xdgdatadirectory.h"

#include <common/confinement/confineddirectory.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/confinement/ownershipcheck.h>
#include <core/packagemanagercore.h>
#include <updater/updateoperations.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <optional>

namespace Karvo {

static const QString scDirectory = QStringLiteral("directory");
static const QString scFiles = QStringLiteral("files");
static const QString scBackupFiles = QStringLiteral("backupfiles");
static const QString scCreatedDirectories = QStringLiteral("createddirectories");
// One entry per pair of "files": the owner, group and mode the source file
// had (EntryOwnership::toText()), which it gets again when it goes back.
static const QString scFileOwnerships = QStringLiteral("fileownerships");
// One entry per pair of "backupfiles": the identity of the kept icon.
static const QString scBackupIdentities = QStringLiteral("backupidentities");
// Pairs: a folder of the source tree that the walk visited, each before the
// folders it holds, and its owner, group and mode (EntryOwnership::toText()),
// which it gets again when the undo makes it again.
static const QString scSourceDirectories = QStringLiteral("sourcedirectories");

// The destination renamed after the vendor: the prefix, the source's base
// name from its first "-" on, a "." and the source's complete suffix.
static QString vendorName(const QString &destination, const QString &source, const QString &vendor)
{
    const QFileInfo info(source);
    const QString baseName = info.baseName();
    const int dash = baseName.indexOf(QLatin1Char('-'));
    const QString rest = dash < 0 ? QString() : baseName.mid(dash);
    return QFileInfo(destination).path() + QLatin1Char('/') + vendor + rest + QLatin1Char('.') + info.completeSuffix();
}

// The list as pairs; an unpaired last entry is left out with a warning.
static QStringList pairedValues(const InstallIconsOperation &operation, const QString &key)
{
    QStringList list = operation.value(key).toStringList();
    if (list.size() % 2 != 0) {
        qCWarning(lcInstallerInstallLog) << "Ignoring the unpaired last entry" << list.last() << "of" << key
                                         << "in" << operation.name();
        list.removeLast();
    }
    return list;
}

// Whether a folder the icons come from or go back to belongs to root or to
// the user the run acts for; another user's folder is neither read nor
// written.
static bool isOwnFolder(const ConfinedDirectory &directory, const QString &path)
{
    return directory.entryType(path) == ConfinedDirectory::EntryType::Directory
        && directory.isOwnEntry(path, QString());
}

// Writes the regular file open on file to destination beneath to in one
// rename, with the file's permissions; a link at destination is replaced,
// never written through.
static bool copyIcon(QFile *file, const ConfinedDirectory &to, const QString &destination, QString *errorText)
{
    const QByteArray content = file->readAll();
    if (file->error() != QFileDevice::NoError) {
        *errorText = file->errorString();
        return false;
    }
    return to.writeFile(destination, content, fileMode(*file), errorText);
}

// Another user's entry in the source, or the file of theirs it leads to,
// stays where it stands, and says so, naming the owner where it is known.
static void leaveOthersEntry(const QString &path, std::optional<uid_t> owner)
{
    qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("\"%1\" belongs to %2 and stays where it is.")
        .arg(QDir::toNativeSeparators(path), owner ? OwnershipCheck::userText(*owner) : QStringLiteral("another user"));
}

// Another user's entry where the icons go back stays: beneath the
// installation the run names it once with the others it leaves, elsewhere
// a warning names it now.
static void leaveOthersSource(InstallIconsOperation *operation, const ConfinedDirectory &from, const QString &path)
{
    if (from.path() != QDir::rootPath())
        operation->keepOthersEntry(path);
    else
        leaveOthersEntry(path, from.entryOwner(path));
}

InstallIconsOperation::InstallIconsOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("InstallIcons"));
}

QString InstallIconsOperation::targetDirectory()
{
    if (!hasValue(scDirectory)) {
        QStringList made;
        setValue(scDirectory, xdgDataDirectory(packageManager(), QStringLiteral("icons"), QStringLiteral("tmpfile"),
                                               &made));
        setValue(scCreatedDirectories, made);
    }
    return value(scDirectory).toString();
}

void InstallIconsOperation::backup()
{
}

bool InstallIconsOperation::performOperation()
{
    if (!checkArgumentCount(1, 2, tr("<source path> [vendor prefix]")))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString source = args.at(0);
    const QString vendor = args.value(1);
    if (source.isEmpty()) {
        setError(InvalidArguments, tr("Invalid Argument: source directory must not be empty."));
        return false;
    }

    // The source is a folder of root's or the run's user's, reached beneath
    // the folder that holds it.
    const std::shared_ptr<ConfinedDirectory> from = ConfinedDirectory::forPath(QFileInfo(source).absoluteFilePath());
    QString reason;
    const QString sourcePath = from->linkedPath(QFileInfo(source).absoluteFilePath(), &reason);
    const ConfinedDirectory::EntryType sourceType = sourcePath.isEmpty() ? ConfinedDirectory::EntryType::None
                                                                         : from->entryType(sourcePath);
    if (sourceType != ConfinedDirectory::EntryType::Directory) {
        if (reason.isEmpty() && sourceType == ConfinedDirectory::EntryType::None)
            reason = tr("It does not exist.");
        else if (reason.isEmpty())
            reason = tr("It is not a directory.");
        setError(OperationFailed, tr("Cannot read the source directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(source), reason));
        return false;
    }
    if (!isOwnFolder(*from, sourcePath)) {
        setError(OperationFailed, tr("Cannot read the source directory \"%1\": It belongs to another user.")
            .arg(QDir::toNativeSeparators(source)));
        return false;
    }

    const QString target = targetDirectory();
    const std::shared_ptr<ConfinedDirectory> to = ConfinedDirectory::open(target);
    QStringList files;
    QStringList fileOwnerships;
    QStringList backupFiles;
    QStringList backupIdentities;
    QStringList createdDirectories = value(scCreatedDirectories).toStringList();
    QStringList sourceDirectories { sourcePath, from->entryOwnership(sourcePath).toText() };
    const auto storeValues = [&] {
        setValue(scFiles, files);
        setValue(scFileOwnerships, fileOwnerships);
        setValue(scBackupFiles, backupFiles);
        setValue(scBackupIdentities, backupIdentities);
        setValue(scCreatedDirectories, createdDirectories);
        setValue(scSourceDirectories, sourceDirectories);
    };
    // The values describe the work done however the walk ends.
    auto stored = qScopeGuard(storeValues);
    const auto fail = [&](const QString &errorText) {
        setError(OperationFailed, errorText);
        storeValues();
        stored.dismiss();
        undoOperation();
        return false;
    };
    // Only what is the installation's own leaves the source.
    const auto removeOwn = [&from](const QString &path, bool folder) {
        QString ignored;
        if (!from->isOwnEntry(path, QString()))
            return;
        if (folder)
            from->removeEmptyDirectory(path, &ignored);
        else
            from->removeFile(path, &ignored);
    };

    const PackageManagerCore *core = packageManager();
    const QDir sourceDir(sourcePath);
    // Another user's folders, whose entries stay with them.
    QStringList othersFolders;
    // The installation's own links to folders and special files, which go
    // with the source once the walk is done.
    QStringList leftovers;
    QDirIterator it(sourcePath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (std::any_of(othersFolders.cbegin(), othersFolders.cend(),
                        [&path](const QString &folder) { return isPathInside(path, folder); })) {
            continue;
        }
        if (core && (core->status() == PackageManagerCore::Failure || core->status() == PackageManagerCore::Canceled))
            return true;
        const QFileInfo info = it.fileInfo();
        if (!from->isOwnEntry(path, QString())) {
            leaveOthersEntry(path, from->entryOwner(path));
            if (info.isDir() && !info.isSymLink())
                othersFolders.append(path);
            continue;
        }
        // A FIFO, socket or device (or a link to one) is never opened: that
        // may wait for ever.
        if (info.exists() && !info.isDir() && !info.isFile()) {
            leftovers.append(path);
            continue;
        }

        QString destination = target + QLatin1Char('/') + sourceDir.relativeFilePath(path);
        emit outputTextChanged(destination);

        if (info.isDir()) {
            if (info.isSymLink())
                leftovers.append(path);
            else
                sourceDirectories << path << from->entryOwnership(path).toText();
            if (QFileInfo::exists(destination)) {
                recordMadeByInstallation(destination, &createdDirectories);
                continue;
            }
            if (!to->makeDirectory(destination, &reason)) {
                return fail(tr("Cannot create directory \"%1\": %2")
                    .arg(QDir::toNativeSeparators(destination), reason));
            }
            createdDirectories.prepend(destination);
            continue;
        }

        // The icon is read from the file looked at: one that another user
        // put in its place since stays.
        QFile file;
        QString errorText;
        if (!from->openFile(&file, path, QIODevice::ReadOnly, {}, &errorText)) {
            return fail(tr("Failed to copy file \"%1\": %2")
                .arg(QDir::toNativeSeparators(destination), errorText));
        }
        if (!from->isOwnFile(file.handle(), QString())) {
            leaveOthersEntry(path, EntryOwnership::ofFile(file.handle()).owner());
            continue;
        }
        if (!vendor.isEmpty())
            destination = vendorName(destination, path, vendor);
        if (entryExists(destination)) {
            QString backupName;
            try {
                backupName = generateTemporaryFileName(destination);
            } catch (const Karvo::Error &error) {
                return fail(tr("Cannot prepare to backup file \"%1\": %2")
                    .arg(QDir::toNativeSeparators(destination), error.message()));
            }
            // The icon itself is kept under a second name; where none can be
            // made, a copy with its owner and mode.
            if (!to->link(destination, backupName, &errorText)
                    && !to->copyFile(destination, backupName, &errorText, QString(), EntryOwnership::ofSource())) {
                return fail(tr("Cannot backup file \"%1\": %2")
                    .arg(QDir::toNativeSeparators(destination), errorText));
            }
            backupFiles << destination << backupName;
            backupIdentities << to->entryIdentity(backupName);
            if (!to->removeFile(destination, &errorText)) {
                return fail(tr("Failed to overwrite \"%1\": %2")
                    .arg(QDir::toNativeSeparators(destination), errorText));
            }
        }

        if (!copyIcon(&file, *to, destination, &errorText)) {
            return fail(tr("Failed to copy file \"%1\": %2")
                .arg(QDir::toNativeSeparators(destination), errorText));
        }
        const QString ownership = EntryOwnership::ofFile(file.handle()).toText();
        removeOwn(path, false);
        files << path << destination;
        fileOwnerships << ownership;
    }

    // What the walk leaves of the source goes, but for another user's
    // entries and the folders that hold them: the installation's own links
    // to folders and special files, then its folders once empty, deepest
    // first.
    for (const QString &path : std::as_const(leftovers))
        removeOwn(path, false);
    for (qsizetype i = sourceDirectories.size() - 2; i >= 0; i -= 2)
        removeOwn(sourceDirectories.at(i), true);
    return true;
}

bool InstallIconsOperation::undoOperation()
{
    // Icons go back only into the folder they came from: one that another
    // user put in its place is left, and named.
    const QStringList files = pairedValues(*this, scFiles);
    const QStringList sourceDirectories = pairedValues(*this, scSourceDirectories);
    const QString sourceRoot = QFileInfo(arguments().value(0)).absoluteFilePath();
    const std::shared_ptr<ConfinedDirectory> from = ConfinedDirectory::forPath(sourceRoot);
    QString reason;
    const QString sourcePath = files.isEmpty() && sourceDirectories.isEmpty()
        ? QString() : from->linkedPath(sourceRoot, &reason);
    const ConfinedDirectory::EntryType sourceType = sourcePath.isEmpty() ? ConfinedDirectory::EntryType::Other
                                                                         : from->entryType(sourcePath);
    const bool ownSource = sourceType == ConfinedDirectory::EntryType::None
        || isOwnFolder(*from, sourcePath);
    if (!files.isEmpty() && !ownSource) {
        if (!from->isOwnEntry(sourceRoot, QString())) {
            leaveOthersSource(this, *from, sourceRoot);
        } else {
            qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot move the icons back into \"%1\": "
                "it is not the folder they came from.").arg(sourceRoot);
        }
    }
    // The source's folders that perform took come back first, each with the
    // owner, group and mode it had.
    for (int i = 0; ownSource && i + 1 < sourceDirectories.size(); i += 2)
        ZvUpdater::remakeFolder(sourceDirectories.at(i), sourceDirectories.at(i + 1));
    // An icon whose kept predecessor is gone was put back by an earlier
    // undo: what stands at its place now is that one, which stays.
    const QStringList backupFiles = pairedValues(*this, scBackupFiles);
    QSet<QString> restored;
    for (int i = 0; i + 1 < backupFiles.size(); i += 2) {
        if (ConfinedDirectory::forPath(backupFiles.at(i))->entryType(backupFiles.at(i + 1))
                == ConfinedDirectory::EntryType::None) {
            restored.insert(backupFiles.at(i));
        }
    }
    const QStringList fileOwnerships = value(scFileOwnerships).toStringList();
    QStringList remainingFiles;
    QStringList remainingOwnerships;
    // An icon leaves the system's folder also where it cannot go back, its
    // source's place being taken; one that cannot be written back or
    // removed stays, and so does the step, for the next undo.
    QString failure;
    QSet<QString> named;
    for (int i = 0; i + 1 < files.size(); i += 2) {
        const QString &source = files.at(i);
        const QString &installed = files.at(i + 1);
        const QString ownership = fileOwnerships.value(i / 2);
        const std::shared_ptr<ConfinedDirectory> to = ConfinedDirectory::forPath(installed);
        if (to->entryType(installed) != ConfinedDirectory::EntryType::File || restored.contains(installed))
            continue;
        // Another user's file in the icon's place stays where it is.
        if (!to->isOwnEntry(installed, QString())) {
            ZvUpdater::leaveChangedEntry(this, installed);
            continue;
        }
        QString errorText;
        const QString others = ownSource ? ZvUpdater::othersEntryOnWay(*from, sourcePath, source) : QString();
        if (!others.isEmpty() && !named.contains(others)) {
            leaveOthersSource(this, *from, others);
            named.insert(others);
        }
        const bool placeTaken = !ownSource || !others.isEmpty()
            || from->entryType(source) != ConfinedDirectory::EntryType::None;
        bool done = placeTaken || (from->makeDirectory(QFileInfo(source).absolutePath(), &errorText)
            && from->copyFile(installed, source, &errorText, QString(), EntryOwnership::fromText(ownership)));
        if (done) {
            done = to->removeFile(installed, &errorText);
            if (!done && failure.isEmpty())
                failure = tr("Cannot remove the icon \"%1\": %2").arg(QDir::toNativeSeparators(installed), errorText);
        } else if (failure.isEmpty()) {
            failure = tr("Cannot move the icon \"%1\" back to \"%2\": %3")
                .arg(QDir::toNativeSeparators(installed), QDir::toNativeSeparators(source), errorText);
        }
        if (!done) {
            remainingFiles << source << installed;
            remainingOwnerships << ownership;
        }
    }
    setValue(scFiles, remainingFiles);
    setValue(scFileOwnerships, remainingOwnerships);

    // The kept icon goes back only when it is the one kept, and never over
    // another user's file.
    const QStringList backupIdentities = value(scBackupIdentities).toStringList();
    QStringList remainingBackups;
    QStringList remainingIdentities;
    for (int i = 0; i + 1 < backupFiles.size(); i += 2) {
        const QString &installed = backupFiles.at(i);
        const QString &backupName = backupFiles.at(i + 1);
        const QString identity = backupIdentities.value(i / 2);
        const std::shared_ptr<ConfinedDirectory> to = ConfinedDirectory::forPath(installed);
        if (to->entryType(backupName) != ConfinedDirectory::EntryType::File)
            continue;
        const bool othersInPlace = to->entryType(installed) != ConfinedDirectory::EntryType::None
            && !to->isOwnEntry(installed, QString());
        QString errorText;
        if (othersInPlace || !to->isOwnEntry(backupName, identity)) {
            ZvUpdater::leaveChangedEntry(this, othersInPlace ? installed : backupName);
        } else if (to->rename(backupName, installed, &errorText)) {
            continue;
        } else if (failure.isEmpty()) {
            failure = tr("Cannot restore the backup \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(backupName), QDir::toNativeSeparators(installed), errorText);
        }
        remainingBackups << installed << backupName;
        remainingIdentities << identity;
    }
    setValue(scBackupFiles, remainingBackups);
    setValue(scBackupIdentities, remainingIdentities);

    // A folder made here that holds what others put in it since stays with
    // them; one that may hold what is left of the step's own stays for the
    // next undo.
    const QStringList createdDirectories = value(scCreatedDirectories).toStringList();
    QStringList remainingDirectories;
    QSet<QString> shared;
    for (const QString &directory : createdDirectories) {
        const std::shared_ptr<ConfinedDirectory> parent = ConfinedDirectory::forPath(directory);
        // One that another installed step holds stays with it.
        if (ZvUpdater::isShared(*parent, directory)) {
            shared.insert(directory);
            continue;
        }
        QString errorText;
        parent->removeFile(directory + QStringLiteral("/.DS_Store"), &errorText);
        if (parent->entryType(directory) == ConfinedDirectory::EntryType::None
                || parent->removeEmptyDirectory(directory, &errorText)) {
            continue;
        }
        if (!failure.isEmpty()) {
            remainingDirectories.append(directory);
            continue;
        }
        if (!QDir(directory).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            qCDebug(lcInstallerInstallLog).noquote() << QStringLiteral("\"%1\" holds entries the step did not "
                "make and stays.").arg(directory);
            continue;
        }
        failure = tr("Cannot remove directory \"%1\": %2").arg(QDir::toNativeSeparators(directory), errorText);
        remainingDirectories.append(directory);
    }
    // A step that stays keeps holding what it shares with others.
    if (!failure.isEmpty()) {
        remainingDirectories.clear();
        for (const QString &directory : createdDirectories) {
            if (shared.contains(directory) || QFileInfo(directory).isDir())
                remainingDirectories.append(directory);
        }
    }
    setValue(scCreatedDirectories, remainingDirectories);

    if (!failure.isEmpty()) {
        setError(OperationFailed, failure);
        return false;
    }
    return true;
}

HeldEntries::Holding InstallIconsOperation::heldEntries() const
{
    const QStringList files = value(scFiles).toStringList();
    HeldEntries::Holding holding { value(scCreatedDirectories).toStringList(), {} };
    for (qsizetype i = 1; i < files.size(); i += 2)
        holding.paths.append(files.at(i));
    return holding;
}

bool InstallIconsOperation::testOperation()
{
    return true;
}

} // namespace Karvo
