/*
 * Declares the tree node that holds one package's values and mirrors some of them into its model
 * item. Values arrive through loadDataFromPackage() or setValue(), are stored in the private data,
 * and are announced by valueChanged(), which the constructor ties to updateModelData(). Scripts
 * reach the object through its properties, invokable methods and public slots; the rest is for C++
 * callers. Parents and children refer to each other, and deleting a component deletes its subtree.
 * The name must be set before dependency values, because setValue() registers those with the core
 * under the current name.
 */
#ifndef KARVO_COMPONENT_H
#define KARVO_COMPONENT_H

#include "componentmodelhelper.h"

#include <updater/updateoperation.h>

#include <QJSValue>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <memory>

QT_BEGIN_NAMESPACE
class QDir;
class QQmlV4Function;
class QWidget;
QT_END_NAMESPACE

namespace ZvUpdater {
struct LocalPackage;
class Update;
}

namespace Karvo {

class PackageManagerCore;

// One installable package and one node of the component tree: its values,
// its children and its install state.
class Component : public QObject, public ComponentModelHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)

    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(bool autoCreateOperations READ autoCreateOperations WRITE setAutoCreateOperations)
    Q_PROPERTY(QStringList archives READ archives)
    Q_PROPERTY(QStringList userInterfaces READ userInterfaces)
    Q_PROPERTY(QStringList dependencies READ dependencies)
    Q_PROPERTY(QStringList autoDependencies READ autoDependencies)
    Q_PROPERTY(bool fromOnlineRepository READ isFromOnlineRepository)
    Q_PROPERTY(QUrl repositoryUrl READ repositoryUrl)
    Q_PROPERTY(bool default READ isDefault)
    Q_PROPERTY(bool installed READ isInstalled)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)
    Q_PROPERTY(bool unstable READ isUnstable)
    Q_PROPERTY(QString treeName READ treeName)

public:
    // The values count up from 0, and Q_ENUM below makes their names available at run time, so
    // renaming one changes the text that the meta object returns.
    enum UnstableError {
        DepencyToUnstable = 0,
        ShaMismatch,
        ScriptLoadingFailed,
        MissingDependency,
        InvalidTreeName,
        DescendantOfUnstable
    };
    Q_ENUM(UnstableError)

    // Sibling order: higher "SortingPriority" first, then display names.
    struct SortingPriorityGreaterThan
    {
        // Must stay a strict weak ordering, as std::sort requires: no component may come before
        // itself, and equal keys must compare false both ways.
        bool operator()(const Component *lhs, const Component *rhs) const;
        // Sorts as std::sort with this order does, reading each key once.
        static void sort(QList<Component *> &components);
    };

    // The core is not owned. It has to outlive the component, because destroying the private data
    // asks it to remove the wizard pages.
    explicit Component(PackageManagerCore *core);
    // Deletes all children, and the operations too unless the installation was performed.
    ~Component() override;

    // Takes a catalogue entry. Besides values it brings scripts, forms, translations, licenses and
    // operations, the last four not in a package viewer.
    void loadDataFromPackage(const ZvUpdater::Update &package);
    // Takes the record of an installed package. Its version is stored both as the version and as
    // the installed version, and its dependencies also as the local ones.
    void loadDataFromPackage(const ZvUpdater::LocalPackage &package);

    // The stored texts, including the unevaluated one for "Default"; ComponentChecker relies on
    // that to recognise a script value.
    QHash<QString, QString> variables() const;
    // Replaces variables in the value before storing it. Setting the same result twice has no
    // further effect.
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    // The default value is returned only for a key that is not stored; a stored empty text is
    // returned as it is. "Default" is the exception and always yields a computed flag.
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    // Silent: no signal is sent and no model role is reset.
    void removeValue(const QString &key);

    void loadUserInterfaces(const QDir &directory, const QStringList &uis);
    void loadTranslations(const QDir &directory, const QStringList &qms);
    // The directory comes as text ending in a slash, unlike the QDir of the two loaders above.
    void loadLicenses(const QString &directory, const QHash<QString, QVariant> &licenseHash);
    QStringList userInterfaces() const;
    Q_INVOKABLE QWidget *userInterface(const QString &name) const;
    QHash<QString, QVariantMap> licenses() const;

    void loadComponentScript(bool postLoad = false);
    void evaluateComponentScript(const QString &fileName, bool postLoad = false);
    QJSValue callScriptMethod(const QString &methodName,
        const QJSValueList &arguments = QJSValueList()) const;
    void setValidatorCallbackName(const QString &name);
    bool validatePage();

    // This and the next three are both virtual and invokable, so a subclass can replace the
    // behaviour and a script can call it.
    Q_INVOKABLE virtual void beginInstallation();
    Q_INVOKABLE virtual void createOperations();
    Q_INVOKABLE virtual void createOperationsForArchive(const QString &archive);
    Q_INVOKABLE virtual void createOperationsForPath(const QString &path);

    QList<ZvUpdater::UpdateOperation *> operations(
        const ZvUpdater::UpdateOperation::OperationGroups &mask) const;
    // The operations made so far, of every group; creates none.
    QList<ZvUpdater::UpdateOperation *> createdOperations() const;
    bool operationsCreatedSuccessfully() const;
    bool autoCreateOperations() const;

    ZvUpdater::UpdateOperation *createOperation(const QString &operationName,
        const QStringList &parameters = QStringList());
    // Takes up to ten parameters one by one; the list overload above has no such limit.
    ZvUpdater::UpdateOperation *createOperation(const QString &operationName,
        const QString &parameter1, const QString &parameter2 = QString(),
        const QString &parameter3 = QString(), const QString &parameter4 = QString(),
        const QString &parameter5 = QString(), const QString &parameter6 = QString(),
        const QString &parameter7 = QString(), const QString &parameter8 = QString(),
        const QString &parameter9 = QString(), const QString &parameter10 = QString());
    void addOperation(ZvUpdater::UpdateOperation *operation);
    bool addOperation(const QString &operation, const QStringList &parameters);
    void addElevatedOperation(ZvUpdater::UpdateOperation *operation);
    bool addElevatedOperation(const QString &operation, const QStringList &parameters);
    void loadXMLOperations();
    void loadXMLExtractOperations();

    QStringList archives() const;
    void addDownloadableArchives(const QString &archives);
    QStringList downloadableArchives();
    QStringList stopProcessForUpdateRequests() const;
    QList<QPair<QString, bool>> pathsForUninstallation() const;

    Q_INVOKABLE void registerPathForUninstallation(const QString &path, bool wipe = false);
    // With this parameter type the engine hands over the raw script call, so a script may pass any
    // number of arguments. The same holds for addElevatedOperation() below.
    Q_INVOKABLE bool addOperation(QQmlV4Function *args);
    Q_INVOKABLE bool addElevatedOperation(QQmlV4Function *args);
    Q_INVOKABLE void addDownloadableArchive(const QString &path);
    Q_INVOKABLE void removeDownloadableArchive(const QString &path);
    Q_INVOKABLE void addStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void removeStopProcessForUpdateRequest(const QString &process);
    Q_INVOKABLE void setStopProcessForUpdateRequest(const QString &process, bool requested);

    QString name() const;
    QString displayName() const;
    QString treeName() const;
    // The second half of the tree name pair, set by either load and kept outside the value store.
    bool treeNameMoveChildren() const;

    PackageManagerCore *packageManagerCore() const;

    // Filled from the package source when a catalogue entry is loaded. Loading an installed
    // package's record does not touch it.
    QString localTempPath() const;
    void setLocalTempPath(const QString &path);
    QHash<QString, QVariant> scripts() const;
    void setScripts(const QHash<QString, QVariant> &scripts);

    QUrl repositoryUrl() const;
    void setRepositoryUrl(const QUrl &url);
    Q_INVOKABLE bool isFromOnlineRepository() const;

    // For the archive download only; never a value of the store.
    void setRepositoryCredentials(const QString &userName, const QString &password);
    // Neither invokable nor a property, so the script engine does not expose it; the same goes for
    // the password.
    QString repositoryUserName() const;
    QString repositoryPassword() const;

    Component *parentComponent() const;
    // updateModelData() also calls this to put back a component whose virtual state changed.
    void appendComponent(Component *component);
    // Must not delete the component: a child calls this from its own destructor, and
    // updateModelData() appends the same object again right after.
    void removeComponent(Component *component);
    QList<Component *> descendantComponents() const;

    bool isVirtual() const;
    // Must not ask value() for "Default", because value() calls this method for that key and the
    // two would recurse without end.
    Q_INVOKABLE bool isDefault() const;

    qint64 updateUncompressedSize();
    qint64 uncompressedSize(InstallAction action) const;

    void markAsPerformedInstallation();
    bool installationPerformed() const;

    QStringList dependencies() const;
    QStringList localDependencies() const;
    QStringList autoDependencies() const;
    QStringList currentDependencies() const;
    Q_INVOKABLE void addDependency(const QString &newDependency);
    Q_INVOKABLE void addAutoDependOn(const QString &newDependOn);
    Q_INVOKABLE bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;
    // Installed while none of the components it automatically depends on is
    // installed any more (an update canceled under them): nothing brings it
    // along or takes it away, so it stands on its own.
    bool autoDependenciesGone() const;

    bool forcedInstallation() const;
    bool isEssential() const;
    Q_INVOKABLE bool isForcedUpdate() const;

    Q_INVOKABLE bool isInstalled(const QString &version = QString()) const;
    Q_INVOKABLE void setInstalled();
    Q_INVOKABLE void setUninstalled();
    Q_INVOKABLE bool isUninstalled() const;

    bool isSelected() const;
    bool isSelectedForInstallation() const;
    Q_INVOKABLE bool installationRequested() const;
    Q_INVOKABLE bool updateRequested() const;
    Q_INVOKABLE bool uninstallationRequested() const;
    Q_INVOKABLE bool componentChangeRequested() const;

    Q_INVOKABLE void setUpdateAvailable(bool isUpdateAvailable);
    Q_INVOKABLE bool isUpdateAvailable() const;

    void setUnstable(UnstableError error, const QString &message);
    void markComponentUnstable(UnstableError error, const QString &message);
    bool isUnstable() const;

Q_SIGNALS:
    void loaded();
    void virtualStateChanged();
    // Carries the value after variables were replaced. It is sent once the store holds the value,
    // so a receiver can read this and other keys back.
    void valueChanged(const QString &key, const QString &value);

public Q_SLOTS:
    void setAutoCreateOperations(bool autoCreateOperations);
    void languageChanged();

private Q_SLOTS:
    // Runs through the connection made in the constructor. Keys it does not know are ignored.
    void updateModelData(const QString &key, const QString &value);

private:
    void scriptLoadingFailed(const QString &message, bool postLoad);
    bool addOperationFromScript(QQmlV4Function *args, bool elevated);
    // where: the script and line that asked for the operation, when known.
    ZvUpdater::UpdateOperation *createOperation(const QString &operationName, const QStringList &parameters,
        const QString &where);
    QStringList splitValue(const QString &key) const;
    void appendToList(const QString &key, const QString &entry);
    void updateTooltip();

    // Set once in the constructor and never replaced. ComponentPrivate is incomplete here, so the
    // destructor has to be defined where the full type is known.
    std::unique_ptr<ComponentPrivate> const d;
    QString m_validatorCallbackName;
    // A list of pairs rather than a hash, so operations keep their order and a name may occur more
    // than once.
    QList<QPair<QString, QVariant>> m_operationsFromXml;
    QHash<QString, QString> m_archivesToTargets;
    // Starts as a placeholder, not a path; it needs its variable replaced before it can be used on
    // disk.
    QString m_defaultArchivePath = QStringLiteral("@TargetDir@");
};

// Being an exact match for Component pointers, this is chosen over the QDebug output for plain
// QObject pointers.
QDebug operator<<(QDebug debug, Component *component);

} // namespace Karvo

#endif // KARVO_COMPONENT_H
