/*
 * Looks for combinations of settings on one component that conflict with each other and returns a
 * warning text for each. It reads the component's values and asks the core for the dependees and
 * the full component list, changing nothing itself. Conflicts with automatic dependencies and
 * archives are checked in every mode, the rest only in an installer. The checks are independent,
 * so one component can collect several warnings, and an empty list means that none applied.
 */
#include "componentchecker.h"

#include "component.h"

#include <common/globals.h>
#include <core/packagemanagercore.h>

namespace Karvo {

QStringList ComponentChecker::checkComponent(Component *component)
{
    // A null component, or one without a core, gives an empty result rather than a failure.
    PackageManagerCore *core = component ? component->packageManagerCore() : nullptr;
    if (!core)
        return {};

    QStringList checkResult;
    // Read from the raw store on purpose: value() would answer with the computed flag, and a
    // "script" text could no longer be told apart.
    const QString defaultValue = component->variables().value(QStringLiteral("Default"));
    // Case does not matter, so "Script" counts as well.
    const bool defaultPropertyScriptValue = defaultValue.compare(QLatin1String("script"), Qt::CaseInsensitive) == 0;
    const bool defaultPropertyTrue = isTrueText(defaultValue);
    const QStringList autoDependencies = component->autoDependencies();
    // Fetched once and used by the last loop to look up targets by name. Descendants are included,
    // so a target deep in the tree is found too.
    const QList<Component *> allComponents = core->components(PackageManagerCore::RootItems
        | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems
        | PackageManagerCore::ReplacementItems);
    const bool hasChildren = component->childCount() > 0;
    const bool hasDependees = !core->dependees(component).isEmpty();

    // Only a component that has both children and archives of its own is reported; either alone is
    // fine.
    if (hasChildren && !component->archives().isEmpty()) {
        checkResult << QString::fromLatin1("Component %1 contains data to be installed while having "
            "child components. This may not work properly.").arg(component->name());
    }

    // Example: AutoDependOn "x" with Default "script" adds one warning here. If the component is
    // also not checkable, an installer adds a second one further down.
    if (!autoDependencies.isEmpty()) {
        if (component->forcedInstallation()) {
            checkResult << QString::fromLatin1("Component %1 specifies \"ForcedInstallation\" property "
                "together with \"AutoDependOn\" list. This combination of states may not work properly.")
                .arg(component->name());
        }
        if (defaultPropertyScriptValue) {
            checkResult << QString::fromLatin1("Component %1 specifies script value for \"Default\" "
                "property together with \"AutoDependOn\" list. This combination of states may not "
                "work properly.").arg(component->name());
        }
        if (defaultPropertyTrue) {
            checkResult << QString::fromLatin1("Component %1 specifies \"Default\" property together "
                "with \"AutoDependOn\" list. This combination of states may not work properly.")
                .arg(component->name());
        }
        if (hasDependees) {
            checkResult << QString::fromLatin1("Other components depend on auto dependent "
                "component %1. This may not work properly.").arg(component->name());
        }
    }

    // Everything after this point applies to an installer only; other modes return what was found
    // so far.
    if (!core->isInstaller())
        return checkResult;

    // The component counts as a non-leaf by its tristate flag here, while the dependency checks
    // below go by the number of children.
    if (component->isTristate()) {
        if (defaultPropertyScriptValue) {
            checkResult << QString::fromLatin1("Component %1 specifies script value for \"Default\" "
                "property while not being a leaf node. The \"Default\" property will get a \"false\" "
                "value.").arg(component->name());
        }
        if (defaultPropertyTrue) {
            checkResult << QString::fromLatin1("Component %1 specifies \"Default\" property while not "
                "being a leaf node. The \"Default\" property will get a \"false\" value.")
                .arg(component->name());
        }
    }
    // Not exclusive with the block above: a tristate component that is also not checkable gets a
    // warning from each for the same default value.
    if (!component->isCheckable()) {
        if (defaultPropertyScriptValue) {
            checkResult << QString::fromLatin1("Component %1 specifies script value for \"Default\" "
                "property while being not checkable. The \"Default\" property will get a \"false\" "
                "value.").arg(component->name());
        }
        if (defaultPropertyTrue) {
            checkResult << QString::fromLatin1("Component %1 specifies \"Default\" property while being "
                "not checkable. The \"Default\" property will get a \"false\" value.")
                .arg(component->name());
        }
    }
    // Dependencies in either direction are reported for a component with children: its own
    // automatic and plain ones, and those of others on it.
    if (hasChildren) {
        if (!autoDependencies.isEmpty()) {
            checkResult << QString::fromLatin1("Component %1 auto depends on other components while "
                "having child components. This will not work properly.").arg(component->name());
        }
        if (!component->dependencies().isEmpty()) {
            checkResult << QString::fromLatin1("Component %1 depends on other components while "
                "having child components. This will not work properly.").arg(component->name());
        }
        // If the component also has automatic dependencies, its dependees were already reported
        // above, and this adds a second warning about the children.
        if (hasDependees) {
            checkResult << QString::fromLatin1("Other components depend on component %1 which has "
                "child components. This will not work properly.").arg(component->name());
        }
    }
    // Looks at the other end of the relation: here the targets have the children, not the
    // component. Each such target gets its own warning.
    for (const QString &autoDependency : autoDependencies) {
        const Component *target = PackageManagerCore::componentByName(autoDependency, allComponents);
        // A name that matches no component is passed over without a warning.
        if (target && target->childCount() > 0) {
            checkResult << QString::fromLatin1("Component %1 auto depends on component %2 which has "
                "children components. This will not work properly.")
                .arg(component->name(), target->name());
        }
    }
    return checkResult;
}

} // namespace Karvo
