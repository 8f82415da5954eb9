/*
 * Creates symbolic links, reads where they lead and gives files further names, for paths below a
 * confined directory. Creating and reading take one of two routes: with privileged file access
 * active, the path is judged by name and the access then does the work; otherwise the parent
 * folder is opened beneath the directory and the last level is named relative to that descriptor.
 * Hard links have the descriptor route alone.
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

bool ConfinedDirectory::createSymbolicLink(const QByteArray &text, const QString &path, QString *errorString) const
{
    // The last level is not followed, because the link to be made is that level. The check comes
    // first and has already filled errorString when it fails, so the creation is not tried.
    if (const PrivilegedFileAccess *access = activeFileAccess())
        return d->isBeneathForServer(*access, path, errorString, false, Private::Use::Write)
            && Karvo::createSymbolicLink(text, path, errorString);

    return d->atParent(path, errorString, [&text](int parent, const char *name) {
        return ::symlinkat(text.constData(), parent, name) == 0;
    });
}

QString ConfinedDirectory::symbolicLinkTarget(const QString &path, QString *errorString, QString *identity) const
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : d->path + QLatin1Char('/') + path);
    const QString text = QFile::decodeName(symbolicLinkText(clean, errorString, false, identity));
    if (text.isEmpty())
        return QString();
    // Relative text counts from the link's own folder: a link /base/a/link with the text ../b
    // gives /base/b. This works on the names alone, so the target need not exist.
    return QDir::cleanPath(QDir::isAbsolutePath(text) ? text : QFileInfo(clean).path() + QLatin1Char('/') + text);
}

QByteArray ConfinedDirectory::symbolicLinkText(const QString &path, QString *errorString, bool ownOnly,
                                                QString *identity) const
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : d->path + QLatin1Char('/') + path);
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, clean, errorString))
            return QByteArray();
        if (ownOnly && !isOwnEntry(clean, QString())) {
            *errorString = d->reason(EACCES);
            return QByteArray();
        }
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(clean);
        // The engine yields the absolute target here, whereas the descriptor route below returns
        // the text as the link stores it.
        if (engine->fileFlags(QAbstractFileEngine::LinkType) & QAbstractFileEngine::LinkType)
            return QFile::encodeName(engine->fileName(QAbstractFileEngine::AbsoluteLinkTarget));
        *errorString = d->reason(EINVAL);
        return QByteArray();
    }

    QByteArray name;
    const Descriptor parent = d->openParent(clean, &name, errorString);
    if (!parent.isValid())
        return QByteArray();
    struct stat status {};
    const Descriptor entry = openEntry(parent.get(), name.constData(), &status);
    // Opening something other than a link is no system error, so errno is set by hand for the
    // reason given below.
    if (entry.isValid() && !S_ISLNK(status.st_mode))
        errno = EINVAL;
    const QByteArray text = entry.isValid() && S_ISLNK(status.st_mode) ? linkText(entry.get()) : QByteArray();
    // Null marks the failure, not empty, and errno has to survive from whichever step failed up to
    // this point.
    if (text.isNull()) {
        *errorString = d->reason(errno);
        return QByteArray();
    }
    if (ownOnly && !d->isOwnUser(status.st_uid)) {
        *errorString = d->reason(EACCES);
        return QByteArray();
    }
    // Taken from the descriptor that was just read and only after the owner was accepted, so
    // identity and text belong to the same entry.
    if (identity)
        *identity = fileIdentity(entry.get());
    return text;
}

bool ConfinedDirectory::link(const QString &from, const QString &to, QString *errorString) const
{
    if (activeFileAccess()) {
        // The server makes symbolic links only.
        *errorString = qt_error_string(ENOTSUP);
        return false;
    }

    // With flags 0, linkat() does not follow a symbolic link at the source: the link itself gets
    // the second name, not its target.
    return d->atParents(*d, from, to, errorString, [](int fromParent, const char *fromName, int toParent,
                                                      const char *toName) {
        return ::linkat(fromParent, fromName, toParent, toName, 0) == 0;
    });
}

} // namespace Karvo
