// Repository generator: meta archives and the update of a repository in place.
#include "depotmill.h"
#include "depotmill_p.h"

#include <common/binaryfileutils.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/xmlutils.h>
#include <updater/compareversion.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDirIterator>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>

using Karvo::AbstractArchive;
using Karvo::Error;
using KarvoTools::writeFileAtomically;

namespace {

// Moves a file over the target by one rename; across file systems the
// copy is written beside the target first.
void moveReplacing(const QString &source, const QString &target)
{
    // A rename within one file system swaps the target in a single step, so a reader finds either
    // the old file or the new one.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return;
    // Saved at once, because the string and translation calls that build the message may overwrite
    // errno.
    const int error = errno;
    // Only EXDEV, source and target on different file systems, falls through to the copy; any
    // other failure is reported and leaves the source where it was.
    if (error != EXDEV) {
        throw Error(QCoreApplication::translate("Karvo", "Cannot move file from \"%1\" to \"%2\": %3")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                 QString::fromLocal8Bit(strerror(error))));
    }
    QFile input(source);
    Karvo::openForRead(&input);
    writeFileAtomically(target, input.readAll());
    input.close();
    // The source goes only after the target has been written, so a failed write loses nothing. If
    // this removal fails, the error is thrown although the target already has its new content.
    if (!input.remove()) {
        throw Error(QCoreApplication::translate("Karvo", "Cannot remove file \"%1\": %2")
            .arg(QDir::toNativeSeparators(source), input.errorString()));
    }
}

// Returns bare names, not paths, of the direct subdirectories. Hidden ones are not listed, and a
// directory that does not exist gives an empty list.
QStringList subdirectoryNames(const QString &directory)
{
    return QDir(directory).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

// Sets the SHA1 child of the nodes in list. With an empty nodename every node gets it; otherwise
// only nodes whose Name child has exactly that text, and a node without a Name is passed over.
static void writeSHA1ToNodeWithName(QDomDocument &doc, const QDomNodeList &list,
    const QByteArray &sha1sum, const QString &nodename)
{
    if (nodename.isEmpty())
        qDebug() << "Writing sha1sum node.";
    else
        qDebug() << "Searching sha1sum node for" << nodename;
    const QString sha1Value = QString::fromLatin1(sha1sum.toHex());
    for (int i = 0; i < list.size(); ++i) {
        QDomNode curNode = list.at(i);
        const QDomElement nameTag = curNode.firstChildElement(QLatin1String("Name"));
        if (!nodename.isEmpty() && (nameTag.isNull() || nameTag.text() != nodename))
            continue;
        // Created anew in each pass, since a DOM node has one parent and appending a shared one
        // would move it out of the previous element.
        QDomNode newNode = doc.createElement(QLatin1String("SHA1"));
        newNode.appendChild(doc.createTextNode(sha1Value));

        const QDomNode oldNode = curNode.firstChildElement(QLatin1String("SHA1"));
        // An SHA1 element without a text child has no old value to compare and is simply replaced
        // below.
        if (!oldNode.isNull() && oldNode.hasChildNodes()) {
            const QString oldValue = oldNode.firstChild().nodeValue();
            if (oldValue == sha1Value) {
                qDebug() << "- keeping the existing sha1sum" << oldValue;
                continue;
            }
            qDebug() << "- clearing the old sha1sum" << oldValue;
        }
        // Replacing rather than appending keeps a single SHA1 child when the catalogue already had
        // one.
        if (oldNode.isNull())
            curNode.appendChild(newNode);
        else
            curNode.replaceChild(newNode, oldNode);
        qDebug() << "- writing the sha1sum" << sha1Value;
    }
}

namespace KarvoTools {

// Packs the package directories below repoDir and records the archives in its Updates.xml. The
// document is loaded once, changed in memory by unifyMetadata and splitMetadata, and written back
// once at the end, after the archives it names exist.
void compressMetaDirectories(const QString &repoDir, const QString &existingUnite7zUrl,
    const QHash<QString, QString> &versionMapping, bool createSplitMetadata,
    bool createUnifiedMetadata)
{
    const QString updatesXmlPath = repoDir + QLatin1String("/Updates.xml");
    QDomDocument doc;
    {
        // The inner scope closes the file before the same path is replaced at the end of the
        // function.
        QFile existingUpdatesXml(updatesXmlPath);
        if (!existingUpdatesXml.open(QIODevice::ReadOnly)
                || !Karvo::setDomContent(&doc, &existingUpdatesXml)) {
            qDebug() << "Cannot find Updates.xml";
        }
    }

    const QStringList entryList = subdirectoryNames(repoDir);
    if (createUnifiedMetadata) {
        // Unifying has to come first: it packs the plain package directories, which splitMetadata
        // empties and refills with one archive each.
        const QStringList absPaths = unifyMetadata(repoDir, existingUnite7zUrl, doc);
        if (createSplitMetadata) {
            splitMetadata(entryList, repoDir, doc, versionMapping);
        } else {
            // Without split metadata the unified archive is the only carrier, so the unpacked
            // content is dropped. The list may also hold paths from unifyMetadata's temporary
            // directory, which no longer exists at this point.
            for (const QString &path : absPaths)
                Karvo::removeFiles(path, true);
        }
    } else if (createSplitMetadata) {
        splitMetadata(entryList, repoDir, doc, versionMapping);
    }

    writeFileAtomically(updatesXmlPath, doc.toByteArray(1));
}

// Packs all package directories of repoDir into one archive, adds packages found only in the
// previous unified archive, and records hash and name in doc. The document is passed by value, but
// copies of a QDomDocument share one tree, so the caller sees the changes.
QStringList unifyMetadata(const QString &repoDir, const QString &existingUnite7zUrl,
    QDomDocument doc)
{
    const QStringList entryList = subdirectoryNames(repoDir);
    QStringList absPaths;
    for (const QString &entry : entryList)
        absPaths.append(QDir(repoDir).absoluteFilePath(entry));

    // Must live until createArchive has run, because absPaths can point into it; its destructor
    // deletes the unpacked files.
    const QTemporaryDir tmp;
    if (!tmp.isValid()) {
        throw Error(QCoreApplication::translate("Karvo", "Cannot create temporary directory: %1")
            .arg(tmp.errorString()));
    }
    if (!existingUnite7zUrl.isEmpty()) {
        extractArchive(existingUnite7zUrl, tmp.path(), "QStringList KarvoTools::unifyMetadata("
            "const QString &, const QString &, QDomDocument)");
        const QStringList previousEntries = subdirectoryNames(tmp.path());
        for (const QString &entry : previousEntries) {
            // Fresh metadata wins over the previous archive. If that one holds A and B and repoDir
            // holds B and C, the new archive gets B and C from repoDir and only A from the old
            // one.
            if (!entryList.contains(entry))
                absPaths.append(QDir(tmp.path()).absoluteFilePath(entry));
        }
    }

    // The time goes down to the minute, so two runs within one minute produce the same name. The
    // ending must stay _meta.7z, as createRepository finds unified archives by that pattern.
    const QString archiveName = QDateTime::currentDateTime().toString(QLatin1String("yyyy-MM-dd-hhmm"))
        + QLatin1String("_meta.7z");
    const QString archivePath = QString::fromLatin1("%1/%2").arg(repoDir, archiveName);
    createArchive(archivePath, absPaths, AbstractArchive::Normal);

    // The empty node name addresses the Updates element itself instead of a named package.
    writeSHA1ToNodeWithName(doc, doc.elementsByTagName(QLatin1String("Updates")),
        sha1OfFile(archivePath), QString());

    qDebug() << "Updating the metadata node with name " << archiveName;
    QDomElement root = doc.elementsByTagName(QLatin1String("Updates")).at(0).toElement();
    if (!root.isNull()) {
        QDomElement metadataName = doc.createElement(QLatin1String("MetadataName"));
        metadataName.appendChild(doc.createTextNode(archiveName));
        // An existing MetadataName is replaced so that only one remains; existingUniteMeta7z reads
        // the first it finds.
        const QDomElement existing = root.firstChildElement(QLatin1String("MetadataName"));
        if (existing.isNull())
            root.appendChild(metadataName);
        else
            root.replaceChild(metadataName, existing);
    }
    return absPaths;
}

// Gives each directory in entryList an archive of its own: pack, empty the directory, record the
// hash under the package's name, move the archive in. As in unifyMetadata, changes to doc reach
// the caller's document.
void splitMetadata(const QStringList &entryList, const QString &repoDir, QDomDocument doc,
    const QHash<QString, QString> &versionMapping)
{
    const QDomNodeList elements = doc.elementsByTagName(QLatin1String("PackageUpdate"));
    for (const QString &name : entryList) {
        // A package with version 1.2.0 gets 1.2.0meta.7z; a name that is not in the mapping yields
        // an empty version and thus plain meta.7z.
        const QString archiveName = versionMapping.value(name) + QLatin1String("meta.7z");
        const QString packageDir = QString::fromLatin1("%1/%2").arg(repoDir, name);
        // Built beside the package directory, not in it, so the archive neither packs itself nor
        // falls to the cleanup that follows.
        const QString archivePath = QString::fromLatin1("%1/%2").arg(repoDir, archiveName);
        createArchive(archivePath, QStringList(packageDir), AbstractArchive::Normal);
        Karvo::removeFiles(packageDir, true);

        writeSHA1ToNodeWithName(doc, elements, sha1OfFile(archivePath), name);

        const QString target = QString::fromLatin1("%1/%2").arg(packageDir, archiveName);
        // QFile::rename does not overwrite an existing file, and it needs packageDir itself to be
        // still there after its content was removed.
        if (!QFile::rename(archivePath, target)) {
            throw Error(QString::fromLatin1("Cannot move file \"%1\" to \"%2\".")
                .arg(QDir::toNativeSeparators(archivePath), QDir::toNativeSeparators(target)));
        }
    }
}

// Returns the bare file name of the unified archive that the catalogue names. No readable
// catalogue or no MetadataName gives an empty string, meaning nothing to merge; a name whose file
// is absent throws instead.
QString existingUniteMeta7z(const QString &repositoryDir)
{
    QFile updatesFile(repositoryDir + QLatin1String("/Updates.xml"));
    QDomDocument doc;
    if (!updatesFile.open(QIODevice::ReadOnly) || !Karvo::setDomContent(&doc, &updatesFile))
        return QString();

    const QDomNodeList elements = doc.elementsByTagName(QLatin1String("MetadataName"));
    if (elements.isEmpty())
        return QString();
    const QString name = elements.at(0).toElement().text();
    // The name comes out of a file and is about to be joined into a path, so it is checked first.
    checkPathComponent(name);
    const QString path = QString::fromLatin1("%1/%2").arg(repositoryDir, name);
    if (!QFile::exists(path)) {
        throw Error(QString::fromLatin1("Unite meta7z \"%1\" does not exist in repository \"%2\"")
            .arg(QDir::toNativeSeparators(path), repositoryDir));
    }
    return name;
}

// Reduces packages to those the catalogue in repositoryDir lacks or has in an older version.
// Without a readable catalogue everything counts as new and the list stays as it is.
void filterNewComponents(const QString &repositoryDir, PackageInfoVector &packages)
{
    QFile updatesFile(repositoryDir + QLatin1String("/Updates.xml"));
    QDomDocument doc;
    if (!updatesFile.open(QIODevice::ReadOnly) || !Karvo::setDomContent(&doc, &updatesFile))
        return;

    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("Updates"))
        throw Error(invalidContent(updatesFile.fileName()));

    QHash<QString, QString> versions;
    for (QDomElement entry = root.firstChildElement(QLatin1String("PackageUpdate"));
            !entry.isNull(); entry = entry.nextSiblingElement(QLatin1String("PackageUpdate"))) {
        QString name;
        QString version;
        for (QDomElement child = entry.firstChildElement(); !child.isNull();
                child = child.nextSiblingElement()) {
            if (child.tagName() == QLatin1String("Name"))
                name = child.text();
            else if (child.tagName() == QLatin1String("Version"))
                version = child.text();
        }
        // If a name occurs in several entries, the last one decides.
        versions.insert(name, version);
    }

    // Runs backwards so that removeAt shifts only elements already visited.
    for (qsizetype i = packages.size() - 1; i >= 0; --i) {
        const PackageInfo &info = packages.at(i);
        const auto recorded = versions.constFind(info.name);
        // With 1.2.0 recorded, 1.10.0 stays because 10 is greater than 2, while 1.2.0 and 1.1.9
        // are dropped. A wildcard segment compares as equal, so 1.x is dropped too.
        if (recorded == versions.cend()
                || ZvUpdater::compareVersion(info.version, recorded.value()) > 0) {
            qDebug() << "Update component" << info.name << "in" << repositoryDir << ".";
        } else {
            packages.removeAt(i);
        }
    }
}

// Gathers packages from the source repositories first, then from the package directories, and
// clears the target directory of each package that will be written again.
PackageInfoVector collectPackages(RepositoryInfo info, QStringList *filteredPackages,
    FilterType filterType, bool updateNewComponents, QStringList packagesUpdatedWithSha)
{
    PackageInfoVector packages = createListOfRepositoryPackages(info.repositoryDirectories,
        filteredPackages, filterType);
    packages.append(createListOfPackages(info.packageDirectories, filteredPackages, filterType,
        packagesUpdatedWithSha));
    // Filtering must precede the removal below: a package dropped here keeps its directory in the
    // repository.
    if (updateNewComponents)
        filterNewComponents(info.repositoryDirectory, packages);

    for (const PackageInfo &package : std::as_const(packages)) {
        const QString path = QString::fromLatin1("%1/%2").arg(info.repositoryDirectory, package.name);
        if (QFileInfo::exists(path))
            Karvo::removeDirectory(path);
    }
    return packages;
}

// Builds in tmpMetaDir first and then merges into the target repository. Component data is copied
// before the metadata is compressed, and the catalogue names the new archives only once they are
// in place.
void createRepository(RepositoryInfo info, PackageInfoVector *packages, const QString &tmpMetaDir,
    bool createComponentMetadata, bool createUnifiedMetadata, const QString &archiveSuffix,
    AbstractArchive::CompressionLevel level)
{
    const QHash<QString, QString> pathToVersionMapping = buildPathToVersionMapping(*packages);
    const QStringList directories = info.packageDirectories + info.repositoryDirectories;

    QStringList unite7zFiles;
    for (const QString &repositoryDirectory : std::as_const(info.repositoryDirectories)) {
        // Looks at the top level of each source repository only, as no subdirectory flag is set.
        QDirIterator it(repositoryDirectory, { QStringLiteral("*_meta.7z") },
            QDir::Files | QDir::CaseSensitive);
        while (it.hasNext())
            unite7zFiles.append(QFileInfo(it.next()).absoluteFilePath());
    }

    copyComponentData(directories, info.repositoryDirectory, packages, archiveSuffix, level);
    copyMetaData(tmpMetaDir, info.repositoryDirectory, *packages, QLatin1String("{AnyApplication}"),
        QLatin1String("1.0.0"), unite7zFiles);

    // Read while the target still has its old catalogue, since that is what names the archive
    // whose packages are to be carried over.
    const QString existingUnite7z = existingUniteMeta7z(info.repositoryDirectory);
    const QString existingUnite7zUrl = existingUnite7z.isEmpty() ? QString()
        : QString::fromLatin1("%1/%2").arg(info.repositoryDirectory, existingUnite7z);
    compressMetaDirectories(tmpMetaDir, existingUnite7zUrl, pathToVersionMapping,
        createComponentMetadata, createUnifiedMetadata);

    // The catalogue is replaced last, in one step: until then the target keeps
    // its old catalogue; the files it no longer names go after it.
    const QDir metaDir(tmpMetaDir);
    const QDir repositoryDir(info.repositoryDirectory);
    // Hidden and system entries are asked for explicitly, as the listing would otherwise omit them
    // and they would not reach the repository.
    const QFileInfoList metaEntries = metaDir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot
        | QDir::Hidden | QDir::System);
    QStringList keep = { QStringLiteral("Updates.xml") };
    for (const QFileInfo &entry : metaEntries) {
        if (entry.fileName() == QLatin1String("Updates.xml"))
            continue;
        const QString target = repositoryDir.absoluteFilePath(entry.fileName());
        // Directories are moved by content into the target's own; a link to a directory is moved
        // as a single entry like a file.
        if (entry.isDir() && !entry.isSymLink()) {
            Karvo::moveDirectoryContents(entry.filePath(), target);
        } else {
            moveReplacing(entry.filePath(), target);
            // A new unified archive matches the cleanup pattern below, so its name must be kept or
            // it would be deleted right after its arrival.
            keep.append(entry.fileName());
        }
    }
    moveReplacing(metaDir.absoluteFilePath(QLatin1String("Updates.xml")),
        repositoryDir.absoluteFilePath(QLatin1String("Updates.xml")));

    const QStringList oldFiles = repositoryDir.entryList({ QStringLiteral("Updates*.xml"),
        QStringLiteral("*_meta.7z") }, QDir::Files | QDir::Hidden | QDir::CaseSensitive);
    for (const QString &oldFile : oldFiles) {
        if (keep.contains(oldFile))
            continue;
        QFile file(repositoryDir.absoluteFilePath(oldFile));
        // A failure here throws after the new catalogue is already in place; what remains is an
        // old file, not a half-updated catalogue.
        if (!file.remove()) {
            throw Error(QCoreApplication::translate("Karvo", "Cannot remove file \"%1\": %2")
                .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
        }
    }
}

} // namespace KarvoTools
