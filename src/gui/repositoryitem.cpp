/*
 * Presents one Repository as the cells of a tree row and writes edits back to it. data() answers
 * from m_repository for the check box, user name, password and address, and setData() updates that
 * object before it calls the base class. Group rows are of the same class but carry a label, and
 * repositories() gathers what their children hold. The settings dialog reads its result from
 * there.
 */
#include "repositoryitem.h"

#include <QCoreApplication>

using Karvo::Repository;

namespace {

// The order has to match the header labels and the column constants in settingsdialog.cpp, which
// are defined separately.
enum Column {
    GroupColumn,
    UseColumn,
    UsernameColumn,
    PasswordColumn,
    RepositoryColumn
};

} // namespace

// Makes a group row. UserType marks rows of this class, and code that casts a plain tree item down
// checks for it.
RepositoryItem::RepositoryItem(const QString &label)
    : QTreeWidgetItem(UserType)
    , m_repository(QUrl(), true, false)
{
    setText(GroupColumn, label);
}

RepositoryItem::RepositoryItem(const Repository &repository)
    : QTreeWidgetItem(UserType)
    , m_repository(repository)
{
    // Default repositories keep the base flags and so cannot be edited in place.
    if (!repository.isDefault())
        setFlags(flags() | Qt::ItemIsEditable);
}

QVariant RepositoryItem::data(int column, int role) const
{
    if (role == Qt::ToolTipRole) {
        switch (column) {
        case UseColumn:
            return QCoreApplication::translate("SettingsDialog",
                "Check this to use repository during fetch.");
        case UsernameColumn:
            return QCoreApplication::translate("SettingsDialog",
                "Add the username to authenticate on the server.");
        case PasswordColumn:
            return QCoreApplication::translate("SettingsDialog",
                "Add the password to authenticate on the server.");
        case RepositoryColumn:
            return QCoreApplication::translate("SettingsDialog",
                "The server's URL that contains a valid repository.");
        default:
            return QVariant();
        }
    }

    // The settings dialog reads this role to decide whether the current row may be removed.
    if (role == Qt::UserRole && column == GroupColumn)
        return m_repository.isDefault();
    if (role == Qt::CheckStateRole && column == UseColumn)
        return m_repository.isEnabled() ? Qt::Checked : Qt::Unchecked;

    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (column) {
        case GroupColumn: {
            const QString text = QTreeWidgetItem::data(column, role).toString();
            // An empty label comes out as a single space, as for a repository row, whose
            // constructor sets no text here.
            return text.isEmpty() ? QStringLiteral(" ") : text;
        }
        case UsernameColumn:
            return m_repository.username();
        case PasswordColumn:
            // Returned as it is; the delegate that the settings dialog sets for this column
            // controls whether it is shown.
            return m_repository.password();
        case RepositoryColumn:
            return m_repository.displayname();
        default:
            break;
        }
    }
    return QTreeWidgetItem::data(column, role);
}

void RepositoryItem::setData(int column, int role, const QVariant &value)
{
    QVariant stored = value;
    if (role == Qt::CheckStateRole && column == UseColumn) {
        // Only a full check enables the repository; a partial one counts as disabled.
        m_repository.setEnabled(value.toInt() == Qt::Checked);
    } else if (role == Qt::EditRole) {
        switch (column) {
        case UsernameColumn:
            m_repository.setUsername(value.toString());
            break;
        case PasswordColumn:
            m_repository.setPassword(value.toString());
            break;
        case RepositoryColumn: {
            // User info typed into the address goes to its own columns.
            QUrl url = QUrl::fromUserInput(value.toString(), QString());
            // Typing ann:pw@ in front of the host sets the user name to ann and the password to
            // pw, with percent escapes decoded. The base class then gets the address without them.
            // An address without user info leaves both columns as they are.
            if (!url.userInfo().isEmpty()) {
                m_repository.setUsername(url.userName(QUrl::FullyDecoded));
                m_repository.setPassword(url.password(QUrl::FullyDecoded));
                url.setUserInfo(QString());
                stored = url.toString();
            }
            m_repository.setUrl(url);
            break;
        }
        default:
            break;
        }
    }
    // Comes last, so that a view notified by the base class already reads the updated repository.
    QTreeWidgetItem::setData(column, role, stored);
}

Repository RepositoryItem::repository() const
{
    return m_repository;
}

void RepositoryItem::setRepository(const Repository &repository)
{
    m_repository = repository;
    // The assignment bypasses setData(), so the view has to be told to repaint the row.
    emitDataChanged();
}

QSet<Repository> RepositoryItem::repositories() const
{
    QSet<Repository> repositories;
    for (int i = 0; i < childCount(); ++i) {
        // The type check guards the cast. Equal repositories in a group merge into one, since the
        // result is a set.
        if (child(i)->type() == UserType)
            repositories.insert(static_cast<const RepositoryItem *>(child(i))->m_repository);
    }
    return repositories;
}
