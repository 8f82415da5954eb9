#include "component.h"

#include "component_p.h"

#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <core/packagemanagercore.h>
#include <updater/localpackage.h>
#include <updater/update.h>
#include <updater/updateoperation.h>

#include <QDebug>
#include <QFont>
#include <QJSEngine>
#include <QMetaEnum>

#include <algorithm>

namespace Karvo {

static const QString scName = QStringLiteral("Name");
static const QString scDisplayName = QStringLiteral("DisplayName");
static const QString scDescription = QStringLiteral("Description");
static const QString scDefault = QStringLiteral("Default");
static const QString scVirtual = QStringLiteral("Virtual");
static const QString scCheckable = QStringLiteral("Checkable");
static const QString scExpandedByDefault = QStringLiteral("ExpandedByDefault");
static const QString scForcedInstallation = QStringLiteral("ForcedInstallation");
static const QString scAutoDependOn = QStringLiteral("AutoDependOn");
static const QString scDependencies = QStringLiteral("Dependencies");
static const QString scLocalDependencies = QStringLiteral("LocalDependencies");
static const QString scTreeName = QStringLiteral("TreeName");
static const QString scAutoTreeName = QStringLiteral("AutoTreeName");
static const QString scSortingPriority = QStringLiteral("SortingPriority");
static const QString scUncompressedSize = QStringLiteral("UncompressedSize");
static const QString scUncompressedSizeSum = QStringLiteral("UncompressedSizeSum");
static const QString scUpdateText = QStringLiteral("UpdateText");
static const QString scUnstable = QStringLiteral("Unstable");
static const QString scVersion = QStringLiteral("Version");
static const QString scInstalledVersion = QStringLiteral("InstalledVersion");
static const QString scEssential = QStringLiteral("Essential");
static const QString scForcedUpdate = QStringLiteral("ForcedUpdate");
static const QString scTrue = QStringLiteral("true");
static const QString scFalse = QStringLiteral("false");

static bool isTrue(const QString &value)
{
    return value.compare(scTrue, Qt::CaseInsensitive) == 0;
}

static QString boolText(bool value)
{
    return value ? scTrue : scFalse;
}

static bool countsForSize(ComponentModelHelper::InstallAction action)
{
    return action == ComponentModelHelper::Install || action == ComponentModelHelper::KeepInstalled;
}

// Not a number, or out of range, counts as 0.
static int sortingPriority(const QHash<QString, QString> &variables)
{
    return variables.value(scSortingPriority).toInt(nullptr, 10);
}

static bool comesBefore(int lhsPriority, const QString &lhsName, int rhsPriority, const QString &rhsName)
{
    if (lhsPriority != rhsPriority)
        return lhsPriority > rhsPriority;
    return lhsName < rhsName;
}

bool Component::SortingPriorityGreaterThan::operator()(const Component *lhs, const Component *rhs) const
{
    return comesBefore(sortingPriority(lhs->d->variables), lhs->displayName(),
        sortingPriority(rhs->d->variables), rhs->displayName());
}

Component::Component(PackageManagerCore *core)
    : d(std::make_unique<ComponentPrivate>(core, this))
{
    Q_ASSERT(core);
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    setPrivate(d.get());
    connect(this, &Component::valueChanged, this, &Component::updateModelData, Qt::DirectConnection);
    qRegisterMetaType<QList<Karvo::Component *>>();
    qRegisterMetaType<Karvo::ComponentModelHelper::InstallAction>();
}

Component::~Component()
{
    if (d->parentComponent)
        d->parentComponent->removeComponent(this);
    if (!d->installationPerformed)
        qDeleteAll(d->operations);
    const QList<Component *> children = d->allChildComponents;
    qDeleteAll(children);
}

void Component::loadDataFromPackage(const ZvUpdater::Update &package)
{
    static const QStringList firstKeys = {
        scName, scDisplayName, scDescription, scDefault, scAutoDependOn,
        QStringLiteral("CompressedSize"), scUncompressedSize, scVersion,
        QStringLiteral("inheritVersionFrom"), scDependencies, QStringLiteral("DownloadableArchives"),
        scVirtual, scSortingPriority, scEssential, scForcedUpdate, scUpdateText,
        QStringLiteral("NewComponent"), QStringLiteral("RequiresAdminRights")
    };
    for (const QString &key : firstKeys)
        setValue(key, package.data(key).toString());

    d->scripts = package.data(QStringLiteral("Script")).toHash();

    static const QStringList secondKeys = {
        QStringLiteral("Replaces"), QStringLiteral("ReleaseDate"), scCheckable, scExpandedByDefault
    };
    for (const QString &key : secondKeys)
        setValue(key, package.data(key).toString());

    setValue(scForcedInstallation, PackageManagerCore::noForceInstallation()
        ? scFalse : package.data(scForcedInstallation, scFalse).toString().toLower());
    setValue(QStringLiteral("ContentSha1"), package.data(QStringLiteral("ContentSha1")).toString());

    const auto treeName = package.data(scTreeName).value<QPair<QString, bool>>();
    setValue(scTreeName, treeName.first);
    d->treeNameMoveChildren = treeName.second;

    if (!d->core->isPackageViewer())
        d->localTempPath = pathFromUrl(package.packageSource().url);
}

void Component::loadDataFromPackage(const ZvUpdater::LocalPackage &package)
{
    setValue(scName, package.name);
    setValue(scDisplayName, package.title);
    setValue(scDescription, package.description);
    setValue(scVersion, package.version);
    setValue(QStringLiteral("inheritVersionFrom"), package.inheritVersionFrom);
    setValue(scInstalledVersion, package.version);
    setValue(QStringLiteral("LastUpdateDate"), package.lastUpdateDate.toString(Qt::TextDate));
    setValue(QStringLiteral("InstallDate"), package.installDate.toString(Qt::TextDate));
    setValue(scUncompressedSize, QString::number(package.uncompressedSize));
    setValue(scDependencies, package.dependencies.join(QLatin1String(", ")));
    setValue(scAutoDependOn, package.autoDependencies.join(QLatin1String(", ")));
    setValue(scSortingPriority, QString::number(package.sortingPriority));
    setValue(scForcedInstallation, boolText(package.forcedInstallation));
    setValue(scVirtual, boolText(package.virtualPackage));
    setValue(scCheckable, boolText(package.checkable));
    setValue(scExpandedByDefault, boolText(package.expandedByDefault));
    setValue(QStringLiteral("ContentSha1"), package.contentSha1);
    setValue(scTreeName, package.treeName.first);
    d->treeNameMoveChildren = package.treeName.second;
    setValue(scLocalDependencies, value(scDependencies));
}

QHash<QString, QString> Component::variables() const
{
    return d->variables;
}

void Component::setValue(const QString &key, const QString &value)
{
    QString normalized = d->core->replaceVariables(value);
    const auto it = d->variables.constFind(key);
    if (it == d->variables.cend() ? normalized.isEmpty() : *it == normalized)
        return;

    if (key == scDefault && PackageManagerCore::noDefaultInstallation())
        normalized = scFalse;

    if (key == scName) {
        d->name = normalized;
    } else if (key == scCheckable) {
        setCheckable(isTrue(normalized) || d->core->isUpdater());
    } else if (key == scExpandedByDefault) {
        setExpandedByDefault(isTrue(normalized));
    } else if (key == scForcedInstallation) {
        if (value == scTrue && !d->core->isUpdater() && !PackageManagerCore::noForceInstallation()) {
            setCheckable(false);
            setCheckState(Qt::Checked);
        }
    } else if (key == scAutoDependOn) {
        d->core->createAutoDependencyHash(d->name, d->variables.value(key), normalized);
    } else if (key == scLocalDependencies) {
        d->core->createLocalDependencyHash(d->name, normalized);
    }

    d->variables.insert(key, normalized);
    emit valueChanged(key, normalized);
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    if (key == scDefault)
        return boolText(isDefault());
    return d->variables.value(key, defaultValue);
}

void Component::removeValue(const QString &key)
{
    d->variables.remove(key);
}

QString Component::name() const
{
    return d->name;
}

QString Component::displayName() const
{
    return d->variables.value(scDisplayName);
}

QString Component::treeName() const
{
    auto it = d->variables.constFind(scTreeName);
    if (it == d->variables.cend())
        it = d->variables.constFind(scAutoTreeName);
    return it == d->variables.cend() ? d->name : *it;
}

bool Component::treeNameMoveChildren() const
{
    return d->treeNameMoveChildren;
}

PackageManagerCore *Component::packageManagerCore() const
{
    return d->core;
}

QString Component::localTempPath() const
{
    return d->localTempPath;
}

void Component::setLocalTempPath(const QString &path)
{
    d->localTempPath = path;
}

QUrl Component::repositoryUrl() const
{
    return d->repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    d->repositoryUrl = url;
}

bool Component::isFromOnlineRepository() const
{
    return !d->repositoryUrl.isEmpty();
}

void Component::setRepositoryCredentials(const QString &userName, const QString &password)
{
    d->repositoryUserName = userName;
    d->repositoryPassword = password;
}

QString Component::repositoryUserName() const
{
    return d->repositoryUserName;
}

QString Component::repositoryPassword() const
{
    return d->repositoryPassword;
}

Component *Component::parentComponent() const
{
    return d->parentComponent;
}

// The non-virtual children stay sorted by one insertion each (the new
// child's keys are read once), and the list of all children keeps them
// first, followed by the virtual ones.
void Component::appendComponent(Component *component)
{
    if (d->core->isUpdater())
        throw Error(tr("Components cannot have children in updater mode."));

    if (Component *parent = component->d->parentComponent)
        parent->removeComponent(component);

    if (component->isVirtual()) {
        d->allChildComponents.append(component);
    } else {
        const int priority = sortingPriority(component->d->variables);
        const QString displayName = component->displayName();
        const auto position = std::upper_bound(d->childComponents.cbegin(),
            d->childComponents.cend(), component, [&](const Component *, const Component *child) {
                return comesBefore(priority, displayName, sortingPriority(child->d->variables),
                    child->displayName());
            });
        const qsizetype index = position - d->childComponents.cbegin();
        d->childComponents.insert(index, component);
        d->allChildComponents.insert(index, component);
    }
    component->d->parentComponent = this;
    setTristate(!d->childComponents.isEmpty());
}

void Component::removeComponent(Component *component)
{
    if (component->d->parentComponent != this)
        return;
    component->d->parentComponent = nullptr;
    d->childComponents.removeOne(component);
    d->allChildComponents.removeOne(component);
}

QList<Component *> Component::descendantComponents() const
{
    if (d->core->isUpdater())
        return {};
    QList<Component *> descendants = d->allChildComponents;
    for (const Component *child : std::as_const(d->allChildComponents))
        descendants.append(child->descendantComponents());
    return descendants;
}

bool Component::isVirtual() const
{
    return isTrue(d->variables.value(scVirtual, scFalse));
}

bool Component::isDefault() const
{
    if (isVirtual())
        return false;
    return isTrue(d->variables.value(scDefault));
}

qint64 Component::updateUncompressedSize()
{
    const bool counted = countsForSize(installAction());
    qint64 size = counted ? d->variables.value(scUncompressedSize).toLongLong() : 0;
    for (Component *child : std::as_const(d->allChildComponents))
        size += child->updateUncompressedSize();

    setValue(scUncompressedSizeSum, QString::number(size));
    if (counted || size != 0)
        setData(humanReadableSize(size, 2), UncompressedSizeRole);
    else
        setData(QVariant(), UncompressedSizeRole);
    return size;
}

qint64 Component::uncompressedSize(InstallAction action) const
{
    qint64 size = installAction() == action ? d->variables.value(scUncompressedSize).toLongLong() : 0;
    for (const Component *child : std::as_const(d->allChildComponents))
        size += child->uncompressedSize(action);
    return size;
}

void Component::markAsPerformedInstallation()
{
    d->installationPerformed = true;
}

QStringList Component::splitValue(const QString &key) const
{
    return d->variables.value(key).split(commaRegExp(), Qt::SkipEmptyParts);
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
    if (!isInstalled() || updateRequested())
        return dependencies();
    return localDependencies();
}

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

    if (d->core->foundEssentialUpdate()) {
        const QSet<QString> names(autoDependOn.cbegin(), autoDependOn.cend());
        if (!componentsToInstall.contains(names))
            return false;
        return std::any_of(names.cbegin(), names.cend(), [this](const QString &name) {
            const Component *component = d->core->componentByName(name);
            return component && (component->isEssential() || component->isForcedUpdate());
        });
    }

    QSet<QString> known = componentsToInstall;
    const QMap<QString, ZvUpdater::LocalPackage> installed = d->core->localInstalledPackages();
    for (auto it = installed.cbegin(); it != installed.cend(); ++it)
        known.insert(it.key());
    for (const QString &name : std::as_const(known)) {
        autoDependOn.removeAll(name);
        if (autoDependOn.isEmpty())
            return true;
    }
    return false;
}

bool Component::forcedInstallation() const
{
    return isTrue(d->variables.value(scForcedInstallation, scFalse));
}

bool Component::isEssential() const
{
    return isTrue(d->variables.value(scEssential, scFalse));
}

bool Component::isForcedUpdate() const
{
    return isInstalled() && isTrue(d->variables.value(scForcedUpdate, scFalse));
}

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

bool Component::isUninstalled() const
{
    return d->installed == 0;
}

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

bool Component::isUpdateAvailable() const
{
    return d->updateAvailable && !isUnstable();
}

// Marks the dependants found before any marking, one level deep, and the
// descendants of each.
void Component::setUnstable(UnstableError error, const QString &message)
{
    const QList<Component *> dependants = d->core->dependees(this);
    markComponentUnstable(error, message);

    const QString dependentMessage = QStringLiteral("Dependent on unstable component");
    const QString descendantMessage = QStringLiteral("Descendant of unstable component");
    for (Component *dependant : dependants) {
        dependant->markComponentUnstable(DepencyToUnstable, dependentMessage);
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
    setValue(scUnstable, scTrue);

    const QMetaEnum errors = QMetaEnum::fromType<UnstableError>();
    emit d->core->unstableComponentFound(QLatin1String(errors.valueToKey(error)), message, d->name);
    updateModelData(scDescription, QString());
}

bool Component::isUnstable() const
{
    return d->variables.value(scUnstable) == scTrue;
}

void Component::updateModelData(const QString &key, const QString &value)
{
    if (key == scVirtual) {
        setData(isTrue(value) ? QVariant::fromValue(PackageManagerCore::virtualComponentsFont())
                              : QVariant::fromValue(QFont()), Qt::FontRole);
        if (Component *parent = d->parentComponent) {
            parent->removeComponent(this);
            parent->appendComponent(this);
        }
        emit virtualStateChanged();
    } else if (key == scDisplayName) {
        setData(value, Qt::DisplayRole);
    } else if (key == QLatin1String("DisplayVersion")) {
        setData(value, DisplayVersionRole);
    } else if (key == QLatin1String("RemoteDisplayVersion")) {
        setData(value, RemoteDisplayVersionRole);
    } else if (key == QLatin1String("ReleaseDate")) {
        setData(value, ReleaseDateRole);
    } else if (key == scUncompressedSize) {
        setData(humanReadableSize(d->variables.value(scUncompressedSizeSum).toLongLong(), 2),
            UncompressedSizeRole);
    } else if (key == scDescription || key == scUpdateText) {
        updateTooltip();
    }
}

// Catalogue texts are escaped before the link markers become anchors, so a
// link target arrives escaped in both the attribute and the text.
void Component::updateTooltip()
{
    const QString description = d->variables.value(scDescription).toHtmlEscaped();
    const QString updateText = d->variables.value(scUpdateText);
    QString tooltip;
    if (d->core->isUpdater() && !updateText.isEmpty()) {
        tooltip = description + QLatin1String("<br>") + tr("Update Info: ")
            + updateText.toHtmlEscaped();
    } else {
        tooltip = QStringLiteral("<html><body>%1</body></html>").arg(description);
    }
    if (isUnstable()) {
        tooltip += QLatin1String("<br>")
            + tr("There was an error loading the selected component. This component cannot be installed.");
    }

    static const QRegularExpression externalLink(QStringLiteral("{external-link}='(.*?)'"));
    tooltip.replace(externalLink, QStringLiteral("<a href=\"\\1\">\\1</a>"));
    setData(tooltip, Qt::ToolTipRole);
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
