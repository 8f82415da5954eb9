#include "packagemanagercore_p.h"

#include "graph.h"
#include "concurrentoperationrunner.h"
#include "progresscoordinator.h"
#include "runoperation.h"

#include <common/binarycontent.h>
#include <common/binaryfileutils.h>
#include <common/binaryformatenginehandler.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <common/messageboxhandler.h>
#include <common/verbosewriter.h>
#include <common/resourcecollectionmanager.h>
#include <components/aliasfinder.h>
#include <components/component.h>
#include <components/componentchecker.h>
#include <components/componentalias.h>
#include <components/componentmodel.h>
#include <components/installercalculator.h>
#include <components/scriptengine.h>
#include <components/uninstallercalculator.h>
#include <metadata/joberror.h>
#include <metadata/metadata.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <remote/qprocesswrapper.h>
#include <remote/qsettingswrapper.h>
#include <remote/remoteclient.h>
#include <remote/remotefileenginehandler.h>
#include <tools/kitforge.h>
#include <updater/compareversion.h>
#include <updater/filedownloaderfactory.h>
#include <updater/localpackagehub.h>
#include <updater/processnameequals.h>
#include <updater/selfrestarter.h>
#include <updater/sysinfo.h>
#include <updater/update.h>
#include <updater/updatefinder.h>
#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <QCoreApplication>
#include <QDate>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtConcurrentFilter>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <QtCore/private/qabstractfileengine_p.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace Karvo {

static const QString scRelocatablePath = QStringLiteral("@RELOCATABLE_PATH@");
static const QString scVariables = QStringLiteral("Variables");
static const QString scDefaultRepositories = QStringLiteral("DefaultRepositories");
static const QString scFilesForDelayedDeletion = QStringLiteral("FilesForDelayedDeletion");
static const QString scNetworkFile = QStringLiteral("network.xml");

static constexpr QFileDevice::Permissions scPrivateFile = QFileDevice::ReadOwner
    | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
static constexpr QFileDevice::Permissions scSharedFile = scPrivateFile
    | QFileDevice::ReadGroup | QFileDevice::ReadOther;

static QString writeError(const QString &fileName, const QString &reason)
{
    return PackageManagerCorePrivate::tr("Cannot write installer configuration to %1: %2")
        .arg(fileName, reason);
}

static QString accessError(const QString &fileName)
{
    return writeError(fileName, PackageManagerCorePrivate::tr("Access error"));
}

// Replaces the file by data in one rename, with exactly the given mode.
static void commitFile(const QString &fileName, const QByteArray &data,
    QFileDevice::Permissions permissions)
{
    QString reason;
    if (writeAndCommit(fileName, data, &reason, permissions) != CommitResult::Committed)
        throw Error(accessError(fileName));
}

static bool holdsPassword(const QSet<Repository> &repositories)
{
    return std::any_of(repositories.cbegin(), repositories.cend(),
        [](const Repository &repository) { return !repository.password().isEmpty(); });
}

QNetworkProxy readProxy(QXmlStreamReader &reader)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy);
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Host"))
            proxy.setHostName(reader.readElementText());
        else if (reader.name() == QLatin1String("Port"))
            proxy.setPort(quint16(reader.readElementText().toInt()));
        else if (reader.name() == QLatin1String("Username"))
            proxy.setUser(reader.readElementText());
        else if (reader.name() == QLatin1String("Password"))
            proxy.setPassword(reader.readElementText());
        else
            reader.skipCurrentElement();
    }
    return proxy;
}

static QSet<Repository> readRepositories(QXmlStreamReader &reader)
{
    QSet<Repository> repositories;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Repository")) {
            reader.skipCurrentElement();
            continue;
        }
        Repository repository(QUrl(), false);
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("Host")) {
                repository.setUrl(QUrl(reader.readElementText()));
            } else if (reader.name() == QLatin1String("Username")) {
                repository.setUsername(reader.readElementText());
            } else if (reader.name() == QLatin1String("Password")) {
                repository.setPassword(reader.readElementText());
            } else if (reader.name() == QLatin1String("DisplayName")) {
                repository.setDisplayName(reader.readElementText());
            } else if (reader.name() == QLatin1String("Enabled")) {
                bool isInt = false;
                const int enabled = reader.readElementText().toInt(&isInt);
                repository.setEnabled(isInt && enabled != 0);
            } else {
                reader.skipCurrentElement();
            }
        }
        repositories.insert(repository);
    }
    return repositories;
}

static void writeProxy(QXmlStreamWriter &writer, const QString &name, const QNetworkProxy &proxy)
{
    writer.writeStartElement(name);
    writer.writeTextElement(QStringLiteral("Host"), proxy.hostName());
    writer.writeTextElement(QStringLiteral("Port"), QString::number(proxy.port()));
    writer.writeTextElement(QStringLiteral("Username"), proxy.user());
    writer.writeTextElement(QStringLiteral("Password"), proxy.password());
    writer.writeEndElement();
}

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core)
    : localPackageHub(std::make_shared<ZvUpdater::LocalPackageHub>())
    , core(core)
{
    metadataJob.setAutoDelete(false);
    remoteFileEngineHandler = std::make_unique<RemoteFileEngineHandler>();
}

PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core,
        qint64 magicInstallerMaker, const QList<OperationBlob> &performedOperations,
        const QString &datFileName)
    : PackageManagerCorePrivate(core)
{
    binaryMarker = magicInstallerMaker;
    dataFileName = datFileName;

    ZvUpdater::UpdateOperationFactory &factory = ZvUpdater::UpdateOperationFactory::instance();
    for (const OperationBlob &operation : performedOperations) {
        std::unique_ptr<ZvUpdater::UpdateOperation> op(factory.create(operation.name, core));
        if (!op) {
            qCWarning(lcInstallerInstallLog) << "Failed to load unknown operation" << operation.name;
            continue;
        }
        if (!op->fromXml(operation.xml)) {
            qCWarning(lcInstallerInstallLog) << "Failed to load XML for operation" << operation.name;
            continue;
        }
        this->performedOperations.append(op.release());
    }

    connect(this, &PackageManagerCorePrivate::installationStarted,
            core, &PackageManagerCore::installationStarted);
    connect(this, &PackageManagerCorePrivate::installationFinished,
            core, &PackageManagerCore::installationFinished);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted,
            core, &PackageManagerCore::uninstallationStarted);
    connect(this, &PackageManagerCorePrivate::uninstallationFinished,
            core, &PackageManagerCore::uninstallationFinished);
    connect(this, &PackageManagerCorePrivate::offlineGenerationStarted,
            core, &PackageManagerCore::offlineGenerationStarted);
    connect(this, &PackageManagerCorePrivate::offlineGenerationFinished,
            core, &PackageManagerCore::offlineGenerationFinished);
}

PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    clearAllComponentLists();
    clearUpdaterComponentLists();
    qDeleteAll(std::exchange(ownedOperations, {}));
    qDeleteAll(std::exchange(performedOperations, {}));
    qDeleteAll(std::exchange(currentRunOperations, {}));
    delete updateFinder;
    delete aliasFinder;
    delete defaultComponentModel;
    delete updaterComponentModel;
}

void PackageManagerCorePrivate::initialize(const QHash<QString, QString> &params)
{
    savedCheckStates.clear();
    data = PackageManagerCoreData(params, isInstaller());

    if (!isInstaller()) {
        readMaintenanceConfigFiles(targetDir());
        data.setUserDefinedVariables(params);
    }
    processFilesForDelayedDeletion();

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    for (auto signal : { &PackageManagerCorePrivate::installationStarted,
            &PackageManagerCorePrivate::uninstallationStarted,
            &PackageManagerCorePrivate::offlineGenerationStarted }) {
        disconnect(this, signal, coordinator, &ProgressCoordinator::reset);
        connect(this, signal, coordinator, &ProgressCoordinator::reset);
    }

    if (!isInstaller())
        localPackageHub->setFileName(componentsXmlPath());
    if (isInstaller() || localPackageHub->applicationName().isEmpty())
        localPackageHub->setApplicationName(data.settings().applicationName());
    if (isInstaller() || localPackageHub->applicationVersion().isEmpty())
        localPackageHub->setApplicationVersion(QStringLiteral("1.0.0"));

    if (isInstaller())
        packageSources.insert(PackageSource{ QUrl(QStringLiteral("resource://metadata/")), 1 });

    const QString aliasFile = data.settings().aliasDefinitionsFile();
    if (!aliasFile.isEmpty())
        aliasSources.insert(AliasSource(AliasSource::SourceFileFormat::Xml, aliasFile, -1));

    // Only the relays made here: the job's own connections keep working.
    disconnect(&metadataJob, nullptr, this, nullptr);
    metadataJob.setAutoDelete(false);
    metadataJob.setCore(core);
    connect(&metadataJob, &Job::infoMessage, this, &PackageManagerCorePrivate::infoMessage);
    connect(&metadataJob, &Job::progress, this, &PackageManagerCorePrivate::infoProgress);
    connect(&metadataJob, &Job::totalProgress, this, &PackageManagerCorePrivate::totalProgress);

    ZvUpdater::FileDownloaderFactory::setProxyFactory(core->proxyFactory());
}

bool PackageManagerCorePrivate::isInstaller() const
{
    return binaryMarker == BinaryContent::InstallerMarker;
}

bool PackageManagerCorePrivate::isUninstaller() const
{
    return binaryMarker == BinaryContent::UninstallerMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return binaryMarker == BinaryContent::UpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return binaryMarker == BinaryContent::PackageManagerMarker;
}

bool PackageManagerCorePrivate::isOfflineGenerator() const
{
    return binaryMarkerSupplement == OfflineGenerator;
}

bool PackageManagerCorePrivate::isPackageViewer() const
{
    return binaryMarkerSupplement == PackageViewer;
}

// The offline installer builder puts the internal configuration under
// ":/config"; an installer made by another builder may carry it with its meta
// resources.
bool PackageManagerCorePrivate::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    for (const QString &path : { QStringLiteral(":/config/config-internal.ini"),
            QStringLiteral(":/metadata/config/config-internal.ini") }) {
        if (QFileInfo::exists(path))
            return QSettings(path, QSettings::IniFormat).value(QStringLiteral("offlineOnly")).toBool();
    }
    return false;
}

void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    this->error = error;
    if (!error.isEmpty())
        qCWarning(lcInstallerInstallLog) << error;
    if (this->status == status)
        return;
    this->status = status;
    emit core->statusChanged(PackageManagerCore::Status(status));
}

bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    return status == PackageManagerCore::Failure || status == PackageManagerCore::Canceled;
}

QString PackageManagerCorePrivate::targetDir() const
{
    return data.value(QStringLiteral("TargetDir")).toString();
}

QString PackageManagerCorePrivate::configurationFileName() const
{
    return data.value(QStringLiteral("TargetConfigurationFile"), QStringLiteral("components.xml")).toString();
}

QString PackageManagerCorePrivate::componentsXmlPath() const
{
    return QDir::toNativeSeparators(QDir(QDir::cleanPath(targetDir()))
        .absoluteFilePath(configurationFileName()));
}

bool PackageManagerCorePrivate::directoryWritable(const QString &path) const
{
    QTemporaryFile tempFile(path + QLatin1String("/tempFile.XXXXXX"));
    return tempFile.open() && tempFile.isWritable();
}

QString PackageManagerCorePrivate::installerBinaryPath() const
{
    return QCoreApplication::applicationFilePath();
}

QString PackageManagerCorePrivate::offlineBinaryName() const
{
    const QString defaultName = QCoreApplication::applicationName() + QLatin1String("_offline-")
        + QDate::currentDate().toString(Qt::ISODate);
    return QStringLiteral("%1/%2").arg(targetDir(),
        core->value(QStringLiteral("OfflineBinaryName"), defaultName));
}

QString PackageManagerCorePrivate::replaceVariables(const QString &str) const
{
    return data.replaceVariables(str);
}

QByteArray PackageManagerCorePrivate::replaceVariables(const QByteArray &str) const
{
    return data.replaceVariables(str);
}

void PackageManagerCorePrivate::setHybridInstaller(PackageManagerCore::HybridInstaller hybrid)
{
    hybridInstaller = hybrid;
}

bool PackageManagerCorePrivate::isHybridInstaller() const
{
    return hybridInstaller != PackageManagerCore::NotHybrid;
}

// Both files are staged, then replace their old versions in one rename each.
// A file that holds a password is readable by its owner only.
void PackageManagerCorePrivate::writeMaintenanceConfigFiles()
{
    const QString iniFile = targetDir() + QLatin1Char('/') + data.settings().maintenanceToolIniFile();

    QTemporaryDir staging;
    if (!staging.isValid())
        throw Error(accessError(iniFile));
    const QString stagedFile = staging.filePath(QStringLiteral("settings.ini"));
    {
        QSettingsWrapper cfg(stagedFile, QSettings::IniFormat);

        QVariantHash variables;
        const QStringList keys = data.keys();
        for (const QString &key : keys) {
            if (key == QLatin1String("RunProgram") || key == QLatin1String("RunProgramArguments")
                    || key == QLatin1String("RunProgramDescription")) {
                continue;
            }
            QVariant value = data.value(key);
            if (value.canConvert<QString>())
                value = replacePath(value.toString(), targetDir(), scRelocatablePath);
            variables.insert(key, value);
        }
        cfg.setValue(scVariables, variables);

        QVariantList repositories;
        if (data.settings().saveDefaultRepositories()) {
            const QSet<Repository> defaults = data.settings().defaultRepositories();
            for (const Repository &repository : defaults)
                repositories.append(QVariant::fromValue(repository));
        }
        cfg.setValue(scDefaultRepositories, repositories);
        cfg.setValue(scFilesForDelayedDeletion, filesForDelayedDeletion);

        cfg.sync();
        if (cfg.status() != QSettings::NoError) {
            throw Error(writeError(iniFile, cfg.status() == QSettings::AccessError
                ? tr("Access error") : tr("Format error")));
        }
    }
    QFile staged(stagedFile);
    if (!staged.open(QIODevice::ReadOnly))
        throw Error(accessError(iniFile));
    const bool iniHoldsPassword = data.settings().saveDefaultRepositories()
        && holdsPassword(data.settings().defaultRepositories());
    commitFile(iniFile, staged.readAll(), iniHoldsPassword ? scPrivateFile : scSharedFile);

    writeNetworkFile(targetDir() + QLatin1Char('/') + scNetworkFile);
}

void PackageManagerCorePrivate::writeNetworkFile(const QString &fileName) const
{
    const Settings &settings = data.settings();
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Network"));
    writer.writeTextElement(QStringLiteral("ProxyType"), QString::number(settings.proxyType()));
    writeProxy(writer, QStringLiteral("Ftp"), settings.ftpProxy());
    writeProxy(writer, QStringLiteral("Http"), settings.httpProxy());

    writer.writeStartElement(QStringLiteral("Repositories"));
    const QSet<Repository> repositories = settings.userRepositories();
    for (const Repository &repository : repositories) {
        writer.writeStartElement(QStringLiteral("Repository"));
        writer.writeTextElement(QStringLiteral("Host"), repository.url().toString());
        writer.writeTextElement(QStringLiteral("Username"), repository.username());
        writer.writeTextElement(QStringLiteral("Password"), repository.password());
        writer.writeTextElement(QStringLiteral("Enabled"),
            QString::number(repository.isEnabled() ? 1 : 0));
        if (!repository.displayname().isEmpty())
            writer.writeTextElement(QStringLiteral("DisplayName"), repository.displayname());
        writer.writeEndElement();
    }
    writer.writeEndElement();

    writer.writeTextElement(QStringLiteral("LocalCachePath"), settings.localCachePath());
    writer.writeEndElement();
    writer.writeEndDocument();

    const bool password = !settings.ftpProxy().password().isEmpty()
        || !settings.httpProxy().password().isEmpty() || holdsPassword(repositories);
    commitFile(fileName, xml.toUtf8(), password ? scPrivateFile : scSharedFile);
}

void PackageManagerCorePrivate::readMaintenanceConfigFiles(const QString &targetDir)
{
    // A plain store: reading must not change the file's mode.
    const QSettings cfg(targetDir + QLatin1Char('/') + data.settings().maintenanceToolIniFile(),
        QSettings::IniFormat);

    const QVariantHash variables = cfg.value(scVariables).toHash();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        const QString &key = it.key();
        if (data.contains(key) && !data.value(key).isNull() && key != QLatin1String("StartMenuDir"))
            continue;
        data.setValue(key, replacePath(it.value().toString(), scRelocatablePath, targetDir));
    }

    QSet<Repository> repositories;
    const QVariantList defaults = cfg.value(scDefaultRepositories).toList();
    for (const QVariant &repository : defaults)
        repositories.insert(repository.value<Repository>());
    if (!repositories.isEmpty())
        data.settings().setDefaultRepositories(repositories);

    filesForDelayedDeletion = cfg.value(scFilesForDelayedDeletion).toStringList();

    readNetworkFile(targetDir + QLatin1Char('/') + scNetworkFile);
}

void PackageManagerCorePrivate::readNetworkFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;

    Settings &settings = data.settings();
    QXmlStreamReader reader(&file);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Invalid:
            qCWarning(lcInstallerInstallLog) << reader.errorString();
            break;
        case QXmlStreamReader::StartElement:
            if (reader.name() != QLatin1String("Network"))
                break;
            while (reader.readNextStartElement()) {
                const QStringView name = reader.name();
                if (name == QLatin1String("Ftp")) {
                    settings.setFtpProxy(readProxy(reader));
                } else if (name == QLatin1String("Http")) {
                    settings.setHttpProxy(readProxy(reader));
                } else if (name == QLatin1String("Repositories")) {
                    settings.addUserRepositories(readRepositories(reader));
                } else if (name == QLatin1String("ProxyType")) {
                    settings.setProxyType(Settings::ProxyType(reader.readElementText().toInt()));
                } else if (name == QLatin1String("LocalCachePath")) {
                    settings.setLocalCachePath(reader.readElementText());
                } else {
                    reader.skipCurrentElement();
                }
            }
            break;
        default:
            break;
        }
    }
}

void PackageManagerCorePrivate::processFilesForDelayedDeletion()
{
    const QStringList files = std::exchange(filesForDelayedDeletion, {});
    for (const QString &path : files) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            qCWarning(lcInstallerInstallLog) << "Cannot delete file " << path << ": "
                << file.errorString();
            filesForDelayedDeletion.append(path);
        }
    }
}

static bool textIsTrue(const QString &text)
{
    return !text.isEmpty() && text != QLatin1String("0")
        && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// The text a job shows for an exception it caught; a worker's exception
// arrives wrapped and shows its own text.
static QString exceptionText(const std::exception_ptr &exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const Error &error) {
        return error.message();
    } catch (const QUnhandledException &unhandled) {
        if (unhandled.exception())
            return exceptionText(unhandled.exception());
        return QString::fromLocal8Bit(unhandled.what());
    } catch (const std::exception &other) {
        return QString::fromLocal8Bit(other.what());
    }
}

static QString operationFailedText(Operation *operation)
{
    return QStringLiteral("Operation \"%1\" with arguments \"%2\" failed: %3")
        .arg(operation->name(), operation->arguments().join(QLatin1String("; ")),
             operation->errorString());
}

// Refuses a target that an uninstallation would wipe out with the user's data.
void PackageManagerCorePrivate::checkTargetDirIsNotProtected() const
{
    const QString target = QDir::cleanPath(targetDir().replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (target.isEmpty())
        return;
    const QString canonicalPath = QDir(target).canonicalPath();
    if (!canonicalPath.isEmpty()
        && (QDir(canonicalPath) == QDir(QDir::rootPath())
            || QDir(canonicalPath) == QDir(QDir::homePath()))) {
        throw Error(core->targetDirWarning(target));
    }
}

// A failure ends the job with its box; a canceled job stays canceled and
// shows nothing. Returns whether the failure was reported.
bool PackageManagerCorePrivate::reportJobFailure(const std::exception_ptr &exception)
{
    if (status == PackageManagerCore::Canceled)
        return false;
    setStatus(PackageManagerCore::Failure);
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
        QStringLiteral("installationError"), tr("Error"), exceptionText(exception));
    return true;
}

bool PackageManagerCorePrivate::performWithAdminRetry(Operation *operation, bool *gainedAdminRights)
{
    if (performOperationThreaded(operation))
        return true;
    *gainedAdminRights = core->gainAdminRights();
    return performOperationThreaded(operation);
}

// Asks until the failed perform succeeds, is ignored or the run is canceled.
// A command-line run retries at most five times, then the failure stands.
PackageManagerCorePrivate::RetryResult PackageManagerCorePrivate::askToRetryPerform(
    Operation *operation, const QString &componentName)
{
    int retriesLeft = 5;
    while (status != PackageManagerCore::Canceled) {
        qCDebug(lcInstallerInstallLog).noquote() << operationFailedText(operation);
        const QMessageBox::StandardButton button = MessageBoxHandler::warning(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("installationErrorWithCancel"),
            tr("Installer Error"), tr("Error during installation process (%1):\n%2")
                .arg(componentName, operation->errorString()),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel);
        if (button == QMessageBox::Retry) {
            if (core->isCommandLineInstance() && --retriesLeft < 0)
                return RetryResult::Failed;
            if (performOperationThreaded(operation))
                return RetryResult::Repaired;
        } else if (button == QMessageBox::Ignore) {
            return RetryResult::Ignored;
        } else if (button == QMessageBox::Cancel) {
            core->interrupt();
        }
    }
    return RetryResult::Failed;
}

bool PackageManagerCorePrivate::runInstaller()
{
    bool adminRightsGained = false;
    QList<Component *> components;
    try {
        setStatus(PackageManagerCore::Running);
        emit installationStarted();
        ProgressCoordinator::instance()->addReservePercentagePoints(1);

        const QString target = QDir::cleanPath(targetDir().replace(QLatin1Char('\\'),
            QLatin1Char('/')));
        if (target.isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));
        checkTargetDirIsNotProtected();

        const bool targetExisted = QFileInfo::exists(target);
        if (!targetExisted) {
            const QString parent = target.section(QLatin1Char('/'), 0, -2);
            if (!parent.isEmpty() && !QFileInfo::exists(parent)) {
                Operation *mkdirParent = createOwnedOperation(QStringLiteral("Mkdir"));
                mkdirParent->setArguments(QStringList { parent });
                if (!performWithAdminRetry(mkdirParent, &adminRightsGained))
                    throw Error(mkdirParent->errorString());
            }
        } else if (!directoryWritable(targetDir())) {
            adminRightsGained = core->gainAdminRights();
        }

        Operation *mkdirTarget = createOwnedOperation(QStringLiteral("Mkdir"));
        mkdirTarget->setArguments(QStringList { target });
        mkdirTarget->setValue(QStringLiteral("forceremoval"), !targetExisted);
        mkdirTarget->setValue(QStringLiteral("uninstall-only"), true);
        mkdirTarget->backup();
        if (!performWithAdminRetry(mkdirTarget, &adminRightsGained))
            throw Error(mkdirTarget->errorString());
        setDefaultFilePermissions(target, DefaultFilePermissions::ExecutableFile);

        if (textIsTrue(core->value(QStringLiteral("RemoveTargetDir"))))
            currentRunOperations.append(takeOwnedOperation(mkdirTarget));

        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        coordinator->addManualPercentagePoints(1);
        coordinator->emitLabelAndDetailTextChanged(tr("Preparing the installation..."));

        components = prepareComponentsToInstall(tr("It is not possible to install from network "
            "location"));
        gainAndDropRightsForComponents(components);

        const double downloadShare = 1.0 / 3.0;
        const double componentsShare = core->downloadNeededArchives(downloadShare) != 0
            ? 2.0 / 3.0 : 1.0;

        localPackageHub->setFileName(componentsXmlPath());
        localPackageHub->clearPackageInfos();
        localPackageHub->setApplicationName(data.value(QStringLiteral("ProductName"),
            data.settings().applicationName()).toString());
        localPackageHub->setApplicationVersion(QStringLiteral("1.0.0"));

        const bool createLocalRepository = PackageManagerCore::createLocalRepositoryFromBinary();
        const double progressOperationShare = componentsShare
            / (countProgressOperations(components) + (createLocalRepository ? 1 : 0));

        unpackAndInstallComponents(components, progressOperationShare);

        if (isOfflineOnly() && createLocalRepository)
            createLocalRepositoryFromInstaller(target, progressOperationShare, &adminRightsGained);

        emit core->titleMessageChanged(tr("Creating Maintenance Tool"));
        needToWriteMaintenanceTool = true;
        core->writeMaintenanceTool();
        if (needToWriteMaintenanceTool && !disableWriteMaintenanceTool)
            throw Error(tr("Cannot write the maintenance tool."));

        if (coordinator->progressInPercentage() < 100)
            coordinator->addManualPercentagePoints(100 - coordinator->progressInPercentage());
        coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n') + tr("Installation finished!"));

        if (adminRightsGained)
            core->dropAdminRights();
        setStatus(PackageManagerCore::Success);
        emit installationFinished();
        return true;
    } catch (const std::exception &) {
        rollBackRun(components, tr("Installation aborted!"), adminRightsGained);
        return false;
    }
}

// The components to install, each given its last say and its processes
// stopped; an installation that needs this executable must not run from
// the network.
QList<Component *> PackageManagerCorePrivate::prepareComponentsToInstall(
    const QString &networkLocationError)
{
    const QList<Component *> components = core->orderedComponentsToInstall();
    qCDebug(lcInstallerInstallLog) << "Install size:" << components.size() << "components";

    callBeginInstallation(components);
    stopProcessesForUpdates(components);

    if (dependsOnLocalInstallerBinary
            && !ZvUpdater::pathIsOnLocalDevice(QCoreApplication::applicationFilePath())) {
        throw Error(networkLocationError);
    }
    return components;
}

// After a failed or canceled install or update: this run's operations are
// undone and the job ends. Called while the exception is handled.
void PackageManagerCorePrivate::rollBackRun(const QList<Component *> &components,
    const QString &abortedText, bool adminRightsGained)
{
    if (reportJobFailure(std::current_exception()))
        qCDebug(lcInstallerInstallLog) << "ROLLING BACK operations=" << currentRunOperations.count();
    core->rollBackInstallation();
    releaseUnfinishedComponentOperations(components);
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QLatin1Char('\n') + abortedText);
    if (adminRightsGained)
        core->dropAdminRights();
    emit installationFinished();
}

// A component keeps the operations of an installation it did not finish;
// the engine must not delete them a second time. Operations that were never
// made are not made now: that would run the component scripts again.
void PackageManagerCorePrivate::releaseUnfinishedComponentOperations(
    const QList<Component *> &components)
{
    for (Component *component : components) {
        if (component->installationPerformed())
            continue;
        const QList<Operation *> operations = component->createdOperations();
        for (Operation *operation : operations) {
            ownedOperations.removeAll(operation);
            currentRunOperations.removeAll(operation);
        }
    }
}

// One gain and drop for the first component that needs rights, so that the
// user is asked before anything is unpacked.
void PackageManagerCorePrivate::gainAndDropRightsForComponents(const QList<Component *> &components)
{
    if (core->hasAdminRights())
        return;
    for (Component *component : components) {
        if (component->value(QStringLiteral("RequiresAdminRights"), QStringLiteral("false"))
                != QLatin1String("false")) {
            core->gainAdminRights();
            core->dropAdminRights();
            return;
        }
    }
}

// The local repository of an offline installer; its failure is reported and
// undone, the installation goes on.
void PackageManagerCorePrivate::createLocalRepositoryFromInstaller(const QString &target,
    double share, bool *gainedAdminRights)
{
    emit core->titleMessageChanged(tr("Creating local repository"));
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QString());
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(tr("Creating local repository"));

    Operation *operation = createOwnedOperation(QStringLiteral("CreateLocalRepository"));
    if (!operation)
        return;

    QString dataFile = QCoreApplication::applicationDirPath()
        + QLatin1String("/../Resources/installer.dat");
    if (!QFileInfo::exists(dataFile))
        dataFile = QCoreApplication::applicationFilePath();
    operation->setArguments(QStringList { QDir::cleanPath(dataFile),
        target + QLatin1String("/repository") });
    operation->setValue(QStringLiteral("uninstall-only"), true);
    connectOperationToInstaller(operation, share);
    if (!performOperationThreaded(operation)) {
        *gainedAdminRights = core->gainAdminRights();
        if (!performOperationThreaded(operation)) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("installationError"), tr("Error"), operation->errorString());
            operation->undoOperation();
            return;
        }
    }

    QSet<Repository> repositories;
    const QSet<Repository> defaults = data.settings().defaultRepositories();
    for (Repository repository : defaults) {
        repository.setEnabled(false);
        repositories.insert(repository);
    }
    repositories.insert(Repository(QUrl::fromUserInput(
        operation->value(QStringLiteral("local-repo")).toString()), true));
    data.settings().setDefaultRepositories(repositories);
    currentRunOperations.append(takeOwnedOperation(operation));
}

void PackageManagerCorePrivate::stopProcessesForUpdates(const QList<Component *> &components)
{
    QStringList names;
    for (Component *component : components) {
        const QStringList requests = component->stopProcessForUpdateRequests();
        for (const QString &request : requests)
            names.append(replaceVariables(request));
    }
    names.sort();
    names.removeDuplicates();
    if (names.isEmpty())
        return;

    int retriesLeft = 5;
    forever {
        const QList<ZvUpdater::ProcessInfo> processes = ZvUpdater::runningProcesses();
        QStringList running;
        for (const QString &name : std::as_const(names)) {
            if (!name.isEmpty() && isProcessRunning(name, processes))
                running.append(QDir::toNativeSeparators(name));
        }
        if (running.isEmpty())
            return;

        const QMessageBox::StandardButton button = MessageBoxHandler::warning(
            MessageBoxHandler::currentBestSuitParent(), QStringLiteral("stopProcessesForUpdates"),
            tr("Stop Processes"), tr("These processes need to be terminated to continue setup:"
                "<br><br>%1").arg(running.join(QLatin1String("<br>"))),
            QMessageBox::Retry | QMessageBox::Ignore | QMessageBox::Cancel, QMessageBox::Cancel);
        if (button == QMessageBox::Ignore)
            return;
        if (button == QMessageBox::Cancel) {
            core->setCanceled();
            throw Error(tr("Installation canceled by user"));
        }
        if (core->isCommandLineInstance() && --retriesLeft == 0)
            throw Error(tr("Retry count exceeded"));
    }
}

void PackageManagerCorePrivate::unpackAndInstallComponents(const QList<Component *> &components,
    double share)
{
    unpackComponents(components, share);
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    for (int i = 0; i < components.size(); ++i) {
        installComponent(components.at(i), share);
        coordinator->emitAdditionalProgressStatus(tr("%1 of %2 components installed.")
            .arg(i + 1).arg(components.size()));
    }
    coordinator->emitAdditionalProgressStatus(tr("All components installed."));
}

void PackageManagerCorePrivate::throwIfCanceledOrFailed() const
{
    if (statusCanceledOrFailed())
        throw Error(tr("Installation canceled by user"));
}

QList<Operation *> PackageManagerCorePrivate::createdOperations(Component *component,
    Operation::OperationGroups groups) const
{
    const QList<Operation *> operations = component->operations(groups);
    if (!component->operationsCreatedSuccessfully()) {
        throw Error(tr("Error: Operation %1 does not exist.")
            .arg(component->missingOperation()));
    }
    return operations;
}

void PackageManagerCorePrivate::unpackComponents(const QList<Component *> &components,
    double share)
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n')
        + tr("Preparing to unpack components..."));

    bool adminRightsGained = false;
    const auto dropRights = qScopeGuard([this, &adminRightsGained] {
        if (adminRightsGained)
            core->dropAdminRights();
    });

    QList<Operation *> unpackOperations;
    quint64 totalSizeHint = 0;
    for (Component *component : components) {
        const QList<Operation *> operations = createdOperations(component, Operation::Unpack);
        for (Operation *operation : operations) {
            throwIfCanceledOrFailed();
            unpackOperations.append(operation);
            totalSizeHint += operation->sizeHint();
            if (!core->hasAdminRights() && operation->value(QStringLiteral("admin")).toBool())
                adminRightsGained = core->gainAdminRights();
        }
    }

    for (Operation *operation : std::as_const(unpackOperations)) {
        const double sizeShare = totalSizeHint == 0 ? 1.0 / unpackOperations.size()
            : double(operation->sizeHint()) / double(totalSizeHint);
        connectOperationToInstaller(operation, unpackOperations.size() * share * sizeShare);
        connectOperationCallMethodRequest(operation);
    }

    ConcurrentOperationRunner runner(&unpackOperations, Operation::Backup);
    runner.setMaxThreadCount(PackageManagerCore::maxConcurrentOperations());
    connect(core, &PackageManagerCore::installationInterrupted,
            &runner, &ConcurrentOperationRunner::cancel);
    connect(&runner, &ConcurrentOperationRunner::progressChanged, coordinator,
        [coordinator](int completed, int total) {
            coordinator->emitAdditionalProgressStatus(tr("%1 of %2 operations completed.")
                .arg(completed).arg(total));
        });
    connect(&runner, &ConcurrentOperationRunner::finished, coordinator, [coordinator] {
        coordinator->emitAdditionalProgressStatus(QString());
    });

    const QHash<Operation *, bool> backupResults = runner.run();
    for (Operation *operation : std::as_const(unpackOperations)) {
        if (status == PackageManagerCore::Canceled)
            break;
        if (backupResults.value(operation, false) && operation->error() == Operation::NoError) {
            if (!core->hasAdminRights() && operation->value(QStringLiteral("admin")).toBool())
                adminRightsGained = core->gainAdminRights();
        } else {
            qCWarning(lcInstallerInstallLog).noquote()
                << QStringLiteral("Backup of operation \"%1\" with arguments \"%2\" failed: %3")
                    .arg(operation->name(), operation->arguments().join(QLatin1String("; ")),
                         operation->errorString());
        }
    }
    throwIfCanceledOrFailed();

    std::stable_sort(unpackOperations.begin(), unpackOperations.end(),
        [](Operation *left, Operation *right) { return left->sizeHint() > right->sizeHint(); });
    coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n') + tr("Unpacking components..."));
    runner.setType(Operation::Perform);
    const QHash<Operation *, bool> performResults = runner.run();

    // In list order: the largest archives join the run list first.
    QString firstError;
    for (Operation *operation : std::as_const(unpackOperations)) {
        if (performResults.value(operation, false)) {
            currentRunOperations.append(operation);
            continue;
        }
        const RetryResult result = askToRetryPerform(operation,
            operation->value(QStringLiteral("component")).toString());
        if (result == RetryResult::Repaired) {
            currentRunOperations.append(operation);
            continue;
        }
        keepFailedOperation(operation);
        if (result == RetryResult::Failed && firstError.isEmpty())
            firstError = operation->errorString();
    }
    if (!firstError.isEmpty())
        throw Error(firstError);
    coordinator->emitDetailTextChanged(tr("Done"));
}

// A failed operation that may have changed something is undone with the
// run; any other stays with the engine, which deletes it once its component
// has handed its operations over.
void PackageManagerCorePrivate::keepFailedOperation(Operation *operation)
{
    if (operation->error() > Operation::InvalidArguments)
        currentRunOperations.append(operation);
    else
        ownedOperations.append(operation);
}

void PackageManagerCorePrivate::installComponent(Component *component, double share)
{
    const QList<Operation *> operations = createdOperations(component, Operation::Install);
    const bool showDetails = !operations.isEmpty() && !(operations.size() == 1
        && operations.first()->name() == QLatin1String("MinimumProgress"));
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    if (showDetails) {
        coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n')
            + tr("Installing component %1").arg(component->displayName()));
    }

    for (Operation *operation : operations) {
        throwIfCanceledOrFailed();

        bool adminRightsGained = false;
        if (!core->hasAdminRights() && operation->value(QStringLiteral("admin")).toBool()) {
            adminRightsGained = core->gainAdminRights();
            qCDebug(lcInstallerInstallLog) << operation->name() << "as admin:"
                << (adminRightsGained ? "true" : "false");
        }
        const auto dropRights = qScopeGuard([this, adminRightsGained] {
            if (adminRightsGained)
                core->dropAdminRights();
        });

        connectOperationToInstaller(operation, share);
        connectOperationCallMethodRequest(operation);
        performOperationThreaded(operation, Operation::Backup);
        RetryResult result = RetryResult::Repaired;
        if (!performOperationThreaded(operation))
            result = askToRetryPerform(operation, component->name());

        if (result == RetryResult::Repaired)
            currentRunOperations.append(operation);
        else
            keepFailedOperation(operation);
        if (result == RetryResult::Failed)
            throw Error(operation->errorString());
    }

    if (!core->isCommandLineInstance()) {
        if (isTrueText(component->value(QStringLiteral("Essential")))
                && binaryMarker != BinaryContent::InstallerMarker) {
            needsHardRestart = true;
        } else if (isTrueText(component->value(QStringLiteral("ForcedUpdate")))
                   && binaryMarker == BinaryContent::UpdaterMarker) {
            needsHardRestart = true;
        }
    }

    registerPathsForUninstallation(component->pathsForUninstallation(), component->name());

    const QStringList stopRequests = component->stopProcessForUpdateRequests();
    if (!stopRequests.isEmpty()) {
        Operation *stopOperation = ZvUpdater::UpdateOperationFactory::instance().create(
            QStringLiteral("FakeStopProcessForUpdate"), core);
        stopOperation->setArguments(QStringList { stopRequests.join(QLatin1Char(',')) });
        stopOperation->setValue(QStringLiteral("component"), component->name());
        currentRunOperations.append(stopOperation);
    }

    localPackageHub->addPackage(component->name(),
        component->value(QStringLiteral("Version")),
        component->value(QStringLiteral("DisplayName")),
        qMakePair(component->value(QStringLiteral("TreeName")), component->treeNameMoveChildren()),
        component->value(QStringLiteral("Description")),
        component->value(QStringLiteral("SortingPriority")).toInt(),
        component->dependencies(), component->autoDependencies(),
        component->forcedInstallation(), component->isVirtual(),
        component->value(QStringLiteral("UncompressedSize")).toULongLong(),
        component->value(QStringLiteral("inheritVersionFrom")),
        component->isCheckable(), component->isExpandedByDefault(),
        component->value(QStringLiteral("ContentSha1")));
    if (!localPackageHub->writeToDisk()) {
        throw Error(tr("Cannot write the installed components to %1.")
            .arg(localPackageHub->fileName()));
    }

    component->setInstalled();
    component->markAsPerformedInstallation();
    if (showDetails)
        coordinator->emitDetailTextChanged(tr("Done"));
}

// Each operation leaves the stored list before it is deleted, and the record
// of installed components is written however the loop ends. Returns the
// files that the undos left behind.
QStringList PackageManagerCorePrivate::runUndoOperations(const QList<Operation *> &undoOperations,
    double share, bool deleteOperation)
{
    QStringList filesNotRemoved;
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    bool recordWritten = false;
    const auto writeRecord = qScopeGuard([this, &recordWritten] {
        if (!recordWritten)
            localPackageHub->writeToDisk();
    });

    const QHash<QString, ComponentPair> &replacements = isUpdater()
        ? componentsToReplaceUpdater : componentsToReplaceDefault;
    for (int i = 0; i < undoOperations.size(); ++i) {
        Operation *operation = undoOperations.at(i);
        throwIfCanceledOrFailed();

        const bool adminRightsGained = !core->hasAdminRights()
            && operation->value(QStringLiteral("admin")).toBool() && core->gainAdminRights();
        const auto dropRights = qScopeGuard([this, adminRightsGained] {
            if (adminRightsGained)
                core->dropAdminRights();
        });

        connectOperationToInstaller(operation, share);
        qCDebug(lcInstallerInstallLog) << "undo operation=" << operation->name();
        bool undone = performOperationThreaded(operation, Operation::Undo);

        const QString componentName = operation->value(QStringLiteral("component")).toString();
        if (!componentName.isEmpty()) {
            int retriesLeft = 5;
            while (!undone && status != PackageManagerCore::Canceled) {
                const QMessageBox::StandardButton button = MessageBoxHandler::warning(
                    MessageBoxHandler::currentBestSuitParent(),
                    QStringLiteral("installationErrorWithIgnore"), tr("Installer Error"),
                    tr("Error during removal process:\n%1").arg(operation->errorString()),
                    QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Ignore);
                if (button == QMessageBox::Ignore)
                    break;
                if (button != QMessageBox::Retry)
                    continue;
                if (core->isCommandLineInstance() && --retriesLeft < 0)
                    break;
                undone = performOperationThreaded(operation, Operation::Undo);
            }

            Component *component = core->componentByName(core->checkableName(componentName));
            if (!component && replacements.contains(componentName))
                component = replacements.value(componentName).second;
            if (component) {
                component->setUninstalled();
                localPackageHub->removePackage(component->name());
            }
        }

        for (const QString &file : operation->filesNotRemoved()) {
            if (!filesNotRemoved.contains(file))
                filesNotRemoved.append(file);
        }
        coordinator->emitAdditionalProgressStatus(tr("%1 of %2 operations rolled back.")
            .arg(i + 1).arg(undoOperations.size()));
        if (deleteOperation) {
            performedOperations.removeAll(operation);
            delete operation;
        }
    }

    recordWritten = true;
    if (!localPackageHub->writeToDisk()) {
        throw Error(tr("Cannot write the installed components to %1.")
            .arg(localPackageHub->fileName()));
    }
    coordinator->emitAdditionalProgressStatus(tr("Rollbacks complete."));
    return filesNotRemoved;
}

bool PackageManagerCorePrivate::runUninstaller()
{
    emit uninstallationStarted();
    setStatus(PackageManagerCore::Running);

    bool adminRightsGained = false;
    QStringList filesNotRemoved;
    try {
        checkTargetDirIsNotProtected();
        if (!directoryWritable(targetDir()))
            adminRightsGained = core->gainAdminRights();

        QList<Operation *> undoOperations = performedOperations;
        std::reverse(undoOperations.begin(), undoOperations.end());

        bool adminRightsNeeded = false;
        if (!adminRightsGained) {
            for (Operation *operation : std::as_const(undoOperations)) {
                if (operation->value(QStringLiteral("admin")).toBool()) {
                    adminRightsNeeded = true;
                    if (!core->hasAdminRights()) {
                        core->gainAdminRights();
                        core->dropAdminRights();
                    }
                    break;
                }
            }
        }

        filesNotRemoved = runUndoOperations(undoOperations,
            1.0 / countProgressOperations(undoOperations), false);
        deleteMaintenanceTool();
        deleteMaintenanceToolAlias();

        const QString target = targetDir();
        if (textIsTrue(core->value(QStringLiteral("RemoveTargetDir"))) && !target.isEmpty()) {
            if (adminRightsNeeded && !core->hasAdminRights())
                adminRightsGained = core->gainAdminRights();
            removeDirectoryThreaded(target, true);
            QDirIterator left(target, QDir::Files | QDir::Hidden | QDir::System,
                QDirIterator::Subdirectories);
            while (left.hasNext()) {
                const QString file = left.next();
                if (!filesNotRemoved.contains(file))
                    filesNotRemoved.append(file);
            }
            qCDebug(lcInstallerInstallLog) << "Complete uninstallation was chosen.";
        }

        needToWriteMaintenanceTool = false;
        setStatus(filesNotRemoved.isEmpty() ? PackageManagerCore::Success
                                            : PackageManagerCore::Failure);
    } catch (const std::exception &) {
        reportJobFailure(std::current_exception());
        filesNotRemoved.clear();
    }

    const bool success = status == PackageManagerCore::Success;
    if (adminRightsGained)
        core->dropAdminRights();
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(QStringLiteral("\n%1")
        .arg(success ? tr("Removal completed successfully.") : tr("Removal aborted.")));
    reportFilesNotRemoved(filesNotRemoved);
    emit uninstallationFinished();
    return success;
}

// A removal that could not delete every file fails once it has done all it
// could; its last word says how many files stayed and names the first.
void PackageManagerCorePrivate::reportFilesNotRemoved(const QStringList &files)
{
    if (files.isEmpty())
        return;
    setStatus(PackageManagerCore::Failure);
    error = tr("%n file(s) could not be removed, the first of them \"%1\".", nullptr, int(files.size()))
        .arg(QDir::toNativeSeparators(files.first()));
    qCWarning(lcInstallerInstallLog).noquote() << error;
}

void PackageManagerCorePrivate::deleteMaintenanceTool()
{
    // The running executable is the tool, whatever its name, when it lies in
    // the target directory; anything else running the job (a test, an
    // embedding program) keeps its own executable.
    const QFileInfo running(QCoreApplication::applicationFilePath());
    const QDir target(targetDir());
    const QFileInfo tool(running.absoluteDir() == target ? running.absoluteFilePath()
                                                         : maintenanceToolName());
    QFile::remove(tool.absolutePath() + QLatin1String("/installer.dat"));

    QFile::remove(datFileName());
    QFile::remove(target.absoluteFilePath(scNetworkFile));
    QFile::remove(target.absoluteFilePath(data.settings().maintenanceToolIniFile()));

    VerboseWriter::instance()->setFileName(QString());
    QFile::remove(target.absoluteFilePath(core->value(QStringLiteral("LogFileName"),
        QStringLiteral("InstallationLog.txt"))));

    QFile::remove(tool.absoluteFilePath());
    QFile::remove(tool.absoluteDir().absoluteFilePath(configurationFileName()));
}

bool PackageManagerCorePrivate::runPackageUpdater()
{
    if (completeUninstallation)
        return runUninstaller();

    bool adminRightsGained = false;
    QList<Component *> components;
    QStringList filesNotRemoved;
    try {
        setStatus(PackageManagerCore::Running);
        emit installationStarted();
        ProgressCoordinator *coordinator = ProgressCoordinator::instance();
        coordinator->addReservePercentagePoints(1);

        checkTargetDirIsNotProtected();
        if (!directoryWritable(targetDir()))
            adminRightsGained = core->gainAdminRights();

        components = prepareComponentsToInstall(tr("It is not possible to run that operation "
            "from a network location"));

        bool adminRightsNeeded = false;
        if (!adminRightsGained) {
            for (Component *component : std::as_const(components)) {
                if (component->value(QStringLiteral("RequiresAdminRights"), QStringLiteral("false"))
                        != QLatin1String("false")) {
                    adminRightsNeeded = true;
                    break;
                }
            }
        }

        const QList<Operation *> storedOperations
            = core->value(QStringLiteral("installedOperationAreSorted")) == QLatin1String("true")
            ? performedOperations : sortOperationsBasedOnComponentDependencies(performedOperations);

        QList<Operation *> keptOperations;
        QList<Operation *> undoOperations;
        QHash<QString, Component *> componentsOfNames;
        for (Operation *operation : storedOperations) {
            const QString name = operation->value(QStringLiteral("component")).toString();
            if (!componentsOfNames.contains(name))
                componentsOfNames.insert(name, core->componentByName(core->checkableName(name)));
            if (keepOnUpdate(operation, componentsOfNames.value(name), components)) {
                keptOperations.append(operation);
            } else {
                undoOperations.prepend(operation);
                if (operation->value(QStringLiteral("admin")).toBool())
                    adminRightsNeeded = true;
            }
        }

        if (adminRightsNeeded && !core->hasAdminRights()) {
            core->gainAdminRights();
            core->dropAdminRights();
        }

        double undoShare = 0.0;
        double installShare = 0.6;
        if (!undoOperations.isEmpty()) {
            undoShare = 0.2 / countProgressOperations(undoOperations);
            installShare = 0.4;
        }

        coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n')
            + tr("Preparing the installation..."));
        core->downloadNeededArchives(0.4);

        if (!undoOperations.isEmpty()) {
            coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n')
                + tr("Removing deselected components..."));
            filesNotRemoved = runUndoOperations(undoOperations, undoShare, true);
        }
        performedOperations = keptOperations;

        unpackAndInstallComponents(components,
            installShare / countProgressOperations(components));

        emit core->titleMessageChanged(tr("Creating Maintenance Tool"));
        commitSessionOperations();
        needToWriteMaintenanceTool = true;

        if (coordinator->progressInPercentage() < 100)
            coordinator->addManualPercentagePoints(100 - coordinator->progressInPercentage());
        coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n') + tr("Update finished!"));

        if (adminRightsGained)
            core->dropAdminRights();
        if (filesNotRemoved.isEmpty()) {
            setStatus(foundEssentialUpdate ? PackageManagerCore::EssentialUpdated
                                           : PackageManagerCore::Success);
        }
        reportFilesNotRemoved(filesNotRemoved);
        emit installationFinished();
        return true;
    } catch (const std::exception &) {
        rollBackRun(components, tr("Update aborted!"), adminRightsGained);
        return false;
    }
}

// Whether an update leaves a stored operation in place: operations of
// components that stay as they are, that only an uninstallation undoes, or
// that belong to no component.
bool PackageManagerCorePrivate::keepOnUpdate(Operation *operation, Component *component,
    const QList<Component *> &componentsToInstall)
{
    const QString name = operation->value(QStringLiteral("component")).toString();
    if (isPackageManager()) {
        if (component && component->installAction() == ComponentModelHelper::KeepInstalled
                && !componentsToInstall.contains(component)) {
            return true;
        }
        if (componentsToReplaceDefault.contains(name)
                && !componentsToReplaceDefault.value(name).first->isSelectedForInstallation()) {
            return true;
        }
    } else if (isUpdater()) {
        if (component && !component->updateRequested() && !componentsToInstall.contains(component)
                && !componentsToReplaceUpdater.contains(name)) {
            return true;
        }
        if (componentsToReplaceUpdater.contains(name)
                && !installerCalculator()->resolvedComponents().contains(
                    componentsToReplaceUpdater.value(name).first)) {
            return true;
        }
    }
    return operation->value(QStringLiteral("uninstall-only")).toBool() || name.isEmpty();
}

bool PackageManagerCorePrivate::runOfflineGenerator()
{
    const QString baseBinary = offlineBinaryName() + QLatin1String(".new");
    // Private to this run and removed on every way out.
    QTemporaryDir configDir;
    const QString configCopy = configDir.filePath(QStringLiteral("config.xml"));

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    bool adminRightsGained = false;
    try {
        setStatus(PackageManagerCore::Running);
        emit offlineGenerationStarted();
        needToWriteMaintenanceTool = false;
        coordinator->addReservePercentagePoints(1);

        const QString target = QDir::cleanPath(targetDir().replace(QLatin1Char('\\'),
            QLatin1Char('/')));
        if (target.isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));
        if (!QFileInfo::exists(target)) {
            if (!QDir().mkpath(target)) {
                adminRightsGained = core->gainAdminRights();
                if (!QDir().mkpath(target))
                    throw Error(tr("Cannot create target directory for installer."));
            }
        } else if (!directoryWritable(targetDir())) {
            adminRightsGained = core->gainAdminRights();
        }
        setDefaultFilePermissions(target, DefaultFilePermissions::ExecutableFile);

        coordinator->addManualPercentagePoints(1);
        coordinator->emitLabelAndDetailTextChanged(tr("Preparing offline generation..."));
        const QList<Component *> components = core->orderedComponentsToInstall();
        qCDebug(lcInstallerInstallLog) << "Included components:" << components.size();
        core->downloadNeededArchives(1.0);

        const QString replacement = replaceVariables(offlineBaseBinary);
        if (!replacement.isEmpty() && QFileInfo::exists(replacement)) {
            qCDebug(lcInstallerInstallLog) << "Got a replacement tolvane binary:" << replacement;
            if ((QFileInfo::exists(baseBinary) && !QFile::remove(baseBinary))
                    || !QFile::copy(replacement, baseBinary)) {
                throw Error(tr("Cannot copy replacemement binary to temporary location \"%1\" "
                               "from \"%2\".").arg(baseBinary, replacement));
            }
        } else {
            writeOfflineBaseBinary();
        }

        coordinator->emitLabelAndDetailTextChanged(tr("Preparing installer configuration..."));
        if (!configDir.isValid()) {
            throw Error(tr("Cannot create temporary directory \"%1\": %2")
                .arg(configDir.path(), configDir.errorString()));
        }
        const QStringList elementsToRemove = isHybridInstaller() ? QStringList()
            : QStringList { QStringLiteral("RemoteRepositories"),
                            QStringLiteral("RepositoryCategories") };
        trimmedCopyConfigData(data.settingsFilePath(), configCopy, elementsToRemove);

        coordinator->emitLabelAndDetailTextChanged(tr("Creating the installer..."));
        QString errorMessage;
        if (KarvoTools::createBinary(offlineInstallerArgs(components, configCopy), errorMessage) == 1)
            throw Error(tr("Failed to create offline installer. %1").arg(errorMessage));

        setStatus(PackageManagerCore::Success);
        if (coordinator->progressInPercentage() < 100)
            coordinator->addManualPercentagePoints(100 - coordinator->progressInPercentage());
    } catch (const std::exception &) {
        reportJobFailure(std::current_exception());
    }

    QFile base(baseBinary);
    if (base.exists() && !base.remove()) {
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot remove temporary file \"%1\": %2")
            .arg(baseBinary, base.errorString());
    }
    if (configDir.isValid() && !configDir.remove()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << tr("Cannot remove temporary directory \"%1\".").arg(configDir.path());
    }
    const bool success = status == PackageManagerCore::Success;
    if (adminRightsGained)
        core->dropAdminRights();
    coordinator->emitLabelAndDetailTextChanged(QStringLiteral("\n%1").arg(success
        ? tr("Offline generation completed successfully.") : tr("Offline generation aborted!")));
    emit offlineGenerationFinished();
    return success;
}

// The build of the offline installer: the chosen components from the
// directories they were fetched to, over the template beside the target.
KarvoTools::KitforgeArgs PackageManagerCorePrivate::offlineInstallerArgs(
    const QList<Component *> &components, const QString &configFile) const
{
    const QString offlineBinary = offlineBinaryName();
    KarvoTools::KitforgeArgs args;
    args.target = offlineBinary;
    args.templateFile = offlineBinary + QLatin1String(".new");
    args.configFile = configFile;
    args.offlineOnly = true;
    args.hybridInstaller = isHybridInstaller();
    args.resourceFiles = offlineGenerationResources;
    args.filterType = KarvoTools::Include;
    for (const Component *component : components) {
        args.filteredPackages.append(component->name());
        if (!args.repositoryDirectories.contains(component->localTempPath()))
            args.repositoryDirectories.append(component->localTempPath());
    }
    return args;
}

// The running executable without the installer data appended to it.
void PackageManagerCorePrivate::writeOfflineBaseBinary()
{
    const QString baseBinary = offlineBinaryName() + QLatin1String(".new");
    QFile input(QCoreApplication::applicationFilePath());
    openForRead(&input);
    const qint64 size = BinaryContent::executableSize(&input);

    qCDebug(lcInstallerInstallLog) << "Writing offline base binary:" << baseBinary;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(tr("Writing offline base binary."));

    QTemporaryFile temporary;
    if (!temporary.open()) {
        throw Error(tr("Cannot open file \"%1\" for writing: %2")
            .arg(temporary.fileTemplate(), temporary.errorString()));
    }
    if (!input.seek(0)) {
        throw Error(tr("Failed to seek in file %1: %2").arg(input.fileName(),
            input.errorString()));
    }
    appendData(&temporary, &input, size);
    if (!temporary.flush()) {
        throw Error(tr("Cannot write offline binary to \"%1\": %2")
            .arg(baseBinary, temporary.errorString()));
    }

    QFile existing(baseBinary);
    if (existing.exists() && !existing.remove()) {
        throw Error(tr("Cannot remove file \"%1\": %2").arg(baseBinary, existing.errorString()));
    }
    const QString baseDir = QFileInfo(baseBinary).absolutePath();
    if (!QDir().mkpath(baseDir))
        throw Error(tr("Cannot create directory \"%1\".").arg(baseDir));
    if (!QFile::copy(temporary.fileName(), baseBinary)) {
        throw Error(tr("Cannot write offline binary to \"%1\": %2")
            .arg(baseBinary, temporary.errorString()));
    }
}

// A process without a name matches nothing, not even an empty name.
bool PackageManagerCorePrivate::isProcessRunning(const QString &name,
    const QList<ZvUpdater::ProcessInfo> &processes)
{
    const ProcessnameEquals matches(name);
    for (const ZvUpdater::ProcessInfo &process : processes) {
        if (!process.name.isEmpty() && matches(process))
            return true;
    }
    return false;
}

bool PackageManagerCorePrivate::performOperationThreaded(Operation *operation,
    Operation::OperationType type)
{
    QFutureWatcher<bool> watcher;
    const QFuture<bool> future = QtConcurrent::run(QThreadPool::globalInstance(),
        &runOperation, operation, type);
    QEventLoop loop;
    connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    return future.result();
}

static QObject *operationObject(Operation *operation)
{
    return dynamic_cast<QObject *>(operation);
}

static bool hasSignal(const QObject *object, const char *signature)
{
    return object->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature)) != -1;
}

void PackageManagerCorePrivate::connectOperationToInstaller(Operation *operation,
    double progressOperationSize)
{
    QObject *object = operationObject(operation);
    if (!object)
        return;

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    if (hasSignal(object, "outputTextChanged(QString)")) {
        connect(object, SIGNAL(outputTextChanged(QString)),
                coordinator, SLOT(emitDetailTextChanged(QString)));
    }
    if (object->metaObject()->indexOfSlot("cancelOperation()") != -1)
        connect(core, SIGNAL(installationInterrupted()), object, SLOT(cancelOperation()));
    if (hasSignal(object, "progressChanged(double)")) {
        object->setObjectName(QStringLiteral("operation_%1").arg(progressOperationCount));
        coordinator->registerPartProgress(object, SIGNAL(progressChanged(double)),
            progressOperationSize);
        ++progressOperationCount;
    }
}

// Only a worker may emit the request: the emitting thread waits for this one.
void PackageManagerCorePrivate::connectOperationCallMethodRequest(Operation *operation)
{
    QObject *object = operationObject(operation);
    if (object && hasSignal(object, "requestBlockingExecution(QString)")) {
        connect(object, SIGNAL(requestBlockingExecution(QString)),
                this, SLOT(handleMethodInvocationRequest(QString)), Qt::BlockingQueuedConnection);
    }
}

void PackageManagerCorePrivate::handleMethodInvocationRequest(const QString &invokableMethodName)
{
    QObject *object = sender();
    if (object)
        QMetaObject::invokeMethod(object, invokableMethodName.toLocal8Bit().constData());
}

int PackageManagerCorePrivate::countProgressOperations(const QList<Operation *> &operations)
{
    return int(std::count_if(operations.cbegin(), operations.cend(), [](Operation *operation) {
        const QObject *object = operationObject(operation);
        return object && hasSignal(object, "progressChanged(double)");
    }));
}

int PackageManagerCorePrivate::countProgressOperations(const QList<Component *> &components)
{
    int count = 0;
    for (const Component *component : components)
        count += countProgressOperations(component->operations(Operation::Unpack | Operation::Install));
    return count;
}

void PackageManagerCorePrivate::callBeginInstallation(const QList<Component *> &components)
{
    for (Component *component : components)
        component->beginInstallation();
}

Operation *PackageManagerCorePrivate::createOwnedOperation(const QString &type)
{
    Operation *operation = ZvUpdater::UpdateOperationFactory::instance().create(type, core);
    if (operation)
        ownedOperations.append(operation);
    return operation;
}

Operation *PackageManagerCorePrivate::takeOwnedOperation(Operation *operation)
{
    return ownedOperations.removeAll(operation) > 0 ? operation : nullptr;
}

// Its undo at uninstallation removes the path.
Operation *PackageManagerCorePrivate::createPathOperation(const QFileInfo &fileInfo,
    const QString &componentName)
{
    const bool isDir = fileInfo.isDir();
    Operation *operation = createOwnedOperation(isDir ? QStringLiteral("Mkdir") : QStringLiteral("Copy"));
    if (isDir)
        operation->setValue(QStringLiteral("createddir"), fileInfo.absoluteFilePath());
    operation->setValue(QStringLiteral("component"), componentName);
    operation->setArguments(isDir ? QStringList { fileInfo.absoluteFilePath() }
                                  : QStringList { QString(), fileInfo.absoluteFilePath() });
    return operation;
}

// A wiped directory is one operation; otherwise every entry below it gets its own.
void PackageManagerCorePrivate::registerPathsForUninstallation(
    const QList<QPair<QString, bool>> &pathsForUninstallation, const QString &componentName)
{
    for (const auto &[path, wipe] : pathsForUninstallation) {
        const QFileInfo info(replaceVariables(path));
        Operation *operation = createPathOperation(info, componentName);
        if (info.isDir())
            operation->setValue(QStringLiteral("forceremoval"), wipe ? QStringLiteral("true") : QStringLiteral("false"));
        currentRunOperations.append(takeOwnedOperation(operation));

        if (!info.isDir() || wipe)
            continue;
        QDirIterator it(info.absoluteFilePath(), QDir::AllEntries | QDir::Hidden | QDir::System
                        | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            currentRunOperations.append(takeOwnedOperation(createPathOperation(it.fileInfo(), componentName)));
        }
    }
}

void PackageManagerCorePrivate::commitSessionOperations()
{
    performedOperations.append(std::exchange(currentRunOperations, {}));
}

// Operations without a component come first, those of a component after the
// operations of every component it depends on, those of a component that
// no list knows last; each group keeps the given order.
QList<Operation *> PackageManagerCorePrivate::sortOperationsBasedOnComponentDependencies(
    const QList<Operation *> &operations) const
{
    QList<Operation *> sorted;
    QHash<QString, QList<Operation *>> byComponent;
    QStringList componentOrder;
    for (Operation *operation : operations) {
        const QString name = operation->value(QStringLiteral("component")).toString();
        if (name.isEmpty()) {
            sorted.append(operation);
            continue;
        }
        QList<Operation *> &group = byComponent[name];
        if (group.isEmpty())
            componentOrder.append(name);
        group.append(operation);
    }

    Graph<QString> graph;
    const QList<Component *> components = core->components(PackageManagerCore::RootItems
        | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems
        | PackageManagerCore::ReplacementItems);
    for (const Component *component : components) {
        graph.addNode(component->name());
        graph.addEdges(component->name(), PackageManagerCore::parseNames(component->dependencies()));
    }
    const QStringList order = graph.sort();
    if (graph.cycleDetected()) {
        throw Error(tr("Dependency cycle between components \"%1\" and \"%2\" detected.")
            .arg(graph.cyclePair().first, graph.cyclePair().second));
    }

    for (const QString &name : order)
        sorted.append(byComponent.take(name));
    for (const QString &name : std::as_const(componentOrder))
        sorted.append(byComponent.value(name));
    return sorted;
}

static QString temporaryTemplate(const QString &fileName)
{
    return fileName + QLatin1String(".XXXXXX");
}

// A new file beside target, open for writing, or an error. The file goes
// with the guard unless the guard is dismissed once it replaced the target.
// It is closed and removed by its name: QFile::remove() keeps a file whose
// last write failed.
static auto openBeside(QFile *file, const QString &target)
{
    QString reason;
    if (!openFileBeside(file, target, &reason)) {
        throw Error(PackageManagerCorePrivate::tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(temporaryTemplate(target)), reason));
    }
    return qScopeGuard([file] {
        file->close();
        QFile::remove(file->fileName());
    });
}

// Closes the file and renames it over target in one step.
static bool replaceWith(QFile *file, const QString &target, QString *errorString)
{
    if (!file->flush()) {
        *errorString = writeErrorString(file);
        return false;
    }
    file->close();
    return renameOverwrite(file->fileName(), target, errorString);
}

// The data file that the writer names after the tool: its name up to the
// first dot, with ".dat", in the target directory.
static QString toolDataFile(const QString &targetDir, const QString &toolPath)
{
    return targetDir + QLatin1Char('/') + QFileInfo(toolPath).baseName() + QLatin1String(".dat");
}

// The running installer's data: "installer.dat" in "../Resources" beside its
// directory, else its own executable.
static QString installerDataFile(const QString &binaryPath)
{
    const QString dataFile = QFileInfo(binaryPath).absolutePath()
        + QLatin1String("/../Resources/installer.dat");
    return QFileInfo::exists(dataFile) ? dataFile : binaryPath;
}

// No earlier file is replaced until every new file is complete; rights
// gained here are dropped on every way out. The caller commits the run's
// operations once the installed record is written too.
void PackageManagerCorePrivate::writeMaintenanceTool(QList<Operation *> performedOperations)
{
    if (disableWriteMaintenanceTool) {
        qCDebug(lcInstallerInstallLog) << "Maintenance tool writing disabled.";
        return;
    }

    // Rights held already serve as they are, and stay held.
    const bool gainedAdminRights = !RemoteClient::instance().isActive()
        && !directoryWritable(targetDir()) && core->gainAdminRights();
    const auto dropRights = qScopeGuard([this, gainedAdminRights] {
        if (gainedAdminRights)
            core->dropAdminRights();
    });

    try {
        const QString toolPath = maintenanceToolName();
        bool newBinaryWritten = false;

        writeMaintenanceToolAppBundle(performedOperations);
        const QString replacement = replaceVariables(tolvaneBinary);
        if (!replacement.isEmpty() && !QFileInfo::exists(replacement)) {
            qCWarning(lcInstallerInstallLog) << "The current maintenance tool could not be updated."
                << replacement << "does not exist. Please fix the \"setTolvaneBinary("
                "<temp_tolvane_binary_path>)\" call in your script.";
        } else if (!replacement.isEmpty()) {
            qCDebug(lcInstallerInstallLog) << "Got a replacement tolvane binary:" << replacement;
            QFile replacementBinary(replacement);
            openForRead(&replacementBinary);
            writeMaintenanceToolBinary(&replacementBinary, BinaryContent::executableSize(&replacementBinary), true);
            qCDebug(lcInstallerInstallLog) << "Wrote the binary with the new replacement.";
            replacementBinary.close();
            if (replacementBinary.remove()) {
                qCDebug(lcInstallerInstallLog) << "Removed tolvane binary" << replacement
                    << "after updating the maintenance tool.";
            } else {
                qCDebug(lcInstallerInstallLog) << "Cannot remove tolvane binary" << replacement
                    << "after updating the maintenance tool:" << replacementBinary.errorString();
            }
            newBinaryWritten = true;
            tolvaneBinary.clear();
        }

        QFile input;
        BinaryLayout layout;
        bool dataFileRead = false;
        if (isInstaller()) {
            if (QFileInfo::exists(datFileName())) {
                qCWarning(lcInstallerInstallLog) << "Found binary data file" << datFileName()
                    << "but deliberately not used. Running as installer requires to read the "
                       "resources from the application binary.";
            }
        } else {
            try {
                input.setFileName(datFileName());
                openForRead(&input);
                layout = BinaryContent::binaryLayout(&input, BinaryContent::DataFileCookie);
                dataFileRead = true;
            } catch (const Error &error) {
                qCDebug(lcInstallerInstallLog) << error.message();
                input.close();
            }
        }
        if (!dataFileRead) {
            input.setFileName(installerDataFile(installerBinaryPath()));
            openForRead(&input);
            layout = BinaryContent::binaryLayout(&input, BinaryContent::BinaryContentCookie);
            if (!newBinaryWritten) {
                QFile binary(installerBinaryPath());
                openForRead(&binary);
                writeMaintenanceToolBinary(&binary, BinaryContent::executableSize(&binary), true);
                newBinaryWritten = true;
            }
        }

        performedOperations = sortOperationsBasedOnComponentDependencies(performedOperations);
        core->setValue(QStringLiteral("installedOperationAreSorted"), QStringLiteral("true"));

        const QString finalDataFile = toolDataFile(targetDir(), toolPath);
        QFile dataFile;
        auto removeDataFile = openBeside(&dataFile, finalDataFile);
        writeMaintenanceToolBinaryData(&dataFile, &input, performedOperations, layout);
        appendInt64(&dataFile, qint64(BinaryContent::DataFileCookie));
        input.close();

        if (newBinaryWritten) {
            deleteMaintenanceToolAlias();
            const QString aliasPath = maintenanceToolAliasPath();
            if (!aliasPath.isEmpty())
                core->setValue(QStringLiteral("CreatedMaintenanceToolAlias"), aliasPath);
        }

        writeMaintenanceConfigFiles();

        const QString temporaryDataFile = dataFile.fileName();
        QString reason;
        if (!replaceWith(&dataFile, finalDataFile, &reason)) {
            throw Error(tr("Cannot write maintenance tool binary data to %1: %2")
                .arg(temporaryDataFile, reason));
        }
        removeDataFile.dismiss();
        // The embedded configuration is among the meta resources.
        const bool dataHoldsPassword = holdsPassword(data.settings().defaultRepositories());
        QFile::setPermissions(finalDataFile, dataHoldsPassword ? scPrivateFile : scSharedFile);
        if (datFileName() != finalDataFile)
            QFile::remove(datFileName());

        const bool restart = needsHardRestart && !statusCanceledOrFailed();
        qCDebug(lcInstallerInstallLog) << "Maintenance tool hard restart:"
            << (restart ? "true." : "false.");

        if (!newBinaryWritten) {
            if (restart)
                SelfRestarter::setRestartOnQuit(true);
        } else {
            const QString newBinary = toolPath + QLatin1String(".new");
            if (isInstaller()) {
                QString reason;
                if (!renameOverwrite(newBinary, toolPath, &reason))
                    throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(toolPath, reason));
            } else {
                deferredRename(newBinary, toolPath, restart);
            }
            writeMaintenanceToolAlias(QFileInfo(toolPath).fileName());
        }
    } catch (const Error &) {
        setStatus(PackageManagerCore::Failure);
        throw;
    }
}

// The first size bytes of source, followed by the maintenance-tool block
// when asked, become the tool's path followed by ".new".
void PackageManagerCorePrivate::writeMaintenanceToolBinary(QFile *source, qint64 size,
    bool appendMarkerBlock)
{
    const QString target = maintenanceToolName() + QLatin1String(".new");
    qCDebug(lcInstallerInstallLog) << "Writing maintenance tool:" << target;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(tr("Writing maintenance tool."));

    QFile binary;
    auto removeBinary = openBeside(&binary, target);
    if (!source->seek(0))
        throw Error(tr("Failed to seek in file %1: %2").arg(source->fileName(), source->errorString()));
    appendData(&binary, source, size);
    if (appendMarkerBlock)
        KarvoTools::createMTDatFile(binary);

    QString reason;
    if (!replaceWith(&binary, target, &reason))
        throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(target, reason));
    removeBinary.dismiss();

    if (setDefaultFilePermissions(target, ExecutableFile))
        qCDebug(lcInstallerInstallLog) << "Wrote permissions for maintenance tool.";
    else
        qCWarning(lcInstallerInstallLog) << "Failed to write permissions for maintenance tool.";
}

// Meta resources, operations, an empty collection block and the trailer up
// to the marker; the caller appends the cookie. Stored positions are
// relative to where the block starts.
void PackageManagerCorePrivate::writeMaintenanceToolBinaryData(QFileDevice *output, QFile *input,
    const QList<Operation *> &performed, const BinaryLayout &layout)
{
    const qint64 blockStart = output->pos();
    QList<Range<qint64>> inputRanges = layout.metaResourceRanges;
    QList<Range<qint64>> metaRanges;

    const QString replacement = defaultResourceReplacementSet
        ? core->value(QStringLiteral("DefaultResourceReplacement")) : QString();
    if (!replacement.isEmpty()) {
        // The replacement is this user's own file: it is read and removed
        // with this process's rights, never through the privileged server.
        const QByteArray localName = QFile::encodeName(replacement);
        const int descriptor = ::open(localName.constData(), O_RDONLY | O_CLOEXEC);
        QFile file;
        if (descriptor >= 0
                && file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            const qint64 start = output->pos();
            appendData(output, &file, file.size());
            metaRanges.append(Range<qint64>::fromStartAndEnd(start, output->pos()));
            if (!inputRanges.isEmpty())
                inputRanges.removeFirst();
            file.close();
            ::unlink(localName.constData());
            core->setValue(QStringLiteral("DefaultResourceReplacement"), QString());
        } else {
            qCWarning(lcInstallerInstallLog) << "Cannot replace default resource with"
                << QDir::toNativeSeparators(replacement);
        }
    }

    for (const Range<qint64> &range : std::as_const(inputRanges)) {
        if (!input->seek(range.start())) {
            throw Error(tr("Failed to seek in file %1: %2")
                .arg(input->fileName(), input->errorString()));
        }
        const qint64 start = output->pos();
        appendData(output, input, range.length());
        metaRanges.append(Range<qint64>::fromStartAndEnd(start, output->pos()));
    }

    const qint64 operationsStart = output->pos();
    appendInt64(output, performed.size());
    for (const Operation *operation : performed) {
        appendString(output, operation->name());
        appendString(output, operation->toXml().toString(1));
        QCoreApplication::processEvents();
    }
    appendInt64(output, performed.size());
    const Range<qint64> operationsRange =
        Range<qint64>::fromStartAndEnd(operationsStart, output->pos());

    const Range<qint64> indexRange = ResourceCollectionManager().write(output, 0);

    appendInt64Range(output, indexRange.moved(-blockStart));
    for (const Range<qint64> &range : std::as_const(metaRanges))
        appendInt64Range(output, range.moved(-blockStart));
    appendInt64Range(output, operationsRange.moved(-blockStart));
    appendInt64(output, metaRanges.size());
    appendInt64(output, output->pos() - blockStart + 3 * qint64(sizeof(qint64)));
    appendInt64(output, BinaryContent::UninstallerMarker);
}

// The data file the tool was started with, else the one the writer names
// after the tool, fixed on first use.
QString PackageManagerCorePrivate::datFileName()
{
    if (dataFileName.isEmpty())
        dataFileName = toolDataFile(targetDir(), maintenanceToolName());
    return dataFileName;
}

QString PackageManagerCorePrivate::maintenanceToolName() const
{
    return QStringLiteral("%1/%2").arg(targetDir(), data.settings().maintenanceToolName());
}

// The tool's directory, when missing, is made by an operation stored with
// the tool, so that uninstalling removes it.
void PackageManagerCorePrivate::writeMaintenanceToolAppBundle(
    QList<Operation *> &performedOperations)
{
    const QString toolDirectory = QFileInfo(maintenanceToolName()).absolutePath();
    if (QFileInfo::exists(toolDirectory))
        return;
    Operation *operation = createOwnedOperation(QStringLiteral("Mkdir"));
    operation->setArguments({ toolDirectory });
    performOperationThreaded(operation, Operation::Backup);
    performOperationThreaded(operation);
    performedOperations.append(takeOwnedOperation(operation));
}

// An updater hands the new executable to the updater program beside the
// tool, which replaces the running tool once this process has gone.
void PackageManagerCorePrivate::deferredRename(const QString &source, const QString &destination,
    bool restart)
{
    if (!isUpdater())
        return;

    const QString updater = QFileInfo(maintenanceToolName()).absolutePath()
        + QLatin1String("/maintenanceToolUpdater");
    if (!QFileInfo::exists(updater)) {
        qCWarning(lcInstallerInstallLog).noquote() << "Cannot update maintenancetool."
            << updater << " does not exist.";
        SelfRestarter::setRestartOnQuit(restart);
        return;
    }

    QStringList arguments = { QStringLiteral("--update-maintenancetool"),
        QStringLiteral("%1,%2,%3,%4").arg(source, destination,
            QString::number(QCoreApplication::applicationPid()),
            restart ? QStringLiteral("true") : QStringLiteral("false")) };
    if (restart) {
        arguments.append(QStringLiteral("--maintenancetool-arguments"));
        arguments.append(QCoreApplication::arguments().mid(1));
    }

    // Only a program that no one but root can change may run with the
    // rights of the privileged server.
    const QFileInfo info(updater);
    const bool rootOwned = info.isFile() && !info.isSymLink() && info.ownerId() == 0
        && !(info.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther));
    const bool started = rootOwned ? QProcessWrapper::startDetached(updater, arguments)
                                   : startDetached(updater, arguments, QDir::currentPath());
    if (!started) {
        qCWarning(lcInstallerInstallLog).noquote() << "Could not start " << updater
            << " with arguments: " << arguments << " for maintenance tool update: ";
    }
}

QString PackageManagerCorePrivate::maintenanceToolAliasPath() const
{
    QString alias = data.settings().maintenanceToolAlias();
    if (alias.isEmpty())
        return QString();
    if (!alias.endsWith(QLatin1String(".app")))
        alias += QLatin1String(".app");
    const QString directory = core->value(core->hasAdminRights()
        ? QStringLiteral("ApplicationsDir") : QStringLiteral("ApplicationsDirUser"));
    return QStringLiteral("%1/%2").arg(directory, alias);
}

// The alias is a symbolic link to the tool.
void PackageManagerCorePrivate::writeMaintenanceToolAlias(const QString &fileName)
{
    const QString aliasPath = maintenanceToolAliasPath();
    if (aliasPath.isEmpty())
        return;
    QDir().mkpath(QFileInfo(aliasPath).absolutePath());
    mkalias(QStringLiteral("%1/%2").arg(targetDir(), fileName), aliasPath);
}

void PackageManagerCorePrivate::deleteMaintenanceToolAlias()
{
    const QString aliasPath = core->value(QStringLiteral("CreatedMaintenanceToolAlias"));
    if (aliasPath.isEmpty())
        return;
    // Only a link is an alias; a file or directory at that path is left alone.
    QFile alias(aliasPath);
    if (QFileInfo(aliasPath).isSymLink() && !alias.remove()) {
        qCWarning(lcInstallerInstallLog) << "Cannot remove alias file" << aliasPath
            << "for maintenance tool:" << alias.errorString();
    }
}

// The installed components; empty for an installer.
QMap<QString, ZvUpdater::LocalPackage> PackageManagerCorePrivate::localInstalledPackages()
{
    if (isInstaller())
        return {};

    if (localPackageHub->error() != ZvUpdater::LocalPackageHub::NoError) {
        if (localPackageHub->fileName().isEmpty())
            localPackageHub->setFileName(componentsXmlPath());
        else
            localPackageHub->refresh();
        if (localPackageHub->applicationName().isEmpty())
            localPackageHub->setApplicationName(data.settings().applicationName());
        if (localPackageHub->applicationVersion().isEmpty())
            localPackageHub->setApplicationVersion(QStringLiteral("1.0.0"));
    }

    if (localPackageHub->error() != ZvUpdater::LocalPackageHub::NoError)
        setStatus(PackageManagerCore::Failure, tr("Failure to read packages from %1.").arg(componentsXmlPath()));
    return localPackageHub->localPackages();
}

QList<Component *> &PackageManagerCorePrivate::replacementDependencyComponents()
{
    return isUpdater() ? updaterDependencyReplacements : rootDependencyReplacements;
}

QHash<QString, ComponentPair> &PackageManagerCorePrivate::componentsToReplace()
{
    return isUpdater() ? componentsToReplaceUpdater : componentsToReplaceDefault;
}

QHash<QString, QStringList> &PackageManagerCorePrivate::componentReplaces()
{
    return componentReplacesHash;
}

ScriptEngine *PackageManagerCorePrivate::componentScriptEngine()
{
    if (!componentEngine)
        componentEngine = new ScriptEngine(core);
    return componentEngine;
}

ScriptEngine *PackageManagerCorePrivate::controlScriptEngine()
{
    if (!controlEngine)
        controlEngine = new ScriptEngine(core);
    return controlEngine;
}

// Saved check states name components of the set; they go with it.
void PackageManagerCorePrivate::clearAllComponentLists()
{
    qDeleteAll(std::exchange(aliasesByName, {}));

    const QList<Component *> toDelete = rootComponents + deletedReplacedComponents;
    rootComponents.clear();
    rootDependencyReplacements.clear();
    deletedReplacedComponents.clear();
    componentsToReplaceDefault.clear();
    foundEssentialUpdate = false;
    savedCheckStates.clear();

    qDeleteAll(toDelete);
    cleanUpComponentEnvironment();
}

// Each component is deleted once, a replaced one included.
void PackageManagerCorePrivate::clearUpdaterComponentLists()
{
    QSet<Component *> toDelete(updaterComponents.cbegin(), updaterComponents.cend());
    toDelete.unite(QSet<Component *>(updaterDependencyComponents.cbegin(), updaterDependencyComponents.cend()));
    for (const auto &replacement : std::as_const(componentsToReplaceUpdater)) {
        if (toDelete.contains(replacement.second))
            qCWarning(lcDeveloperBuild) << "a replacement was already in the list - is that correct?";
        else
            toDelete.insert(replacement.second);
    }
    updaterComponents.clear();
    updaterDependencyComponents.clear();
    updaterDependencyReplacements.clear();
    componentsToReplaceUpdater.clear();
    foundEssentialUpdate = false;
    savedCheckStates.clear();

    qDeleteAll(toDelete);
    cleanUpComponentEnvironment();
}

void PackageManagerCorePrivate::cleanUpComponentEnvironment()
{
    componentReplacesHash.clear();
    autoDependencyHash.clear();
    localDependencyHash.clear();
    localVirtualComponentNames.clear();
    componentsByName.clear();
    if (isPackageManager() || isUpdater())
        BinaryFormatEngineHandler::instance()->clear();
    delete std::exchange(componentEngine, nullptr);
    clearInstallerCalculator();
    clearUninstallerCalculator();
}

void PackageManagerCorePrivate::clearInstallerCalculator()
{
    delete std::exchange(installCalculator, nullptr);
}

void PackageManagerCorePrivate::clearUninstallerCalculator()
{
    delete std::exchange(uninstallCalculator, nullptr);
}

// A calculator keeps copies of the tables it was created over.
InstallerCalculator *PackageManagerCorePrivate::installerCalculator()
{
    if (!installCalculator)
        installCalculator = new InstallerCalculator(core, autoDependencyHash);
    return installCalculator;
}

UninstallerCalculator *PackageManagerCorePrivate::uninstallerCalculator()
{
    if (!uninstallCalculator) {
        uninstallCalculator = new UninstallerCalculator(core, autoDependencyHash, localDependencyHash,
            localVirtualComponentNames);
    }
    return uninstallCalculator;
}

void PackageManagerCorePrivate::storeCheckState()
{
    savedCheckStates.clear();
    const QList<Component *> components = core->components(PackageManagerCore::RootItems
        | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems);
    for (Component *component : components)
        savedCheckStates.insert(component, component->checkState());
}

// An unstable component that is not installed stays unchecked.
void PackageManagerCorePrivate::restoreCheckState()
{
    for (auto it = savedCheckStates.cbegin(); it != savedCheckStates.cend(); ++it) {
        Component *component = it.key();
        component->setCheckState(it.value());
        if (component->isUnstable() && !component->isInstalled())
            component->setCheckState(Qt::Unchecked);
    }
    savedCheckStates.clear();
}

void PackageManagerCorePrivate::createAutoDependencyHash(const QString &component,
    const QString &oldDependencies, const QString &newDependencies)
{
    const QStringList oldNames = oldDependencies.split(commaRegExp(), Qt::SkipEmptyParts);
    for (const QString &name : oldNames) {
        const auto it = autoDependencyHash.find(name);
        if (it == autoDependencyHash.end())
            continue;
        it->removeAll(component);
        if (it->isEmpty())
            autoDependencyHash.erase(it);
    }
    const QStringList newNames = newDependencies.split(commaRegExp(), Qt::SkipEmptyParts);
    for (const QString &name : newNames) {
        QStringList &dependants = autoDependencyHash[name];
        if (!dependants.contains(component))
            dependants.append(component);
    }
}

void PackageManagerCorePrivate::createLocalDependencyHash(const QString &component,
    const QString &dependencies)
{
    const QStringList names = dependencies.split(commaRegExp(), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        QStringList &dependants = localDependencyHash[name];
        if (!dependants.contains(component))
            dependants.append(component);
    }
}

// Each component hangs under its nearest ancestor by key; a trial solve over
// the whole set proves that every dependency can be resolved.
bool PackageManagerCorePrivate::buildComponentTree(QHash<QString, Component *> &components,
    bool loadScript)
{
    if (statusCanceledOrFailed())
        return false;
    try {
        for (auto it = components.cbegin(); it != components.cend(); ++it) {
            QString key = it.key();
            while (!key.isEmpty() && !it.value()->parentComponent()) {
                const qsizetype dot = key.lastIndexOf(QLatin1Char('.'));
                key.truncate(dot < 0 ? 0 : dot);
                if (Component *parent = components.value(key))
                    parent->appendComponent(it.value());
            }
        }
        for (Component *component : std::as_const(components)) {
            if (!component->parentComponent())
                core->appendRootComponent(component);
        }

        if (loadScript && !loadComponentScripts(components, false))
            return false;

        for (Component *component : std::as_const(components)) {
            if (component->isCheckable() && !component->isTristate()) {
                if ((component->isDefault() && isInstaller()) || component->isInstalled())
                    component->setCheckState(Qt::Checked);
            } else if (component->isVirtual() && component->isInstalled()) {
                component->setCheckState(Qt::Checked);
            }
        }

        Component::SortingPriorityGreaterThan::sort(rootComponents);
        storeCheckState();

        clearInstallerCalculator();
        for (Component *component : std::as_const(components))
            component->setCheckState(Qt::Checked);
        InstallerCalculator *calculator = installerCalculator();
        if (!calculator->solve(components.values())) {
            setStatus(PackageManagerCore::Failure, calculator->error());
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QLatin1String("Error"), tr("Unresolved dependencies"), calculator->error());
            return false;
        }
        restoreCheckState();

        if (LoggingHandler::instance().verboseLevel() == LoggingHandler::VeryVerbose) {
            for (Component *component : std::as_const(components)) {
                const QStringList warnings = ComponentChecker::checkComponent(component);
                for (const QString &warning : warnings)
                    qCWarning(lcDeveloperBuild).noquote() << warning;
            }
        }
    } catch (const Error &error) {
        clearAllComponentLists();
        setStatus(PackageManagerCore::Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("Error"), tr("Error"), error.message());
        return false;
    }
    return true;
}

template<typename Container>
static bool loadScripts(PackageManagerCorePrivate *d, const Container &components, bool postLoad)
{
    emit d->core->metaJobInfoMessage(PackageManagerCorePrivate::tr("Loading component scripts..."));
    const qsizetype total = components.size();
    qsizetype done = 0;
    for (Component *component : components) {
        if (d->statusCanceledOrFailed())
            return false;
        component->loadComponentScript(postLoad);
        ++done;
        emit d->core->metaJobProgress(int(std::lround(double(done) * 100.0 / double(total))));
        QCoreApplication::processEvents();
    }
    return true;
}

bool PackageManagerCorePrivate::loadComponentScripts(const QList<Component *> &components,
    bool postLoad)
{
    return loadScripts(this, components, postLoad);
}

bool PackageManagerCorePrivate::loadComponentScripts(const QHash<QString, Component *> &components,
    bool postLoad)
{
    return loadScripts(this, components, postLoad);
}

static bool isAnswer(const QString &answer, const QStringList &accepted)
{
    return std::any_of(accepted.cbegin(), accepted.cend(), [&answer](const QString &text) {
        return answer.compare(text, Qt::CaseInsensitive) == 0;
    });
}

// The name may carry a version requirement; the model spreads the change.
void PackageManagerCorePrivate::setComponentSelection(const QString &id, Qt::CheckState state)
{
    ComponentModel *model = isUpdater() ? core->updaterComponentModel() : core->defaultComponentModel();
    const Component *component = core->componentByName(id);
    if (!component) {
        qCWarning(lcInstallerInstallLog).nospace() << "Unable to set selection for: " << id
            << ". Component not found.";
        return;
    }
    const QModelIndex index = model->indexFromComponentName(component->treeName());
    if (index.isValid())
        model->setData(index, state, Qt::CheckStateRole);
}

// At most two fetches: the retry runs only when no fetch enabled every
// category yet, and never after a failed fetch.
int PackageManagerCorePrivate::fetchComponentsAndInstall(const QStringList &components)
{
    core->defaultComponentModel();
    bool fallbackReposFetched = false;
    if (!fetchAndInstallComponents(components, fallbackReposFetched) && !fallbackReposFetched
            && status != PackageManagerCore::Failure) {
        fallbackReposFetched = true;
        setStatus(PackageManagerCore::Running);
        qCDebug(lcInstallerInstallLog).noquote() << "Components not found with the current selection."
            << "Searching from additional repositories";
        enableAllCategories();
        fetchAndInstallComponents(components, fallbackReposFetched);
    }
    return core->status();
}

// False asks for the retry over every category; a fetch that found nothing
// ends canceled, a failed one keeps its failure and its logged text.
bool PackageManagerCorePrivate::fetchAndInstallComponents(const QStringList &components,
    bool &fallbackReposFetched)
{
    static const QString noneAvailable = QStringLiteral("No components available with the current selection.");
    if (!core->fetchPackagesWithFallbackRepositories(components, fallbackReposFetched)) {
        if (status != PackageManagerCore::Failure) {
            qCDebug(lcInstallerInstallLog).noquote() << noneAvailable;
            setStatus(PackageManagerCore::Canceled);
        }
        return false;
    }

    QString reasons;
    bool unstableAliasFound = false;
    if (!core->checkComponentsForInstallation(components, reasons, unstableAliasFound,
            fallbackReposFetched)) {
        if (unstableAliasFound && !fallbackReposFetched)
            return false;
        for (const QString &name : components) {
            const ComponentAlias *alias = core->aliasByName(name);
            if (alias && !alias->componentErrorMessage().isEmpty())
                qCWarning(lcInstallerInstallLog).noquote() << alias->componentErrorMessage();
        }
        qCDebug(lcInstallerInstallLog).noquote() << reasons + noneAvailable;
        return true;
    }
    if (!reasons.isEmpty())
        qCDebug(lcInstallerInstallLog).noquote() << reasons;

    if (calculateComponentsAndRun()) {
        if (isOfflineGenerator())
            qCDebug(lcInstallerInstallLog) << "Created installer to:" << offlineBinaryName();
        else
            qCDebug(lcInstallerInstallLog) << "Components installed successfully";
    }
    return true;
}

// True only when the job ran and the maintenance tool is written; every
// other end leaves a final status.
bool PackageManagerCorePrivate::calculateComponentsAndRun()
{
    const auto failRecalculation = [this] {
        const QString installError = core->componentsToInstallError();
        setStatus(PackageManagerCore::Failure, installError.isEmpty()
            ? core->componentsToUninstallError() : installError);
        return false;
    };

    const bool ok = core->recalculateAllComponents();
    if (statusCanceledOrFailed()) {
        qCDebug(lcInstallerInstallLog) << "Installation canceled.";
        return false;
    }
    if (!ok)
        return failRecalculation();
    if (!acceptLicenseAgreements()) {
        setStatus(PackageManagerCore::Canceled);
        return false;
    }
    loadComponentScripts(installerCalculator()->resolvedComponents(), true);
    if (!core->recalculateAllComponents())
        return failRecalculation();

    qCDebug(lcInstallerInstallLog).noquote() << htmlToString(core->componentResolveReasons());
    const bool spaceSufficient = core->checkAvailableSpace();
    qCDebug(lcInstallerInstallLog) << core->availableSpaceMessage();

    if (!spaceSufficient || (!autoConfirmCommand && !askUserConfirmCommand())) {
        qCDebug(lcInstallerInstallLog) << "Installation aborted.";
        if (spaceSufficient)
            setStatus(PackageManagerCore::Canceled);
        else
            setStatus(PackageManagerCore::Failure, core->availableSpaceMessage());
        return false;
    }
    if (!core->run())
        return false;
    core->writeMaintenanceTool();
    if (needToWriteMaintenanceTool && !disableWriteMaintenanceTool) {
        setStatus(PackageManagerCore::Failure, tr("Cannot write the maintenance tool."));
        return false;
    }
    // A run that left files behind still has its records written.
    return status != PackageManagerCore::Failure;
}

// Priority texts compare as strings, the highest first; names within one
// priority ignore case.
bool PackageManagerCorePrivate::acceptLicenseAgreements() const
{
    if (isUninstaller())
        return true;

    const bool maintainer = core->isMaintainer();
    const QList<Component *> toInstall = core->orderedComponentsToInstall();
    for (const Component *component : toInstall) {
        if (!maintainer || !component->isInstalled())
            core->addLicenseItem(component->licenses());
    }

    const QHash<QString, QMap<QString, QString>> groups = core->sortedLicenses();
    QStringList priorities = groups.keys();
    std::sort(priorities.begin(), priorities.end(), std::greater<QString>());
    for (const QString &priority : std::as_const(priorities)) {
        const QMap<QString, QString> &licenses = groups[priority];
        QStringList names = licenses.keys();
        std::sort(names.begin(), names.end(), [](const QString &lhs, const QString &rhs) {
            return lhs.compare(rhs, Qt::CaseInsensitive) < 0;
        });
        for (const QString &name : std::as_const(names)) {
            if (!autoAcceptLicenses && !askUserAcceptLicense(name, licenses.value(name))) {
                qCDebug(lcInstallerInstallLog) << "License" << name << "not accepted by user. Aborting.";
                return false;
            }
            qCDebug(lcInstallerInstallLog) << "License" << name << "accepted by user.";
        }
    }
    return true;
}

// One answer from the console; the end of the input gives the answer
// given, so that no question is asked for ever.
static QString consoleAnswer(const PackageManagerCore *core, const QString &title,
    const QString &atEnd)
{
    const QString answer = core->readConsoleLine(title);
    if (!answer.isNull())
        return answer;
    qCDebug(lcInstallerInstallLog) << "End of input, taken as:" << atEnd;
    return atEnd;
}

// Answers ignore case and are not trimmed.
bool PackageManagerCorePrivate::askUserAcceptLicense(const QString &name, const QString &content) const
{
    qCDebug(lcInstallerInstallLog) << "You must accept the terms contained in the following license "
        "agreement before continuing with the installation:" << name;
    forever {
        const QString answer = consoleAnswer(core, QStringLiteral("Accept|Reject|Show"),
            QStringLiteral("Reject"));
        if (isAnswer(answer, { QStringLiteral("Accept"), QStringLiteral("A") }))
            return true;
        if (isAnswer(answer, { QStringLiteral("Reject"), QStringLiteral("R") }))
            return false;
        if (isAnswer(answer, { QStringLiteral("Show"), QStringLiteral("S") }))
            qCDebug(lcInstallerInstallLog).noquote() << content;
        else
            qCDebug(lcInstallerInstallLog) << "Unknown answer:" << answer;
    }
}

bool PackageManagerCorePrivate::askUserConfirmCommand() const
{
    qCDebug(lcInstallerInstallLog) << "Do you want to continue?";
    forever {
        const QString answer = consoleAnswer(core, QStringLiteral("Yes|No"), QStringLiteral("No"));
        if (isAnswer(answer, { QStringLiteral("Yes"), QStringLiteral("Y") }))
            return true;
        if (isAnswer(answer, { QStringLiteral("No"), QStringLiteral("N") }))
            return false;
        qCDebug(lcInstallerInstallLog) << "Unknown answer:" << answer;
    }
}

bool PackageManagerCorePrivate::fetchMetaInformationFromRepositories(DownloadType type)
{
    if (type != DownloadType::FetchCompressed && isOfflineOnly())
        return true;

    updatesFetched = false;
    repositoriesFetched = false;
    updateSourcesAdded = false;
    try {
        metadataJob.setDownloadType(type);
        metadataJob.start();
        metadataJob.waitForFinished();
    } catch (const Error &error) {
        setStatus(PackageManagerCore::Failure, tr("Cannot retrieve meta information: %1")
            .arg(error.message()));
        return false;
    }
    if (metadataJob.error() == JobError::NoError) {
        repositoriesFetched = true;
        return true;
    }
    if (metadataJob.error() == JobError::MetaDownloadFailed)
        emit core->metadataDownloadFailed();
    setStatus(PackageManagerCore::Failure, metadataJob.errorString());
    return false;
}

// Priorities: a plain repository 0, the installer's own metadata 1, a
// compressed repository 2; the update finder prefers the higher one.
bool PackageManagerCorePrivate::addUpdateResourcesFromRepositories(bool compressedRepository)
{
    if (!compressedRepository && updateSourcesAdded)
        return true;

    const QList<Metadata *> metadata = metadataJob.metadata();
    if (metadata.isEmpty()) {
        updateSourcesAdded = true;
        return true;
    }

    if (compressedRepository) {
        compressedPackageSources.clear();
    } else {
        packageSources.clear();
        updatesFetched = false;
        updateSourcesAdded = false;
        if (isInstaller())
            packageSources.insert(PackageSource{ QUrl(QStringLiteral("resource://metadata/")), 1 });
    }

    for (const Metadata *item : metadata) {
        const Repository repository = item->repository();
        if (compressedRepository && !repository.isCompressed())
            continue;
        if (statusCanceledOrFailed())
            return false;
        if (item->path().isEmpty())
            continue;
        const PackageSource source{ QUrl::fromLocalFile(item->path()),
            repository.isCompressed() ? 2 : 0, repository.postLoadComponentScript() };
        if (repository.isCompressed())
            compressedPackageSources.insert(source);
        else
            packageSources.insert(source);
    }

    if ((compressedRepository ? compressedPackageSources : packageSources).isEmpty()) {
        setStatus(PackageManagerCore::Failure, tr("Cannot find any update source information."));
        return false;
    }
    updateSourcesAdded = true;
    return true;
}

QList<ZvUpdater::Update *> PackageManagerCorePrivate::remotePackages()
{
    if (updatesFetched && updateFinder)
        return updateFinder->updates();

    updatesFetched = false;
    delete std::exchange(updateFinder, nullptr);
    updateFinder = new ZvUpdater::UpdateFinder;
    updateFinder->setAutoDelete(false);
    updateFinder->setPackageSources(packageSources + compressedPackageSources);
    updateFinder->setLocalPackageHub(localPackageHub);
    updateFinder->run();

    const QList<ZvUpdater::Update *> updates = updateFinder->updates();
    if (updates.isEmpty()) {
        setStatus(PackageManagerCore::Failure, tr("Cannot retrieve remote tree %1.")
            .arg(updateFinder->errorString()));
        return {};
    }
    updatesFetched = true;
    return updates;
}

void PackageManagerCorePrivate::enableRepositoryCategory(const RepositoryCategory &category,
    bool enable)
{
    QSet<RepositoryCategory> categories = data.settings().repositoryCategories();
    if (!categories.remove(category))
        return;
    RepositoryCategory replacement = category;
    replacement.setEnabled(enable);
    categories.insert(replacement);
    data.settings().setRepositoryCategories(categories);
}

bool PackageManagerCorePrivate::enableAllCategories()
{
    const QSet<RepositoryCategory> categories = data.settings().repositoryCategories();
    bool changed = false;
    for (const RepositoryCategory &category : categories) {
        if (!category.isEnabled()) {
            enableRepositoryCategory(category, true);
            changed = true;
        }
    }
    return changed;
}

bool PackageManagerCorePrivate::installablePackagesFound(const QStringList &names)
{
    if (names.isEmpty())
        return true;

    QSet<QString> offered;
    const QList<ZvUpdater::Update *> updates = remotePackages();
    for (const ZvUpdater::Update *update : updates)
        offered.insert(update->data(QStringLiteral("Name")).toString());
    QStringList missing = QtConcurrent::blockingFiltered(names,
        [&offered](const QString &name) { return !offered.contains(name); });
    if (missing.isEmpty())
        return true;

    QSet<QString> aliasNames;
    const QList<ComponentAlias *> aliases = componentAliases();
    for (const ComponentAlias *alias : aliases)
        aliasNames.insert(alias->name());
    missing = QtConcurrent::blockingFiltered(missing,
        [&aliasNames](const QString &name) { return !aliasNames.contains(name); });
    if (missing.isEmpty())
        return true;

    qCDebug(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot select ") + missing.join(QLatin1String(", "))
        + QStringLiteral(". Component(s) not found.");
    setStatus(PackageManagerCore::NoPackagesFound);
    return false;
}

// Installing wins over uninstalling.
void PackageManagerCorePrivate::updateComponentInstallActions()
{
    const QList<Component *> all = core->components(PackageManagerCore::RootItems
        | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems
        | PackageManagerCore::ReplacementItems);
    for (Component *component : all) {
        component->setInstallAction(component->isInstalled() ? ComponentModelHelper::KeepInstalled
                                                             : ComponentModelHelper::KeepUninstalled);
    }
    const QList<Component *> uninstall = uninstallerCalculator()->resolvedComponents();
    for (Component *component : uninstall)
        component->setInstallAction(ComponentModelHelper::Uninstall);
    const QList<Component *> install = installerCalculator()->resolvedComponents();
    for (Component *component : install)
        component->setInstallAction(ComponentModelHelper::Install);
}

// A differing content checksum counts even when the version is not newer.
bool PackageManagerCorePrivate::packageNeedsUpdate(const ZvUpdater::LocalPackage &localPackage,
    const ZvUpdater::Update *update)
{
    const QString contentSha1 = update->data(QStringLiteral("ContentSha1")).toString();
    if (!contentSha1.isEmpty())
        return contentSha1 != localPackage.contentSha1;
    return ZvUpdater::compareVersion(update->data(QStringLiteral("Version")).toString(), localPackage.version) > 0;
}

void PackageManagerCorePrivate::commitPendingUnstableComponents()
{
    for (auto it = pendingUnstableComponents.cbegin(); it != pendingUnstableComponents.cend(); ++it) {
        if (Component *component = core->componentByName(it.key())) {
            component->setUnstable(it.value().first, it.value().second);
        } else {
            qCWarning(lcInstallerInstallLog) << "Failure while marking component unstable. "
                "No such component exists:" << it.key();
        }
    }
    pendingUnstableComponents.clear();
}

// The aliases of the definition files, read once until the network
// settings change; the finder owns them.
QList<ComponentAlias *> PackageManagerCorePrivate::componentAliases()
{
    if (aliasesFetched && aliasFinder)
        return aliasFinder->aliases();

    aliasesFetched = false;
    delete aliasFinder;
    aliasFinder = new AliasFinder(core);
    aliasFinder->setAliasSources(aliasSources);
    if (!aliasFinder->run()) {
        qCDebug(lcDeveloperBuild) << "No component aliases found.";
        return {};
    }
    aliasesFetched = true;
    return aliasFinder->aliases();
}

static QStringList aliasReferences(const ComponentAlias *alias)
{
    return alias->value(QStringLiteral("RequiredAliases")).split(commaRegExp(), Qt::SkipEmptyParts)
        + alias->value(QStringLiteral("OptionalAliases")).split(commaRegExp(), Qt::SkipEmptyParts);
}

// The requested aliases and those they refer to, each entered once, in
// front of those that refer to it, so that reference loops end. The walk
// keeps its own stack: chains of aliases can be long.
static QStringList collectAliases(const QHash<QString, ComponentAlias *> &aliases,
    const QStringList &requested)
{
    struct Walk
    {
        QStringList names;
        qsizetype next;
    };
    QStringList entered;
    QSet<QString> seen;
    std::vector<Walk> walks;
    for (const QString &name : requested) {
        if (!aliases.contains(name))
            continue;
        walks.push_back({ QStringList{ name }, 0 });
        while (!walks.empty()) {
            Walk &walk = walks.back();
            if (walk.next == walk.names.size()) {
                walks.pop_back();
                continue;
            }
            const QString next = walk.names.at(walk.next++);
            const ComponentAlias *alias = aliases.value(next);
            if (!alias || seen.contains(next))
                continue;
            seen.insert(next);
            entered.append(next);
            walks.push_back({ aliasReferences(alias), 0 });
        }
    }
    std::reverse(entered.begin(), entered.end());
    return entered;
}

// Copies the aliases for this run and test-resolves those the command asked
// for; the trial selection is undone on success.
bool PackageManagerCorePrivate::buildComponentAliases()
{
    if (!core->isCommandLineInstance())
        return true;

    const QList<ComponentAlias *> found = componentAliases();
    for (const ComponentAlias *alias : found) {
        auto *copy = new ComponentAlias(core);
        const QStringList keys = alias->keys();
        for (const QString &key : keys)
            copy->setValue(key, alias->value(key));
        delete aliasesByName.take(alias->name());
        aliasesByName.insert(alias->name(), copy);
    }
    if (found.isEmpty() || isPackageViewer())
        return true;

    storeCheckState();

    const QStringList collected = collectAliases(aliasesByName, requestedComponentNames);
    Graph<QString> graph;
    QList<ComponentAlias *> aliasesToCheck;
    for (const QString &name : collected) {
        ComponentAlias *alias = aliasesByName.value(name);
        if (!alias)
            continue;
        graph.addNode(alias->name());
        graph.addEdges(alias->name(), aliasReferences(alias));
        if (core->componentByName(alias->name())) {
            alias->setUnstable(ComponentAlias::ComponentNameConfict,
                tr("Alias declares name that conflicts with an existing component \"%1\"")
                    .arg(alias->name()));
        } else {
            alias->setSelected(true);
        }
        aliasesToCheck.append(alias);
    }

    const QList<QString> sorted = graph.sort();
    if (graph.cycleDetected()) {
        const QString text = tr("Cyclic dependency between aliases \"%1\" and \"%2\" detected.")
            .arg(graph.cyclePair().first, graph.cyclePair().second);
        setStatus(PackageManagerCore::Failure, text);
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("Error"), tr("Unresolved component aliases"), text, QMessageBox::Ok);
        return false;
    }

    for (const QString &name : sorted) {
        if (ComponentAlias *alias = aliasesByName.value(name)) {
            alias->components();
            alias->aliases();
        }
    }

    clearInstallerCalculator();
    if (!installerCalculator()->solve(aliasesToCheck)) {
        const QString text = installerCalculator()->error();
        setStatus(PackageManagerCore::Failure, text);
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("Error"), tr("Unresolved component aliases"), text, QMessageBox::Ok);
        return false;
    }

    for (ComponentAlias *alias : std::as_const(aliasesByName))
        alias->setSelected(false);
    restoreCheckState();
    return true;
}

// Counted once: the archives kept as a local repository and the maintenance
// tool still to write.
qint64 PackageManagerCorePrivate::installationResourcesSpace()
{
    if (resourcesSpace != 0 || !isInstaller())
        return resourcesSpace;

    qint64 space = 0;
    if (PackageManagerCore::createLocalRepositoryFromBinary()) {
        const QList<Component *> all = core->components(PackageManagerCore::RootItems
            | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems
            | PackageManagerCore::ReplacementItems);
        for (Component *component : all)
            space += core->size(component, QStringLiteral("CompressedSize"));
    }
    if (tolvaneBinary.isEmpty() && !disableWriteMaintenanceTool) {
        QFile binary(installerBinaryPath());
        if (binary.open(QIODevice::ReadOnly)) {
            space += binary.size();
        } else {
            qCWarning(lcDeveloperBuild).noquote()
                << QStringLiteral("Could not add maintenance tool size to required disk space. "
                                  "Cannot open file \"%1\" for reading: %2")
                       .arg(binary.fileName(), binary.errorString());
            space += 0x3800000;
        }
    }
    resourcesSpace = space;
    return resourcesSpace;
}

void PackageManagerCorePrivate::infoMessage(Job *, const QString &message)
{
    emit core->metaJobInfoMessage(message);
}

void PackageManagerCorePrivate::infoProgress(Job *, quint64 progress, quint64)
{
    emit core->metaJobProgress(int(progress));
}

void PackageManagerCorePrivate::totalProgress(quint64 total)
{
    emit core->metaJobTotalProgress(int(total));
}

void PackageManagerCorePrivate::addPathForDeletion(const QString &path)
{
    tempPathDeleter.add(path);
}

} // namespace Karvo
