/*
 * Declares the value type for one repository together with what lets it live in Qt's containers
 * and streams: equality with a matching hash, stream operators and a metatype. Its members are
 * plain values, so changing a copy leaves the original as it was.
 */
#ifndef KARVO_REPOSITORY_H
#define KARVO_REPOSITORY_H

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QUrl>

QT_BEGIN_NAMESPACE
class QDataStream;
QT_END_NAMESPACE

namespace Karvo {

class Repository
{
public:
    Repository();
    Repository(const QUrl &url, bool isDefault, bool compressed = false);

    static Repository fromUserInput(const QString &repositoryUrl, bool compressed = false);
    // Returns the metatype id and may be called repeatedly.
    static int registerMetaType();

    bool isValid() const;
    QUrl url() const;
    void setUrl(const QUrl &url);

    bool isDefault() const;
    bool isCompressed() const;

    bool isEnabled() const;
    void setEnabled(bool enabled);

    QString username() const;
    void setUsername(const QString &username);

    QString password() const;
    void setPassword(const QString &password);

    QString displayname() const;
    void setDisplayName(const QString &displayname);

    QString categoryname() const;
    void setCategoryName(const QString &categoryname);

    QByteArray xmlChecksum() const;
    void setXmlChecksum(const QByteArray &checksum);

    bool postLoadComponentScript() const;
    void setPostLoadComponentScript(bool postLoad);

    // Compares more than the hash does, including the login and the enabled flag, so changing such
    // a field makes a repository unequal to its earlier copy.
    bool operator==(const Repository &other) const;
    bool operator!=(const Repository &other) const;

    friend QDataStream &operator<<(QDataStream &stream, const Repository &repository);
    friend QDataStream &operator>>(QDataStream &stream, Repository &repository);

private:
    QUrl m_url;
    bool m_default = false;
    bool m_enabled = false;
    QString m_username;
    QString m_password;
    QString m_displayname;
    QString m_categoryname;
    // Has no setter: it is fixed by the constructor, and a record read into a default-constructed
    // repository leaves it false.
    bool m_compressed = false;
    QByteArray m_xmlChecksum;
    bool m_postLoadComponentScript = false;
};

size_t qHash(const Repository &repository, size_t seed = 0) noexcept;

} // namespace Karvo

// QVariant needs this to hold a Repository, as RepositoryCategory does; the macro has to stand
// outside the namespace.
Q_DECLARE_METATYPE(Karvo::Repository)

#endif // KARVO_REPOSITORY_H
