/*
 * Keeps a check state on each item of a combo box and toggles it when the item is chosen. A choice
 * changes the current index, which the owner's connection passes to updateCheckbox(); that flips
 * the state and emits currentIndexesChanged(). Closing the popup clears the index again, and the
 * checked and unchecked lists are read from the model on demand.
 */
#include "checkablecombobox.h"

#include <QFontMetrics>
#include <QListView>
#include <QStandardItemModel>

#include <algorithm>

namespace Karvo {

namespace {

// The widest item plus the check box and margins; a box without items keeps
// the same margin.
constexpr int PopupExtraWidth = 42;

} // namespace

CheckableComboBox::CheckableComboBox(const QString &placeholderText, QWidget *parent)
    : QComboBox(parent)
{
    setView(new QListView);
    setPlaceholderText(placeholderText);
    // The closed box is sized for the placeholder, not the items; longer item texts widen just the
    // popup.
    setMaximumWidth(iconSize().width() + QFontMetrics(font()).horizontalAdvance(placeholderText) + 30);
}

void CheckableComboBox::addCheckableItem(const QString &text, const QString &tooltip, bool checked)
{
    auto *item = new QStandardItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    item->setData(tooltip, Qt::ToolTipRole);
    item->setData(checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    // The casts in this class rely on the standard item model that QComboBox creates by default;
    // another model must not be set.
    static_cast<QStandardItemModel *>(model())->appendRow(item);
}

QStringList CheckableComboBox::checkedItems() const
{
    return itemsWithState(Qt::Checked);
}

QStringList CheckableComboBox::uncheckedItems() const
{
    return itemsWithState(Qt::Unchecked);
}

QStringList CheckableComboBox::itemsWithState(Qt::CheckState state) const
{
    const auto *items = static_cast<const QStandardItemModel *>(model());
    QStringList texts;
    for (int row = 0; row < count(); ++row) {
        const QStandardItem *item = items->item(row, 0);
        // A partially checked item would appear in neither list.
        if (item->data(Qt::CheckStateRole).toInt() == state)
            texts.append(item->data(Qt::DisplayRole).toString());
    }
    return texts;
}

void CheckableComboBox::showPopup()
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    view()->setMinimumWidth(widest + PopupExtraWidth);
    QComboBox::showPopup();
}

void CheckableComboBox::hidePopup()
{
    // Without this, choosing the same item twice in a row would leave the index unchanged, and no
    // signal would trigger the second toggle.
    setCurrentIndex(-1);
    QComboBox::hidePopup();
}

// An index without item, as -1, changes nothing.
void CheckableComboBox::updateCheckbox(int index)
{
    if (index < 0 || index >= count())
        return;
    QStandardItem *item = static_cast<QStandardItemModel *>(model())->item(index, 0);
    // A partially checked item keeps its state, though the signal is still emitted.
    const int state = item->data(Qt::CheckStateRole).toInt();
    if (state == Qt::Checked)
        item->setData(Qt::Unchecked, Qt::CheckStateRole);
    else if (state == Qt::Unchecked)
        item->setData(Qt::Checked, Qt::CheckStateRole);
    emit currentIndexesChanged();
}

} // namespace Karvo
