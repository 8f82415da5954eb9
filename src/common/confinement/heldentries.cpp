#include "heldentries.h"

#include <QDir>
#include <QList>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

namespace Karvo {

class HeldEntries::Private
{
public:
    struct Held
    {
        QStringList paths;
        QHash<QString, QByteArray> contents;
    };

    void remove(const void *holder)
    {
        const auto found = byHolder.constFind(holder);
        if (found == byHolder.cend())
            return;
        for (const QString &path : found->paths) {
            const auto holders = byPath.find(path);
            if (holders == byPath.end())
                continue;
            holders->removeOne(holder);
            if (holders->isEmpty())
                byPath.erase(holders);
        }
        byHolder.erase(found);
    }

    mutable QReadWriteLock lock;
    QHash<const void *, Held> byHolder;
    // The holders of each path, the one that took it first first.
    QHash<QString, QList<const void *>> byPath;
};

HeldEntries::HeldEntries()
    : d(new Private)
{
}

HeldEntries::~HeldEntries()
{
    delete d;
}

HeldEntries &HeldEntries::instance()
{
    static HeldEntries entries;
    return entries;
}

void HeldEntries::hold(const void *holder, const Holding &holding)
{
    Private::Held held;
    for (const QString &path : holding.paths) {
        if (!path.isEmpty())
            held.paths.append(QDir::cleanPath(path));
    }
    held.paths.removeDuplicates();
    for (auto it = holding.contents.cbegin(); it != holding.contents.cend(); ++it)
        held.contents.insert(QDir::cleanPath(it.key()), it.value());

    const QWriteLocker locker(&d->lock);
    d->remove(holder);
    if (held.paths.isEmpty())
        return;
    for (const QString &path : std::as_const(held.paths))
        d->byPath[path].append(holder);
    d->byHolder.insert(holder, held);
}

void HeldEntries::release(const void *holder)
{
    const QWriteLocker locker(&d->lock);
    d->remove(holder);
}

void HeldEntries::clear()
{
    const QWriteLocker locker(&d->lock);
    d->byHolder.clear();
    d->byPath.clear();
}

bool HeldEntries::isHeld(const QString &path) const
{
    const QReadLocker locker(&d->lock);
    return !d->byPath.isEmpty() && d->byPath.contains(QDir::cleanPath(path));
}

bool HeldEntries::isHeldWithin(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    const QString prefix = clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
    const QReadLocker locker(&d->lock);
    if (d->byPath.contains(clean))
        return true;
    for (auto it = d->byPath.keyBegin(); it != d->byPath.keyEnd(); ++it) {
        if (it->startsWith(prefix))
            return true;
    }
    return false;
}

std::optional<QByteArray> HeldEntries::contentOf(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    const QReadLocker locker(&d->lock);
    const QList<const void *> holders = d->byPath.value(clean);
    for (auto holder = holders.crbegin(); holder != holders.crend(); ++holder) {
        const auto held = d->byHolder.constFind(*holder);
        const auto content = held->contents.constFind(clean);
        if (content != held->contents.cend())
            return *content;
    }
    return std::nullopt;
}

} // namespace Karvo
