/*
 * Presents the component tree to Qt's item views and keeps the check states of parents and
 * children in step. reset() takes the root components, and postModelReset() then settles their
 * states and records them as the initial selection. Later changes from setData() or
 * setCheckedState() run through updateCheckedState(), which alters the components and moves them
 * between the sets of the current selection. Comparing those sets with the initial ones yields the
 * model state that checkStateChanged() announces. Indexes hold plain component pointers, and a map
 * from tree names to indexes, filled on first use after a reset, finds parents again.
 */
#include "componentmodel.h"

#include "component.h"
#include "iconcache.h"

#include <core/packagemanagercore.h>

#include <QColor>
#include <QMap>

#include <optional>

namespace Karvo {

// All bits are set, so every flag tests as present, DefaultSelection included;
// componentsSelected() therefore does not take an empty model for a changed selection.
static ComponentModel::ModelState noModelState()
{
    return ComponentModel::ModelState(QFlag(-1));
}

static QVariant foregroundOf(const Component *component, int role)
{
    if (role == Qt::ForegroundRole && component->isUnstable())
        return QColor(Qt::darkGray);
    return component->data(role);
}

// Most components have no automatic dependencies: the split is skipped then.
// One whose automatic dependencies are all gone stands on its own.
static bool hasAutoDependencies(const Component *component)
{
    return !component->value(QStringLiteral("AutoDependOn")).isEmpty()
        && !component->autoDependencies().isEmpty() && !component->autoDependenciesGone();
}

// A tristate item's state comes from the children the tree shows. Children
// that all follow other components by themselves (outside the updater)
// leave the item's own state: they never change here.
static std::optional<Qt::CheckState> stateFromChildren(const Component *component, bool updater)
{
    bool foundChecked = false;
    bool foundUnchecked = false;
    // Starts false in the updater, so there the children always decide and the result is never
    // empty.
    bool allFollow = !updater;
    for (int i = 0; i < component->childCount(); ++i) {
        const Component *child = component->childAt(i);
        allFollow = allFollow && hasAutoDependencies(child);
        const Qt::CheckState state = child->checkState();
        // One partially checked child settles the result at once, before it matters whether the
        // children follow other components.
        if (state == Qt::PartiallyChecked)
            return Qt::PartiallyChecked;
        foundChecked = foundChecked || state == Qt::Checked;
        foundUnchecked = foundUnchecked || state == Qt::Unchecked;
    }
    // The count is needed because allFollow is still true after a loop over no children. Without
    // children the result is PartiallyChecked, from the last line.
    if (allFollow && component->childCount() > 0)
        return std::nullopt;
    // One checked and one unchecked child make the parent partially checked; two checked ones make
    // it checked.
    if (foundChecked && foundUnchecked)
        return Qt::PartiallyChecked;
    if (foundChecked)
        return Qt::Checked;
    return foundUnchecked ? Qt::Unchecked : Qt::PartiallyChecked;
}

// The core becomes the model's QObject parent. The number of columns is fixed here, as
// columnCount() reports the size of the header list.
ComponentModel::ComponentModel(int columns, PackageManagerCore *core)
    : QAbstractItemModel(core)
    , m_core(core)
    , m_headers(columns)
{
    // Registered by name so that signals carrying these types also work over queued connections.
    qRegisterMetaType<ModelStateFlag>("Karvo::ComponentModel::ModelStateFlag");
    qRegisterMetaType<ModelState>("QFlags<Karvo::ComponentModel::ModelStateFlag>");
}

ComponentModel::~ComponentModel() = default;

Qt::ItemFlags ComponentModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Component *component = componentFromIndex(index);
    return component ? component->flags() : ComponentModelHelper::DefaultFlags;
}

// Rows hang under column 0 only.
int ComponentModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    // An invalid parent stands for the invisible root, whose rows are the shown root components.
    if (const Component *component = componentFromIndex(parent))
        return component->childCount();
    return int(m_rootComponents.size());
}

int ComponentModel::columnCount(const QModelIndex &) const
{
    return int(m_headers.size());
}

QModelIndex ComponentModel::index(int row, int column, const QModelIndex &parent) const
{
    // Rejects rows and columns out of range, which is why the access to the root list below needs
    // no check of its own.
    if (!hasIndex(row, column, parent))
        return QModelIndex();
    if (const Component *component = componentFromIndex(parent)) {
        Component *child = component->childAt(row);
        return child ? createIndex(row, column, child) : QModelIndex();
    }
    return createIndex(row, column, m_rootComponents.at(row));
}

QModelIndex ComponentModel::parent(const QModelIndex &child) const
{
    const Component *component = componentFromIndex(child);
    if (!component)
        return QModelIndex();
    // The parent's index comes from the tree name map. A parent that the map does not hold gives
    // an invalid index, which views read as top level.
    if (const Component *parent = component->parentComponent())
        return indexFromComponentName(parent->treeName());
    return QModelIndex();
}

QVariant ComponentModel::data(const QModelIndex &index, int role) const
{
    const Component *component = componentFromIndex(index);
    if (!component)
        return QVariant();

    if (role == ComponentModelHelper::ExpandedByDefaultRole && index.column() != ActionColumn)
        return component->isExpandedByDefault();

    if (index.column() == NameColumn) {
        if (role == Qt::CheckStateRole) {
            // An empty value for the check state role makes the view draw no check box at all.
            if (!component->isCheckable() || component->isUnstable())
                return QVariant();
            // Outside the updater such a component follows others by itself, so the user gets no
            // box to change it.
            if (!m_core->isUpdater() && hasAutoDependencies(component))
                return QVariant();
        }
        return foregroundOf(component, role);
    }

    if (index.column() == ActionColumn) {
        if (role == Qt::ToolTipRole) {
            // Covers the four install actions without a default case; the empty string below
            // serves any other value.
            switch (component->installAction()) {
            case ComponentModelHelper::Install:
                return tr("Component is marked for installation.");
            case ComponentModelHelper::Uninstall:
                return tr("Component is marked for uninstallation.");
            case ComponentModelHelper::KeepInstalled:
                return tr("Component is installed.");
            case ComponentModelHelper::KeepUninstalled:
                return tr("Component is not installed.");
            }
            return QString();
        }
        if (role == Qt::DecorationRole)
            return IconCache::instance()->icon(component->installAction());
        return QVariant();
    }

    // Each further column has its own role, counted from Qt::UserRole: column 2 reads Qt::UserRole
    // + 2.
    if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::ToolTipRole)
        return component->data(Qt::UserRole + index.column());
    if (role == Qt::CheckStateRole)
        return QVariant();
    return foregroundOf(component, role);
}

bool ComponentModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    Component *component = componentFromIndex(index);
    if (!component)
        return false;

    // Other roles go straight to the component and leave the selection sets untouched.
    if (role != Qt::CheckStateRole) {
        component->setData(value, role);
        emit dataChanged(index, index);
        return true;
    }
    if (index.column() != NameColumn)
        return false;

    // The children are part of the request, so that a click on a parent applies to them as well
    // and its own state can then be worked out from theirs.
    const QList<Component *> children = component->childItems();
    QSet<Component *> components(children.cbegin(), children.cend());
    components.insert(component);

    Qt::CheckState state = Qt::CheckState(value.toInt());
    // A user cannot choose "partial", so such a request becomes a toggle: a checked item is
    // unchecked, and an unchecked or partially checked one is checked.
    if (state == Qt::PartiallyChecked)
        state = component->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked;

    // The views hear of the changed items first and of the new model state afterwards.
    emitDataChanged(updateCheckedState(components, state));
    updateAndEmitModelState();
    return true;
}

QVariant ComponentModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
            && section < columnCount()) {
        return m_headers.at(section);
    }
    return QVariant();
}

bool ComponentModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value,
    int role)
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return false;
    // Display and edit role share one stored value per column.
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return false;
    m_headers[section] = value;
    emit headerDataChanged(Qt::Horizontal, section, section);
    return true;
}

PackageManagerCore *ComponentModel::core() const
{
    return m_core;
}

ComponentModel::ModelState ComponentModel::checkedState() const
{
    return m_modelState;
}

QSet<Component *> ComponentModel::checked() const
{
    return m_currentCheckedState.value(Qt::Checked);
}

QSet<Component *> ComponentModel::partially() const
{
    return m_currentCheckedState.value(Qt::PartiallyChecked);
}

QSet<Component *> ComponentModel::unchecked() const
{
    return m_currentCheckedState.value(Qt::Unchecked);
}

QSet<Component *> ComponentModel::uncheckable() const
{
    return m_uncheckableComponents;
}

// In a maintenance run an unchanged selection still has work to do when a
// forced component is missing.
bool ComponentModel::componentsSelected() const
{
    // An installer or updater has work only if something is checked, at least partially; an
    // untouched default selection counts too.
    if (m_core->isInstaller() || m_core->isUpdater())
        return !checked().isEmpty() || !partially().isEmpty();
    // In a maintenance run any difference from the initial selection is work, including one where
    // everything has been unchecked.
    if (!m_modelState.testFlag(ModelStateFlag::DefaultSelection))
        return true;
    for (const Component *component : m_uncheckableComponents) {
        if (component->forcedInstallation() && !component->isInstalled())
            return true;
    }
    return false;
}

Component *ComponentModel::componentFromIndex(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    // index() stored this pointer, so an index must not be used after its component is gone;
    // reset() makes views drop the old ones.
    return static_cast<Component *>(index.internalPointer());
}

QModelIndex ComponentModel::indexFromComponentName(const QString &treeName) const
{
    // Filled on the first lookup after reset() has emptied the map. An unknown name gives an
    // invalid index.
    if (m_indexByTreeName.isEmpty()) {
        for (int i = 0; i < m_rootComponents.size(); ++i)
            collectComponents(m_rootComponents.at(i), index(i, NameColumn));
    }
    return m_indexByTreeName.value(treeName);
}

void ComponentModel::reset(QList<Component *> rootComponents)
{
    beginResetModel();

    m_uncheckableComponents.clear();
    m_indexByTreeName.clear();
    m_rootComponents.clear();
    m_modelState = rootComponents.isEmpty() ? noModelState() : ModelState(ModelStateFlag::DefaultSelection);

    m_initialCheckedState.clear();
    // All three keys must exist from the start: the two maps are compared as wholes later, and a
    // key present in just one of them would make equal selections look different.
    for (Qt::CheckState state : { Qt::Checked, Qt::Unchecked, Qt::PartiallyChecked })
        m_initialCheckedState.insert(state, QSet<Component *>());
    m_currentCheckedState = m_initialCheckedState;

    const bool showVirtual = m_core->isUpdater() || PackageManagerCore::virtualComponentsVisible();
    for (Component *component : std::as_const(rootComponents)) {
        // Hidden virtual components are connected too, so that one which stops being virtual
        // triggers a reset and appears.
        connectVirtualState(component);
        if (showVirtual || !component->isVirtual())
            m_rootComponents.append(component);
    }

    // The reset has to end first, because settling the check states creates indexes and emits the
    // model state for the new tree.
    endResetModel();
    postModelReset();
}

void ComponentModel::setCheckedState(ModelStateFlag state)
{
    QSet<QModelIndex> changed;
    switch (state) {
    case ModelStateFlag::DefaultSelection:
        // Everything is cleared before the initial selection is checked again. If a was checked at
        // first and b is checked now, b is cleared and a comes back. Partially checked items are
        // included, and tristate ones get their exact state from their children.
        changed = updateCheckedState(checked() | partially(), Qt::Unchecked);
        changed.unite(updateCheckedState(m_initialCheckedState.value(Qt::Checked)
            | m_initialCheckedState.value(Qt::PartiallyChecked), Qt::Checked));
        break;
    case ModelStateFlag::AllUnchecked:
        changed = updateCheckedState(checked() | partially(), Qt::Unchecked);
        break;
    case ModelStateFlag::AllChecked:
        changed = updateCheckedState(unchecked(), Qt::Checked);
        break;
    // Describes a result and names no selection to apply, so no component changes; the current
    // state is still announced below.
    case ModelStateFlag::ChangedSelection:
        break;
    }
    emitDataChanged(changed);
    updateAndEmitModelState();
}

void ComponentModel::onVirtualStateChanged()
{
    // The list is fetched anew, since a root may have to appear or vanish. The check states found
    // then become the new initial selection.
    reset(m_core->components(PackageManagerCore::RootItems));
}

// Check states spread upwards without signals: the views have just been reset.
void ComponentModel::postModelReset()
{
    QList<Component *> shown = m_rootComponents;
    // In the updater only the roots take part; otherwise the child items of the shown roots join
    // them.
    if (!m_core->isUpdater()) {
        for (const Component *root : std::as_const(m_rootComponents))
            shown.append(root->childItems());
    }

    QSet<Component *> checkedComponents;
    for (Component *component : std::as_const(shown)) {
        connectVirtualState(component);
        if (component->checkState() == Qt::Checked)
            checkedComponents.insert(component);
    }
    // Passing on what is already checked brings the parents in line with their children. The
    // returned indexes are dropped on purpose.
    updateCheckedState(checkedComponents, Qt::Checked);

    for (Component *component : std::as_const(shown)) {
        if (!component->isCheckable())
            m_uncheckableComponents.insert(component);
        // Recorded after the spread, so that the states worked out for parents belong to the
        // initial selection and do not look like a change by the user.
        m_initialCheckedState[component->checkState()].insert(component);
    }
    // Replaces what the spread entered in the current sets, so both selections start out equal.
    m_currentCheckedState = m_initialCheckedState;

    updateAndEmitModelState();
}

// One connection per component, so that one change resets the model once.
void ComponentModel::connectVirtualState(Component *component)
{
    connect(component, &Component::virtualStateChanged, this, &ComponentModel::onVirtualStateChanged,
        Qt::UniqueConnection);
}

// Children are handled before their parents: descending tree names put
// "p.a" before "p"; among equal names the later-inserted comes last.
QSet<QModelIndex> ComponentModel::updateCheckedState(const QSet<Component *> &components,
    Qt::CheckState state)
{
    QMultiMap<QString, Component *> sorted;
    QSet<Component *> collected;
    for (Component *component : components) {
        for (Component *current = component; current; current = current->parentComponent()) {
            // An ancestor already collected has brought its own ancestors along, so the walk can
            // stop.
            if (collected.contains(current))
                break;
            collected.insert(current);
            sorted.insert(current->treeName(), current);
        }
    }

    const bool updater = m_core->isUpdater();
    QSet<QModelIndex> changed;
    // Walks the ascending map backwards to get the descending order; a parent then reads child
    // states that are already final.
    for (auto it = sorted.cend(); it != sorted.cbegin();) {
        --it;
        Component *component = it.value();
        if (!component->isEnabled() || component->isUnstable())
            continue;
        // A forced component can still be switched on, but once it is checked or partially checked
        // it is left alone.
        if (!updater && component->forcedInstallation() && component->checkState() != Qt::Unchecked)
            continue;
        if (!updater && hasAutoDependencies(component))
            continue;

        Qt::CheckState newState = state;
        if (component->isTristate()) {
            const std::optional<Qt::CheckState> fromChildren = stateFromChildren(component, updater);
            // When the children give no answer, an item that was asked for takes the requested
            // state, while an ancestor that was merely collected keeps its own.
            newState = fromChildren.value_or(components.contains(component) ? state : component->checkState());
        }
        if (newState == Qt::Unchecked && component->isTristate() && component->isInstalled()) {
            // An installed parent is removed only when asked for itself:
            // leaving out its children keeps it, partially checked.
            const bool keep = components.contains(component) ? state != Qt::Unchecked : component->isSelected();
            if (keep)
                newState = Qt::PartiallyChecked;
        }
        // Unchanged items are left out of the result, so no needless signals follow.
        if (newState == component->checkState())
            continue;

        component->setCheckState(newState);
        changed.insert(indexFromComponentName(it.key()));
        // Taken out of all three sets before being added to one, so a component is never listed
        // under two states.
        for (Qt::CheckState old : { Qt::Checked, Qt::Unchecked, Qt::PartiallyChecked })
            m_currentCheckedState[old].remove(component);
        m_currentCheckedState[newState].insert(component);
    }
    return changed;
}

void ComponentModel::emitDataChanged(const QSet<QModelIndex> &indexes)
{
    for (const QModelIndex &index : indexes)
        emit dataChanged(index, index);
}

void ComponentModel::updateAndEmitModelState()
{
    if (m_rootComponents.isEmpty()) {
        m_modelState = noModelState();
        // An empty model gets its state without a signal.
        return;
    }

    // The sets are compared, not the history of clicks: checking an item and unchecking it again
    // leads back to DefaultSelection.
    m_modelState = m_currentCheckedState == m_initialCheckedState
        ? ModelState(ModelStateFlag::DefaultSelection) : ModelState(ModelStateFlag::ChangedSelection);
    // These flags are added to the one above. An untouched selection with nothing checked is
    // DefaultSelection and AllUnchecked together.
    if (checked().isEmpty() && partially().isEmpty())
        m_modelState |= ModelStateFlag::AllUnchecked;
    if (unchecked().isEmpty() && partially().isEmpty())
        m_modelState |= ModelStateFlag::AllChecked;

    emit checkStateChanged(m_modelState);
}

void ComponentModel::collectComponents(Component *component, const QModelIndex &index) const
{
    m_indexByTreeName.insert(component->treeName(), index);
    // Children are indexed under the parent's name column, because rowCount() reports no rows
    // under other columns and index() would then return an invalid index.
    for (int i = 0; i < component->childCount(); ++i)
        collectComponents(component->childAt(i), this->index(i, NameColumn, index));
}

} // namespace Karvo
