#include "metadata.h"

#include "metadatajob.h"

#include <common/fileutils.h>
#include <common/errors.h>
#include <common/globals.h>
#include <common/xmlutils.h>

#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>

#include <algorithm>

namespace Karvo {

namespace {

bool openForReading(QFile *file, const QLoggingCategory &category = lcInstallerInstallLog())
{
    if (file->open(QIODevice::ReadOnly))
        return true;
    qCWarning(category) << "Cannot open" << file->fileName() << "for reading:" << file->errorString();
    return false;
}

bool parseDocument(const QByteArray &content, QDomDocument *document)
{
    QString error;
    if (setDomContent(document, content, &error))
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

// The package's name and, in the order they are checked, the files its meta
// elements name.
struct PackageMetaFiles
{
    QString name;
    bool hasMetaData = false;
    QStringList files;
};

// The same lists from the DOM, for documents the single pass leaves to it.
QList<PackageMetaFiles> metaFilesFromDocument(const QDomDocument &document)
{
    QList<PackageMetaFiles> packages;
    const QString packageUpdate = QStringLiteral("PackageUpdate");
    for (QDomElement entry = document.documentElement().firstChildElement(packageUpdate);
         !entry.isNull(); entry = entry.nextSiblingElement(packageUpdate)) {
        PackageMetaFiles package;
        QString version;
        QString hash;
        package.hasMetaData = MetadataJob::parsePackageUpdate(entry.childNodes(), package.name, version,
                                                              hash, true, true);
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
        packages.append(package);
    }
    return packages;
}

// Text outside CDATA made of blanks only is no text node of the DOM.
bool isBlank(QStringView text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// Reads the same lists in one pass over the text, with the DOM's reading of
// element text. False where the
// DOM must decide: a document that is not well-formed, nested too deep, or
// with a document type or entity references.
bool readMetaFiles(const QByteArray &content, QList<PackageMetaFiles> *packages)
{
    enum Section { Script, Licenses, UserInterfaces, Translations, SectionCount };
    QXmlStreamReader reader(content);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    bool inPackage = false;
    PackageMetaFiles package;
    QStringList sections[SectionCount];
    bool seen[SectionCount] = {};
    int section = -1; // the meta element whose children are read, at depth 3
    QString text;
    int textDepth = 0; // the element whose text is read
    enum class Target { Name, Files } textTarget = Target::Name;

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (++depth > MaxXmlDepth)
                return false;
            if (textDepth != 0 || depth < 2)
                break;
            const QStringView tag = reader.qualifiedName();
            if (depth == 2) {
                inPackage = tag == u"PackageUpdate";
                if (inPackage) {
                    package = PackageMetaFiles();
                    for (int i = 0; i < SectionCount; ++i) {
                        sections[i].clear();
                        seen[i] = false;
                    }
                }
            } else if (!inPackage) {
                break;
            } else if (depth == 3) {
                section = -1;
                const int index = int(scMetaElements.indexOf(tag.toString()));
                if (tag == u"Name") {
                    textDepth = depth;
                    textTarget = Target::Name;
                } else if (index == Script) {
                    package.hasMetaData = true;
                    seen[Script] = true;
                    section = Script;
                    textDepth = depth;
                    textTarget = Target::Files;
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
                    textTarget = Target::Files;
                }
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (depth == textDepth) {
                if (textTarget == Target::Name)
                    package.name = text;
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
                packages->append(package);
            }
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (textDepth != 0 && (reader.isCDATA() || !isBlank(reader.text())))
                text.append(reader.text());
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
        case QXmlStreamReader::Invalid:
            return false;
        default:
            break;
        }
    }
    return !reader.hasError();
}

// The file must have the marker of its present content in the directory
// that holds it.
bool verifyMetaFile(const QString &fileName, const QString &metaDirectory)
{
    if (!isContainedPath(fileName)) {
        qCWarning(lcInstallerInstallLog) << "Refusing meta file outside the package directory:"
                                         << fileName;
        return false;
    }

    QFile file(metaDirectory + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcInstallerInstallLog) << "Cannot open" << fileName << "for reading:"
                                         << file.errorString();
        return false;
    }
    QByteArray digest;
    try {
        digest = calculateHash(&file, QCryptographicHash::Sha1).toHex();
    } catch (const Error &error) {
        qCWarning(lcInstallerInstallLog).noquote() << error.message();
        return false;
    }

    const QString marker = QFileInfo(file.fileName()).absolutePath() + QLatin1Char('/')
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

    try {
        m_checksum = calculateHash(path() + QLatin1String("/Updates.xml"), QCryptographicHash::Sha1).toHex();
    } catch (const Error &) {
        m_checksum.clear();
    }
    return m_checksum;
}

void Metadata::setChecksum(const QByteArray &checksum)
{
    m_checksum = checksum;
}

QDomDocument Metadata::updatesDocument() const
{
    QFile file(path() + QLatin1String("/Updates.xml"));
    QDomDocument document;
    if (!openForReading(&file) || !parseDocument(file.readAll(), &document))
        return QDomDocument();
    return document;
}

bool Metadata::isValid() const
{
    QFile file(path() + QLatin1String("/Updates.xml"));
    return openForReading(&file) && verifyMetaFiles(&file);
}

bool Metadata::verifyMetaFiles(QFile *updatesFile) const
{
    const QByteArray content = updatesFile->readAll();
    QList<PackageMetaFiles> packages;
    if (!readMetaFiles(content, &packages)) {
        QDomDocument document;
        if (!parseDocument(content, &document))
            return false;
        packages = metaFilesFromDocument(document);
    }

    for (const PackageMetaFiles &package : std::as_const(packages)) {
        if (!package.hasMetaData)
            continue;
        if (!isContainedPath(package.name)) {
            qCWarning(lcInstallerInstallLog) << "Refusing package name outside the metadata directory:"
                                             << package.name;
            return false;
        }
        const QString metaDirectory = QDir(QStringLiteral("%1/%2/").arg(path(), package.name)).absolutePath();
        for (const QString &fileName : package.files) {
            if (!fileName.isEmpty() && !verifyMetaFile(fileName, metaDirectory))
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

    QFile file(path() + QLatin1String("/repository.txt"));
    if (!openForReading(&file, lcDeveloperBuild()))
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
    QFile file(path() + QLatin1String("/Updates.xml"));
    if (!openForReading(&file))
        return false;
    return file.readAll().contains("<RepositoryUpdate>");
}

} // namespace Karvo
