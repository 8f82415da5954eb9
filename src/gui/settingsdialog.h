/*
 * Gathers the user's edits and sends them out through signals, so the receiver decides when they
 * take effect. TabController connects both signals before it runs the dialog. For a cache clear,
 * it answers by calling showClearCacheProgress back on the dialog.
 */
#ifndef SETTINGSDIALOG_H
#define SETTINGSDIALOG_H

#include <QDialog>
#include <QList>
#include <QSet>

#include <memory>

QT_BEGIN_NAMESPACE
class QTreeWidgetItem;
QT_END_NAMESPACE

namespace Karvo {
class PackageManagerCore;
class Repository;
class Settings;
}

class PasswordDelegate;
class RepositoryItem;
class Ui_SettingsDialog;

// Proxies, repositories and the metadata cache of the run. The dialog never
// writes the core's settings: it hands out changed ones on OK.
class SettingsDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsDialog)

public:
    explicit SettingsDialog(Karvo::PackageManagerCore *core, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    void showClearCacheProgress(bool show);

Q_SIGNALS:
    // The settings travel by reference, so a receiver that needs them after the dialog has gone
    // must copy them, as TabController does.
    void networkSettingsChanged(const Karvo::Settings &settings);
    void clearLocalCacheClicked();

public Q_SLOTS:
    void accept() override;

private Q_SLOTS:
    void addRepository();
    void testRepository();
    void updatePasswords();
    void removeRepository();
    void useTmpRepositoriesOnly(bool use);
    void currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *previous);
    void selectAll();
    void deselectAll();

private:
    enum Group {
        DefaultGroup,
        TemporaryGroup,
        UserGroup
    };

    void setupRepositoriesTreeWidget();
    void insertRepositories(const QSet<Karvo::Repository> &repositories, RepositoryItem *group);
    void checkSubTree(QTreeWidgetItem *item, Qt::CheckState state);
    void setOtherGroupsEnabled(bool enabled);
    void onClearCacheClicked();
    void onCachePathChanged(const QString &path);

    // Ui_SettingsDialog is incomplete here, so the destructor has to be defined where the full
    // type is known; an inline one would not compile for files including just this header.
    std::unique_ptr<Ui_SettingsDialog> const m_form;
    PasswordDelegate *m_passwordColumnDelegate = nullptr;
    Karvo::PackageManagerCore *const m_core;
    bool m_passwordsShown = false;
    bool m_cacheWasCleared = false;
    QList<RepositoryItem *> m_groupItems;
};

#endif // SETTINGSDIALOG_H
