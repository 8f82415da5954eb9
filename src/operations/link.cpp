#include "link.h"

#include <common/fileutils.h>
#include <common/globals.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

static Link createLnSymlink(const QString &link, const QString &target)
{
    QString reason;
    const int result = Karvo::createSymbolicLink(QFile::encodeName(QFileInfo(target).absoluteFilePath()),
        QFileInfo(link).absoluteFilePath(), &reason) ? 0 : -1;
    if (result != 0) {
        qCWarning(Karvo::lcInstallerInstallLog) << "Cannot create a symlink from" << link << "to" << target
                                                << ":" << result;
    }
    return Link(link);
}

static bool removeLnSymlink(const QString &path)
{
    return QFile::remove(path);
}

Link::Link(const QString &path)
    : m_path(path)
{
}

Link Link::create(const QString &link, const QString &target)
{
    QStringList pieces = QFileInfo(link).absoluteFilePath().split(QLatin1Char('/'));
    pieces.removeLast();
    const QString parent = pieces.join(QLatin1Char('/'));
    if (QDir(parent).exists() || QDir().mkpath(parent))
        return createLnSymlink(link, target);

    qCWarning(Karvo::lcInstallerInstallLog) << "Cannot create the needed directories" << link;
    return Link(link);
}

bool Link::exists() const
{
    return QFileInfo(m_path).isSymLink();
}

QString Link::targetPath() const
{
    return QFileInfo(m_path).symLinkTarget();
}

bool Link::targetExists() const
{
    return QFileInfo::exists(targetPath());
}

bool Link::isValid() const
{
    return targetExists() && QFileInfo::exists(m_path);
}

bool Link::remove()
{
    if (!exists())
        return false;
    return removeLnSymlink(m_path);
}
