#include "fileutils.h"

#include "errors.h"
#include "globals.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace Karvo {

qint64 fileSize(const QFileInfo &fileInfo)
{
    struct stat status;
    if (::lstat(QFile::encodeName(fileInfo.absoluteFilePath()).constData(), &status) != 0)
        return 0;
    return qint64(status.st_size);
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
