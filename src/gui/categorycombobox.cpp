/*
 * Ignores index -1, which hidePopup() sets on closing, and leaves other indexes to the base class.
 */
#include "categorycombobox.h"

namespace Karvo {

CategoryComboBox::CategoryComboBox(const QString &placeholderText, QWidget *parent)
    : CheckableComboBox(placeholderText, parent)
{
}

void CategoryComboBox::updateCheckbox(int index)
{
    if (index == -1)
        return;
    CheckableComboBox::updateCheckbox(index);
}

} // namespace Karvo
