#ifndef PASSWORDDELEGATE_H
#define PASSWORDDELEGATE_H

#include <QStyledItemDelegate>

// Shows a column's texts masked or in clear, and edits them only when
// allowed.
class PasswordDelegate : public QStyledItemDelegate
{
public:
    explicit PasswordDelegate(QObject *parent = nullptr);

    void showPasswords(bool show);
    void disableEditing(bool disable);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
        const QModelIndex &index) const override;
    QString displayText(const QVariant &value, const QLocale &locale) const override;

private:
    bool m_passwordsVisible = true;
    bool m_editingDisabled = true;
};

#endif // PASSWORDDELEGATE_H
