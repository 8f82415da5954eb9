#include "packagemanagercore_p.h"

#include "graph.h"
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
#include <remote/remotefileenginehandler.h>
#include <tools/kitforge.h>
#include <updater/compareversion.h>
#include <updater/filedownloaderfactory.h>
#include <updater/localpackagehub.h>
#include <updater/processnameequals.h>
#include <updater/selfrestarter.h>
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
#include <QSaveFile>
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

#include <cerrno>
#include <cstdio>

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
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
            || !file.setPermissions(permissions) || !writeAndCommit(&file, data)) {
        throw Error(accessError(fileName));
    }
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

bool PackageManagerCorePrivate::runInstaller()
{
    setStatus(PackageManagerCore::Failure, tr("The installation job is not available in this build."));
    return false;
}

bool PackageManagerCorePrivate::runUninstaller()
{
    setStatus(PackageManagerCore::Failure, tr("The uninstallation job is not available in this build."));
    return false;
}

bool PackageManagerCorePrivate::runPackageUpdater()
{
    setStatus(PackageManagerCore::Failure, tr("The update job is not available in this build."));
    return false;
}

bool PackageManagerCorePrivate::runOfflineGenerator()
{
    setStatus(PackageManagerCore::Failure,
        tr("The offline installer generation job is not available in this build."));
    return false;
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

// Closes the file and renames it over target in one step.
static bool replaceWith(QTemporaryFile *file, const QString &target, QString *errorString)
{
    if (!file->flush()) {
        *errorString = file->errorString();
        return false;
    }
    file->close();
    if (::rename(QFile::encodeName(file->fileName()).constData(),
            QFile::encodeName(target).constData()) != 0) {
        *errorString = qt_error_string(errno);
        return false;
    }
    file->setAutoRemove(false);
    return true;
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

    const bool gainedAdminRights = !directoryWritable(targetDir()) && core->gainAdminRights();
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

        const QString finalDataFile = targetDir() + QLatin1Char('/')
            + QFileInfo(toolPath).baseName() + QLatin1String(".dat");
        QTemporaryFile dataFile(temporaryTemplate(finalDataFile));
        if (!dataFile.open()) {
            throw Error(tr("Cannot open file \"%1\" for writing: %2")
                .arg(QDir::toNativeSeparators(dataFile.fileTemplate()), dataFile.errorString()));
        }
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
                if (::rename(QFile::encodeName(newBinary).constData(),
                        QFile::encodeName(toolPath).constData()) != 0) {
                    throw Error(tr("Cannot write maintenance tool to \"%1\": %2")
                        .arg(toolPath, qt_error_string(errno)));
                }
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

    QTemporaryFile binary(temporaryTemplate(target));
    if (!binary.open()) {
        throw Error(tr("Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(binary.fileTemplate()), binary.errorString()));
    }
    if (!source->seek(0))
        throw Error(tr("Failed to seek in file %1: %2").arg(source->fileName(), source->errorString()));
    appendData(&binary, source, size);
    if (appendMarkerBlock)
        KarvoTools::createMTDatFile(binary);

    QString reason;
    if (!replaceWith(&binary, target, &reason))
        throw Error(tr("Cannot write maintenance tool to \"%1\": %2").arg(target, reason));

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

// The data file the tool was started with, else the configured tool name
// with ".dat" in the target directory, fixed on first use.
QString PackageManagerCorePrivate::datFileName()
{
    if (dataFileName.isEmpty()) {
        dataFileName = targetDir() + QLatin1Char('/') + data.settings().maintenanceToolName()
            + QLatin1String(".dat");
    }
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

// Each alias is entered once, in front of those that refer to it, so that
// reference loops end.
static void collectAliases(const QHash<QString, ComponentAlias *> &aliases, const QStringList &names,
    QStringList *collected)
{
    for (const QString &name : names) {
        const ComponentAlias *alias = aliases.value(name);
        if (!alias || collected->contains(name))
            continue;
        collected->prepend(name);
        collectAliases(aliases, aliasReferences(alias), collected);
    }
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

    QStringList collected;
    for (const QString &name : std::as_const(requestedComponentNames)) {
        const ComponentAlias *alias = aliasesByName.value(name);
        if (!alias)
            continue;
        if (!collected.contains(name))
            collected.prepend(name);
        collectAliases(aliasesByName, aliasReferences(alias), &collected);
    }

    Graph<QString> graph;
    QList<ComponentAlias *> aliasesToCheck;
    for (const QString &name : std::as_const(collected)) {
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
        if (!aliasesToCheck.contains(alias))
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
