/*
 * Declares the category type and the operators that let it be kept in a QSet, a QVariant or a
 * QDataStream. It includes the repository header because its set and variants need the complete
 * Repository type with its hash and metatype.
 */
#ifndef KARVO_REPOSITORYCATEGORY_H
#define KARVO_REPOSITORYCATEGORY_H

#include "repository.h"

#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QVariant>

namespace Karvo {

// A named group of repositories that is enabled or disabled as a whole.
// Categories are equal, and hash alike, by display name.
class RepositoryCategory
{
public:
    RepositoryCategory();
    // Written out because it also registers the metatype. Declaring it suppresses the implicit
    // move operations, so moving a category copies it.
    RepositoryCategory(const RepositoryCategory &other);
    RepositoryCategory &operator=(const RepositoryCategory &other) = default;

    static int registerMetaType();

    QString displayname() const;
    void setDisplayName(const QString &displayname);

    QString tooltip() const;
    void setTooltip(const QString &tooltip);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    // Builds a new set on each call; changing the result does not change the category.
    QSet<Repository> repositories() const;
    void setRepositories(const QSet<Repository> &repositories, bool replace);
    void addRepository(const Repository &repository);

    bool operator==(const RepositoryCategory &other) const;
    bool operator!=(const RepositoryCategory &other) const;

    friend QDataStream &operator<<(QDataStream &stream, const RepositoryCategory &category);
    friend QDataStream &operator>>(QDataStream &stream, RepositoryCategory &category);

private:
    QMultiHash<QString, QVariant> m_data;
    QString m_displayname;
    QString m_tooltip;
    // Off until setEnabled() is called, also after reading a record into a new category.
    bool m_enabled = false;
};

size_t qHash(const RepositoryCategory &category, size_t seed = 0) noexcept;

} // namespace Karvo

Q_DECLARE_METATYPE(Karvo::RepositoryCategory)

#endif // KARVO_REPOSITORYCATEGORY_H
