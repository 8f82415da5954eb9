/*
 * Drives the wizard page on which components are chosen, with the tree and its buttons kept in a
 * private object. entering() picks the subtitle for the running mode, refreshes the tree and shows
 * the extra buttons; leaving() hides them and announces the checked components. validatePage()
 * loads the component scripts before the wizard may go on. The selection methods pass requests to
 * the private object or the core.
 */
#include "componentselectionpage.h"

#include "componentselectionpage_p.h"

#include <common/errors.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <components/component.h>
#include <components/componentmodel.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QLayout>
#include <QPixmap>
#include <QShowEvent>

namespace Karvo {

ComponentSelectionPage::ComponentSelectionPage(PackageManagerCore *core)
    : PackageManagerPage(core)
    , d(new ComponentSelectionPagePrivate(this, core))
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("ComponentSelectionPage"));
    setColoredTitle(tr("Select Components"));
    // With the page list shown, the left margin goes away; -1 leaves the other margins to the
    // style.
    if (core->settings().wizardShowPageList())
        layout()->setContentsMargins(0, -1, -1, -1);
}

ComponentSelectionPage::~ComponentSelectionPage()
{
    delete d;
}

void ComponentSelectionPage::entering()
{
    PackageManagerCore *core = packageManagerCore();
    QString subtitle;
    if (core->isUpdater())
        subtitle = tr("Please select the components you want to update.");
    if (core->isInstaller())
        subtitle = tr("Please select the components you want to install.");
    if (core->isUninstaller())
        subtitle = tr("Please select the components you want to uninstall.");
    if (core->isPackageManager()) {
        subtitle = tr("Select the components to install. Deselect installed components to uninstall "
            "them.<br>Any components already installed will not be updated.");
    }
    // This comes after the mode checks because it replaces the updater's ordinary subtitle.
    if (core->isUpdater() && core->foundEssentialUpdate()) {
        subtitle = tr("Mandatory components need to be updated first before you can select other "
            "components to update.");
    }
    setColoredSubTitle(subtitle);

    d->updateTreeView();
    d->onModelStateChanged(d->m_currentModel->checkedState());
    // Completeness is worked out once the tree is refreshed, so the state from an earlier visit
    // does not linger.
    setComplete(isComplete());

    if (core->showRepositoryCategories())
        d->showRepositoryCategories();
    d->showCompressedRepositoryButton();
    d->showCreateOfflineInstallerButton(true);
    core->resetBinaryMarkerSupplement();
}

void ComponentSelectionPage::leaving()
{
    d->hideCompressedRepositoryButton();
    d->showCreateOfflineInstallerButton(false);
    emit componentsSelected(d->m_currentModel->checked());
}

void ComponentSelectionPage::showEvent(QShowEvent *event)
{
    // A spontaneous event comes from the window system, for example when a minimized window is
    // restored; the check state is not restored for those.
    if (!event->spontaneous())
        packageManagerCore()->restoreCheckState();
    PackageManagerPage::showEvent(event);
}

bool ComponentSelectionPage::validatePage()
{
    PackageManagerCore *core = packageManagerCore();
    try {
        core->loadComponentScripts(core->orderedComponentsToInstall(), true);
    } catch (const Error &error) {
        // The components are calculated again after a script fails to load, and returning false
        // keeps the user on this page.
        core->calculateComponentsToInstall();
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(), QStringLiteral("Error"),
            tr("Error"), error.message());
        return false;
    }
    return true;
}

bool ComponentSelectionPage::isComplete() const
{
    // A selection alone is not enough: the components must also have been resolved.
    return d->componentsResolved() && d->m_currentModel->componentsSelected();
}

void ComponentSelectionPage::selectAll()
{
    d->selectAll();
}

void ComponentSelectionPage::deselectAll()
{
    d->deselectAll();
}

void ComponentSelectionPage::selectDefault()
{
    // Outside an installer this does nothing.
    if (packageManagerCore()->isInstaller())
        d->selectDefault();
}

void ComponentSelectionPage::selectComponent(const QString &id)
{
    packageManagerCore()->selectComponent(id);
}

void ComponentSelectionPage::deselectComponent(const QString &id)
{
    packageManagerCore()->deselectComponent(id);
}

bool ComponentSelectionPage::addVirtualComponentToUninstall(const QString &name)
{
    PackageManagerCore *core = packageManagerCore();
    // The search covers root items, descendants, updater dependencies and replacements, so a
    // virtual component is found in whichever group it sits.
    const QList<Component *> all = core->components(PackageManagerCore::RootItems
        | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems
        | PackageManagerCore::ReplacementItems);
    Component *component = PackageManagerCore::componentByName(name, all);
    // An unknown name, a component that is not installed or one that is not virtual returns false
    // and changes nothing.
    if (!component || !component->isInstalled() || !component->isVirtual())
        return false;
    // Unchecking has to come first, so that the recalculation takes the removal into account.
    component->setCheckState(Qt::Unchecked);
    core->recalculateAllComponents();
    qCDebug(lcDeveloperBuild).noquote() << QLatin1String("Virtual component ") + name
        + QLatin1String(" was selected for uninstall by script.");
    return true;
}

void ComponentSelectionPage::setAllowCreateOfflineInstaller(bool allow)
{
    d->setAllowCreateOfflineInstaller(allow);
}

void ComponentSelectionPage::setModified(bool modified)
{
    // The caller's value is used directly, without asking isComplete() here.
    setComplete(modified);
}

} // namespace Karvo
