// The core object: its construction, modes, run status and values.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "logwriterights.h"
#include "progresscoordinator.h"

#include <common/binarycontent.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <common/confinement/ownershipcheck.h>
#include <common/plainverbosewriteroutput.h>
#include <common/repository.h>
#include <common/verbosewriter.h>
#include <common/verbosewriteradminoutput.h>
#include <components/aliassource.h>
#include <components/scriptengine.h>
#include <remote/remoteclient.h>
#include <updater/filedownloaderfactory.h>
#include <updater/localpackagehub.h>
#include <updater/updateoperation.h>

#include <QDir>
#include <QFont>
#include <QMutex>
#include <QScopeGuard>

#include <unistd.h>

namespace Karvo {

// Null until the font is first asked for or set. It is owned here and touched only under the mutex
// below; each replacement deletes the font before it.
static QFont *sVirtualComponentsFont = nullptr;
Q_GLOBAL_STATIC(QMutex, globalVirtualComponentsFontMutex)

static bool sVirtualComponentsVisible = false;
// These switches belong to the process, not to one core, and are read and written without a lock,
// unlike the font.
static bool sNoForceInstallation = false;
static bool sNoDefaultInstallation = false;
static bool sCreateLocalRepositoryFromBinary = false;
static int sMaxConcurrentOperations = 0;

// Whole path components: "/opt/app" does not contain "/opt/app2/log", nor
// itself.
static bool isInsideDirectory(const QString &path, const QString &directory)
{
    // QDir takes an empty path for the current directory, so without this test an empty target
    // directory would match files below the working directory. The destructor also passes an empty
    // log path after a refusal.
    if (path.isEmpty() || directory.isEmpty())
        return false;
    // Only the directory is made absolute; the path must arrive absolute. Cleaning resolves "..",
    // so "/opt/app/../log" becomes "/opt/log" and does not count as inside "/opt/app".
    const QString dir = QDir::cleanPath(QDir(directory).absolutePath());
    const QString cleaned = QDir::cleanPath(path);
    return cleaned != dir && isPathInside(cleaned, dir);
}

// This core gets neither initialize() nor a set-up of the remote client nor the operations check;
// only the meta types are registered.
PackageManagerCore::PackageManagerCore()
    : d(new PackageManagerCorePrivate(this))
{
    registerMetaTypes();
}

PackageManagerCore::PackageManagerCore(qint64 magicmaker, const QList<OperationBlob> &operations,
        const QString &datFileName, const QString &socketName, const QString &key,
        Protocol::Mode mode, const QHash<QString, QString> &params, bool commandLineInstance)
    : d(new PackageManagerCorePrivate(this, magicmaker, operations, datFileName))
{
    // A constructor that throws runs no destructor.
    auto failed = qScopeGuard([this] { delete d; });
    // Set ahead of initialize(), so that whatever runs in there already finds the caller's value.
    d->commandLineInstance = commandLineInstance;
    registerMetaTypes();
    d->initialize(params);

    // Asked only after initialize(). The updater leaves the remote client without this set-up; the
    // other modes hand it the socket, the key and the authorization setting.
    if (!isUpdater()) {
        RemoteClient::instance().init(socketName, key, mode, Protocol::Elevated);
        RemoteClient::instance().setAuthorizationFallbackDisabled(settings().disableAuthorizationFallback());
    }

    sanityCheckOperations();

    // The coordinator is a shared instance that may outlive this core; Qt ends both connections
    // when either side is destroyed.
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    connect(this, &PackageManagerCore::metaJobProgress,
            coordinator, &ProgressCoordinator::printProgressPercentage);
    connect(this, &PackageManagerCore::metaJobInfoMessage,
            coordinator, &ProgressCoordinator::printProgressMessage);
    // Must stay the last step. From here the destructor deletes d; a throw before this point
    // leaves that to the guard.
    failed.dismiss();
}

// The installation log is written last, once the engine has said all it
// has to say. Only a log inside the target directory may need the
// privileged server. An offline generation that made nothing leaves no log
// in its output folder. A run that changed nothing passes over a log it
// cannot write, as a read of another user's installation does.
PackageManagerCore::~PackageManagerCore()
{
    ZvUpdater::FileDownloaderFactory::setProxyFactory(nullptr);

    // Copied now because it is needed after d has been deleted.
    const bool changed = d->jobStarted;
    QString logFile;
    // The path stays empty for an uninstaller, a complete uninstallation, a canceled installer and
    // an offline generation without success. A generation that started its job but failed has
    // changed set, yet its status still rules the log out.
    if (!isUninstaller() && !d->completeUninstallation
            && !(isInstaller() && status() == Canceled)
            && !(isOfflineGenerator() && (!changed || status() != Success))) {
        // A relative name is taken from the target directory: "/opt/app" and no LogFileName give
        // "/opt/app/InstallationLog.txt". An absolute LogFileName stands as it is and can lie
        // outside the target, where the second, privileged attempt below is not made.
        logFile = QDir(value(QStringLiteral("TargetDir")))
            .absoluteFilePath(value(QStringLiteral("LogFileName"), QStringLiteral("InstallationLog.txt")));
        // The check is on the log's directory, not the target itself, for the effective user. A
        // text that is not empty is the reason for refusal.
        const QString refusal = OwnershipCheck::administeredTargetError(
            QFileInfo(logFile).path(), ::geteuid());
        if (!refusal.isEmpty()) {
            if (changed) {
                qCWarning(lcInstallerInstallLog).noquote() << "Cannot write the installation log to"
                                                           << logFile << ":" << refusal;
            }
            // The empty path also makes isInsideDirectory() false below, so a refused log is not
            // tried again with admin rights.
            logFile.clear();
        } else if (VerboseWriter *writer = VerboseWriter::instance()) {
            writer->setFileName(logFile);
        }
    }
    // value() and isCommandLineInstance() both read d, so the directory and the flag are copied
    // before the delete. The rights object keeps its own copy of the flag for the flush that
    // follows.
    const QString targetDir = value(QStringLiteral("TargetDir"));
    LogWriteRights rights(isCommandLineInstance());

    delete d;

    if (VerboseWriter *writer = VerboseWriter::instance()) {
        bool written = false;
        // An exception that left a destructor would end the process, so a throw from either output
        // counts as a log not written.
        try {
            PlainVerboseWriterOutput plainOutput;
            written = writer->flush(&plainOutput);
            // The plain output goes first; admin rights are asked for only after it failed. With a
            // target of "/opt/app", a log at "/var/log/app.txt" gets the plain attempt alone.
            if (!written && isInsideDirectory(logFile, targetDir)) {
                VerboseWriterAdminOutput adminOutput(&rights);
                written = writer->flush(&adminOutput);
            }
        } catch (...) {
            written = false;
        }
        if (!written && changed)
            qCWarning(lcInstallerInstallLog) << "Cannot write the installation log to" << logFile;
    }

    // Comes after the flush, since the admin output may still have needed the client to gain its
    // rights.
    RemoteClient::instance().setActive(false);
    RemoteClient::destroy();

    QMutexLocker locker(globalVirtualComponentsFontMutex());
    // Leaves null behind, not a dangling pointer, so a later virtualComponentsFont() creates a new
    // font.
    delete std::exchange(sVirtualComponentsFont, nullptr);
}

// Both constructors call this, so the types are registered again with each core; Qt accepts the
// repetition.
void PackageManagerCore::registerMetaTypes()
{
    Repository::registerMetaType();
    // The name is spelled with its full scope because Qt looks up the argument types of queued,
    // string-based connections by name.
    qRegisterMetaType<Karvo::PackageManagerCore::Status>("Karvo::PackageManagerCore::Status");
    qRegisterMetaType<Karvo::PackageManagerCore::WizardPage>("Karvo::PackageManagerCore::WizardPage");
    AliasSource::registerMetaType();
}

// Every installed package should have stored operations and every stored
// operation an installed package; a mismatch is only reported. A record
// that cannot be read is said by the command that needs it.
void PackageManagerCore::sanityCheckOperations()
{
    // An installer goes on even when the record reports an error; the other modes stop here, since
    // an unreadable record would make the comparison below meaningless.
    if (!isInstaller() && d->localPackageHub->error() != ZvUpdater::LocalPackageHub::NoError)
        return;
    const QStringList installed = d->localInstalledPackages().keys();
    const QSet<QString> installedNames(installed.cbegin(), installed.cend());
    QSet<QString> operationComponents;
    // Operations without a "component" value belong to no package and are left out, or they would
    // show up as orphaned.
    for (const ZvUpdater::UpdateOperation *operation : std::as_const(d->performedOperations)) {
        if (operation->hasValue(QStringLiteral("component")))
            operationComponents.insert(operation->value(QStringLiteral("component")).toString());
    }

    // Two set differences: with A and B installed and operations stored for B and C, A is missing
    // its operations and those of C are orphaned. Any one entry on either side is enough for the
    // report.
    QStringList missing = (installedNames - operationComponents).values();
    QStringList orphaned = (operationComponents - installedNames).values();
    if (missing.isEmpty() && orphaned.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "Operations sanity check succeeded.";
        return;
    }
    // A set has no fixed order; sorting keeps the report the same from run to run.
    missing.sort();
    orphaned.sort();
    qCritical() << "Operations missing for installed packages" << missing;
    qCritical() << "Orphaned operations" << orphaned;
    qCritical() << "Your installation seems to be corrupted. Please consider re-installing from "
        "scratch, remove the packages from components.xml which operations are missing, or "
        "reinstall the packages.";
}

// Returns a copy made while the lock is held, so the caller's font stays valid when another thread
// replaces the shared one.
QFont PackageManagerCore::virtualComponentsFont()
{
    QMutexLocker locker(globalVirtualComponentsFontMutex());
    if (!sVirtualComponentsFont)
        sVirtualComponentsFont = new QFont;
    return *sVirtualComponentsFont;
}

void PackageManagerCore::setVirtualComponentsFont(const QFont &font)
{
    QMutexLocker locker(globalVirtualComponentsFontMutex());
    // The new copy is made before the old font is deleted, so the pointer never refers to a
    // deleted font.
    delete std::exchange(sVirtualComponentsFont, new QFont(font));
}

bool PackageManagerCore::virtualComponentsVisible()
{
    return sVirtualComponentsVisible;
}

void PackageManagerCore::setVirtualComponentsVisible(bool visible)
{
    sVirtualComponentsVisible = visible;
}

bool PackageManagerCore::noForceInstallation()
{
    return sNoForceInstallation;
}

void PackageManagerCore::setNoForceInstallation(bool value)
{
    sNoForceInstallation = value;
}

bool PackageManagerCore::noDefaultInstallation()
{
    return sNoDefaultInstallation;
}

void PackageManagerCore::setNoDefaultInstallation(bool value)
{
    sNoDefaultInstallation = value;
}

bool PackageManagerCore::createLocalRepositoryFromBinary()
{
    return sCreateLocalRepositoryFromBinary;
}

void PackageManagerCore::setCreateLocalRepositoryFromBinary(bool create)
{
    sCreateLocalRepositoryFromBinary = create;
}

int PackageManagerCore::maxConcurrentOperations()
{
    return sMaxConcurrentOperations;
}

void PackageManagerCore::setMaxConcurrentOperations(int count)
{
    sMaxConcurrentOperations = count;
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->data.contains(key);
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    // Variables are replaced once, at the time of the call. The text is stored in its replaced
    // form, so a later change to a variable it named does not reach it. The flag below follows the
    // replaced text too: an empty result clears it.
    const QString normalized = d->replaceVariables(value);
    // Only a replacement that a script names in this run is taken.
    if (key == QLatin1String("DefaultResourceReplacement"))
        d->defaultResourceReplacementSet = !normalized.isEmpty();
    // Listeners get the replaced text, not the one passed in, and hear nothing when the store
    // reports no change.
    if (d->data.setValue(key, normalized))
        emit valueChanged(key, normalized);
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue, const int &format) const
{
    return d->data.value(key, defaultValue, QSettings::Format(format)).toString();
}

// A value stored as a single string comes back as a list with that one entry.
QStringList PackageManagerCore::values(const QString &key, const QStringList &defaultValue) const
{
    return d->data.value(key, defaultValue).toStringList();
}

QString PackageManagerCore::key(const QString &value) const
{
    return d->data.key(value);
}

QString PackageManagerCore::replaceVariables(const QString &str) const
{
    return d->replaceVariables(str);
}

QStringList PackageManagerCore::replaceVariables(const QStringList &str) const
{
    // Each entry is replaced by itself, so the number and order of entries stay the same and a
    // replaced text with spaces or commas is still one entry.
    QStringList result;
    result.reserve(str.size());
    for (const QString &text : str)
        result.append(d->replaceVariables(text));
    return result;
}

QByteArray PackageManagerCore::replaceVariables(const QByteArray &ba) const
{
    return d->replaceVariables(ba);
}

// The reference points into d and is valid only as long as this core.
Settings &PackageManagerCore::settings()
{
    return d->data.settings();
}

const Settings &PackageManagerCore::settings() const
{
    return d->data.settings();
}

ScriptEngine *PackageManagerCore::componentScriptEngine() const
{
    return d->componentScriptEngine();
}

ScriptEngine *PackageManagerCore::controlScriptEngine() const
{
    return d->controlScriptEngine();
}

void PackageManagerCore::saveGivenArguments(const QStringList &args)
{
    m_arguments = args;
}

QStringList PackageManagerCore::givenArguments() const
{
    return m_arguments;
}

void PackageManagerCore::setOfflineBinaryName(const QString &name)
{
    // Goes through setValue(), so variables in the name are replaced and valueChanged may be
    // emitted.
    setValue(QStringLiteral("OfflineBinaryName"), name);
}

QString PackageManagerCore::offlineBinaryName() const
{
    return d->offlineBinaryName();
}

void PackageManagerCore::setHybridInstaller(HybridInstaller hybrid)
{
    d->setHybridInstaller(hybrid);
}

bool PackageManagerCore::isHybridInstaller() const
{
    return d->isHybridInstaller();
}

// The mode and its supplement change only between jobs: a job ends in the
// mode it started in.
void PackageManagerCore::setInstaller()
{
    // A refused change returns without a signal. The caller gets no result and has to ask
    // isInstaller() to know whether the mode was taken.
    if (d->refusedWhileJobRuns("change the mode"))
        return;
    d->binaryMarker = BinaryContent::InstallerMarker;
    // Emitted even when the marker was already this one.
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

bool PackageManagerCore::isInstaller() const
{
    return d->isInstaller();
}

bool PackageManagerCore::isOfflineOnly() const
{
    return d->isOfflineOnly();
}

void PackageManagerCore::setUninstaller()
{
    if (d->refusedWhileJobRuns("change the mode"))
        return;
    d->binaryMarker = BinaryContent::UninstallerMarker;
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

void PackageManagerCore::setUpdater()
{
    if (d->refusedWhileJobRuns("change the mode"))
        return;
    d->binaryMarker = BinaryContent::UpdaterMarker;
    // Components registered by name under the earlier mode must not be found in the new one. The
    // switches to installer and uninstaller leave this table alone.
    d->componentsByName.clear();
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

void PackageManagerCore::setPackageManager()
{
    if (d->refusedWhileJobRuns("change the mode"))
        return;
    d->binaryMarker = BinaryContent::PackageManagerMarker;
    d->componentsByName.clear();
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

bool PackageManagerCore::isPackageManager() const
{
    return d->isPackageManager();
}

bool PackageManagerCore::isMaintainer() const
{
    return isPackageManager() || isUpdater();
}

void PackageManagerCore::setOfflineGenerator()
{
    if (d->refusedWhileJobRuns("change the mode"))
        return;
    // The supplement stands beside the marker, which keeps its value: an installer stays an
    // installer and generates offline as well. The signal below therefore carries an unchanged
    // marker.
    d->binaryMarkerSupplement = PackageManagerCorePrivate::OfflineGenerator;
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

bool PackageManagerCore::isOfflineGenerator() const
{
    return d->isOfflineGenerator();
}

void PackageManagerCore::setPackageViewer()
{
    if (d->refusedWhileJobRuns("change the mode"))
        return;
    // One field holds the supplement, so this ends an offline generator mode set before.
    d->binaryMarkerSupplement = PackageManagerCorePrivate::PackageViewer;
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

bool PackageManagerCore::isPackageViewer() const
{
    return d->isPackageViewer();
}

void PackageManagerCore::resetBinaryMarkerSupplement()
{
    if (d->refusedWhileJobRuns("change the mode"))
        return;
    d->binaryMarkerSupplement = PackageManagerCorePrivate::NoSupplement;
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

void PackageManagerCore::setUserSetBinaryMarker(qint64 magicMarker)
{
    if (d->refusedWhileJobRuns("change the mode"))
        return;
    d->binaryMarker = magicMarker;
    // The other mode setters do not clear this flag, so it stays set after a later setInstaller()
    // or setUpdater().
    d->userSetBinaryMarker = true;
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

bool PackageManagerCore::isUserSetBinaryMarker() const
{
    return d->userSetBinaryMarker;
}

void PackageManagerCore::setCommandLineInstance(bool commandLineInstance)
{
    d->commandLineInstance = commandLineInstance;
}

bool PackageManagerCore::isCommandLineInstance() const
{
    return d->commandLineInstance;
}

bool PackageManagerCore::isCommandLineDefaultInstall() const
{
    return d->commandLineDefaultInstall;
}

bool PackageManagerCore::isVerbose() const
{
    // The handler is shared by the process, so the level set through one core holds for all of
    // them.
    return LoggingHandler::instance().isVerbose();
}

void PackageManagerCore::setVerbose(bool on)
{
    LoggingHandler::instance().setVerbose(on);
}

QObject *PackageManagerCore::guiObject() const
{
    return d->guiObject;
}

void PackageManagerCore::setGuiObject(QObject *gui)
{
    // Setting the same object again is no change and emits nothing.
    if (gui == d->guiObject)
        return;
    d->guiObject = gui;
    emit guiObjectChanged(gui);
}

PackageManagerCore::Status PackageManagerCore::status() const
{
    return Status(d->status);
}

QString PackageManagerCore::error() const
{
    return d->error;
}

// A maintenance tool still to write does not make a failed run a success.
bool PackageManagerCore::finishedWithSuccess() const
{
    // An updated essential component counts as success as well, not only Success itself.
    return d->status == Success || d->status == EssentialUpdated;
}

bool PackageManagerCore::needsHardRestart() const
{
    return d->needsHardRestart;
}

void PackageManagerCore::setNeedsHardRestart(bool needsHardRestart)
{
    d->needsHardRestart = needsHardRestart;
}

bool PackageManagerCore::foundEssentialUpdate() const
{
    return d->foundEssentialUpdate;
}

void PackageManagerCore::setFoundEssentialUpdate(bool foundEssentialUpdate)
{
    d->foundEssentialUpdate = foundEssentialUpdate;
}

// The offline generation runs whatever the marker; a package viewer is
// dispatched by its marker.
bool PackageManagerCore::run()
{
    // Has to be tested first. With the installer marker and the offline generator supplement both
    // isInstaller() and isOfflineGenerator() can hold, and the other order would install instead
    // of generating.
    if (isOfflineGenerator())
        return d->startJob(&PackageManagerCorePrivate::runOfflineGenerator);
    if (isInstaller())
        return d->startJob(&PackageManagerCorePrivate::runInstaller);
    if (isUninstaller())
        return d->startJob(&PackageManagerCorePrivate::runUninstaller);
    if (isMaintainer())
        return d->startJob(&PackageManagerCorePrivate::runPackageUpdater);
    // Reached when the marker fits none of the modes, which setUserSetBinaryMarker() allows
    // because it takes any number.
    return false;
}

void PackageManagerCore::reset()
{
    d->completeUninstallation = false;
    d->needsHardRestart = false;
    // Assigned directly, not through setStatus(). The error text, the mode and the essential
    // update flag keep their values, so a caller that needs them cleared must do so itself.
    d->status = Unfinished;
    d->tolvaneBinary.clear();
    d->savedCheckStates.clear();
}

void PackageManagerCore::commitSessionOperations()
{
    d->commitSessionOperations();
}

QList<ZvUpdater::UpdateOperation *> PackageManagerCore::installedOperations() const
{
    // The stored operations come first, those of the current run after them. The list is a new
    // one, but its pointers are the core's own operations.
    return d->performedOperations + d->currentRunOperations;
}

// A script may start a job; the members the job runs are not called by
// that script. A second start while a job runs is refused.
bool PackageManagerCore::runInstaller()
{
    return ScriptEngine::runCalledMember([this] {
        return d->startJob(&PackageManagerCorePrivate::runInstaller);
    });
}

bool PackageManagerCore::runUninstaller()
{
    return ScriptEngine::runCalledMember([this] {
        return d->startJob(&PackageManagerCorePrivate::runUninstaller);
    });
}

bool PackageManagerCore::runPackageUpdater()
{
    return ScriptEngine::runCalledMember([this] {
        return d->startJob(&PackageManagerCorePrivate::runPackageUpdater);
    });
}

bool PackageManagerCore::runOfflineGenerator()
{
    return ScriptEngine::runCalledMember([this] {
        return d->startJob(&PackageManagerCorePrivate::runOfflineGenerator);
    });
}

void PackageManagerCore::interrupt()
{
    // Once the run is finishing, neither the status nor the signal changes. Only this method tests
    // for that; setCanceled() called directly does not.
    if (d->finishing) {
        qCWarning(lcInstallerInstallLog) << "The run finishes and cannot be canceled any more.";
        return;
    }
    // The status is set before the signal, so a slot that asks status() already sees the
    // cancellation.
    setCanceled();
    emit installationInterrupted();
}

void PackageManagerCore::setLastCancelPointHandler(std::function<void()> handler)
{
    // Replaces the handler set before; an empty function removes it.
    d->lastCancelPointHandler = std::move(handler);
}

// The metadata job is canceled only while a fetch may still be running.
void PackageManagerCore::setCanceled()
{
    if (!d->repositoriesFetched)
        d->metadataJob.cancel();
    d->setStatus(Canceled);
}

void PackageManagerCore::languageChanged()
{
    // Root items and descendants alone would miss the updater's dependencies and the replacements,
    // whose texts would then stay in the old language.
    const QList<Component *> all = components(RootItems | DescendantItems
        | UpdaterDependencyItems | ReplacementItems);
    for (Component *component : all)
        component->languageChanged();
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    // Also keeps the destructor from choosing a log file; reset() takes it back.
    d->completeUninstallation = complete;
}

void PackageManagerCore::cancelMetaInfoJob()
{
    // Unlike setCanceled(), this cancels the job whether or not the repositories are fetched, and
    // leaves the status alone.
    d->metadataJob.cancel();
}

void PackageManagerCore::componentsToInstallNeedsRecalculation()
{
    recalculateAllComponents();
}

void PackageManagerCore::clearComponentsToInstallCalculated()
{
}

} // namespace Karvo
