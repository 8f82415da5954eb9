/*
 * Chooses the mode of a maintenance tool and loads the package metadata before the wizard moves
 * on. The radio buttons change the core's mode through switchMode(); Next calls validatePage(),
 * which fetches for the current mode and lets the wizard continue only on success.
 * m_updatesFetched and m_allPackagesFetched remember a finished fetch, so coming back does not
 * repeat it until a component reset or changed network settings clear them. Meanwhile signals from
 * the core drive the progress bar and its label.
 */
#include "introductionpage.h"

#include "packagemanagergui.h"

#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QVBoxLayout>

namespace Karvo {

IntroductionPage::IntroductionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("IntroductionPage"));

    auto *layout = new QVBoxLayout(this);
    // A margin of -1 stands for the style's default, so only the left margin goes when the page
    // list is shown.
    if (core->settings().wizardShowPageList())
        layout->setContentsMargins(0, -1, -1, -1);

    m_msgLabel = new QLabel(this);
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    layout->addWidget(m_msgLabel);

    // Adding the three radio buttons to this widget's layout gives them one parent, and Qt keeps
    // at most one of such sibling radio buttons checked.
    auto *widget = new QWidget(this);
    auto *boxLayout = new QVBoxLayout(widget);

    m_packageManager = new QRadioButton(tr("&Add or remove components"), this);
    m_packageManager->setObjectName(QStringLiteral("PackageManagerRadioButton"));
    boxLayout->addWidget(m_packageManager);
    connect(m_packageManager, &QAbstractButton::toggled, this, &IntroductionPage::setPackageManager);

    m_updateComponents = new QRadioButton(tr("&Update components"), this);
    m_updateComponents->setObjectName(QStringLiteral("UpdaterRadioButton"));
    boxLayout->addWidget(m_updateComponents);
    connect(m_updateComponents, &QAbstractButton::toggled, this, &IntroductionPage::setUpdater);

    m_removeAllComponents = new QRadioButton(tr("&Remove all components"), this);
    m_removeAllComponents->setObjectName(QStringLiteral("UninstallerRadioButton"));
    boxLayout->addWidget(m_removeAllComponents);
    connect(m_removeAllComponents, &QAbstractButton::toggled, this, &IntroductionPage::setUninstaller);
    // toggled also fires with false, so picking another action withdraws the complete
    // uninstallation.
    connect(m_removeAllComponents, &QAbstractButton::toggled,
        core, &PackageManagerCore::setCompleteUninstallation);

    boxLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_label = new QLabel(this);
    m_label->setWordWrap(true);
    m_label->setObjectName(QStringLiteral("InformationLabel"));
    m_label->setText(tr("Retrieving information from remote installation sources..."));
    boxLayout->addWidget(m_label);

    m_progressBar = new QProgressBar(this);
    // A range of 0 to 0 shows a busy indicator until setTotalProgress() supplies a real maximum.
    m_progressBar->setRange(0, 0);
    m_progressBar->setObjectName(QStringLiteral("InformationProgressBar"));
    boxLayout->addWidget(m_progressBar);

    boxLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));

    m_errorLabel = new QLabel(this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::RichText);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
        | Qt::LinksAccessibleByKeyboard);
    m_errorLabel->setObjectName(QStringLiteral("ErrorLabel"));
    boxLayout->addWidget(m_errorLabel);

    layout->addWidget(widget);
    layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding));

    if (core->isInstaller()) {
        setColoredTitle(tr("Welcome"));
        setText(tr("Welcome to the %1 Setup.").arg(productName()));
    } else {
        setColoredTitle(tr("Maintenance Actions"));
        setText(tr("Select from following options, which way you want to proceed."));
    }

    connect(core, &PackageManagerCore::metaJobProgress, this, &IntroductionPage::onProgressChanged);
    connect(core, &PackageManagerCore::metaJobTotalProgress, this, &IntroductionPage::setTotalProgress);
    connect(core, &PackageManagerCore::metaJobInfoMessage, this, &IntroductionPage::setMessage);
    connect(core, &PackageManagerCore::coreNetworkSettingsChanged,
        this, &IntroductionPage::onCoreNetworkSettingsChanged);
    // A fetch for one mode drops the components that the other mode fetched.
    connect(core, &PackageManagerCore::startAllComponentsReset, this, [this] {
        if (packageManagerCore()->isUpdater())
            m_allPackagesFetched = false;
    });
    connect(core, &PackageManagerCore::startUpdaterComponentsReset, this, [this] {
        if (!packageManagerCore()->isUpdater())
            m_updatesFetched = false;
    });

    m_updateComponents->setEnabled(!m_noValidRepository);
}

void IntroductionPage::setText(const QString &text)
{
    m_msgLabel->setText(text);
}

// Makes the next validatePage() fetch again and stops entering() from disabling the package
// manager button after a forced update.
void IntroductionPage::resetFetchedState()
{
    m_updatesFetched = false;
    m_allPackagesFetched = false;
    m_forceUpdate = false;
}

void IntroductionPage::initializePage()
{
    PackageManagerCore *core = packageManagerCore();
    const bool repositoriesAvailable = core->validRepositoriesAvailable();

    if (core->isPackageManager()) {
        m_packageManager->setChecked(true);
    } else if (core->isUpdater()) {
        m_updateComponents->setChecked(true);
    } else if (core->isUninstaller()) {
        // A tool in uninstaller mode proposes removal only if the core reports a user-set marker
        // or no repository is usable. Otherwise the package manager button is checked, and its
        // toggled signal switches the core to that mode right here.
        if (core->isUserSetBinaryMarker() || !repositoriesAvailable) {
            m_removeAllComponents->setChecked(true);
            // Set directly as well, because a button that is already checked emits no toggled.
            core->setCompleteUninstallation(true);
        } else {
            m_packageManager->setChecked(true);
        }
        // Has to be stored before the next call, which reads it to enable or disable two of the
        // buttons.
        m_noValidRepository = !repositoriesAvailable;
        setMaintainerToolsEnabled(true);
    }
}

// Called by the wizard on Next; false keeps the user on this page. Removal needs no metadata, so
// it passes at once. For the rest, completeness starts as false and turns true only after a
// successful fetch; an updater also needs at least one root item.
bool IntroductionPage::validatePage()
{
    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller())
        return true;

    setComplete(false);
    setErrorMessage(QString());

    // An offline-only installer is exempt from the need for a repository; the other modes that get
    // here stop without one.
    const bool offlineOnlyInstaller = core->isInstaller() && core->isOfflineOnly();
    if (!offlineOnlyInstaller && !core->validRepositoriesAvailable()) {
        setErrorMessage(QLatin1String("<font color=\"red\">")
            + tr("At least one valid and enabled repository required for this action to succeed.")
            + QLatin1String("</font>"));
        return isComplete();
    }

    setSettingsButtonEnabled(false);
    if (core->isMaintainer()) {
        // A maintenance tool keeps its choices visible but locked, so that the mode cannot be
        // changed by a click during the fetch.
        showAll();
        setMaintenanceToolsEnabled(false);
    } else {
        showMetaInfoUpdate();
    }

    if (core->isUpdater()) {
        if (!m_updatesFetched) {
            m_updatesFetched = core->fetchRemotePackagesTree();
            if (!m_updatesFetched)
                setErrorMessage(fetchError());
        }
        if (m_updatesFetched) {
            // A fetch can succeed and still bring no update. The page then stays incomplete, and
            // the next attempt does not fetch again.
            if (core->components(PackageManagerCore::RootItems).isEmpty())
                setErrorMessage(QStringLiteral("<b>%1</b>").arg(tr("No updates available.")));
            else
                setComplete(true);
        }
    } else {
        if (!m_allPackagesFetched) {
            m_allPackagesFetched = core->fetchRemotePackagesTree();
            if (!m_allPackagesFetched) {
                QString error = fetchError();
                if (core->status() == PackageManagerCore::ForceUpdate) {
                    error = tr("There is an important update available. Please select '%1' first")
                        .arg(m_updateComponents->text().remove(QLatin1Char('&')));
                    // Makes entering() lock the package manager button. The queued calls below run
                    // once control is back in the event loop, after this method has unlocked the
                    // buttons, so the lock is the last word.
                    m_forceUpdate = true;
                    // Checking the button switches to the updater, whose entering
                    // clears the label; the text is shown again after it.
                    QMetaObject::invokeMethod(m_updateComponents, "setChecked",
                        Qt::QueuedConnection, Q_ARG(bool, true));
                    QMetaObject::invokeMethod(this, "setErrorMessage",
                        Qt::QueuedConnection, Q_ARG(QString, error));
                }
                setErrorMessage(error);
            }
        }
        if (m_allPackagesFetched)
            setComplete(true);
    }

    if (core->isMaintainer()) {
        // Reached after success and failure alike, so that the buttons and settings locked for the
        // fetch are given back.
        showMaintenanceTools();
        setMaintenanceToolsEnabled(true);
    } else {
        hideAll();
    }
    setSettingsButtonEnabled(true);

    return isComplete();
}

// The core's error text can carry a server's or a catalogue's words. A fetch
// whose repositories were all read and offer no package leaves it empty.
QString IntroductionPage::fetchError() const
{
    const QString error = packageManagerCore()->error();
    if (error.isEmpty())
        return tr("No components are available from the repositories.");
    // The error label renders rich text; escaping makes a message such as "a < b" appear literally
    // instead of as markup.
    return error.toHtmlEscaped();
}

int IntroductionPage::nextId() const
{
    if (packageManagerCore()->isUninstaller())
        return PackageManagerCore::ReadyForInstallation;
    return PackageManagerPage::nextId();
}

// Also called by switchMode(), not only on arrival. Marking the page complete makes Next available
// again after a failure, which is what lets the user retry the fetch.
void IntroductionPage::entering()
{
    setComplete(true);
    showWidgets(false);
    setMessage(QString());
    setErrorMessage(QString());
    setButtonText(QWizard::CancelButton, tr("&Quit"));

    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);

    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller() || core->isMaintainer()) {
        showMaintenanceTools();
        setMaintenanceToolsEnabled(true);
    }
    // Must follow setMaintenanceToolsEnabled(true), which would enable the button again.
    if (m_forceUpdate)
        m_packageManager->setEnabled(false);
    setSettingsButtonRequested(!core->isOfflineOnly());
}

void IntroductionPage::leaving()
{
    m_progressBar->setValue(0);
    m_progressBar->setRange(0, 0);
    const PackageManagerGui *wizardWindow = gui();
    setButtonText(QWizard::CancelButton,
        wizardWindow ? wizardWindow->defaultButtonText(QWizard::CancelButton) : QString());
}

// Other repositories may apply now, so earlier fetches no longer count. Without a valid one,
// checking the remove button takes the tool into uninstaller mode through its toggled signal.
void IntroductionPage::onCoreNetworkSettingsChanged()
{
    resetFetchedState();

    PackageManagerCore *core = packageManagerCore();
    if (core->isUninstaller() || core->isMaintainer()) {
        m_noValidRepository = !core->validRepositoriesAvailable();
        setMaintainerToolsEnabled(true);
        m_removeAllComponents->setChecked(m_noValidRepository);
    }
}

void IntroductionPage::setMessage(const QString &msg)
{
    m_label->setText(msg);
}

void IntroductionPage::onProgressChanged(int progress)
{
    m_progressBar->setValue(progress);
}

void IntroductionPage::setTotalProgress(int totalProgress)
{
    m_progressBar->setRange(0, totalProgress);
}

// Expects ready markup, since the label shows rich text; fetchError() escapes foreign text for it.
// The palette follows the core's status at the time of the call, not the message.
void IntroductionPage::setErrorMessage(const QString &error)
{
    QPalette palette;
    if (packageManagerCore()->status() == PackageManagerCore::Failure)
        palette.setBrush(QPalette::WindowText, Qt::red);
    else
        palette.setBrush(QPalette::WindowText, palette.windowText().color());

    m_errorLabel->setText(error);
    m_errorLabel->setPalette(palette);
}

void IntroductionPage::setUpdater(bool value)
{
    switchMode(value, &PackageManagerCore::setUpdater);
}

void IntroductionPage::setUninstaller(bool value)
{
    switchMode(value, &PackageManagerCore::setUninstaller);
}

void IntroductionPage::setPackageManager(bool value)
{
    switchMode(value, &PackageManagerCore::setPackageManager);
}

// A change of choice calls this with false for the old button and with true for the new one; only
// the latter switches. entering() runs first and so still sees the old mode. The setter comes
// before the signal and the page list update, so that both find the new mode.
void IntroductionPage::switchMode(bool value, void (PackageManagerCore::*setter)())
{
    if (!value)
        return;

    entering();
    PackageManagerGui *wizardWindow = gui();
    if (wizardWindow)
        wizardWindow->requestSettingsButtonByInstaller(true);
    (packageManagerCore()->*setter)();
    emit packageManagerCoreTypeChanged();
    if (wizardWindow)
        wizardWindow->updatePageListWidget();
}

void IntroductionPage::setSettingsButtonEnabled(bool enabled)
{
    if (PackageManagerGui *wizardWindow = gui())
        wizardWindow->setSettingsButtonEnabled(enabled);
}

// Null while the page is in no wizard or in one of another class, so callers test the result.
PackageManagerGui *IntroductionPage::gui() const
{
    return qobject_cast<PackageManagerGui *>(wizard());
}

void IntroductionPage::showAll()
{
    showWidgets(true);
}

void IntroductionPage::hideAll()
{
    showWidgets(false);
}

// Leaves the message and error labels alone, so an error text stays visible after hideAll().
void IntroductionPage::showWidgets(bool show)
{
    m_label->setVisible(show);
    m_progressBar->setVisible(show);
    m_packageManager->setVisible(show);
    m_updateComponents->setVisible(show);
    m_removeAllComponents->setVisible(show);
}

void IntroductionPage::showMetaInfoUpdate()
{
    showWidgets(false);
    m_label->setVisible(true);
    m_progressBar->setVisible(true);
}

void IntroductionPage::showMaintenanceTools()
{
    showWidgets(true);
    m_label->setVisible(false);
    m_progressBar->setVisible(false);
}

// The remove button follows enable alone; the other two also need a valid repository.
void IntroductionPage::setMaintenanceToolsEnabled(bool enable)
{
    setMaintainerToolsEnabled(enable);
    m_removeAllComponents->setEnabled(enable);
}

void IntroductionPage::setMaintainerToolsEnabled(bool enable)
{
    m_packageManager->setEnabled(enable && !m_noValidRepository);
    m_updateComponents->setEnabled(enable && !m_noValidRepository);
}

} // namespace Karvo
