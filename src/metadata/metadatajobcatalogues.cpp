// The metadata job's catalogue parsing and the repository updates that catalogues ask for.
#include "metadatajob.h"

#include "archivesizebound.h"
#include "downloader.h"
#include "joberror.h"
#include "metadata.h"
#include "metadatajobhelpers_p.h"
#include "taskexception.h"

#include <archive/extractionbound.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/xmlutils.h>
#include <core/packagemanagercore.h>

#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>


namespace Karvo {

namespace {

// Reads the repository back from the task item that travels with the download result. This works
// for catalogue results only: the items made by addFileTaskItem keep a metadata path under
// UserRole, not a Repository. A value of another type comes back as a default-constructed one.
Repository repositoryOf(const FileTaskResult &result)
{
    return result.value(TaskRole::TaskItem).value<FileTaskItem>().value(TaskRole::UserRole)
        .value<Repository>();
}

// The catalogue as requested, as errors name it.
QString catalogueSource(const FileTaskResult &result)
{
    return Downloader::withoutUserInfo(result.value(TaskRole::TaskItem).value<FileTaskItem>().requestedSource());
}

// A catalogue value that becomes one component of a local file name.
bool isFileNameComponent(const QString &text)
{
    // An empty text passes, and parseUpdatesXml relies on that for the blank versions of
    // repositories without a URL scheme. Only a whole "." or ".." is refused, so "a..b" passes
    // while "../b" fails on its slash.
    return !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('\\'))
        && text != QLatin1String(".") && text != QLatin1String("..");
}

// The first archive name of the packages that is not a file name, quoted
// with its package's; empty when there is none. Archive names become parts
// of addresses and file names.
QString firstArchiveNotAFileName(const QList<Metadata::CataloguePackage> &packages)
{
    for (const Metadata::CataloguePackage &package : packages) {
        for (const QString &list : package.archiveLists) {
            // One entry can hold several archives. For the list "a.7z,../b.7z" of package "p", the
            // first name passes and the second is returned as "../b.7z" of "p", both quoted. Empty
            // parts are skipped, so a stray comma is no error.
            const QStringList archives = list.split(commaRegExp(), Qt::SkipEmptyParts);
            for (const QString &archive : archives) {
                if (!isFileNameComponent(archive))
                    return QStringLiteral("\"%1\" of \"%2\"").arg(archive, package.name);
            }
        }
    }
    return QString();
}

// What remains of a catalogue package once the online and checksum switches are applied.
// parseUpdatesXml collects these first and queues downloads afterwards, so one bad name turns down
// the catalogue before anything of it is queued.
struct PackageEntry
{
    QString name;
    QString version;
    QString hash;
    bool hasMetaData = false;
};

} // namespace

// A catalogue that cannot be read leaves its repository out of the run; the
// reason is logged once, and kept for the run's verdict.
void MetadataJob::refuseCatalogue(const QString &repository, const QString &error)
{
    qCWarning(lcInstallerInstallLog).nospace()
        << "Cannot fetch a valid version of Updates.xml from repository " << repository << ": " << error;
    noteRepositoryError(repository, error);
}

// The counterpart of refuseCatalogue for a catalogue that parses but holds values that cannot be
// used as file names. It takes the repository itself and derives the shown name, whereas
// refuseCatalogue expects a name ready for display. Neither stops the run; the caller has to skip
// the catalogue.
void MetadataJob::ignoreCatalogue(const Repository &repository, const QString &reason)
{
    qCWarning(lcInstallerInstallLog).nospace().noquote() << "Ignoring Updates.xml from repository \""
        << shownName(repository) << "\": " << reason;
    noteRepositoryError(shownName(repository), reason);
}

// Keeps one entry per shown name, in the order in which the repositories first failed. A second
// reason for the same name replaces the first, so repositoryErrors reports just the latest one.
void MetadataJob::noteRepositoryError(const QString &repository, const QString &reason)
{
    auto known = std::find_if(m_repositoryErrors.begin(), m_repositoryErrors.end(),
        [&repository](const QPair<QString, QString> &entry) { return entry.first == repository; });
    if (known != m_repositoryErrors.end())
        known->second = reason;
    else
        m_repositoryErrors.append({ repository, reason });
}

void MetadataJob::noteInvalidCatalogue(const QString &directory, const QString &error)
{
    const Repository repository = repositoryForCacheDirectory(directory);
    // The directory itself stands in as the name when no repository can be matched to it, so the
    // error is still recorded under something the user can find.
    refuseCatalogue(repository.isValid() ? shownName(repository) : directory, error);
    // With its cache entry gone, refreshCacheItem no longer finds this catalogue by checksum, and
    // the same content goes through the full parse when it is fetched again.
    if (const Metadata *item = cacheItemAt(directory)) {
        m_metadataCache.removeItem(item->checksum());
        m_metadataCache.sync();
    }
}

QStringList MetadataJob::repositoryErrors() const
{
    QStringList errors;
    for (const QPair<QString, QString> &entry : m_repositoryErrors)
        errors.append(entry.first + QLatin1String(": ") + entry.second);
    return errors;
}

// A relative URL names a location next to the catalogue it came from.
static QUrl resolveUrl(const FileTaskResult &result, const QString &url)
{
    // With the catalogue at /a/repo/Updates.xml, "extra" becomes /a/repo/extra and "../extra"
    // becomes /a/extra. A URL with a scheme is returned as it is. An empty text counts as relative
    // and resolves to the address of the catalogue.
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isRelative())
        return parsed;
    const QString source = result.value(TaskRole::TaskItem).value<FileTaskItem>()
        .value(TaskRole::SourceFile).toString();
    return QUrl(source, QUrl::TolerantMode).resolved(parsed);
}

// Rewrites the maintenance tool's configuration, with administrator rights
// when its directory needs them.
void MetadataJob::writeMaintenanceConfigFiles()
{
    const bool gainRights = !m_core->directoryWritable(m_core->value(QStringLiteral("TargetDir")));
    if (gainRights)
        m_core->gainAdminRights();
    // The guard also runs when writing throws, so the rights do not outlast this call. It drops
    // them only if they were gained here.
    const auto dropRights = qScopeGuard([this, gainRights] {
        if (gainRights)
            m_core->dropAdminRights();
    });
    m_core->writeMaintenanceConfigFiles();
}

// Handles one catalogue at a time: bound its size, hash it, try the cache, parse it, queue its
// meta archives, then apply its repository updates. A catalogue that cannot be used is skipped
// with continue. Failure and Restart end the loop at once, leaving later results unread, and the
// claims on the run's bounds can throw TaskException out of it.
MetadataJob::FetchResult MetadataJob::parseUpdatesXml(const QList<FileTaskResult> &results)
{
    for (const FileTaskResult &result : results) {
        if (error() != JobError::NoError)
            return FetchResult::Failure;

        const QString fileName = result.value(TaskRole::TargetFile).toString();
        // A result without a target file has no catalogue to read. Its error text, if there is
        // one, is kept for the run's verdict, and the other repositories carry on.
        if (fileName.isEmpty()) {
            const QString reason = result.value(TaskRole::ErrorText).toString();
            if (!reason.isEmpty())
                noteRepositoryError(shownName(repositoryOf(result)), reason);
            continue;
        }

        // Owned here until it is released into m_newMetadata, so each continue or early return
        // before that point frees it. Its path is the directory of the catalogue, which is also
        // where the meta archives are saved.
        auto metadata = std::make_unique<Metadata>(QFileInfo(fileName).absolutePath());
        QFile file(fileName);
        // Unlike a catalogue with bad content, a local file that cannot be opened fails the whole
        // fetch.
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcInstallerInstallLog) << "Cannot open Updates.xml for reading:"
                                             << file.errorString();
            return FetchResult::Failure;
        }
        const Repository repository = repositoryOf(result);
        QString errorString;
        // Both this check and the claim below work from the file size, so they have to come before
        // readAll: an oversized catalogue is never loaded into memory.
        if (!checkXmlFileSize(file.size(), fileName, &errorString)) {
            refuseCatalogue(shownName(repository), errorString);
            continue;
        }
        claimCatalogue(file.size(), catalogueSource(result), repository);
        const QByteArray content = file.readAll();
        file.close();
        // The hex text of the hash is also the key under which the metadata cache is searched, and
        // it is stored on new metadata further down.
        const QByteArray checksum = QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex();

        if (!repository.xmlChecksum().isEmpty() && repository.xmlChecksum() != checksum) {
            const QString text = QLatin1String("The checksum for Updates.xml file downloaded from "
                "repository:\n") + Downloader::withoutUserInfo(repository.url().toString())
                + QLatin1String("\ndoes not match the expected value:\n\tActual SHA1: ")
                + QString::fromLatin1(checksum) + QLatin1String("\n\tExpected SHA1: ")
                + QString::fromLatin1(repository.xmlChecksum());
            qCWarning(lcDeveloperBuild).noquote().nospace() << text;
            qCWarning(lcInstallerInstallLog).noquote().nospace() << text;
        }

        bool refreshed = false;
        // There are three ways on from here. Failure or Restart is passed up; a refreshed entry
        // replaces this parse, and the new metadata object is dropped; otherwise the cache had
        // nothing usable and the catalogue is parsed below.
        const FetchResult refresh = refreshCacheItem(result, checksum, &refreshed);
        if (refresh != FetchResult::Success)
            return refresh;
        if (refreshed)
            continue;

        metadata->setChecksum(checksum);
        Metadata::Catalogue catalogue;
        if (!metadata->readCatalogue(content, &catalogue, &errorString)) {
            refuseCatalogue(shownName(repository), errorString);
            continue;
        }
        // Only repository updates need a document, and only theirs.
        QDomDocument document;
        if (catalogue.hasRepositoryUpdate)
            document = Metadata::repositoryUpdateDocument(content);
        metadata->setRepository(repository);
        // Without a URL scheme the package versions are left blank, which changes both the address
        // and the local name of each meta archive.
        const bool online = !repository.url().scheme().isEmpty();
        // This is a null element when the catalogue has no repository updates, and
        // parseRepositoryUpdates takes that as nothing to do.
        const QDomElement root = document.documentElement();

        // A catalogue that says nothing about checksums has them tested. Turning them off blanks
        // the hash of each package's archive, but the single archive of a whole repository still
        // gets its SHA1.
        const bool testCheckSum = !catalogue.checksum || isTrueText(*catalogue.checksum);

        // Checked ahead of both branches, so a catalogue with a bad archive name neither claims
        // packages on the run's bound nor queues a download.
        const QString refusedArchive = firstArchiveNotAFileName(catalogue.packages);
        if (!refusedArchive.isEmpty()) {
            ignoreCatalogue(repository, QLatin1String("the archive ")
                + refusedArchive + QLatin1String(" is not a file name."));
            continue;
        }

        const QString repositoryUrl = repository.url().toString();
        // A catalogue that gives both a SHA1 and a metadata name has one archive for all its
        // packages. If either is missing, each package with meta data gets an archive of its own.
        if (catalogue.sha1 && catalogue.metadataName) {
            const QString name = *catalogue.metadataName;
            if (!isFileNameComponent(name)) {
                ignoreCatalogue(repository, QLatin1String("the metadata name \"")
                    + name + QLatin1String("\" is not a file name."));
                continue;
            }
            // Claimed only after the names have passed, so the packages of an ignored catalogue do
            // not use up the run's entries. Its bytes were counted already when it was read.
            claimPackages(catalogue.packageEntries, catalogueSource(result), repository);
            addFileTaskItem(QStringLiteral("%1/%2").arg(repositoryUrl, name),
                            metadata->path() + QStringLiteral("/%1").arg(name), metadata.get(),
                            *catalogue.sha1, QString());
        } else {
            QList<PackageEntry> entries;
            QString refused;
            for (const Metadata::CataloguePackage &package : std::as_const(catalogue.packages)) {
                PackageEntry entry;
                entry.name = package.name;
                entry.version = online ? package.version : QString();
                entry.hash = testCheckSum ? package.hash : QString();
                entry.hasMetaData = package.hasMetaData;
                // The version tested is the one that will be used, not the one in the catalogue:
                // offline it is blank and passes. The loop stops at the first refusal, which turns
                // down the whole catalogue.
                if (!isFileNameComponent(entry.name))
                    refused = QStringLiteral("name \"%1\"").arg(entry.name);
                else if (!isFileNameComponent(entry.version))
                    refused = QStringLiteral("version \"%1\" of \"%2\"").arg(entry.version, entry.name);
                entries.append(entry);
                if (!refused.isEmpty())
                    break;
            }
            if (!refused.isEmpty()) {
                ignoreCatalogue(repository, QLatin1String("the package ")
                    + refused + QLatin1String(" is not a file name."));
                continue;
            }
            claimPackages(catalogue.packageEntries, catalogueSource(result), repository);
            // A package without meta data keeps nothing in the metadata
            // directory: the folder its archives are downloaded to is made
            // when they are.
            for (const PackageEntry &entry : std::as_const(entries)) {
                if (!entry.hasMetaData)
                    continue;
                // For package "p" in version 1.2 the address ends in p/1.2meta.7z and the file is
                // p-1.2-meta.7z. With a blank version they become p/meta.7z and p--meta.7z. All
                // values go into one arg call because chained calls would take a "%20" inside the
                // repository URL for a place marker.
                addFileTaskItem(QStringLiteral("%1/%2/%3meta.7z").arg(repositoryUrl, entry.name,
                                                                       entry.version),
                                metadata->path() + QStringLiteral("/%1-%2-meta.7z")
                                    .arg(entry.name, entry.version),
                                metadata.get(), entry.hash, entry.name);
            }
        }

        if (repository.categoryname().isEmpty())
            metadata->setAvailableFromDefaultRepository(true);
        else
            m_categoryRepositoriesSeen.insert(repository);

        // From here m_newMetadata owns the object. A restart deletes everything in that container,
        // so item must not be used once parseRepositoryUpdates has returned Restart.
        Metadata *item = metadata.release();
        m_newMetadata.insert(item->path(), item);
        if (parseRepositoryUpdates(root, result, item) == FetchResult::Restart) {
            resetCacheRepositories();
            return FetchResult::Restart;
        }
    }

    // Division rounded up: 25 archives in batches of 10 give 34 / 10 = 3 batches, and no archives
    // give 0. The sum is made in 64 bits so that a large batch size cannot overflow it. The batch
    // size must not be zero.
    m_batchCount = int((m_metaArchiveItems.count() + qint64(m_batchSize) - 1) / m_batchSize);
    m_batchNumber = 0;
    return FetchResult::Success;
}

// Success alone does not mean that the cache was used: the caller must look at refreshed. It stays
// false when there was no entry or the entry was removed, and then the catalogue has to be parsed
// anew.
MetadataJob::FetchResult MetadataJob::refreshCacheItem(const FileTaskResult &result,
                                                       const QByteArray &checksum, bool *refreshed)
{
    *refreshed = false;
    Metadata *cached = m_metadataCache.itemByChecksum(checksum);
    if (!cached)
        return FetchResult::Success;

    const Repository repository = repositoryOf(result);
    // Such an entry is removed and the catalogue parsed again. If the removal fails, the fetch
    // fails too, because the stale entry would remain under the same checksum.
    if (!cached->isValid() || repository.isCompressed()) {
        if (m_metadataCache.removeItem(checksum))
            return FetchResult::Success;
        qCWarning(lcInstallerInstallLog).noquote() << m_metadataCache.errorString();
        return FetchResult::Failure;
    }

    // A cached catalogue counts towards the run's entries just like a parsed one. Claiming after
    // the removal branch keeps a catalogue that is parsed anew from being counted twice.
    claimPackages(cached->packageCount(), catalogueSource(result), repository);
    // The entry was found by content, so the same catalogue may have been cached for another
    // repository. The repository details are therefore set again on each hit.
    cached->setRepository(repository);
    if (repository.categoryname().isEmpty())
        cached->setAvailableFromDefaultRepository(true);
    else
        m_categoryRepositoriesSeen.insert(repository);
    cached->setPersistentRepositoryPath(repository.url());

    // The document is loaded only when there are updates to apply. They are applied from the cache
    // too, since whether they change anything depends on the repositories configured now.
    if (!cached->containsRepositoryUpdates()) {
        *refreshed = true;
        return FetchResult::Success;
    }
    const QDomDocument document = cached->updatesDocument();
    if (parseRepositoryUpdates(document.documentElement(), result, cached) == FetchResult::Restart) {
        resetCacheRepositories();
        return FetchResult::Restart;
    }
    *refreshed = true;
    return FetchResult::Success;
}

MetadataJob::FetchResult MetadataJob::parseRepositoryUpdates(const QDomElement &root,
        const FileTaskResult &result, Metadata *metadata)
{
    // Only the first RepositoryUpdate element is considered. Success covers both no updates and
    // updates that change nothing; Restart means the set of repositories has changed and the
    // results at hand are void.
    const QDomElement repositoryUpdate = root.firstChildElement(QStringLiteral("RepositoryUpdate"));
    if (repositoryUpdate.isNull())
        return FetchResult::Success;
    const RepositoryUpdates updates = searchAdditionalRepositories(repositoryUpdate, result, *metadata);
    if (updates.isEmpty())
        return FetchResult::Success;
    return setAdditionalRepositories(updates, result, *metadata);
}

// Builds the pairs that setAdditionalRepositories reads by action. For "replace" the first is the
// old repository and the second the new one; for "remove" and "add" only the first is filled. An
// entry with another action is logged and skipped.
RepositoryUpdates MetadataJob::searchAdditionalRepositories(const QDomNode &repositoryUpdate,
        const FileTaskResult &result, const Metadata &metadata)
{
    RepositoryUpdates updates;
    for (QDomElement element = repositoryUpdate.firstChildElement(QStringLiteral("Repository"));
         !element.isNull(); element = element.nextSiblingElement(QStringLiteral("Repository"))) {
        const QString action = element.attribute(QStringLiteral("action"));
        if (action == QLatin1String("replace")) {
            const Repository original(resolveUrl(result, element.attribute(QStringLiteral("oldUrl"))), true);
            Repository replacement(resolveUrl(result, element.attribute(QStringLiteral("newUrl"))), true);
            replacement.setUsername(element.attribute(QStringLiteral("username")));
            replacement.setPassword(element.attribute(QStringLiteral("password")));
            replacement.setDisplayName(element.attribute(QStringLiteral("displayname")));
            updates.insert(action, qMakePair(original, replacement));
            qDebug().noquote() << "Replace repository" << shownName(original) << "with"
                               << shownName(replacement);
        } else if (action == QLatin1String("remove")) {
            Repository repository(resolveUrl(result, element.attribute(QStringLiteral("url"))), true);
            repository.setDisplayName(element.attribute(QStringLiteral("displayname")));
            updates.insert(action, qMakePair(repository, Repository()));
            qDebug().noquote() << "Repository to remove:" << shownName(repository);
        } else if (action == QLatin1String("add")) {
            Repository repository(resolveUrl(result, element.attribute(QStringLiteral("url"))), true);
            repository.setUsername(element.attribute(QStringLiteral("username")));
            repository.setPassword(element.attribute(QStringLiteral("password")));
            repository.setDisplayName(element.attribute(QStringLiteral("displayname")));
            updates.insert(action, qMakePair(repository, Repository()));
            qDebug().noquote() << "Repository to add:" << shownName(repository);
        } else {
            qDebug().noquote() << "Invalid additional repositories action set in Updates.xml "
                                  "fetched from" << shownName(metadata.repository()) << "line:"
                               << element.lineNumber();
        }
    }
    return updates;
}

MetadataJob::FetchResult MetadataJob::setAdditionalRepositories(const RepositoryUpdates &updates,
        const FileTaskResult &result, const Metadata &metadata)
{
    Settings &configured = settings();
    const QSet<Repository> temporaries = configured.temporaryRepositories();
    // The updates of a temporary repository only ever add temporary ones: a "replace" contributes
    // its new repository and leaves the old in place, and a "remove" has no effect.
    if (temporaries.contains(metadata.repository())) {
        QSet<Repository> added;
        for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
            if (it.key() == QLatin1String("add"))
                added.insert(it.value().first);
            else if (it.key() == QLatin1String("replace"))
                added.insert(it.value().second);
        }
        // A repository counts as known by its address, whatever its flags.
        for (const Repository &known : temporaries) {
            const QUrl url = known.url().adjusted(QUrl::StripTrailingSlash);
            // Addresses ending in /repo and /repo/ count as the same. Taking out what is known
            // also ends the cycle: after the restart the added repositories are found here,
            // nothing is left to add, and the fetch goes on.
            added.removeIf([&url](const Repository &repository) {
                return repository.url().adjusted(QUrl::StripTrailingSlash) == url;
            });
        }
        // mayRestartForUpdates uses up a restart each time it returns true, so it is asked last,
        // once there is something to restart for.
        if (added.isEmpty() || !mayRestartForUpdates(metadata))
            return FetchResult::Success;
        configured.addTemporaryRepositories(added, true);
    } else {
        // A replacement that leaves the repositories as they were is no change,
        // nor is one that leads back to repositories this run fetched before.
        const QSet<Repository> before = configured.defaultRepositories();
        if (configured.updateDefaultRepositories(updates) != 0
                || configured.defaultRepositories() == before) {
            return FetchResult::Success;
        }
        // Suppose A's catalogue replaces A with B, and B's replaces B with A. The first step
        // records {A} and restarts with {B}. The second would lead back to {A}, which is on
        // record, so {B} is restored and the run continues with it.
        if (m_fetchedDefaultRepositories.contains(configured.defaultRepositories())
                || !mayRestartForUpdates(metadata)) {
            configured.setDefaultRepositories(before);
            return FetchResult::Success;
        }
        m_fetchedDefaultRepositories.append(before);
        // The changed default repositories are written to the maintenance tool's configuration
        // before the restart. Temporary repositories do not come this way.
        if (m_core->isMaintainer())
            writeMaintenanceConfigFiles();
    }

    m_configuredRepositoriesTaken = false;
    // The metadata parameter may refer to one of the objects deleted here, so nothing below may
    // use it.
    qDeleteAll(m_newMetadata);
    m_newMetadata.clear();
    const QString fileName = result.value(TaskRole::TargetFile).toString();
    if (!fileName.isEmpty())
        QFile::remove(fileName);
    return FetchResult::Restart;
}

// Counts a restart of the fetch for the repository updates of the
// catalogue; false, with a warning, past the bound.
bool MetadataJob::mayRestartForUpdates(const Metadata &metadata)
{
    // Has a side effect, so it should be called only when a restart will follow if it returns
    // true. The count is not cleared by resetRunBounds.
    if (m_repositoryUpdateRestarts < MaxRepositoryUpdateRestarts) {
        ++m_repositoryUpdateRestarts;
        return true;
    }
    qCWarning(lcInstallerInstallLog).nospace().noquote()
        << "Ignoring the repository updates of repository \"" << shownName(metadata.repository())
        << "\": the fetch restarted for repository updates " << MaxRepositoryUpdateRestarts
        << " times already.";
    return false;
}

// The archive downloads and unpacks within bounds of its own and of the run;
// the package name is empty for the one archive of all of a repository's
// meta data.
void MetadataJob::addFileTaskItem(const QString &source, const QString &target, Metadata *metadata,
                                  const QString &sha1, const QString &packageName)
{
    // The metadata must have its repository set before this call, as the authenticator and the
    // names in the error texts come from it.
    const Repository repository = metadata->repository();
    const QString metaData = packageName.isEmpty()
        ? tr("the meta data of repository %1").arg(shownName(repository))
        : tr("the meta data of component %1 from repository %2").arg(packageName, shownName(repository));
    FileTaskItem item(source, target);
    // The path is also the key of the object in m_newMetadata, which ties the downloaded archive
    // to its metadata.
    item.setValue(TaskRole::UserRole, metadata->path());
    item.setValue(TaskRole::Checksum, sha1.toLatin1());
    item.setValue(TaskRole::Authenticator, QVariant::fromValue(authenticatorFor(repository)));
    item.setValue(TaskRole::Name, packageName);
    item.setValue(TaskRole::Description, metaData);
    // The message is composed here, where component and repository are known. User information is
    // cut from the address so that it does not show up in the error.
    item.setValue(TaskRole::SizeBound, QVariant::fromValue(std::make_shared<ArchiveSizeBound>(
        MaxMetaArchiveSize, tr("Cannot download \"%1\": %2 is larger than %3 bytes.")
            .arg(Downloader::withoutUserInfo(source), metaData, QString::number(MaxMetaArchiveSize)))));
    const std::shared_ptr<ExtractionBound> bound = ExtractionBound::fixed(MaxMetaDataSize,
        tr("%1 unpacks to more than %2 bytes.").arg(metaData, QString::number(MaxMetaDataSize)),
        MaxMetaDataEntries, tr("%1 holds more than %2 entries.").arg(metaData, QString::number(MaxMetaDataEntries)));
    // Ties the archive's own limits to the bound shared by the run, so many archives that are each
    // small enough can still be refused together.
    bound->setWhole(runMetaDataBound(), metaData);
    item.setValue(TaskRole::ExtractionBound, QVariant::fromValue(bound));
    m_metaArchiveItems.append(item);
}

// What the meta data of this run may come to together: the packages its
// catalogues list and what its meta archives unpack. The refusals of the
// bound name the meta data that passes it.
std::shared_ptr<ExtractionBound> MetadataJob::runMetaDataBound()
{
    if (!m_runMetaDataBound) {
        // Passing "%1" as the value for %1 keeps that marker in the finished text while the limit
        // is filled in. claimCatalogue later puts the name of the catalogue there with a single
        // arg call.
        const QString placeholder = QStringLiteral("%1");
        m_runMetaDataBound = ExtractionBound::fixed(MaxRunMetaDataSize,
            tr("%1 takes the meta data of this run to more than %2 bytes.")
                .arg(placeholder, QString::number(MaxRunMetaDataSize)),
            MaxRunMetaDataEntries, tr("%1 takes the meta data of this run to more than %2 entries.")
                .arg(placeholder, QString::number(MaxRunMetaDataEntries)));
    }
    return m_runMetaDataBound;
}

// The two are reset together because claimCatalogue counts the same bytes on both. The next call
// of runMetaDataBound creates a new bound with nothing claimed.
void MetadataJob::resetRunBounds()
{
    m_runMetaDataBound.reset();
    m_runCatalogueBytes = 0;
}

// Counts the bytes of a catalogue the run reads, on the catalogues and on
// the meta data of the run; throws TaskException past either bound, before
// the catalogue is read.
void MetadataJob::claimCatalogue(qint64 bytes, const QString &source, const Repository &repository)
{
    const QString catalogue = tr("the catalogue of repository %1").arg(shownName(repository));
    // Comparing with what is left avoids a sum that could overflow. With a limit of 100 and 70
    // used, 30 more bytes pass and 31 are refused.
    if (bytes > MaxRunCatalogueSize - m_runCatalogueBytes) {
        throw TaskException(tr("Cannot read \"%1\": %2 takes the catalogues of this run to more "
                               "than %3 bytes.").arg(source, catalogue, QString::number(MaxRunCatalogueSize)));
    }
    QString refusal;
    if (!runMetaDataBound()->claim(bytes, &refusal))
        throw TaskException(tr("Cannot read \"%1\": %2").arg(source, refusal.arg(catalogue)));
    // Added only after both bounds have accepted, so a refused catalogue leaves this count
    // unchanged and it never exceeds the limit.
    m_runCatalogueBytes += bytes;
}

// Counts a catalogue the run takes in, one entry per package, on the meta
// data of the run; throws TaskException past its bound.
void MetadataJob::claimPackages(qsizetype count, const QString &source, const Repository &repository)
{
    // The bound's own refusal text is not used here, since the message below also gives the number
    // of packages listed.
    QString refusal;
    if (runMetaDataBound()->claimEntries(count, &refusal))
        return;
    throw TaskException(tr("Cannot read \"%1\": the catalogue of repository %2 lists %3 packages, which "
                           "take the meta data of this run to more than %4 entries.")
        .arg(source, shownName(repository), QString::number(count), QString::number(MaxRunMetaDataEntries)));
}

// Reads one "PackageUpdate" entry; true when it names meta files. A later
// element of the same name overrides an earlier one.
bool MetadataJob::parsePackageUpdate(const QDomNodeList &children, QString &packageName,
                                     QString &packageVersion, QString &packageHash,
                                     bool online, bool testCheckSum)
{
    // The three texts are written only when their element is present, so the caller must pass them
    // in with the values they should have otherwise.
    bool hasMetaData = false;
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement element = children.at(i).toElement();
        // Comments and text between the elements are child nodes too; toElement turns them into
        // null elements, which are passed over.
        if (element.isNull())
            continue;

        const QString tag = element.tagName();
        // A Version element met while offline clears the version instead of leaving it alone. With
        // checksum testing off, a SHA1 element does not touch the hash and is looked up among the
        // meta elements like an unknown tag.
        if (tag == QLatin1String("Name"))
            packageName = element.text();
        else if (tag == QLatin1String("Version"))
            packageVersion = online ? element.text() : QString();
        else if (tag == QLatin1String("SHA1") && testCheckSum)
            packageHash = element.text();
        else if (scMetaElements.contains(tag))
            hasMetaData = true;
    }
    return hasMetaData;
}

} // namespace Karvo
