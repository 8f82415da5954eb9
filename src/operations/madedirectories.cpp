#include "madedirectories.h"

#include <common/confinement/confineddirectory.h>
#include <updater/updateoperations.h>

#include <QFileInfo>

namespace Karvo {

bool makeDirectoryRecorded(const ConfinedDirectory &directory, const QString &path, QStringList *made,
                           QString *errorString)
{
    QStringList missing;
    for (QString level = path; directory.entryType(level) == ConfinedDirectory::EntryType::None;) {
        missing.append(level);
        const QString parent = QFileInfo(level).path();
        if (parent == level)
            break;
        level = parent;
    }
    // The levels made before a failure are recorded too.
    const bool madeAll = directory.makeDirectory(path, errorString);
    for (auto level = missing.crbegin(); level != missing.crend(); ++level) {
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
