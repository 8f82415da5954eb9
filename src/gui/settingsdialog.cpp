/*
 * Lets the user edit the repositories, the proxy and the cache path of the core's settings. The
 * constructor fills the form, and the slots then work on the tree rows and widgets alone. Only
 * accept() turns them into a new Settings object, which it sends out through
 * networkSettingsChanged if something differs. Clearing the cache is the exception, as it is
 * requested right at the click. The group rows in m_groupItems are shared by nearly all repository
 * slots, so the tree has to be set up before anything else uses them.
 */
#include "settingsdialog.h"

#include "passworddelegate.h"
#include "repositoryitem.h"
#include "ui_settingsdialog.h"

#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <metadata/testrepository.h>

#include <QHeaderView>
#include <QMessageBox>
#include <QNetworkProxy>

using Karvo::Repository;
using Karvo::Settings;

namespace {

// These repeat the column numbers of repositoryitem.cpp, where the enum is local to that file;
// both have to change together.
const int UseColumn = 1;
const int PasswordColumn = 3;
const int RepositoryColumn = 4;

// A manual proxy as the fields give it. It keeps the stored credentials of
// the same host and port, which the dialog does not show.
QNetworkProxy manualProxy(const QLineEdit *host, const QSpinBox *port, const QNetworkProxy &stored)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, host->text(), quint16(port->value()));
    // Changing the port from 8080 to 3128 on the same host already drops the stored user name and
    // password, so they are not passed on to a different proxy.
    if (stored.hostName() == proxy.hostName() && stored.port() == proxy.port()) {
        proxy.setUser(stored.user());
        proxy.setPassword(stored.password());
    }
    return proxy;
}

} // namespace

SettingsDialog::SettingsDialog(Karvo::PackageManagerCore *core, QWidget *parent)
    : QDialog(parent)
    , m_form(new Ui_SettingsDialog)
    , m_core(core)
{
    // Queued connections can only carry a Settings argument if its type is registered.
    qRegisterMetaType<Settings>("Karvo::Settings");

    m_form->setupUi(this);
    // Creates the group rows, which the code below looks up with at().
    setupRepositoriesTreeWidget();

    const Settings &settings = m_core->settings();
    switch (settings.proxyType()) {
    case Settings::SystemProxyType:
        m_form->m_systemProxySettings->setChecked(true);
        break;
    case Settings::ManualProxyType:
        m_form->m_manualProxySettings->setChecked(true);
        break;
    default:
        m_form->m_noProxySettings->setChecked(true);
        break;
    }

    const QNetworkProxy ftpProxy = settings.ftpProxy();
    m_form->m_ftpProxy->setText(ftpProxy.hostName());
    m_form->m_ftpProxyPort->setValue(ftpProxy.port());
    const QNetworkProxy httpProxy = settings.httpProxy();
    m_form->m_httpProxy->setText(httpProxy.hostName());
    m_form->m_httpProxyPort->setValue(httpProxy.port());

    connect(m_form->m_addRepository, &QPushButton::clicked, this, &SettingsDialog::addRepository);
    connect(m_form->m_showPasswords, &QPushButton::clicked, this, &SettingsDialog::updatePasswords);
    connect(m_form->m_removeRepository, &QPushButton::clicked, this, &SettingsDialog::removeRepository);
    connect(m_form->m_testRepository, &QPushButton::clicked, this, &SettingsDialog::testRepository);
    connect(m_form->m_selectAll, &QPushButton::clicked, this, &SettingsDialog::selectAll);
    connect(m_form->m_deselectAll, &QPushButton::clicked, this, &SettingsDialog::deselectAll);
    // On user clicks only: setting the box by code does not regroup.
    connect(m_form->m_useTmpRepositories, &QCheckBox::clicked,
            this, &SettingsDialog::useTmpRepositoriesOnly);
    // Connected before the current item is set below, so that first selection already puts the
    // test, remove and add buttons into the right state.
    connect(m_form->m_repositoriesView, &QTreeWidget::currentItemChanged,
            this, &SettingsDialog::currentRepositoryChanged);
    // Slots run in the order of their connection: the request to clear goes out first, and
    // onClearCacheClicked() follows.
    connect(m_form->m_clearPushButton, &QPushButton::clicked,
            this, &SettingsDialog::clearLocalCacheClicked);
    connect(m_form->m_clearPushButton, &QPushButton::clicked,
            this, &SettingsDialog::onClearCacheClicked);
    connect(m_form->m_cachePathLineEdit, &QLineEdit::textChanged,
            this, &SettingsDialog::onCachePathChanged);

    const bool replacing = settings.hasReplacementRepos();
    // Checking the box below does not emit clicked(), so the groups are switched here directly.
    setOtherGroupsEnabled(!replacing);
    m_form->m_useTmpRepositories->setChecked(replacing);
    m_form->m_useTmpRepositories->setEnabled(replacing);
    m_form->m_repositoriesView->setCurrentItem(m_groupItems.at(replacing ? TemporaryGroup : DefaultGroup));

    if (!settings.repositorySettingsPageVisible()) {
        // removeTab() does not delete the page. It lives on hidden under the dialog, because
        // accept() still reads its tree and check box.
        m_form->tabWidget->removeTab(m_form->tabWidget->indexOf(m_form->m_repositories));
        m_form->m_repositories->setParent(this);
        m_form->m_repositories->hide();
    }

    m_form->m_cachePathLineEdit->setText(settings.localCachePath());
    // Has to follow setText(), whose textChanged signal runs onCachePathChanged() and would
    // otherwise overwrite this state.
    m_form->m_clearPushButton->setEnabled(m_core->isValidCache());
    showClearCacheProgress(false);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::showClearCacheProgress(bool show)
{
    m_form->m_clearCacheProgressLabel->setVisible(show);
    m_form->m_clearCacheProgressBar->setVisible(show);
}

void SettingsDialog::accept()
{
    const Settings &settings = m_core->settings();
    // Starts from a default object and not from a copy of the core's settings, so it holds just
    // the values set below.
    Settings newSettings;
    bool changed = false;

    // The rows come back as a set, so their order in the tree does not count as a change.
    newSettings.setDefaultRepositories(m_groupItems.at(DefaultGroup)->repositories());
    changed |= newSettings.defaultRepositories() != settings.defaultRepositories();

    newSettings.setTemporaryRepositories(m_groupItems.at(TemporaryGroup)->repositories(),
        m_form->m_useTmpRepositories->isChecked());
    changed |= newSettings.temporaryRepositories() != settings.temporaryRepositories();
    changed |= newSettings.hasReplacementRepos() != settings.hasReplacementRepos();

    newSettings.setUserRepositories(m_groupItems.at(UserGroup)->repositories());
    changed |= newSettings.userRepositories() != settings.userRepositories();

    Settings::ProxyType proxyType = Settings::NoProxyType;
    if (m_form->m_systemProxySettings->isChecked())
        proxyType = Settings::SystemProxyType;
    else if (m_form->m_manualProxySettings->isChecked())
        proxyType = Settings::ManualProxyType;
    newSettings.setProxyType(proxyType);
    changed |= proxyType != settings.proxyType();

    // The host and port fields count only for a manual proxy. With another type, edits made in
    // them are neither compared nor passed on.
    if (proxyType == Settings::ManualProxyType) {
        newSettings.setFtpProxy(manualProxy(m_form->m_ftpProxy, m_form->m_ftpProxyPort,
                                            settings.ftpProxy()));
        newSettings.setHttpProxy(manualProxy(m_form->m_httpProxy, m_form->m_httpProxyPort,
                                             settings.httpProxy()));
        changed |= newSettings.ftpProxy() != settings.ftpProxy();
        changed |= newSettings.httpProxy() != settings.httpProxy();
    }

    // A cleared cache counts as a change even when every field is as before, so the receiver still
    // gets the signal.
    changed |= m_cacheWasCleared;
    m_cacheWasCleared = false;

    newSettings.setLocalCachePath(m_form->m_cachePathLineEdit->text());
    changed |= newSettings.localCachePath() != settings.localCachePath();

    // Sent before the dialog closes, so directly connected receivers are done by the time accept()
    // returns.
    if (changed)
        emit networkSettingsChanged(newSettings);

    QDialog::accept();
}

void SettingsDialog::addRepository()
{
    QTreeWidgetItem *current = m_form->m_repositoriesView->currentItem();
    if (!current)
        return;

    QTreeWidgetItem *group = current;
    int index = 0;
    // With a group selected, the new row goes to its top. With a repository selected, it goes
    // right above it: if that one is at index 2, the new row takes 2 and the old one moves to 3.
    if (!m_groupItems.contains(current)) {
        group = current->parent();
        index = group->indexOfChild(current);
    }

    Repository repository;
    repository.setEnabled(true);
    auto *item = new RepositoryItem(repository);
    group->insertChild(index, item);
    // Opens the editor on the address, the first thing a new row needs.
    m_form->m_repositoriesView->editItem(item, RepositoryColumn);
    m_form->m_repositoriesView->scrollToItem(item);
    m_form->m_repositoriesView->setCurrentItem(item);

    // The box for using only temporary repositories becomes available as soon as there is one.
    if (group == m_groupItems.at(TemporaryGroup))
        m_form->m_useTmpRepositories->setEnabled(group->childCount() > 0);
}

void SettingsDialog::testRepository()
{
    QTreeWidgetItem *current = m_form->m_repositoriesView->currentItem();
    // Group rows have no address to test, and the type check guards the cast below.
    if (!current || current->type() != QTreeWidgetItem::UserType
            || m_groupItems.contains(current)) {
        return;
    }
    auto *item = static_cast<RepositoryItem *>(current);

    // Keeps the user from changing or removing the row while the test and the question hold a
    // pointer to it. Every way out from here on has to enable both widgets again.
    m_form->tabWidget->setEnabled(false);
    m_form->buttonBox->setEnabled(false);

    Karvo::TestRepository test(m_core);
    test.setRepository(item->repository());
    test.start();
    test.waitForFinished();
    // Takes over the repository as the test left it, before the enabled state is read below.
    item->setRepository(test.repository());

    QMessageBox box(this);
    box.setWindowModality(Qt::WindowModal);
    box.setIcon(QMessageBox::Question);
    box.setDetailedText(test.errorString());
    const bool failed = test.error() > 0;
    box.setText(failed ? tr("An error occurred while testing this repository.")
                       : tr("The repository was tested successfully."));

    const bool enabled = item->data(UseColumn, Qt::CheckStateRole).toInt() == Qt::Checked;
    // A question is asked only if result and state disagree: a failed test of an enabled
    // repository offers to disable it, a passed test of a disabled one offers to enable it. In the
    // other two cases there is just Close, so exec() cannot return Yes and the state stays.
    if (failed == enabled) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setInformativeText(enabled ? tr("Do you want to disable the repository?")
                                       : tr("Do you want to enable the repository?"));
    } else {
        box.setStandardButtons(QMessageBox::Close);
        box.setDefaultButton(QMessageBox::Close);
    }

    if (box.exec() == QMessageBox::Yes)
        item->setData(UseColumn, Qt::CheckStateRole, enabled ? Qt::Unchecked : Qt::Checked);

    m_form->tabWidget->setEnabled(true);
    m_form->buttonBox->setEnabled(true);
}

void SettingsDialog::updatePasswords()
{
    m_passwordsShown = !m_passwordsShown;
    m_passwordColumnDelegate->showPasswords(m_passwordsShown);
    m_form->m_showPasswords->setText(m_passwordsShown ? tr("Hide Passwords") : tr("Show Passwords"));
    // Switching the delegate does not notify the view, so the visible cells are repainted by hand.
    m_form->m_repositoriesView->viewport()->update();
}

void SettingsDialog::removeRepository()
{
    QTreeWidgetItem *current = m_form->m_repositoriesView->currentItem();
    // Group rows stay. Default repositories are not checked for here; currentRepositoryChanged()
    // disables the button for them.
    if (!current || m_groupItems.contains(current) || !current->parent())
        return;

    QTreeWidgetItem *group = current->parent();
    // takeChild() hands the row over to the caller, so it is deleted here.
    delete group->takeChild(group->indexOfChild(current));

    // With the last temporary repository gone there is nothing to use in place of the other
    // groups. They are enabled directly, since unchecking the box by code does not call
    // useTmpRepositoriesOnly().
    if (group == m_groupItems.at(TemporaryGroup) && group->childCount() == 0) {
        setOtherGroupsEnabled(true);
        m_form->m_useTmpRepositories->setChecked(false);
        m_form->m_useTmpRepositories->setEnabled(false);
    }
}

void SettingsDialog::useTmpRepositoriesOnly(bool use)
{
    setOtherGroupsEnabled(!use);
}

void SettingsDialog::currentRepositoryChanged(QTreeWidgetItem *current, QTreeWidgetItem *)
{
    if (!current)
        return;

    m_form->m_testRepository->setEnabled(!m_groupItems.contains(current));
    // The role answers whether the row's repository is a default one, see RepositoryItem::data().
    m_form->m_removeRepository->setEnabled(!current->data(0, Qt::UserRole).toBool());
    QTreeWidgetItem *defaultGroup = m_groupItems.at(DefaultGroup);
    // Nothing can be added to the default group, whether the group itself or one of its rows is
    // selected.
    m_form->m_addRepository->setEnabled(current != defaultGroup && current->parent() != defaultGroup);
}

void SettingsDialog::selectAll()
{
    for (int i = 0; i < m_form->m_repositoriesView->topLevelItemCount(); ++i)
        checkSubTree(m_form->m_repositoriesView->topLevelItem(i), Qt::Checked);
}

void SettingsDialog::deselectAll()
{
    for (int i = 0; i < m_form->m_repositoriesView->topLevelItemCount(); ++i)
        checkSubTree(m_form->m_repositoriesView->topLevelItem(i), Qt::Unchecked);
}

void SettingsDialog::setupRepositoriesTreeWidget()
{
    QTreeWidget *tree = m_form->m_repositoriesView;
    tree->header()->setVisible(true);
    tree->setHeaderLabels({ QString(), tr("Use"), tr("Username"), tr("Password"), tr("Repository") });

    // The rows are looked up by the Group values, so the order of these three calls has to follow
    // that enum.
    m_groupItems.append(new RepositoryItem(tr("Default repositories")));
    m_groupItems.append(new RepositoryItem(tr("Temporary repositories")));
    m_groupItems.append(new RepositoryItem(tr("User defined repositories")));
    // The groups join the tree before they are filled, because insertRepositories() spans their
    // first column, which has no effect on an item outside a tree.
    for (RepositoryItem *group : std::as_const(m_groupItems))
        tree->addTopLevelItem(group);

    const Settings &settings = m_core->settings();
    insertRepositories(settings.userRepositories(), m_groupItems.at(UserGroup));
    insertRepositories(settings.defaultRepositories(), m_groupItems.at(DefaultGroup));
    insertRepositories(settings.temporaryRepositories(), m_groupItems.at(TemporaryGroup));

    // Expanded first, so that the column widths below take the repository rows into account.
    tree->expandAll();
    for (int i = 0; i < tree->columnCount(); ++i)
        tree->resizeColumnToContents(i);
    tree->header()->setSectionResizeMode(0, QHeaderView::Fixed);
    tree->header()->setSectionResizeMode(UseColumn, QHeaderView::Fixed);
    // The minimum holds for all sections: no column can be made narrower than the one with the
    // check boxes.
    tree->header()->setMinimumSectionSize(tree->columnWidth(UseColumn));

    tree->setItemDelegateForColumn(0, new PasswordDelegate(tree));
    tree->setItemDelegateForColumn(UseColumn, new PasswordDelegate(tree));
    // This delegate is kept in a member because updatePasswords() switches it later. It starts
    // with passwords hidden and editing allowed. The tree is the parent, as a view does not own
    // its delegates.
    m_passwordColumnDelegate = new PasswordDelegate(tree);
    m_passwordColumnDelegate->showPasswords(false);
    m_passwordColumnDelegate->disableEditing(false);
    tree->setItemDelegateForColumn(PasswordColumn, m_passwordColumnDelegate);
}

void SettingsDialog::insertRepositories(const QSet<Repository> &repositories, RepositoryItem *group)
{
    group->setFirstColumnSpanned(true);
    // A QSet has no defined order, so the rows of a group may be arranged differently at the next
    // opening.
    for (const Repository &repository : repositories)
        group->addChild(new RepositoryItem(repository));
}

void SettingsDialog::checkSubTree(QTreeWidgetItem *item, Qt::CheckState state)
{
    // Group rows are checkable too by the default flags of a tree item. Their state is not saved,
    // because repositories() looks at the children only.
    if (item->flags() & Qt::ItemIsUserCheckable)
        item->setData(UseColumn, Qt::CheckStateRole, state);
    for (int i = 0; i < item->childCount(); ++i)
        checkSubTree(item->child(i), state);
}

void SettingsDialog::setOtherGroupsEnabled(bool enabled)
{
    for (const Group group : { DefaultGroup, UserGroup }) {
        RepositoryItem *item = m_groupItems.at(group);
        // Disabling a group row also disables its children. The rows stay in the tree, though, and
        // accept() still stores them. The temporary group is left out, as it is the one in use
        // while the others are off.
        item->setFlags(enabled ? item->flags() | Qt::ItemIsEnabled
                               : item->flags() & ~Qt::ItemIsEnabled);
    }
}

// Runs after the controller has cleared the cache: the cache can be cleared
// once per opening.
void SettingsDialog::onClearCacheClicked()
{
    m_form->m_clearPushButton->setEnabled(false);
    // Makes accept() report a change, and until then keeps onCachePathChanged() from enabling the
    // button again.
    m_cacheWasCleared = true;
}

// The cache can only be cleared at the path in use.
void SettingsDialog::onCachePathChanged(const QString &path)
{
    if (m_cacheWasCleared)
        return;
    // Typing a different path disables the button, and typing the stored one again enables it.
    m_form->m_clearPushButton->setEnabled(path == m_core->settings().localCachePath());
}
