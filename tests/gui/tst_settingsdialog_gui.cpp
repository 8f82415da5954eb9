/*
 * Exercises the settings dialog on top of an installer core: proxy modes, the repository tree, the
 * local cache page and the test of one repository over a local HTTP server. Settings a test needs
 * go into a DialogCore before the dialog is built, because the dialog fills its widgets from them.
 * The tests then work the widgets by object name and read the outcome from the widgets or from the
 * settings carried by networkSettingsChanged. acceptedSettings() stands for pressing OK, and its
 * empty result means the dialog had no change to report. The repository test also answers the
 * modal dialogs that open on the way.
 */
#include "embeddedconfig.h"
#include "httptestserver.h"
#include "modalanswer.h"
#include "testcore.h"
#include "testregistry.h"
#include "verboselog.h"

#include <common/binarycontent.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <gui/proxycredentialsdialog.h>
#include <gui/serverauthenticationdialog.h>
#include <gui/settingsdialog.h>
#include <updater/filedownloaderfactory.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>
#include <optional>

using Karvo::PackageManagerCore;
using Karvo::Repository;
using Karvo::Settings;
using KarvoTest::HttpTestServer;

namespace {

// The values double as top-level row numbers in the tree, both for topLevelItem() and for model
// indexes, so their order must match the dialog: default 0, temporary 1, user 2.
enum Group { DefaultGroup, TemporaryGroup, UserGroup };
// Starts at 1 because column 0 carries the group titles and just a blank in repository rows.
// RepositoryColumn is thus 4, the last of five columns.
enum Column { UseColumn = 1, UsernameColumn, PasswordColumn, RepositoryColumn };

// Object names of the widgets that are enabled in manual proxy mode and disabled in the other two
// modes.
const QStringList scManualProxyWidgets = {
    QStringLiteral("m_httpProxyLabel"), QStringLiteral("m_httpProxy"),
    QStringLiteral("m_httpProxyPortLabel"), QStringLiteral("m_httpProxyPort"),
    QStringLiteral("m_httpAuthWidget"), QStringLiteral("m_ftpProxyLabel"),
    QStringLiteral("m_ftpProxy"), QStringLiteral("m_ftpProxyPortLabel"),
    QStringLiteral("m_ftpProxyPort"), QStringLiteral("m_ftpAuthWidget")
};

// A graphical installer core with its metadata cache in a temporary
// directory and one repository in each group.
class DialogCore
{
public:
    // The configuration is set up in the initialiser list, so it is in place before the body
    // creates the core.
    explicit DialogCore(const QString &configElements = QString())
        : m_config(KarvoTest::installerConfig(configElements))
    {
        m_core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("TargetDir"), m_dir.filePath(QStringLiteral("target")) } });
        // Keeps the cache inside the temporary directory, so clearing it in a test touches no
        // cache outside.
        settings().setLocalCachePath(m_dir.filePath(QStringLiteral("cache")));
        settings().setDefaultRepositories({ repository(QStringLiteral("http://default.example/repo"), true) });
        settings().setUserRepositories({ repository(QStringLiteral("http://user.example/repo"), false) });
        // The last argument is the replacement flag: false adds the temporary repositories to the
        // others, true makes them take their place.
        settings().setTemporaryRepositories({ repository(QStringLiteral("http://temporary.example/repo"),
                                                         false) }, false);
    }

    static Repository repository(const QString &url, bool isDefault)
    {
        return Repository(QUrl(url), isDefault);
    }

    // The core stays owned by the fixture, so a dialog built on it must be destroyed first; the
    // tests get this by declaring the fixture before the dialog.
    PackageManagerCore *core() const { return m_core.get(); }
    Settings &settings() const { return m_core->settings(); }

private:
    // Declared first and so destroyed last: the core goes away, then the configuration, and only
    // then the directory holding target and cache.
    QTemporaryDir m_dir;
    KarvoTest::EmbeddedConfig m_config;
    std::unique_ptr<PackageManagerCore> m_core;
};

// Never returns null. A wrong name ends the whole test run through qFatal() with the name in the
// message, instead of crashing at the call site.
template <typename T>
T *child(const QWidget &dialog, const QString &name)
{
    T *widget = dialog.findChild<T *>(name);
    if (!widget)
        qFatal("No widget %s", qPrintable(name));
    return widget;
}

QTreeWidget *treeOf(const QWidget &dialog)
{
    return child<QTreeWidget>(dialog, QStringLiteral("m_repositoriesView"));
}

QTreeWidgetItem *group(const QWidget &dialog, Group group)
{
    return treeOf(dialog)->topLevelItem(group);
}

// Works for push buttons, radio buttons and check boxes alike. QAbstractButton::click() does
// nothing on a disabled button, so a test must bring the button into an enabled state first.
void click(const QWidget &dialog, const QString &button)
{
    child<QAbstractButton>(dialog, button)->click();
}

// The settings that OK hands out, if any.
std::optional<Settings> acceptedSettings(SettingsDialog &dialog)
{
    // The spy must exist before accept(), since the signal is emitted during that call.
    QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
    dialog.accept();
    if (changed.isEmpty())
        return std::nullopt;
    // Takes the first argument of the first emission and returns a copy, which stays valid after
    // the spy is gone.
    return changed.first().first().value<Settings>();
}

QStringList urlsOf(const QSet<Repository> &repositories)
{
    QStringList urls;
    for (const Repository &repository : repositories)
        urls.append(repository.url().toString());
    // A QSet has no fixed order, so the list is sorted to make comparisons repeatable. An empty
    // address becomes an empty string and comes first.
    urls.sort();
    return urls;
}

} // namespace

class TstSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void proxyMode_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("selected");

        QTest::newRow("no proxy") << int(Settings::NoProxyType) << QStringLiteral("m_noProxySettings");
        QTest::newRow("system") << int(Settings::SystemProxyType) << QStringLiteral("m_systemProxySettings");
        QTest::newRow("manual") << int(Settings::ManualProxyType) << QStringLiteral("m_manualProxySettings");
    }

    // Checks that the stored proxy type selects the right radio button and that this choice alone
    // decides whether the manual fields are enabled.
    void proxyMode()
    {
        QFETCH(int, type);
        QFETCH(QString, selected);

        DialogCore fixture;
        fixture.settings().setProxyType(Settings::ProxyType(type));
        // Both proxies are stored in all three modes, because host and port must be shown even
        // while their fields are disabled.
        fixture.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
            QStringLiteral("http.example"), 3128));
        fixture.settings().setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
            QStringLiteral("ftp.example"), 2121));
        SettingsDialog dialog(fixture.core());

        QCOMPARE(dialog.windowTitle(), QStringLiteral("Settings"));
        QVERIFY(child<QRadioButton>(dialog, selected)->isChecked());
        for (const QString &name : scManualProxyWidgets)
            QCOMPARE(child<QWidget>(dialog, name)->isEnabled(), type == Settings::ManualProxyType);
        QCOMPARE(child<QLineEdit>(dialog, QStringLiteral("m_httpProxy"))->text(), QStringLiteral("http.example"));
        QCOMPARE(child<QSpinBox>(dialog, QStringLiteral("m_httpProxyPort"))->value(), 3128);
        QCOMPARE(child<QLineEdit>(dialog, QStringLiteral("m_ftpProxy"))->text(), QStringLiteral("ftp.example"));
        QCOMPARE(child<QSpinBox>(dialog, QStringLiteral("m_ftpProxyPort"))->value(), 2121);

        // Choosing manual configuration by hand enables the fields.
        child<QRadioButton>(dialog, QStringLiteral("m_manualProxySettings"))->click();
        for (const QString &name : scManualProxyWidgets)
            QVERIFY(child<QWidget>(dialog, name)->isEnabled());
    }

    void replacementState_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("temporary repositories added") << false;
        QTest::newRow("temporary repositories replace the others") << true;
    }

    void replacementState()
    {
        QFETCH(bool, replacing);

        DialogCore fixture;
        // Stores the same repositories again, so nothing but the replacement flag differs between
        // the rows.
        fixture.settings().setTemporaryRepositories(fixture.settings().temporaryRepositories(), replacing);
        SettingsDialog dialog(fixture.core());

        // When temporary repositories replace the others, both the group rows and the repositories
        // in them are disabled.
        for (const Group other : { DefaultGroup, UserGroup }) {
            QCOMPARE(group(dialog, other)->flags().testFlag(Qt::ItemIsEnabled), !replacing);
            QCOMPARE(group(dialog, other)->child(0)->flags().testFlag(Qt::ItemIsEnabled), !replacing);
        }
        auto *useTemporary = child<QCheckBox>(dialog, QStringLiteral("m_useTmpRepositories"));
        QCOMPARE(useTemporary->isChecked(), replacing);
        // The box can be used from the start only if replacement is already on, even though a
        // temporary repository exists in both rows.
        QCOMPARE(useTemporary->isEnabled(), replacing);
        QCOMPARE(treeOf(dialog)->currentItem(), group(dialog, replacing ? TemporaryGroup : DefaultGroup));
        // Only the temporary group takes new repositories from the start.
        QCOMPARE(child<QPushButton>(dialog, QStringLiteral("m_addRepository"))->isEnabled(), replacing);
        // The current item is a group row in both cases, and a group can be neither removed nor
        // tested.
        QVERIFY(!child<QPushButton>(dialog, QStringLiteral("m_removeRepository"))->isEnabled());
        QVERIFY(!child<QPushButton>(dialog, QStringLiteral("m_testRepository"))->isEnabled());

        // Clicking the box regroups; OK stores it as the replacement flag.
        useTemporary->setEnabled(true);
        // In the row without replacement the box starts disabled and would ignore the click, hence
        // the forced enabling above.
        useTemporary->click();
        // The click inverts the state. Starting with replacing false, the box becomes ticked, the
        // default group is disabled and OK hands out the flag as true.
        QCOMPARE(group(dialog, DefaultGroup)->flags().testFlag(Qt::ItemIsEnabled), replacing);
        const std::optional<Settings> settings = acceptedSettings(dialog);
        QVERIFY(settings);
        QCOMPARE(settings->hasReplacementRepos(), !replacing);
    }

    void repositoriesPageHidden()
    {
        DialogCore fixture;
        fixture.settings().setRepositorySettingsPageVisible(false);
        SettingsDialog dialog(fixture.core());

        auto *tabs = child<QTabWidget>(dialog, QStringLiteral("tabWidget"));
        // The repositories tab is gone, leaving the network and cache tabs, with the first of them
        // current.
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(tabs->tabText(0), QStringLiteral("Network"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Local cache"));
        QCOMPARE(tabs->currentIndex(), 0);
        // The dialog is never shown here, so isVisible() would be false for any child;
        // isVisibleTo() tells whether the page would appear along with the dialog.
        QVERIFY(!child<QWidget>(dialog, QStringLiteral("m_repositories"))->isVisibleTo(&dialog));
        // The tree is filled although its page is hidden, and OK must not take the hidden
        // repositories for a change.
        QCOMPARE(group(dialog, UserGroup)->childCount(), 1);
        QVERIFY(!acceptedSettings(dialog));
    }

    void tree()
    {
        DialogCore fixture;
        SettingsDialog dialog(fixture.core());
        QTreeWidget *tree = treeOf(dialog);

        QCOMPARE(tree->columnCount(), 5);
        QStringList headers;
        for (int column = 0; column < tree->columnCount(); ++column)
            headers.append(tree->headerItem()->text(column));
        QCOMPARE(headers, QStringList({ QString(), QStringLiteral("Use"), QStringLiteral("Username"),
                                        QStringLiteral("Password"), QStringLiteral("Repository") }));
        QCOMPARE(tree->topLevelItemCount(), 3);
        QCOMPARE(group(dialog, DefaultGroup)->text(0), QStringLiteral("Default repositories"));
        QCOMPARE(group(dialog, TemporaryGroup)->text(0), QStringLiteral("Temporary repositories"));
        QCOMPARE(group(dialog, UserGroup)->text(0), QStringLiteral("User defined repositories"));
        // The title would otherwise be confined to the width of column 0.
        QVERIFY(group(dialog, UserGroup)->isFirstColumnSpanned());

        QTreeWidgetItem *defaultRepository = group(dialog, DefaultGroup)->child(0);
        QTreeWidgetItem *userRepository = group(dialog, UserGroup)->child(0);
        QCOMPARE(userRepository->text(RepositoryColumn), QStringLiteral("http://user.example/repo"));
        // Repository rows hold a single space in column 0, not an empty string.
        QCOMPARE(userRepository->text(0), QStringLiteral(" "));
        QCOMPARE(userRepository->checkState(UseColumn), Qt::Checked);
        QVERIFY(userRepository->flags().testFlag(Qt::ItemIsEditable));
        QVERIFY(!defaultRepository->flags().testFlag(Qt::ItemIsEditable));
        // Column 0 also carries a flag under UserRole that tells default repositories from the
        // others.
        QCOMPARE(defaultRepository->data(0, Qt::UserRole).toBool(), true);
        QCOMPARE(userRepository->data(0, Qt::UserRole).toBool(), false);

        QCOMPARE(userRepository->toolTip(0), QString());
        QCOMPARE(userRepository->toolTip(UseColumn),
                 QStringLiteral("Check this to use repository during fetch."));
        QCOMPARE(userRepository->toolTip(UsernameColumn),
                 QStringLiteral("Add the username to authenticate on the server."));
        QCOMPARE(userRepository->toolTip(PasswordColumn),
                 QStringLiteral("Add the password to authenticate on the server."));
        QCOMPARE(userRepository->toolTip(RepositoryColumn),
                 QStringLiteral("The server's URL that contains a valid repository."));
    }

    void passwords()
    {
        DialogCore fixture;
        Repository repository = DialogCore::repository(QStringLiteral("http://user.example/repo"), false);
        repository.setUsername(QStringLiteral("alice"));
        // Five characters, so the masked form expected below is five bullets (U+25CF).
        repository.setPassword(QStringLiteral("s3cr3"));
        fixture.settings().setUserRepositories({ repository });
        SettingsDialog dialog(fixture.core());
        QTreeWidget *tree = treeOf(dialog);
        QTreeWidgetItem *item = group(dialog, UserGroup)->child(0);
        // Addresses the same cell as item: row 0 below the user group's row, in the password
        // column.
        const QModelIndex passwordIndex = tree->model()->index(0, PasswordColumn,
                                                               tree->model()->index(UserGroup, 0));
        // Asks the column's delegate for the text, because masking happens only on display. The
        // item itself keeps the plain password, as the next check shows.
        auto shownPassword = [&] {
            auto *delegate = static_cast<QStyledItemDelegate *>(tree->itemDelegateForColumn(PasswordColumn));
            return delegate->displayText(passwordIndex.data(), QLocale());
        };

        QCOMPARE(item->text(PasswordColumn), QStringLiteral("s3cr3"));
        QCOMPARE(shownPassword(), QString(5, QChar(0x25CF)));
        QCOMPARE(item->text(UsernameColumn), QStringLiteral("alice"));

        // An editor opened while passwords are hidden hides the typing too.
        tree->editItem(item, PasswordColumn);
        // The open editor is the widget set on that cell, and the cast fails if it is not a line
        // edit.
        auto *editor = qobject_cast<QLineEdit *>(tree->indexWidget(passwordIndex));
        QVERIFY(editor);
        QCOMPARE(editor->echoMode(), QLineEdit::Password);

        // The button toggles: the first click reveals the password and changes the caption to
        // "Hide Passwords", the second reverts both.
        click(dialog, QStringLiteral("m_showPasswords"));
        QCOMPARE(shownPassword(), QStringLiteral("s3cr3"));
        QCOMPARE(child<QPushButton>(dialog, QStringLiteral("m_showPasswords"))->text(),
                 QStringLiteral("Hide Passwords"));
        click(dialog, QStringLiteral("m_showPasswords"));
        QCOMPARE(shownPassword(), QString(5, QChar(0x25CF)));
        QCOMPARE(child<QPushButton>(dialog, QStringLiteral("m_showPasswords"))->text(),
                 QStringLiteral("Show Passwords"));
    }

    void buttonsFollowCurrentItem_data()
    {
        QTest::addColumn<int>("groupIndex");
        QTest::addColumn<bool>("repositoryRow");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("test");

        // Default repositories can be tested but neither added nor removed. The temporary and user
        // groups accept new rows, and a user repository allows all three actions.
        QTest::newRow("default group") << int(DefaultGroup) << false << false << false << false;
        QTest::newRow("default repository") << int(DefaultGroup) << true << false << false << true;
        QTest::newRow("temporary group") << int(TemporaryGroup) << false << true << false << false;
        QTest::newRow("user group") << int(UserGroup) << false << true << false << false;
        QTest::newRow("user repository") << int(UserGroup) << true << true << true << true;
    }

    void buttonsFollowCurrentItem()
    {
        QFETCH(int, groupIndex);
        QFETCH(bool, repositoryRow);

        DialogCore fixture;
        SettingsDialog dialog(fixture.core());
        // Away first, so that the current item changes in every row.
        treeOf(dialog)->setCurrentItem(group(dialog, TemporaryGroup)->child(0));
        QTreeWidgetItem *groupItem = group(dialog, Group(groupIndex));
        // child(0) exists in each group because DialogCore puts one repository into each.
        treeOf(dialog)->setCurrentItem(repositoryRow ? groupItem->child(0) : groupItem);

        QTEST(child<QPushButton>(dialog, QStringLiteral("m_addRepository"))->isEnabled(), "add");
        QTEST(child<QPushButton>(dialog, QStringLiteral("m_removeRepository"))->isEnabled(), "remove");
        QTEST(child<QPushButton>(dialog, QStringLiteral("m_testRepository"))->isEnabled(), "test");
    }

    void temporaryRepositoriesAddedAndRemoved()
    {
        DialogCore fixture;
        // Starts without temporary repositories, so the box that gives them precedence has nothing
        // to act on and must be disabled.
        fixture.settings().setTemporaryRepositories({}, false);
        SettingsDialog dialog(fixture.core());
        dialog.show();
        QTreeWidget *tree = treeOf(dialog);
        auto *useTemporary = child<QCheckBox>(dialog, QStringLiteral("m_useTmpRepositories"));
        QVERIFY(!useTemporary->isEnabled());

        tree->setCurrentItem(group(dialog, TemporaryGroup));
        click(dialog, QStringLiteral("m_addRepository"));
        // The first temporary repository makes the box available but does not tick it; the click
        // further down does that.
        QVERIFY(useTemporary->isEnabled());
        QTreeWidgetItem *added = group(dialog, TemporaryGroup)->child(0);
        QVERIFY(added);
        QCOMPARE(tree->currentItem(), added);
        QCOMPARE(added->checkState(UseColumn), Qt::Checked);
        QVERIFY(added->flags().testFlag(Qt::ItemIsEditable));
        const QModelIndex addressIndex = tree->model()->index(0, RepositoryColumn,
                                                              tree->model()->index(TemporaryGroup, 0));
        // The new row opens an editor in its address cell, so the user can type at once.
        QVERIFY(tree->indexWidget(addressIndex));

        useTemporary->click();
        QVERIFY(!group(dialog, DefaultGroup)->flags().testFlag(Qt::ItemIsEnabled));
        QVERIFY(!group(dialog, UserGroup)->flags().testFlag(Qt::ItemIsEnabled));

        // Acts on the added row, which is still the current item.
        click(dialog, QStringLiteral("m_removeRepository"));
        QCOMPARE(group(dialog, TemporaryGroup)->childCount(), 0);
        // Removing the last temporary repository must also untick the box and enable the other
        // groups again. Otherwise replacement would stay on with no repository left to use.
        QVERIFY(!useTemporary->isChecked());
        QVERIFY(!useTemporary->isEnabled());
        QVERIFY(group(dialog, DefaultGroup)->flags().testFlag(Qt::ItemIsEnabled));
        QVERIFY(group(dialog, UserGroup)->flags().testFlag(Qt::ItemIsEnabled));
    }

    void addedAboveTheCurrentRow()
    {
        DialogCore fixture;
        SettingsDialog dialog(fixture.core());
        QTreeWidgetItem *existing = group(dialog, UserGroup)->child(0);
        treeOf(dialog)->setCurrentItem(existing);
        click(dialog, QStringLiteral("m_addRepository"));

        QCOMPARE(group(dialog, UserGroup)->childCount(), 2);
        // The new row takes index 0 and pushes the existing one from 0 to 1.
        QCOMPARE(group(dialog, UserGroup)->child(1), existing);
        // An added row without an address is still a repository.
        const std::optional<Settings> settings = acceptedSettings(dialog);
        QVERIFY(settings);
        // The row without an address shows up as an empty string, which sorts before the other
        // URL.
        QCOMPARE(urlsOf(settings->userRepositories()),
                 QStringList({ QString(), QStringLiteral("http://user.example/repo") }));
    }

    void typedAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");

        // An address typed without a scheme gets http.
        QTest::newRow("host without scheme") << QStringLiteral("example.com/repo")
            << QStringLiteral("http://example.com/repo") << QString() << QString();
        QTest::newRow("user info") << QStringLiteral("http://u:p@h/r")
            << QStringLiteral("http://h/r") << QStringLiteral("u") << QStringLiteral("p");
        QTest::newRow("user only") << QStringLiteral("https://u@h/r")
            << QStringLiteral("https://h/r") << QStringLiteral("u") << QString();
    }

    void typedAddress()
    {
        QFETCH(QString, typed);
        QFETCH(QString, address);

        DialogCore fixture;
        SettingsDialog dialog(fixture.core());
        QTreeWidget *tree = treeOf(dialog);
        const QModelIndex addressIndex = tree->model()->index(0, RepositoryColumn,
                                                              tree->model()->index(UserGroup, 0));
        // Writes through the model with the default edit role, as an editor does when it commits
        // its text.
        QVERIFY(tree->model()->setData(addressIndex, typed));

        QTreeWidgetItem *item = group(dialog, UserGroup)->child(0);
        QCOMPARE(item->text(RepositoryColumn), address);
        QTEST(item->text(UsernameColumn), "user");
        QTEST(item->text(PasswordColumn), "password");
        // The edit role must return the stripped address too, so that reopening the editor does
        // not bring the login back.
        QCOMPARE(tree->model()->data(addressIndex, Qt::EditRole).toString(), address);

        const std::optional<Settings> settings = acceptedSettings(dialog);
        QVERIFY(settings);
        // Has to hold before the first element is dereferenced below; QCOMPARE leaves the slot if
        // it does not.
        QCOMPARE(settings->userRepositories().count(), 1);
        const Repository repository = *settings->userRepositories().cbegin();
        QCOMPARE(repository.url(), QUrl(address));
        QTEST(repository.username(), "user");
        QTEST(repository.password(), "password");
    }

    void selectAllReachesDisabledGroups()
    {
        DialogCore fixture;
        // Replacement is on, so the default and user groups are disabled. The select buttons must
        // reach their repositories nevertheless.
        fixture.settings().setTemporaryRepositories(fixture.settings().temporaryRepositories(), true);
        SettingsDialog dialog(fixture.core());

        click(dialog, QStringLiteral("m_deselectAll"));
        for (const Group each : { DefaultGroup, TemporaryGroup, UserGroup })
            QCOMPARE(group(dialog, each)->child(0)->checkState(UseColumn), Qt::Unchecked);
        std::optional<Settings> settings = acceptedSettings(dialog);
        QVERIFY(settings);
        QVERIFY(!settings->defaultRepositories().cbegin()->isEnabled());
        QVERIFY(!settings->userRepositories().cbegin()->isEnabled());

        click(dialog, QStringLiteral("m_selectAll"));
        for (const Group each : { DefaultGroup, TemporaryGroup, UserGroup })
            QCOMPARE(group(dialog, each)->child(0)->checkState(UseColumn), Qt::Checked);
        // The first OK did not move the baseline. Nothing here applies the emitted settings to the
        // core, so with all boxes ticked again the dialog matches its starting point and reports
        // no change.
        QVERIFY(!acceptedSettings(dialog));
    }

    void okWithoutChange_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("proxyUser");

        QTest::newRow("no proxy") << int(Settings::NoProxyType) << QString();
        QTest::newRow("system proxies") << int(Settings::SystemProxyType) << QString();
        QTest::newRow("manual proxies") << int(Settings::ManualProxyType) << QString();
        // The dialog does not show stored proxy credentials, and that alone must not make OK
        // report a change.
        QTest::newRow("manual proxies with credentials") << int(Settings::ManualProxyType)
                                                         << QStringLiteral("alice");
    }

    void okWithoutChange()
    {
        QFETCH(int, type);
        QFETCH(QString, proxyUser);

        DialogCore fixture;
        fixture.settings().setProxyType(Settings::ProxyType(type));
        // Credentials are either both set or both empty, following the row's user name.
        const QString password = proxyUser.isEmpty() ? QString() : QStringLiteral("s3cr3t");
        fixture.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
            QStringLiteral("http.example"), 3128, proxyUser, password));
        fixture.settings().setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
            QStringLiteral("ftp.example"), 2121, proxyUser, password));
        SettingsDialog dialog(fixture.core());

        QVERIFY(!acceptedSettings(dialog));
        // Without a change the signal is left out, but the dialog still closes as accepted.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // The change column is a keyword that picks the edit and the matching checks in
    // okCarriesChange(); a new row needs a branch there.
    void okCarriesChange_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("no proxy after manual") << QStringLiteral("no proxy");
        QTest::newRow("manual proxy host changed") << QStringLiteral("proxy host");
        QTest::newRow("user repository added") << QStringLiteral("add");
        QTest::newRow("use box cleared") << QStringLiteral("unuse");
        QTest::newRow("temporary repositories only") << QStringLiteral("temporary only");
        QTest::newRow("cache cleared") << QStringLiteral("clear cache");
        QTest::newRow("another cache path") << QStringLiteral("cache path");
    }

    void okCarriesChange()
    {
        QFETCH(QString, change);

        DialogCore fixture;
        fixture.settings().setProxyType(Settings::ManualProxyType);
        fixture.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
            QStringLiteral("http.example"), 3128, QStringLiteral("alice"), QStringLiteral("s3cr3t")));
        fixture.settings().setFtpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
            QStringLiteral("ftp.example"), 2121));
        // Creates a valid cache, without which the clear button would be disabled and the "clear
        // cache" row's click would do nothing.
        QVERIFY(fixture.core()->resetLocalCache(true));
        SettingsDialog dialog(fixture.core());
        QTreeWidget *tree = treeOf(dialog);
        // A sibling of the current directory: a path ending in /cache becomes one ending in
        // /cache2.
        const QString otherPath = fixture.settings().localCachePath() + QLatin1String("2");

        if (change == QLatin1String("no proxy")) {
            click(dialog, QStringLiteral("m_noProxySettings"));
        } else if (change == QLatin1String("proxy host")) {
            child<QLineEdit>(dialog, QStringLiteral("m_httpProxy"))->setText(QStringLiteral("other.example"));
        } else if (change == QLatin1String("add")) {
            tree->setCurrentItem(group(dialog, UserGroup));
            click(dialog, QStringLiteral("m_addRepository"));
            // Row 0 is the added repository, since it is placed above the existing one. Writing to
            // row 1 would change the existing repository instead.
            tree->model()->setData(tree->model()->index(0, RepositoryColumn, tree->model()->index(UserGroup, 0)),
                                   QStringLiteral("http://added.example/repo"));
        } else if (change == QLatin1String("unuse")) {
            group(dialog, DefaultGroup)->child(0)->setCheckState(UseColumn, Qt::Unchecked);
        } else if (change == QLatin1String("temporary only")) {
            auto *useTemporary = child<QCheckBox>(dialog, QStringLiteral("m_useTmpRepositories"));
            // Replacement is off in this fixture, so the box starts disabled and would ignore the
            // click.
            useTemporary->setEnabled(true);
            useTemporary->click();
        } else if (change == QLatin1String("clear cache")) {
            // Clearing alters none of the values compared below, yet OK must still emit the
            // signal.
            click(dialog, QStringLiteral("m_clearPushButton"));
        } else if (change == QLatin1String("cache path")) {
            child<QLineEdit>(dialog, QStringLiteral("m_cachePathLineEdit"))->setText(otherPath);
        }

        const std::optional<Settings> settings = acceptedSettings(dialog);
        QVERIFY(settings);
        // Holds for all rows: no edit here adds or removes temporary or default repositories.
        QCOMPARE(settings->temporaryRepositories().count(), 1);
        QCOMPARE(urlsOf(settings->defaultRepositories()), QStringList(QStringLiteral("http://default.example/repo")));
        if (change == QLatin1String("no proxy")) {
            QCOMPARE(settings->proxyType(), Settings::NoProxyType);
            // With no proxy chosen, the proxy entries are removed from the result altogether, not
            // just ignored.
            QVERIFY(!settings->containsValue(QStringLiteral("HttpProxy")));
            QVERIFY(!settings->containsValue(QStringLiteral("FtpProxy")));
            // The remaining checks expect manual mode with both proxies present.
            return;
        }
        QCOMPARE(settings->proxyType(), Settings::ManualProxyType);
        if (change == QLatin1String("proxy host")) {
            // The expected proxy has no user or password: alice's login belonged to http.example
            // and must not go along to other.example.
            QCOMPARE(settings->httpProxy(), QNetworkProxy(QNetworkProxy::HttpProxy,
                QStringLiteral("other.example"), 3128));
        } else {
            // Credentials the dialog does not show stay with their proxy.
            QCOMPARE(settings->httpProxy(), fixture.settings().httpProxy());
        }
        // The FTP proxy is not edited in any row, so it must come through unchanged, also when the
        // HTTP host changes.
        QCOMPARE(settings->ftpProxy(), fixture.settings().ftpProxy());

        if (change == QLatin1String("add")) {
            QCOMPARE(urlsOf(settings->userRepositories()), QStringList({ QStringLiteral("http://added.example/repo"),
                                                                         QStringLiteral("http://user.example/repo") }));
        } else {
            QCOMPARE(settings->userRepositories(), fixture.settings().userRepositories());
        }
        // This check and the next two each expect a difference in one row only, which shows that
        // an edit does not spill over into other settings.
        QCOMPARE(settings->defaultRepositories().cbegin()->isEnabled(), change != QLatin1String("unuse"));
        QCOMPARE(settings->hasReplacementRepos(), change == QLatin1String("temporary only"));
        QCOMPARE(settings->localCachePath(), change == QLatin1String("cache path")
                 ? otherPath : fixture.settings().localCachePath());
    }

    void closedWithoutSignal_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancel") << true;
        QTest::newRow("close button") << false;
    }

    void closedWithoutSignal()
    {
        QFETCH(bool, cancel);

        DialogCore fixture;
        SettingsDialog dialog(fixture.core());
        QSignalSpy changed(&dialog, &SettingsDialog::networkSettingsChanged);
        // Queued before exec(), which blocks until the dialog closes. The lambda first makes an
        // edit on each of the three pages, so that silence afterwards is due to the rejection and
        // not to a lack of changes.
        QTimer::singleShot(0, &dialog, [&dialog, cancel] {
            click(dialog, QStringLiteral("m_noProxySettings"));
            group(dialog, UserGroup)->child(0)->setCheckState(UseColumn, Qt::Unchecked);
            child<QLineEdit>(dialog, QStringLiteral("m_cachePathLineEdit"))->setText(QStringLiteral("/elsewhere"));
            if (cancel)
                child<QDialogButtonBox>(dialog, QStringLiteral("buttonBox"))->button(QDialogButtonBox::Cancel)->click();
            else
                dialog.close();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(changed.isEmpty());
    }

    void clearCacheButton_data()
    {
        QTest::addColumn<bool>("validCache");
        QTest::newRow("valid cache") << true;
        QTest::newRow("no cache yet") << false;
    }

    void clearCacheButton()
    {
        QFETCH(bool, validCache);

        DialogCore fixture;
        // Without this reset the core has no valid cache, which the next comparison confirms.
        if (validCache)
            QVERIFY(fixture.core()->resetLocalCache(true));
        QCOMPARE(fixture.core()->isValidCache(), validCache);
        SettingsDialog dialog(fixture.core());
        auto *clear = child<QPushButton>(dialog, QStringLiteral("m_clearPushButton"));
        auto *path = child<QLineEdit>(dialog, QStringLiteral("m_cachePathLineEdit"));
        // When the dialog opens, the button is enabled only if the cache is valid.
        QCOMPARE(clear->isEnabled(), validCache);
        QCOMPARE(path->text(), fixture.settings().localCachePath());
        // isHidden() looks at the widget's own state. isVisible() would be false here in any case,
        // because the dialog is not shown.
        QVERIFY(child<QLabel>(dialog, QStringLiteral("m_clearCacheProgressLabel"))->isHidden());
        QVERIFY(child<QProgressBar>(dialog, QStringLiteral("m_clearCacheProgressBar"))->isHidden());

        // Only the path in use can be cleared.
        const QString current = path->text();
        path->setText(current + QLatin1String("/other"));
        QVERIFY(!clear->isEnabled());
        path->setText(current);
        // Expected in both rows, so this check does not depend on validCache.
        QVERIFY(clear->isEnabled());

        dialog.showClearCacheProgress(true);
        QVERIFY(!child<QLabel>(dialog, QStringLiteral("m_clearCacheProgressLabel"))->isHidden());
        QVERIFY(!child<QProgressBar>(dialog, QStringLiteral("m_clearCacheProgressBar"))->isHidden());
    }

    // Clearing is remembered for the life of the dialog: after it, putting the path back no longer
    // enables the button.
    void clearedCacheStaysCleared()
    {
        DialogCore fixture;
        QVERIFY(fixture.core()->resetLocalCache(true));
        SettingsDialog dialog(fixture.core());
        auto *clear = child<QPushButton>(dialog, QStringLiteral("m_clearPushButton"));
        auto *path = child<QLineEdit>(dialog, QStringLiteral("m_cachePathLineEdit"));
        bool enabledWhileClearing = false;
        // The handler runs during click(), so it sees the button as it is at the moment of the
        // signal: still enabled. It is disabled by the time click() returns.
        connect(&dialog, &SettingsDialog::clearLocalCacheClicked, this, [&] {
            enabledWhileClearing = clear->isEnabled();
        });

        clear->click();
        QVERIFY(enabledWhileClearing);
        QVERIFY(!clear->isEnabled());
        const QString current = path->text();
        // Changes the path and restores it, the same steps that enable the button again in
        // clearCacheButton().
        path->setText(current + QLatin1String("/other"));
        path->setText(current);
        QVERIFY(!clear->isEnabled());
    }

    // An empty informative text means there is no question to ask. Where there is one, the test
    // answers Yes, and enabledAfterwards is the state after that answer.
    void repositoryTest_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<bool>("enabledAfterwards");

        const QString success = QStringLiteral("The repository was tested successfully.");
        const QString failure = QStringLiteral("An error occurred while testing this repository.");
        QTest::newRow("good and enabled") << QStringLiteral("good") << true << success << QString() << true;
        // A working but disabled repository leads to the offer to enable it, and Yes ticks its
        // box.
        QTest::newRow("good and disabled") << QStringLiteral("good") << false << success
            << QStringLiteral("Do you want to enable the repository?") << true;
        QTest::newRow("empty address") << QStringLiteral("empty") << true << failure
            << QStringLiteral("Do you want to disable the repository?") << false;
        // The repository is broken but already disabled, so nothing is offered and it stays
        // disabled.
        QTest::newRow("empty address, disabled") << QStringLiteral("empty") << false << failure
            << QString() << false;
        QTest::newRow("missing catalogue") << QStringLiteral("missing") << true << failure
            << QStringLiteral("Do you want to disable the repository?") << false;
        QTest::newRow("server asks") << QStringLiteral("server") << true << success << QString() << true;
        QTest::newRow("proxy asks") << QStringLiteral("proxy") << true << success << QString() << true;
    }

    void repositoryTest()
    {
        QFETCH(QString, setup);
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        QFETCH(QString, informative);
        QFETCH(bool, enabledAfterwards);

        // The proxy credentials reach the process-wide downloader factory.
        const auto restore = qScopeGuard([] { ZvUpdater::FileDownloaderFactory::setProxyFactory(nullptr); });

        HttpTestServer server;
        HttpTestServer::Route route;
        route.body = "<Updates/>";
        // The login is set on the route, so the server itself asks for it; the proxy case below
        // sets credentials on the whole server instead.
        if (setup == QLatin1String("server")) {
            route.user = "alice";
            route.password = "s3cr3t";
        }
        server.setRoute("/repo/Updates.xml", route);

        DialogCore fixture;
        if (setup == QLatin1String("proxy")) {
            server.setProxyCredentials("carol", "pr0xy");
            fixture.settings().setProxyType(Settings::ManualProxyType);
            // The test server acts as its own proxy: requests for its URLs are sent to its own
            // port and must carry carol's credentials.
            fixture.settings().setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                QStringLiteral("127.0.0.1"), server.port()));
        }
        // No route is set for /gone, so the server answers Not Found.
        const QString url = server.url(setup == QLatin1String("missing") ? QStringLiteral("/gone")
                                                                         : QStringLiteral("/repo"));
        Repository repository(setup == QLatin1String("empty") ? QUrl() : QUrl(url), false);
        repository.setEnabled(enabled);
        // Must precede the dialog, which reads the repositories when it is built.
        fixture.settings().setUserRepositories({ repository });

        SettingsDialog dialog(fixture.core());
        // The test button works on the current item and is enabled only on a repository row.
        treeOf(dialog)->setCurrentItem(group(dialog, UserGroup)->child(0));

        // Stays empty unless one of the two login dialogs opens, which the last branch of this
        // test relies on.
        QString credentialsAsked;
        // All the answers are registered before the click further down, because the modal dialogs
        // open and have to be closed while that click is still running.
        KarvoTest::answerModal<Karvo::ServerAuthenticationDialog>(&dialog,
            [&](Karvo::ServerAuthenticationDialog *credentials) {
            credentialsAsked = credentials->windowTitle();
            credentials->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(QStringLiteral("alice"));
            credentials->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("s3cr3t"));
            credentials->accept();
        });
        KarvoTest::answerModal<Karvo::ProxyCredentialsDialog>(&dialog,
            [&](Karvo::ProxyCredentialsDialog *credentials) {
            credentialsAsked = credentials->windowTitle();
            credentials->setUserName(QStringLiteral("carol"));
            credentials->setPassword(QStringLiteral("pr0xy"));
            credentials->accept();
        });
        bool busyWhileAsking = false;
        // Filled in by the handler below, since the message box can no longer be inspected once
        // the click has returned.
        QMessageBox::StandardButtons buttons;
        QString shownText, shownInformative, details;
        KarvoTest::answerModal<QMessageBox>(&dialog, [&](QMessageBox *box) {
            // Taken while the box is open: both the pages and the buttons must be locked, so that
            // nothing can be edited or accepted during a test.
            busyWhileAsking = !child<QTabWidget>(dialog, QStringLiteral("tabWidget"))->isEnabled()
                && !child<QDialogButtonBox>(dialog, QStringLiteral("buttonBox"))->isEnabled();
            buttons = box->standardButtons();
            shownText = box->text();
            shownInformative = box->informativeText();
            details = box->detailedText();
            // Says Yes where a question is asked and otherwise uses Close, the only button then.
            // It relies on buttons having been stored just before.
            box->button(buttons.testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Close)->click();
        });
        // Must be created before the click, so that the log output of the repository test is
        // covered.
        const KarvoTest::VerboseLog log;
        click(dialog, QStringLiteral("m_testRepository"));

        // Typed passwords stay out of the log and the box.
        for (const QString &password : { QStringLiteral("s3cr3t"), QStringLiteral("pr0xy") }) {
            QVERIFY(!log.mentions(password));
            QVERIFY(!details.contains(password));
        }
        QVERIFY(busyWhileAsking);
        QCOMPARE(shownText, text);
        QCOMPARE(shownInformative, informative);
        // A question brings Yes and No; a plain report has just Close.
        QCOMPARE(buttons, informative.isEmpty() ? QMessageBox::StandardButtons(QMessageBox::Close)
                                                : QMessageBox::Yes | QMessageBox::No);
        if (setup == QLatin1String("empty"))
            QCOMPARE(details, QStringLiteral("Empty repository URL."));
        if (setup == QLatin1String("missing")) {
            // The digits after the question mark vary, so a pattern is used. The URL is escaped
            // because its dots would otherwise match any character.
            const QRegularExpression notFound(QStringLiteral("^Network error while downloading '%1/Updates\\.xml\\?\\d+': "
                ".*server replied: Not Found\\.$").arg(QRegularExpression::escape(url)));
            // Prints the details on failure, since the bare pattern result would not tell what
            // differed.
            QVERIFY2(notFound.match(details).hasMatch(), qPrintable(details));
        }
        // The lock has to be lifted after success and failure alike, or the dialog would stay
        // unusable.
        QVERIFY(child<QTabWidget>(dialog, QStringLiteral("tabWidget"))->isEnabled());
        QVERIFY(child<QDialogButtonBox>(dialog, QStringLiteral("buttonBox"))->isEnabled());

        QTreeWidgetItem *item = group(dialog, UserGroup)->child(0);
        QCOMPARE(item->checkState(UseColumn), enabledAfterwards ? Qt::Checked : Qt::Unchecked);
        if (setup == QLatin1String("server")) {
            QCOMPARE(credentialsAsked, QStringLiteral("Server Requires Authentication"));
            // The login typed for the server is written back into the repository's row, from where
            // OK can pass it on.
            QCOMPARE(item->text(UsernameColumn), QStringLiteral("alice"));
            QCOMPARE(item->text(PasswordColumn), QStringLiteral("s3cr3t"));
            // The last request is the one repeated with the login. Basic authentication sends user
            // and password joined by a colon and encoded as Base64.
            QCOMPARE(server.requests().last().headers.value("authorization"),
                     "Basic " + QByteArray("alice:s3cr3t").toBase64());
        } else if (setup == QLatin1String("proxy")) {
            QCOMPARE(credentialsAsked, QStringLiteral("Proxy Credentials"));
            // A proxy login travels in its own header, apart from the one for the server.
            QCOMPARE(server.requests().last().headers.value("proxy-authorization"),
                     "Basic " + QByteArray("carol:pr0xy").toBase64());
        } else {
            // No login dialog may appear when neither the server nor the proxy demands
            // credentials.
            QVERIFY(credentialsAsked.isEmpty());
        }
    }
};

KARVO_TEST(TstSettingsDialog)
#include "tst_settingsdialog_gui.moc"
