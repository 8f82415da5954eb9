/*
 * Opens a directory once, keeps its descriptor, and tells from it where a path leads and what
 * stands there, or removes a tree below it. One installation directory is shared by the process
 * behind a mutex; open() and forPath() hand it out for paths within it and otherwise build a
 * separate object. linkedPath(), entryType() and removeTree() branch on activeFileAccess(): with
 * it, a path is checked and then worked on by name through the server; without it, openParent()
 * gives the holding folder's descriptor and the last name is looked up from there.
 */
#include "confineddirectory.h"

#include <common/binaryfileutils.h>
#include "confineddirectory_p.h"
#include "descriptortree.h"
#include <common/errors.h>
#include <common/fileutils.h>
#include "ownershipcheck.h"
#include "pathbeneath.h"
#include "privilegedfileaccess.h"
#include "servertree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <QtCore/private/qabstractfileengine_p.h>

#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

// A chain of 40 links that ends in a file still resolves in linkedPath(): rounds 0 to 39 follow
// the links and round 40 finds the file. With a 41st link the descriptor loop runs out and reports
// ELOOP.
constexpr int MaxLinkHops = 40;

// Guards the pointer below, not the object: callers copy the shared pointer under the lock and go
// on using the directory after it was replaced. The mutex is not recursive, and the one-argument
// constructor takes it through installationOwner(), so no ConfinedDirectory may be built that way
// while it is held.
static QMutex sInstallationMutex;
static std::shared_ptr<ConfinedDirectory> sInstallation;

uid_t ConfinedDirectory::installationOwner()
{
    const QMutexLocker locker(&sInstallationMutex);
    return sInstallation ? sInstallation->d->user : ::geteuid();
}

ConfinedDirectory::ConfinedDirectory(const QString &path)
    : ConfinedDirectory(path, installationOwner())
{
}

ConfinedDirectory::ConfinedDirectory(const QString &path, uid_t user)
    : d(new Private)
{
    d->path = Private::cleanAbsolutePath(path);
    d->user = user;
    d->directory = Descriptor(::open(QFile::encodeName(d->path).constData(),
                                     O_PATH | O_DIRECTORY | O_CLOEXEC));
    // errno is kept at once, before a later call can overwrite it.
    d->openError = d->directory.isValid() ? 0 : errno;
    // Read here, not through a file engine, which may ask the privileged server.
    if (d->directory.isValid())
        d->realPath = descriptorPath(d->directory.get());
}

// Defined here, where Private is a complete type, as the unique_ptr needs to delete it.
ConfinedDirectory::~ConfinedDirectory() = default;

void ConfinedDirectory::setInstallationDirectory(const QString &path)
{
    // Opened before the lock, which the constructor takes itself; locking first would deadlock.
    std::shared_ptr<ConfinedDirectory> opened = path.isEmpty() ? nullptr : openInstallation(path);
    const QMutexLocker locker(&sInstallationMutex);
    // After the swap, opened holds the former directory. Locals go in reverse order, so the mutex
    // is released before that directory may be closed.
    sInstallation.swap(opened);
}

QString ConfinedDirectory::installationDirectory()
{
    const QMutexLocker locker(&sInstallationMutex);
    return sInstallation ? sInstallation->path() : QString();
}

std::shared_ptr<ConfinedDirectory> ConfinedDirectory::openInstallation(const QString &path)
{
    auto opened = std::make_shared<ConfinedDirectory>(path);
    // The constructor has filled in the owner of the installation set so far, or the process's
    // user; the folder's own owner must replace it.
    opened->d->user = opened->d->folderOwner();
    return opened;
}

std::shared_ptr<ConfinedDirectory> ConfinedDirectory::open(const QString &directory)
{
    // Made absolute before the lock: that may ask the privileged server,
    // whose file engine reads the installation.
    const QString clean = Private::cleanAbsolutePath(directory);
    {
        const QMutexLocker locker(&sInstallationMutex);
        if (sInstallation && isPathInside(clean, sInstallation->path()))
            return sInstallation;
    }
    return std::make_shared<ConfinedDirectory>(directory);
}

std::shared_ptr<ConfinedDirectory> ConfinedDirectory::forPath(const QString &path)
{
    const QString clean = Private::cleanAbsolutePath(path);
    {
        const QMutexLocker locker(&sInstallationMutex);
        // The directory itself is left out because its entry stands in its parent: with /opt/app
        // installed, /opt/app resolves from the root and /opt/app/bin from the installation.
        if (sInstallation && clean != sInstallation->path() && isPathInside(clean, sInstallation->path()))
            return sInstallation;
    }
    return std::make_shared<ConfinedDirectory>(QDir::rootPath());
}

QString ConfinedDirectory::path() const
{
    return d->path;
}

QString ConfinedDirectory::linkedPath(const QString &path, QString *errorString) const
{
    QString current = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : d->path + QLatin1Char('/') + path);
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(current);
        for (int hops = 0; hops < MaxLinkHops && (engine->fileFlags(QAbstractFileEngine::LinkType)
                                                  & QAbstractFileEngine::LinkType); ++hops) {
            // Each link's own place is checked before its target is taken, and the place finally
            // reached is checked after the loop.
            if (!d->isBeneathForServer(*access, current, errorString, true))
                return QString();
            current = QDir::cleanPath(engine->fileName(QAbstractFileEngine::AbsoluteLinkTarget));
            engine->setFileName(current);
        }
        return d->isBeneathForServer(*access, current, errorString) ? current : QString();
    }

    for (int hops = 0; hops <= MaxLinkHops; ++hops) {
        QByteArray name;
        const Descriptor parent = d->openParent(current, &name, errorString);
        // A missing folder means there is no link to follow, so the path stands as it is. This
        // rests on the errno that openParent() leaves, so no call may come between.
        if (!parent.isValid())
            return errno == ENOENT ? current : QString();
        // The link's owner and text are read from the one entry opened here.
        struct stat link {};
        const Descriptor entry = openEntry(parent.get(), name.constData(), &link);
        if (!entry.isValid() || !S_ISLNK(link.st_mode))
            return current;
        if (!OwnershipCheck::mayFollowLink(parent.get(), link.st_uid, d->user)) {
            *errorString = d->reason(EACCES);
            return QString();
        }
        const QByteArray text = linkText(entry.get());
        // Null, unlike merely empty, marks a failed read, with errno still telling why.
        if (text.isNull()) {
            *errorString = d->reason(errno);
            return QString();
        }
        // Where the link leads from where it really stands, beneath the
        // directory's own real path.
        const QString real = QDir::cleanPath(text.startsWith('/') ? QFile::decodeName(text)
            : QFile::decodeName(descriptorPath(parent.get()) + '/' + text));
        const QString realRoot = QFile::decodeName(d->realPath);
        if (realRoot.isEmpty() || !isPathInside(real, realRoot)) {
            *errorString = d->reason(EXDEV);
            return QString();
        }
        // Back from the real path to the path callers use. With /opt/app really at /data/app, a
        // link in bin holding ../lib/tool gives /data/app/lib/tool; cutting the 9 characters of
        // the real root leaves /lib/tool, and the result is /opt/app/lib/tool. The next round
        // resolves that from the descriptor again.
        current = QDir::cleanPath(d->path + QLatin1Char('/') + real.mid(realRoot.size()));
    }
    *errorString = d->reason(ELOOP);
    return QString();
}

ConfinedDirectory::EntryType ConfinedDirectory::entryType(const QString &path) const
{
    QString reason;
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, &reason))
            return EntryType::None;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        const QAbstractFileEngine::FileFlags flags = engine->fileFlags(QAbstractFileEngine::LinkType
            | QAbstractFileEngine::FileType | QAbstractFileEngine::DirectoryType | QAbstractFileEngine::ExistsFlag);
        // Asked first, since the flags of a link may also carry the type of what it leads to.
        if (flags & QAbstractFileEngine::LinkType)
            return EntryType::SymbolicLink;
        if (flags & QAbstractFileEngine::DirectoryType)
            return EntryType::Directory;
        if (flags & QAbstractFileEngine::FileType)
            return EntryType::File;
        return flags & QAbstractFileEngine::ExistsFlag ? EntryType::Other : EntryType::None;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, &reason);
    struct stat status {};
    // Any failure to look gives None, so None alone does not prove that the place is free.
    if (!parent.isValid() || ::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryType::None;
    if (S_ISLNK(status.st_mode))
        return EntryType::SymbolicLink;
    if (S_ISDIR(status.st_mode))
        return EntryType::Directory;
    return S_ISREG(status.st_mode) ? EntryType::File : EntryType::Other;
}

bool ConfinedDirectory::removeTree(const QString &path, bool removeFiles, const FailureHandler &onFailure) const
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : d->path + QLatin1Char('/') + path);
    // Beneath the installation only its own entries go.
    std::shared_ptr<ConfinedDirectory> installation;
    {
        const QMutexLocker locker(&sInstallationMutex);
        // The copy keeps this installation open through the whole removal, even if another is set
        // meanwhile.
        installation = sInstallation;
    }
    OwnTest isOwn;
    if (installation) {
        // The installation's folder itself and anything outside it pass untested. The empty
        // identity leaves only the owner to decide, and lets an entry that has vanished meanwhile
        // pass instead of being reported as another user's.
        isOwn = [installation](const QString &entry) {
            return entry == installation->path() || !isPathInside(entry, installation->path())
                || installation->isOwnEntry(entry, QString());
        };
    }
    QString reason;
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, clean, &reason, false, Private::Use::Write)) {
            onFailure(RemovalFailure::Directory, clean, reason);
            return false;
        }
        // Both branches end in the same removal; only the tree differs, naming the holding folder
        // by path here and by descriptor below.
        ServerTree tree(*access, clean);
        const QFileInfo info(clean);
        return d->removeTree(tree, info.path(), QFile::encodeName(info.fileName()), clean, removeFiles, onFailure,
                             isOwn);
    }

    QByteArray name;
    const Descriptor parent = d->openParent(clean, &name, &reason, Private::Use::Write);
    if (!parent.isValid()) {
        if (errno == ENOENT)
            return true;
        onFailure(RemovalFailure::Directory, clean, reason);
        return false;
    }
    DescriptorTree tree;
    return d->removeTree(tree, parent, name, clean, removeFiles, onFailure, isOwn);
}

} // namespace Karvo
