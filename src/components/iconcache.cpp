/*
 * Maps install actions to icons in one table that is built on first use and then shared.
 */
#include "iconcache.h"

namespace Karvo {

Q_GLOBAL_STATIC(IconCache, globalIconCache)

IconCache::IconCache()
{
    m_icons.insert(ComponentModelHelper::Install, QIcon(QStringLiteral(":/install.png")));
    m_icons.insert(ComponentModelHelper::Uninstall, QIcon(QStringLiteral(":/uninstall.png")));
    m_icons.insert(ComponentModelHelper::KeepInstalled, QIcon(QStringLiteral(":/keepinstalled.png")));
    m_icons.insert(ComponentModelHelper::KeepUninstalled, QIcon(QStringLiteral(":/keepuninstalled.png")));
}

IconCache *IconCache::instance()
{
    // Gives null once the global has been destroyed at process exit.
    return globalIconCache();
}

QIcon IconCache::icon(ComponentModelHelper::InstallAction action) const
{
    // An action without an entry gives a null icon.
    return m_icons.value(action);
}

} // namespace Karvo
