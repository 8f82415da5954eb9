/*
 * Builds a repository directory from the metadata in the program's resources and the package data
 * appended to an installer binary, and removes it on undo. Perform clears the target, copies the
 * metadata, gives each catalogue entry a meta archive plus its data files, and last writes the new
 * checksums into Updates.xml, which has to wait until the archives exist. The paths of placed
 * files gather in one list, passed from step to step by pointer and stored as the value "files"
 * when perform ends. Undo works from that list and from "createddir", so both are kept even when
 * perform fails halfway. Helpers report trouble by throwing Karvo::Error, which perform turns into
 * the operation's error.
 */
#include "createlocalrepositoryoperation.h"

#include "copydirectoryoperation.h"

#include <archive/archivefactory.h>
#include <archive/archivewriter.h>
#include <common/binarycontent.h>
#include <common/binaryfileutils.h>
#include <common/confinement/confineddirectory.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/resourcecollectionmanager.h>
#include <common/xmlutils.h>
#include <core/packagemanagercore.h>
#include <remote/remoteclient.h>
#include <updater/mkdiroperation.h>

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>
#include <optional>

#include <sys/stat.h>

namespace Karvo {

// The nested copy operation stores its list under this same key, so copyMetadata reads it from
// there with this constant.
static const QString scFiles = QStringLiteral("files");
// Also the key under which the nested mkdir operation keeps its result; perform copies the value
// across unchanged.
static const QString scCreatedDir = QStringLiteral("createddir");
static const QString scLocalRepo = QStringLiteral("local-repo");
// Ends in a slash because package names are appended to it directly.
static const QString scMetadata = QStringLiteral(":/metadata/");
// What fixPermissions leaves a copied file with.
static constexpr uint MetadataFileMode = 0644;
// Metadata is small: the set-up of the encoder outweighs the packing, and
// the lowest level (still LZMA in 7z) has the cheapest.
static constexpr AbstractArchive::CompressionLevel MetaArchiveLevel = AbstractArchive::Non;

// Holds the files the operation placed, the newest first. However perform or
// undo ends, the operation reports full progress and keeps the list as its
// value "files".
class AutoHelper
{
    Q_DISABLE_COPY(AutoHelper)

public:
    // Create it only where the stored list may be replaced: its destructor overwrites the value
    // "files" with whatever m_files holds by then, an empty list included.
    explicit AutoHelper(CreateLocalRepositoryOperation *operation)
        : m_operation(operation)
    {
    }

    // Runs on early returns and after a caught exception alike, so a perform that breaks off still
    // leaves undo the paths gathered so far.
    ~AutoHelper()
    {
        m_operation->emitFullProgress();
        m_operation->setValue(scFiles, m_files);
    }

    // In perform, the files placed; in undo, which starts with an empty list, the files that could
    // not be removed, so that another undo tries just those.
    QStringList m_files;

private:
    // Not owned; the helper lives on the stack of one of this operation's own methods.
    CreateLocalRepositoryOperation *const m_operation;
};

namespace Static {

// Of the plain files the step wrote only: another user's file in an open
// repository folder keeps its permissions.
static void fixPermissions(const QStringList &files)
{
    // Perform calls this right after the copy, so the list holds no archives yet and their
    // permissions are not touched here.
    for (const QString &file : files) {
        const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(file);
        // Links and paths with nothing behind them are passed over as well.
        if (directory->entryType(file) != ConfinedDirectory::EntryType::File)
            continue;
        QString reason;
        if (!directory->setPermissions(file, QFileDevice::Permissions(PlainFile), &reason)) {
            throw Karvo::Error(QCoreApplication::translate("Karvo::CreateLocalRepositoryOperation",
                "Cannot set permissions for file \"%1\".").arg(QDir::toNativeSeparators(file)));
        }
    }
}

static void removeDirectory(const QString &path, AutoHelper *helper)
{
    // The list is pruned after the removal, so undo does not look for files that went with the
    // directory.
    Karvo::removeDirectory(path, false);
    helper->m_files.removeIf([&path](const QString &file) { return isPathInside(file, path); });
}

} // namespace Static

// A name from the catalogue or the binary content that becomes one path
// component.
static void checkPathComponent(const QString &part)
{
    // The comparison is with the whole part: "a..b" passes, while ".." and "a/b" throw. Since the
    // parts are joined to the repository path as plain text, either of those could lead out of the
    // intended directory.
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")
            || part.contains(QLatin1Char('/')) || part.contains(QLatin1Char('\\'))) {
        throw Karvo::Error(QCoreApplication::translate("Karvo::CreateLocalRepositoryOperation",
            "Invalid path component \"%1\".").arg(part));
    }
}

// Throws both for a file that does not open and for one that is not well-formed XML, so callers
// get a usable document or none.
static QDomDocument readCatalogue(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Karvo::Error(QCoreApplication::translate("Karvo::CreateLocalRepositoryOperation",
            "Cannot open file \"%1\" for reading.").arg(QDir::toNativeSeparators(fileName)));
    }
    QDomDocument document;
    QString errorMessage;
    if (!setDomContent(&document, &file, &errorMessage)) {
        throw Karvo::Error(QCoreApplication::translate("Karvo::CreateLocalRepositoryOperation",
            "Cannot read file \"%1\": %2").arg(QDir::toNativeSeparators(fileName), errorMessage));
    }
    return document;
}

// The text of the entry's last child of that name; empty without one.
static QString childText(const QDomElement &update, const QString &tagName)
{
    QString text;
    // Later children overwrite earlier ones: versions "1" and "2" give "2", and an empty last
    // child gives an empty text even if an earlier one had some.
    for (QDomElement child = update.firstChildElement(tagName); !child.isNull();
            child = child.nextSiblingElement(tagName)) {
        text = child.text();
    }
    return text;
}

// Package name to version, from the catalogue's "PackageUpdate" elements; a
// later entry of a name wins.
static QMap<QString, QString> readPackageVersions(const QString &fileName)
{
    const QDomDocument document = readCatalogue(fileName);
    QMap<QString, QString> versions;
    for (QDomElement update = document.documentElement().firstChildElement(QStringLiteral("PackageUpdate"));
            !update.isNull(); update = update.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
        // An entry without a name is stored under an empty key, which the check below refuses.
        versions.insert(childText(update, QStringLiteral("Name")), childText(update, QStringLiteral("Version")));
    }
    // Names become directories and versions become the start of a file name, so both are checked
    // before a path is built from them. One bad name rejects the whole catalogue.
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        checkPathComponent(it.key());
        // An empty version is allowed; the package's archive is then called just "meta.7z".
        if (!it.value().isEmpty())
            checkPathComponent(it.value());
    }
    return versions;
}

// The catalogue of the meta resources, or nothing when it cannot be read.
static std::optional<QMap<QString, QString>> resourcePackageVersions()
{
    try {
        return readPackageVersions(scMetadata + QLatin1String("Updates.xml"));
    } catch (const Karvo::Error &) {
        // A name or version that fails the path check ends here too, not just an unreadable file.
        // Perform then takes the way through the copy, where the same check throws again and is
        // reported.
        return std::nullopt;
    }
}

// The files directly inside each package's metadata directory, by their paths
// relative to the metadata root.
static QSet<QString> packageMetadataFiles(const QMap<QString, QString> &versions)
{
    QSet<QString> files;
    for (auto it = versions.cbegin(); it != versions.cend(); ++it) {
        // Subdirectories are not searched, so their files are still copied to the repository
        // besides being packed by metadataEntries. That matches archiveFromDisk, which also takes
        // away just the files at the top of the package directory.
        const QStringList entries = QDir(scMetadata + it.key()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &entry : entries)
            files.insert(it.key() + QLatin1Char('/') + entry);
    }
    return files;
}

// Follows links, and needs the directory to exist: a missing one throws.
static uint directoryMode(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        throw Karvo::Error(QCoreApplication::translate("Karvo::CreateLocalRepositoryOperation",
            "Cannot open file \"%1\" for reading: %2").arg(QDir::toNativeSeparators(path), qt_error_string(errno)));
    }
    // Drops the file type and keeps the permission bits with set-id and sticky: 040755 becomes
    // 0755.
    return status.st_mode & 07777;
}

// The package's metadata directory under its own name, as an archive of its
// copy in the repository holds it: the directories as the copy made them,
// the files from the resources with the permissions the copy gives them.
static QList<ArchiveWriter::Entry> metadataEntries(const QString &repositoryPath, const QString &name)
{
    QList<ArchiveWriter::Entry> entries;
    // A queue of directories still to visit, by paths relative to both roots. New ones join at the
    // end and the front one is taken, so a directory's own entry comes before those of its
    // contents: "pkg", "pkg/a.xml", "pkg/sub", "pkg/sub/b.txt".
    QStringList directories { name };
    while (!directories.isEmpty()) {
        const QString directory = directories.takeFirst();
        // The mode comes from the repository, not the resources, so the copy must have run and
        // addPackage must have made the package directory before this.
        entries.append({ directory, QString(), true, directoryMode(repositoryPath + directory) });
        const QFileInfoList children = QDir(scMetadata + directory).entryInfoList(QDir::AllEntries | QDir::Hidden
            | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo &child : children) {
            const QString path = directory + QLatin1Char('/') + child.fileName();
            // Subdirectories get their entry when their turn in the queue comes, not here.
            if (child.isDir())
                directories.append(path);
            else
                entries.append({ path, child.filePath(), false, MetadataFileMode });
        }
    }
    return entries;
}

CreateLocalRepositoryOperation::CreateLocalRepositoryOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("CreateLocalRepository"));
}

void CreateLocalRepositoryOperation::emitFullProgress()
{
    emit progressChanged(1.0);
}

// Nothing is kept: perform deletes a repository that stands at the target, and undo does not bring
// it back.
void CreateLocalRepositoryOperation::backup()
{
}

// Copies the installer's meta resources into the repository; the tracking
// list becomes the copied files. While the privileged server does the file
// work, they are first staged in a private directory without the rights.
bool CreateLocalRepositoryOperation::copyMetadata(const QString &repositoryPath,
    const QSet<QString> &archivedFiles, QStringList *files)
{
    QString source = scMetadata;
    // Declared outside the block below because the temporary directory is deleted with this object
    // and must last until the second copy has read it.
    std::unique_ptr<QTemporaryDir> staging;
    PackageManagerCore *const core = packageManager();
    if (core && RemoteClient::instance().isActive()) {
        core->dropAdminRights();
        // Takes the rights back when the block ends, on the early returns too, and so before the
        // copy into the repository starts. The error is caught inside because an exception leaving
        // a scope guard's destructor would terminate the program.
        const auto regain = qScopeGuard([core] {
            try {
                core->gainAdminRights();
            } catch (const Karvo::Error &error) {
                qCWarning(lcInstallerInstallLog) << error.message();
            }
        });
        staging = std::make_unique<QTemporaryDir>();
        if (!staging->isValid()) {
            setError(OperationFailed, tr("Cannot create path \"%1\".").arg(QDir::toNativeSeparators(QDir::tempPath())));
            return false;
        }
        source = staging->path() + QLatin1Char('/');
        CopyDirectoryOperation stage(nullptr);
        stage.setArguments({ scMetadata, source });
        if (!stage.performOperation()) {
            setError(stage.error(), stage.errorString());
            return false;
        }
    }

    CopyDirectoryOperation copy(core);
    copy.setArguments({ source, repositoryPath });
    copy.setExcludedFiles(archivedFiles);
    // The copy is a local object, so its messages are passed on at once, while it runs; the
    // connection ends with it.
    connect(&copy, &CopyDirectoryOperation::outputTextChanged, this,
        &CreateLocalRepositoryOperation::outputTextChanged, Qt::DirectConnection);
    // The result is looked at further down. The list is taken over first, so that the files of a
    // copy that broke off are known to undo.
    const bool copied = copy.performOperation();
    *files = copy.value(scFiles).toStringList();

    // A staging directory that cannot be removed fails the step even if the copy succeeded, and
    // its error is reported instead of the copy's.
    if (staging && !staging->remove()) {
        setError(OperationFailed, tr("Cannot remove directory \"%1\".")
            .arg(QDir::toNativeSeparators(QFileInfo(staging->path()).absoluteFilePath())));
        return false;
    }
    if (!copied) {
        setError(copy.error(), copy.errorString());
        return false;
    }
    return true;
}

// Packs the package directory of the repository into the meta archive and
// takes the packed files away again.
void CreateLocalRepositoryOperation::archiveFromDisk(const QString &repositoryPath, const QString &name,
    const QString &archiveName, QStringList *files)
{
    // With repository "/r/", name "pkg" and version "1.0", the archive is written as
    // "/r/1.0meta.7z" and ends up as "/r/pkg/1.0meta.7z".
    const QString packageDir = repositoryPath + name;
    // Made beside the package directory, so that it does not hold itself.
    const QString fileName = repositoryPath + archiveName;
    // The factory hands over ownership, and a null pointer when it has no handler for the file
    // name.
    const std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(fileName));
    if (!archive)
        throw Karvo::Error(ArchiveFactory::unsupportedArchiveError(fileName));
    archive->setCompressionLevel(MetaArchiveLevel);
    if (!archive->open(QIODevice::WriteOnly) || !archive->create({ packageDir })) {
        throw Karvo::Error(tr("Cannot create archive \"%1\": %2")
            .arg(QDir::toNativeSeparators(fileName), archive->errorString()));
    }
    // The archive is finished before its sources are deleted and before it is moved.
    archive->close();

    const QFileInfoList entries = QDir(packageDir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
        | QDir::NoDotAndDotDot, QDir::Unsorted);
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(packageDir);
    QString reason;
    for (const QFileInfo &entry : entries) {
        // Subdirectories stay although they are packed too. Links are asked for separately because
        // isFile() follows them and is false for a link to a directory.
        if (!entry.isSymLink() && !entry.isFile())
            continue;
        const QString path = entry.absoluteFilePath();
        if (!directory->removeFile(path, &reason))
            throw Karvo::Error(tr("Cannot remove file \"%1\": %2").arg(QDir::toNativeSeparators(path), reason));
        // The archive replaces these files, so undo must not look for them; the loose paths leave
        // the list and addPackage adds the archive's.
        files->removeAll(path);
    }

    const QString archivePath = packageDir + QLatin1Char('/') + archiveName;
    if (!directory->rename(fileName, archivePath, &reason)) {
        throw Karvo::Error(tr("Cannot move file \"%1\" to \"%2\": %3").arg(QDir::toNativeSeparators(fileName),
            QDir::toNativeSeparators(archivePath), reason));
    }
}

// Adds the package's meta archive and its data archives from the binary
// content. The meta archive is made from the resources, or, while the
// privileged server does the file work, from the package directory the copy
// filled.
void CreateLocalRepositoryOperation::addPackage(const QString &repositoryPath, const QString &name,
    const QString &version, const ResourceCollectionManager &manager, bool fromResources, QStringList *files)
{
    const QString packageDir = repositoryPath + name;
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(packageDir);
    QString reason;
    // A package may have no metadata directory in the copy. It has to exist before metadataEntries
    // reads its mode and before the archive is written into it.
    if (!directory->makeDirectory(packageDir, &reason)) {
        throw Karvo::Error(tr("Cannot create target directory: \"%1\".").arg(QDir::toNativeSeparators(packageDir)));
    }

    // Version and suffix are joined without a separator, "1.0" giving "1.0meta.7z".
    // writeMetaArchiveChecksums builds the same name again, so the two must change together.
    const QString archiveName = version + QLatin1String("meta.7z");
    const QString archivePath = packageDir + QLatin1Char('/') + archiveName;
    if (fromResources) {
        if (!ArchiveFactory::isSupportedType(archivePath))
            throw Karvo::Error(ArchiveFactory::unsupportedArchiveError(archivePath));
        QString errorString;
        if (!ArchiveWriter::write(archivePath, metadataEntries(repositoryPath, name), MetaArchiveLevel,
                QDateTime::currentDateTimeUtc(), &errorString)) {
            throw Karvo::Error(tr("Cannot create archive \"%1\": %2")
                .arg(QDir::toNativeSeparators(archivePath), errorString));
        }
    } else {
        archiveFromDisk(repositoryPath, name, archiveName, files);
    }
    // Listed once the archive is complete in its final place; prepending keeps the newest first.
    files->prepend(archivePath);
    emit outputTextChanged(archivePath);

    // The collection of this name is not written out as data files; the package gets its meta
    // archive and nothing more.
    if (name.toUtf8() == MetaResourcesName)
        return;
    const QList<QSharedPointer<Resource>> resources = manager.collectionByName(name.toUtf8()).resources();
    for (const QSharedPointer<Resource> &resource : resources) {
        // The resources belong to the shared manager, so one that was open already is left open
        // and one opened here is closed again, also when an exception is thrown.
        const bool wasOpen = resource->isOpen();
        if (!wasOpen && !resource->open())
            continue;
        const auto restore = qScopeGuard([&resource, wasOpen] {
            if (!wasOpen)
                resource->close();
        });
        const QString resourceName = QString::fromUtf8(resource->name());
        // The name comes from the binary and is joined to the package directory, so it is checked
        // before the file is opened.
        checkPathComponent(resourceName);

        QFile target;
        const QString targetPath = packageDir + QLatin1Char('/') + resourceName;
        // Made with the process's default permissions.
        if (!directory->openFile(&target, targetPath, QIODevice::WriteOnly | QIODevice::Truncate,
                QFileDevice::Permissions(0x6666), &reason)) {
            throw Karvo::Error(tr("Cannot open file \"%1\" for writing: %2")
                .arg(QDir::toNativeSeparators(targetPath), reason));
        }
        Resource::copyData(resource.data(), &target);
        // Writes are buffered, so a full disk may show up only here; the file is listed as placed
        // after this has succeeded.
        if (!target.flush()) {
            throw Karvo::Error(tr("Write failed after %1 bytes: %2").arg(resource->size()).arg(target.errorString()));
        }
        target.close();
        files->prepend(targetPath);
        emit outputTextChanged(targetPath);
    }
}

// The catalogue names the meta archives made here by their own checksums,
// so that the installation can install from the repository.
void CreateLocalRepositoryOperation::writeMetaArchiveChecksums(const QString &repositoryPath,
    const QMap<QString, QString> &versions)
{
    const QString fileName = repositoryPath + QLatin1String("Updates.xml");
    QDomDocument document = readCatalogue(fileName);
    bool changed = false;
    for (QDomElement update = document.documentElement().firstChildElement(QStringLiteral("PackageUpdate"));
            !update.isNull(); update = update.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
        const QString name = childText(update, QStringLiteral("Name"));
        // The version is taken from the map, not from this element. If "a" is listed with 1.0 and
        // then 2.0, only "a/2.0meta.7z" was made, and both elements get its checksum.
        const QString archive = repositoryPath + name + QLatin1Char('/') + versions.value(name)
            + QLatin1String("meta.7z");
        // An entry that carries no checksum does not gain one.
        QDomElement checksum = update.firstChildElement(QStringLiteral("SHA1"));
        if (checksum.isNull())
            continue;
        // An empty digest means the archive could not be read; writing it would leave the entry
        // with a blank checksum.
        const QByteArray digest = calculateHash(archive, QCryptographicHash::Sha1);
        if (digest.isEmpty())
            throw Karvo::Error(tr("Cannot open file \"%1\" for reading.").arg(QDir::toNativeSeparators(archive)));
        // Repeated checksum elements all get the same value, so it does not matter which of them a
        // reader uses. One without content has no child to replace and stays as it is.
        for (; !checksum.isNull(); checksum = checksum.nextSiblingElement(QStringLiteral("SHA1"))) {
            if (!checksum.hasChildNodes())
                continue;
            checksum.replaceChild(document.createTextNode(QString::fromLatin1(digest.toHex())), checksum.firstChild());
            changed = true;
        }
    }
    // Without a replacement the copied catalogue keeps its exact bytes instead of being written
    // out anew.
    if (!changed)
        return;
    QString reason;
    if (!ConfinedDirectory::forPath(repositoryPath)->writeFile(fileName, document.toByteArray(1),
            QFileDevice::Permissions(PlainFile), &reason)) {
        throw Karvo::Error(tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(fileName), reason));
    }
}

bool CreateLocalRepositoryOperation::performOperation()
{
    // Stands before the argument check, so even a call refused there reports full progress and
    // stores an empty list.
    AutoHelper helper(this);
    emit progressChanged(0.0);

    if (!checkArgumentCount(2))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString binaryPath = QFileInfo(args.at(0)).absoluteFilePath();
    // Brought to exactly one trailing slash, "/tmp/repo" and "/tmp/repo//" both giving
    // "/tmp/repo/", because the methods called from here append names directly.
    const QString repositoryPath = QDir::cleanPath(QFileInfo(args.at(1)).absoluteFilePath()) + QLatin1Char('/');

    try {
        const PackageManagerCore *core = packageManager();
        // Without a core there is nothing to ask, and the step goes on.
        if (core && !core->isOfflineOnly()) {
            throw Karvo::Error(tr("Installer at \"%1\" needs to be an offline one.")
                .arg(QDir::toNativeSeparators(binaryPath)));
        }

        // An existing repository is replaced, never merged; a link in its
        // place goes by itself. Its files go whatever their permissions.
        const QString repositoryDir = QDir::cleanPath(repositoryPath);
        // Asked without the trailing slash, which would make the system follow a link. exists() is
        // false for a link whose target is gone, hence the second test.
        const QFileInfo existing(repositoryDir);
        if (existing.exists() || existing.isSymLink())
            Karvo::removeDirectory(repositoryDir, false);

        // This operation is driven by hand, so its backup() has to be called before its perform,
        // as for a step of its own.
        ZvUpdater::MkdirOperation mkdir(nullptr);
        mkdir.setArguments({ repositoryPath });
        mkdir.backup();
        if (!mkdir.performOperation()) {
            setError(mkdir.error(), mkdir.errorString());
            return false;
        }
        // Stored at once, so that undo knows the created directory even if one of the later steps
        // fails.
        setValue(scCreatedDir, mkdir.value(scCreatedDir));

        // The package metadata goes from the resources straight into the
        // meta archives, unless the privileged server does the file work:
        // then the archives are made from its copy. A catalogue that cannot
        // be read is read again from the copy, which reports the fault.
        std::optional<QMap<QString, QString>> versions;
        if (!RemoteClient::instance().isActive())
            versions = resourcePackageVersions();
        const bool fromResources = versions.has_value();
        // The excluded files are those that go straight into the meta archives. On the other way
        // the set is empty, since archiveFromDisk needs them on disk.
        if (!copyMetadata(repositoryPath, fromResources ? packageMetadataFiles(*versions) : QSet<QString>(),
                &helper.m_files)) {
            return false;
        }

        emit progressChanged(0.25);
        Static::fixPermissions(helper.m_files);
        if (!fromResources)
            versions = readPackageVersions(repositoryPath + QLatin1String("Updates.xml"));

        emit progressChanged(0.5);
        QFile file(binaryPath);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Karvo::Error(tr("Cannot open file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(binaryPath), file.errorString()));
        }
        ResourceCollectionManager manager;
        // Fills the manager with the collections found in the binary; addPackage then looks up
        // each package's collection by name.
        BinaryContent::readBinaryContent(&file, nullptr, &manager, nullptr, BinaryContent::BinaryContentCookie);
        emit progressChanged(0.65);

        int i = 0;
        // The versions are set on both ways by now, as a failed second reading throws. The map is
        // sorted, so packages are handled in the order of their names.
        for (auto it = versions->cbegin(); it != versions->cend(); ++it) {
            addPackage(repositoryPath, it.key(), it.value(), manager, fromResources, &helper.m_files);
            // Multiplies before dividing, so the sum stays in floating point. Four packages report
            // 0.65, 0.7125, 0.775 and 0.8375.
            emit progressChanged(0.65 + 0.25 * i++ / versions->size());
        }

        // Has to follow the loop, as it reads the finished archives.
        writeMetaArchiveChecksums(repositoryPath, *versions);

        emit progressChanged(0.95);
        Static::removeDirectory(QDir::cleanPath(repositoryPath + QLatin1String("installer-config")), &helper);
        Static::removeDirectory(QDir::cleanPath(repositoryPath + QLatin1String("config")), &helper);
        const QStringList resourceFiles = QDir(repositoryPath).entryList({ QStringLiteral("*.qrc") },
            QDir::Files | QDir::Hidden, QDir::Unsorted);
        const std::shared_ptr<ConfinedDirectory> repository = ConfinedDirectory::forPath(repositoryPath);
        // A file that cannot be removed does not fail the step; it stays in the list, and undo
        // tries it again.
        for (const QString &resourceFile : resourceFiles) {
            QString ignored;
            if (repository->removeFile(repositoryPath + resourceFile, &ignored))
                helper.m_files.removeAll(QDir::cleanPath(repositoryPath + resourceFile));
        }

        // Set on full success alone, unlike "files" and "createddir", which a failed perform
        // leaves behind as well.
        setValue(scLocalRepo, repositoryPath);
        return true;
    } catch (const Karvo::Error &error) {
        setError(OperationFailed, error.message());
    } catch (...) {
        // Other exceptions are turned into an error too, so that none leaves the operation and the
        // caller just sees false.
        setError(OperationFailed, tr("Unknown exception caught: %1.").arg(QLatin1String(Q_FUNC_INFO)));
    }
    return false;
}

bool CreateLocalRepositoryOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;
    if (!checkArgumentCount(2))
        return false;

    // Made after the two early returns above, which must leave the stored list as it is. The old
    // value can still be read below, since it is overwritten when the helper is destroyed.
    AutoHelper helper(this);
    emit progressChanged(0.0);

    // Emptied directories go, up to the topmost one the step created.
    const QString createdDir = QDir::cleanPath(value(scCreatedDir).toString());
    // The limit for removing directories. Without a created directory on record it is the
    // repository itself, so the folders above it are not touched.
    const QString bound = createdDir.isEmpty()
        ? QDir::cleanPath(QFileInfo(parsePerformOperationArguments().at(1)).absoluteFilePath()) : createdDir;
    // Beneath the installation when the repository lies there.
    const std::shared_ptr<ConfinedDirectory> root = ConfinedDirectory::forPath(bound);
    QString reason;
    const QStringList files = value(scFiles).toStringList();
    for (const QString &path : files) {
        emit outputTextChanged(tr("Removing file \"%1\".").arg(QDir::toNativeSeparators(path)));
        if (!root->removeFile(path, &reason)) {
            // One stubborn file does not stop the undo: the rest is still removed, and this path
            // is kept for the next try.
            helper.m_files.append(path);
            continue;
        }
        // Climbs from the file's folder and stops at the first directory that does not go,
        // normally because it still holds something. After "/r/a/b/f" it tries "/r/a/b", then
        // "/r/a"; the last file to leave a folder takes it along.
        for (QString directory = QFileInfo(path).absolutePath();
             isPathInside(directory, bound) && root->removeEmptyDirectory(directory, &reason);) {
            directory = QFileInfo(directory).absolutePath();
        }
    }
    // The message names the first leftover only, while the helper stores them all. The created
    // directory is not tried, as it cannot be empty yet.
    if (!helper.m_files.isEmpty()) {
        setError(OperationFailed, tr("Cannot remove file \"%1\".")
            .arg(QDir::toNativeSeparators(helper.m_files.first())));
        return false;
    }

    // A directory the step did not make stays, a file system root is never removed, and one that
    // is gone already counts as undone.
    if (createdDir.isEmpty() || QDir(createdDir).isRoot()
            || root->entryType(createdDir) == ConfinedDirectory::EntryType::None) {
        return true;
    }
    // Comes first because the removal below succeeds for an empty directory only. Anything else
    // found there makes the undo fail rather than be deleted with it.
    removeSystemGeneratedFiles(createdDir);
    if (root->removeEmptyDirectory(createdDir, &reason))
        return true;
    setError(OperationFailed, tr("Cannot remove directory \"%1\": %2")
        .arg(QDir::toNativeSeparators(createdDir), reason));
    return false;
}

bool CreateLocalRepositoryOperation::testOperation()
{
    return true;
}

} // namespace Karvo
