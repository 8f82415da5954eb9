// Repository sets of the settings store and their updates.
#include "settings.h"
#include "settings_p.h"

namespace Karvo {

// Several values can lie under each of the first three keys, one per repository, so they are
// filled with insert() and not with replace().
static const QString scRepositories = QStringLiteral("Repositories");
static const QString scUserRepositories = QStringLiteral("UserRepositories");
static const QString scTemporaryRepositories = QStringLiteral("TemporaryRepositories");
static const QString scRepositoryCategoryDisplayName = QStringLiteral("RepositoryCategoryDisplayName");

// Entries come newest first and a set keeps the first of equal elements,
// so the newest of equal entries wins.
template <typename T>
static QSet<T> toSet(const QVariantList &entries)
{
    QSet<T> set;
    for (const QVariant &entry : entries)
        set.insert(entry.value<T>());
    return set;
}

QSet<Repository> Settings::Private::repositories(const QString &key) const
{
    return toSet<Repository>(data.values(key));
}

void Settings::Private::addRepositories(const QString &key, const QSet<Repository> &repositories)
{
    // Earlier entries stay in the store; an equal older one is only hidden, since toSet() meets
    // the new one first.
    for (const Repository &repository : repositories)
        data.insert(key, QVariant::fromValue(repository));
}

void Settings::Private::setRepositories(const QString &key, const QSet<Repository> &repositories)
{
    // Without this the old entries would remain beside the new. An empty set leaves no entry under
    // the key.
    data.remove(key);
    addRepositories(key, repositories);
}

static bool urlMatches(const QUrl &stored, const QUrl &wanted)
{
    // Path segments are normalized on both sides, so "/a/../b" matches "/b", but a trailing slash
    // still makes a difference. This is why the callers scan the keys in place of a hash lookup.
    return stored.matches(wanted, QUrl::NormalizePathSegments);
}

static bool removeMatching(QMultiHash<QUrl, Repository> *repositories, const QUrl &url)
{
    bool removed = false;
    for (auto it = repositories->begin(); it != repositories->end();) {
        if (urlMatches(it.key(), url)) {
            // erase() already returns the next position, so only the other branch advances. All
            // matching entries go, not just the first.
            it = repositories->erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

static bool containsMatching(const QMultiHash<QUrl, Repository> &repositories, const QUrl &url)
{
    for (auto it = repositories.cbegin(); it != repositories.cend(); ++it) {
        if (urlMatches(it.key(), url))
            return true;
    }
    return false;
}

// Replacements first, then removals, then additions; each action's pairs
// newest first.
static bool apply(const RepositoryUpdates &updates, QMultiHash<QUrl, Repository> *repositories)
{
    bool changed = false;
    const auto replacements = updates.values(QStringLiteral("replace"));
    for (const auto &update : replacements) {
        // A replacement without a match adds nothing, and several matches shrink to one entry.
        // Later pairs see the result of earlier ones: with A to B handled first and B to C after
        // it, A ends up as C.
        if (removeMatching(repositories, update.first.url())) {
            repositories->insert(update.second.url(), update.second);
            changed = true;
        }
    }

    const auto removals = updates.values(QStringLiteral("remove"));
    // The |= runs the call each time; a short-circuiting || would skip removals once something had
    // changed.
    for (const auto &update : removals)
        changed |= removeMatching(repositories, update.first.url());

    const auto additions = updates.values(QStringLiteral("add"));
    for (const auto &update : additions) {
        // A known URL is left as it is, so of two additions for it the newest wins. As removals
        // ran before, removing and adding the same URL in one update replaces the entry.
        if (!containsMatching(*repositories, update.first.url())) {
            repositories->insert(update.first.url(), update.first);
            changed = true;
        }
    }
    return changed;
}

// Returns 0 if the stored set was updated and 1 if nothing changed, so the result must not be read
// as a bool for success.
int Settings::Private::updateRepositories(const QString &key, const RepositoryUpdates &updates)
{
    if (updates.isEmpty())
        return 1;

    // The changes are made on a copy keyed by URL; a multi-hash keeps repositories that share a
    // URL but differ otherwise. The store is written only after something changed.
    QMultiHash<QUrl, Repository> working;
    const QSet<Repository> current = repositories(key);
    for (const Repository &repository : current)
        working.insert(repository.url(), repository);

    if (!apply(updates, &working))
        return 1;

    const QList<Repository> updated = working.values();
    setRepositories(key, QSet<Repository>(updated.cbegin(), updated.cend()));
    return 0;
}

// Repositories of categories are never part of this set.
QSet<Repository> Settings::repositories() const
{
    // In replacement mode default and user repositories are hidden, not deleted; with no temporary
    // ones the result is empty.
    if (d->replacementRepos)
        return temporaryRepositories();
    return defaultRepositories().unite(userRepositories()).unite(temporaryRepositories());
}

QSet<Repository> Settings::defaultRepositories() const
{
    return d->repositories(scRepositories);
}

void Settings::setDefaultRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(scRepositories, repositories);
}

void Settings::addDefaultRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(scRepositories, repositories);
}

int Settings::updateDefaultRepositories(const RepositoryUpdates &updates)
{
    return d->updateRepositories(scRepositories, updates);
}

QSet<Repository> Settings::userRepositories() const
{
    return d->repositories(scUserRepositories);
}

void Settings::setUserRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(scUserRepositories, repositories);
}

void Settings::addUserRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(scUserRepositories, repositories);
}

int Settings::updateUserRepositories(const RepositoryUpdates &updates)
{
    return d->updateRepositories(scUserRepositories, updates);
}

QSet<Repository> Settings::temporaryRepositories() const
{
    return d->repositories(scTemporaryRepositories);
}

void Settings::setTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->data.remove(scTemporaryRepositories);
    addTemporaryRepositories(repositories, replace);
}

void Settings::addTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    // The flag belongs to the whole set, not to these entries: each call overwrites it, so adding
    // with false brings the default and user repositories back into repositories().
    d->replacementRepos = replace;
    d->addRepositories(scTemporaryRepositories, repositories);
}

bool Settings::hasReplacementRepos() const
{
    return d->replacementRepos;
}

QSet<RepositoryCategory> Settings::repositoryCategories() const
{
    return toSet<RepositoryCategory>(d->data.values(scRepositoryCategories));
}

QMap<QString, RepositoryCategory> Settings::organizedRepositoryCategories() const
{
    QMap<QString, RepositoryCategory> map;
    const QSet<RepositoryCategory> categories = repositoryCategories();
    // The map is sorted by display name; categories that share one leave a single entry.
    for (const RepositoryCategory &category : categories)
        map.insert(category.displayname(), category);
    return map;
}

void Settings::setRepositoryCategories(const QSet<RepositoryCategory> &categories)
{
    d->data.remove(scRepositoryCategories);
    addRepositoryCategories(categories);
}

void Settings::addRepositoryCategories(const QSet<RepositoryCategory> &categories)
{
    for (const RepositoryCategory &category : categories)
        d->data.insert(scRepositoryCategories, QVariant::fromValue(category));
}

// Only the newest replacement applies, and a category repository must equal
// the replaced one in every compared field, not just by URL.
int Settings::updateRepositoryCategories(const RepositoryUpdates &updates)
{
    if (updates.isEmpty())
        return 1;

    // Without a "replace" entry this is a pair of default-constructed repositories. Removals and
    // additions have no effect on categories.
    const QPair<Repository, Repository> update = updates.value(QStringLiteral("replace"));
    const QSet<RepositoryCategory> current = repositoryCategories();
    // Elements of a QSet are constant, so the categories are changed in a list and put back as a
    // new set below.
    QList<RepositoryCategory> categories(current.cbegin(), current.cend());
    bool changed = false;
    for (RepositoryCategory &category : categories) {
        QSet<Repository> repositories = category.repositories();
        if (!repositories.remove(update.first))
            continue;
        repositories.insert(update.second);
        category.setRepositories(repositories, true);
        changed = true;
    }
    if (!changed)
        return 1;

    setRepositoryCategories(QSet<RepositoryCategory>(categories.cbegin(), categories.cend()));
    return 0;
}

QString Settings::repositoryCategoryDisplayName() const
{
    const QString name = d->data.value(scRepositoryCategoryDisplayName).toString();
    // The fallback is translated at each call and not stored.
    return name.isEmpty() ? tr("Categories") : name;
}

void Settings::setRepositoryCategoryDisplayName(const QString &name)
{
    d->data.replace(scRepositoryCategoryDisplayName, name);
}

} // namespace Karvo
