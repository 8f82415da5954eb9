/*
 * Drives the wizard and its controller through the dialogs that open on top of them: the settings
 * dialog, the about box and the login prompt of a protected repository. Each test builds a Run,
 * which joins a core, a two-page wizard and a TabController over a loopback server. A modal dialog
 * blocks the call that opens it, so its answer is arranged before that call and the results are
 * checked after it returns. Effects are read back from the core's settings, the introduction
 * page's labels and the requests that the servers received.
 */
#include "archivefixture.h"
#include "embeddedconfig.h"
#include "httptestserver.h"
#include "modalanswer.h"
#include "testcore.h"
#include "testregistry.h"
#include "verboselog.h"

#include <common/binarycontent.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <gui/aboutapplicationdialog.h>
#include <gui/introductionpage.h>
#include <gui/packagemanagergui.h>
#include <gui/serverauthenticationdialog.h>
#include <gui/settingsdialog.h>
#include <gui/tabcontroller.h>
#include <updater/filedownloaderfactory.h>
#include <updater/localpackagehub.h>

#include <QAbstractItemModel>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

#include <sys/stat.h>

using Karvo::PackageManagerCore;
using Karvo::Repository;
using Karvo::Settings;
using KarvoTest::HttpTestServer;

namespace {

// Two tests search the verbose log for this text, so it must be a word that would not turn up
// there for another reason.
const QString scPassword = QStringLiteral("s3cr3t");

// The introduction page and one page after it.
class DialogWizard : public Karvo::PackageManagerGui
{
public:
    explicit DialogWizard(PackageManagerCore *core)
        : PackageManagerGui(core)
    {
        // The wizard owns the pages once they are set. Two pages are enough here, because a
        // successful next() from the introduction only needs somewhere to arrive.
        setPage(PackageManagerCore::Introduction, new Karvo::IntroductionPage(core));
        auto *target = new Karvo::PackageManagerPage(core);
        target->setObjectName(QStringLiteral("TargetDirectoryPage"));
        setPage(PackageManagerCore::TargetDirectory, target);
    }

    // The cast is unchecked and holds because the constructor put an IntroductionPage under this
    // id.
    Karvo::IntroductionPage *introduction() const
    {
        return static_cast<Karvo::IntroductionPage *>(page(PackageManagerCore::Introduction));
    }

    // The label is found by its object name, so callers pass a name that exists on the page, such
    // as "ErrorLabel".
    QString introductionText(const QString &label) const
    {
        return introduction()->findChild<QLabel *>(label)->text();
    }
};

// One package "a" below "/repo/" on a loopback server, optionally behind
// basic authentication.
void serveRepository(HttpTestServer &server, const QTemporaryDir &temp, bool protect = false)
{
    // The archive comes first, because the index below has to carry its SHA-1 sum.
    const QString archive = temp.filePath(QStringLiteral("ameta.7z"));
    const QString error = writeFixtureArchive(archive, { { FixtureEntry::File, QStringLiteral("a/readme.txt"),
                                                           QString(), "a" } });
    // The fixture writer reports a failure as a non-empty string. This helper is not a test
    // function, so it ends the program with qFatal rather than letting a test go on without its
    // repository.
    QFile file(archive);
    if (!error.isEmpty() || !file.open(QIODevice::ReadOnly))
        qFatal("Cannot write the meta archive: %s", qPrintable(error));
    const QByteArray meta = file.readAll();

    // One route object is filled and registered three times. Credentials set here therefore go
    // with every path, and only the body changes in between.
    HttpTestServer::Route route;
    if (protect) {
        route.user = "alice";
        route.password = scPassword.toUtf8();
    }
    route.body = meta;
    server.setRoute("/repo/a/1.0meta.7z", route);
    // The name and version in the index match the archive's path: package "a" in version "1.0"
    // gives "a/1.0meta.7z". Changing one without the other would leave the index pointing at
    // nothing.
    route.body = "<Updates><ApplicationName>Product</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>"
                 "<PackageUpdate><Name>a</Name><Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate>"
                 "<SHA1>" + QCryptographicHash::hash(meta, QCryptographicHash::Sha1).toHex()
                 + "</SHA1></PackageUpdate></Updates>";
    server.setRoute("/repo/Updates.xml", route);
    // A repository without packages, which changedSettingsStartOver() adds as the user's own. Its
    // application name and the main repository's are the same.
    route.body = "<Updates><ApplicationName>Product</ApplicationName></Updates>";
    server.setRoute("/user/Updates.xml", route);
}

// A graphical run's core, controller and wizard over the repository.
class Run
{
public:
    // The mode only decides whether package "a" is recorded as installed and the core turned into
    // a package manager; everything else is the same for both. Tests that stay on the introduction
    // page can pass a server without routes.
    explicit Run(const HttpTestServer &server, const QString &mode = QStringLiteral("installer"))
        : m_config(KarvoTest::installerConfig(QStringLiteral("<Publisher>Example Ltd.</Publisher>")))
    {
        m_core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("TargetDir"), targetDir() } });
        QDir().mkpath(targetDir());
        // The record is on disk before the core changes its mode. Its application name and version
        // equal those that serveRepository() puts into the index.
        if (mode == QLatin1String("packagemanager")) {
            ZvUpdater::LocalPackageHub installed;
            installed.setFileName(targetDir() + QLatin1String("/components.xml"));
            installed.setApplicationName(QStringLiteral("Product"));
            installed.setApplicationVersion(QStringLiteral("1.0"));
            installed.addPackage(QStringLiteral("a"), QStringLiteral("1.0"), QStringLiteral("a"), {}, QString(), 0,
                {}, {}, false, false, 0, QString(), true, false, QString());
            installed.writeToDisk();
            m_core->setPackageManager();
        }
        m_core->disableWriteMaintenanceTool();
        // The cache lies in the run's own temporary directory, so no run finds what another one
        // downloaded.
        m_core->settings().setLocalCachePath(m_temp.filePath(QStringLiteral("cache")));
        m_core->settings().setDefaultRepositories({ Repository(QUrl(server.url(QStringLiteral("/repo"))), true) });

        // The controller gets the core first, then the wizard built on that same core, and init()
        // comes last because it needs both.
        m_controller.setManager(m_core.get());
        m_wizard = new DialogWizard(m_core.get());
        m_controller.setGui(m_wizard);
        m_controller.init();
    }

    // The proxy factory is static and outlives the run. Without this reset, a proxy set through
    // the settings dialog would stay in force for the tests that follow.
    ~Run() { ZvUpdater::FileDownloaderFactory::setProxyFactory(nullptr); }

    PackageManagerCore *core() const { return m_core.get(); }
    DialogWizard *wizard() const { return m_wizard; }
    QString targetDir() const { return m_temp.filePath(QStringLiteral("target")); }

private:
    // Members are destroyed in reverse order: the controller goes before the core it was given,
    // and the temporary directory goes last, after everything that keeps files in it.
    QTemporaryDir m_temp;
    KarvoTest::EmbeddedConfig m_config;
    std::unique_ptr<PackageManagerCore> m_core;
    DialogWizard *m_wizard = nullptr;
    TabController m_controller;
};

// Looks a widget up by object name and ends the program with that name when it is missing, so
// callers can use the result without a null check.
template <typename T>
T *child(const QWidget *parent, const QString &name)
{
    T *widget = parent->findChild<T *>(name);
    if (!widget)
        qFatal("No widget %s", qPrintable(name));
    return widget;
}

// Opens the settings dialog from the wizard and lets `change` work on it;
// the dialog is closed with OK when `accept`, else with Cancel.
void changeSettings(DialogWizard *wizard, std::function<void(SettingsDialog *)> change, bool accept = true)
{
    // The timer has to be armed before the signal is emitted, since the dialog runs its own event
    // loop inside that emission. The lambda may capture by reference for the same reason: the
    // locals are still alive while the dialog is open.
    std::unique_ptr<QTimer> answer(KarvoTest::answerModal<SettingsDialog>(nullptr,
        [&](SettingsDialog *dialog) {
            change(dialog);
            accept ? dialog->accept() : dialog->reject();
        }));
    emit wizard->settingsButtonClicked();
}

} // namespace

class TstTabControllerDialogs : public QObject
{
    Q_OBJECT

private slots:
    void closedWithoutChange_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void closedWithoutChange()
    {
        QFETCH(bool, accept);

        HttpTestServer server;
        Run run(server);
        // The spies start after the run is set up, so signals from its start do not count.
        QSignalSpy status(run.core(), &PackageManagerCore::statusChanged);
        QSignalSpy page(run.wizard(), &QWizard::currentIdChanged);
        const Settings before = run.core()->settings();

        changeSettings(run.wizard(), [](SettingsDialog *dialog) {
            if (!dialog->isVisible())
                qFatal("The settings dialog is not shown");
        }, accept);
        // A return to the introduction may still be waiting in the event queue. Without this call,
        // the empty spies below would prove nothing about it.
        QCoreApplication::processEvents();

        QVERIFY(status.isEmpty());
        QVERIFY(page.isEmpty());
        QCOMPARE(run.core()->settings().proxyType(), before.proxyType());
    }

    void changedSettingsStartOver_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("installer") << QStringLiteral("installer");
        QTest::newRow("maintenance tool") << QStringLiteral("packagemanager");
    }

    // A real change of proxy and repositories must throw the current round away: the core is
    // canceled and made ready again, and the wizard returns to a clean introduction page. In
    // maintenance mode the settings must reach the disk as well.
    void changedSettingsStartOver()
    {
        QFETCH(QString, mode);

        const QTemporaryDir temp;
        HttpTestServer server;
        // The second server plays the proxy and has the same content. Requests meant for the first
        // one are answered here, so a silent first server shows that the proxy was used.
        HttpTestServer proxy;
        serveRepository(server, temp);
        serveRepository(proxy, temp);
        Run run(server, mode);
        // Kept to show below that taking over the new settings does not lose the cache path.
        const QString cachePath = run.core()->settings().localCachePath();
        // Both labels get a text first, so that finding them empty later shows that they were
        // cleared.
        run.wizard()->introduction()->setMessage(QStringLiteral("Old message"));
        run.wizard()->introduction()->setErrorMessage(QStringLiteral("Old error"));
        QSignalSpy status(run.core(), &PackageManagerCore::statusChanged);
        const KarvoTest::VerboseLog log;

        changeSettings(run.wizard(), [&](SettingsDialog *dialog) {
            child<QRadioButton>(dialog, QStringLiteral("m_manualProxySettings"))->click();
            child<QLineEdit>(dialog, QStringLiteral("m_httpProxy"))->setText(QStringLiteral("127.0.0.1"));
            child<QSpinBox>(dialog, QStringLiteral("m_httpProxyPort"))->setValue(proxy.port());
            auto *tree = child<QTreeWidget>(dialog, QStringLiteral("m_repositoriesView"));
            // The new entry goes below the current item, so the third group, the one for user
            // repositories, has to be selected before the click.
            tree->setCurrentItem(tree->topLevelItem(2));
            child<QPushButton>(dialog, QStringLiteral("m_addRepository"))->click();
            // Row 0 of the group exists only after the click above. Columns 4, 2 and 3 take the
            // address, the user name and the password.
            QAbstractItemModel *model = tree->model();
            const QModelIndex group = model->index(2, 0);
            model->setData(model->index(0, 4, group), server.url(QStringLiteral("/user")));
            model->setData(model->index(0, 2, group), QStringLiteral("bob"));
            model->setData(model->index(0, 3, group), scPassword);
        });

        // Only the change to Canceled is signalled. The core is Unfinished again by the time the
        // dialog call returns, and no second signal announces that.
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.first().first().toInt(), int(PackageManagerCore::Canceled));
        QCOMPARE(run.core()->status(), PackageManagerCore::Unfinished);

        const Settings &settings = run.core()->settings();
        QCOMPARE(settings.proxyType(), Settings::ManualProxyType);
        QCOMPARE(settings.httpProxy().hostName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(settings.httpProxy().port(), proxy.port());
        QCOMPARE(settings.userRepositories().count(), 1);
        QCOMPARE(settings.userRepositories().cbegin()->password(), scPassword);
        // From here on, the values that the dialog did not touch: they must survive the change of
        // the others.
        QCOMPARE(settings.defaultRepositories().count(), 1);
        QCOMPARE(settings.localCachePath(), cachePath);
        QCOMPARE(settings.publisher(), QStringLiteral("Example Ltd."));
        QCOMPARE(settings.applicationName(), QStringLiteral("Product"));

        // The saved network settings can contain passwords, so the file must be open to its owner
        // alone. The mask 0777 drops the file type bits from the mode before the comparison.
        if (mode != QLatin1String("installer")) {
            struct stat network;
            QCOMPARE(::stat(QFile::encodeName(run.targetDir() + QLatin1String("/network.xml")).constData(),
                            &network), 0);
            QCOMPARE(network.st_mode & 0777, mode_t(0600));
        }

        // The status was right at once, but the wizard's way back is only checked after pending
        // events have been handled.
        QCoreApplication::processEvents();
        QCOMPARE(run.wizard()->currentId(), int(PackageManagerCore::Introduction));
        QCOMPARE(run.wizard()->introductionText(QStringLiteral("InformationLabel")), QString());
        QCOMPARE(run.wizard()->introductionText(QStringLiteral("ErrorLabel")), QString());

        // The next fetch goes through the new proxy only.
        run.wizard()->next();
        // On failure, the text of the page's error label is printed as the reason.
        QVERIFY2(run.wizard()->currentId() == int(PackageManagerCore::TargetDirectory),
                 qPrintable(run.wizard()->introductionText(QStringLiteral("ErrorLabel"))));
        QVERIFY(!proxy.requests().isEmpty());
        QVERIFY(server.requests().isEmpty());
        QVERIFY(!log.mentions(scPassword));
    }

    void clearCache_data()
    {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("cleared") << true;
        QTest::newRow("cannot be cleared") << false;
    }

    void clearCache()
    {
        QFETCH(bool, succeeds);

        HttpTestServer server;
        Run run(server);
        // Sets the cache up, so that there is a manifest to clear.
        QVERIFY(run.core()->resetLocalCache(true));
        const QString manifest = run.core()->settings().localCachePath() + QLatin1String("/manifest.json");
        if (!succeeds) {
            // A folder in place of the manifest cannot be removed as a file.
            QFile::remove(manifest);
            // mkpath() fails while a file of that name is still there, so this also covers the
            // removal above.
            QVERIFY(QDir().mkpath(manifest + QLatin1String("/held")));
        }

        // The values are collected while the box is open and compared after the dialog is gone.
        // NoIcon as the start value makes the test fail if no box appears.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString text;
        QMessageBox::StandardButtons buttons;
        bool enabledAfterwards = false;
        changeSettings(run.wizard(), [&](SettingsDialog *dialog) {
            auto *bar = child<QProgressBar>(dialog, QStringLiteral("m_clearCacheProgressBar"));
            // The message box opens on top of the settings dialog, so a second answer is armed
            // from within the first one, again before the click that leads to it.
            std::unique_ptr<QTimer> result(KarvoTest::answerModal<QMessageBox>(nullptr, [&](QMessageBox *box) {
                icon = box->icon();
                text = box->text();
                buttons = box->standardButtons();
                // When the result is reported, the dialog must already be usable again and the bar
                // hidden.
                enabledAfterwards = dialog->isEnabled() && bar->isHidden();
                box->button(QMessageBox::Close)->click();
            }));
            // The filter is in place only around the click, so other moments at which the bar
            // might be shown are not recorded.
            bar->installEventFilter(this);
            m_dialogWhileClearing = dialog;
            child<QPushButton>(dialog, QStringLiteral("m_clearPushButton"))->click();
            bar->removeEventFilter(this);
            // The button stays disabled after either outcome. A failing QVERIFY leaves only this
            // lambda, but the failure still counts for the test.
            QVERIFY(!child<QPushButton>(dialog, QStringLiteral("m_clearPushButton"))->isEnabled());
        }, false);

        QVERIFY(m_progressShownWhileDisabled);
        QVERIFY(enabledAfterwards);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Close));
        QCOMPARE(icon, succeeds ? QMessageBox::Information : QMessageBox::Critical);
        if (succeeds)
            QCOMPARE(text, QStringLiteral("Cache cleared successfully!"));
        else
            QVERIFY2(text.startsWith(QStringLiteral("Cannot remove manifest file: ")), qPrintable(text));
        // Both rows run on the same test object. Without the reset, the first row's result would
        // let the second pass unseen.
        m_progressShownWhileDisabled = false;
    }

    void aboutOnF1()
    {
        HttpTestServer server;
        Run run(server);
        QVERIFY(QTest::qWaitForWindowExposed(run.wizard()));

        QString title;
        std::unique_ptr<QTimer> answer(KarvoTest::answerModal<AboutApplicationDialog>(nullptr,
            [&](AboutApplicationDialog *dialog) {
                title = dialog->windowTitle();
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Close)->click();
            }));
        QTest::keyClick(run.wizard(), Qt::Key_F1);

        // "Product" is the application name of the run's configuration.
        QCOMPARE(title, QStringLiteral("About Product installer"));
        QVERIFY(!QApplication::activeModalWidget());
    }

    void serverAuthenticationInTheWizard_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void serverAuthenticationInTheWizard()
    {
        QFETCH(bool, accept);

        const QTemporaryDir temp;
        HttpTestServer server;
        serveRepository(server, temp, true);
        Run run(server);
        const KarvoTest::VerboseLog log;

        // The prompt appears while next() fetches the repository, so its answer must be waiting
        // beforehand. The fields are filled in both rows, which shows that Cancel discards what
        // was typed.
        std::unique_ptr<QTimer> answer(KarvoTest::answerModal<Karvo::ServerAuthenticationDialog>(nullptr,
            [&](Karvo::ServerAuthenticationDialog *dialog) {
                dialog->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(QStringLiteral("alice"));
                dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(scPassword);
                accept ? dialog->accept() : dialog->reject();
            }));
        run.wizard()->next();

        // A timer that is still running would mean that the prompt never came.
        QVERIFY(!answer->isActive());
        QVERIFY(!log.mentions(scPassword));
        if (!accept) {
            QCOMPARE(run.wizard()->currentId(), int(PackageManagerCore::Introduction));
            QCOMPARE(run.wizard()->introductionText(QStringLiteral("ErrorLabel")),
                     QStringLiteral("Authentication failed for %1.").arg(server.url(QStringLiteral("/repo"))));
            return;
        }
        QCOMPARE(run.wizard()->currentId(), int(PackageManagerCore::TargetDirectory));
        // Basic authentication sends user and password, joined by a colon, in Base64.
        QCOMPARE(server.requests().last().headers.value("authorization"),
                 "Basic " + (QByteArray("alice:") + scPassword.toUtf8()).toBase64());
    }

protected:
    // Notes whether the clearing shows its progress while the dialog is
    // disabled.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sits on the progress bar, and ShowToParent arrives when the bar itself is
        // shown. At that moment the dialog's state is noted; the event is passed on and not
        // swallowed.
        if (event->type() == QEvent::ShowToParent && m_dialogWhileClearing)
            m_progressShownWhileDisabled = !m_dialogWhileClearing->isEnabled();
        return QObject::eventFilter(watched, event);
    }

private:
    // Becomes null when the dialog is destroyed, so the filter cannot touch a dead one.
    QPointer<QWidget> m_dialogWhileClearing;
    bool m_progressShownWhileDisabled = false;
};

KARVO_TEST(TstTabControllerDialogs)
#include "tst_tabcontrollerdialogs_gui.moc"
