/*
 * Declares the object through which an installation, update, uninstallation or offline generation
 * is set up and run. Callers choose a mode, set values, fetch package trees, have the affected
 * components calculated and then start a run slot, while signals report what happens. The status,
 * the operations, the component models and the package record live in the engine behind d, which
 * reports back by emitting signals of this class. Order matters: except for an uninstallation, the
 * engine starts a job only after components were calculated, and one calculation serves one job.
 * Slots, signals and Q_INVOKABLE members can also be called by name through Qt's meta-object
 * system.
 */
#ifndef KARVO_PACKAGEMANAGERCORE_H
#define KARVO_PACKAGEMANAGERCORE_H

#include <common/adminrightsprovider.h>
#include <components/component.h>
#include <common/operationblob.h>
#include <remote/protocol.h>

#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <updater/localpackage.h>

#include <functional>
#include <memory>

// Forward declarations are enough here, even for QFont, which is returned by value: a return type
// has to be complete only where the function is called or defined. Callers of
// virtualComponentsFont() therefore include the QFont header themselves.
QT_BEGIN_NAMESPACE
class QFont;
class QSortFilterProxyModel;
class QWidget;
QT_END_NAMESPACE

namespace ZvUpdater {
class Update;
class UpdateOperation;
} // namespace ZvUpdater

namespace Karvo {

struct AliasSource;
class ComponentAlias;
class ComponentModel;
// std::shared_ptr accepts an incomplete type in a declaration, so extractionBound() needs no
// include for its result.
class ExtractionBound;
class PackageManagerCorePrivate;
class PackageManagerProxyFactory;
class ScriptEngine;
class Settings;

// The one core object of a run: its mode, values, status and the entry
// points of every run.
class PackageManagerCore : public QObject, public AdminRightsProvider
{
    Q_OBJECT
    Q_DISABLE_COPY(PackageManagerCore)

    Q_PROPERTY(int status READ status NOTIFY statusChanged)

public:
    // The engine keeps one of these as its current state. Once it is Canceled, the engine drops a
    // change to Failure, Unfinished, ForceUpdate, NoPackagesFound or MetaDownloadFailure; only
    // Running, Success, EssentialUpdated or another Canceled gets through. A new enumerator is
    // dropped after a cancel too, unless the engine's storeStatus() is told to let it pass.
    enum Status {
        Success = 0,
        Failure = 1,
        Running = 2,
        Canceled = 3,
        Unfinished = 4,
        ForceUpdate = 5,
        EssentialUpdated = 6,
        NoPackagesFound = 7,
        MetaDownloadFailure = 8
    };
    // Q_ENUM makes the enumerators known to the meta-object system, so they can be turned into
    // their names and back and used through the status property.
    Q_ENUM(Status)

    enum WizardPage {
        // The values rise in page order and leave gaps of 0x1000, so that an extra page can be
        // numbered between two standard ones: 0x2001 falls after TargetDirectory and before
        // ComponentSelection. Keep new values in ascending order and below End.
        Introduction = 0x1000,
        TargetDirectory = 0x2000,
        ComponentSelection = 0x3000,
        LicenseCheck = 0x4000,
        StartMenuSelection = 0x5000,
        ReadyForInstallation = 0x6000,
        PerformInstallation = 0x7000,
        InstallationFinished = 0x8000,
        End = 0xffff
    };
    Q_ENUM(WizardPage)

    enum SpaceInfo {
        // The result of a space check as availableSpaceChanged() carries it. The metatype
        // declaration at the end of the header lets the value travel in a QVariant.
        SpaceSufficient = 0,
        SpaceInsufficient = 1,
        SpaceExceedsExecutableLimit = 2,
        SpaceAboveRecommendation = 3
    };

    enum HybridInstaller {
        NotHybrid = 0,
        Hybrid = 1
    };

    // Each enumerator is a bit of its own, so that a mask can combine them: RootItems |
    // DescendantItems is 0x3 and leaves out 0x4 and 0x8. A further type would have to take 0x10.
    enum ComponentType {
        RootItems = 0x1,
        DescendantItems = 0x2,
        UpdaterDependencyItems = 0x4,
        ReplacementItems = 0x8
    };
    // Declares the mask type that components() takes. The operators that combine enumerators into
    // it can be declared only after the class and so stand at the end of the header.
    Q_DECLARE_FLAGS(ComponentTypes, ComponentType)

    PackageManagerCore();
    // Takes what a binary carries: the marker that decides the mode, and the stored operations as
    // name and XML. The engine turns each blob into an operation object; a blob it cannot read
    // does not stop the construction but is noted by name and position, for a later check that
    // refuses to go on without it.
    PackageManagerCore(qint64 magicmaker, const QList<OperationBlob> &operations,
        const QString &datFileName, const QString &socketName, const QString &key,
        Protocol::Mode mode, const QHash<QString, QString> &params, bool commandLineInstance);
    ~PackageManagerCore() override;

    // This setter and getter, like the static pairs below, belong to the process and not to one
    // core: a change made through one place is seen by every core in it.
    static QFont virtualComponentsFont();
    static void setVirtualComponentsFont(const QFont &font);
    Q_INVOKABLE static bool virtualComponentsVisible();
    static void setVirtualComponentsVisible(bool visible);
    Q_INVOKABLE static bool noForceInstallation();
    static void setNoForceInstallation(bool value);
    Q_INVOKABLE static bool noDefaultInstallation();
    static void setNoDefaultInstallation(bool value);
    static bool createLocalRepositoryFromBinary();
    static void setCreateLocalRepositoryFromBinary(bool create);
    static int maxConcurrentOperations();
    static void setMaxConcurrentOperations(int count);

    Q_INVOKABLE void setDependsOnLocalInstallerBinary();
    Q_INVOKABLE bool localInstallerBinaryUsed();

    // Latin-1 gives each of the 256 byte values a character, so with the default codecs the output
    // of a program decodes without error whatever its bytes are. Text in another encoding, such as
    // UTF-8, needs its codec named to come out right.
    Q_INVOKABLE QList<QVariant> execute(const QString &program,
        const QStringList &arguments = QStringList(), const QString &stdIn = QString(),
        const QString &stdInCodec = QStringLiteral("latin1"),
        const QString &stdOutCodec = QStringLiteral("latin1")) const;
    Q_INVOKABLE bool executeDetached(const QString &program,
        const QStringList &arguments = QStringList(),
        const QString &workingDirectory = QString()) const;
    Q_INVOKABLE QString environmentVariable(const QString &name) const;
    Q_INVOKABLE bool operationExists(const QString &name);
    Q_INVOKABLE bool performOperation(const QString &name, const QStringList &arguments);
    // Static, as the answer depends on the two strings alone and on no state of a core.
    Q_INVOKABLE static bool versionMatches(const QString &version, const QString &requirement);
    Q_INVOKABLE static QString findLibrary(const QString &name,
        const QStringList &paths = QStringList());
    Q_INVOKABLE static QString findPath(const QString &name,
        const QStringList &paths = QStringList());

    Q_INVOKABLE void setTolvaneBinary(const QString &path);
    QString tolvaneBinary() const;
    // What the archives of the named component may write while the run
    // unpacks them; null when its catalogue announces no size.
    std::shared_ptr<ExtractionBound> extractionBound(const QString &component) const;
    // An archive of the run as its errors name it: the URL it was downloaded
    // from, without user info, or the archive as given.
    QString requestedArchive(const QString &archive) const;
    void setOfflineBaseBinary(const QString &path);
    void addResourcesForOfflineGeneration(const QString &rcPath);

    // Keys and values are strings here, also for numbers and switches. Outside an installer the
    // engine also fills the values from the settings file of the installation, where a value that
    // was already set keeps its place, with StartMenuDir as the exception.
    Q_INVOKABLE bool containsValue(const QString &key) const;
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString(),
        const int &format = 0) const;
    Q_INVOKABLE QStringList values(const QString &key,
        const QStringList &defaultValue = QStringList()) const;
    Q_INVOKABLE QString key(const QString &value) const;

    Q_INVOKABLE void addUserRepositories(const QStringList &repositories);
    Q_INVOKABLE void setTemporaryRepositories(const QStringList &repositories, bool replace = false,
        bool compressed = false);
    Q_INVOKABLE void setAllowCompressedRepositoryInstall(bool allow);

    QString replaceVariables(const QString &str) const;
    QStringList replaceVariables(const QStringList &str) const;
    QByteArray replaceVariables(const QByteArray &ba) const;

    // Both overloads return a reference and no copy, so what is set through the first one changes
    // the settings in place.
    Settings &settings();
    const Settings &settings() const;

    // Component scripts and the control script each have an engine of their own, so a global
    // defined in one is not visible in the other. The engine behind d creates each of them when it
    // is first asked for.
    ScriptEngine *componentScriptEngine() const;
    ScriptEngine *controlScriptEngine() const;

    void saveGivenArguments(const QStringList &args);
    QStringList givenArguments() const;

    void setOfflineBinaryName(const QString &name);
    QString offlineBinaryName() const;
    void setHybridInstaller(HybridInstaller hybrid);
    bool isHybridInstaller() const;

    Q_INVOKABLE void autoAcceptMessageBoxes();
    Q_INVOKABLE void autoRejectMessageBoxes();
    Q_INVOKABLE void setMessageBoxAutomaticAnswer(const QString &identifier, int button);
    Q_INVOKABLE void acceptMessageBoxDefaultButton();
    Q_INVOKABLE void setAutoAcceptLicenses();
    void setAutoConfirmCommand();
    Q_INVOKABLE void setFileDialogAutomaticAnswer(const QString &identifier, const QString &value);
    Q_INVOKABLE void removeFileDialogAutomaticAnswer(const QString &identifier);
    Q_INVOKABLE bool containsFileDialogAutomaticAnswer(const QString &identifier) const;
    QHash<QString, QString> fileDialogAutomaticAnswers() const;

    Q_INVOKABLE bool isFileExtensionRegistered(const QString &extension) const;
    Q_INVOKABLE bool fileExists(const QString &filePath) const;
    Q_INVOKABLE QString readFile(const QString &filePath, const QString &codecName) const;
    Q_INVOKABLE QString readConsoleLine(const QString &title = QString(), qint64 maxlen = 0) const;
    Q_INVOKABLE QString toNativeSeparators(const QString &path);
    Q_INVOKABLE QString fromNativeSeparators(const QString &path);

    Q_INVOKABLE Karvo::Component *componentByName(const QString &identifier) const;
    Q_INVOKABLE QList<Karvo::Component *> components(const QString &regexp = QString()) const;
    Q_INVOKABLE bool calculateComponentsToInstall();
    Q_INVOKABLE bool recalculateAllComponents();
    Q_INVOKABLE bool calculateComponentsToUninstall();

    // The engine tells installer, uninstaller, updater and package manager apart by comparing one
    // marker with four constants, so no two of them hold at once. Offline generator and package
    // viewer are read from a separate supplement and can therefore hold together with one of the
    // four.
    Q_INVOKABLE void setInstaller();
    Q_INVOKABLE bool isInstaller() const;
    // False in each mode but the installer's. There the answer comes from an internal
    // configuration file among the binary's resources, and it stays false when no such file
    // exists.
    Q_INVOKABLE bool isOfflineOnly() const;
    Q_INVOKABLE void setUninstaller();
    Q_INVOKABLE bool isUninstaller() const;
    Q_INVOKABLE void setUpdater();
    Q_INVOKABLE bool isUpdater() const;
    Q_INVOKABLE void setPackageManager();
    Q_INVOKABLE bool isPackageManager() const;
    bool isMaintainer() const;
    void setOfflineGenerator();
    Q_INVOKABLE bool isOfflineGenerator() const;
    void setPackageViewer();
    Q_INVOKABLE bool isPackageViewer() const;
    void resetBinaryMarkerSupplement();
    void setUserSetBinaryMarker(qint64 magicMarker);
    Q_INVOKABLE bool isUserSetBinaryMarker() const;
    void setCommandLineInstance(bool commandLineInstance);
    Q_INVOKABLE bool isCommandLineInstance() const;
    Q_INVOKABLE bool isCommandLineDefaultInstall() const;

    // Implements AdminRightsProvider, so code that knows only that interface can raise and drop
    // rights through the core.
    Q_INVOKABLE bool gainAdminRights() override;
    Q_INVOKABLE void dropAdminRights() override;
    Q_INVOKABLE bool hasAdminRights() const;

    qint64 size(Karvo::Component *component, const QString &value) const;
    // This size is signed and the temporary one below is unsigned. Mixing the two in one
    // expression converts both to unsigned, where 5 minus 7 becomes 18446744073709551614 and not
    // -2, so convert before subtracting or comparing.
    Q_INVOKABLE qint64 requiredDiskSpace() const;
    Q_INVOKABLE quint64 requiredTemporaryDiskSpace() const;
    void setCheckAvailableSpace(bool check);
    bool checkAvailableSpace();
    QString availableSpaceMessage() const;

    // The engine also uses this text as its error when the target directory is the file system's
    // root or the user's home directory.
    QString targetDirWarning(const QString &targetDirectory) const;
    bool installationAllowedToDirectory(const QString &targetDirectory);

    Q_INVOKABLE bool isProcessRunning(const QString &name) const;
    Q_INVOKABLE bool killProcess(const QString &absoluteFilePath, int timeout = 30000) const;
    Q_INVOKABLE void setAllowedRunningProcesses(const QStringList &processes);
    Q_INVOKABLE QStringList allowedRunningProcesses() const;

    // The page is a plain int, not a WizardPage, so that a number between two enumerators can be
    // passed as well.
    Q_INVOKABLE bool addWizardPage(Karvo::Component *component, const QString &name, int page);
    Q_INVOKABLE bool removeWizardPage(Karvo::Component *component, const QString &name);
    Q_INVOKABLE bool addWizardPageItem(Karvo::Component *component, const QString &name, int page,
        int position = 100);
    Q_INVOKABLE bool removeWizardPageItem(Karvo::Component *component, const QString &name);
    Q_INVOKABLE bool addWizardPageWarning(const QString &message,
        Karvo::PackageManagerCore::WizardPage page, const QString &id, int position = 100);
    Q_INVOKABLE bool removeWizardPageWarning(const QString &id);
    Q_INVOKABLE bool setDefaultPageVisible(int page, bool visible);
    Q_INVOKABLE void setValidatorForCustomPage(Karvo::Component *component, const QString &name,
        const QString &callbackName);
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);
    void runProgram();

    bool isVerbose() const;
    void setVerbose(bool on);

    // Handed around as a plain QObject so that the core does not depend on the classes of the user
    // interface.
    QObject *guiObject() const;
    void setGuiObject(QObject *gui);

    // The status and the error text are stored together, but a new text for an unchanged status
    // raises no statusChanged(). Read error() when it is needed rather than keeping the text from
    // the last signal.
    Status status() const;
    QString error() const;
    bool finishedWithSuccess() const;
    bool needsHardRestart() const;
    void setNeedsHardRestart(bool needsHardRestart = true);
    bool foundEssentialUpdate() const;
    void setFoundEssentialUpdate(bool foundEssentialUpdate = true);

    bool run();
    void reset();
    void commitSessionOperations();
    // The steps that the installation holds as the run stands: those stored,
    // then this run's, each until its undo is done.
    QList<ZvUpdater::UpdateOperation *> installedOperations() const;

    void writeMaintenanceTool();
    // Stores the values, the default repositories and the pending deletions in one file, and the
    // proxies, user repositories and cache path in a second. A later start outside installer mode
    // reads both back from the target directory.
    void writeMaintenanceConfigFiles();
    void disableWriteMaintenanceTool(bool disable = true);
    bool directoryWritable(const QString &path) const;
    void rollBackInstallation();
    int downloadNeededArchives(double partProgressSize);
    QString maintenanceToolName() const;
    QString installerBinaryPath() const;

    // These paths survive the process: they are written to the installation's settings file, and
    // the next start that reads it tries to delete them. A path that still cannot be deleted stays
    // on the list for another try.
    QStringList filesForDelayedDeletion() const;
    void addFilesForDelayedDeletion(const QStringList &files);

    bool addDvkzRepositories(const QStringList &repositories);
    bool validRepositoriesAvailable() const;
    bool allowCompressedRepositoryInstall() const;
    bool showRepositoryCategories() const;
    QVariantMap organizedRepositoryCategories() const;
    void enableRepositoryCategory(const QString &displayName, bool enable);
    void networkSettingsChanged();

    // The engine passes this factory on to the file downloader factory as the last step of its
    // initialization.
    PackageManagerProxyFactory *proxyFactory() const;
    void setProxyFactory(PackageManagerProxyFactory *factory);

    bool resetLocalCache(bool init = false);
    bool isValidCache() const;

    QMap<QString, ZvUpdater::LocalPackage> localInstalledPackages();
    QList<ZvUpdater::Update *> remotePackages();
    bool fetchLocalPackagesTree();
    bool fetchRemotePackagesTree(const QStringList &names = QStringList());
    // The second argument is a result as well as an argument: it is a reference that the call can
    // change in the caller.
    bool fetchPackagesWithFallbackRepositories(const QStringList &names, bool &fallBackReposFetched);
    bool fetchCompressedPackagesTree();

    QList<Component *> components(ComponentTypes mask, const QString &regexp = QString()) const;
    // Searches the list it is given and not the components of a core, which is why it can be
    // static.
    static Component *componentByName(const QString &identifier, const QList<Component *> &components);
    static void parseNameAndVersion(const QString &requirement, QString *name, QString *version);
    static QStringList parseNames(const QStringList &requirements);
    static QString checkableName(const QString &name);

    // The engine owns this model and the updater's, and deletes both in its destructor. Callers
    // must not delete them or use them after the core is gone.
    ComponentModel *defaultComponentModel() const;
    ComponentModel *updaterComponentModel() const;
    QSortFilterProxyModel *componentSortFilterProxyModel();

    // The list carries the order in which components are handled, while the set of names below has
    // no order and serves quick lookups.
    QList<Component *> orderedComponentsToInstall() const;
    QSet<QString> componentsToInstallNames() const;
    QList<Component *> componentsToUninstall() const;
    QSet<QString> componentsToUninstallNames() const;
    QString componentsToInstallError() const;
    QString componentsToUninstallError() const;
    QString installReason(Component *component) const;
    QString uninstallReason(const Component *component) const;
    QString componentResolveReasons() const;
    QList<Component *> componentsMarkedForInstallation() const;
    QList<ComponentAlias *> aliasesMarkedForInstallation() const;

    bool hasLicenses() const;
    void addLicenseItem(const QHash<QString, QVariantMap> &licenses);
    void clearLicenses();
    QHash<QString, QMap<QString, QString>> sortedLicenses() const;

    ComponentAlias *aliasByName(const QString &name) const;
    void addAliasSource(const AliasSource &source);

    QList<Component *> dependees(const Component *component) const;
    bool isDependencyForRequestedComponent(const Component *component) const;
    QStringList localDependenciesToComponent(const Component *component) const;

    void appendRootComponent(Component *component);
    void restoreCheckState();
    bool loadComponentScripts(const QList<Component *> &components, bool loadScript = false);
    bool loadComponentScripts(const QHash<QString, Component *> &components, bool loadScript = false);
    void createLocalDependencyHash(const QString &component, const QString &dependencies) const;
    void createAutoDependencyHash(const QString &component, const QString &oldDependencies,
        const QString &newDependencies) const;

    bool listAvailablePackages(const QString &regexp, const QHash<QString, QString> &filters = {});
    bool listAvailableAliases(const QString &regexp);
    void listInstalledPackages(const QString &regexp = QString());
    Status searchAvailableUpdates();

    Status installSelectedComponentsSilently(const QStringList &components);
    Status installDefaultComponentsSilently();
    Status updateComponentsSilently(const QStringList &componentsToUpdate);
    Status uninstallComponentsSilently(const QStringList &components);
    // Called on the run's thread at the run's last cancel point: a cancel
    // within the call still ends the run, a later one is refused.
    void setLastCancelPointHandler(std::function<void()> handler);
    Status removeInstallationSilently();
    Status createOfflineInstaller(const QStringList &componentsToAdd, HybridInstaller hybrid);
    bool clearLocalCache(QString *error = nullptr);
    bool checkComponentsForInstallation(const QStringList &components, QString &errorMessage,
        bool &unstableAliasFound, bool fallbackReposFetched);
    bool componentUninstallableFromCommandLine(const QString &componentName);

public Q_SLOTS:
    // The engine runs one job at a time; a second start while one is in progress is refused with a
    // warning and returns false. The component calculation is used up when a job ends, also when
    // it failed, so installing or updating again needs a new calculation first.
    bool runInstaller();
    bool runUninstaller();
    bool runPackageUpdater();
    bool runOfflineGenerator();
    // A cancel can end a run only up to its last cancel point. After that the run finishes, so a
    // caller should look at the final status and not assume that its request took effect.
    void interrupt();
    void setCanceled();
    void languageChanged();
    void setCompleteUninstallation(bool complete);
    void cancelMetaInfoJob();
    void componentsToInstallNeedsRecalculation();
    void clearComponentsToInstallCalculated();

Q_SIGNALS:
    // The signals around the calculations are const so that they can be emitted from const methods
    // too.
    void aboutCalculateComponentsToInstall() const;
    void finishedCalculateComponentsToInstall() const;
    void aboutCalculateComponentsToUninstall() const;
    void finishedCalculateComponentsToUninstall() const;
    // Argument types of signals carry their namespace because moc records them as written, and
    // connections made by name compare that text. Shortening Karvo::Component to Component would
    // break such connections although the code still compiles.
    void componentAdded(Karvo::Component *comp);
    void valueChanged(const QString &key, const QString &value);
    // Sent only when the status really changes, and after the new status and error are stored, so
    // a receiver that asks the core sees the new state.
    void statusChanged(Karvo::PackageManagerCore::Status status);
    void defaultTranslationsLoadedForLanguage(QLocale lang);
    void currentPageChanged(int page);
    void finishButtonClicked();

    void metaJobProgress(int progress);
    void metaJobTotalProgress(int progress);
    void metaJobInfoMessage(const QString &message);

    // The start and finish signals come in pairs; the root components handed over at the end
    // replace whatever a receiver held before the start.
    void startAllComponentsReset();
    void finishAllComponentsReset(const QList<Karvo::Component *> &rootComponents);

    void startUpdaterComponentsReset();
    void finishUpdaterComponentsReset(const QList<Karvo::Component *> &componentsWithUpdates);

    // The engine has signals of the same names for the start and finish of installation,
    // uninstallation and offline generation, and connects them to these. Each of the three start
    // signals of the engine also resets the progress coordinator.
    void installationStarted();
    void installationInterrupted();
    void installationFinished();
    void updateFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void offlineGenerationStarted();
    void offlineGenerationFinished();
    void titleMessageChanged(const QString &title);

    void downloadArchivesFinished();

    // The core requests wizard changes by signal and does not touch a wizard itself. Without a
    // connected receiver an emitted request has no effect, as in a run without a user interface.
    void wizardPageInsertionRequested(QWidget *widget, Karvo::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget,
        Karvo::PackageManagerCore::WizardPage page, int position);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageWarningInsertionRequested(const QString &message,
        Karvo::PackageManagerCore::WizardPage page, const QString &id, int position);
    void wizardPageWarningRemovalRequested(const QString &id);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Karvo::Component *component, const QString &name,
        const QString &callbackName);

    void setAutomatedPageSwitchEnabled(bool request);
    void coreNetworkSettingsChanged();

    void guiObjectChanged(QObject *gui);
    void unstableComponentFound(const QString &type, const QString &errorMessage,
        const QString &component);
    void installerBinaryMarkerChanged(qint64 magicMarker);
    void componentsRecalculated();
    void guiElementsReady();
    void installDirectoryChanged(const QString &newDirectory);
    void availableSpaceChanged(Karvo::PackageManagerCore::SpaceInfo spaceInfo);
    void metadataDownloadFailed();

private:
    // Working data passed between the steps that build a component tree. The three pointers are
    // borrowed: the struct frees nothing, and what they point to has to outlive it. They start as
    // null and must be set before a step that reads them.
    struct Data {
        ZvUpdater::Update *package = nullptr;
        QHash<QString, Component *> *components = nullptr;
        const QMap<QString, ZvUpdater::LocalPackage> *installedPackages = nullptr;
        // In preparation order.
        QList<QPair<Component *, QStringList>> replacements;
    };

    void registerMetaTypes();
    bool fetchPackagesTree(const QList<ZvUpdater::Update *> &remotes,
        const QMap<QString, ZvUpdater::LocalPackage> &locals);
    bool fetchAllPackages(const QList<ZvUpdater::Update *> &remotes,
        const QMap<QString, ZvUpdater::LocalPackage> &locals);
    bool fetchUpdaterPackages(const QList<ZvUpdater::Update *> &remotes,
        const QMap<QString, ZvUpdater::LocalPackage> &locals);
    bool updateComponentData(Data &data, Component *component);
    // The tree name map is optional; its null default is for callers that keep none.
    void storeReplacedComponents(QHash<QString, Component *> &components, const Data &data,
        QMap<QString, QString> *treeNameComponents = nullptr);
    // The local component is changed in place and therefore comes as a reference, while the remote
    // one is a pointer.
    static void updateLocalComponent(Component &local, Component *remote);
    void registerInstalledComponent(Data &data, QMap<QString, QString> &treeNameComponents,
        Component *component);
    void createAutoTreeNames(QHash<QString, Component *> &components,
        const QMap<QString, QString> &treeNameComponents);
    static void logRegistrationConflict(const QString &name, const QString &key);
    bool fallBackToOwnName(Component *component, const QString &name,
        const QHash<QString, Component *> &components);
    void markTreeNameConflict(const QString &name);
    void appendUpdaterComponent(Component *component);
    void dropOtherModesComponents();
    void updateDisplayVersions(const QString &displayKey);
    void sanityCheckOperations();
    ComponentModel *componentModel(PackageManagerCore *core, const QString &objectName) const;

    friend class PackageManagerCorePrivate;
    // The pointer is const but the engine behind it is not, so const methods of this class can
    // still change the engine's state. A const qualifier here is thus no promise that nothing
    // changes.
    PackageManagerCorePrivate *const d;
    // Keyed by the identifier of the dialog, so at most one answer is kept for each.
    QHash<QString, QString> m_fileDialogAutomaticAnswers;
    QStringList m_arguments;
    QString m_availableSpaceMessage;
};

} // namespace Karvo

// Stands outside the class because the operators have to be free functions. Without them RootItems
// | DescendantItems would be a plain int, which does not convert to ComponentTypes.
Q_DECLARE_OPERATORS_FOR_FLAGS(Karvo::PackageManagerCore::ComponentTypes)
Q_DECLARE_METATYPE(Karvo::PackageManagerCore::SpaceInfo)

#endif // KARVO_PACKAGEMANAGERCORE_H
