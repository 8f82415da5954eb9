/*
 * Makes and removes folders beneath a confined directory and sets the modes of entries there. With
 * a privileged file access active, a path is judged by the checks for the server and then worked
 * on by name, except that setMode refuses outright. Without one, the work goes through an open
 * descriptor of the parent folder, so the folder judged is the folder changed. New folders on that
 * route come from makeOwnFolder, whether they get 0755 or a given owner.
 */
#include "confineddirectory.h"

#include "confineddirectory_p.h"
#include "descriptortree.h"
#include "ownershipcheck.h"
#include "pathbeneath.h"
#include "privilegedfileaccess.h"
#include "servertree.h"
#include <common/binaryfileutils.h>
#include <common/errors.h>
#include <common/fileutils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QtCore/private/qabstractfileengine_p.h>

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

// Every folder made gets rwxr-xr-x, whatever the umask.
static const QFileDevice::Permissions scFolderPermissions(ExecutableFile);

// Makes the folder name in parent, closed to others, and opens the very
// folder made: empty and the running user's, never an entry put in its
// place since. Invalid, with errno, when it cannot be.
static Descriptor makeOwnFolder(int parent, const char *name, mode_t mode = 0700, struct stat *status = nullptr)
{
    if (::mkdirat(parent, name, mode) != 0)
        return Descriptor();
    Descriptor made(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat found {};
    if (!made.isValid() || ::fstat(made.get(), &found) != 0)
        return Descriptor();
    // By the usual Unix count a new folder has two links, its name and its own "."; a subfolder
    // adds a third through its "..". EEXIST is also mkdirat's answer for a taken name, so callers
    // handle both cases alike.
    if (found.st_uid != ::geteuid() || found.st_nlink != 2) {
        errno = EEXIST;
        return Descriptor();
    }
    if (status)
        *status = found;
    return made;
}

// The mode is given again only where the umask took from it: a folder that
// another extraction of the run has given the mode its archive lists since
// keeps that mode.
static bool makeFolder(int parent, const char *name)
{
    struct stat status {};
    const Descriptor made = makeOwnFolder(parent, name, 0755, &status);
    // With umask 077 the folder comes out as 0700, lacks bits of 0755 and gets the fchmod; with
    // umask 022 it is 0755 already and is left alone. A wider mode such as 0775 passes too, since
    // only missing bits count.
    return made.isValid() && ((status.st_mode & 0755) == 0755 || ::fchmod(made.get(), 0755) == 0);
}

bool ConfinedDirectory::makeDirectory(const QString &path, QString *errorString, bool withParents) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        // The folder itself is passed to write below it.
        if (!d->isBeneathForServer(*access, path, errorString, true, Private::Use::Write))
            return false;
        // Missing levels are noted before any is made, since afterwards they look like those that
        // were there. For /a/b/c with only /a present the list becomes /a/b, /a/b/c, and /a keeps
        // its permissions.
        QStringList missing;
        for (QString level = QDir::cleanPath(path); entryType(level) == EntryType::None;
             level = QFileInfo(level).path()) {
            missing.prepend(level);
            if (!withParents || QFileInfo(level).path() == level)
                break;
        }
        if (!createDirectory(path, errorString, withParents))
            return false;
        for (const QString &level : std::as_const(missing)) {
            if (!setPermissions(level, scFolderPermissions, errorString))
                return false;
        }
        return true;
    }

    if (!withParents) {
        return d->atParent(path, errorString, [](int parent, const char *name) {
            return makeFolder(parent, name);
        });
    }

    QByteArray relativePath;
    if (!d->relative(path, &relativePath, errorString))
        return false;
    // For the names a, b and c this grows to a, a/b and a/b/c, each opened anew from the confined
    // directory.
    QByteArray level;
    const QList<QByteArray> names = pathComponents(relativePath);
    const bool judged = ::geteuid() == 0;
    for (const QByteArray &name : names) {
        level += level.isEmpty() ? name : '/' + name;
        OthersFolder others;
        if (openBeneath(d->directory.get(), d->realPath, level, O_PATH | O_DIRECTORY, d->user,
                        judged ? &others : nullptr).isValid()) {
            continue;
        }
        if (!others.path.isEmpty()) {
            *errorString = d->othersFolderRefusal(QFile::decodeName(others.path), others.owner);
            return false;
        }
        QByteArray made;
        // errno still comes from openBeneath, so no call that may change it belongs in between.
        // Only ENOENT means a level to be made; another failure ends the walk.
        const Descriptor parent = errno == ENOENT
            ? d->openParent(QFile::decodeName(level), &made, errorString, Private::Use::Write) : Descriptor();
        if (!parent.isValid()) {
            if (errorString->isEmpty())
                *errorString = d->reason(errno);
            return false;
        }
        // EEXIST is let pass because another process may have made the level since the look above;
        // the next round opens the longer path from the top again.
        if (!makeFolder(parent.get(), made.constData()) && errno != EEXIST) {
            *errorString = d->reason(errno);
            return false;
        }
    }
    return true;
}

bool ConfinedDirectory::makeDirectoryAs(const QString &path, const EntryOwnership &ownership,
    QString *errorString) const
{
    // The server route and an invalid ownership get a plain folder, without making missing
    // parents.
    if (activeFileAccess() || !ownership.isValid())
        return makeDirectory(path, errorString, false);

    // Closed to others until it has its owner and mode; only the folder made
    // here, still empty, gets them.
    QString reason;
    const bool made = d->atParent(path, errorString, [&](int parent, const char *name) {
        const Descriptor folder = makeOwnFolder(parent, name);
        return folder.isValid() && ownership.applyTo(folder.get(), path, &reason);
    });
    if (!made && !reason.isEmpty())
        *errorString = reason;
    return made;
}

bool ConfinedDirectory::removeEmptyDirectory(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        return d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write)
            && Karvo::removeEmptyDirectory(path, errorString);
    }

    return d->atParent(path, errorString, [](int parent, const char *name) {
        // AT_REMOVEDIR makes this an rmdir: a folder with entries fails with ENOTEMPTY, a file or
        // link with ENOTDIR.
        return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
    });
}

bool ConfinedDirectory::setPermissions(const QString &path, QFileDevice::Permissions permissions,
    QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isWritableForServer(*access, path, errorString))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (engine->setPermissions(uint(int(permissions))))
            return true;
        *errorString = engine->errorString();
        return false;
    }

    return setMode(path, Private::toMode(permissions), errorString);
}

bool ConfinedDirectory::setMode(const QString &path, mode_t mode, QString *errorString) const
{
    if (activeFileAccess()) {
        *errorString = qt_error_string(ENOTSUP);
        return false;
    }

    // Decided on the entry opened, never through a link, and given its mode
    // through that very entry.
    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString, Private::Use::Write);
    if (!parent.isValid())
        return false;
    struct stat status {};
    const Descriptor entry = openEntry(parent.get(), name.constData(), &status);
    if (!entry.isValid()) {
        *errorString = d->reason(errno);
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        *errorString = Private::linkRefusal(path);
        return false;
    }
    *errorString = d->changeRefusal(parent.get(), status, path);
    // An empty text from changeRefusal means that the change is allowed.
    if (!errorString->isEmpty())
        return false;
    // The link under /proc/self/fd leads to the entry held open, whatever its name leads to by
    // now. It also works for a descriptor opened with O_PATH, on which fchmod fails with EBADF.
    if (::chmod(("/proc/self/fd/" + QByteArray::number(entry.get())).constData(), mode) == 0)
        return true;
    *errorString = d->reason(errno);
    return false;
}

} // namespace Karvo
