#ifndef KARVO_COMPONENTSELECTEDPROXYMODEL_H
#define KARVO_COMPONENTSELECTEDPROXYMODEL_H

#include <QSet>
#include <QSortFilterProxyModel>

namespace Karvo {

class Component;
class PackageManagerCore;

enum SelectionMode : int {
    ComponentsToInstall = 0,
    ComponentsToUninstall = 1
};

// The components about to be installed or removed, with the installed
// components that hold one of them, and in the size column what each adds
// or frees. The core's latest calculation is read at every call.
class ComponentSelectedProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectedProxyModel)

public:
    ComponentSelectedProxyModel(PackageManagerCore *core, SelectionMode mode,
        QObject *parent = nullptr);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool childSelected(const Component *component) const;
    bool isShown(const Component *component) const;
    QSet<QString> selectedNames() const;
    Component *sourceComponent(const QModelIndex &sourceIndex) const;

    PackageManagerCore *const m_core;
    const SelectionMode m_mode;
};

} // namespace Karvo

#endif // KARVO_COMPONENTSELECTEDPROXYMODEL_H
