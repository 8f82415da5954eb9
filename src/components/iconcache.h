#ifndef KARVO_ICONCACHE_H
#define KARVO_ICONCACHE_H

#include "componentmodelhelper.h"

#include <QIcon>
#include <QMap>

namespace Karvo {

// The icons of the install actions, loaded once per process.
class IconCache
{
public:
    IconCache();

    static IconCache *instance();

    QIcon icon(ComponentModelHelper::InstallAction action) const;

private:
    QMap<ComponentModelHelper::InstallAction, QIcon> m_icons;
};

} // namespace Karvo

#endif // KARVO_ICONCACHE_H
