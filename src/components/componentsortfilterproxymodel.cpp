/*
 * Decides which component rows pass the filter and collects the rows that match it themselves. The
 * filtering hook and the collecting walk share one decision function, which can also report
 * whether a row passed on its own or through an ancestor. The collection walks the rows of the
 * proxy, so it reflects the filter in force at the call.
 */
#include "componentsortfilterproxymodel.h"

namespace Karvo {

ComponentSortFilterProxyModel::ComponentSortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

bool ComponentSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    return acceptsRow(sourceRow, sourceParent);
}

// The base class adds the rows with an accepted descendant; this adds the
// rows with a matching ancestor.
bool ComponentSortFilterProxyModel::acceptsRow(int sourceRow, const QModelIndex &sourceParent,
    AcceptType *type) const
{
    if (type)
        *type = NotAccepted;
    if (QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent)) {
        if (type)
            *type = AcceptedDirectly;
        return true;
    }
    // Without recursive filtering an ancestor's match counts for nothing, and the row stands or
    // falls by itself.
    if (!isRecursiveFilteringEnabled())
        return false;

    for (QModelIndex ancestor = sourceParent; ancestor.isValid(); ancestor = ancestor.parent()) {
        if (QSortFilterProxyModel::filterAcceptsRow(ancestor.row(), ancestor.parent())) {
            if (type)
                *type = AcceptedByAncestor;
            return true;
        }
    }
    return false;
}

// A matching row whose subtree holds another match gives way to the deeper one.
QModelIndexList ComponentSortFilterProxyModel::directlyAcceptedIndexes() const
{
    QModelIndexList list;
    for (int row = 0; row < rowCount(); ++row)
        findDirectlyAcceptedIndexes(index(row, 0), list);
    return list;
}

bool ComponentSortFilterProxyModel::findDirectlyAcceptedIndexes(const QModelIndex &index,
    QModelIndexList &list) const
{
    bool childAccepted = false;
    for (int row = 0; row < rowCount(index); ++row) {
        if (findDirectlyAcceptedIndexes(this->index(row, 0, index), list))
            childAccepted = true;
    }
    // True goes up from the deeper match, so the ancestors of this row are left out of the list as
    // well.
    if (childAccepted)
        return true;

    // The filter judges source rows, so the proxy index is mapped back before its row and parent
    // are used.
    const QModelIndex sourceIndex = mapToSource(index);
    AcceptType type = NotAccepted;
    acceptsRow(sourceIndex.row(), sourceIndex.parent(), &type);
    if (type != AcceptedDirectly)
        return false;
    list.append(index);
    return true;
}

} // namespace Karvo
