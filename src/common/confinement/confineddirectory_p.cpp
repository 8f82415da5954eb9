/*
 * Resolves paths beneath a confined directory and words the reason when one is refused. relative()
 * first reduces a path to its part below the directory; openParent() and openPath() then resolve
 * that part from the directory's descriptor, while isBeneathForServer() judges it by name through
 * a file engine, level by level. The two opening functions report a failure in errorString and in
 * errno alike, and both must stay in step.
 */
#include "confineddirectory_p.h"

#include <common/fileutils.h>
#include "ownershipcheck.h"
#include "pathbeneath.h"
#include "privilegedfileaccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QtCore/private/qabstractfileengine_p.h>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

QString ConfinedDirectory::Private::translated(const char *text)
{
    return QCoreApplication::translate("Karvo", text);
}

mode_t ConfinedDirectory::Private::toMode(QFileDevice::Permissions permissions)
{
    // The flags of Qt and the mode bits of the system have different values, so they are mapped
    // one by one: ReadOwner, WriteOwner and ReadGroup give 0640. Qt's separate flags for the
    // current user have no entry and add nothing.
    static const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        { QFileDevice::ReadOwner, S_IRUSR }, { QFileDevice::WriteOwner, S_IWUSR },
        { QFileDevice::ExeOwner, S_IXUSR }, { QFileDevice::ReadGroup, S_IRGRP },
        { QFileDevice::WriteGroup, S_IWGRP }, { QFileDevice::ExeGroup, S_IXGRP },
        { QFileDevice::ReadOther, S_IROTH }, { QFileDevice::WriteOther, S_IWOTH },
        { QFileDevice::ExeOther, S_IXOTH }
    };
    mode_t mode = 0;
    for (const auto &[permission, bit] : bits) {
        if (permissions & permission)
            mode |= bit;
    }
    return mode;
}

QString ConfinedDirectory::Private::cleanAbsolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool ConfinedDirectory::Private::relative(const QString &path, QByteArray *relativePath,
    QString *errorString) const
{
    // Cleaning comes before the test, so that ".." is folded first: beneath /srv/app, the path
    // ../x becomes /srv/x and is refused.
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path)
        ? path : this->path + QLatin1Char('/') + path);
    if (!isPathInside(clean, this->path)) {
        *errorString = Private::translated("\"%1\" lies outside \"%2\".")
            .arg(QDir::toNativeSeparators(clean), QDir::toNativeSeparators(this->path));
        return false;
    }
    // The separator after the directory is cut off as well, unless the directory already ends in
    // one. For /srv/app the prefix is 9, and /srv/app/lib/x leaves lib/x. The directory itself
    // leaves an empty path, which openParent() refuses.
    const qsizetype prefix = this->path.endsWith(QLatin1Char('/')) ? this->path.size()
                                                                  : this->path.size() + 1;
    *relativePath = QFile::encodeName(clean.mid(prefix));
    return true;
}

QString ConfinedDirectory::Private::reason(int error) const
{
    // The system's own text for EXDEV speaks of devices, but here the code stands for a way that
    // leaves the directory.
    if (error == EXDEV) {
        return Private::translated("A link on the way leads out of \"%1\".")
            .arg(QDir::toNativeSeparators(path));
    }
    return qt_error_string(error);
}

Descriptor ConfinedDirectory::Private::openParent(const QString &path, QByteArray *name,
    QString *errorString, Use use) const
{
    QByteArray relativePath;
    if (!relative(path, &relativePath, errorString)) {
        errno = EXDEV;
        return Descriptor();
    }
    if (!directory.isValid() || relativePath.isEmpty()) {
        // The directory itself has no last level to name, hence EINVAL. If it could not be opened,
        // the error kept from that time is told, as errno has long changed since.
        const int error = directory.isValid() ? EINVAL : openError;
        *errorString = reason(error);
        errno = error;
        return Descriptor();
    }
    // For a/b/c the name is c and a/b is opened. For a lone c there is no slash, so lastIndexOf()
    // gives -1, the name is the whole path and an empty path is passed on.
    const qsizetype slash = relativePath.lastIndexOf('/');
    *name = relativePath.mid(slash + 1);
    OthersFolder others;
    // Only root needs this judgement: for other users the permissions of the system already limit
    // what can be written.
    const bool judged = use == Use::Write && ::geteuid() == 0;
    // O_PATH is enough for a folder that only serves as the base of further calls, and it needs no
    // read permission on that folder.
    Descriptor parent = openBeneath(directory.get(), realPath, slash < 0 ? QByteArray() : relativePath.left(slash),
                                    O_PATH | O_DIRECTORY, user, judged ? &others : nullptr);
    if (!parent.isValid()) {
        // errno is saved before the reason is worded, since building the text may change it. A
        // path in others means that a folder's owner stopped the way, which deserves its own
        // message.
        const int error = errno;
        *errorString = others.path.isEmpty() ? reason(error) : othersFolderRefusal(QFile::decodeName(others.path),
                                                                                  others.owner);
        errno = error;
    }
    return parent;
}

Descriptor ConfinedDirectory::Private::openPath(const QString &path, int flags, QString *errorString) const
{
    QByteArray relativePath;
    if (!relative(path, &relativePath, errorString)) {
        errno = EXDEV;
        return Descriptor();
    }
    Descriptor opened = directory.isValid() ? openBeneath(directory.get(), realPath, relativePath, flags, user)
                                            : Descriptor();
    if (!opened.isValid()) {
        const int error = directory.isValid() ? errno : openError;
        *errorString = reason(error);
        errno = error;
    }
    return opened;
}

bool ConfinedDirectory::Private::isBeneathForServer(const PrivilegedFileAccess &access, const QString &path,
    QString *errorString, bool followLast, Use use) const
{
    QByteArray relativePath;
    if (!relative(path, &relativePath, errorString))
        return false;
    const std::unique_ptr<QAbstractFileEngine> engine = access.createFileEngine();
    engine->setFileName(this->path);
    // The root is resolved too, because the last test compares canonical names: a link above the
    // directory would otherwise make everything below it seem to lie outside.
    const QString root = engine->fileName(QAbstractFileEngine::CanonicalName);
    if (root.isEmpty()) {
        *errorString = reason(ENOENT);
        return false;
    }
    const QString whole = QDir::cleanPath(this->path + QLatin1Char('/') + QFile::decodeName(relativePath));
    // Each link the server would follow lies where it may be followed.
    const QList<QByteArray> names = pathComponents(relativePath);
    QString level = this->path;
    // For a/b/c this looks at a and a/b, and at a/b/c as well only when followLast is set.
    for (qsizetype i = 0; i < names.size() - (followLast ? 0 : 1); ++i) {
        level = QDir::cleanPath(level + QLatin1Char('/') + QFile::decodeName(names.at(i)));
        engine->setFileName(level);
        const QAbstractFileEngine::FileFlags flags
            = engine->fileFlags(QAbstractFileEngine::LinkType | QAbstractFileEngine::ExistsFlag);
        // Either flag is enough to go on, since a link whose target is missing may show only as a
        // link. With neither, nothing is there, and deeper levels cannot exist either.
        if (!(flags & (QAbstractFileEngine::LinkType | QAbstractFileEngine::ExistsFlag)))
            break;
        if ((flags & QAbstractFileEngine::LinkType)
                && !OwnershipCheck::mayFollowLinkAt(QFile::encodeName(level), user)) {
            *errorString = reason(EACCES);
            return false;
        }
        if (use == Use::Write
                && (engine->fileFlags(QAbstractFileEngine::DirectoryType) & QAbstractFileEngine::DirectoryType)) {
            const uint owner = engine->ownerId(QAbstractFileEngine::OwnerUser);
            if (owner != 0 && owner != user) {
                *errorString = othersFolderRefusal(level, owner);
                return false;
            }
        }
    }
    // A canonical name can be had only for what exists, so this climbs to the deepest level that
    // does: if only a exists of a/b/c, the climb ends at a. Climbing out of the directory means
    // that no level was found that could lead elsewhere.
    QString existing = followLast ? whole : QFileInfo(whole).path();
    for (;;) {
        if (!isPathInside(existing, this->path))
            return true;
        engine->setFileName(existing);
        if (engine->fileFlags(QAbstractFileEngine::ExistsFlag) & QAbstractFileEngine::ExistsFlag)
            break;
        existing = QFileInfo(existing).path();
    }
    if (isPathInside(engine->fileName(QAbstractFileEngine::CanonicalName), root))
        return true;
    *errorString = reason(EXDEV);
    return false;
}

bool ConfinedDirectory::Private::isWritableForServer(const PrivilegedFileAccess &access, const QString &path,
    QString *errorString) const
{
    if (!isBeneathForServer(access, path, errorString, false, Use::Write))
        return false;
    const std::unique_ptr<QAbstractFileEngine> engine = access.createFileEngine();
    // The check above leaves out the last level, so a link there is looked for separately; writing
    // by name would go through it. A path where nothing stands yet passes.
    engine->setFileName(path);
    if (!(engine->fileFlags(QAbstractFileEngine::LinkType) & QAbstractFileEngine::LinkType))
        return true;
    *errorString = linkRefusal(path);
    return false;
}

bool ConfinedDirectory::Private::hasOthersName(int folder, mode_t mode, nlink_t links) const
{
    // Only regular files count, as a folder's link count also grows with its subfolders. The id
    // uid_t(-1) belongs to no user, so the owner of an entry cannot decide the question and the
    // folder must.
    return S_ISREG(mode) && links > 1 && !OwnershipCheck::mayFollowLink(folder, uid_t(-1), user);
}

QString ConfinedDirectory::Private::changeRefusal(int folder, const struct stat &status, const QString &path) const
{
    if (::geteuid() != 0 && !activeFileAccess())
        return QString();
    if (!isOwnUser(status.st_uid)) {
        return Private::translated("\"%1\" belongs to %2, and is not changed.")
            .arg(QDir::toNativeSeparators(path), OwnershipCheck::userText(status.st_uid));
    }
    if (hasOthersName(folder, status.st_mode, status.st_nlink)) {
        return Private::translated("\"%1\" has another name, and other users can change the folder that holds it.")
            .arg(QDir::toNativeSeparators(path));
    }
    return QString();
}

QString ConfinedDirectory::Private::linkRefusal(const QString &path)
{
    return Private::translated("\"%1\" is a symbolic link.").arg(QDir::toNativeSeparators(path));
}

QString ConfinedDirectory::Private::othersFolderRefusal(const QString &folder, uid_t owner) const
{
    // Named as it lies beneath the directory, where it does.
    const QString realRoot = QFile::decodeName(realPath);
    // The folder may come as a real path. If the directory /opt/app really lies at /data/app, then
    // /data/app/lib is shown as /opt/app/lib, the way the user knows it; a folder elsewhere keeps
    // its name.
    const QString named = !realRoot.isEmpty() && isPathInside(folder, realRoot)
        ? QDir::cleanPath(path + QLatin1Char('/') + folder.mid(realRoot.size())) : folder;
    return Private::translated("\"%1\" belongs to %2, and nothing is written below it.")
        .arg(QDir::toNativeSeparators(named), OwnershipCheck::userText(owner));
}

} // namespace Karvo
