/*
 * Makes folders for an install step and removes them again, with one list of paths linking the
 * two. The list holds a folder before its parent, so removal can walk it from front to back and
 * find each parent already emptied of the folders listed before it.
 */
#include "madedirectories.h"

#include <common/confinement/confineddirectory.h>
#include <updater/mkdiroperation.h>
#include <updater/updateoperations.h>

#include <QFileInfo>

namespace Karvo {

void recordMadeByInstallation(const QString &path, QStringList *made)
{
    const QStringList taken = ZvUpdater::madeFolders(path, ZvUpdater::topmostMadeByInstallation(path));
    // Walking backwards while prepending keeps the order of taken: [/a/b, /a] goes in as /a, then
    // /a/b, and stands at the front as [/a/b, /a].
    for (auto level = taken.crbegin(); level != taken.crend(); ++level) {
        if (!made->contains(*level))
            made->prepend(*level);
    }
}

bool makeDirectoryRecorded(const ConfinedDirectory &directory, const QString &path, QStringList *made,
                           QString *errorString)
{
    QStringList missing;
    // Collects the missing levels deepest first: for /a/b/c with only /a standing, missing is
    // [/a/b/c, /a/b]. The root is its own parent, which ends the walk.
    for (QString level = path; directory.entryType(level) == ConfinedDirectory::EntryType::None;) {
        missing.append(level);
        const QString parent = QFileInfo(level).path();
        if (parent == level)
            break;
        level = parent;
    }
    // Recorded before the new levels, so that those land in front of their parents.
    recordMadeByInstallation(missing.isEmpty() ? path : QFileInfo(missing.constLast()).path(), made);
    // The levels made before a failure are recorded too.
    const bool madeAll = directory.makeDirectory(path, errorString);
    for (auto level = missing.crbegin(); level != missing.crend(); ++level) {
        // After a failure some levels may still be missing, so each is looked up again.
        if (directory.entryType(*level) == ConfinedDirectory::EntryType::Directory && !made->contains(*level))
            made->prepend(*level);
    }
    return madeAll;
}

void removeEmptyDirectories(const QStringList &made)
{
    for (const QString &folder : made) {
        QString reason;
        if (!ZvUpdater::isShared(folder))
            ConfinedDirectory::forPath(folder)->removeEmptyDirectory(folder, &reason);
    }
}

} // namespace Karvo
