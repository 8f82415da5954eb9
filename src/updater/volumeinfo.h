/*
 * Declares a copyable value record for one mounted volume and the static lookup that picks the
 * volume for a path. The setters store what they are given without checking it.
 */
#ifndef ZVUPDATER_VOLUMEINFO_H
#define ZVUPDATER_VOLUMEINFO_H

#include <QList>
#include <QString>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace ZvUpdater {

// One mounted volume. A default-constructed record stands for no volume.
class VolumeInfo
{
public:
    VolumeInfo();

    static VolumeInfo fromPath(const QString &path);
    // Takes the list by value because the lookup sorts it; the caller's order stays untouched.
    static VolumeInfo fromPath(const QString &path, QList<VolumeInfo> volumes);

    QString mountPath() const;
    void setMountPath(const QString &path);

    QString fileSystemType() const;
    void setFileSystemType(const QString &type);

    QString volumeDescriptor() const;
    void setVolumeDescriptor(const QString &descriptor);

    quint64 size() const;
    void setSize(const quint64 &size);

    quint64 availableSize() const;
    void setAvailableSize(const quint64 &available);

    // Compares the volume descriptor alone: records with different mount paths or sizes are equal
    // if it matches, and so are two default-constructed ones.
    bool operator==(const VolumeInfo &other) const;

private:
    QString m_mountPath;
    QString m_fileSystemType;
    QString m_volumeDescriptor;
    quint64 m_size = 0;
    quint64 m_availableSize = 0;
};

QDebug operator<<(QDebug debug, const VolumeInfo &volume);

} // namespace ZvUpdater

#endif // ZVUPDATER_VOLUMEINFO_H
