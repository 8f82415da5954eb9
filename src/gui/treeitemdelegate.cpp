/*
 * Paints one cell at a time from a copy of the view's option, adjusted by depth and column. Every
 * column but the size column goes to the style as a whole. For the size column the style draws
 * just the panel, and the text is drawn here to control its alignment.
 */
#include "treeitemdelegate.h"

#include <QApplication>
#include <QPainter>

namespace Karvo {

namespace {

constexpr int IndentPerLevel = 15;
constexpr int SizeColumn = 5;

} // namespace

TreeItemDelegate::TreeItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void TreeItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
    const QModelIndex &index) const
{
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);

    if (index.column() == 0) {
        if (index.parent().isValid()) {
            int ancestors = 0;
            // Counts the valid parents: a grandchild of a top-level row has two, so it moves right
            // by 30 pixels.
            for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
                ++ancestors;
            item.rect.setLeft(item.rect.left() + IndentPerLevel * ancestors);
        } else {
            item.font.setWeight(QFont::Bold);
        }
    }
    // Cleared before the style is asked for anything, so neither drawing nor the text rectangle
    // allows for a check box.
    item.features &= ~QStyleOptionViewItem::HasCheckIndicator;

    QStyle *style = item.widget ? item.widget->style() : QApplication::style();
    if (index.column() != SizeColumn) {
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
        return;
    }

    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &item, painter, item.widget);
    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
    textRect.setLeft(textRect.left() - style->pixelMetric(QStyle::PM_IndicatorWidth));
    // The painter is shared with the other cells, so font and pen must be restored.
    painter->save();
    painter->setFont(item.font);
    painter->setPen(item.palette.color(QPalette::Text));
    painter->drawText(textRect, Qt::AlignRight | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
    painter->restore();
}

} // namespace Karvo
