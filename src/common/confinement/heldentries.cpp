/*
 * Keeps which holder has taken which paths, and answers whether a path or something below it is
 * still held. Three tables change together under the write lock: one by holder, and two indexes
 * derived from it, by path and by folder above. Queries take the read lock. Paths are cleaned on
 * storing and on lookup alike, so that two spellings of one path meet.
 */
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
        QHash<QString, WrittenText> texts;
    };

    // Counts path once more, or once less, for each folder above it.
    void countFolders(const QString &path, int step)
    {
        // "/opt/app/bin" counts for "/opt/app" and "/opt"; the loop ends at the leading slash, so
        // "/" itself gets no count.
        for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0;
             slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            const QString folder = path.left(slash);
            const auto count = folders.find(folder);
            if (count == folders.end()) {
                folders.insert(folder, step);
            } else if ((*count += step) <= 0) {
                // A count that drops to zero must go, as isHeldWithin() asks only whether the
                // folder has an entry.
                folders.erase(count);
            }
        }
    }

    // The holder must have no entry yet, or byPath would keep naming it for its old paths; hold()
    // removes it first.
    void add(const void *holder, const Held &held)
    {
        for (const QString &path : held.paths) {
            byPath[path].append(holder);
            countFolders(path, 1);
        }
        byHolder.insert(holder, held);
    }

    void remove(const void *holder)
    {
        const auto found = byHolder.constFind(holder);
        if (found == byHolder.cend())
            return;
        for (const QString &path : found->paths) {
            countFolders(path, -1);
            const auto holders = byPath.find(path);
            if (holders == byPath.end())
                continue;
            holders->removeOne(holder);
            if (holders->isEmpty())
                byPath.erase(holders);
        }
        // Erased last, because the loop above still reads its paths through found.
        byHolder.erase(found);
    }

    // Not recursive, so the methods of Private take no lock themselves and rely on the caller
    // having it.
    mutable QReadWriteLock lock;
    QHash<const void *, Held> byHolder;
    // The holders of each path, the one that took it first first.
    QHash<QString, QList<const void *>> byPath;
    // How many held paths lie below each folder.
    QHash<QString, int> folders;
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
    // A path left in twice would list its holder twice, and textsOf() would return the same text
    // twice.
    held.paths.removeDuplicates();
    for (auto it = holding.contents.cbegin(); it != holding.contents.cend(); ++it)
        held.contents.insert(QDir::cleanPath(it.key()), it.value());
    for (auto it = holding.texts.cbegin(); it != holding.texts.cend(); ++it)
        held.texts.insert(QDir::cleanPath(it.key()), it.value());

    const QWriteLocker locker(&d->lock);
    // Holding again also moves the holder to the end of each path's list, so it then counts as the
    // last to take it.
    d->remove(holder);
    if (!held.paths.isEmpty())
        d->add(holder, held);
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
    d->folders.clear();
}

bool HeldEntries::holds(const void *holder) const
{
    const QReadLocker locker(&d->lock);
    return d->byHolder.contains(holder);
}

bool HeldEntries::isHeld(const QString &path) const
{
    const QReadLocker locker(&d->lock);
    return !d->byPath.isEmpty() && d->byPath.contains(QDir::cleanPath(path));
}

bool HeldEntries::isHeldWithin(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    const QReadLocker locker(&d->lock);
    return d->byPath.contains(clean) || d->folders.contains(clean);
}

std::optional<QByteArray> HeldEntries::contentOf(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    const QReadLocker locker(&d->lock);
    const QList<const void *> holders = d->byPath.value(clean);
    // Goes from the last holder back: if A and then B took the path and only A keeps content, A's
    // is returned.
    for (auto holder = holders.crbegin(); holder != holders.crend(); ++holder) {
        // Needs no check for a missing holder, since byPath names only holders that byHolder has.
        const auto held = d->byHolder.constFind(*holder);
        const auto content = held->contents.constFind(clean);
        if (content != held->contents.cend())
            return *content;
    }
    return std::nullopt;
}

std::optional<QList<HeldEntries::WrittenText>> HeldEntries::textsOf(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    const QReadLocker locker(&d->lock);
    QList<WrittenText> texts;
    for (const void *holder : d->byPath.value(clean)) {
        const auto held = d->byHolder.constFind(holder);
        const auto text = held->texts.constFind(clean);
        if (text == held->texts.cend())
            return std::nullopt;
        texts.append(*text);
    }
    // A path that no one holds gives an empty list, not nullopt.
    return texts;
}

} // namespace Karvo
