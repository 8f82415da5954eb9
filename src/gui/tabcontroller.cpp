/*
 * Drives the wizard through its starts and restarts and serves its settings and about buttons.
 * setGui and setManager must both come before init, because the pointers are used unchecked.
 * Settings changed in the dialog are first parked in Private with a flag; restartWizard then moves
 * them into the core, resets it and schedules init again. Clearing the cache runs separately,
 * inside the dialog's own event loop.
 */
#include "tabcontroller.h"

#include "aboutapplicationdialog.h"
#include "introductionpage.h"
#include "packagemanagergui.h"
#include "packagemanagerpage.h"
#include "settingsdialog.h"

#include <common/globals.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QEventLoop>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QTimer>
#include <QtConcurrentRun>

using namespace Karvo;

// Holds the controller's state and owns the wizard handed to setGui. The core is not deleted here
// and must outlive the controller, whose destructor still calls it.
class TabController::Private
{
public:
    ~Private() { delete m_gui; }

    // Clears the introduction page's texts and returns the page; null in a
    // wizard without one.
    IntroductionPage *clearIntroductionPage()
    {
        auto *page = qobject_cast<IntroductionPage *>(m_gui->page(PackageManagerCore::Introduction));
        if (page) {
            page->setMessage(QString());
            page->setErrorMessage(QString());
        }
        return page;
    }

    // Guards the one-time part of init, which runs again on each restart; connecting twice would
    // run every slot twice.
    bool m_init = false;
    QString m_controlScript;
    // A copy of the dialog's result, meaningful only while m_networkSettingsChanged is true.
    Settings m_settings;
    bool m_networkSettingsChanged = false;
    PackageManagerGui *m_gui = nullptr;
    PackageManagerCore *m_core = nullptr;
};

TabController::TabController(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

// The maintenance tool is written while the wizard still exists, since deleting d destroys it.
TabController::~TabController()
{
    d->m_core->writeMaintenanceTool();
    delete d;
}

void TabController::setGui(PackageManagerGui *gui)
{
    d->m_gui = gui;
    connect(d->m_gui, &PackageManagerGui::gotRestarted, this, &TabController::restartWizard);
}

void TabController::setManager(PackageManagerCore *core)
{
    d->m_core = core;
}

void TabController::setControlScript(const QString &script)
{
    d->m_controlScript = script;
}

int TabController::init()
{
    if (!d->m_init) {
        d->m_init = true;
        if (!d->m_controlScript.isEmpty()) {
            d->m_gui->loadControlScript(d->m_controlScript);
            qCDebug(lcInstallerInstallLog) << "Using control script:" << d->m_controlScript;
        }
        connect(d->m_gui, &QWizard::currentIdChanged, this, &TabController::onCurrentIdChanged);
        connect(d->m_gui, &PackageManagerGui::settingsButtonClicked,
                this, &TabController::onSettingsButtonClicked);
        connect(d->m_gui, &PackageManagerGui::aboutApplicationClicked,
                this, &TabController::onAboutApplicationClicked);
    }

    // Texts and fetched state of an earlier run must not show up in the new one.
    if (IntroductionPage *page = d->clearIntroductionPage())
        page->resetFetchedState();

    d->m_gui->restart();
    // A callback of the start page may have closed the wizard already.
    if (d->m_gui->currentId() != -1)
        d->m_gui->setVisible(!d->m_gui->isSilent());
    // Called directly so that the settings button matches the start page whether or not the
    // restart emitted a change. For a closed wizard the id is -1, no page is found and nothing
    // happens.
    onCurrentIdChanged(d->m_gui->currentId());
    return 0;
}

// The parked settings go into the core first, so that the maintenance tool and the reset already
// see the new values. The flag is cleared, so a later restart without changes does not apply them
// again.
void TabController::restartWizard()
{
    if (d->m_networkSettingsChanged) {
        d->m_networkSettingsChanged = false;
        // Only what the settings dialog changes; the rest stays as configured.
        Settings &settings = d->m_core->settings();
        settings.setFtpProxy(d->m_settings.ftpProxy());
        settings.setHttpProxy(d->m_settings.httpProxy());
        settings.setProxyType(d->m_settings.proxyType());
        settings.setUserRepositories(d->m_settings.userRepositories());
        settings.setDefaultRepositories(d->m_settings.defaultRepositories());
        settings.setTemporaryRepositories(d->m_settings.temporaryRepositories(),
                                          d->m_settings.hasReplacementRepos());
        settings.setLocalCachePath(d->m_settings.localCachePath());
        d->m_core->networkSettingsChanged();
    }

    d->m_core->writeMaintenanceTool();
    d->m_core->reset();
    // Waits for the event loop, so the signal handler that led here returns before the wizard
    // starts over.
    QTimer::singleShot(0, this, &TabController::init);
}

// The dialog's signals arrive while exec() runs, so the flag tells afterwards whether anything
// changed. Without a change the wizard keeps its page; otherwise the current run is cancelled and
// restarted.
void TabController::onSettingsButtonClicked()
{
    SettingsDialog dialog(d->m_core);
    dialog.adjustSize();
    connect(&dialog, &SettingsDialog::networkSettingsChanged,
            this, &TabController::onNetworkSettingsChanged);
    connect(&dialog, &SettingsDialog::clearLocalCacheClicked,
            this, &TabController::onClearCacheClicked);
    dialog.exec();

    if (!d->m_networkSettingsChanged)
        return;
    d->m_core->setCanceled();
    d->clearIntroductionPage();
    restartWizard();
}

void TabController::onAboutApplicationClicked()
{
    AboutApplicationDialog dialog(d->m_core);
    dialog.exec();
}

// Clears the cache on a worker thread while the settings dialog waits.
void TabController::onClearCacheClicked()
{
    // sender() is valid only when the dialog's signal invoked this slot, so it must not be called
    // directly.
    auto *dialog = qobject_cast<SettingsDialog *>(sender());
    dialog->setEnabled(false);
    dialog->showClearCacheProgress(true);

    QString error;
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    // Connected before the future is set, so the finished signal cannot be missed.
    connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    // The worker writes to the local error text by reference. That holds because this function
    // does not go on until the work has finished, and it reads the text only afterwards.
    watcher.setFuture(QtConcurrent::run([core = d->m_core, &error] {
        return core->clearLocalCache(&error);
    }));
    if (!watcher.isFinished())
        loop.exec();
    const bool cleared = watcher.result();

    dialog->setEnabled(true);
    dialog->showClearCacheProgress(false);

    // Shown directly: unattended answers do not reach it.
    QMessageBox box(dialog);
    box.setWindowModality(Qt::WindowModal);
    box.setStandardButtons(QMessageBox::Close);
    box.setIcon(cleared ? QMessageBox::Information : QMessageBox::Critical);
    box.setText(cleared ? tr("Cache cleared successfully!") : error);
    box.exec();
}

void TabController::onCurrentIdChanged(int newId)
{
    if (auto *page = qobject_cast<PackageManagerPage *>(d->m_gui->page(newId)))
        d->m_gui->requestSettingsButtonByInstaller(page->settingsButtonRequested());
}

void TabController::onNetworkSettingsChanged(const Settings &settings)
{
    // Only stored here, as the dialog is still open; onSettingsButtonClicked applies it once
    // exec() has returned.
    d->m_settings = settings;
    d->m_networkSettingsChanged = true;
}
