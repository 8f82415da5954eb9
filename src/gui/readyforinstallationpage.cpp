/*
 * Leaves the summary to its private object: entering() has it rebuilt for the current mode and
 * takes its verdict as the completeness of the page.
 */
#include "readyforinstallationpage.h"

#include "packagemanagergui.h"
#include "readyforinstallationpage_p.h"

#include <QPixmap>

namespace Karvo {

ReadyForInstallationPage::ReadyForInstallationPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(new ReadyForInstallationPagePrivate(this, core))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("ReadyForInstallationPage"));
    setColoredTitle(tr("Installation Summary"));
    // On a commit page QWizard does not let the user undo the step with Back.
    setCommitPage(true);
}

ReadyForInstallationPage::~ReadyForInstallationPage()
{
    delete d;
}

void ReadyForInstallationPage::entering()
{
    setComplete(d->entering());
}

void ReadyForInstallationPage::leaving()
{
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    // Undoes the text that the private object's entering() chose for the mode.
    setButtonText(QWizard::CommitButton, gui ? gui->defaultButtonText(QWizard::CommitButton) : QString());
}

} // namespace Karvo
