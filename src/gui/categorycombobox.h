#ifndef KARVO_CATEGORYCOMBOBOX_H
#define KARVO_CATEGORYCOMBOBOX_H

#include "checkablecombobox.h"

namespace Karvo {

// The checkable combo box of repository categories.
class CategoryComboBox : public CheckableComboBox
{
    Q_OBJECT

public:
    CategoryComboBox(const QString &placeholderText, QWidget *parent);

public Q_SLOTS:
    void updateCheckbox(int index) override;
};

} // namespace Karvo

#endif // KARVO_CATEGORYCOMBOBOX_H
