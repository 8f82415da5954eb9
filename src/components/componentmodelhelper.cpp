/*
 * Keeps the data of a tree row in one hash keyed by role, so the typed accessors and the generic
 * data() and setData() read and write the same entries. Enabled, checkable, tristate and
 * selectable are bits of the single FlagsRole value and change through changeFlags(). The children
 * are not in the hash: they come from the ComponentPrivate given to setPrivate(), which has to be
 * set before any child access and before setCheckable().
 */
#include "componentmodelhelper.h"

#include "component.h"
#include "component_p.h"

#include <core/packagemanagercore.h>

namespace Karvo {

// Qt::EditRole is kept as Qt::DisplayRole.
static int storedRole(int role)
{
    return role == Qt::EditRole ? Qt::DisplayRole : role;
}

ComponentModelHelper::ComponentModelHelper()
{
    // Only these two roles start with a value; the others read as an invalid QVariant until they
    // are set.
    m_itemData.insert(Qt::CheckStateRole, int(Qt::Unchecked));
    m_itemData.insert(FlagsRole, int(DefaultFlags));
}

void ComponentModelHelper::setPrivate(ComponentPrivate *componentPrivate)
{
    m_componentPrivate = componentPrivate;
}

// The switch for virtual components is read at every call.
const QList<Component *> &ComponentModelHelper::children() const
{
    return PackageManagerCore::virtualComponentsVisible() ? m_componentPrivate->allChildComponents
                                                          : m_componentPrivate->childComponents;
}

int ComponentModelHelper::childCount() const
{
    return children().size();
}

// With three children, indexes 0 to 2 give a child, while -1 and 3 give null.
Component *ComponentModelHelper::childAt(int index) const
{
    const QList<Component *> &list = children();
    if (index < 0 || index >= list.size())
        return nullptr;
    return list.at(index);
}

// Lists descendants depth first, each parent ahead of its own children: A with children A1 and A2,
// followed by B, gives A, A1, A2, B.
QList<Component *> ComponentModelHelper::childItems() const
{
    QList<Component *> items;
    for (Component *child : children()) {
        items.append(child);
        items.append(child->childItems());
    }
    return items;
}

bool ComponentModelHelper::isEnabled() const
{
    return flags().testFlag(Qt::ItemIsEnabled);
}

void ComponentModelHelper::setEnabled(bool enabled)
{
    changeFlags(enabled, Qt::ItemIsEnabled);
}

bool ComponentModelHelper::isTristate() const
{
    return flags().testFlag(Qt::ItemIsAutoTristate);
}

void ComponentModelHelper::setTristate(bool tristate)
{
    changeFlags(tristate, Qt::ItemIsAutoTristate);
}

bool ComponentModelHelper::isCheckable() const
{
    return flags().testFlag(Qt::ItemIsUserCheckable);
}

// Writes "Checkable" into the component's store directly: no change signal,
// no placeholder replacement.
void ComponentModelHelper::setCheckable(bool checkable)
{
    // Has to run before changeFlags(), after which isCheckable() would already be true. A check
    // state that is still valid is kept, so switching a row off and on again does not lose it.
    if (checkable && !isCheckable() && !m_itemData.value(Qt::CheckStateRole).isValid())
        setCheckState(Qt::Unchecked);
    changeFlags(checkable, Qt::ItemIsUserCheckable);
    m_componentPrivate->variables.insert(QStringLiteral("Checkable"),
        checkable ? QStringLiteral("true") : QStringLiteral("false"));
}

bool ComponentModelHelper::isExpandedByDefault() const
{
    return m_itemData.value(ExpandedByDefaultRole).toBool();
}

void ComponentModelHelper::setExpandedByDefault(bool expandedByDefault)
{
    m_itemData.insert(ExpandedByDefaultRole, expandedByDefault);
}

void ComponentModelHelper::setSelectable(bool selectable)
{
    changeFlags(selectable, Qt::ItemIsSelectable);
}

Qt::CheckState ComponentModelHelper::checkState() const
{
    bool ok = false;
    const int state = m_itemData.value(Qt::CheckStateRole).toInt(&ok);
    // A missing or unreadable entry counts as unchecked.
    return ok ? Qt::CheckState(state) : Qt::Unchecked;
}

void ComponentModelHelper::setCheckState(Qt::CheckState state)
{
    m_itemData.insert(Qt::CheckStateRole, int(state));
}

ComponentModelHelper::InstallAction ComponentModelHelper::installAction() const
{
    bool ok = false;
    const int action = m_itemData.value(InstallActionRole).toInt(&ok);
    return ok ? InstallAction(action) : Install;
}

void ComponentModelHelper::setInstallAction(InstallAction action)
{
    // Stored as the enum type; installAction() gets the number back because QVariant converts a
    // registered enum to int.
    m_itemData.insert(InstallActionRole, QVariant::fromValue(action));
}

Qt::ItemFlags ComponentModelHelper::flags() const
{
    bool ok = false;
    const int value = m_itemData.value(FlagsRole).toInt(&ok);
    return ok ? Qt::ItemFlags(value) : DefaultFlags;
}

void ComponentModelHelper::setFlags(Qt::ItemFlags flags)
{
    m_itemData.insert(FlagsRole, int(flags));
}

void ComponentModelHelper::changeFlags(bool enable, Qt::ItemFlags itemFlags)
{
    // Only the named bits change: disabling a row with DefaultFlags leaves it selectable and
    // user-checkable.
    setFlags(enable ? flags() | itemFlags : flags() & ~itemFlags);
}

QVariant ComponentModelHelper::data(int role) const
{
    return m_itemData.value(storedRole(role));
}

void ComponentModelHelper::setData(const QVariant &value, int role)
{
    // An invalid value overwrites the entry and does not remove it; checkState(), installAction()
    // and flags() then return their fallbacks.
    m_itemData.insert(storedRole(role), value);
}

} // namespace Karvo
