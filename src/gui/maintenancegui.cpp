/*
 * Builds the maintenance tool's wizard by giving each step a page under its WizardPage id, with
 * the restart page directly after the finished one. While the core is an uninstaller the restart
 * page is hidden, and installerBinaryMarkerChanged makes the wizard decide that again. Both script
 * engines are given the pages, so scripts can reach them.
 */
#include "maintenancegui.h"

#include "componentselectionpage.h"
#include "finishedpage.h"
#include "introductionpage.h"
#include "licenseagreementpage.h"
#include "performinstallationpage.h"
#include "readyforinstallationpage.h"
#include "restartpage.h"

#include <components/scriptengine.h>
#include <core/packagemanagercore.h>

using namespace Karvo;

MaintenanceGui::MaintenanceGui(PackageManagerCore *core)
    : PackageManagerGui(core)
{
    connect(core, &PackageManagerCore::installerBinaryMarkerChanged, this, &MaintenanceGui::updateRestartPage);

    setPage(PackageManagerCore::Introduction, new IntroductionPage(core));
    setPage(PackageManagerCore::ComponentSelection, new ComponentSelectionPage(core));
    setPage(PackageManagerCore::LicenseCheck, new LicenseAgreementPage(core));
    setPage(PackageManagerCore::ReadyForInstallation, new ReadyForInstallationPage(core));
    setPage(PackageManagerCore::PerformInstallation, new PerformInstallationPage(core));
    setPage(PackageManagerCore::InstallationFinished, new FinishedPage(core));

    auto *restartPage = new RestartPage(core);
    connect(restartPage, &RestartPage::restart, this, &PackageManagerGui::gotRestarted);
    setPage(PackageManagerCore::InstallationFinished + 1, restartPage);
    if (core->isUninstaller())
        wizardPageVisibilityChangeRequested(false, PackageManagerCore::InstallationFinished + 1);

    // Must follow the setPage() calls, as pageIds() lists just the pages now in the wizard; a
    // restart page hidden above is not among them.
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        core->controlScriptEngine()->addToGlobalObject(page(id));
        core->componentScriptEngine()->addToGlobalObject(page(id));
    }
}

MaintenanceGui::~MaintenanceGui() = default;

void MaintenanceGui::updateRestartPage()
{
    wizardPageVisibilityChangeRequested(!packageManagerCore()->isUninstaller(),
        PackageManagerCore::InstallationFinished + 1);
}
