#ifndef KARVO_PACKAGEMANAGERCORE_P_H
#define KARVO_PACKAGEMANAGERCORE_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include "localpackagehubwriter.h"
#include "packagemanagercore.h"

#include <common/binarylayout.h>
#include <common/packagesource.h>
#include <common/repositorycategory.h>
#include <common/temppathdeleter.h>
#include <components/aliassource.h>
#include <config/packagemanagercoredata.h>
#include <metadata/metadatajob.h>
#include <operations/operation.h>
#include <tools/kitforge.h>
#include <updater/processinfo.h>
#include <updater/sysinfo.h>
#include <updater/volumeinfo.h>

#include <QFileDevice>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QAbstractFileEngineHandler;
class QFile;
class QFileDevice;
class QFileInfo;
class QXmlStreamReader;
class QNetworkProxy;
QT_END_NAMESPACE

namespace ZvUpdater {
class LocalPackageHub;
class Update;
class UpdateFinder;
class UpdateOperation;
} // namespace ZvUpdater

namespace Karvo {

class AliasFinder;
class ConfinedDirectory;
class ReplacedFiles;
class RepositoryCategory;
class ComponentAlias;
class ComponentModel;
class ComponentSortFilterProxyModel;
class InstallerCalculator;
class ScriptEngine;
class UninstallerCalculator;

using ComponentPair = QPair<Component *, Component *>;

QNetworkProxy readProxy(QXmlStreamReader &reader);

// The engine behind the core: the run's mode, status, values, components
// and operations.
class PackageManagerCorePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCorePrivate)

public:
    enum BinaryMarkerSupplement {
        NoSupplement = 0,
        OfflineGenerator = 1,
        PackageViewer = 2
    };

    explicit PackageManagerCorePrivate(PackageManagerCore *core);
    PackageManagerCorePrivate(PackageManagerCore *core, qint64 magicInstallerMarker,
        const QList<OperationBlob> &performedOperations, const QString &datFileName);
    ~PackageManagerCorePrivate() override;

    static PackageManagerCorePrivate *get(PackageManagerCore *core) { return core->d; }

    void initialize(const QHash<QString, QString> &params);

    bool isInstaller() const;
    bool isUninstaller() const;
    bool isUpdater() const;
    bool isPackageManager() const;
    bool isOfflineGenerator() const;
    bool isPackageViewer() const;
    bool isOfflineOnly() const;

    void setStatus(int status, const QString &error = QString());
    void setCalculationFailure(const QString &error);
    bool statusCanceledOrFailed() const;
    void passLastCancelPoint();

    QString targetDir() const;
    QString configurationFileName() const;
    QString componentsXmlPath() const;
    bool directoryWritable(const QString &path) const;
    QString installerBinaryPath() const;
    QString offlineBinaryName() const;

    QString replaceVariables(const QString &str) const;
    QByteArray replaceVariables(const QByteArray &str) const;

    void setHybridInstaller(PackageManagerCore::HybridInstaller hybrid);
    bool isHybridInstaller() const;

    void writeMaintenanceConfigFiles();
    void readMaintenanceConfigFiles(const QString &targetDir);
    void processFilesForDelayedDeletion();

    bool startJob(bool (PackageManagerCorePrivate::*job)());
    bool refusedWhileJobRuns(const char *what) const;
    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();
    bool runOfflineGenerator();
    void writeOfflineBaseBinary();
    KarvoTools::KitforgeArgs offlineInstallerArgs(const QList<Component *> &components,
        const QString &configFile) const;

    void stopProcessesForUpdates(const QList<Component *> &components);
    void unpackAndInstallComponents(const QList<Component *> &components, double share);
    void verifyEmbeddedArchives(const QList<Component *> &components);
    void unpackComponents(const QList<Component *> &components, double share);
    void installComponent(Component *component, double share);
    // With everything, the record keeps no entry once the last operation is
    // undone: an entry no operation names has nothing to undo.
    enum class UndoScope { Components, Everything };
    // What undoing stored operations left: the paths the undos could not
    // remove, and the operations of components whose undo failed, which stay
    // stored, their components recorded, for the next removal.
    // What an undo kept of its words about what it could not put back
    // (UpdateOperation::warnNotPutBack()), with the step that said them.
    struct NotPutBack
    {
        QString component;
        QString operation;
        QStringList arguments;
        QStringList warnings;
    };
    struct UndoOutcome
    {
        QStringList pathsNotRemoved;
        QList<Operation *> notUndone;
        // Other users' entries that were left on purpose, each named once.
        QStringList othersEntries;
        QList<NotPutBack> notPutBack;
    };
    UndoOutcome runUndoOperations(const QList<Operation *> &undoOperations, double share,
        bool deleteOperation, UndoScope scope = UndoScope::Components);
    // How many of the operations each component has; no entry for those of no component.
    static QHash<QString, int> undosPerComponent(const QList<Operation *> &operations);
    // The component of the name, or the one it replaced, is uninstalled and leaves the record;
    // false, with the record untouched, when neither is loaded.
    bool removeFromRecord(const QString &componentName);
    // Writes the maintenance tool again when undos took operations out of the stored list.
    void storeOperationsLeft(qsizetype storedCount);
    bool isOthersEntry(const QString &path) const;
    QStringList takeOthersEntries(QStringList *paths) const;
    // One warning names the entries, but for those the run's failure names.
    void nameOthersEntries(const QStringList &entries, const QString &failure = QString());
    void reportNotRemoved(const UndoOutcome &outcome, const QString &folderKept = QString());
    // Gives the kept words of each undo whose step this run did not perform
    // again (the same step of its component's newer version).
    void reportNotPutBack(const QList<NotPutBack> &notPutBack) const;
    void deleteMaintenanceTool();

    static bool isProcessRunning(const QString &name,
        const QList<ZvUpdater::ProcessInfo> &processes);

    // One phase of one operation on the global pool while this thread keeps
    // its events turning; a Karvo::Error of the phase is raised here.
    static bool performOperationThreaded(Operation *operation,
        Operation::OperationType type = Operation::Perform);
    void connectOperationToInstaller(Operation *operation, double progressOperationSize);
    void connectOperationCallMethodRequest(Operation *operation);
    static int countProgressOperations(const QList<Operation *> &operations);
    static int countProgressOperations(const QList<Component *> &components);
    static void callBeginInstallation(const QList<Component *> &components);

    Operation *createOwnedOperation(const QString &type);
    Operation *takeOwnedOperation(Operation *operation);
    Operation *createPathOperation(const QFileInfo &fileInfo, const QString &componentName);
    void noteTargetBeforeRun(const QString &target);
    bool restoreTargetBeforeRun(const QString &target);
    void noteRegisteredPathsBeforeRun(const QList<Component *> &components);
    void registerPathsForUninstallation(const QList<QPair<QString, bool>> &pathsForUninstallation,
        const QString &componentName);

    // The entries of the installed steps, which their undos leave to each
    // other (HeldEntries), as the run starts.
    void holdInstalledEntries() const;
    // As the undo of a component's steps starts, they hold nothing: only
    // another component's steps keep an entry from their undo.
    static void releaseEntriesOf(const QList<Operation *> &operations, const QString &component);
    // Tells each operation to undo what the undo of the extractions among
    // them removes anyway.
    static void markFilesRemovedInRun(const QList<Operation *> &undoOperations);
    // Once the run has done all its steps (UpdateOperation::settle()).
    void settleSessionOperations();
    void commitSessionOperations();
    void discardRunBackups();

    QList<Operation *> sortOperationsBasedOnComponentDependencies(
        const QList<Operation *> &operations) const;

    void checkMaintenanceToolWritable();
    void checkTemporaryFolderWritable(const QList<Operation *> &undoOperations);
    void writeMaintenanceTool(QList<Operation *> performedOperations);
    void writeMaintenanceToolBinary(QFile *source, qint64 size, bool appendMarkerBlock,
        const ConfinedDirectory *directory, ReplacedFiles *written);
    void writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
        const QList<Operation *> &performed, const BinaryLayout &layout);
    QString datFileName();

    QString maintenanceToolName() const;
    Operation *writeMaintenanceToolAppBundle(QList<Operation *> &performedOperations);
    void deferredRename(const QString &source, const QString &destination, bool restart);
    QString maintenanceToolAliasPath() const;
    void writeMaintenanceToolAlias(const QString &fileName);
    void deleteMaintenanceToolAlias();

    QMap<QString, ZvUpdater::LocalPackage> localInstalledPackages();
    QList<Component *> &replacementDependencyComponents();
    QHash<QString, ComponentPair> &componentsToReplace();
    QHash<QString, QStringList> &componentReplaces();

    ScriptEngine *componentScriptEngine();
    ScriptEngine *controlScriptEngine();

    void clearAllComponentLists();
    void clearUpdaterComponentLists();
    void cleanUpComponentEnvironment();
    void clearInstallerCalculator();
    void clearUninstallerCalculator();
    InstallerCalculator *installerCalculator();
    UninstallerCalculator *uninstallerCalculator();
    void storeCheckState();
    void restoreCheckState();
    void createAutoDependencyHash(const QString &component, const QString &oldDependencies,
        const QString &newDependencies);
    void createLocalDependencyHash(const QString &component, const QString &dependencies);
    void noteLocalVirtualComponent(const ZvUpdater::LocalPackage &package);

    bool buildComponentTree(QHash<QString, Component *> &components, bool loadScript);
    bool loadComponentScripts(const QList<Component *> &components, bool postLoad);
    bool loadComponentScripts(const QHash<QString, Component *> &components, bool postLoad);

    void setComponentSelection(const QString &id, Qt::CheckState state);
    int fetchComponentsAndInstall(const QStringList &components);
    // calculated, when given, runs once the selection is calculated, before
    // any question.
    bool calculateComponentsAndRun(const std::function<void()> &calculated = {});
    bool acceptLicenseAgreements() const;
    bool askUserAcceptLicense(const QString &name, const QString &content) const;
    bool askUserConfirmCommand() const;

    bool fetchMetaInformationFromRepositories(DownloadType type = DownloadType::FetchAll);
    bool addUpdateResourcesFromRepositories(bool compressedRepository = false);
    QList<ZvUpdater::Update *> remotePackages();
    // The verdict of a fetch that could not read what the reasons name.
    static QString remoteTreeError(const QStringList &reasons);
    void enableRepositoryCategory(const RepositoryCategory &category, bool enable);
    bool enableAllCategories();
    bool installablePackagesFound(const QStringList &names);
    // The names that neither a package fetched nor an alias offers.
    QStringList missingPackages(const QStringList &names);
    // A command that found nothing of what it asked for while a repository
    // could not be read fails, naming the repository; true then. A cancel
    // stays a cancel.
    bool failedForUnreadRepositories();
    void updateComponentInstallActions();
    static bool packageNeedsUpdate(const ZvUpdater::LocalPackage &localPackage,
        const ZvUpdater::Update *update);
    void commitPendingUnstableComponents();
    QList<ComponentAlias *> componentAliases();
    bool buildComponentAliases();
    qint64 installationResourcesSpace();

    ZvUpdater::UpdateFinder *updateFinder = nullptr;
    AliasFinder *aliasFinder = nullptr;
    QSet<PackageSource> packageSources;
    QSet<PackageSource> compressedPackageSources;
    QSet<AliasSource> aliasSources;
    std::shared_ptr<ZvUpdater::LocalPackageHub> localPackageHub;
    LocalPackageHubWriter localPackageHubWriter;
    QStringList filesForDelayedDeletion;
    // The cache folder "network.xml" names; the user who installed may be
    // another than the one who runs.
    QString recordedLocalCachePath;
    // Why the settings file could not be read for want of room for its copy
    // in the temporary folder: it is not written over without what it held.
    QString settingsStagingError;
    int status = PackageManagerCore::Unfinished;
    QString error;
    // What the undos of a run that fails left, its rollback's among them:
    // the rollback names the entries of other users in it.
    QStringList pathsLeftByUndo;
    bool needsHardRestart = false;
    bool commandLineInstance = false;
    bool commandLineDefaultInstall = false;
    bool userSetBinaryMarker = false;
    bool checkAvailableSpace = true;
    bool completeUninstallation = false;
    bool needToWriteMaintenanceTool = false;
    // One of the four jobs runs now.
    bool jobRunning = false;
    // A job has run: the run may have changed the installation.
    bool jobStarted = false;
    // The running job is past its last cancel point.
    bool finishing = false;
    std::function<void()> lastCancelPointHandler;
    // The selection was calculated over fetched components, and no job has
    // used that calculation yet.
    bool componentsCalculated = false;
    PackageManagerCoreData data;
    QString tolvaneBinary;
    QString offlineBaseBinary;
    QStringList offlineGenerationResources;
    QList<Component *> rootComponents;
    QList<Component *> rootDependencyReplacements;
    QList<Component *> updaterComponents;
    QList<Component *> updaterDependencyComponents;
    QList<Component *> updaterDependencyReplacements;
    QHash<QString, ComponentAlias *> aliasesByName;
    QList<ZvUpdater::UpdateOperation *> ownedOperations;
    QList<ZvUpdater::UpdateOperation *> performedOperations;
    // Stored operations that could not be read, each as its name and place:
    // their undo would be lost, so no run undoes or stores operations then.
    QStringList unreadOperations;
    QList<ZvUpdater::UpdateOperation *> currentRunOperations;
    // The components whose record this run's undos kept, as one of their
    // undos failed: a version installed over one is no earlier update.
    QSet<QString> keptByFailedUndo;
    // The paths that components register for removal at uninstallation
    // which existed before this run's operations, and the run's operations
    // that register them: a rollback leaves those paths alone.
    QSet<QString> registeredPathsBeforeRun;
    QSet<const Operation *> preexistingPathOperations;
    // The extraction bound of each component that announces its size, by
    // name, while the run unpacks.
    QHash<QString, std::shared_ptr<ExtractionBound>> extractionBounds;
    // The URL of each archive the run downloaded, by its local name.
    QHash<QString, QString> archiveSources;
    // A target that existed before the run, when a rollback undoes its
    // folder: its permissions then and every folder in it.
    struct TargetBeforeRun
    {
        QString path;
        QFileDevice::Permissions permissions;
        QSet<QString> folders;
    } targetBeforeRun;
    bool dependsOnLocalInstallerBinary = false;
    QStringList allowedRunningProcesses;
    bool autoAcceptLicenses = false;
    bool disableWriteMaintenanceTool = false;
    bool autoConfirmCommand = false;
    PackageManagerCore *const core;
    MetadataJob metadataJob;
    TempPathDeleter tempPathDeleter;
    bool updatesFetched = false;
    // The last remote fetch found no package while a repository could not be read.
    bool unreadRepositoriesOfferedNothing = false;
    bool aliasesFetched = false;
    bool repositoriesFetched = false;
    bool updateSourcesAdded = false;
    qint64 binaryMarker = 0;
    int binaryMarkerSupplement = NoSupplement;
    bool foundEssentialUpdate = false;
    ScriptEngine *componentEngine = nullptr;
    ScriptEngine *controlEngine = nullptr;
    QHash<QString, ComponentPair> componentsToReplaceDefault;
    QHash<QString, ComponentPair> componentsToReplaceUpdater;
    InstallerCalculator *installCalculator = nullptr;
    UninstallerCalculator *uninstallCalculator = nullptr;
    std::unique_ptr<PackageManagerProxyFactory> proxyFactory;
    ComponentModel *defaultComponentModel = nullptr;
    ComponentModel *updaterComponentModel = nullptr;
    ComponentSortFilterProxyModel *componentSortFilterProxyModel = nullptr;
    QObject *guiObject = nullptr;
    std::unique_ptr<QAbstractFileEngineHandler> remoteFileEngineHandler;
    QHash<QString, QMap<QString, QVariant>> licenseItems;
    QHash<Component *, Qt::CheckState> savedCheckStates;
    QList<Component *> deletedReplacedComponents;
    QHash<QString, QStringList> autoDependencyHash;
    QHash<QString, QStringList> localDependencyHash;
    QHash<QString, Component *> componentsByName;
    QStringList localVirtualComponentNames;
    QHash<QString, QStringList> componentReplacesHash;
    QString dataFileName;
    bool defaultResourceReplacementSet = false;
    bool allowCompressedRepositoryInstall = false;
    int progressOperationCount = 0;
    QStringList requestedComponentNames;
    int hybridInstaller = PackageManagerCore::NotHybrid;
    qint64 resourcesSpace = 0;
    QHash<QString, QPair<Component::UnstableError, QString>> pendingUnstableComponents;
    // The mounted volumes that the space check looks at.
    std::function<QList<ZvUpdater::VolumeInfo>()> mountedVolumes = ZvUpdater::mountedVolumes;

Q_SIGNALS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void offlineGenerationStarted();
    void offlineGenerationFinished();

public Q_SLOTS:
    void addPathForDeletion(const QString &path);

private Q_SLOTS:
    void infoMessage(Job *job, const QString &message);
    void infoProgress(Job *job, quint64 progress, quint64 total);
    void totalProgress(quint64 total);
    void handleMethodInvocationRequest(const QString &invokableMethodName);

private:
    enum class RetryResult { Repaired, Ignored, Failed };

    void storeStatus(int status, const QString &error);
    void checkTargetDirIsNotProtected() const;
    void checkStoredOperationsRead() const;
    bool reportJobFailure(const std::exception_ptr &exception);
    bool installFetchedComponents(const QStringList &components, bool fallbackReposFetched);
    void throwIfCanceledOrFailed() const;
    QList<Operation *> createdOperations(Component *component,
        Operation::OperationGroups groups);
    bool performWithAdminRetry(Operation *operation, bool *gainedAdminRights);
    RetryResult askToRetryPerform(Operation *operation, const QString &componentName);
    QList<Component *> prepareComponentsToInstall(const QString &networkLocationError);
    void rollBackRun(const QList<Component *> &components, const QString &abortedText,
        bool adminRightsGained);
    void keepFailedOperation(Operation *operation);
    void releaseUnfinishedComponentOperations(const QList<Component *> &components);
    bool keepOnUpdate(Operation *operation, Component *component,
        const QList<Component *> &componentsToInstall);
    void gainAndDropRightsForComponents(const QList<Component *> &components);
    void createLocalRepositoryFromInstaller(const QString &target, double share,
        bool *gainedAdminRights);
    void writeNetworkFile(const QString &fileName) const;
    void readSettingsFile(const QString &fileName, const QString &targetDir);
    void readNetworkFile(const QByteArray &contents);
};

} // namespace Karvo

#endif // KARVO_PACKAGEMANAGERCORE_P_H
