#ifndef KARVO_COMPONENTMODELHELPER_H
#define KARVO_COMPONENTMODELHELPER_H

#include <QHash>
#include <QList>
#include <QVariant>

namespace Karvo {

class Component;
class ComponentPrivate;

// The state of a component's row in the component tree: item data by role,
// flags, check state, install action and the children the tree shows.
// Nothing here emits a signal; changes reach views through the model.
class ComponentModelHelper
{
public:
    enum Roles {
        FlagsRole = Qt::UserRole - 1,
        InstallActionRole = Qt::UserRole + 1,
        DisplayVersionRole,
        RemoteDisplayVersionRole,
        ReleaseDateRole,
        UncompressedSizeRole,
        ExpandedByDefaultRole
    };

    enum InstallAction : int {
        Install,
        Uninstall,
        KeepInstalled,
        KeepUninstalled
    };

    // The flags of a new row, and of a row whose flags cannot be read.
    static constexpr Qt::ItemFlags DefaultFlags = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable
        | Qt::ItemIsEnabled;

    ComponentModelHelper();

    int childCount() const;
    Component *childAt(int index) const;
    QList<Component *> childItems() const;

    bool isEnabled() const;
    void setEnabled(bool enabled);

    bool isTristate() const;
    void setTristate(bool tristate);

    bool isCheckable() const;
    void setCheckable(bool checkable);

    bool isExpandedByDefault() const;
    void setExpandedByDefault(bool expandedByDefault);

    void setSelectable(bool selectable);

    Qt::CheckState checkState() const;
    void setCheckState(Qt::CheckState state);

    InstallAction installAction() const;
    void setInstallAction(InstallAction action);

    Qt::ItemFlags flags() const;
    void setFlags(Qt::ItemFlags flags);

    QVariant data(int role) const;
    void setData(const QVariant &value, int role);

protected:
    void setPrivate(ComponentPrivate *componentPrivate);

private:
    const QList<Component *> &children() const;
    void changeFlags(bool enable, Qt::ItemFlags itemFlags);

    QHash<int, QVariant> m_itemData;
    ComponentPrivate *m_componentPrivate = nullptr;
};

} // namespace Karvo

Q_DECLARE_METATYPE(Karvo::ComponentModelHelper::InstallAction)

#endif // KARVO_COMPONENTMODELHELPER_H
