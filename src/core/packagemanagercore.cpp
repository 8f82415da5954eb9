#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

namespace Karvo {

PackageManagerCore::PackageManagerCore(qint64 magicMarker, const QHash<QString, QString> &params)
    : d(new PackageManagerCorePrivate(this, magicMarker))
{
    qRegisterMetaType<Karvo::PackageManagerCore::Status>("Karvo::PackageManagerCore::Status");
    d->initialize(params);
}

PackageManagerCore::~PackageManagerCore() = default;

QString PackageManagerCore::value(const QString &key, const QString &defaultValue, const int &format) const
{
    return d->data.value(key, defaultValue, QSettings::Format(format)).toString();
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->data.contains(key);
}

QString PackageManagerCore::key(const QString &value) const
{
    return d->data.key(value);
}

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    return d->data.replaceVariables(text);
}

PackageManagerCore::Status PackageManagerCore::status() const
{
    return Status(d->status);
}

QString PackageManagerCore::error() const
{
    return d->error;
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    return d->filesForDelayedDeletion;
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->filesForDelayedDeletion.append(files);
}

void PackageManagerCore::setCanceled()
{
    d->setStatus(Canceled);
}

} // namespace Karvo
