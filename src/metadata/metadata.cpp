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
#include <QSaveFile>
#include <QUrl>

namespace Karvo {

namespace {

bool openForReading(QFile *file, const QLoggingCategory &category = lcInstallerInstallLog())
{
    if (file->open(QIODevice::ReadOnly))
        return true;
    qCWarning(category) << "Cannot open" << file->fileName() << "for reading:" << file->errorString();
    return false;
}

bool parseDocument(QIODevice *device, QDomDocument *document)
{
    QString error;
    if (setDomContent(document, device, &error))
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

// Every file named by the children of `element` must have the marker of its
// present content in the directory that holds it.
bool verifyFileIntegrityFromElement(const QDomElement &element, const QString &childName,
                                    const QString &attributeName, const QString &metaDirectory)
{
    const QDomNodeList children = element.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement child = children.at(i).toElement();
        if (child.isNull() || child.tagName() != childName)
            continue;

        const QString fileName = attributeName.isEmpty() ? child.text() : child.attribute(attributeName);
        if (fileName.isEmpty())
            continue;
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
    if (!openForReading(&file) || !parseDocument(&file, &document))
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
    QDomDocument document;
    if (!parseDocument(updatesFile, &document))
        return false;

    const QDomNodeList entries = document.documentElement().childNodes();
    for (int i = 0; i < entries.count(); ++i) {
        const QDomElement entry = entries.at(i).toElement();
        if (entry.isNull() || entry.tagName() != QLatin1String("PackageUpdate"))
            continue;

        QString packageName;
        QString packageVersion;
        QString packageHash;
        if (!MetadataJob::parsePackageUpdate(entry.childNodes(), packageName, packageVersion,
                                             packageHash, true, true)) {
            continue;
        }
        if (!isContainedPath(packageName)) {
            qCWarning(lcInstallerInstallLog) << "Refusing package name outside the metadata directory:"
                                             << packageName;
            return false;
        }

        const QString metaDirectory = QDir(QStringLiteral("%1/%2/").arg(path(), packageName)).absolutePath();
        for (const QString &metaElement : scMetaElements) {
            const QDomElement element = entry.firstChildElement(metaElement);
            if (element.isNull())
                continue;

            bool verified = true;
            if (metaElement == QLatin1String("Script")) {
                verified = verifyFileIntegrityFromElement(entry, metaElement, QString(), metaDirectory);
            } else if (metaElement == QLatin1String("Licenses")) {
                verified = verifyFileIntegrityFromElement(element, QStringLiteral("License"),
                                                          QStringLiteral("file"), metaDirectory);
            } else if (metaElement == QLatin1String("UserInterfaces")) {
                verified = verifyFileIntegrityFromElement(element, QStringLiteral("UserInterface"),
                                                          QString(), metaDirectory);
            } else {
                verified = verifyFileIntegrityFromElement(element, QStringLiteral("Translation"),
                                                          QString(), metaDirectory);
            }
            if (!verified)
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

    QSaveFile file(path() + QLatin1String("/repository.txt"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qCWarning(lcInstallerInstallLog) << "Cannot open" << file.fileName() << "for writing:"
                                         << file.errorString();
        return;
    }
    if (writeAndCommit(&file, value.toLatin1())) {
        m_persistentRepositoryPath = value;
        return;
    }
    qCWarning(lcInstallerInstallLog) << "Cannot write" << file.fileName() << ":" << file.errorString();
}

bool Metadata::isAvailableFromDefaultRepository() const
{
    return m_fromDefaultRepository;
}

void Metadata::setAvailableFromDefaultRepository(bool available)
{
    m_fromDefaultRepository = available;
}

// A textual test: the catalogue is not parsed.
bool Metadata::containsRepositoryUpdates() const
{
    QFile file(path() + QLatin1String("/Updates.xml"));
    if (!openForReading(&file))
        return false;
    while (!file.atEnd()) {
        if (file.readLine().simplified().contains("<RepositoryUpdate>"))
            return true;
    }
    return false;
}

} // namespace Karvo
