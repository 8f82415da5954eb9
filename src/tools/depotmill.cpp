// Repository generator: package collection and the helpers its parts share.
#include "depotmill.h"
#include "depotmill_p.h"

#include <archive/archivefactory.h>
#include <common/binaryfileutils.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/xmlutils.h>
#include <updater/compareversion.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTextStream>

#include <iostream>
#include <memory>

using Karvo::AbstractArchive;
using Karvo::ArchiveFactory;
using Karvo::Error;

namespace {

// As the first entry left in the package filter, this name silences the warning about packages
// that were not found.
const char FakeOnlineOnlyComponent[] = "X_fake_filter_component_for_online_only_installer_X";

// Both separators count on every platform, so a repository made on one system stays valid on
// another.
bool containsSeparator(const QString &text)
{
    return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
}

} // namespace

namespace KarvoTools {

// Looks for an exact match among the application's arguments. Without an application object there
// is no list to ask, and the answer is false.
bool hasProcessArgument(const char *argument)
{
    return QCoreApplication::instance()
        && QCoreApplication::arguments().contains(QLatin1String(argument));
}

// A name from outside that becomes one component of a path.
void checkPathComponent(const QString &name)
{
    // An empty name or "." would mean the folder itself and ".." its parent; a separator would
    // reach into another folder. Names such as "..a" or "a.b" pass.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
            || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        throw Error(QString::fromLatin1("Invalid path component \"%1\".").arg(name));
    }
}

QString invalidContent(const QString &path)
{
    return QCoreApplication::translate("Karvo", "Invalid content in \"%1\".")
        .arg(QDir::toNativeSeparators(path));
}

// The raw SHA-1 of a whole file.
QByteArray sha1OfFile(const QString &path)
{
    // Returns the 20 raw bytes; a caller that writes them as text converts them with toHex()
    // first.
    QFile file(path);
    Karvo::openForRead(&file);
    return Karvo::calculateHash(&file, QCryptographicHash::Sha1);
}

// Replaces the file by data at once, or leaves it as it was and throws.
void writeFileAtomically(const QString &path, const QByteArray &data)
{
    // QSaveFile collects the data in a temporary file that takes the target's place on commit. If
    // an exception leaves this function before that, its destructor discards the temporary file
    // and the target keeps its old content.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        throw Error(QCoreApplication::translate("Karvo", "Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    if (!Karvo::writeAndCommit(&file, data)) {
        throw Error(QCoreApplication::translate("Karvo", "Cannot write file \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
}

// Picks the handler by the file's name and unpacks everything below targetDir. The function
// argument serves only the error message for a name without a handler. Files extracted before a
// failure are not removed here.
void extractArchive(const QString &path, const QString &targetDir, const char *function)
{
    std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(path));
    if (!archive) {
        throw Error(QString::fromLatin1("Could not create handler object for archive \"%1\": \"%2\".")
            .arg(path, QLatin1String(function)));
    }
    if (!archive->open(QIODevice::ReadOnly) || !archive->extract(targetDir)) {
        throw Error(QString::fromLatin1("Could not extract archive \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), archive->errorString()));
    }
}

// True for the names of archives and their checksum files.
bool isArchiveOrChecksum(const QString &fileName)
{
    // The checksum suffix is tested on its own because data.7z.sha1 ends with no archive type. The
    // test looks only at the name, so the file need not exist.
    if (fileName.endsWith(QLatin1String(".sha1")))
        return true;
    const QStringList types = ArchiveFactory::supportedTypes();
    for (const QString &type : types) {
        if (fileName.endsWith(type))
            return true;
    }
    return false;
}

// Package collection

PackageInfoVector createListOfPackages(const QStringList &packagesDirectories,
    QStringList *packagesToFilter, FilterType filterType, QStringList packagesUpdatedWithSha)
{
    // Turns each subfolder of the package directories into a PackageInfo, named after the folder
    // and filled from its meta/package.xml. Names that are found are removed from
    // packagesToFilter, which the caller sees, so what remains at the end was not found. With
    // Include, the filter {a, b} and the folders a and c, only a is collected and b remains for
    // the warning. archiveFiles stays empty, which later makes copyComponentData() build the
    // archives.
    qDebug() << "Collecting information about available packages...";
    // With this argument a package with a missing or malformed description, a bad date or a bad
    // version is left out; without it the first such package ends the run.
    const bool ignoreInvalidPackages = hasProcessArgument("--ignore-invalid-packages");

    QFileInfoList entries;
    for (const QString &directory : packagesDirectories)
        entries.append(QDir(directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot));

    // Needs at least one character and forbids a comparison sign or white space at the start:
    // "1.0" matches, while "" and ">=1.0" do not.
    static const QRegularExpression versionExpression(QStringLiteral("^(?![<=>\\s]+)(.+)$"));
    PackageInfoVector dict;
    for (const QFileInfo &entry : std::as_const(entries)) {
        const QString name = entry.fileName();
        // With Exclude a listed name is skipped and with Include an unlisted one. In both cases a
        // listed name leaves the filter before its description is read, so an invalid package is
        // not reported as missing as well.
        if (filterType == Exclude) {
            if (packagesToFilter->contains(name)) {
                packagesToFilter->removeAll(name);
                continue;
            }
        } else {
            if (!packagesToFilter->contains(name))
                continue;
            packagesToFilter->removeAll(name);
        }
        qDebug() << "Found subdirectory" << name;
        if (name.contains(QLatin1Char('-'))) {
            qDebug("When using the component \"%s\" as a dependency, to ensure backward "
                   "compatibility, you must add a colon symbol at the end, even if you do not "
                   "specify a version.", qUtf8Printable(name));
        }

        const QFileInfo packageXml(QString::fromLatin1("%1/meta/package.xml").arg(entry.filePath()));
        if (!packageXml.exists()) {
            if (ignoreInvalidPackages)
                continue;
            throw Error(QString::fromLatin1("Component \"%1\" does not contain a package "
                "description (meta/package.xml is missing).").arg(QDir::toNativeSeparators(name)));
        }
        const QString xmlPath = QDir::toNativeSeparators(packageXml.absoluteFilePath());

        QFile file(packageXml.filePath());
        file.open(QIODevice::ReadOnly);
        QDomDocument doc;
        QString error;
        int errorLine = 0;
        int errorColumn = 0;
        if (!Karvo::setDomContent(&doc, &file, &error, &errorLine, &errorColumn)) {
            if (ignoreInvalidPackages)
                continue;
            throw Error(QString::fromLatin1("Component package description in \"%1\" is invalid. "
                "Error at line: %2, column: %3 -> %4").arg(xmlPath, QString::number(errorLine),
                QString::number(errorColumn), error));
        }

        // Without a Package element the calls below work on null elements and yield empty texts.
        // Such a document gets today's date but then fails the version check.
        const QDomElement package = doc.firstChildElement(QLatin1String("Package"));
        const QString nameTag = package.firstChildElement(QLatin1String("Name")).text();
        // A differing tag only causes a warning, because the folder name is what the rest of the
        // function uses. A missing or empty tag is accepted silently.
        if (!nameTag.isEmpty() && nameTag != name) {
            qWarning().nospace() << "The <Name> tag in the file " << packageXml.absoluteFilePath()
                << " is ignored - the installer uses the path element right before the 'meta'"
                << " (" << name << ")";
        }

        QString releaseDate = package.firstChildElement(QLatin1String("ReleaseDate")).text();
        // An empty date is replaced before the validity check, so that check rejects only a date
        // that was given and cannot be read, such as 2020-13-01.
        if (releaseDate.isEmpty()) {
            qWarning("Release date for \"%s\" is empty! Using the current date instead.",
                qUtf8Printable(packageXml.absoluteFilePath()));
            releaseDate = QDate::currentDate().toString(Qt::ISODate);
        }
        if (!QDate::fromString(releaseDate, Qt::ISODate).isValid()) {
            if (ignoreInvalidPackages)
                continue;
            throw Error(QString::fromLatin1("Release date for \"%1\" is invalid! <ReleaseDate>%2"
                "</ReleaseDate>. Supported format: YYYY-MM-DD").arg(xmlPath, releaseDate));
        }

        // The version is a prefix of file names in the repository.
        const QString version = package.firstChildElement(QLatin1String("Version")).text();
        // The three tests complement each other: the expression refuses " 1.0", the comparison
        // with trimmed() refuses "1.0 ", and the separator test refuses "1/0", which would point a
        // file name into another folder.
        if (!versionExpression.match(version).hasMatch() || version != version.trimmed()
                || containsSeparator(version)) {
            if (ignoreInvalidPackages)
                continue;
            throw Error(QString::fromLatin1("Component version for \"%1\" is invalid! <Version>%2"
                "</Version>").arg(xmlPath, version));
        }

        PackageInfo info;
        info.name = name;
        info.version = version;
        // Empty parts are dropped, so a missing element gives an empty list and a trailing comma
        // adds no nameless dependency.
        info.dependencies = package.firstChildElement(QLatin1String("Dependencies")).text()
            .split(Karvo::commaRegExp(), Qt::SkipEmptyParts);
        info.directory = entry.filePath();
        // The list is this function's own copy. A name is struck off only once its package has
        // passed the checks above, so one that was filtered out or skipped as invalid still counts
        // as not found below.
        if (packagesUpdatedWithSha.contains(name)) {
            info.writeContentSha1 = true;
            packagesUpdatedWithSha.removeOne(name);
        }
        dict.append(info);

        qDebug() << "- it provides the package" << info.name << " - " << info.version;
    }

    // Only the first remaining entry is compared with the placeholder; with it in front, other
    // names that were not found go unreported too.
    if (!packagesToFilter->isEmpty()
            && packagesToFilter->at(0) != QLatin1String(FakeOnlineOnlyComponent)) {
        qWarning() << "The following explicitly given packages could not be found\n in package "
                      "directory:" << *packagesToFilter;
    }
    if (dict.isEmpty())
        qDebug() << "No available packages found at the specified location.";
    // This is an error rather than a warning as for the filter: a package requested for an update
    // by content hash has to be in the result.
    if (!packagesUpdatedWithSha.isEmpty()) {
        throw Error(QString::fromLatin1("The following packages could not be found in package "
            "directory:  %1").arg(packagesUpdatedWithSha.join(QLatin1String(", "))));
    }
    return dict;
}

PackageInfoVector createListOfRepositoryPackages(const QStringList &repositoryDirectories,
    QStringList *packagesToFilter, FilterType filterType)
{
    // Reads the Updates.xml of each repository and keeps one PackageInfo per name, the one with
    // the highest version. Unlike in createListOfPackages(), the filter is only read and names
    // that were not found are not reported. The archive paths gathered here later make
    // copyComponentData() copy files instead of packing them.
    qDebug() << "Collecting information about available repository packages...";
    const bool ignoreInvalidRepositories = hasProcessArgument("--ignore-invalid-repositories");

    PackageInfoVector dict;
    for (const QString &repositoryDirectory : repositoryDirectories) {
        const QString repositoryName = QDir(repositoryDirectory).dirName();
        qDebug() << "Process repository" << repositoryName;

        QFile file(QString::fromLatin1("%1/Updates.xml").arg(repositoryDirectory));
        if (!file.exists()) {
            // The argument covers only a missing Updates.xml. One that cannot be opened or parsed
            // is skipped with a debug message in either case, and a wrong root element throws in
            // either case.
            if (ignoreInvalidRepositories) {
                qDebug() << "- skip invalid repository";
                continue;
            }
            throw Error(QString::fromLatin1("Repository \"%1\" does not contain a update "
                "description (Updates.xml is missing).").arg(QDir::toNativeSeparators(repositoryName)));
        }
        if (!file.open(QIODevice::ReadOnly)) {
            qDebug() << "Cannot open Updates.xml for reading:" << file.errorString();
            continue;
        }
        QDomDocument doc;
        QString error;
        if (!Karvo::setDomContent(&doc, &file, &error)) {
            qDebug().nospace() << "Cannot fetch a valid version of Updates.xml from repository "
                << repositoryName << ": " << error;
            continue;
        }
        file.close();

        const QDomElement root = doc.documentElement();
        if (root.tagName() != QLatin1String("Updates"))
            throw Error(invalidContent(file.fileName()));

        // Both elements must be direct children of the root. The repository then keeps its
        // metadata in common, and no archive is looked for per component further down.
        const bool hasUnifiedMetadata = !root.firstChildElement(QLatin1String("SHA1")).isNull()
            && !root.firstChildElement(QLatin1String("MetadataName")).isNull();

        for (QDomElement entry = root.firstChildElement(QLatin1String("PackageUpdate"));
                !entry.isNull(); entry = entry.nextSiblingElement(QLatin1String("PackageUpdate"))) {
            const QDomElement nameElement = entry.firstChildElement(QLatin1String("Name"));
            if (nameElement.isNull())
                continue;
            PackageInfo info;
            info.name = nameElement.text();
            // The name comes from the XML and becomes a folder in several paths. It is checked
            // before the filter, so a bad name ends the run even if the entry would have been left
            // out.
            checkPathComponent(info.name);
            // Exclude drops the names that are listed, Include those that are not.
            if (filterType == Exclude ? packagesToFilter->contains(info.name)
                                      : !packagesToFilter->contains(info.name)) {
                continue;
            }

            const QDomElement versionElement = entry.firstChildElement(QLatin1String("Version"));
            if (versionElement.isNull())
                continue;
            info.version = versionElement.text();
            // The version is a prefix of file names and not a whole component, so only separators
            // are refused; an empty version passes, which checkPathComponent() would reject.
            if (containsSeparator(info.version))
                throw Error(QString::fromLatin1("Invalid path component \"%1\".").arg(info.version));
            info.directory = QString::fromLatin1("%1/%2").arg(repositoryDirectory, info.name);

            QStringList archives;
            // An entry may have several of these elements; their names are joined into one list.
            // Each name is checked because it ends up in a path below.
            for (QDomElement child = entry.firstChildElement(QLatin1String("DownloadableArchives"));
                    !child.isNull();
                    child = child.nextSiblingElement(QLatin1String("DownloadableArchives"))) {
                const QStringList names = child.text().split(Karvo::commaRegExp(), Qt::SkipEmptyParts);
                for (const QString &archive : names)
                    checkPathComponent(archive);
                archives.append(names);
            }

            // The component has a metadata hash of its own, so its metadata must be located. For
            // component a in version 1.0 the first choice is a/1.0meta.7z inside the repository,
            // the second a-1.0-meta.7z directly in it.
            if (!hasUnifiedMetadata && !entry.firstChildElement(QLatin1String("SHA1")).isNull()) {
                const QString metaFile = QString::fromLatin1("%1/%3%2").arg(info.directory,
                    QLatin1String("meta.7z"), info.version);
                const QString namedMetaFile = QString::fromLatin1("%1/%2-%3-meta.7z")
                    .arg(repositoryDirectory, info.name, info.version);
                if (QFileInfo::exists(metaFile)) {
                    info.metaArchive = metaFile;
                } else if (QFileInfo::exists(namedMetaFile)) {
                    info.metaArchive = namedMetaFile;
                } else {
                    // With neither archive present, the metadata may lie unpacked in the
                    // component's folder, where a file that is neither an archive nor a checksum
                    // counts as such. It is an error only if no such file exists and the entry has
                    // an element listed in scMetaElements. Otherwise metaArchive stays empty.
                    bool hasMetaFiles = false;
                    const QStringList files = QDir(info.directory).entryList(QDir::Files);
                    for (const QString &fileName : files)
                        hasMetaFiles = hasMetaFiles || !isArchiveOrChecksum(fileName);
                    bool needsMetaArchive = false;
                    for (QDomElement child = entry.firstChildElement(); !child.isNull();
                            child = child.nextSiblingElement()) {
                        needsMetaArchive = needsMetaArchive
                            || Karvo::scMetaElements.contains(child.tagName());
                    }
                    if (!hasMetaFiles && needsMetaArchive) {
                        throw Error(QString::fromLatin1("Could not find metadata archive for "
                            "component %1 %2 in repository %3.").arg(info.name, info.version,
                            repositoryDirectory));
                    }
                }
            }

            for (QDomElement child = entry.firstChildElement(QLatin1String("Dependencies"));
                    !child.isNull(); child = child.nextSiblingElement(QLatin1String("Dependencies"))) {
                info.dependencies = child.text().split(Karvo::commaRegExp(), Qt::SkipEmptyParts);
            }
            // Each archive is followed by its checksum file, the order copyComponentData() uses
            // too. In version 1.0, data.7z gives 1.0data.7z and 1.0data.7z.sha1. Neither is
            // checked for existence here; a missing one makes the later copy fail.
            for (const QString &archive : std::as_const(archives)) {
                info.archiveFiles.append(QString::fromLatin1("%1/%3%2").arg(info.directory,
                    archive, info.version));
                info.archiveFiles.append(QString::fromLatin1("%1/%3%2.sha1").arg(info.directory,
                    archive, info.version));
            }

            // Keeps the whole element as XML text, so the entry remains available after the
            // document is gone.
            QTextStream stream(&info.catalogueEntry);
            entry.save(stream, 0);
            stream.flush();

            // Packages from earlier repositories and earlier entries of this one are both in dict,
            // so duplicates are resolved the same way in either case.
            const auto kept = std::find_if(dict.begin(), dict.end(), [&info](const PackageInfo &other) {
                return other.name == info.name;
            });
            if (kept == dict.end()) {
                dict.append(info);
                qDebug() << "- it provides the package" << info.name << " - " << info.version;
            } else if (ZvUpdater::compareVersion(info.version, kept->version) > 0) {
                // The erase invalidates kept, so the comparison has to come first. The replacement
                // goes to the end of the list, not to the old position.
                dict.erase(kept);
                dict.append(info);
                qDebug() << "- it provides a new version of the package" << info.name << " - "
                         << info.version << "- replaced";
            } else {
                qDebug() << "- it provides an old version of the package" << info.name << " - "
                         << info.version << "- ignored";
            }
        }
    }
    return dict;
}

QString makePathAbsolute(const QString &path)
{
    // A relative path is resolved against the working directory at the time of the call, so a
    // later change of that directory no longer affects it. The path need not exist.
    if (QFileInfo(path).isRelative())
        return QDir::current().absoluteFilePath(path);
    return path;
}

// Copies one file, making the target's folder first if needed, and throws when the copy fails. The
// kind argument is only wording for the messages.
void copyWithException(const QString &source, const QString &target, const QString &kind)
{
    qDebug() << "Copying associated" << kind << "file" << source;

    const QFileInfo targetFileInfo(target);
    if (!targetFileInfo.dir().exists())
        Karvo::mkpath(targetFileInfo.absolutePath());

    QFile sourceFile(source);
    // QFile::copy() refuses to overwrite, so an existing target is a failure too and gets a
    // message of its own below.
    if (!sourceFile.copy(target)) {
        qDebug() << "failed!\n";
        throw Error(QString::fromLatin1("Cannot copy the %1 file from \"%2\" to \"%3\": %4")
            .arg(kind, QDir::toNativeSeparators(source), QDir::toNativeSeparators(target),
                 targetFileInfo.exists() ? QString::fromLatin1("Target already exist.")
                                         : sourceFile.errorString()));
    }
    qDebug() << "done.";
}

QHash<QString, QString> buildPathToVersionMapping(const PackageInfoVector &info)
{
    QHash<QString, QString> mapping;
    // Inserting a name again replaces its value, so for duplicate names the last version in the
    // list stays.
    for (const PackageInfo &package : info)
        mapping.insert(package.name, package.version);
    return mapping;
}

void printDepotmillOptions()
{
    // Each entry is printed as one line of the help; the spaces inside the texts line up the
    // columns, so a longer option needs its description moved by hand.
    static const char *const lines[] = {
        "  -p|--packages dir         The directory containing the available packages.",
        "                            This entry can be given multiple times.",
        "  --repository dir          The directory containing the available repository.",
        "                            This entry can be given multiple times.",
        "  -e|--exclude p1,...,pn    Exclude the given packages.",
        "  -i|--include p1,...,pn    Include the given packages and their dependencies",
        "                            from the repository.",
        "  --ignore-translations     Do not use any translation",
        "  --ignore-invalid-packages Ignore all invalid packages instead of aborting.",
        "  --ignore-invalid-repositories Ignore all invalid repositories instead of aborting.",
        "  -s|--sha-update p1,...,pn List of packages which are updated using",
        "                            content sha1 instead of version number."
    };
    for (const char *line : lines)
        std::cout << line << std::endl;
}

} // namespace KarvoTools
