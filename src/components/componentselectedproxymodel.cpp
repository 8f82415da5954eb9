/*
 * Filters the component tree down to the components the core is about to install, or to uninstall,
 * depending on the mode. filterAcceptsRow() and data() share isShown(), which matches the
 * component's name against the core's current set, asked anew each time. Recursive filtering adds
 * the ancestors of accepted rows.
 */
#include "componentselectedproxymodel.h"

#include "component.h"
#include "componentmodel.h"

#include <common/fileutils.h>
#include <core/packagemanagercore.h>

namespace Karvo {

ComponentSelectedProxyModel::ComponentSelectedProxyModel(PackageManagerCore *core,
        SelectionMode mode, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_core(core)
    , m_mode(mode)
{
    setRecursiveFilteringEnabled(true);
}

QVariant ComponentSelectedProxyModel::data(const QModelIndex &index, int role) const
{
    if (index.column() != ComponentModel::UncompressedSizeColumn)
        return QSortFilterProxyModel::data(index, role);

    const Component *component = sourceComponent(mapToSource(index));
    // An ancestor kept only for the sake of a row below it shows no size.
    if (!component || !isShown(component))
        return QVariant();
    const auto action = m_mode == ComponentsToInstall ? ComponentModelHelper::Install
                                                      : ComponentModelHelper::Uninstall;
    return humanReadableSize(component->uncompressedSize(action), 2);
}

bool ComponentSelectedProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    const Component *component = sourceComponent(sourceModel()->index(sourceRow, 0, sourceParent));
    return component && isShown(component);
}

// Hidden virtual descendants count too.
bool ComponentSelectedProxyModel::childSelected(const Component *component) const
{
    // Only an installed component is shown because of its descendants; others need their own name
    // in the set.
    if (!component->isInstalled())
        return false;
    const QSet<QString> names = selectedNames();
    const QList<Component *> descendants = component->descendantComponents();
    return std::any_of(descendants.cbegin(), descendants.cend(), [&names](const Component *descendant) {
        return names.contains(descendant->name());
    });
}

bool ComponentSelectedProxyModel::isShown(const Component *component) const
{
    return selectedNames().contains(component->name()) || childSelected(component);
}

QSet<QString> ComponentSelectedProxyModel::selectedNames() const
{
    switch (m_mode) {
    case ComponentsToInstall:
        return m_core->componentsToInstallNames();
    case ComponentsToUninstall:
        return m_core->componentsToUninstallNames();
    }
    // Reached only for a mode value outside the enum; an empty set then hides every row.
    return {};
}

Component *ComponentSelectedProxyModel::sourceComponent(const QModelIndex &sourceIndex) const
{
    const auto *model = qobject_cast<const ComponentModel *>(sourceModel());
    // With another kind of source model the result is null and the filter accepts no row.
    return model ? model->componentFromIndex(sourceIndex) : nullptr;
}

} // namespace Karvo
