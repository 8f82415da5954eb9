#include "update.h"

namespace ZvUpdater {

Update::Update(const Karvo::PackageSource &packageSource, const UpdateInfo &updateInfo)
    : m_packageSource(packageSource)
    , m_updateInfo(updateInfo)
{}

Karvo::PackageSource Update::packageSource() const
{
    return m_packageSource;
}

// A stored empty value is still a value: the default is only for absent keys.
QVariant Update::data(const QString &name, const QVariant &defaultValue) const
{
    return m_updateInfo.data.value(name, defaultValue);
}

} // namespace ZvUpdater
