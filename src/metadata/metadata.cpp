#include "metadata.h"

#include "metadatajob.h"

#include <common/boundedxmlreader.h>
#include <common/fileutils.h>
#include <common/errors.h>
#include <common/globals.h>
#include <common/xmlutils.h>

#include <QByteArrayMatcher>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>
#include <optional>

namespace Karvo {

namespace {

// The item's files are regular files, or links to them; a FIFO or device in
// their place is never waited on.
bool openForReading(QFile *file, const QString &path,
                    const QLoggingCategory &category = lcInstallerInstallLog())
{
    QString reason;
    if (openRegularFile(file, path, &reason))
        return true;
    qCWarning(category) << "Cannot open" << path << "for reading:" << reason;
    return false;
}

// The whole catalogue, unless it is too large to be read.
bool readCatalogueFile(QFile *file, const QString &path, QByteArray *content)
{
    QString error;
    if (!checkXmlFileSize(file->size(), path, &error)) {
        qCWarning(lcInstallerInstallLog).noquote() << error;
        return false;
    }
    *content = file->readAll();
    return true;
}

bool parseDocument(const QByteArray &content, QDomDocument *document)
{
    QString error;
    if (setBoundedDomContent(document, content, &error))
        return true;
    qCWarning(lcInstallerInstallLog) << "Cannot set document content:" << error;
    return false;
}

// Catalogue names must not lead out of the metadata directory.
bool isContainedPath(QStringView path)
{
    if (path.startsWith(u'/'))
        return false;
    for (const QStringView part : path.tokenize(u'/')) {
        if (part == u"..")
            return false;
    }
    return true;
}

// A package entry by its name without prefix, as the update finder reads
// it.
bool isPackageEntry(QStringView qualifiedName)
{
    return qualifiedName.mid(qualifiedName.lastIndexOf(u':') + 1) == u"PackageUpdate";
}

// The catalogue from the DOM, for documents the single pass leaves to it.
Metadata::Catalogue catalogueFromDocument(const QDomDocument &document)
{
    Metadata::Catalogue catalogue;
    const QDomElement root = document.documentElement();
    const auto firstText = [&root](const QString &name) -> std::optional<QString> {
        const QDomElement element = root.firstChildElement(name);
        if (element.isNull())
            return std::nullopt;
        return element.text();
    };
    catalogue.checksum = firstText(QStringLiteral("Checksum"));
    catalogue.sha1 = firstText(QStringLiteral("SHA1"));
    catalogue.metadataName = firstText(QStringLiteral("MetadataName"));
    catalogue.hasRepositoryUpdate = !root.firstChildElement(QStringLiteral("RepositoryUpdate")).isNull();
    for (QDomElement entry = root.firstChildElement(); !entry.isNull(); entry = entry.nextSiblingElement()) {
        if (isPackageEntry(entry.tagName()))
            ++catalogue.packageEntries;
    }

    const QString packageUpdate = QStringLiteral("PackageUpdate");
    for (QDomElement entry = root.firstChildElement(packageUpdate);
         !entry.isNull(); entry = entry.nextSiblingElement(packageUpdate)) {
        Metadata::CataloguePackage package;
        package.hasMetaData = MetadataJob::parsePackageUpdate(entry.childNodes(), package.name,
                                                              package.version, package.hash, true, true);
        const QString archives = QStringLiteral("DownloadableArchives");
        for (QDomElement element = entry.firstChildElement(archives); !element.isNull();
             element = element.nextSiblingElement(archives)) {
            package.archiveLists.append(element.text());
        }
        for (const QString &metaElement : scMetaElements) {
            const QDomElement element = entry.firstChildElement(metaElement);
            if (element.isNull())
                continue;
            if (metaElement == QLatin1String("Script")) {
                for (QDomElement child = element; !child.isNull(); child = child.nextSiblingElement(metaElement))
                    package.files.append(child.text());
                continue;
            }
            const QString childName = metaElement.chopped(1);
            for (QDomElement child = element.firstChildElement(childName); !child.isNull();
                 child = child.nextSiblingElement(childName)) {
                package.files.append(metaElement == QLatin1String("Licenses")
                                         ? child.attribute(QStringLiteral("file")) : child.text());
            }
        }
        catalogue.packages.append(package);
    }
    return catalogue;
}

// The name and files of each package with meta data.
QList<std::pair<QString, QStringList>> withMetaData(const QList<Metadata::CataloguePackage> &packages)
{
    QList<std::pair<QString, QStringList>> result;
    for (const Metadata::CataloguePackage &package : packages) {
        if (package.hasMetaData)
            result.append({ package.name, package.files });
    }
    return result;
}

// Text outside CDATA made of blanks only is no text node of the DOM.
bool isBlank(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// The most repositories the repository updates of one catalogue may name;
// real ones name a few.
constexpr qsizetype MaxRepositoryUpdates = 1000;

enum class OnePassResult { Read, Refused, LeftToDocument };

// Reads the same in one pass over the text, with the DOM's reading of
// element text. The DOM must decide on a document that is not well-formed,
// beyond the bounds of XML from outside, or with a document type or entity
// references. Packages and repository updates are counted all the same: a
// catalogue of more than it may hold is refused before any DOM is built.
OnePassResult readCatalogueInOnePass(const QByteArray &content, Metadata::Catalogue *catalogue,
                                     QString *errorString)
{
    enum Section { Script, Licenses, UserInterfaces, Translations, SectionCount };
    BoundedXmlReader reader(content);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    bool inPackage = false;
    bool inRepositoryUpdate = false; // the first one, whose repositories are read
    qsizetype repositoryUpdates = 0;
    Metadata::CataloguePackage package;
    QStringList sections[SectionCount];
    bool seen[SectionCount] = {};
    int section = -1; // the meta element whose children are read, at depth 3
    QString text;
    bool leftToDocument = false;
    int textDepth = 0; // the element whose text is read
    QString *textTarget = nullptr; // where it goes, or the files of the section
    // The first of each at the top level counts.
    const auto readFirst = [&](std::optional<QString> *value) {
        if (value->has_value())
            return;
        value->emplace();
        textDepth = depth;
        textTarget = &**value;
    };

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            if (textDepth != 0 || depth < 2)
                break;
            const QStringView tag = reader.qualifiedName();
            if (depth == 2) {
                inPackage = tag == u"PackageUpdate";
                inRepositoryUpdate = false;
                if (isPackageEntry(tag)
                        && !checkCataloguePackageCount(++catalogue->packageEntries, errorString)) {
                    return OnePassResult::Refused;
                }
                if (inPackage) {
                    package = Metadata::CataloguePackage();
                    for (int i = 0; i < SectionCount; ++i) {
                        sections[i].clear();
                        seen[i] = false;
                    }
                } else if (tag == u"Checksum") {
                    readFirst(&catalogue->checksum);
                } else if (tag == u"SHA1") {
                    readFirst(&catalogue->sha1);
                } else if (tag == u"MetadataName") {
                    readFirst(&catalogue->metadataName);
                } else if (tag == u"RepositoryUpdate") {
                    inRepositoryUpdate = !catalogue->hasRepositoryUpdate;
                    catalogue->hasRepositoryUpdate = true;
                }
            } else if (inRepositoryUpdate) {
                if (depth == 3 && tag == u"Repository" && ++repositoryUpdates > MaxRepositoryUpdates) {
                    *errorString = QCoreApplication::translate("Metadata",
                        "The catalogue holds more than %1 repository updates.").arg(MaxRepositoryUpdates);
                    return OnePassResult::Refused;
                }
            } else if (!inPackage) {
                break;
            } else if (depth == 3) {
                section = -1;
                const int index = int(scMetaElements.indexOf(tag.toString()));
                if (tag == u"Name" || tag == u"Version" || tag == u"SHA1") {
                    textDepth = depth;
                    textTarget = tag == u"Name" ? &package.name
                        : tag == u"Version" ? &package.version : &package.hash;
                } else if (tag == u"DownloadableArchives") {
                    package.archiveLists.append(QString());
                    textDepth = depth;
                    textTarget = &package.archiveLists.last();
                } else if (index == Script) {
                    package.hasMetaData = true;
                    seen[Script] = true;
                    section = Script;
                    textDepth = depth;
                    textTarget = nullptr;
                } else if (index >= 0) {
                    package.hasMetaData = true;
                    if (!seen[index]) {
                        seen[index] = true;
                        section = index;
                    }
                }
            } else if (depth == 4 && section > Script && tag == QStringView(scMetaElements.at(section)).chopped(1)) {
                if (section == Licenses) {
                    sections[Licenses].append(reader.attributes().value(QLatin1String("file")).toString());
                } else {
                    textDepth = depth;
                    textTarget = nullptr;
                }
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (depth == textDepth) {
                if (textTarget)
                    *textTarget = text;
                else
                    sections[section].append(text);
                text.clear();
                textDepth = 0;
            }
            if (depth == 3)
                section = -1;
            if (depth == 2 && inPackage) {
                inPackage = false;
                for (const QStringList &files : sections)
                    package.files.append(files);
                catalogue->packages.append(package);
            }
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (textDepth != 0 && (reader.isCDATA() || !isBlank(reader.text())))
                text.append(reader.text());
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            leftToDocument = true;
            break;
        default:
            break;
        }
    }
    return leftToDocument || reader.hasError() ? OnePassResult::LeftToDocument
                                               : OnePassResult::Read;
}

bool parseCatalogue(const QByteArray &content, Metadata::Catalogue *catalogue, QString *errorString)
{
    *catalogue = Metadata::Catalogue();
    switch (readCatalogueInOnePass(content, catalogue, errorString)) {
    case OnePassResult::Read:
        return true;
    case OnePassResult::Refused:
        return false;
    case OnePassResult::LeftToDocument:
        break;
    }
    QDomDocument document;
    if (!setBoundedDomContent(&document, content, errorString))
        return false;
    *catalogue = catalogueFromDocument(document);
    return true;
}

// The file must have the marker of its present content in the directory
// that holds it, and no link on its way below the item's directory: one
// that a cache from before meta archives were refused for links may hold
// could lead the file anywhere.
bool verifyMetaFile(const QString &fileName, const QString &itemDirectory, const QString &name)
{
    if (!isContainedPath(fileName)) {
        qCWarning(lcInstallerInstallLog) << "Refusing meta file outside the package directory:"
                                         << fileName;
        return false;
    }

    const QString relative = QDir::cleanPath(name + QLatin1Char('/') + fileName);
    const QString path = itemDirectory + QLatin1Char('/') + relative;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty() && canonical != QDir(itemDirectory).canonicalPath() + QLatin1Char('/') + relative) {
        qCWarning(lcInstallerInstallLog) << "Refusing meta file that is, or lies below, a link:" << path;
        return false;
    }
    QFile file;
    QString reason;
    if (!openRegularFile(&file, path, &reason)) {
        qCWarning(lcInstallerInstallLog) << "Cannot open" << fileName << "for reading:" << reason;
        return false;
    }
    QByteArray digest;
    try {
        digest = calculateHash(&file, QCryptographicHash::Sha1).toHex();
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote() << error.message();
        return false;
    }

    const QString marker = QFileInfo(path).absolutePath() + QLatin1Char('/')
        + QLatin1String(digest) + QLatin1String(".sha1");
    if (!QFileInfo::exists(marker)) {
        qCWarning(lcInstallerInstallLog) << "Unexpected checksum for file" << fileName;
        return false;
    }
    return true;
}

} // namespace

Metadata::Metadata() = default;

Metadata::Metadata(const QString &path)
    : CacheableItem(path)
{
}

Metadata::~Metadata() = default;

QByteArray Metadata::checksum() const
{
    if (!m_checksum.isEmpty())
        return m_checksum;

    QFile file;
    QString ignored;
    if (!openRegularFile(&file, catalogueFileName(), &ignored))
        return QByteArray();
    try {
        m_checksum = calculateHash(&file, QCryptographicHash::Sha1).toHex();
    } catch (const Error &) {
        m_checksum.clear();
    }
    return m_checksum;
}

void Metadata::setChecksum(const QByteArray &checksum)
{
    m_checksum = checksum;
}

bool Metadata::hasChecksumForm(QStringView name)
{
    constexpr qsizetype Sha1HexLength = 40;
    return name.size() == Sha1HexLength && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

// Reads the catalogue, as the DOM would. Checks of the same content need
// not read it again.
bool Metadata::readCatalogue(const QByteArray &content, Catalogue *catalogue, QString *errorString)
{
    if (!parseCatalogue(content, catalogue, errorString))
        return false;
    m_catalogueMetaFiles = withMetaData(catalogue->packages);
    m_cataloguePackages = catalogue->packageEntries;
    m_catalogueChecksum = QCryptographicHash::hash(content, QCryptographicHash::Sha1);
    return true;
}

qsizetype Metadata::packageCount() const
{
    return m_cataloguePackages;
}

QDomDocument Metadata::updatesDocument() const
{
    QFile file;
    QByteArray content;
    if (!openForReading(&file, catalogueFileName()) || !readCatalogueFile(&file, catalogueFileName(), &content))
        return QDomDocument();
    return repositoryUpdateDocument(content);
}

// Streams through the whole catalogue and copies only the elements of its
// first "RepositoryUpdate", with their attributes: a large catalogue never
// becomes a document tree, which takes many times its size.
QDomDocument Metadata::repositoryUpdateDocument(const QByteArray &content)
{
    BoundedXmlReader reader(content);
    reader.setNamespaceProcessing(false);
    QByteArray copy;
    QXmlStreamWriter writer(&copy);
    writer.writeStartElement(QStringLiteral("Updates"));
    int depth = 0;
    int copying = 0; // the depth of the element copied, 0 before and after it
    bool copied = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (!copied && depth == 2 && reader.qualifiedName() == u"RepositoryUpdate")
                copying = depth;
            if (copying != 0) {
                writer.writeStartElement(reader.qualifiedName().toString());
                writer.writeAttributes(reader.attributes());
            }
            break;
        case QXmlStreamReader::EndElement:
            if (copying != 0) {
                writer.writeEndElement();
                if (depth == copying) {
                    copying = 0;
                    copied = true;
                }
            }
            --depth;
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        qCWarning(lcInstallerInstallLog) << "Cannot set document content:" << reader.errorString();
        return QDomDocument();
    }
    writer.writeEndElement();
    QDomDocument document;
    parseDocument(copy, &document);
    return document;
}

bool Metadata::isValid() const
{
    QFile file;
    return openForReading(&file, catalogueFileName()) && verifyMetaFiles(&file);
}

// A catalogue that is no longer the one the item's checksum names makes the
// item invalid, however well-formed it is.
bool Metadata::verifyMetaFiles(QFile *updatesFile) const
{
    QByteArray content;
    if (!readCatalogueFile(updatesFile, catalogueFileName(), &content))
        return false;
    const QByteArray checksum = QCryptographicHash::hash(content, QCryptographicHash::Sha1);
    if (!m_checksum.isEmpty() && checksum.toHex() != m_checksum) {
        qCWarning(lcInstallerInstallLog) << "Unexpected checksum for file" << catalogueFileName();
        return false;
    }
    if (content.isEmpty() || checksum != m_catalogueChecksum) {
        Catalogue catalogue;
        QString error;
        if (!parseCatalogue(content, &catalogue, &error)) {
            qCWarning(lcInstallerInstallLog) << "Cannot set document content:" << error;
            return false;
        }
        m_catalogueMetaFiles = withMetaData(catalogue.packages);
        m_cataloguePackages = catalogue.packageEntries;
        m_catalogueChecksum = checksum;
    }

    for (const auto &[name, files] : std::as_const(m_catalogueMetaFiles)) {
        if (!isContainedPath(name)) {
            qCWarning(lcInstallerInstallLog) << "Refusing package name outside the metadata directory:"
                                             << name;
            return false;
        }
        for (const QString &fileName : files) {
            if (!fileName.isEmpty() && !verifyMetaFile(fileName, path(), name))
                return false;
        }
    }
    return true;
}

bool Metadata::isActive() const
{
    return m_repository.isValid();
}

// An item of the current run makes obsolete every unused item fetched from
// the same repository path.
bool Metadata::obsoletes(CacheableItem *other)
{
    auto *otherMetadata = dynamic_cast<Metadata *>(other);
    if (!otherMetadata || !isActive() || otherMetadata->isActive())
        return false;

    const QString otherPath = otherMetadata->persistentRepositoryPath();
    if (persistentRepositoryPath() == otherPath)
        return true;
    return m_repository.url().path(QUrl::FullyEncoded) == otherPath;
}

Repository Metadata::repository() const
{
    return m_repository;
}

void Metadata::setRepository(const Repository &repository)
{
    m_repository = repository;
}

QString Metadata::persistentRepositoryPath()
{
    if (!m_persistentRepositoryPath.isEmpty())
        return m_persistentRepositoryPath;

    QFile file;
    if (!openForReading(&file, path() + QLatin1String("/repository.txt"), lcDeveloperBuild()))
        return QString();
    const QString value = QString::fromLatin1(file.readAll()).trimmed();
    // An empty value is not stored: callers that only read may share the item.
    if (!value.isEmpty())
        m_persistentRepositoryPath = value;
    return value;
}

void Metadata::setPersistentRepositoryPath(const QUrl &url)
{
    const QString value = url.path(QUrl::FullyEncoded).trimmed();
    if (value == m_persistentRepositoryPath)
        return;

    const QString fileName = path() + QLatin1String("/repository.txt");
    QString reason;
    switch (writeAndCommit(fileName, value.toLatin1(), &reason)) {
    case CommitResult::Committed:
        m_persistentRepositoryPath = value;
        return;
    case CommitResult::OpenFailed:
        qCWarning(lcInstallerInstallLog) << "Cannot open" << fileName << "for writing:" << reason;
        return;
    case CommitResult::WriteFailed:
        break;
    }
    qCWarning(lcInstallerInstallLog) << "Cannot write" << fileName << ":" << reason;
}

bool Metadata::isAvailableFromDefaultRepository() const
{
    return m_fromDefaultRepository;
}

void Metadata::setAvailableFromDefaultRepository(bool available)
{
    m_fromDefaultRepository = available;
}

// A textual test: the catalogue is not parsed. The tag holds no blank and no
// line break, so a search of the whole text finds it on any one line.
bool Metadata::containsRepositoryUpdates() const
{
    QFile file;
    QByteArray content;
    return openForReading(&file, catalogueFileName())
        && readCatalogueFile(&file, catalogueFileName(), &content)
        && content.contains("<RepositoryUpdate>");
}

// Packages are counted in the text, without parsing it: every name of a
// "PackageUpdate" start tag, with or without a prefix, counts, and never
// fewer than the catalogue reader finds.
Metadata::Footprint Metadata::footprint() const
{
    Footprint footprint;
    QFile catalogue(catalogueFileName());
    if (catalogue.open(QIODevice::ReadOnly) && catalogue.size() > 0) {
        footprint.bytes = catalogue.size();
        if (const uchar *text = catalogue.map(0, catalogue.size())) {
            const QByteArrayView content(text, catalogue.size());
            static const QByteArrayMatcher packageUpdate("PackageUpdate");
            for (qsizetype at = packageUpdate.indexIn(content); at >= 0;
                 at = packageUpdate.indexIn(content, at + 1)) {
                if (at > 0 && (content.at(at - 1) == '<' || content.at(at - 1) == ':'))
                    ++footprint.entries;
            }
            catalogue.unmap(const_cast<uchar *>(text));
        }
    }
    QDirIterator entries(path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        entries.next();
        const QString name = entries.fileName();
        const bool isMarker = name.endsWith(QLatin1String(".sha1")) && hasChecksumForm(QStringView(name).chopped(5));
        const bool isOwn = entries.filePath() == catalogueFileName()
            || entries.filePath() == path() + QLatin1String("/repository.txt");
        if (isMarker || isOwn)
            continue;
        ++footprint.entries;
        const QFileInfo entry = entries.fileInfo();
        if (entry.isFile() && !entry.isSymLink())
            footprint.bytes += entry.size();
    }
    return footprint;
}

// The catalogue's time of change stands for the item's last use.
QDateTime Metadata::lastUse() const
{
    return QFileInfo(catalogueFileName()).lastModified();
}

void Metadata::markUsed() const
{
    QFile catalogue(catalogueFileName());
    if (!catalogue.open(QIODevice::ReadOnly)
            || !catalogue.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime)) {
        qCWarning(lcInstallerInstallLog) << "Cannot mark" << catalogueFileName() << "used:"
                                         << catalogue.errorString();
    }
}

QString Metadata::catalogueFileName() const
{
    return path() + QLatin1String("/Updates.xml");
}

} // namespace Karvo
