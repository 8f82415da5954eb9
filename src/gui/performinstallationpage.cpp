/*
 * Runs the core's job from within a wizard page and shows its progress. entering() resets the
 * page, picks the texts and the job by the core's role and starts the job shortly afterwards; the
 * core's started and finished signals then drive the form's polling. Whether the wizard moves on
 * by itself depends on the details log: while it is open, the user has to press the button. A
 * timer rotates the product images until the page is left.
 */
#include "performinstallationpage.h"

#include "packagemanagergui.h"
#include "performinstallationform.h"

#include <common/loggingutils.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <core/progresscoordinator.h>

#include <QAbstractButton>
#include <QPixmap>

namespace Karvo {

PerformInstallationPage::PerformInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , m_performInstallationForm(new PerformInstallationForm(core, this))
    , m_imageChangeTimer(this)
{
    // Clears the watermark that the base constructor may have set.
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("PerformInstallationPage"));
    updatePageListTitle();

    m_performInstallationForm->setupUi(this);
    m_imageChangeTimer.setObjectName(QStringLiteral("ImageChangeTimer"));
    // Ten seconds for each image.
    m_imageChangeTimer.setInterval(10000);

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    connect(coordinator, &ProgressCoordinator::detailTextChanged,
        m_performInstallationForm, &PerformInstallationForm::appendProgressDetails);
    connect(coordinator, &ProgressCoordinator::detailTextResetNeeded,
        m_performInstallationForm, &PerformInstallationForm::clearDetailsBrowser);
    connect(m_performInstallationForm, &PerformInstallationForm::showDetailsChanged,
        this, &PerformInstallationPage::toggleDetailsWereChanged);

    // Offline generation shares the handlers of an installation; an uninstallation has its own,
    // which add the handling of the Cancel button.
    connect(core, &PackageManagerCore::installationStarted, this, &PerformInstallationPage::installationStarted);
    connect(core, &PackageManagerCore::offlineGenerationStarted,
        this, &PerformInstallationPage::installationStarted);
    connect(core, &PackageManagerCore::installationFinished, this, &PerformInstallationPage::installationFinished);
    connect(core, &PackageManagerCore::offlineGenerationFinished,
        this, &PerformInstallationPage::installationFinished);
    connect(core, &PackageManagerCore::uninstallationStarted,
        this, &PerformInstallationPage::uninstallationStarted);
    connect(core, &PackageManagerCore::uninstallationFinished,
        this, &PerformInstallationPage::uninstallationFinished);
    connect(core, &PackageManagerCore::titleMessageChanged, this, &PerformInstallationPage::setTitleMessage);
    // The list title depends on the core's role, so it is worked out again when the marker
    // changes.
    connect(core, &PackageManagerCore::installerBinaryMarkerChanged,
        this, &PerformInstallationPage::updatePageListTitle);
    connect(this, &PerformInstallationPage::setAutomatedPageSwitchEnabled,
        core, &PackageManagerCore::setAutomatedPageSwitchEnabled);
    connect(&m_imageChangeTimer, &QTimer::timeout, this, &PerformInstallationPage::changeCurrentImage);

    m_performInstallationForm->setDetailsWidgetVisible(true);
    // QWizard shows the Commit button here in place of Next, which is why the texts in this class
    // are set on that button.
    setCommitPage(true);
}

PerformInstallationPage::~PerformInstallationPage()
{
    // The form is also a child of the page. Deleting it here takes it off the child list, so it is
    // not deleted twice, and it goes while its widgets still exist.
    delete m_performInstallationForm;
}

// Until its run has finished: a finished run is not canceled.
bool PerformInstallationPage::isInterruptible() const
{
    return !m_runFinished;
}

bool PerformInstallationPage::isAutoSwitching() const
{
    // An open log means that the user is reading, so the page must not turn by itself.
    return !m_performInstallationForm->isShowingDetails();
}

void PerformInstallationPage::entering()
{
    // Reset on each entry, since the page can hold the result of an earlier run.
    m_runFinished = false;
    setComplete(false);
    // Must come before the verbose toggle below, which opens the log only if it is closed at that
    // point.
    m_performInstallationForm->enableDetails();
    emit setAutomatedPageSwitchEnabled(true);

    changeCurrentImage();
    // With a single image there is nothing to rotate.
    if (packageManagerCore()->settings().productImages().size() > 1)
        m_imageChangeTimer.start();

    if (LoggingHandler::instance().isVerbose())
        m_performInstallationForm->toggleDetails();

    PackageManagerCore *core = packageManagerCore();
    // Names the core method to invoke. The literals live as long as the program, so the delayed
    // lambda can keep the bare pointer.
    const char *job = nullptr;
    if (core->isUninstaller()) {
        setButtonText(QWizard::CommitButton, tr("U&ninstall"));
        setColoredTitle(tr("Uninstalling %1").arg(productName()));
        job = "runUninstaller";
    } else if (core->isPackageManager() || core->isUpdater()) {
        setButtonText(QWizard::CommitButton, tr("&Update"));
        setColoredTitle(tr("Updating components of %1").arg(productName()));
        job = "runPackageUpdater";
    } else if (core->isOfflineGenerator()) {
        setButtonText(QWizard::CommitButton, tr("&Create Offline Installer"));
        setColoredTitle(tr("Creating Offline Installer for %1").arg(productName()));
        job = "runOfflineGenerator";
    } else {
        setButtonText(QWizard::CommitButton, tr("&Install"));
        setColoredTitle(tr("Installing %1").arg(productName()));
        job = "runInstaller";
    }
    // The delay returns control to the event loop, so the page can be drawn before the job begins.
    // With the page as context, the call is dropped if the page is destroyed first.
    QTimer::singleShot(30, this, [this, core, job] {
        // A cancel confirmed before the job starts ends the run as if the
        // job had been canceled at once.
        if (core->status() == PackageManagerCore::Canceled) {
            installationFinished();
            if (auto *gui = qobject_cast<PackageManagerGui *>(wizard()))
                gui->showFinishedPage();
            return;
        }
        QMetaObject::invokeMethod(core, job);
    });
}

// Undoes what entering() and installationFinished() changed: the button gets its default text back
// and the rotation stops.
void PerformInstallationPage::leaving()
{
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    setButtonText(QWizard::CommitButton, gui ? gui->defaultButtonText(QWizard::CommitButton) : QString());
    m_imageChangeTimer.stop();
}

void PerformInstallationPage::setTitleMessage(const QString &title)
{
    setColoredTitle(title);
}

// Steps through the images in key order and wraps around. With a.png, b.png and c.png the first
// call shows a.png, the next b.png, and after c.png, the last key, a.png follows again.
void PerformInstallationPage::changeCurrentImage()
{
    const QMap<QString, QVariant> images = packageManagerCore()->settings().productImages();
    if (images.isEmpty())
        return;
    auto next = images.constBegin();
    if (!m_currentImage.isEmpty() && m_currentImage != images.lastKey()) {
        // Finds the first key after the current one, even if the current one is no longer in the
        // map.
        next = images.upperBound(m_currentImage);
        if (next == images.constEnd())
            next = images.constBegin();
    }
    // A lone image comes up as its own successor and is not loaded again.
    if (next.key() == m_currentImage)
        return;
    m_performInstallationForm->setImageFromFileName(next.key(), next.value().toString());
    // Recorded even if the file could not be loaded, so the rotation moves past it instead of
    // trying it again at each tick.
    m_currentImage = next.key();
}

void PerformInstallationPage::installationStarted()
{
    m_performInstallationForm->startUpdateProgress();
}

// Ends the polling for good or bad results alike. With the log closed the automatic switch takes
// over and the page stays incomplete. With the log open the page becomes complete, and the commit
// button, now labelled like Next, waits for the user.
void PerformInstallationPage::installationFinished()
{
    m_runFinished = true;
    m_performInstallationForm->stopUpdateProgress();
    if (isAutoSwitching())
        return;
    // The log stays open from here on: closing it would turn the automatic switch back on after
    // the run.
    m_performInstallationForm->setDetailsButtonEnabled(false);
    setComplete(true);
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    setButtonText(QWizard::CommitButton, gui ? gui->defaultButtonText(QWizard::NextButton) : QString());
}

void PerformInstallationPage::uninstallationStarted()
{
    installationStarted();
    // An uninstallation cannot be canceled from the button once it has started.
    setCancelButtonEnabled(false);
}

void PerformInstallationPage::uninstallationFinished()
{
    installationFinished();
    // Comes after the shared handling, so Cancel ends up disabled whatever that did to the
    // buttons.
    setCancelButtonEnabled(false);
}

// Passes each change of view on to the core: opening the log stops the automatic page change,
// closing it allows it again.
void PerformInstallationPage::toggleDetailsWereChanged()
{
    emit setAutomatedPageSwitchEnabled(isAutoSwitching());
}

void PerformInstallationPage::updatePageListTitle()
{
    const PackageManagerCore *core = packageManagerCore();
    // Tested first, so a core that also reports itself as an installer gets the offline title. If
    // no role matches, the old title stays.
    if (core->isOfflineGenerator())
        setPageListTitle(tr("Creating Offline Installer"));
    else if (core->isInstaller())
        setPageListTitle(tr("Installing"));
    else if (core->isPackageManager() || core->isUpdater())
        setPageListTitle(tr("Updating"));
    else if (core->isUninstaller())
        setPageListTitle(tr("Uninstalling"));
}

void PerformInstallationPage::setCancelButtonEnabled(bool enabled)
{
    // Does nothing while the page belongs to no wizard.
    if (QWizard *gui = wizard()) {
        if (QAbstractButton *cancel = gui->button(QWizard::CancelButton))
            cancel->setEnabled(enabled);
    }
}

} // namespace Karvo
