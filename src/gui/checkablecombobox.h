#ifndef KARVO_CHECKABLECOMBOBOX_H
#define KARVO_CHECKABLECOMBOBOX_H

#include <QComboBox>

namespace Karvo {

// A combo box whose items carry check boxes. It always shows its placeholder
// and reports every toggle; the owner connects currentIndexChanged(int) to
// updateCheckbox(int).
class CheckableComboBox : public QComboBox
{
    Q_OBJECT

public:
    CheckableComboBox(const QString &placeholderText, QWidget *parent);

    void addCheckableItem(const QString &text, const QString &tooltip, bool checked);
    Q_INVOKABLE QStringList checkedItems() const;
    Q_INVOKABLE QStringList uncheckedItems() const;

    void showPopup() override;
    void hidePopup() override;

Q_SIGNALS:
    void currentIndexesChanged();

public Q_SLOTS:
    virtual void updateCheckbox(int index);

private:
    QStringList itemsWithState(Qt::CheckState state) const;
};

} // namespace Karvo

#endif // KARVO_CHECKABLECOMBOBOX_H
