// A component: its value store, its loading and its model item.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"

#include <common/fileutils.h>
#include <common/globals.h>
#include <core/packagemanagercore.h>
#include <updater/localpackage.h>
#include <updater/update.h>
#include <updater/updateoperation.h>

#include <QDir>
#include <QFont>
#include <QJSEngine>

namespace Karvo {

// Flags are kept as text in the value store. Writing them through here gives the exact scTrue or
// scFalse that the forced installation test in setValue() compares against.
static QString boolText(bool value)
{
    return value ? scTrue : scFalse;
}

// The core must not be null, since setValue() and the destructor of the private data call through
// it. setPrivate() runs before any value is stored, because storing a value can go on to the model
// setters of the base class.
Component::Component(PackageManagerCore *core)
    : d(std::make_unique<ComponentPrivate>(core, this))
{
    Q_ASSERT(core);
    // Without this the script engine may garbage collect a wrapped object that has no QObject
    // parent. Deletion stays with the C++ side.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    setPrivate(d.get());
    // The direct connection runs the slot inside the emit, so the model roles are up to date when
    // setValue() returns.
    connect(this, &Component::valueChanged, this, &Component::updateModelData, Qt::DirectConnection);
    qRegisterMetaType<QList<Karvo::Component *>>();
    qRegisterMetaType<Karvo::ComponentModelHelper::InstallAction>();
}

// Leaves the parent first, so that the parent keeps no pointer to a deleted child. The private
// data is still alive here, as members are destroyed after this body.
Component::~Component()
{
    if (d->parentComponent)
        d->parentComponent->removeComponent(this);
    // Once the installation was performed the operations are left alone, because they must outlive
    // the component.
    if (!d->installationPerformed)
        qDeleteAll(d->operations);
    // Each deleted child calls removeComponent() on this object from its own destructor, so the
    // loop runs over a copy and not over the list being changed.
    const QList<Component *> children = d->allChildComponents;
    qDeleteAll(children);
}

void Component::loadDataFromPackage(const ZvUpdater::Update &package)
{
    // Room for every key set here: forced installation and tree name.
    d->variables.reserve(d->variables.size() + scPackageValueKeys.size() + 2);
    for (const QString &key : scPackageValueKeys)
        setValue(key, package.data(key).toString());
    d->scripts = package.data(QStringLiteral("Script")).toHash();

    // Lower-casing lets a catalogue's "True" match the exact comparison in setValue(). A missing
    // entry counts as scFalse.
    setValue(scForcedInstallation, PackageManagerCore::noForceInstallation()
        ? scFalse : package.data(scForcedInstallation, scFalse).toString().toLower());

    const auto treeName = package.data(scTreeName).value<QPair<QString, bool>>();
    setValue(scTreeName, treeName.first);
    d->treeNameMoveChildren = treeName.second;

    // A package viewer gets the values, scripts and tree name only. The temporary path, forms,
    // translations, licenses and operations below stay unset.
    if (d->core->isPackageViewer())
        return;

    d->localTempPath = pathFromUrl(package.packageSource().url);
    // Needs the component name to be stored by now. With the path "/tmp/m" and the name "a.b" this
    // gives "/tmp/m/a.b/". Both arguments go in with one call, so a percent sign in the path is
    // not taken for a placeholder.
    const QString metaDirectory = QStringLiteral("%1/%2/").arg(d->localTempPath, name());
    const QStringList uis = package.data(QStringLiteral("UserInterfaces")).toString()
        .split(commaRegExp(), Qt::SkipEmptyParts);
    if (!uis.isEmpty())
        loadUserInterfaces(QDir(metaDirectory), uis);

    const QStringList qms = package.data(QStringLiteral("Translations")).toString()
        .split(commaRegExp(), Qt::SkipEmptyParts);
    if (!qms.isEmpty())
        loadTranslations(QDir(metaDirectory), qms);

    const QHash<QString, QVariant> licenseHash = package.data(QStringLiteral("Licenses")).toHash();
    if (!licenseHash.isEmpty())
        loadLicenses(metaDirectory, licenseHash);

    const QVariant operations = package.data(scOperations);
    using OperationList = QList<QPair<QString, QVariant>>;
    // Only a variant holding exactly this list type is taken over. With any other type, or no
    // entry at all, the member keeps what it had.
    if (operations.metaType() == QMetaType::fromType<OperationList>())
        m_operationsFromXml = operations.value<OperationList>();
}

void Component::loadDataFromPackage(const ZvUpdater::LocalPackage &package)
{
    // The name has to come first: setValue() passes d->name to the core when the automatic and
    // local dependencies are stored further down.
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
    // Without forced installations a recorded forced component is an
    // ordinary one, as a catalogue's is: the record holds it not checkable
    // because the flag locked it.
    const bool unlocked = package.forcedInstallation && PackageManagerCore::noForceInstallation();
    // Example: a record with forced true and checkable false, read while forced installations are
    // off, makes unlocked true and stores forced false and checkable true. With forced
    // installations allowed it stores true and false.
    setValue(scForcedInstallation, boolText(package.forcedInstallation && !unlocked));
    setValue(scVirtual, boolText(package.virtualPackage));
    setValue(scCheckable, boolText(package.checkable || unlocked));
    setValue(scExpandedByDefault, boolText(package.expandedByDefault));
    setValue(QStringLiteral("ContentSha1"), package.contentSha1);
    setValue(scTreeName, package.treeName.first);
    d->treeNameMoveChildren = package.treeName.second;
    // Reads the dependencies back from the store, so the local list has its variables already
    // replaced. It must follow the line that stores scDependencies.
    setValue(scLocalDependencies, value(scDependencies));
}

// Gives the values as stored. value() differs for scDefault, which it computes, so code that needs
// the original text of that key reads it here.
QHash<QString, QString> Component::variables() const
{
    return d->variables;
}

void Component::setValue(const QString &key, const QString &value)
{
    QString normalized = d->core->replaceVariables(value);
    const auto it = d->variables.constFind(key);
    // An unchanged value, or an empty one for a key not yet stored, ends here: nothing is
    // inserted, no side effect runs and no signal is sent.
    if (it == d->variables.cend() ? normalized.isEmpty() : *it == normalized)
        return;

    if (key == scDefault && PackageManagerCore::noDefaultInstallation())
        normalized = scFalse;

    if (key == scName) {
        // name() answers from this copy, which spares a lookup and is what the dependency hashes
        // below are keyed with.
        d->name = normalized;
    } else if (key == scCheckable) {
        // In an updater the item stays checkable whatever the text says, while the store still
        // receives the text itself.
        setCheckable(isTrueText(normalized) || d->core->isUpdater());
    } else if (key == scExpandedByDefault) {
        setExpandedByDefault(isTrueText(normalized));
    } else if (key == scForcedInstallation) {
        // Only the exact text locks the item; a catalogue's flag arrives lower-cased.
        if (value == scTrue && !d->core->isUpdater() && !PackageManagerCore::noForceInstallation()) {
            // Forced components are shown checked and cannot be unchecked by the user.
            setCheckable(false);
            setCheckState(Qt::Checked);
        }
    } else if (key == scAutoDependOn) {
        // The core is given the old list together with the new one, so this has to run before the
        // insert below overwrites the old list.
        d->core->createAutoDependencyHash(d->name, d->variables.value(key), normalized);
    } else if (key == scLocalDependencies) {
        d->core->createLocalDependencyHash(d->name, normalized);
    }

    d->variables.insert(key, normalized);
    // Sent after the insert, because updateModelData() reads other keys and the tooltip texts back
    // from the store.
    emit valueChanged(key, normalized);
}

QString Component::value(const QString &key, const QString &defaultValue) const
{
    // The stored text may be something other than a flag, such as "script", so the answer comes
    // from isDefault(). The caller's default value is not used for this key.
    if (key == scDefault)
        return boolText(isDefault());
    return d->variables.value(key, defaultValue);
}

void Component::removeValue(const QString &key)
{
    // Sends no valueChanged(), so the model roles and the cached name stay as they were until the
    // key is set again.
    d->variables.remove(key);
}

QString Component::name() const
{
    return d->name;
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

QHash<QString, QVariant> Component::scripts() const
{
    return d->scripts;
}

void Component::setScripts(const QHash<QString, QVariant> &scripts)
{
    d->scripts = scripts;
}

QUrl Component::repositoryUrl() const
{
    return d->repositoryUrl;
}

void Component::setRepositoryUrl(const QUrl &url)
{
    d->repositoryUrl = url;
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

void Component::updateModelData(const QString &key, const QString &value)
{
    // The parent puts its children back in order at its next append.
    if ((key == scSortingPriority || key == scDisplayName) && d->parentComponent)
        d->parentComponent->d->childOrderChanged = true;

    if (key == scVirtual) {
        setData(isTrueText(value) ? QVariant::fromValue(PackageManagerCore::virtualComponentsFont())
                              : QVariant::fromValue(QFont()), Qt::FontRole);
        // Taking the component out and appending it again lets the parent place it by its new
        // virtual state. The local pointer keeps the parent reachable whatever the removal does to
        // d->parentComponent.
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
        // The new value only triggers the refresh; the size shown is the stored sum. The sum must
        // therefore be set before scUncompressedSize, and changing the sum alone updates nothing
        // here.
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
    // Escaping leaves single quotes alone, so the link markers survive it and can still be matched
    // below.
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

    // The lazy match ends at the first closing quote, so two links in one text stay two. Example:
    // {external-link}='a&b' arrives as a&amp;b and becomes an anchor with a&amp;b as both target
    // and text.
    static const QRegularExpression externalLink(QStringLiteral("{external-link}='(.*?)'"));
    if (tooltip.contains(QLatin1String("{external-link}='")))
        tooltip.replace(externalLink, QStringLiteral("<a href=\"\\1\">\\1</a>"));
    setData(tooltip, Qt::ToolTipRole);
}

} // namespace Karvo
