#ifndef KARVO_TREEITEMDELEGATE_H
#define KARVO_TREEITEMDELEGATE_H

#include <QStyledItemDelegate>

namespace Karvo {

// Draws the read-only summary trees: indents child rows itself, makes
// top-level rows bold, draws no check boxes and right-aligns the size column.
class TreeItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TreeItemDelegate(QObject *parent);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
};

} // namespace Karvo

#endif // KARVO_TREEITEMDELEGATE_H
