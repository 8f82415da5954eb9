/*
 * Fills the wizard with the installer's pages, each under its id from the core, and then makes
 * them known to the script engines. The constructor does all the work, in that order.
 */
#include "installergui.h"

#include "componentselectionpage.h"
#include "finishedpage.h"
#include "introductionpage.h"
#include "licenseagreementpage.h"
#include "performinstallationpage.h"
#include "readyforinstallationpage.h"
#include "targetdirectorypage.h"

#include <components/scriptengine.h>
#include <core/packagemanagercore.h>

using namespace Karvo;

InstallerGui::InstallerGui(PackageManagerCore *core)
    : PackageManagerGui(core)
{
    setPage(PackageManagerCore::Introduction, new IntroductionPage(core));
    setPage(PackageManagerCore::TargetDirectory, new TargetDirectoryPage(core));
    setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));

    const QList<int> ids = pageIds();
    // pageIds() holds just the pages set so far, so this loop must follow the setPage() calls.
    // Both engines get the same page objects, so scripts in either one work on the live pages.
    for (const int id : ids) {
        core->controlScriptEngine()->addToGlobalObject(page(id));
        core->componentScriptEngine()->addToGlobalObject(page(id));
    }
}

InstallerGui::~InstallerGui() = default;
