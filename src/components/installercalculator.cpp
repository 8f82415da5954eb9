/*
 * Works out which components have to be installed. It starts from the aliases and components
 * marked for installation, follows their dependencies, adding these before the component that
 * needs them, and then looks for components that depend automatically on what was added, until
 * none are found. Outside the installer a last step protects what the remaining installed
 * components require. The resolved names, the recorded reasons and the error text carry over from
 * one pass to the next, and a pass that returns false has put its reason in the error text.
 */
#include "installercalculator.h"

#include "component.h"
#include "componentalias.h"
#include "componentmodel.h"

#include <common/globals.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <updater/compareversion.h>
#include <updater/localpackage.h>

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace Karvo {

// The version without its leading comparison characters.
static QString bareVersion(const QString &version)
{
    // For ">=1.2" the second group is "1.2"; a version without a leading sign comes back
    // unchanged.
    static const QRegularExpression comparison(QStringLiteral("^([<=>]+)(.*)$"));
    const QRegularExpressionMatch match = comparison.match(version);
    return match.hasMatch() ? match.captured(2) : version;
}

InstallerCalculator::InstallerCalculator(PackageManagerCore *core,
        const QHash<QString, QStringList> &autoDependants)
    : CalculatorBase(core)
    , m_autoDependants(autoDependants)
{
}

InstallerCalculator::~InstallerCalculator() = default;

// The components the aliases added are checked now; they are not solved twice.
bool InstallerCalculator::solve()
{
    if (!solve(m_core->aliasesMarkedForInstallation()))
        return false;

    QList<Component *> components = m_core->componentsMarkedForInstallation();
    // A component already resolved through an alias would otherwise hit the recursion check of the
    // component pass and fail the calculation.
    components.removeIf([this](const Component *component) { return isResolved(component); });
    // The installed components' requirements come last, because they are checked against the full
    // set of resolved names.
    return solve(components) && keepInstalledRequirements();
}

bool InstallerCalculator::solve(const QList<ComponentAlias *> &aliases)
{
    QList<ComponentAlias *> withSubAliases;
    for (ComponentAlias *alias : aliases) {
        if (!alias)
            continue;
        // An alias without sub-aliases that is listed twice is an error here, whereas one met
        // again below other aliases is skipped by solveAlias.
        if (m_expandedAliases.contains(alias->name())) {
            fail(aliasRecursionError(alias));
            return false;
        }
        if (!alias->aliases().isEmpty())
            withSubAliases.append(alias);
        else if (!addComponentsFromAlias(alias))
            return false;
    }
    for (ComponentAlias *alias : std::as_const(withSubAliases)) {
        if (!solveAlias(alias))
            return false;
    }
    return true;
}

bool InstallerCalculator::solve(const QList<Component *> &components)
{
    m_resolvedNames.reserve(m_resolvedNames.size() + components.size());
    m_resolutions.reserve(m_resolutions.size() + components.size());
    QList<Component *> withDependencies;
    for (Component *component : components) {
        if (!component)
            continue;
        // The callers leave resolved components out of their lists, so meeting one here is treated
        // as a recursion.
        if (isResolved(component)) {
            fail(recursionError(component));
            return false;
        }
        if (component->currentDependencies().isEmpty())
            addComponentForInstall(component, QString());
        else
            withDependencies.append(component);
    }
    // An earlier walk may already have resolved one of these as a dependency; the walk checks the
    // name at its end and does not add it twice.
    for (Component *component : std::as_const(withDependencies)) {
        if (!solveComponent(component, QString()))
            return false;
    }

    // What this pass added may bring in automatic dependants, and these may bring in more. They
    // are solved as a list of their own, which repeats the search, and the recursion ends when a
    // round finds none.
    const QSet<Component *> automatic = autodependencyComponents();
    if (automatic.isEmpty())
        return true;
    return solve(automatic.values());
}

QString InstallerCalculator::resolutionText(const Component *component) const
{
    // The dependency and alias texts name the component or alias recorded with the resolution.
    // recursionError quotes the result as the reason; a type without a case gives an empty string.
    switch (resolutionType(component)) {
    case ChosenByUser:
        return tr("Selected components without dependencies:");
    case DependencyLink:
        return tr("Components added as dependency for \"%1\":").arg(referencedComponent(component));
    case AutomaticDependency:
        return tr("Components added as automatic dependencies:");
    case DependenciesResolved:
        return tr("Components that have resolved dependencies:");
    case SelectedByAlias:
        return tr("Components selected by alias \"%1\":").arg(referencedComponent(component));
    default:
        return QString();
    }
}

// Depth first over the dependency entries, with a stack of its own so that
// long chains do not exhaust the call stack. A walk starts with the version
// it was given; an entry that forces an update of its dependency passes the
// required version to the entries after it and to the component itself.
bool InstallerCalculator::solveComponent(Component *component, const QString &version)
{
    // One level of the walk: a component, the version it has to reach, its dependency entries and
    // the index of the next entry to look at.
    struct Walk
    {
        Component *component;
        QString name;
        QString version;
        QStringList entries;
        qsizetype next;
    };
    std::vector<Walk> walks;
    walks.push_back({ component, component->name(), version, component->currentDependencies(), 0 });

    const bool allowUnstable = m_core->settings().allowUnstableComponents();
    QString requirement;
    while (!walks.empty()) {
        Walk &walk = walks.back();
        // All entries are done, so the dependencies are already added and the component itself
        // follows. With A needing B and B needing C, the order is C, B, A.
        if (walk.next == walk.entries.size()) {
            Component *done = walk.component;
            // Copied out because the pop destroys the walk that the reference points to.
            const QString doneVersion = walk.version;
            const bool resolved = m_resolvedNames.contains(walk.name);
            walks.pop_back();
            if (!resolved) {
                addComponentForInstall(done, doneVersion);
                insertResolution(done, DependenciesResolved);
            }
            continue;
        }

        // The index moves on before the entry is handled, so when a pushed dependency is finished
        // this walk resumes with the following entry.
        const QString &entry = walk.entries.at(walk.next++);
        Component *dependency = m_core->componentByName(entry);
        if (!dependency && keepsRecordedEntry(walk.component, walk.version, entry))
            continue;
        if (!dependency) {
            const QString text = tr("Cannot find missing dependency \"%1\" for \"%2\".").arg(entry, walk.name);
            fail(text);
            // The message is recorded in either case. If unstable components are allowed, the
            // component is marked and the walk goes on with its next entry.
            if (!allowUnstable)
                return false;
            walk.component->setUnstable(Component::MissingDependency, text);
            continue;
        }

        PackageManagerCore::parseNameAndVersion(entry, nullptr, &requirement);
        bool forcesUpdate = false;
        const QString installedVersion = requirement.isEmpty()
            ? QString() : dependency->value(QStringLiteral("InstalledVersion"));
        if (!installedVersion.isEmpty()) {
            // With 1.2 installed and a requirement of ">=1.5", 1.5 is the higher version, so the
            // update is forced and this walk takes on version 1.5. With 2.0 installed nothing is
            // forced.
            const QString required = bareVersion(requirement);
            if (ZvUpdater::compareVersion(required, bareVersion(installedVersion)) > 0) {
                forcesUpdate = true;
                walk.version = required;
            }
        }

        // Nothing to follow if the walked component is already resolved, or if the dependency is
        // installed and neither asked nor forced to update.
        if (m_resolvedNames.contains(walk.name)
                || (dependency->isInstalled() && !dependency->updateRequested() && !forcesUpdate)) {
            continue;
        }
        const QString dependencyName = dependency->name();
        if (m_resolvedNames.contains(dependencyName))
            continue;

        // Each step from a component to a dependency may be walked once. If A needs B and B needs
        // A, the steps A to B and B to A are recorded; then A to B comes up again and the
        // calculation fails instead of looping.
        const QPair<const Component *, const Component *> pair(walk.component, dependency);
        if (m_walkedDependencies.contains(pair)) {
            fail(recursionError(walk.component), true);
            return false;
        }
        m_walkedDependencies.insert(pair);
        insertResolution(dependency, DependencyLink, walk.name);
        // The dependency starts with the version this walk has reached. The push may reallocate
        // the vector, so the walk reference must not be used after it.
        const QString workingVersion = walk.version;
        walks.push_back({ dependency, dependencyName, workingVersion, dependency->currentDependencies(), 0 });
    }
    return true;
}

QString InstallerCalculator::recursionError(const Component *component) const
{
    return tr("Recursion detected, component \"%1\" already added with reason: \"%2\"")
        .arg(component->name(), resolutionText(component));
}

QString InstallerCalculator::aliasRecursionError(const ComponentAlias *alias) const
{
    return tr("Recursion detected, component alias \"%1\" already added.").arg(alias->name());
}

void InstallerCalculator::addComponentForInstall(Component *component, const QString &version)
{
    // Installed components become candidates too, since this comes before the test below. The list
    // keeps their order, and the set keeps it free of duplicates.
    if (!m_candidateSet.contains(component)) {
        m_candidateSet.insert(component);
        m_autoDependencyCandidates.append(component);
    }
    // An installed component stays out of the result, except in the updater when an update for it
    // is available.
    if (component->isInstalled(version) && !(m_core->isUpdater() && component->isUpdateAvailable()))
        return;
    appendResolved(component);
}

// Goes from the candidates collected since the last round to the components registered as their
// automatic dependants, and returns those that should join now. In the updater a candidate counts
// only if its update is requested.
QSet<Component *> InstallerCalculator::autodependencyComponents()
{
    const bool updater = m_core->isUpdater();
    QSet<Component *> found;
    for (const Component *candidate : std::as_const(m_autoDependencyCandidates)) {
        const auto dependants = m_autoDependants.constFind(candidate->name());
        if (dependants == m_autoDependants.cend() || (updater && !candidate->updateRequested()))
            continue;
        for (const QString &name : *dependants) {
            if (m_resolvedNames.contains(name))
                continue;
            Component *dependant = m_core->componentByName(name);
            if (!dependant)
                continue;
            const bool qualifies = !dependant->isInstalled() || (updater && dependant->isUpdateAvailable());
            // The dependant is asked with all names resolved so far, not just the candidate that
            // led to it, so that it can judge several automatic dependencies together.
            if (qualifies && !isResolved(dependant) && dependant->isAutoDependOn(m_resolvedNames)) {
                found.insert(dependant);
                insertResolution(dependant, AutomaticDependency);
            }
        }
    }
    // Emptied so that the next round looks only at what was added after this one.
    m_autoDependencyCandidates.clear();
    m_candidateSet.clear();
    return found;
}

// The components of the alias are solved before the next alias is expanded.
bool InstallerCalculator::addComponentsFromAlias(ComponentAlias *alias)
{
    QList<Component *> collected;
    const QList<Component *> components = alias->components();
    for (Component *component : components) {
        // Another alias may already have brought this component in, and solve would take it for a
        // recursion.
        if (isResolved(component))
            continue;
        collected.append(component);
        updateCheckState(component, Qt::Checked);
        insertResolution(component, SelectedByAlias, alias->name());
    }
    m_expandedAliases.insert(alias->name());
    return solve(collected);
}

// Sub-aliases first, depth first. An expanded alias had its sub-aliases
// expanded before it, so it is not walked again; an alias reached again
// below itself is a cycle. The walk keeps its own stack: chains of aliases
// can be long.
bool InstallerCalculator::solveAlias(ComponentAlias *alias)
{
    struct Walk
    {
        ComponentAlias *alias;
        QList<ComponentAlias *> subAliases;
        qsizetype next;
    };
    std::vector<Walk> walks;
    QSet<QString> inWalk;
    const auto enter = [&](ComponentAlias *entered) {
        const QString name = entered->name();
        // Success with nothing pushed: two aliases may share a sub-alias.
        if (m_expandedAliases.contains(name))
            return true;
        // The set holds the names now on the stack. If alias A contains B and B contains A, both
        // are entered, and meeting A again is reported as a cycle.
        if (inWalk.contains(name)) {
            fail(aliasRecursionError(entered));
            return false;
        }
        inWalk.insert(name);
        walks.push_back({ entered, entered->aliases(), 0 });
        return true;
    };

    if (!enter(alias))
        return false;
    while (!walks.empty()) {
        Walk &walk = walks.back();
        if (walk.next < walk.subAliases.size()) {
            if (!enter(walk.subAliases.at(walk.next++)))
                return false;
            continue;
        }
        // The pointer is kept because the walk is gone after the pop, and the alias is expanded
        // only now, when its sub-aliases are done.
        ComponentAlias *done = walk.alias;
        walks.pop_back();
        inWalk.remove(done->name());
        if (!addComponentsFromAlias(done))
            return false;
    }
    return true;
}

void InstallerCalculator::updateCheckState(const Component *component, Qt::CheckState state)
{
    ComponentModel *model = m_core->isUpdater() ? m_core->updaterComponentModel()
                                                : m_core->defaultComponentModel();
    // The model is asked by tree name, which can differ from the component's name.
    const QModelIndex index = model->indexFromComponentName(component->treeName());
    model->setData(index, state, Qt::CheckStateRole);
}

// An installed component that stays as it is needs nothing of this run: a
// recorded entry that its installed dependency no longer meets is its own
// matter, and no reason to refuse what the run does.
bool InstallerCalculator::keepsRecordedEntry(const Component *component, const QString &version,
    const QString &entry) const
{
    // A version handed down by the walk, or a requested update, means the component is to change
    // in this run, so its entries have to be met.
    if (!version.isEmpty() || !component->isInstalled() || component->updateRequested())
        return false;
    // The full entry found no component, so the lookup is repeated with the name alone, without
    // the required version.
    QString name;
    PackageManagerCore::parseNameAndVersion(entry, &name, nullptr);
    const Component *installed = m_core->componentByName(name);
    return installed && installed->isInstalled();
}

namespace {

// An installed component's recorded entry that the component the run
// installs in its dependency's place no longer meets.
struct BrokenRequirement
{
    QString dependant;
    QString entry;
    const Component *dependency = nullptr;
};

// Returns the first broken entry in the order of the map, or a result with a null dependency if
// there is none.
BrokenRequirement brokenRequirement(PackageManagerCore *core, const QSet<QString> &running,
    const QMap<QString, ZvUpdater::LocalPackage> &installed)
{
    QString name;
    QString requirement;
    for (const ZvUpdater::LocalPackage &package : installed) {
        const Component *component = core->componentByName(package.name);
        // Packages that are in the run or about to be removed have no say, as their recorded
        // entries will not stay in force.
        if (running.contains(package.name) || (component && component->uninstallationRequested()))
            continue;
        for (const QString &entry : package.dependencies) {
            PackageManagerCore::parseNameAndVersion(entry, &name, &requirement);
            const auto before = installed.constFind(name);
            if (requirement.isEmpty() || !running.contains(name) || before == installed.cend())
                continue;
            const Component *dependency = core->componentByName(name);
            // Only an entry that was met before and no longer would be counts. For a requirement
            // of "<2.0", going from 1.5 to 2.1 breaks it, while going from 2.0 to 2.1 does not,
            // because it was already unmet.
            if (PackageManagerCore::versionMatches(before->version, requirement)
                    && !PackageManagerCore::versionMatches(dependency->value(QStringLiteral("Version")),
                        requirement)) {
                return { package.name, entry, dependency };
            }
        }
    }
    return {};
}

} // namespace

// An installed component that stays keeps what it requires. In the updater
// its own update joins the run when that accepts the new version; otherwise
// the calculation fails, naming both.
bool InstallerCalculator::keepInstalledRequirements()
{
    const auto installedBefore = [](const Component *component) { return component->isInstalled(); };
    // If no resolved component is installed already, the run replaces nothing that others could
    // rely on, and the package list need not be read.
    if (m_core->isInstaller() || std::none_of(m_resolvedList.cbegin(), m_resolvedList.cend(), installedBefore))
        return true;

    const QMap<QString, ZvUpdater::LocalPackage> installed = m_core->localInstalledPackages();
    // An update that joins the run may itself break another requirement, so the search starts over
    // after each one. It ends when nothing is broken or when a break cannot be mended.
    forever {
        const BrokenRequirement broken = brokenRequirement(m_core, m_resolvedNames, installed);
        if (!broken.dependency)
            return true;

        const QString version = broken.dependency->value(QStringLiteral("Version"));
        Component *update = m_core->componentByName(broken.dependant);
        const QStringList entries = update ? update->dependencies() : QStringList();
        const bool accepted = std::all_of(entries.cbegin(), entries.cend(), [&](const QString &entry) {
            QString name;
            QString requirement;
            PackageManagerCore::parseNameAndVersion(entry, &name, &requirement);
            // Entries on other components, and entries without a version, raise no objection.
            return name != broken.dependency->name() || requirement.isEmpty()
                || PackageManagerCore::versionMatches(version, requirement);
        });
        if (m_core->isUpdater() && update && update->isUpdateAvailable() && update->isEnabled() && accepted) {
            // Not through the model: the view's recalculation would come back here.
            update->setCheckState(Qt::Checked);
            // Solving the update also brings in its own dependencies and automatic dependants.
            if (!solve(QList<Component *>{ update }))
                return false;
            continue;
        }
        fail(tr("Cannot update \"%1\" to version %2: the installed component \"%3\" depends on \"%4\".")
            .arg(broken.dependency->name(), version, broken.dependant, broken.entry));
        return false;
    }
}

// Logs the text and stores it. Messages add up by default; with replace set, as for a cycle found
// in the dependency walk, the new text takes the place of the earlier ones.
void InstallerCalculator::fail(const QString &text, bool replace)
{
    qCWarning(lcInstallerInstallLog).noquote() << text;
    if (replace)
        m_errorText = text;
    else
        m_errorText.append(text);
}

} // namespace Karvo
