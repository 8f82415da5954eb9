#ifndef KARVO_COMPONENTSORTFILTERPROXYMODEL_H
#define KARVO_COMPONENTSORTFILTERPROXYMODEL_H

#include <QModelIndexList>
#include <QSortFilterProxyModel>

namespace Karvo {

// The search filter over the component tree: a matching row is shown with
// its ancestors and its whole subtree.
class ComponentSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSortFilterProxyModel)

public:
    enum AcceptType {
        AcceptedDirectly = 0,
        AcceptedByAncestor,
        NotAccepted
    };

    explicit ComponentSortFilterProxyModel(QObject *parent = nullptr);

    bool acceptsRow(int sourceRow, const QModelIndex &sourceParent, AcceptType *type = nullptr) const;
    QModelIndexList directlyAcceptedIndexes() const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool findDirectlyAcceptedIndexes(const QModelIndex &index, QModelIndexList &list) const;
};

} // namespace Karvo

#endif // KARVO_COMPONENTSORTFILTERPROXYMODEL_H
