// The component in the tree: its children, their order, its names, default and sizes.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"

#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <core/packagemanagercore.h>

#include <algorithm>
#include <vector>

namespace Karvo {

// Components being installed and those kept count towards the size; with any other action a
// component adds nothing of its own.
static bool countsForSize(ComponentModelHelper::InstallAction action)
{
    return action == ComponentModelHelper::Install || action == ComponentModelHelper::KeepInstalled;
}

// Not a number, or out of range, counts as 0.
static int sortingPriority(const QHash<QString, QString> &variables)
{
    return variables.value(scSortingPriority).toInt(nullptr, 10);
}

// The higher priority goes first, and equal priorities fall back to the name, compared
// case-sensitively. Priority 10 with name "B" comes before priority 5 with name "A"; at equal
// priority "A" comes before "B".
static bool comesBefore(int lhsPriority, const QString &lhsName, int rhsPriority, const QString &rhsName)
{
    if (lhsPriority != rhsPriority)
        return lhsPriority > rhsPriority;
    return lhsName < rhsName;
}

bool Component::SortingPriorityGreaterThan::operator()(const Component *lhs, const Component *rhs) const
{
    return comesBefore(sortingPriority(lhs->d->variables), lhs->displayName(),
        sortingPriority(rhs->d->variables), rhs->displayName());
}

// Reads each component's priority and name once into a keyed copy, sorts that and writes the
// pointers back, so the comparisons need no lookup and no number parsing. The sort is not stable:
// components equal in both keys may change places.
void Component::SortingPriorityGreaterThan::sort(QList<Component *> &components)
{
    struct Keyed
    {
        int priority;
        QString displayName;
        Component *component;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(components.size());
    for (Component *component : std::as_const(components))
        keyed.push_back({ sortingPriority(component->d->variables), component->displayName(), component });
    std::sort(keyed.begin(), keyed.end(), [](const Keyed &lhs, const Keyed &rhs) {
        return comesBefore(lhs.priority, lhs.displayName, rhs.priority, rhs.displayName);
    });
    for (qsizetype i = 0; i < components.size(); ++i)
        components[i] = keyed[std::size_t(i)].component;
}

QString Component::displayName() const
{
    return d->variables.value(scDisplayName);
}

// An explicit tree name wins, then the automatic one, then the component's own name. A key that is
// present counts even if its value is empty.
QString Component::treeName() const
{
    auto it = d->variables.constFind(scTreeName);
    if (it == d->variables.cend())
        it = d->variables.constFind(scAutoTreeName);
    return it == d->variables.cend() ? d->name : *it;
}

bool Component::treeNameMoveChildren() const
{
    return d->treeNameMoveChildren;
}

Component *Component::parentComponent() const
{
    return d->parentComponent;
}

// The non-virtual children stay sorted by one insertion each (the new
// child's keys are read once), and the list of all children keeps them
// first, followed by the virtual ones.
void Component::appendComponent(Component *component)
{
    if (d->core->isUpdater())
        throw Error(tr("Components cannot have children in updater mode."));

    // A component has one parent at a time, so it leaves the old one first. Appending it again to
    // the same parent therefore moves it instead of listing it twice.
    if (Component *parent = component->d->parentComponent)
        parent->removeComponent(component);

    if (component->isVirtual()) {
        d->allChildComponents.append(component);
    } else if (d->childOrderChanged) {
        // With the flag set, the present order cannot be relied on for a binary search, so all
        // non-virtual children are sorted again. The virtual tail is cut off before the append,
        // because the append changes the count that marks where it begins.
        const QList<Component *> virtualChildren = d->allChildComponents.mid(d->childComponents.size());
        d->childComponents.append(component);
        SortingPriorityGreaterThan::sort(d->childComponents);
        d->allChildComponents = d->childComponents + virtualChildren;
        d->childOrderChanged = false;
    } else {
        const int priority = sortingPriority(component->d->variables);
        const QString displayName = component->displayName();
        // The new child goes behind those with equal keys: among children of the same name with
        // priorities 9, 5 and 5, a new one with priority 5 gets index 3.
        const auto position = std::upper_bound(d->childComponents.cbegin(),
            d->childComponents.cend(), component, [&](const Component *, const Component *child) {
                return comesBefore(priority, displayName, sortingPriority(child->d->variables),
                    child->displayName());
            });
        const qsizetype index = position - d->childComponents.cbegin();
        d->childComponents.insert(index, component);
        // One index fits both lists because the non-virtual children lead the full list in the
        // same order.
        d->allChildComponents.insert(index, component);
    }
    component->d->parentComponent = this;
    // Virtual children do not make the component tristate, as only the non-virtual list is asked.
    setTristate(!d->childComponents.isEmpty());
}

// Only unlinks: the component is not deleted, and one that has another parent or none is left
// alone.
void Component::removeComponent(Component *component)
{
    if (component->d->parentComponent != this)
        return;
    component->d->parentComponent = nullptr;
    d->childComponents.removeOne(component);
    d->allChildComponents.removeOne(component);
}

// Lists the direct children first, then the descendants of each child in turn. With children A and
// C, and B below A, the result is A, C, B.
QList<Component *> Component::descendantComponents() const
{
    if (d->core->isUpdater())
        return {};
    QList<Component *> descendants = d->allChildComponents;
    for (const Component *child : std::as_const(d->allChildComponents))
        descendants.append(child->descendantComponents());
    return descendants;
}

bool Component::isVirtual() const
{
    return isTrueText(d->variables.value(scVirtual));
}

bool Component::isDefault() const
{
    if (isVirtual())
        return false;
    const QString value = d->variables.value(scDefault);
    // The value "script", in any letter case, hands the question to the component's script; any
    // other value is read as a truth text.
    if (value.compare(QLatin1String("script"), Qt::CaseInsensitive) != 0)
        return isTrueText(value);

    try {
        return callScriptMethod(scIsDefault).toBool();
    } catch (const Error &error) {
        // A script that throws an Error is reported to the user, and the component then counts as
        // not default.
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("isDefaultError"), tr("Cannot resolve isDefault in %1").arg(name()),
            error.message());
        return false;
    }
}

// Sums the subtree bottom up and stores the total of each component on the way, so one call at the
// top refreshes the whole tree below it. A component that is not counted still passes on the sizes
// of its children.
qint64 Component::updateUncompressedSize()
{
    const bool counted = countsForSize(installAction());
    qint64 size = counted ? d->variables.value(scUncompressedSize).toLongLong() : 0;
    for (Component *child : std::as_const(d->allChildComponents))
        size += child->updateUncompressedSize();

    setValue(scUncompressedSizeSum, QString::number(size));
    // A counted component shows its size even when that is 0, while an uncounted one with nothing
    // to add from below gets an empty value.
    if (counted || size != 0)
        setData(humanReadableSize(size, 2), UncompressedSizeRole);
    else
        setData(QVariant(), UncompressedSizeRole);
    return size;
}

// Adds up the components of the subtree that have exactly this action and stores nothing. Children
// are asked even if their parent has another action.
qint64 Component::uncompressedSize(InstallAction action) const
{
    qint64 size = installAction() == action ? d->variables.value(scUncompressedSize).toLongLong() : 0;
    for (const Component *child : std::as_const(d->allChildComponents))
        size += child->uncompressedSize(action);
    return size;
}

void Component::markAsPerformedInstallation()
{
    d->installationPerformed = true;
}

bool Component::installationPerformed() const
{
    return d->installationPerformed;
}

} // namespace Karvo
