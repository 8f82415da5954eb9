/*
 * Masks displayed texts and controls editing through two flags, which the view's calls read each
 * time.
 */
#include "passworddelegate.h"

#include <QLineEdit>

PasswordDelegate::PasswordDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

// Stores the flag without repainting; an open editor keeps its echo mode.
void PasswordDelegate::showPasswords(bool show)
{
    m_passwordsVisible = show;
}

void PasswordDelegate::disableEditing(bool disable)
{
    m_editingDisabled = disable;
}

QWidget *PasswordDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &,
    const QModelIndex &) const
{
    // Without an editor the view cannot start editing.
    if (m_editingDisabled)
        return nullptr;
    auto *editor = new QLineEdit(parent);
    editor->setEchoMode(m_passwordsVisible ? QLineEdit::Normal : QLineEdit::Password);
    return editor;
}

QString PasswordDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    const QString text = QStyledItemDelegate::displayText(value, locale);
    if (m_passwordsVisible)
        return text;
    // The mask keeps the length: "abc" gives three dots.
    return QString(text.size(), QChar(0x25CF));
}
