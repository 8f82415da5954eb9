/*
 * Finds the volume a path lies on by comparing path strings with mount paths. The path is made
 * absolute, shortened to its nearest existing ancestor and freed of links; the deepest mount path
 * that holds it then wins. The rest is the plain record that this lookup reads and returns.
 */
#include "volumeinfo.h"

#include "sysinfo.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ZvUpdater {

namespace {

// Whole path components only: "/mnt/data" holds "/mnt/data/x", not "/mnt/database".
bool isBelow(const QString &path, const QString &mountPath)
{
    if (!path.startsWith(mountPath))
        return false;
    // For "/mnt/data" the character at index 9 decides: '/' in "/mnt/data/x" passes, 'b' in
    // "/mnt/database" fails. Equal sizes must be tested first, or at() would read past the end.
    // The root "/" already ends in a slash, so the next character does not matter.
    return path.size() == mountPath.size() || mountPath.endsWith(QLatin1Char('/'))
        || path.at(mountPath.size()) == QLatin1Char('/');
}

// Longest mount path first, so that the root volume comes last.
struct PathLongerThan
{
    bool operator()(const VolumeInfo &a, const VolumeInfo &b) const
    {
        return a.mountPath().size() > b.mountPath().size();
    }
};

QString nearestExistingDirectory(QString path)
{
    // A target may not have been created yet: "/opt/new/app" becomes "/opt" when only that exists.
    // The root is its own parent, so the second test keeps the loop finite.
    while (!QFileInfo::exists(path) && path != QDir::rootPath())
        path = QFileInfo(path).absolutePath();
    return path;
}

} // namespace

VolumeInfo::VolumeInfo() = default;

VolumeInfo VolumeInfo::fromPath(const QString &path)
{
    return fromPath(path, mountedVolumes());
}

VolumeInfo VolumeInfo::fromPath(const QString &path, QList<VolumeInfo> volumes)
{
    const QString target = nearestExistingDirectory(
        QDir::cleanPath(QFileInfo(path.isEmpty() ? QDir::currentPath() : path).absoluteFilePath()));
    QString canonicalTarget = QFileInfo(target).canonicalFilePath();
    // canonicalFilePath() is empty when the target does not exist, as when it vanishes after the
    // climb; the unresolved path then serves.
    if (canonicalTarget.isEmpty())
        canonicalTarget = target;

    // "/" and "/home" both hold "/home/a", and the first match is returned, so "/home" has to come
    // before "/".
    std::stable_sort(volumes.begin(), volumes.end(), PathLongerThan());
    for (const VolumeInfo &volume : std::as_const(volumes)) {
        if (QDir(target) == QDir(volume.mountPath()) || isBelow(canonicalTarget, volume.mountPath()))
            return volume;
    }
    return VolumeInfo();
}

QString VolumeInfo::mountPath() const
{
    return m_mountPath;
}

void VolumeInfo::setMountPath(const QString &path)
{
    m_mountPath = path;
}

QString VolumeInfo::fileSystemType() const
{
    return m_fileSystemType;
}

void VolumeInfo::setFileSystemType(const QString &type)
{
    m_fileSystemType = type;
}

QString VolumeInfo::volumeDescriptor() const
{
    return m_volumeDescriptor;
}

void VolumeInfo::setVolumeDescriptor(const QString &descriptor)
{
    m_volumeDescriptor = descriptor;
}

quint64 VolumeInfo::size() const
{
    return m_size;
}

void VolumeInfo::setSize(const quint64 &size)
{
    m_size = size;
}

quint64 VolumeInfo::availableSize() const
{
    return m_availableSize;
}

void VolumeInfo::setAvailableSize(const quint64 &available)
{
    m_availableSize = available;
}

bool VolumeInfo::operator==(const VolumeInfo &other) const
{
    return m_volumeDescriptor == other.m_volumeDescriptor;
}

QDebug operator<<(QDebug debug, const VolumeInfo &volume)
{
    debug << "ZvUpdater::Volume(" << volume.mountPath() << ")";
    return debug;
}

} // namespace ZvUpdater
