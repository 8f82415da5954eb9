// The component's dependencies, its install state and its stability.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"

#include <common/globals.h>
#include <core/packagemanagercore.h>
#include <updater/localpackage.h>

#include <QDebug>
#include <QMetaEnum>

#include <algorithm>

namespace Karvo {

bool Component::isFromOnlineRepository() const
{
    return !d->repositoryUrl.isEmpty();
}

// An empty value gives an empty list, and a value without a comma comes back whole as the single
// entry. Otherwise the text is cut at the commas and empty parts are dropped, so a doubled or
// trailing comma adds no blank name.
QStringList Component::splitValue(const QString &key) const
{
    const QString value = d->variables.value(key);
    if (!value.contains(QLatin1Char(',')))
        return value.isEmpty() ? QStringList() : QStringList(value);
    return value.split(commaRegExp(), Qt::SkipEmptyParts);
}

QStringList Component::dependencies() const
{
    return splitValue(scDependencies);
}

QStringList Component::localDependencies() const
{
    return splitValue(scLocalDependencies);
}

QStringList Component::autoDependencies() const
{
    return splitValue(scAutoDependOn);
}

QStringList Component::currentDependencies() const
{
    // A component that is not installed, or is about to be updated, follows the Dependencies
    // value; an installed one that stays as it is follows LocalDependencies, which may differ.
    if (!isInstalled() || updateRequested())
        return dependencies();
    return localDependencies();
}

// The joined text goes back through setValue() instead of straight into the variables. Adding "b"
// to "a" stores "a, b", which splitValue() cuts at the comma again. Duplicates are not filtered
// out.
void Component::appendToList(const QString &key, const QString &entry)
{
    const QString current = d->variables.value(key);
    setValue(key, current.isEmpty() ? entry : current + QLatin1String(", ") + entry);
}

void Component::addDependency(const QString &newDependency)
{
    appendToList(scDependencies, newDependency);
}

void Component::addAutoDependOn(const QString &newDependOn)
{
    appendToList(scAutoDependOn, newDependOn);
}

// An entry that carries a version requirement never equals a name, so it
// never counts as present.
bool Component::isAutoDependOn(const QSet<QString> &componentsToInstall) const
{
    QStringList autoDependOn = autoDependencies();
    if (autoDependOn.isEmpty())
        return false;

    // With an essential update found, being installed already does not count: each name must
    // itself be in the set to install, and at least one of them must be an essential component or
    // a forced update.
    if (d->core->foundEssentialUpdate()) {
        const QSet<QString> names(autoDependOn.cbegin(), autoDependOn.cend());
        if (!componentsToInstall.contains(names))
            return false;
        return std::any_of(names.cbegin(), names.cend(), [this](const QString &name) {
            const Component *component = d->core->componentByName(name);
            return component && (component->isEssential() || component->isForcedUpdate());
        });
    }

    // Otherwise a name counts as present when it is either about to be installed or installed
    // already. With "a, b", a installed and b in the set, both entries are struck off and the
    // result is true; with b missing, "b" remains and the result is false.
    QSet<QString> known = componentsToInstall;
    const QMap<QString, ZvUpdater::LocalPackage> installed = d->core->localInstalledPackages();
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        known.insert(it.key());
    for (const QString &name : std::as_const(known)) {
        // removeAll() also strikes repeated entries, so a name listed twice cannot keep the list
        // from becoming empty.
        autoDependOn.removeAll(name);
        if (autoDependOn.isEmpty())
            return true;
    }
    return false;
}

// True only for an installed component that has automatic dependencies of which none is installed
// any more. A name the core has no component for counts as gone, while a single dependency still
// installed is enough for false.
bool Component::autoDependenciesGone() const
{
    if (!isInstalled())
        return false;
    const QStringList names = PackageManagerCore::parseNames(autoDependencies());
    return !names.isEmpty() && std::none_of(names.cbegin(), names.cend(), [this](const QString &name) {
        const Component *component = d->core->componentByName(name);
        return component && component->isInstalled();
    });
}

bool Component::forcedInstallation() const
{
    return isTrueText(d->variables.value(scForcedInstallation));
}

bool Component::isEssential() const
{
    return isTrueText(d->variables.value(scEssential));
}

// The setting has no effect until the component is installed, since there is nothing to update
// before that.
bool Component::isForcedUpdate() const
{
    return isInstalled() && isTrueText(d->variables.value(scForcedUpdate));
}

// Without a version this tests the install flag. With one it compares the InstalledVersion value
// as exact text and does not look at the flag, so "1.0" and "1.0.0" differ.
bool Component::isInstalled(const QString &version) const
{
    if (version.isEmpty())
        return d->installed == 1;
    return d->variables.value(scInstalledVersion) == version;
}

void Component::setInstalled()
{
    d->installed = 1;
}

void Component::setUninstalled()
{
    d->installed = 0;
}

// Not the plain opposite of isInstalled(): the flag is compared with 0 here and with 1 there, so
// for any other value both return false.
bool Component::isUninstalled() const
{
    return d->installed == 0;
}

// A partially checked component counts as selected, so an installed parent with some children left
// out is not taken for an uninstallation.
bool Component::isSelected() const
{
    return checkState() != Qt::Unchecked;
}

bool Component::isSelectedForInstallation() const
{
    return !isInstalled() && isSelected();
}

bool Component::installationRequested() const
{
    return installAction() == Install;
}

bool Component::updateRequested() const
{
    return d->updateAvailable && isSelected() && !isUnstable();
}

bool Component::uninstallationRequested() const
{
    // An unchecked component in an updater run means "do not update", so it must not be read as a
    // wish to remove it.
    if (d->core->isUpdater())
        return false;
    return isInstalled() && !isSelected();
}

bool Component::componentChangeRequested() const
{
    if (updateRequested())
        return true;
    if (isSelectedForInstallation())
        return true;
    return uninstallationRequested();
}

void Component::setUpdateAvailable(bool isUpdateAvailable)
{
    d->updateAvailable = isUpdateAvailable;
}

// The stored flag survives when the component becomes unstable; it is masked here and in
// updateRequested().
bool Component::isUpdateAvailable() const
{
    return d->updateAvailable && !isUnstable();
}

// Marks the dependants found before any marking, one level deep, and the
// descendants of each.
void Component::setUnstable(UnstableError error, const QString &message)
{
    // The list is taken before this component is marked, because marking changes its values and
    // possibly its check state.
    const QList<Component *> dependants = d->core->dependees(this);
    markComponentUnstable(error, message);

    const QString dependentMessage = QStringLiteral("Dependent on unstable component");
    const QString descendantMessage = QStringLiteral("Descendant of unstable component");
    for (Component *dependant : dependants) {
        dependant->markComponentUnstable(DepencyToUnstable, dependentMessage);
        // A component reached both as a dependant and as a descendant is marked again, and the
        // signal is emitted for each mark.
        const QList<Component *> descendants = dependant->descendantComponents();
        for (Component *descendant : descendants)
            descendant->markComponentUnstable(DescendantOfUnstable, descendantMessage);
    }
    const QList<Component *> descendants = descendantComponents();
    for (Component *descendant : descendants)
        descendant->markComponentUnstable(DescendantOfUnstable, descendantMessage);
}

// An installed component of a package-manager run keeps its check state, so
// that the mark does not turn it into an uninstallation.
void Component::markComponentUnstable(UnstableError error, const QString &message)
{
    setValue(scDefault, scFalse);
    if (d->core->isInstaller() || !isInstalled() || d->core->isUpdater())
        setCheckState(Qt::Unchecked);
    // From here on isUnstable() is true, which switches off updateRequested() and
    // isUpdateAvailable().
    setValue(scUnstable, scTrue);

    // The signal carries the name of the enumerator as text, so the enum must stay registered with
    // the meta-object system for the lookup to work.
    const QMetaEnum errors = QMetaEnum::fromType<UnstableError>();
    emit d->core->unstableComponentFound(QLatin1String(errors.valueToKey(error)), message, d->name);
    updateModelData(scDescription, QString());
}

bool Component::isUnstable() const
{
    // Compares with the exact text that markComponentUnstable() stores.
    return d->variables.value(scUnstable) == scTrue;
}

QDebug operator<<(QDebug debug, Component *component)
{
    debug << "component: " << component->name() << "\n";
    debug << "\tisSelected: \t" << component->isSelected() << "\n";
    debug << "\tisInstalled: \t" << component->isInstalled() << "\n";
    debug << "\tisUninstalled: \t" << component->isUninstalled() << "\n";
    debug << "\tupdateRequested: \t" << component->updateRequested() << "\n";
    debug << "\tinstallationRequested: \t" << component->installationRequested() << "\n";
    debug << "\tuninstallationRequested: \t" << component->uninstallationRequested() << "\n";
    return debug;
}

} // namespace Karvo
