#ifndef ZVUPDATER_UPDATE_H
#define ZVUPDATER_UPDATE_H

#include "updateinfo.h"

#include <common/packagesource.h>

namespace ZvUpdater {

// One package a repository offers: where it came from and its catalogue entry.
class Update
{
public:
    Update(const Karvo::PackageSource &packageSource, const UpdateInfo &updateInfo);

    Karvo::PackageSource packageSource() const;
    QVariant data(const QString &name, const QVariant &defaultValue = QVariant()) const;

private:
    Karvo::PackageSource m_packageSource;
    UpdateInfo m_updateInfo;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_UPDATE_H
