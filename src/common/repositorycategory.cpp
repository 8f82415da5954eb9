/*
 * Stores a category's repositories as QVariants in a multi-hash, side by side under one key.
 * Adding does not look for duplicates; they fall away when repositories() builds its set.
 * Streaming writes the whole hash, so it depends on Repository's own metatype and stream
 * operators.
 */
#include "repositorycategory.h"

#include <QDataStream>

namespace Karvo {

// This key is written into the stream with the data, so after renaming it repositories from
// earlier records would no longer be found.
static const QString RepositoriesKey = QStringLiteral("Repositories");

RepositoryCategory::RepositoryCategory()
{
    registerMetaType();
}

// A new member must be added to this list by hand, while the defaulted assignment picks it up by
// itself.
RepositoryCategory::RepositoryCategory(const RepositoryCategory &other)
    : m_data(other.m_data)
    , m_displayname(other.m_displayname)
    , m_tooltip(other.m_tooltip)
    , m_enabled(other.m_enabled)
{
    registerMetaType();
}

int RepositoryCategory::registerMetaType()
{
    static const int id = qRegisterMetaType<RepositoryCategory>("RepositoryCategory");
    return id;
}

QString RepositoryCategory::displayname() const
{
    return m_displayname;
}

void RepositoryCategory::setDisplayName(const QString &displayname)
{
    m_displayname = displayname;
}

QString RepositoryCategory::tooltip() const
{
    return m_tooltip;
}

void RepositoryCategory::setTooltip(const QString &tooltip)
{
    m_tooltip = tooltip;
}

bool RepositoryCategory::isEnabled() const
{
    return m_enabled;
}

void RepositoryCategory::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

// Entries come newest first and a set keeps the first of equal elements,
// so the newest of equal repositories wins.
QSet<Repository> RepositoryCategory::repositories() const
{
    QSet<Repository> set;
    const QVariantList entries = m_data.values(RepositoriesKey);
    for (const QVariant &entry : entries)
        set.insert(entry.value<Repository>());
    return set;
}

void RepositoryCategory::setRepositories(const QSet<Repository> &repositories, bool replace)
{
    // With A stored, passing B leaves A and B, or only B when replace is true.
    if (replace)
        m_data.remove(RepositoriesKey);
    for (const Repository &repository : repositories)
        addRepository(repository);
}

void RepositoryCategory::addRepository(const Repository &repository)
{
    // On a multi-hash, insert() adds another value under the key and does not overwrite the
    // earlier ones.
    m_data.insert(RepositoriesKey, QVariant::fromValue(repository));
}

bool RepositoryCategory::operator==(const RepositoryCategory &other) const
{
    // Categories with the same name are equal even when their repositories differ, so a set keeps
    // only one of them.
    return m_displayname == other.m_displayname;
}

bool RepositoryCategory::operator!=(const RepositoryCategory &other) const
{
    return !(*this == other);
}

size_t qHash(const RepositoryCategory &category, size_t seed) noexcept
{
    return qHash(category.displayname(), seed);
}

// The tooltip and the enabled flag are not part of the record.
QDataStream &operator<<(QDataStream &stream, const RepositoryCategory &category)
{
    return stream << category.m_displayname.toUtf8().toBase64() << category.m_data;
}

QDataStream &operator>>(QDataStream &stream, RepositoryCategory &category)
{
    QByteArray displayname;
    QMultiHash<QString, QVariant> data;
    // Must match the order in operator<<. The target's former repositories are replaced, while its
    // tooltip and enabled flag stay as they were.
    stream >> displayname >> data;
    category.m_displayname = QString::fromUtf8(QByteArray::fromBase64(displayname));
    category.m_data = data;
    return stream;
}

} // namespace Karvo
