#include "uninstallercalculator.h"

#include "component.h"

#include <common/globals.h>
#include <core/packagemanagercore.h>

#include <vector>

namespace Karvo {

// The tables hold entries as written, some with a version requirement; a
// dependant goes with the component whatever version it asked for. Entries
// of one name merge in the order of their texts.
static QHash<QString, QStringList> byComponentName(const QHash<QString, QStringList> &table)
{
    QStringList entries = table.keys();
    entries.sort();
    QHash<QString, QStringList> byName;
    byName.reserve(entries.size());
    QString name;
    for (const QString &entry : std::as_const(entries)) {
        PackageManagerCore::parseNameAndVersion(entry, &name, nullptr);
        QStringList &dependants = byName[name];
        if (dependants.isEmpty()) {
            dependants = table.value(entry);
            continue;
        }
        for (const QString &dependant : table.value(entry)) {
            if (!dependants.contains(dependant))
                dependants.append(dependant);
        }
    }
    return byName;
}

UninstallerCalculator::UninstallerCalculator(PackageManagerCore *core,
        const QHash<QString, QStringList> &autoDependants,
        const QHash<QString, QStringList> &localDependants, const QStringList &installedVirtualNames)
    : CalculatorBase(core)
    , m_autoDependants(byComponentName(autoDependants))
    , m_localDependants(byComponentName(localDependants))
    , m_installedVirtualNames(installedVirtualNames)
{
}

UninstallerCalculator::~UninstallerCalculator() = default;

// Every component that goes takes its installed automatic dependants with
// it: those of the requested components and of each dependant the walks
// found, each looked at once.
bool UninstallerCalculator::solve(const QList<Component *> &components)
{
    QList<Component *> requested = components;
    qsizetype followed = 0;
    while (!requested.isEmpty()) {
        for (Component *component : std::as_const(requested)) {
            if (!solveComponent(component, QString()))
                return false;
        }
        requested.clear();
        for (; followed < m_resolvedList.size(); ++followed) {
            const Component *component = m_resolvedList.at(followed);
            const auto dependants = m_autoDependants.constFind(component->name());
            if (dependants == m_autoDependants.cend())
                continue;
            const QStringList names = PackageManagerCore::parseNames(*dependants);
            for (const QString &name : names) {
                Component *dependant = m_core->componentByName(name);
                if (!dependant || !dependant->isInstalled() || isResolved(dependant))
                    continue;
                insertResolution(dependant, AutomaticDependency, component->name());
                requested.append(dependant);
            }
        }
    }

    appendVirtualComponentsToUninstall();
    return true;
}

QString UninstallerCalculator::resolutionText(const Component *component) const
{
    switch (resolutionType(component)) {
    case ChosenByUser:
        return tr("Deselected Components:");
    case ReplacedByComponent:
        return tr("Components replaced by \"%1\":").arg(referencedComponent(component));
    case UnneededVirtual:
        return tr("Removing virtual components without existing dependencies:");
    case DependencyLink:
        return tr("Components dependency \"%1\" removed:").arg(referencedComponent(component));
    case AutomaticDependency:
        return tr("Components autodependency \"%1\" removed:").arg(referencedComponent(component));
    default:
        return QString();
    }
}

// Every installed dependant goes ahead of the component, found depth first
// with a stack of its own. A component whose walk is under way is not taken
// as a dependant again, so dependencies recorded in a cycle end; it joins
// the result when its own walk ends.
bool UninstallerCalculator::solveComponent(Component *component, const QString &)
{
    if (!component || !component->isInstalled())
        return true;

    struct Walk
    {
        Component *component;
        QStringList dependants;
        qsizetype next;
    };
    const auto dependantsOf = [this](const Component *component) {
        return PackageManagerCore::parseNames(m_localDependants.value(component->name()));
    };
    const QSet<QString> installing = m_core->componentsToInstallNames();
    QSet<const Component *> inWalk { component };
    std::vector<Walk> walks;
    walks.push_back({ component, dependantsOf(component), 0 });

    while (!walks.empty()) {
        Walk &walk = walks.back();
        if (walk.next == walk.dependants.size()) {
            Component *done = walk.component;
            walks.pop_back();
            inWalk.remove(done);
            if (!isResolved(done))
                appendResolved(done);
            if (!walks.empty())
                insertResolution(done, DependencyLink, walks.back().component->name());
            continue;
        }

        Component *dependant = m_core->componentByName(walk.dependants.at(walk.next++));
        if (!dependant || !dependant->isInstalled() || isResolved(dependant)
                || installing.contains(dependant->name()) || inWalk.contains(dependant)) {
            continue;
        }
        if (dependant->isEssential() || dependant->forcedInstallation()) {
            const QString text = QCoreApplication::translate("InstallerCalculator",
                "Impossible dependency resolution detected. Forced install component \"%1\" would "
                "be uninstalled because its dependency \"%2\" is marked for uninstallation with "
                "reason: \"%3\".").arg(dependant->name(), walk.component->name(),
                    resolutionText(walk.component));
            qCWarning(lcInstallerInstallLog).noquote() << text;
            m_errorText.append(text);
            return false;
        }
        inWalk.insert(dependant);
        walks.push_back({ dependant, dependantsOf(dependant), 0 });
    }
    return true;
}

// A refusal here keeps its text but does not change the outcome.
void UninstallerCalculator::appendVirtualComponentsToUninstall()
{
    const QList<Component *> all = m_core->components(PackageManagerCore::RootItems
        | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems
        | PackageManagerCore::ReplacementItems);
    QList<Component *> unneeded;
    for (const QString &name : m_installedVirtualNames) {
        Component *component = PackageManagerCore::componentByName(name, all);
        if (!component || !component->isInstalled() || isResolved(component)
                || !component->autoDependencies().isEmpty() || component->forcedInstallation()
                || isRequiredVirtualPackage(component)) {
            continue;
        }
        insertResolution(component, UnneededVirtual);
        unneeded.append(component);
    }
    if (!unneeded.isEmpty())
        solve(unneeded);
}

// Needed while an installed dependant stays, or while a component being
// installed or updated depends on it.
bool UninstallerCalculator::isRequiredVirtualPackage(Component *component)
{
    const QStringList dependants = m_core->localDependenciesToComponent(component);
    for (const QString &name : dependants) {
        const Component *dependant = m_core->componentByName(name);
        if (m_resolvedList.isEmpty() || !dependant || !isResolved(dependant))
            return true;
    }
    return m_core->isDependencyForRequestedComponent(component);
}

} // namespace Karvo
