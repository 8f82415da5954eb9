// Component lookup, the selection calculation and the component models of the core.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <components/aliassource.h>
#include <components/componentalias.h>
#include <components/componentmodel.h>
#include <components/componentsortfilterproxymodel.h>
#include <components/installercalculator.h>
#include <components/uninstallercalculator.h>
#include <updater/localpackagehub.h>

#include <QMutex>
#include <QRegularExpression>
#include <QtConcurrentFilter>

namespace Karvo {

// Held while the two component models are created on first request. Q_GLOBAL_STATIC constructs the
// mutex itself on first use, in a way that is safe between threads.
Q_GLOBAL_STATIC(QMutex, globalModelMutex)

ComponentModel *PackageManagerCore::componentModel(PackageManagerCore *core,
    const QString &objectName) const
{
    auto *model = new ComponentModel(6, core);
    model->setObjectName(objectName);
    // tr() is called on ComponentModel, so the column titles are looked up in that class's
    // translation context, not in that of the core.
    model->setHeaderData(ComponentModel::NameColumn, Qt::Horizontal,
        ComponentModel::tr("Component Name"));
    model->setHeaderData(ComponentModel::ActionColumn, Qt::Horizontal, ComponentModel::tr("Action"));
    model->setHeaderData(ComponentModel::InstalledVersionColumn, Qt::Horizontal,
        ComponentModel::tr("Installed Version"));
    model->setHeaderData(ComponentModel::NewVersionColumn, Qt::Horizontal,
        ComponentModel::tr("New Version"));
    model->setHeaderData(ComponentModel::ReleaseDateColumn, Qt::Horizontal,
        ComponentModel::tr("Release Date"));
    model->setHeaderData(ComponentModel::UncompressedSizeColumn, Qt::Horizontal,
        ComponentModel::tr("Size"));
    return model;
}

// The flag reaches the private class under the name postLoad and goes unchanged to each
// component's loadComponentScript(). The tree build passes false there.
bool PackageManagerCore::loadComponentScripts(const QList<Component *> &components, bool loadScript)
{
    return d->loadComponentScripts(components, loadScript);
}

bool PackageManagerCore::loadComponentScripts(const QHash<QString, Component *> &components,
    bool loadScript)
{
    return d->loadComponentScripts(components, loadScript);
}

// A dependency entry's name and requirement against one component.
static bool componentMatches(const Component *component, const QString &name, const QString &version)
{
    // Names are compared exactly and with their case. An empty name matches no component, while an
    // empty version accepts whatever version the component has.
    if (name.isEmpty() || component->name() != name)
        return false;
    if (version.isEmpty())
        return true;
    return PackageManagerCore::versionMatches(component->value(QStringLiteral("Version")), version);
}

// Stops at the first entry that matches. The two strings can be declared once outside the loop
// because parseNameAndVersion() overwrites both for each entry.
static bool namesComponent(const QStringList &dependencies, const Component *component)
{
    QString name;
    QString version;
    for (const QString &dependency : dependencies) {
        PackageManagerCore::parseNameAndVersion(dependency, &name, &version);
        if (componentMatches(component, name, version))
            return true;
    }
    return false;
}

// Joins the lists the mask asks for, without removing duplicates. An updater ignores
// DescendantItems and the other modes ignore UpdaterDependencyItems, so callers can pass both
// flags without asking for the mode first. ReplacementItems gives the list of the current mode.
QList<Component *> PackageManagerCore::components(ComponentTypes mask, const QString &regexp) const
{
    QList<Component *> components;
    const bool updater = isUpdater();
    if (mask.testFlag(RootItems))
        components.append(updater ? d->updaterComponents : d->rootComponents);
    if (mask.testFlag(ReplacementItems))
        components.append(d->replacementDependencyComponents());
    if (updater) {
        if (mask.testFlag(UpdaterDependencyItems))
            components.append(d->updaterDependencyComponents);
    } else if (mask.testFlag(DescendantItems)) {
        for (const Component *root : std::as_const(d->rootComponents))
            components.append(root->descendantComponents());
    }
    if (regexp.isEmpty())
        return components;

    const QRegularExpression expression(regexp);
    // An expression that does not compile gives an empty list, whereas an empty expression gives
    // the unfiltered one.
    if (!expression.isValid())
        return {};
    // The matching runs on pool threads and the call waits for them; the order of the list is
    // kept. The match is not anchored, so "core" also finds "org.core.tools"; an exact name needs
    // ^ and $ and escaped dots.
    return QtConcurrent::blockingFiltered(components, [&expression](const Component *component) {
        return expression.match(component->name()).hasMatch();
    });
}

QList<Component *> PackageManagerCore::components(const QString &regexp) const
{
    return components(RootItems | DescendantItems | UpdaterDependencyItems | ReplacementItems, regexp);
}

// The table is filled at the first lookup after it was dropped, and not
// refreshed while it holds entries.
Component *PackageManagerCore::componentByName(const QString &identifier) const
{
    // An empty identifier is turned away before the table is touched, so it does not cause a fill.
    if (identifier.isEmpty())
        return nullptr;
    // Components that are only in the replacement list are not entered and so are not found here.
    // If two components share a name, the one collected later takes the entry. The table holds
    // plain pointers, which is why cleanUpComponentEnvironment() clears it whenever the components
    // are deleted.
    if (d->componentsByName.isEmpty()) {
        const QList<Component *> all = components(RootItems | DescendantItems | UpdaterDependencyItems);
        d->componentsByName.reserve(all.size());
        for (Component *component : all)
            d->componentsByName.insert(component->name(), component);
    }
    QString name;
    QString version;
    parseNameAndVersion(identifier, &name, &version);
    // The table is keyed by the bare name, so the version is checked afterwards: "a:2" looks up
    // "a" and returns it only if its version satisfies "2".
    Component *component = d->componentsByName.value(name);
    return component && componentMatches(component, name, version) ? component : nullptr;
}

Component *PackageManagerCore::componentByName(const QString &identifier, const QList<Component *> &components)
{
    if (identifier.isEmpty())
        return nullptr;
    QString name;
    QString version;
    parseNameAndVersion(identifier, &name, &version);
    // No table is involved here: the given list is searched from the front and the first component
    // matching both name and version is returned. A list with several versions of one name
    // therefore works, which the table lookup cannot offer.
    const auto it = std::find_if(components.cbegin(), components.cend(), [&](const Component *component) {
        return componentMatches(component, name, version);
    });
    return it == components.cend() ? nullptr : *it;
}

// Splits at the first ":", else at the first "-".
void PackageManagerCore::parseNameAndVersion(const QString &requirement, QString *name, QString *version)
{
    // "lib-1.0" gives "lib" and "1.0". The colon is looked for first, so "my-lib:2" gives "my-lib"
    // and "2", but a bare "my-lib" is split into "my" and "lib"; checkableName() exists for that
    // case.
    qsizetype separator = requirement.indexOf(QLatin1Char(':'));
    if (separator < 0)
        separator = requirement.indexOf(QLatin1Char('-'));
    // Either pointer may be null when the caller needs just one half. Without a separator the
    // whole text is the name and the version is set to an empty string, so a reused variable keeps
    // nothing from an earlier call.
    if (name)
        *name = separator < 0 ? requirement : requirement.left(separator);
    if (version)
        *version = separator < 0 ? QString() : requirement.mid(separator + 1);
}

QStringList PackageManagerCore::parseNames(const QStringList &requirements)
{
    // The result has one name for each requirement, in the same order and with duplicates kept, so
    // positions in both lists correspond.
    QStringList names;
    names.reserve(requirements.size());
    QString name;
    for (const QString &requirement : requirements) {
        parseNameAndVersion(requirement, &name, nullptr);
        names.append(name);
    }
    return names;
}

QString PackageManagerCore::checkableName(const QString &name)
{
    // "my-lib" becomes "my-lib:", which parseNameAndVersion() reads as the name "my-lib" with no
    // version. Names that already hold a colon, such as "my-lib:1.0", and names without a hyphen
    // come back unchanged.
    if (!name.contains(QLatin1Char(':')) && name.contains(QLatin1Char('-')))
        return name + QLatin1Char(':');
    return name;
}

// The start signal empties the model before the old components go; the
// finish signal hands it the new roots.
template <typename Start, typename Finish>
static void connectModelResets(const PackageManagerCore *core, ComponentModel *model, Start start,
    Finish finish)
{
    // The direct connection runs the reset inside the emit. When the start signal returns, the
    // model has already let go of its components, and the emitter can delete them.
    QObject::connect(core, start, core, [model] { model->reset(); }, Qt::DirectConnection);
    // This connection has the default type: it runs at once if the signal is emitted in the
    // model's thread and is queued otherwise.
    QObject::connect(core, finish, model, &ComponentModel::reset);
}

// A model requested after the lists were built stays empty until the next
// finish signal.
ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    // The lock is held until the return, so two threads asking at once cannot both create the
    // model and connect it twice.
    QMutexLocker locker(globalModelMutex());
    if (!d->defaultComponentModel) {
        // The getter is const but the model needs a core it may change, hence the const_cast. The
        // created model is kept in the private class and returned by later calls.
        d->defaultComponentModel = componentModel(const_cast<PackageManagerCore *>(this),
            QStringLiteral("AllComponentsModel"));
        connectModelResets(this, d->defaultComponentModel, &PackageManagerCore::startAllComponentsReset,
            &PackageManagerCore::finishAllComponentsReset);
    }
    return d->defaultComponentModel;
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
    // Uses the same lock as the default model but its own pair of signals, so a reset of the
    // updater's components leaves the default model filled, and the other way round.
    QMutexLocker locker(globalModelMutex());
    if (!d->updaterComponentModel) {
        d->updaterComponentModel = componentModel(const_cast<PackageManagerCore *>(this),
            QStringLiteral("UpdaterComponentsModel"));
        connectModelResets(this, d->updaterComponentModel, &PackageManagerCore::startUpdaterComponentsReset,
            &PackageManagerCore::finishUpdaterComponentsReset);
    }
    return d->updaterComponentModel;
}

QSortFilterProxyModel *PackageManagerCore::componentSortFilterProxyModel()
{
    if (!d->componentSortFilterProxyModel) {
        d->componentSortFilterProxyModel = new ComponentSortFilterProxyModel(this);
        // With recursive filtering a parent stays visible as long as one of its descendants
        // matches, so a match deep in the tree can still be reached.
        d->componentSortFilterProxyModel->setRecursiveFilteringEnabled(true);
        d->componentSortFilterProxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    }
    return d->componentSortFilterProxyModel;
}

ComponentAlias *PackageManagerCore::aliasByName(const QString &name) const
{
    // Gives null for an unknown name. The table is filled by buildComponentAliases(), for command
    // line instances, and its aliases are deleted by clearAllComponentLists(), so a returned
    // pointer must not be kept beyond that.
    return d->aliasesByName.value(name);
}

void PackageManagerCore::addAliasSource(const AliasSource &source)
{
    // componentAliases() hands the sources to a new finder only when it has no fetched result to
    // return. A source added after a successful read is therefore not looked at until
    // aliasesFetched is cleared.
    d->aliasSources.insert(source);
}

// A component is listed once for every matching entry and every list
// that holds it.
QList<Component *> PackageManagerCore::dependees(const Component *component) const
{
    if (!component)
        return {};
    QList<Component *> dependees;
    QString name;
    QString version;
    const QList<Component *> all = components(RootItems | DescendantItems | UpdaterDependencyItems
        | ReplacementItems);
    // Only direct dependencies are followed. An entry whose version requirement the component
    // fails does not count, so a candidate asking for another version of it is no dependee.
    for (Component *candidate : all) {
        const QStringList dependencies = candidate->dependencies();
        for (const QString &dependency : dependencies) {
            parseNameAndVersion(dependency, &name, &version);
            if (componentMatches(component, name, version))
                dependees.append(candidate);
        }
    }
    return dependees;
}

// Counts the selected components being updated (updater) or newly
// installed (package manager); never in the other modes.
bool PackageManagerCore::isDependencyForRequestedComponent(const Component *component) const
{
    if (!component)
        return false;
    const bool updater = isUpdater();
    if (!updater && !isPackageManager())
        return false;
    const QList<Component *> all = components(RootItems | DescendantItems | UpdaterDependencyItems
        | ReplacementItems);
    for (const Component *candidate : all) {
        // One comparison serves both modes. In an updater the flag is true and candidates that are
        // not installed are skipped; in a package manager it is false and the installed ones are
        // skipped.
        if (!candidate || !candidate->isSelected() || candidate->isInstalled() != updater)
            continue;
        if (namesComponent(candidate->dependencies(), component))
            return true;
    }
    return false;
}

QStringList PackageManagerCore::localDependenciesToComponent(const Component *component) const
{
    if (!component)
        return {};
    QStringList names;
    QString name;
    QString version;
    // Works on the dependencies recorded for the installed packages, not on component objects, so
    // a dependant is found even if no component was loaded for it. A package with two matching
    // entries is named twice.
    const QMap<QString, ZvUpdater::LocalPackage> packages = d->localPackageHub->localPackages();
    for (const ZvUpdater::LocalPackage &package : packages) {
        for (const QString &dependency : package.dependencies) {
            parseNameAndVersion(dependency, &name, &version);
            if (componentMatches(component, name, version))
                names.append(package.name);
        }
    }
    return names;
}

// The install actions and the finished signal follow a failed solve too. A
// good solve over fetched components prepares the next job.
bool PackageManagerCore::calculateComponentsToInstall()
{
    emit aboutCalculateComponentsToInstall();
    // A new calculator starts without results of an earlier solve and takes the automatic
    // dependencies as they are now. Clearing also resets componentsCalculated, so the flag has to
    // be set after this.
    d->clearInstallerCalculator();
    const bool solved = d->installerCalculator()->solve();
    d->componentsCalculated = solved
        && !(isUpdater() ? d->updaterComponents : d->rootComponents).isEmpty();
    // This reads both calculators and creates an uninstaller calculator if there is none. An
    // uninstall result from before would still be applied here.
    d->updateComponentInstallActions();
    emit finishedCalculateComponentsToInstall();
    return solved;
}

// A replaced component goes when its replacement is installed; an
// installed component pulled back in as a dependency stays.
bool PackageManagerCore::calculateComponentsToUninstall()
{
    emit aboutCalculateComponentsToUninstall();
    d->clearUninstallerCalculator();
    // The result of the install calculation is input to this one, so
    // calculateComponentsToInstall() has to run first. Without it this call would create a
    // calculator that has not solved anything.
    const QSet<QString> installing = d->installerCalculator()->resolvedComponentNames();
    UninstallerCalculator *calculator = d->uninstallerCalculator();

    QList<Component *> requested;
    const QHash<QString, ComponentPair> &replacements = d->componentsToReplace();
    const QList<Component *> replaced = components(ReplacementItems);
    for (const Component *component : replaced) {
        // In each pair the first component is the replacement and the second the one that goes.
        // For a pair (b, a), a is requested for removal with b as the reason, but only if b is
        // among the components to install.
        const auto it = replacements.constFind(component->name());
        if (it == replacements.cend() || !installing.contains(it->first->name()))
            continue;
        // The reason is entered before solve() runs, together with the name of the replacement.
        calculator->insertResolution(it->second, CalculatorBase::ReplacedByComponent, it->first->name());
        requested.append(it->second);
    }
    // The replacement list is left out of the mask because the loop above has dealt with it.
    const QList<Component *> all = components(RootItems | DescendantItems | UpdaterDependencyItems);
    for (Component *component : all) {
        if (component->uninstallationRequested() && !installing.contains(component->name()))
            requested.append(component);
    }

    const bool solved = calculator->solve(requested);
    d->updateComponentInstallActions();
    emit finishedCalculateComponentsToUninstall();
    return solved;
}

bool PackageManagerCore::recalculateAllComponents()
{
    // Both calculators go before the install pass, not just its own: that pass ends in
    // updateComponentInstallActions(), which would otherwise mark components for removal from an
    // outdated uninstall result.
    d->clearInstallerCalculator();
    d->clearUninstallerCalculator();
    if (!calculateComponentsToInstall())
        return false;
    // An installer skips the uninstall pass. In the other modes it runs only after a good install
    // solve, since it builds on the names found there.
    if (!isInstaller() && !calculateComponentsToUninstall())
        return false;
    // The sizes are brought up to date last, once the install actions of both passes are set.
    // After a failed pass they are left as they were.
    const QList<Component *> roots = components(RootItems);
    for (Component *component : roots)
        component->updateUncompressedSize();
    return true;
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
    // The getters from here on only read a calculator and do not solve. After a clear the call
    // creates a calculator without a solve, so the caller has to calculate first.
    return d->installerCalculator()->resolvedComponents();
}

QSet<QString> PackageManagerCore::componentsToInstallNames() const
{
    return d->installerCalculator()->resolvedComponentNames();
}

QList<Component *> PackageManagerCore::componentsToUninstall() const
{
    return d->uninstallerCalculator()->resolvedComponents();
}

QSet<QString> PackageManagerCore::componentsToUninstallNames() const
{
    return d->uninstallerCalculator()->resolvedComponentNames();
}

QString PackageManagerCore::componentsToInstallError() const
{
    return d->installerCalculator()->error();
}

QString PackageManagerCore::componentsToUninstallError() const
{
    return d->uninstallerCalculator()->error();
}

QString PackageManagerCore::installReason(Component *component) const
{
    return d->installerCalculator()->resolutionText(component);
}

QString PackageManagerCore::uninstallReason(const Component *component) const
{
    return d->uninstallerCalculator()->resolutionText(component);
}

static QString listItem(const QString &text)
{
    // The text is escaped here, so callers pass it plain; text escaped beforehand would show its
    // entities to the user.
    return QStringLiteral("<li> %1 </li>").arg(text.toHtmlEscaped());
}

// Names, reasons and error texts come from catalogues: they are escaped.
QString PackageManagerCore::componentResolveReasons() const
{
    static const QString errorHeading = QStringLiteral("<h2><font color=\"red\">%1</font></h2><ul>");
    static const QString closeList = QStringLiteral("</ul>");
    // An error is reported alone, without any component lists, and an install error hides an
    // uninstall error.
    const QString installError = componentsToInstallError();
    if (!installError.isEmpty())
        return errorHeading.arg(tr("Cannot resolve all dependencies.")) + listItem(installError) + closeList;
    const QString uninstallError = componentsToUninstallError();
    if (!uninstallError.isEmpty()) {
        return errorHeading.arg(tr("Cannot resolve components to uninstall.")) + listItem(uninstallError)
            + closeList;
    }

    QString html;
    const QList<Component *> removed = componentsToUninstall();
    if (!removed.isEmpty()) {
        html += QStringLiteral("<h3>%1</h3><ul>").arg(tr("Components about to be removed:"));
        // The map gathers the removed components under their reasons and sorts the reasons as
        // text. Within one reason the names keep the calculator's order.
        QMap<QString, QStringList> byReason;
        for (const Component *component : removed)
            byReason[uninstallReason(component)].append(component->name());
        for (auto it = byReason.cbegin(); it != byReason.cend(); ++it) {
            html += QStringLiteral("<h4>%1</h4><ul>").arg(it.key().toHtmlEscaped());
            for (const QString &name : it.value())
                html += listItem(name);
            html += closeList;
        }
        html += closeList;
    }

    // The installation order is kept here, so only neighbours with the same reason share a
    // heading: the reasons A, A, B, A give three headings. Grouping by a map, as above, would lose
    // that order.
    QString lastReason;
    const QList<Component *> installed = orderedComponentsToInstall();
    for (Component *component : installed) {
        const QString reason = installReason(component);
        if (reason != lastReason) {
            // While lastReason is empty no list is open, so the first heading has none to close.
            if (!lastReason.isEmpty())
                html += closeList;
            html += QStringLiteral("<h3>%1</h3><ul>").arg(reason.toHtmlEscaped());
            lastReason = reason;
        }
        html += listItem(component->name());
    }
    // The loop closes a list only when the next reason begins, which leaves the last one open
    // until here.
    if (!installed.isEmpty())
        html += closeList;
    return html;
}

// Installed components that stay checked keep their dependencies satisfied.
QList<Component *> PackageManagerCore::componentsMarkedForInstallation() const
{
    const QList<Component *> candidates = components(RootItems | DescendantItems);
    QList<Component *> marked;
    const bool updater = isUpdater();
    for (Component *component : candidates) {
        // An updater counts only requested updates. In the other modes an installed component
        // counts unless its removal was requested, even though nothing has to be done for it.
        if (updater ? component->updateRequested()
                    : component->isSelectedForInstallation()
                        || (component->isInstalled() && !component->uninstallationRequested())) {
            marked.append(component);
        }
    }
    return marked;
}

QList<ComponentAlias *> PackageManagerCore::aliasesMarkedForInstallation() const
{
    // Aliases play no part in an update, so the result is empty whatever their selection.
    if (isUpdater())
        return {};
    QList<ComponentAlias *> marked;
    for (ComponentAlias *alias : std::as_const(d->aliasesByName)) {
        if (alias->isSelected())
            marked.append(alias);
    }
    return marked;
}

} // namespace Karvo
