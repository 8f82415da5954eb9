/*
 * Implements a value that describes one repository: where it is, how to log in and how it is
 * shown. The URL constructor, setUrl(), setPassword() and the stream reader each pass the password
 * on to MessageBoxHandler::addSecret(), and fromUserInput() goes through the first and third of
 * these. Equality, hash and stream record each cover a different set of fields, so a new field
 * needs a decision in all three places.
 */
#include "repository.h"

#include "messageboxhandler.h"

#include <updater/filedownloaderfactory.h>

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace Karvo {

// A password in a URL is as secret as one given on its own.
static void addUrlSecret(const QUrl &url)
{
    // Decoding gives the password in its plain form: "a%40b" in the URL is registered as "a@b".
    MessageBoxHandler::addSecret(url.password(QUrl::FullyDecoded));
}

Repository::Repository() = default;

// A repository made from a URL starts enabled, whereas a default-constructed one starts disabled
// and without a URL.
Repository::Repository(const QUrl &url, bool isDefault, bool compressed)
    : m_url(url)
    , m_default(isDefault)
    , m_enabled(true)
    , m_compressed(compressed)
{
    addUrlSecret(url);
}

// Credentials typed into the URL move into the repository's own fields, so
// that the stored URL never carries them.
Repository Repository::fromUserInput(const QString &repositoryUrl, bool compressed)
{
    QUrl url = QUrl::fromUserInput(repositoryUrl, QDir::currentPath());
    // Text whose scheme no downloader supports may still be a local path. If nothing exists there,
    // the URL stays as it was first parsed.
    if (!ZvUpdater::FileDownloaderFactory::supportedSchemes().contains(url.scheme())) {
        const QFileInfo local(url.toString());
        if (local.exists())
            url = QUrl::fromLocalFile(local.absoluteFilePath());
    }

    const QString username = url.userName(QUrl::FullyDecoded);
    const QString password = url.password(QUrl::FullyDecoded);
    // Cleared only after both parts were read, and before the constructor stores the URL.
    url.setUserInfo(QString());

    Repository repository(url, false, compressed);
    repository.setUsername(username);
    repository.setPassword(password);
    return repository;
}

int Repository::registerMetaType()
{
    // The static runs the registration once; later calls return the same id.
    static const int id = qRegisterMetaType<Repository>("Repository");
    return id;
}

bool Repository::isValid() const
{
    // Checks only the form of the URL, not whether anything can be reached there; an empty URL is
    // invalid.
    return m_url.isValid();
}

QUrl Repository::url() const
{
    return m_url;
}

// Unlike fromUserInput(), this leaves any user info inside the stored URL and does not touch the
// username and password fields.
void Repository::setUrl(const QUrl &url)
{
    m_url = url;
    addUrlSecret(url);
}

bool Repository::isDefault() const
{
    return m_default;
}

bool Repository::isCompressed() const
{
    return m_compressed;
}

bool Repository::isEnabled() const
{
    return m_enabled;
}

void Repository::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

QString Repository::username() const
{
    return m_username;
}

void Repository::setUsername(const QString &username)
{
    m_username = username;
}

QString Repository::password() const
{
    return m_password;
}

void Repository::setPassword(const QString &password)
{
    m_password = password;
    // Registered at once, so the password is known as a secret before anyone can read it back from
    // here.
    MessageBoxHandler::addSecret(password);
}

// Without a name of its own a repository shows its URL, never the user
// info in it.
QString Repository::displayname() const
{
    return m_displayname.isEmpty() ? m_url.toString(QUrl::RemoveUserInfo) : m_displayname;
}

// Setting an empty name makes displayname() fall back to the URL.
void Repository::setDisplayName(const QString &displayname)
{
    m_displayname = displayname;
}

QString Repository::categoryname() const
{
    return m_categoryname;
}

void Repository::setCategoryName(const QString &categoryname)
{
    m_categoryname = categoryname;
}

QByteArray Repository::xmlChecksum() const
{
    return m_xmlChecksum;
}

void Repository::setXmlChecksum(const QByteArray &checksum)
{
    m_xmlChecksum = checksum;
}

bool Repository::postLoadComponentScript() const
{
    return m_postLoadComponentScript;
}

void Repository::setPostLoadComponentScript(bool postLoad)
{
    m_postLoadComponentScript = postLoad;
}

// The category name and the compressed flag are not compared.
bool Repository::operator==(const Repository &other) const
{
    // Two repositories that differ only in those two fields are therefore equal, and a QSet holds
    // just one of them.
    return m_url == other.m_url
        && m_default == other.m_default
        && m_enabled == other.m_enabled
        && m_username == other.m_username
        && m_password == other.m_password
        && m_displayname == other.m_displayname
        && m_xmlChecksum == other.m_xmlChecksum
        && m_postLoadComponentScript == other.m_postLoadComponentScript;
}

bool Repository::operator!=(const Repository &other) const
{
    return !(*this == other);
}

size_t qHash(const Repository &repository, size_t seed) noexcept
{
    // Equal repositories have equal URLs, so the URL is enough for a valid hash. Those that share
    // a URL but differ in login, for example, collide and are told apart by operator==.
    return qHash(repository.url(), seed);
}

// The compressed flag is not part of the record.
QDataStream &operator<<(QDataStream &stream, const Repository &repository)
{
    // The stream carries no field names, so the order and types here must stay in step with
    // operator>>; a change makes earlier records unreadable.
    return stream << repository.m_url.toEncoded().toBase64()
                  << repository.m_default
                  << repository.m_enabled
                  << repository.m_username.toUtf8().toBase64()
                  << repository.m_password.toUtf8().toBase64()
                  << repository.m_displayname.toUtf8().toBase64()
                  << repository.m_categoryname.toUtf8().toBase64()
                  << repository.m_xmlChecksum.toBase64()
                  << repository.m_postLoadComponentScript;
}

QDataStream &operator>>(QDataStream &stream, Repository &repository)
{
    QByteArray url, username, password, displayname, categoryname, checksum;
    // A stream that ends early gives empty or false values without an exception; the caller can
    // tell from the stream's status. The compressed flag keeps the value the target already had.
    stream >> url >> repository.m_default >> repository.m_enabled >> username >> password
           >> displayname >> categoryname >> checksum >> repository.m_postLoadComponentScript;

    repository.m_url = QUrl::fromEncoded(QByteArray::fromBase64(url), QUrl::TolerantMode);
    repository.m_username = QString::fromUtf8(QByteArray::fromBase64(username));
    repository.m_password = QString::fromUtf8(QByteArray::fromBase64(password));
    // The fields are filled directly, not through the setters, so both possible places of a
    // password are registered here.
    MessageBoxHandler::addSecret(repository.m_password);
    addUrlSecret(repository.m_url);
    repository.m_displayname = QString::fromUtf8(QByteArray::fromBase64(displayname));
    repository.m_categoryname = QString::fromUtf8(QByteArray::fromBase64(categoryname));
    repository.m_xmlChecksum = QByteArray::fromBase64(checksum);
    return stream;
}

} // namespace Karvo
