/*
 * Provides the Unix file helpers: sizes, guarded reading of regular files, showing a path in the
 * desktop, and links in place of aliases. Both reading functions go through openRegular, which
 * opens first and checks the type on the descriptor itself, so the file that was checked is the
 * file that is read. A Descriptor owns the handle until openRegularFile passes it to the QFile.
 * The readers report failure by returning false with a text in errorString, while mkalias throws
 * Error.
 */
#include "fileutils.h"

#include "confinement/descriptor.h"
#include "errors.h"
#include "globals.h"
#include "xmlutils.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

qint64 fileSize(const QFileInfo &fileInfo)
{
    // lstat measures a link itself, not its target. A path that cannot be examined counts as 0
    // bytes.
    struct stat status;
    if (::lstat(QFile::encodeName(fileInfo.absoluteFilePath()).constData(), &status) != 0)
        return 0;
    return qint64(status.st_size);
}

// A FIFO or device opens without waiting, and is refused.
static Descriptor openRegular(const QString &path, struct stat *status, QString *errorString)
{
    // O_NOCTTY keeps a terminal device at this path from becoming the controlling terminal before
    // the type check refuses it.
    Descriptor opened(::open(QFile::encodeName(path).constData(),
                             O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!opened.isValid() || ::fstat(opened.get(), status) != 0) {
        *errorString = QString::fromLocal8Bit(std::strerror(errno));
        return Descriptor();
    }
    if (!S_ISREG(status->st_mode)) {
        *errorString = QCoreApplication::translate("Karvo", "\"%1\" is not a regular file.")
            .arg(QDir::toNativeSeparators(path));
        return Descriptor();
    }
    return opened;
}

bool openRegularFile(QFile *file, const QString &path, QString *errorString)
{
    struct stat status {};
    Descriptor opened = openRegular(path, &status, errorString);
    if (!opened.isValid())
        return false;
    if (!file->open(opened.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        *errorString = file->errorString();
        return false;
    }
    // The QFile closes the descriptor from here on, so ownership is given up only after its open
    // succeeded; otherwise the descriptor would be closed twice.
    opened.release();
    return true;
}

bool readRecordFile(const QString &path, QByteArray *data, QString *errorString)
{
    struct stat status {};
    const Descriptor opened = openRegular(path, &status, errorString);
    if (!opened.isValid())
        return false;
    if (!checkXmlFileSize(qint64(status.st_size), path, errorString))
        return false;

    // Read to the bound only, however the file grows meanwhile.
    data->clear();
    data->reserve(qsizetype(status.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(opened.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            *errorString = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (count == 0)
            return true;
        data->append(buffer, count);
        // Checked after each chunk, so at most one buffer is held past the limit. On failure data
        // keeps what was read so far; callers must go by the return value.
        if (!checkXmlFileSize(data->size(), path, errorString))
            return false;
    }
}

// There are no application bundles here.
bool isInBundle(const QString &path, QString *bundlePath)
{
    Q_UNUSED(path)
    Q_UNUSED(bundlePath)
    return false;
}

void showInGraphicalShell(const QString &path)
{
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QDir::toNativeSeparators(canonicalPath))))
        qCWarning(lcInstallerInstallLog) << "Cannot show" << path << "in the file manager.";
}

// An alias is a symbolic link to the absolute source path.
void mkalias(const QString &from, const QString &to)
{
    const QFileInfo source(from);
    // exists() follows links, so isSymLink() is asked too: a dangling link is accepted as a
    // source.
    if (!source.exists() && !source.isSymLink()) {
        throw Error(QCoreApplication::translate("Karvo", "Could not get bookmark from URL \"%1\": %2.")
            .arg(QUrl::fromLocalFile(source.absoluteFilePath()).toString(),
                 QString::fromLocal8Bit(std::strerror(ENOENT))));
    }
    QFile file(source.absoluteFilePath());
    if (!file.link(to)) {
        throw Error(QCoreApplication::translate("Karvo", "Cannot create alias from \"%1\" to \"%2\": %3.")
            .arg(from, to, file.errorString()));
    }
}

} // namespace Karvo
