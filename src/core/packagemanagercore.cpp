#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "progresscoordinator.h"

#include <common/binarycontent.h>
#include <common/consolereadscope.h>
#include <components/aliassource.h>
#include <components/componentalias.h>
#include <components/componentmodel.h>
#include <components/componentsortfilterproxymodel.h>
#include <components/installercalculator.h>
#include <components/scriptengine.h>
#include <components/uninstallercalculator.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <common/messageboxhandler.h>
#include <common/plainverbosewriteroutput.h>
#include <common/repository.h>
#include <common/repositorycategory.h>
#include <common/verbosewriter.h>
#include <common/verbosewriteradminoutput.h>
#include <metadata/downloadarchivesjob.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <remote/adminauthorization.h>
#include <remote/qprocesswrapper.h>
#include <remote/qsettingswrapper.h>
#include <remote/remoteclient.h>
#include <updater/compareversion.h>
#include <updater/filedownloaderfactory.h>
#include <updater/localpackagehub.h>
#include <updater/sysinfo.h>
#include <updater/update.h>
#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFont>
#include <QFutureWatcher>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtConcurrentFilter>
#include <QTextCodec>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <iostream>
#include <limits>
#include <vector>

namespace Karvo {

static QFont *sVirtualComponentsFont = nullptr;
Q_GLOBAL_STATIC(QMutex, globalVirtualComponentsFontMutex)
Q_GLOBAL_STATIC(QMutex, globalModelMutex)

static bool sVirtualComponentsVisible = false;
static bool sNoForceInstallation = false;
static bool sNoDefaultInstallation = false;
static bool sCreateLocalRepositoryFromBinary = false;
static int sMaxConcurrentOperations = 0;

// How long execute waits for its program between two rounds of events.
static constexpr int ExecuteWaitSlice = 50;

static QTextCodec *codecByName(const QString &name)
{
    return QTextCodec::codecForName(name.toLocal8Bit());
}

static QString normalizedProcessPath(const QString &path)
{
    return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// One line of standard input without its end, or null at the end of input
// (or when the input fails).
// With a positive maxlen at most that many characters are taken; the rest
// of a longer line stays for the next read.
static QString readStandardInputLine(qint64 maxlen)
{
    const Karvo::ConsoleReadScope reading;
    std::string line;
    qint64 characters = 0;
    bool ended = false;
    for (int next = std::cin.peek(); next != std::char_traits<char>::eof(); next = std::cin.peek()) {
        if (next == '\n') {
            std::cin.get();
            ended = true;
            break;
        }
        const bool startsCharacter = (next & 0xc0) != 0x80;
        if (startsCharacter && maxlen > 0 && characters == maxlen)
            break;
        if (startsCharacter)
            ++characters;
        line += char(std::cin.get());
    }
    if (!ended && line.empty() && !std::cin.good())
        return QString();
    if (ended && !line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
}

static bool gainRights(bool commandLineInstance)
{
    if (AdminAuthorization::hasAdminRights())
        return true;
    if (commandLineInstance) {
        throw Error(PackageManagerCore::tr("Cannot elevate access rights while running from "
            "command line. Please restart the application as administrator."));
    }
    RemoteClient::instance().setActive(true);
    if (RemoteClient::instance().isActive())
        return true;
    throw Error(PackageManagerCore::tr("Error while elevating access rights."));
}

// The rights of a core that is being destroyed, for the last write of the
// installation log.
class LogWriteRights : public AdminRightsProvider
{
public:
    explicit LogWriteRights(bool commandLineInstance)
        : m_commandLineInstance(commandLineInstance)
    {}

    bool gainAdminRights() override
    {
        return gainRights(m_commandLineInstance);
    }

    void dropAdminRights() override
    {
        RemoteClient::instance().setActive(false);
    }

private:
    const bool m_commandLineInstance;
};

// Whole path components: "/opt/app" does not contain "/opt/app2/log".
static bool isInsideDirectory(const QString &path, const QString &directory)
{
    if (path.isEmpty() || directory.isEmpty())
        return false;
    QString dir = QDir::cleanPath(QDir(directory).absolutePath());
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return QDir::cleanPath(path).startsWith(dir);
}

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
    d->commandLineInstance = commandLineInstance;
    registerMetaTypes();
    d->initialize(params);

    if (!isUpdater()) {
        RemoteClient::instance().init(socketName, key, mode, Protocol::Elevated);
        RemoteClient::instance().setAuthorizationFallbackDisabled(settings().disableAuthorizationFallback());
    }

    sanityCheckOperations();

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    connect(this, &PackageManagerCore::metaJobProgress,
            coordinator, &ProgressCoordinator::printProgressPercentage);
    connect(this, &PackageManagerCore::metaJobInfoMessage,
            coordinator, &ProgressCoordinator::printProgressMessage);
}

// The installation log is written last, once the engine has said all it
// has to say. Only a log inside the target directory may need the
// privileged server.
PackageManagerCore::~PackageManagerCore()
{
    ZvUpdater::FileDownloaderFactory::setProxyFactory(nullptr);

    QString logFile;
    if (!isUninstaller() && !d->completeUninstallation
            && !(isInstaller() && status() == Canceled)) {
        logFile = QDir(value(QStringLiteral("TargetDir")))
            .absoluteFilePath(value(QStringLiteral("LogFileName"), QStringLiteral("InstallationLog.txt")));
        if (VerboseWriter *writer = VerboseWriter::instance())
            writer->setFileName(logFile);
    }
    const QString targetDir = value(QStringLiteral("TargetDir"));
    LogWriteRights rights(isCommandLineInstance());

    delete d;

    if (VerboseWriter *writer = VerboseWriter::instance()) {
        bool written = false;
        try {
            PlainVerboseWriterOutput plainOutput;
            written = writer->flush(&plainOutput);
            if (!written && isInsideDirectory(logFile, targetDir)) {
                VerboseWriterAdminOutput adminOutput(&rights);
                written = writer->flush(&adminOutput);
            }
        } catch (...) {
            written = false;
        }
        if (!written)
            qCWarning(lcInstallerInstallLog) << "Cannot write the installation log to" << logFile;
    }

    RemoteClient::instance().setActive(false);
    RemoteClient::destroy();

    QMutexLocker locker(globalVirtualComponentsFontMutex());
    delete std::exchange(sVirtualComponentsFont, nullptr);
}

void PackageManagerCore::registerMetaTypes()
{
    Repository::registerMetaType();
    qRegisterMetaType<Karvo::PackageManagerCore::Status>("Karvo::PackageManagerCore::Status");
    qRegisterMetaType<Karvo::PackageManagerCore::WizardPage>("Karvo::PackageManagerCore::WizardPage");
    AliasSource::registerMetaType();
}

ComponentModel *PackageManagerCore::componentModel(PackageManagerCore *core,
    const QString &objectName) const
{
    auto *model = new ComponentModel(6, core);
    model->setObjectName(objectName);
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

// Every installed package should have stored operations and every stored
// operation an installed package; a mismatch is only reported.
void PackageManagerCore::sanityCheckOperations()
{
    const QStringList installed = d->localInstalledPackages().keys();
    const QSet<QString> installedNames(installed.cbegin(), installed.cend());
    QSet<QString> operationComponents;
    for (const ZvUpdater::UpdateOperation *operation : std::as_const(d->performedOperations)) {
        if (operation->hasValue(QStringLiteral("component")))
            operationComponents.insert(operation->value(QStringLiteral("component")).toString());
    }

    QStringList missing = (installedNames - operationComponents).values();
    QStringList orphaned = (operationComponents - installedNames).values();
    if (missing.isEmpty() && orphaned.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "Operations sanity check succeeded.";
        return;
    }
    missing.sort();
    orphaned.sort();
    qCritical() << "Operations missing for installed packages" << missing;
    qCritical() << "Orphaned operations" << orphaned;
    qCritical() << "Your installation seems to be corrupted. Please consider re-installing from "
        "scratch, remove the packages from components.xml which operations are missing, or "
        "reinstall the packages.";
}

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

void PackageManagerCore::setDependsOnLocalInstallerBinary()
{
    d->dependsOnLocalInstallerBinary = true;
}

bool PackageManagerCore::localInstallerBinaryUsed()
{
    return true;
}

// [standard output, exit code]; an empty list when the program does not
// start, a codec is unknown, or the run is canceled while the program runs.
QList<QVariant> PackageManagerCore::execute(const QString &program, const QStringList &arguments,
    const QString &stdIn, const QString &stdInCodec, const QString &stdOutCodec) const
{
    return ScriptEngine::runCalledMember([&]() -> QList<QVariant> {
        QProcessWrapper process;
        process.start(replaceVariables(program), replaceVariables(arguments),
            stdIn.isNull() ? QIODevice::ReadOnly : QIODevice::ReadWrite);
        if (!process.waitForStarted(30000))
            return {};

        if (!stdIn.isNull()) {
            QTextCodec *codec = codecByName(stdInCodec);
            if (!codec)
                return {};
            process.write(codec->fromUnicode(replaceVariables(stdIn)));
        }
        process.closeWriteChannel();

        bool canceled = false;
        connect(this, &PackageManagerCore::statusChanged, &process, [&canceled](Status status) {
            canceled = canceled || status == Canceled;
        });
        while (process.state() != QProcess::NotRunning && !process.waitForFinished(ExecuteWaitSlice)) {
            QCoreApplication::processEvents();
            if (canceled) {
                process.cancel();
                return {};
            }
        }

        QTextCodec *codec = codecByName(stdOutCodec);
        if (!codec)
            return {};
        return { codec->toUnicode(process.readAllStandardOutput()), process.exitCode() };
    });
}

bool PackageManagerCore::executeDetached(const QString &program, const QStringList &arguments,
    const QString &workingDirectory) const
{
    const QString replacedProgram = replaceVariables(program);
    const QStringList replacedArguments = replaceVariables(arguments);
    const QString replacedDirectory = replaceVariables(workingDirectory);

    qCDebug(lcInstallerInstallLog) << "run application as detached process:" << replacedProgram
        << replacedArguments << replacedDirectory;
    return startDetached(replacedProgram, replacedArguments, replacedDirectory);
}

QString PackageManagerCore::environmentVariable(const QString &name) const
{
    if (name.isEmpty())
        return QString();
    return QString::fromUtf8(qgetenv(name.toLatin1().constData()));
}

bool PackageManagerCore::operationExists(const QString &name)
{
    return ZvUpdater::UpdateOperationFactory::instance().isRegistered(name);
}

// Backup, then perform on the global pool; a failed perform is undone. The
// operation never joins the run, so uninstallation does not undo it.
bool PackageManagerCore::performOperation(const QString &name, const QStringList &arguments)
{
    return ScriptEngine::runCalledMember([&] {
        std::unique_ptr<ZvUpdater::UpdateOperation> operation(
            ZvUpdater::UpdateOperationFactory::instance().create(name, this));
        if (!operation)
            return false;

        operation->setArguments(replaceVariables(arguments));
        operation->backup();
        if (PackageManagerCorePrivate::performOperationThreaded(operation.get()))
            return true;
        PackageManagerCorePrivate::performOperationThreaded(operation.get(),
            ZvUpdater::UpdateOperation::Undo);
        return false;
    });
}

// A shared library anywhere in the directories wins over a static one.
QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths)
{
    return ScriptEngine::runCalledMember([&] {
        static const QStringList defaultPaths = { QStringLiteral("/lib"), QStringLiteral("/usr/lib"),
            QStringLiteral("/usr/local/lib"), QStringLiteral("/opt/local/lib") };
        const QStringList &directories = paths.isEmpty() ? defaultPaths : paths;
        const QString shared = findPath(QStringLiteral("lib%1.so").arg(name), directories);
        if (!shared.isEmpty())
            return shared;
        return findPath(QStringLiteral("lib%1.a").arg(name), directories);
    });
}

// The first file matching the name filter in the first directory that has one.
QString PackageManagerCore::findPath(const QString &name, const QStringList &paths)
{
    return ScriptEngine::runCalledMember([&] {
        for (const QString &path : paths) {
            const QDir directory(path);
            const QStringList matches = directory.entryList(QStringList(name),
                QDir::Files | QDir::Hidden, QDir::NoSort);
            if (!matches.isEmpty())
                return directory.absoluteFilePath(matches.first());
        }
        return QString();
    });
}

void PackageManagerCore::setTolvaneBinary(const QString &path)
{
    d->tolvaneBinary = path;
}

QString PackageManagerCore::tolvaneBinary() const
{
    return d->tolvaneBinary;
}

void PackageManagerCore::setOfflineBaseBinary(const QString &path)
{
    d->offlineBaseBinary = path;
}

void PackageManagerCore::addResourcesForOfflineGeneration(const QString &rcPath)
{
    d->offlineGenerationResources.append(rcPath);
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->data.contains(key);
}

void PackageManagerCore::setValue(const QString &key, const QString &value)
{
    const QString normalized = d->replaceVariables(value);
    // Only a replacement that a script names in this run is taken.
    if (key == QLatin1String("DefaultResourceReplacement"))
        d->defaultResourceReplacementSet = !normalized.isEmpty();
    if (d->data.setValue(key, normalized))
        emit valueChanged(key, normalized);
}

QString PackageManagerCore::value(const QString &key, const QString &defaultValue, const int &format) const
{
    return d->data.value(key, defaultValue, QSettings::Format(format)).toString();
}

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

void PackageManagerCore::autoAcceptMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AcceptAll);
}

void PackageManagerCore::autoRejectMessageBoxes()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll);
}

void PackageManagerCore::setMessageBoxAutomaticAnswer(const QString &identifier, int button)
{
    MessageBoxHandler::instance()->setAutomaticAnswer(identifier, QMessageBox::StandardButton(button));
}

void PackageManagerCore::acceptMessageBoxDefaultButton()
{
    MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::UseDefaultButton);
}

void PackageManagerCore::setAutoAcceptLicenses()
{
    d->autoAcceptLicenses = true;
}

void PackageManagerCore::setAutoConfirmCommand()
{
    d->autoConfirmCommand = true;
}

void PackageManagerCore::setFileDialogAutomaticAnswer(const QString &identifier, const QString &value)
{
    m_fileDialogAutomaticAnswers.insert(identifier, value);
}

void PackageManagerCore::removeFileDialogAutomaticAnswer(const QString &identifier)
{
    m_fileDialogAutomaticAnswers.remove(identifier);
}

bool PackageManagerCore::containsFileDialogAutomaticAnswer(const QString &identifier) const
{
    return m_fileDialogAutomaticAnswers.contains(identifier);
}

QHash<QString, QString> PackageManagerCore::fileDialogAutomaticAnswers() const
{
    return m_fileDialogAutomaticAnswers;
}

// Whether the native settings named "HKEY_CLASSES_ROOT", relative to the
// current directory, hold the extension's key.
bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const
{
    return ScriptEngine::runCalledMember([&extension] {
        const QSettingsWrapper settings(QStringLiteral("HKEY_CLASSES_ROOT"), QSettings::NativeFormat);
        return settings.value(QStringLiteral(".%1/Default").arg(extension)).isValid();
    });
}

bool PackageManagerCore::fileExists(const QString &filePath) const
{
    return ScriptEngine::runCalledMember([&filePath] { return QFileInfo::exists(filePath); });
}

QString PackageManagerCore::readFile(const QString &filePath, const QString &codecName) const
{
    return ScriptEngine::runCalledMember([&] {
        QFile file(filePath);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return QString();
        QTextCodec *codec = codecByName(codecName);
        if (!codec)
            return QString();
        return codec->toUnicode(file.readAll());
    });
}

// Null at the end of input; empty at once outside a command-line run.
QString PackageManagerCore::readConsoleLine(const QString &title, qint64 maxlen) const
{
    return ScriptEngine::runCalledMember([&] {
        if (!isCommandLineInstance())
            return QString();
        if (!title.isEmpty())
            qDebug().noquote() << title;
        if (LoggingHandler::instance().outputRedirected()) {
            throw Error(tr("User input is required but the output device is not associated with "
                "a terminal."));
        }
        return readStandardInputLine(maxlen);
    });
}

QString PackageManagerCore::toNativeSeparators(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString PackageManagerCore::fromNativeSeparators(const QString &path)
{
    return QDir::fromNativeSeparators(path);
}

void PackageManagerCore::setInstaller()
{
    d->binaryMarker = BinaryContent::InstallerMarker;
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
    d->binaryMarker = BinaryContent::UninstallerMarker;
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

bool PackageManagerCore::isUninstaller() const
{
    return d->isUninstaller();
}

void PackageManagerCore::setUpdater()
{
    d->binaryMarker = BinaryContent::UpdaterMarker;
    d->componentsByName.clear();
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

bool PackageManagerCore::isUpdater() const
{
    return d->isUpdater();
}

void PackageManagerCore::setPackageManager()
{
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
    d->binaryMarkerSupplement = PackageManagerCorePrivate::OfflineGenerator;
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

bool PackageManagerCore::isOfflineGenerator() const
{
    return d->isOfflineGenerator();
}

void PackageManagerCore::setPackageViewer()
{
    d->binaryMarkerSupplement = PackageManagerCorePrivate::PackageViewer;
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

bool PackageManagerCore::isPackageViewer() const
{
    return d->isPackageViewer();
}

void PackageManagerCore::resetBinaryMarkerSupplement()
{
    d->binaryMarkerSupplement = PackageManagerCorePrivate::NoSupplement;
    emit installerBinaryMarkerChanged(d->binaryMarker);
}

void PackageManagerCore::setUserSetBinaryMarker(qint64 magicMarker)
{
    d->binaryMarker = magicMarker;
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

// Never returns false: a failure throws.
bool PackageManagerCore::gainAdminRights()
{
    return ScriptEngine::runCalledMember([this] { return gainRights(isCommandLineInstance()); });
}

void PackageManagerCore::dropAdminRights()
{
    RemoteClient::instance().setActive(false);
}

bool PackageManagerCore::hasAdminRights() const
{
    return AdminAuthorization::hasAdminRights() || RemoteClient::instance().isActive();
}

// A component's size value, counted only when it is to be installed.
qint64 PackageManagerCore::size(Component *component, const QString &value) const
{
    if (component->installAction() != ComponentModelHelper::Install)
        return 0;
    return component->value(value).toLongLong();
}

// Catalogue sizes may be as large as a qint64 holds: their sums stop at the
// limits instead of wrapping round.
static qint64 addSizes(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (qAddOverflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

static qint64 subtractSizes(qint64 a, qint64 b)
{
    qint64 difference = 0;
    if (qSubOverflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return difference;
}

// What the last calculation needs on the target volume; negative when the
// run frees more than it adds.
qint64 PackageManagerCore::requiredDiskSpace() const
{
    const QString sizeKey = isOfflineGenerator() ? QStringLiteral("CompressedSize")
                                                 : QStringLiteral("UncompressedSize");
    qint64 result = 0;
    for (Component *component : d->installerCalculator()->resolvedComponents())
        result = addSizes(result, size(component, sizeKey));
    for (const QString &name : d->uninstallerCalculator()->resolvedComponentNames()) {
        if (const Component *component = componentByName(name))
            result = subtractSizes(result, component->value(QStringLiteral("UncompressedSize")).toLongLong());
    }
    if (isOfflineGenerator())
        return addSizes(result, QFileInfo(QCoreApplication::applicationFilePath()).size());
    return addSizes(result, d->installationResourcesSpace());
}

// What the downloads of the last calculation need in the local cache.
quint64 PackageManagerCore::requiredTemporaryDiskSpace() const
{
    qint64 result = 0;
    for (Component *component : d->installerCalculator()->resolvedComponents()) {
        if (component->isFromOnlineRepository())
            result = addSizes(result, size(component, QStringLiteral("CompressedSize")));
    }
    return quint64(result);
}

void PackageManagerCore::setCheckAvailableSpace(bool check)
{
    d->checkAvailableSpace = check;
}

// False only when space is missing; every call emits availableSpaceChanged
// once and leaves its verdict in availableSpaceMessage().
bool PackageManagerCore::checkAvailableSpace()
{
    static constexpr qint64 recommendationLimit = 53687091200;
    static constexpr qint64 lowSpaceFloor = 104857600;

    m_availableSpaceMessage.clear();
    const qint64 required = requiredDiskSpace();
    const quint64 tempRequired = requiredTemporaryDiskSpace();
    if (required < 0)
        qDebug() << "Installation space freed:" << humanReadableSize(required);
    else
        qDebug() << "Installation space required:" << humanReadableSize(required);
    qDebug() << "Temporary space required:" << humanReadableSize(qint64(tempRequired));
    const SpaceInfo enoughSpace = required < recommendationLimit ? SpaceSufficient
                                                                 : SpaceAboveRecommendation;

    if (d->checkAvailableSpace) {
        const QList<ZvUpdater::VolumeInfo> volumes = d->mountedVolumes();
        const ZvUpdater::VolumeInfo cacheVolume = ZvUpdater::VolumeInfo::fromPath(
            settings().localCachePath(), volumes);
        const ZvUpdater::VolumeInfo targetVolume = ZvUpdater::VolumeInfo::fromPath(
            value(QStringLiteral("TargetDir")), volumes);
        const quint64 cacheFree = cacheVolume.availableSize();
        const quint64 targetFree = targetVolume.availableSize();

        if (targetVolume.availableSize() == 0 && targetVolume.size() == 0) {
            qDebug().nospace() << "Cannot determine available space on device. Volume descriptor: "
                << targetVolume.volumeDescriptor() << ", Mount path: " << targetVolume.mountPath()
                << ". Continue silently.";
            emit availableSpaceChanged(enoughSpace);
            return true;
        }

        const bool sameVolume = cacheVolume.volumeDescriptor() == targetVolume.volumeDescriptor();
        if (sameVolume) {
            qDebug() << "Cache and install directories are on the same volume. Volume mount point:"
                << targetVolume.mountPath() << "Free space available:"
                << humanReadableSize(qint64(targetFree));
        } else {
            qDebug() << "Cache is on a different volume than the installation directory. Cache volume mount point:"
                << cacheVolume.mountPath() << "Free space available:"
                << humanReadableSize(qint64(cacheFree)) << "Install volume mount point:"
                << targetVolume.mountPath() << "Free space available:"
                << humanReadableSize(qint64(targetFree));
        }

        const qint64 requiredWithTemp = addSizes(required, qint64(tempRequired));
        if (required > 0 && sameVolume && targetFree <= quint64(requiredWithTemp)) {
            m_availableSpaceMessage = tr("Not enough disk space to store temporary files and the "
                "installation. %1 are available, while the minimum required is %2.")
                .arg(humanReadableSize(qint64(targetFree)), humanReadableSize(requiredWithTemp));
        } else if (required >= 1 && targetFree < quint64(required)) {
            m_availableSpaceMessage = tr("Not enough disk space to store all selected components! "
                "%1 are available, while the minimum required is %2.")
                .arg(humanReadableSize(qint64(targetFree)), humanReadableSize(required));
        } else if (cacheVolume.size() == 0 && cacheFree == 0) {
            // A cache outside every known volume (a chroot, say) is not a full one.
            qDebug().nospace() << "Cannot determine available space for temporary files. Mount path: "
                << cacheVolume.mountPath() << ". Continue silently.";
        } else if (cacheFree < tempRequired) {
            m_availableSpaceMessage = tr("Not enough disk space to store temporary files! %1 are "
                "available, while the minimum required is %2. You may select another location "
                "for the temporary files by modifying the local cache path from the installer "
                "settings.")
                .arg(humanReadableSize(qint64(cacheFree)), humanReadableSize(qint64(tempRequired)));
        }
        if (!m_availableSpaceMessage.isEmpty()) {
            emit availableSpaceChanged(SpaceInsufficient);
            return false;
        }

        if (required >= 1) {
            const double left = double(targetFree) - double(required);
            if (double(targetVolume.size()) * 0.01 > left) {
                m_availableSpaceMessage = tr("The volume you selected for installation seems to "
                    "have sufficient space for installation, but there will be less than 1% of "
                    "the volume's space available afterwards.");
            } else if (left < double(lowSpaceFloor)) {
                m_availableSpaceMessage = tr("The volume you selected for installation seems to "
                    "have sufficient space for installation, but there will be less than 100 MB "
                    "available afterwards.");
            }
        }
    }

    const QString usage = isOfflineGenerator()
        ? tr("Created installer will use %1 of disk space.")
        : tr("Installation will use %1 of disk space.");
    m_availableSpaceMessage = QString::fromLatin1("%1 %2").arg(m_availableSpaceMessage,
        usage.arg(humanReadableSize(requiredDiskSpace()))).simplified();
    emit availableSpaceChanged(enoughSpace);
    return true;
}

QString PackageManagerCore::availableSpaceMessage() const
{
    return m_availableSpaceMessage;
}

// Why the path cannot be a target directory, judged by its form alone;
// empty when it can.
QString PackageManagerCore::targetDirWarning(const QString &targetDirectory) const
{
    if (targetDirectory.isEmpty())
        return tr("The installation path cannot be empty, please specify a valid directory.");

    const QDir target(targetDirectory);
    if (target.isRelative())
        return tr("The installation path cannot be relative, please specify an absolute path.");

    const QString nativePath = QDir::toNativeSeparators(target.absolutePath());
    if (!d->data.settings().allowNonAsciiCharacters()) {
        for (const QChar character : nativePath) {
            if (character.unicode() >= 0x80) {
                return tr("The path or installation directory contains non ASCII characters. This "
                          "is currently not supported! Please choose a different path or "
                          "installation directory.");
            }
        }
    }

    const QString canonicalPath = target.canonicalPath();
    if (!canonicalPath.isEmpty()
        && (QDir(canonicalPath) == QDir(QDir::rootPath())
            || QDir(canonicalPath) == QDir(QDir::homePath()))) {
        return tr("As the install directory is completely deleted on uninstall, installing in "
                  "%1 is forbidden.").arg(QDir::toNativeSeparators(canonicalPath));
    }

    // Built once, with the settings of the first call that gets here.
    static const QRegularExpression ambCharRegEx = [this] {
        QString pattern = QStringLiteral("[~<>|?*!@#$%^&:,; \\\\]");
        if (d->data.settings().allowSpaceInPath())
            pattern.remove(QLatin1Char(' '));
        return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
    }();
    const QRegularExpressionMatch match = ambCharRegEx.match(nativePath);
    if (match.hasMatch()) {
        return tr("The installation path must not contain \"%1\", please specify a valid "
                  "directory.").arg(match.captured(0));
    }
    return QString();
}

// Whether the user lets the installation use what lies at the path. Hidden
// and system entries count: uninstalling wipes the whole directory.
bool PackageManagerCore::installationAllowedToDirectory(const QString &targetDirectory)
{
    const QFileInfo target(targetDirectory);
    if (!target.exists())
        return true;

    if (target.isDir()) {
        if (QDir(targetDirectory).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            return true;

        const QString maintenanceTool = targetDirectory + QLatin1Char('/')
            + d->data.settings().maintenanceToolName();
        if (QFileInfo::exists(maintenanceTool)) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("TargetDirectoryInUse"), tr("Error"),
                tr("The directory you selected already exists and contains an installation. "
                   "Choose a different target for installation."), QMessageBox::Ok);
            return false;
        }

        const QString text = tr("You have selected an existing, non-empty directory for "
                                "installation.\nNote that it will be completely wiped on "
                                "uninstallation of this application.\nIt is not advisable to "
                                "install into this directory as installation might fail.\nDo "
                                "you want to continue?");
        return MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("OverwriteTargetDirectory"), tr("Warning"), text,
            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }

    if (target.isFile() || target.isSymLink()) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("WrongTargetDirectory"), tr("Error"),
            tr("You have selected an existing file or symlink, please choose a different target "
               "for installation."), QMessageBox::Ok);
        return false;
    }
    return true;
}

bool PackageManagerCore::isProcessRunning(const QString &name) const
{
    return PackageManagerCorePrivate::isProcessRunning(name, ZvUpdater::runningProcesses());
}

// Ends the first running process whose executable is the path; true when
// none runs. The main thread keeps handling events while it waits.
bool PackageManagerCore::killProcess(const QString &absoluteFilePath, int timeout) const
{
    const QString path = normalizedProcessPath(replaceVariables(absoluteFilePath));
    const QList<ZvUpdater::ProcessInfo> processes = ZvUpdater::runningProcesses();
    for (const ZvUpdater::ProcessInfo &process : processes) {
        if (process.name.isEmpty() || normalizedProcessPath(process.name) != path)
            continue;

        qCDebug(lcInstallerInstallLog).nospace() << "try to kill process " << process.name
            << " (" << process.id << ")";
        QFutureWatcher<bool> watcher;
        QEventLoop loop;
        connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(), &ZvUpdater::killProcess,
            process, timeout));
        if (!watcher.isFinished())
            loop.exec();
        qCDebug(lcInstallerInstallLog) << process.name << "killed!";
        return watcher.result();
    }
    return true;
}

void PackageManagerCore::setAllowedRunningProcesses(const QStringList &processes)
{
    d->allowedRunningProcesses = processes;
}

QStringList PackageManagerCore::allowedRunningProcesses() const
{
    return d->allowedRunningProcesses;
}

// A script may pass a component that does not exist: it has no form.
static QWidget *componentForm(const Component *component, const QString &name)
{
    return component ? component->userInterface(name) : nullptr;
}

// The wizard carries out the requests; a headless run has no wizard and
// refuses those that would change its pages, before it looks at a form.
bool PackageManagerCore::addWizardPage(Component *component, const QString &name, int page)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild) << "Headless installation: skip wizard page addition:" << name;
        return false;
    }
    QWidget *widget = componentForm(component, name);
    if (!widget)
        return false;
    emit wizardPageInsertionRequested(widget, static_cast<WizardPage>(page));
    return true;
}

bool PackageManagerCore::removeWizardPage(Component *component, const QString &name)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild) << "Headless installation: skip wizard page removal:" << name;
        return false;
    }
    QWidget *widget = componentForm(component, name);
    if (!widget)
        return false;
    emit wizardPageRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::addWizardPageItem(Component *component, const QString &name, int page,
    int position)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild) << "Headless installation: skip wizard page item addition:" << name;
        return false;
    }
    QWidget *widget = componentForm(component, name);
    if (!widget)
        return false;
    emit wizardWidgetInsertionRequested(widget, static_cast<WizardPage>(page), position);
    return true;
}

bool PackageManagerCore::removeWizardPageItem(Component *component, const QString &name)
{
    if (isCommandLineInstance())
        return false;
    QWidget *widget = componentForm(component, name);
    if (!widget)
        return false;
    emit wizardWidgetRemovalRequested(widget);
    return true;
}

bool PackageManagerCore::addWizardPageWarning(const QString &message, WizardPage page,
    const QString &id, int position)
{
    if (isCommandLineInstance()) {
        qCDebug(lcDeveloperBuild) << "Headless installation: skip warning page item addition:" << id;
        return false;
    }
    emit wizardPageWarningInsertionRequested(message, page, id, position);
    return true;
}

bool PackageManagerCore::removeWizardPageWarning(const QString &id)
{
    if (isCommandLineInstance())
        return false;
    emit wizardPageWarningRemovalRequested(id);
    return true;
}

bool PackageManagerCore::setDefaultPageVisible(int page, bool visible)
{
    emit wizardPageVisibilityChangeRequested(visible, page);
    return true;
}

void PackageManagerCore::setValidatorForCustomPage(Component *component, const QString &name,
    const QString &callbackName)
{
    emit setValidatorForCustomPageRequested(component, name, callbackName);
}

void PackageManagerCore::selectComponent(const QString &id)
{
    d->setComponentSelection(id, Qt::Checked);
}

void PackageManagerCore::deselectComponent(const QString &id)
{
    d->setComponentSelection(id, Qt::Unchecked);
}

// Starts the configured program after the installation; nothing when none
// is configured.
void PackageManagerCore::runProgram()
{
    const QString program = replaceVariables(value(QStringLiteral("RunProgram")));
    if (program.isEmpty())
        return;
    const QStringList arguments = replaceVariables(values(QStringLiteral("RunProgramArguments")));
    qCDebug(lcInstallerInstallLog) << "starting" << program << arguments;
    startDetached(program, arguments, QString());
}

bool PackageManagerCore::isVerbose() const
{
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
    if (isOfflineGenerator())
        return d->runOfflineGenerator();
    if (isInstaller())
        return d->runInstaller();
    if (isUninstaller())
        return d->runUninstaller();
    if (isMaintainer())
        return d->runPackageUpdater();
    return false;
}

void PackageManagerCore::reset()
{
    d->completeUninstallation = false;
    d->needsHardRestart = false;
    d->status = Unfinished;
    d->tolvaneBinary.clear();
    d->savedCheckStates.clear();
}

void PackageManagerCore::commitSessionOperations()
{
    d->commitSessionOperations();
}

// A failed write is reported and leaves the tool to be written with this
// run's operations uncommitted, so that a later call can still store them.
void PackageManagerCore::writeMaintenanceTool()
{
    if (d->disableWriteMaintenanceTool) {
        qCDebug(lcInstallerInstallLog) << "Maintenance tool writing disabled.";
        return;
    }
    if (!d->needToWriteMaintenanceTool)
        return;

    try {
        d->writeMaintenanceTool(d->performedOperations + d->currentRunOperations);

        // Rights held already serve as they are, and stay held.
        const bool gainedAdminRights = !RemoteClient::instance().isActive()
            && !d->directoryWritable(d->targetDir()) && gainAdminRights();
        const auto dropRights = qScopeGuard([this, gainedAdminRights] {
            if (gainedAdminRights)
                dropAdminRights();
        });
        if (!d->localPackageHub->writeToDisk()) {
            throw Error(tr("Cannot write the installed components to %1.")
                .arg(d->localPackageHub->fileName()));
        }
    } catch (const Error &error) {
        qCritical().noquote() << QLatin1String("Error writing Maintenance Tool: ") + error.message();
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("WriteError"), tr("Error writing Maintenance Tool"), error.message(),
            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    d->commitSessionOperations();
    d->needToWriteMaintenanceTool = false;
}

void PackageManagerCore::writeMaintenanceConfigFiles()
{
    d->writeMaintenanceConfigFiles();
}

void PackageManagerCore::disableWriteMaintenanceTool(bool disable)
{
    d->disableWriteMaintenanceTool = disable;
}

bool PackageManagerCore::directoryWritable(const QString &path) const
{
    return d->directoryWritable(path);
}

static bool isTrue(const QString &text)
{
    return !text.isEmpty() && text != QLatin1String("0")
        && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// Undoes this run's operations, newest first. A component leaves the
// installed record once its last operation is undone, and only when every
// undo of it succeeded; a failed undo never stops the rollback.
void PackageManagerCore::rollBackInstallation()
{
    emit titleMessageChanged(tr("Canceling the Installer"));

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->setUndoMode();
    const int progressOperations = PackageManagerCorePrivate::countProgressOperations(
        d->currentRunOperations);
    QHash<QString, int> pendingUndos;
    for (Operation *operation : std::as_const(d->currentRunOperations)) {
        QObject *object = dynamic_cast<QObject *>(operation);
        if (object && object->metaObject()->indexOfSignal("progressChanged(double)") != -1) {
            coordinator->registerPartProgress(object, SIGNAL(progressChanged(double)),
                1.0 / progressOperations);
        }
        ++pendingUndos[operation->value(QStringLiteral("component")).toString()];
    }

    const bool removeTargetDir = isTrue(value(QStringLiteral("RemoveTargetDir")));
    QSet<QString> failedComponents;
    while (!d->currentRunOperations.isEmpty()) {
        try {
            Operation *operation = d->currentRunOperations.takeLast();
            d->ownedOperations.append(operation);

            const bool gainedAdminRights = !RemoteClient::instance().isActive()
                && operation->value(QStringLiteral("admin")).toBool() && gainAdminRights();
            const auto dropRights = qScopeGuard([this, gainedAdminRights] {
                if (gainedAdminRights)
                    dropAdminRights();
            });

            if (operation->value(QStringLiteral("uninstall-only")).toBool() && removeTargetDir
                    && operation->name() == QLatin1String("Mkdir")) {
                operation->setValue(QStringLiteral("forceremoval"), false);
            }

            bool undone = false;
            try {
                undone = PackageManagerCorePrivate::performOperationThreaded(operation,
                    Operation::Undo);
            } catch (const Error &error) {
                operation->setError(Operation::OperationFailed, error.message());
            }
            if (!undone) {
                qCWarning(lcInstallerInstallLog) << "Cannot undo operation" << operation->name()
                    << ":" << operation->errorString();
            }

            const QString name = operation->value(QStringLiteral("component")).toString();
            if (!undone)
                failedComponents.insert(name);
            if (!name.isEmpty() && --pendingUndos[name] == 0 && !failedComponents.contains(name)) {
                Component *component = componentByName(checkableName(name));
                if (!component)
                    component = d->componentsToReplace().value(name).second;
                if (component) {
                    component->setUninstalled();
                    d->localPackageHub->removePackage(component->name());
                }
            }

            d->localPackageHub->writeToDisk();
            if (isInstaller() && d->localPackageHub->packageInfoCount() == 0) {
                const QString fileName = d->localPackageHub->fileName();
                if (!fileName.isEmpty() && QFileInfo::exists(fileName))
                    QFile::remove(fileName);
            }
        } catch (const Error &error) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("ElevationError"), tr("Authentication Error"),
                tr("Some components could not be removed completely because administrative "
                   "rights could not be acquired: %1.").arg(error.message()));
        } catch (...) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("unknown"), tr("Unknown error."),
                tr("Some components could not be removed completely because an unknown error "
                   "happened."));
        }
    }
}

// The archives of every component to install, as pairs of the local name and
// the address to fetch it from; 0 when there is nothing to download.
int PackageManagerCore::downloadNeededArchives(double partProgressSize)
{
    QList<std::pair<QString, QString>> archivesToDownload;
    quint64 archivesSize = 0;
    const QList<Component *> components = d->installerCalculator()->resolvedComponents();
    for (Component *component : components) {
        const QStringList archives = component->downloadableArchives();
        for (const QString &archive : archives) {
            archivesToDownload.append({ QStringLiteral("installer://%1/%2").arg(component->name(),
                archive), QStringLiteral("%1/%2/%3").arg(component->repositoryUrl().toString(),
                component->name(), archive) });
        }
        archivesSize += component->value(QStringLiteral("CompressedSize")).toULongLong();
    }
    if (archivesToDownload.isEmpty())
        return 0;

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    coordinator->emitLabelAndDetailTextChanged(QLatin1Char('\n') + tr("Downloading packages..."));

    DownloadArchivesJob archivesJob(this, QStringLiteral("downloadArchiveJob"));
    archivesJob.setAutoDelete(false);
    archivesJob.setArchivesToDownload(archivesToDownload);
    archivesJob.setExpectedTotalSize(archivesSize);
    connect(this, &PackageManagerCore::installationInterrupted, &archivesJob, &Job::cancel);
    connect(&archivesJob, &DownloadArchivesJob::outputTextChanged,
            coordinator, &ProgressCoordinator::emitDetailTextChanged);
    connect(&archivesJob, &DownloadArchivesJob::downloadStatusChanged,
            coordinator, &ProgressCoordinator::additionalProgressStatusChanged);
    connect(&archivesJob, &DownloadArchivesJob::fileDownloadReady,
            d, &PackageManagerCorePrivate::addPathForDeletion);
    connect(&archivesJob, &DownloadArchivesJob::hashDownloadReady,
            d, &PackageManagerCorePrivate::addPathForDeletion);
    coordinator->registerPartProgress(&archivesJob, SIGNAL(progressChanged(double)),
        partProgressSize);

    archivesJob.start();
    archivesJob.waitForFinished();

    if (archivesJob.error() == Karvo::Canceled)
        interrupt();
    else if (archivesJob.error() != Karvo::NoError)
        throw Error(archivesJob.errorString());

    if (d->statusCanceledOrFailed())
        throw Error(tr("Installation canceled by user."));

    coordinator->emitAdditionalProgressStatus(tr("All downloads finished."));
    emit downloadArchivesFinished();
    return archivesJob.numberOfDownloads();
}

QString PackageManagerCore::maintenanceToolName() const
{
    return d->maintenanceToolName();
}

QString PackageManagerCore::installerBinaryPath() const
{
    return d->installerBinaryPath();
}

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    return d->filesForDelayedDeletion;
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->filesForDelayedDeletion.append(files);
}

static QSet<Repository> repositoriesFromUserInput(const QStringList &texts, bool compressed)
{
    QSet<Repository> repositories;
    for (const QString &text : texts)
        repositories.insert(Repository::fromUserInput(text, compressed));
    return repositories;
}

void PackageManagerCore::addUserRepositories(const QStringList &repositories)
{
    d->data.settings().addUserRepositories(repositoriesFromUserInput(repositories, false));
}

// Drops the earlier temporary repositories; with replace they stand in for
// all others.
void PackageManagerCore::setTemporaryRepositories(const QStringList &repositories, bool replace,
    bool compressed)
{
    d->data.settings().setTemporaryRepositories(repositoriesFromUserInput(repositories, compressed),
        replace);
}

bool PackageManagerCore::addDvkzRepositories(const QStringList &repositories)
{
    QSet<Repository> set;
    for (const QString &path : repositories) {
        Repository repository = Repository::fromUserInput(path, true);
        repository.setEnabled(true);
        set.insert(repository);
    }
    if (set.isEmpty())
        return false;
    d->data.settings().addTemporaryRepositories(set, false);
    return true;
}

bool PackageManagerCore::validRepositoriesAvailable() const
{
    const QSet<Repository> repositories = settings().repositories();
    return std::any_of(repositories.cbegin(), repositories.cend(), [](const Repository &repository) {
        return repository.isEnabled() && repository.isValid();
    });
}

void PackageManagerCore::setAllowCompressedRepositoryInstall(bool allow)
{
    d->allowCompressedRepositoryInstall = allow;
}

bool PackageManagerCore::allowCompressedRepositoryInstall() const
{
    return d->allowCompressedRepositoryInstall;
}

bool PackageManagerCore::showRepositoryCategories() const
{
    return !settings().repositoryCategories().isEmpty() && !isOfflineOnly() && !isUpdater();
}

QVariantMap PackageManagerCore::organizedRepositoryCategories() const
{
    QVariantMap map;
    const QMap<QString, RepositoryCategory> categories = settings().organizedRepositoryCategories();
    for (auto it = categories.cbegin(); it != categories.cend(); ++it)
        map.insert(it.key(), QVariant::fromValue(it.value()));
    return map;
}

void PackageManagerCore::enableRepositoryCategory(const QString &displayName, bool enable)
{
    const QMap<QString, RepositoryCategory> categories = settings().organizedRepositoryCategories();
    const auto category = categories.constFind(displayName);
    if (category != categories.cend())
        d->enableRepositoryCategory(*category, enable);
}

// Everything fetched so far is dropped; a maintenance tool also keeps the
// new settings in its files.
void PackageManagerCore::networkSettingsChanged()
{
    cancelMetaInfoJob();
    d->updatesFetched = false;
    d->aliasesFetched = false;
    d->repositoriesFetched = false;
    d->updateSourcesAdded = false;

    if (!isInstaller()) {
        if (!directoryWritable(d->targetDir())) {
            gainAdminRights();
            const auto drop = qScopeGuard([this] { dropAdminRights(); });
            d->writeMaintenanceConfigFiles();
        } else {
            d->writeMaintenanceConfigFiles();
        }
    }

    ZvUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
    emit coreNetworkSettingsChanged();
}

// A new factory the caller owns: a clone of the one set last, else one that
// answers from this core's settings.
PackageManagerProxyFactory *PackageManagerCore::proxyFactory() const
{
    if (d->proxyFactory)
        return d->proxyFactory->clone();
    return new PackageManagerProxyFactory(&d->data.settings(), d->commandLineInstance);
}

// Keeps the factory and hands a clone to the downloader factory, so that
// downloaders made from now on carry its credentials.
void PackageManagerCore::setProxyFactory(PackageManagerProxyFactory *factory)
{
    d->proxyFactory.reset(factory);
    ZvUpdater::FileDownloaderFactory::setProxyFactory(proxyFactory());
}

bool PackageManagerCore::resetLocalCache(bool init)
{
    return d->metadataJob.resetCache(init);
}

bool PackageManagerCore::isValidCache() const
{
    return d->metadataJob.isValidCache();
}

QMap<QString, ZvUpdater::LocalPackage> PackageManagerCore::localInstalledPackages()
{
    return d->localInstalledPackages();
}

static const QString scName = QStringLiteral("Name");
static const QString scVersion = QStringLiteral("Version");
static const QString scTreeName = QStringLiteral("TreeName");
static const QString scReleaseDate = QStringLiteral("ReleaseDate");
static const QString scEssential = QStringLiteral("Essential");
static const QString scForcedUpdate = QStringLiteral("ForcedUpdate");

QList<ZvUpdater::Update *> PackageManagerCore::remotePackages()
{
    return d->remotePackages();
}

bool PackageManagerCore::fetchLocalPackagesTree()
{
    d->setStatus(Running);
    if (!isPackageManager()) {
        d->setStatus(Failure, tr("Application not running in Package Manager mode."));
        return false;
    }
    const QMap<QString, ZvUpdater::LocalPackage> locals = localInstalledPackages();
    if (locals.isEmpty()) {
        if (status() != Failure)
            d->setStatus(Failure, tr("No installed packages found."));
        return false;
    }

    emit startAllComponentsReset();
    d->clearAllComponentLists();

    QHash<QString, Component *> components;
    QMap<QString, QString> treeNameComponents;
    QList<const ZvUpdater::LocalPackage *> setAside;
    auto registerPackage = [&](const ZvUpdater::LocalPackage &package) {
        auto *component = new Component(this);
        component->loadDataFromPackage(package);
        component->setInstalled();
        const QString key = component->treeName();
        const QString treeName = component->value(scTreeName);
        if (!components.contains(key)) {
            if (!treeName.isEmpty())
                treeNameComponents.insert(component->name(), treeName);
            components.insert(key, component);
            return;
        }
        logRegistrationConflict(component->name(), key);
        if (!treeName.isEmpty() && settings().allowUnstableComponents()
                && !components.contains(component->name())) {
            logOriginalIdentifier(component->name());
            component->removeValue(scTreeName);
            markTreeNameConflict(component->name());
            components.insert(component->name(), component);
            return;
        }
        delete component;
    };
    for (const ZvUpdater::LocalPackage &package : locals) {
        if (package.treeName.first.isEmpty())
            registerPackage(package);
        else
            setAside.append(&package);
    }
    for (const ZvUpdater::LocalPackage *package : std::as_const(setAside))
        registerPackage(*package);

    createAutoTreeNames(components, treeNameComponents);
    if (!d->buildComponentTree(components, false))
        return false;
    d->commitPendingUnstableComponents();
    updateDisplayVersions(QStringLiteral("DisplayVersion"));

    emit finishAllComponentsReset(d->rootComponents);
    d->setStatus(Success);
    return true;
}

bool PackageManagerCore::fetchRemotePackagesTree(const QStringList &names)
{
    d->setStatus(Running);
    if (isUninstaller()) {
        d->setStatus(Failure, tr("Application running in Uninstaller mode."));
        return false;
    }
    const QMap<QString, ZvUpdater::LocalPackage> locals = localInstalledPackages();
    if (!isInstaller() && status() == Failure)
        return false;

    if (!d->fetchMetaInformationFromRepositories(DownloadType::FetchAll)
            || !d->fetchMetaInformationFromRepositories(DownloadType::FetchCompressed)
            || !d->addUpdateResourcesFromRepositories(false)) {
        return false;
    }
    const QList<ZvUpdater::Update *> remotes = remotePackages();
    if (remotes.isEmpty()) {
        d->setStatus(NoPackagesFound);
        return false;
    }
    if (!d->installablePackagesFound(names))
        return false;
    d->requestedComponentNames = names;
    return fetchPackagesTree(remotes, locals);
}

// One retry with every repository category enabled.
bool PackageManagerCore::fetchPackagesWithFallbackRepositories(const QStringList &names,
    bool &fallBackReposFetched)
{
    if (fetchRemotePackagesTree(names))
        return true;
    if (status() != NoPackagesFound)
        return false;
    fallBackReposFetched = true;
    if (!d->enableAllCategories())
        return false;
    qCDebug(lcInstallerInstallLog).noquote() << "Components not found with the current selection."
        << "Searching from additional repositories";
    return fetchRemotePackagesTree(names);
}

bool PackageManagerCore::fetchCompressedPackagesTree()
{
    const QMap<QString, ZvUpdater::LocalPackage> locals = localInstalledPackages();
    if (!isInstaller() && status() == Failure)
        return false;
    if (!d->fetchMetaInformationFromRepositories(DownloadType::FetchCompressed)
            || !d->addUpdateResourcesFromRepositories(true)) {
        return false;
    }
    const QList<ZvUpdater::Update *> remotes = remotePackages();
    if (remotes.isEmpty())
        return false;
    return fetchPackagesTree(remotes, locals);
}

static bool updateFlag(const ZvUpdater::Update *update, const QString &key)
{
    return isTrueText(update->data(key).toString());
}

bool PackageManagerCore::fetchPackagesTree(const QList<ZvUpdater::Update *> &remotes,
    const QMap<QString, ZvUpdater::LocalPackage> &locals)
{
    bool result = false;
    if (isUpdater()) {
        result = fetchUpdaterPackages(remotes, locals);
    } else {
        result = fetchAllPackages(remotes, locals);
        if (d->statusCanceledOrFailed())
            return false;
        if (result && isPackageManager()) {
            bool importantUpdate = false;
            for (const ZvUpdater::Update *update : remotes) {
                const bool essential = updateFlag(update, scEssential);
                if (!essential && !updateFlag(update, scForcedUpdate))
                    continue;
                const QString name = update->data(scName).toString();
                const auto local = locals.constFind(name);
                if (local == locals.cend()) {
                    importantUpdate = importantUpdate || essential;
                    continue;
                }
                if (PackageManagerCorePrivate::packageNeedsUpdate(*local, update)
                        && local->lastUpdateDate < update->data(scReleaseDate).toDate()) {
                    importantUpdate = true;
                    break;
                }
            }
            if (importantUpdate) {
                if (d->statusCanceledOrFailed()) {
                    result = false;
                } else {
                    updateDisplayVersions(QStringLiteral("RemoteDisplayVersion"));
                    d->setStatus(ForceUpdate,
                        tr("There is an important update available, please run the updater first."));
                    return false;
                }
            }
        }
    }
    updateDisplayVersions(QStringLiteral("RemoteDisplayVersion"));
    if (result && !d->statusCanceledOrFailed())
        d->setStatus(Success);
    emit componentsRecalculated();
    return result;
}

// A name without an own version, or one in a loop, gives an empty text.
static QString findDisplayVersion(const QString &name, const QHash<QString, Component *> &components,
    const QString &versionKey, QHash<QString, bool> &visited)
{
    const Component *component = components.value(name);
    if (!component)
        return QString();
    const QString inherit = component->value(QStringLiteral("inheritVersionFrom"));
    if (inherit.isEmpty())
        return component->value(versionKey);
    visited.insert(name, true);
    if (visited.value(inherit))
        return QString();
    return findDisplayVersion(inherit, components, versionKey, visited);
}

void PackageManagerCore::updateDisplayVersions(const QString &displayKey)
{
    QHash<QString, Component *> components;
    const QList<Component *> all = this->components(RootItems | DescendantItems
        | UpdaterDependencyItems | ReplacementItems);
    components.reserve(all.size());
    for (Component *component : all)
        components.insert(component->name(), component);

    for (auto it = components.cbegin(); it != components.cend(); ++it) {
        if (it.value()->isInstalled()) {
            QHash<QString, bool> visited;
            it.value()->setValue(QStringLiteral("DisplayVersion"), findDisplayVersion(it.key(),
                components, QStringLiteral("InstalledVersion"), visited));
        }
        QHash<QString, bool> visited;
        const QString version = findDisplayVersion(it.key(), components, scVersion, visited);
        it.value()->setValue(displayKey, version.isEmpty() ? tr("Invalid") : version);
    }
}

bool PackageManagerCore::fetchAllPackages(const QList<ZvUpdater::Update *> &remotes,
    const QMap<QString, ZvUpdater::LocalPackage> &locals)
{
    emit startAllComponentsReset();
    QHash<QString, Component *> components;
    try {
        d->clearAllComponentLists();
        QMap<QString, QString> treeNameComponents;
        Data data;
        data.components = &components;
        data.installedPackages = &locals;

        QList<ZvUpdater::Update *> setAside;
        auto prepare = [&](ZvUpdater::Update *update) {
            auto *component = new Component(this);
            data.package = update;
            component->loadDataFromPackage(*update);
            if (!updateComponentData(data, component)) {
                delete component;
                return;
            }
            const QString treeName = component->value(scTreeName);
            if (!treeName.isEmpty())
                treeNameComponents.insert(component->name(), treeName);
            components.insert(component->treeName(), component);
        };
        for (ZvUpdater::Update *update : remotes) {
            if (d->statusCanceledOrFailed()) {
                qDeleteAll(components);
                return false;
            }
            if (update->data(scTreeName).value<QPair<QString, bool>>().first.isEmpty())
                prepare(update);
            else
                setAside.append(update);
        }
        for (ZvUpdater::Update *update : std::as_const(setAside)) {
            if (d->statusCanceledOrFailed()) {
                qDeleteAll(components);
                return false;
            }
            prepare(update);
        }

        // The installed component takes the offered one's place, and so its
        // replacements.
        auto merge = [&](Component *local, Component *remote) {
            updateLocalComponent(*local, remote);
            for (auto &replacement : data.replacements) {
                if (replacement.first == remote)
                    replacement.first = local;
            }
            delete remote;
            registerInstalledComponent(data, treeNameComponents, local);
        };
        for (const ZvUpdater::LocalPackage &package : locals) {
            if (package.virtualPackage && package.autoDependencies.isEmpty()
                    && !d->localVirtualComponentNames.contains(package.name)) {
                d->localVirtualComponentNames.append(package.name);
            }
            auto local = std::make_unique<Component>(this);
            local->loadDataFromPackage(package);
            local->setInstalled();
            const QString name = local->name();
            const QString localTreeName = local->value(scTreeName);
            if (components.contains(name) && !treeNameComponents.contains(name)
                    && !localTreeName.isEmpty()) {
                merge(local.release(), components.take(name));
            } else if (treeNameComponents.contains(name)) {
                const QString remoteTreeName = treeNameComponents.value(name);
                if (remoteTreeName != localTreeName)
                    merge(local.release(), components.take(remoteTreeName));
            } else if (const Component *remote = components.value(name)) {
                if (!remote->value(scTreeName).isEmpty() || !localTreeName.isEmpty())
                    registerInstalledComponent(data, treeNameComponents, local.release());
            } else {
                registerInstalledComponent(data, treeNameComponents, local.release());
            }
        }

        storeReplacedComponents(components, data, &treeNameComponents);
        createAutoTreeNames(components, treeNameComponents);
        if (d->statusCanceledOrFailed()) {
            qDeleteAll(components);
            return false;
        }
        if (!d->buildComponentTree(components, true))
            return false;
        d->commitPendingUnstableComponents();
        if (!d->buildComponentAliases())
            return false;
    } catch (const Error &error) {
        d->clearAllComponentLists();
        d->setStatus(Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("Error"), tr("Error"), error.message());
        return false;
    }
    emit finishAllComponentsReset(d->rootComponents);
    return true;
}

bool PackageManagerCore::updateComponentData(Data &data, Component *component)
{
    const QString name = data.package->data(scName).toString();
    const QString treeName = data.package->data(scTreeName).value<QPair<QString, bool>>().first;
    const QString id = treeName.isEmpty() ? name : treeName;
    if (data.components->contains(id)) {
        logRegistrationConflict(name, id);
        if (treeName.isEmpty() || !settings().allowUnstableComponents()
                || data.components->contains(name)) {
            return false;
        }
        logOriginalIdentifier(name);
        component->removeValue(scTreeName);
        markTreeNameConflict(component->name());
    }

    // Nothing of a package whose metadata failed its checksum is run.
    if (d->metadataJob.checksumMismatchPackages().contains(component->name())) {
        if (!settings().allowUnstableComponents())
            return false;
        component->setScripts({});
        d->pendingUnstableComponents.insert(component->name(), qMakePair(Component::ShaMismatch,
            QStringLiteral("SHA mismatch detected for component ") + component->name()));
    }

    component->setUninstalled();
    const Repository repository = d->metadataJob.repositoryForCacheDirectory(component->localTempPath());
    if (repository.isValid()) {
        component->setRepositoryUrl(repository.url());
        component->setRepositoryCredentials(repository.username(), repository.password());
    }
    if (component->isFromOnlineRepository())
        component->addDownloadableArchives(data.package->data(QStringLiteral("DownloadableArchives")).toString());

    const QStringList replaces = data.package->data(QStringLiteral("Replaces")).toString()
        .split(commaRegExp(), Qt::SkipEmptyParts);
    if (!replaces.isEmpty())
        data.replacements.append(qMakePair(component, replaces));

    const QString packageName = data.package->data(scName).toString();
    if (!isInstaller() && data.installedPackages->contains(packageName)) {
        const ZvUpdater::LocalPackage local = data.installedPackages->value(packageName);
        component->setInstalled();
        component->setValue(QStringLiteral("InstalledVersion"), local.version);
        component->setValue(QStringLiteral("LocalDependencies"), local.dependencies.join(QLatin1Char(',')));
        return true;
    }
    if (isUpdater()) {
        for (const QString &replaced : replaces) {
            if (data.installedPackages->contains(replaced)) {
                component->setInstalled();
                component->setValue(QStringLiteral("InstalledVersion"),
                    data.installedPackages->value(replaced).version);
                break;
            }
        }
    }
    return true;
}

void PackageManagerCore::storeReplacedComponents(QHash<QString, Component *> &components,
    const Data &data, QMap<QString, QString> *treeNameComponents)
{
    for (const auto &replacement : data.replacements) {
        Component *replacing = replacement.first;
        for (const QString &name : replacement.second) {
            QString key = name;
            if (treeNameComponents && treeNameComponents->contains(name))
                key = treeNameComponents->take(name);
            Component *replaced = components.value(key);
            if (!replaced) {
                if (isUpdater())
                    qCWarning(lcDeveloperBuild) << name << "- Does not exist in the repositories anymore.";
                continue;
            }
            if (isInstaller()
                    || (isPackageManager() && replacing->isInstalled() && !replaced->isInstalled())) {
                components.remove(key);
                d->deletedReplacedComponents.append(replaced);
            }
            d->replacementDependencyComponents().append(replaced);
            d->componentsToReplace().insert(name, qMakePair(replacing, replaced));
            d->componentReplaces()[replacing->name()].append(replaced->name());
        }
    }
}

void PackageManagerCore::updateLocalComponent(Component &local, Component *remote)
{
    if (!remote)
        return;
    local.setLocalTempPath(remote->localTempPath());
    local.setScripts(remote->scripts());
    local.setValue(scReleaseDate, remote->value(scReleaseDate));
    local.setValue(scVersion, remote->value(scVersion));
}

// An installed component always gets its key; a catalogue component holding
// it under a tree name falls back to its own name, one holding it under its
// own name is dropped with its replacements.
void PackageManagerCore::registerInstalledComponent(Data &data,
    QMap<QString, QString> &treeNameComponents, Component *component)
{
    QHash<QString, Component *> &components = *data.components;
    const QString key = component->treeName();
    if (Component *holder = components.take(key)) {
        QString owner;
        for (auto it = treeNameComponents.cbegin(); it != treeNameComponents.cend(); ++it) {
            if (it.value() == key) {
                owner = it.key();
                break;
            }
        }
        logRegistrationConflict(owner.isEmpty() ? key : owner, key);
        treeNameComponents.remove(owner);
        if (!owner.isEmpty() && !components.contains(owner) && settings().allowUnstableComponents()) {
            logOriginalIdentifier(owner);
            holder->removeValue(scTreeName);
            markTreeNameConflict(owner);
            components.insert(owner, holder);
        } else {
            data.replacements.removeIf([holder](const QPair<Component *, QStringList> &replacement) {
                return replacement.first == holder;
            });
            delete holder;
        }
    }
    const QString treeName = component->value(scTreeName);
    if (!treeName.isEmpty())
        treeNameComponents.insert(component->name(), treeName);
    components.insert(key, component);
}

// Descendants of a component moved with its children follow it. Keys are
// walked in ascending order, and a name given earlier in the pass counts as
// taken.
void PackageManagerCore::createAutoTreeNames(QHash<QString, Component *> &components,
    const QMap<QString, QString> &treeNameComponents)
{
    if (treeNameComponents.isEmpty())
        return;

    QHash<QString, Component *> moved;
    QStringList keys = components.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString &key : std::as_const(keys)) {
        Component *component = components.value(key);
        const QString name = component->name();
        if (component->treeName() != name)
            continue;

        // The nearest ancestor by name whose tree name moves its children.
        QString ancestor;
        for (qsizetype dot = name.lastIndexOf(QLatin1Char('.')); dot > 0 && ancestor.isEmpty();
                dot = name.lastIndexOf(QLatin1Char('.'), dot - 1)) {
            const auto it = treeNameComponents.constFind(name.left(dot));
            if (it == treeNameComponents.cend())
                continue;
            const Component *holder = components.value(it.value());
            if (holder && holder->treeNameMoveChildren())
                ancestor = it.key();
        }
        if (ancestor.isEmpty())
            continue;

        QString autoName = name;
        autoName.replace(autoName.indexOf(ancestor), ancestor.size(), treeNameComponents.value(ancestor));
        if (components.contains(autoName) || treeNameComponents.contains(autoName)
                || moved.contains(autoName)) {
            qCritical() << "Cannot register component" << name << "with automatic tree name" << autoName
                << "! Component with identifier" << autoName << "already exists.";
            if (settings().allowUnstableComponents()) {
                qCDebug(lcInstallerInstallLog) << "Falling back to using the original indetifier:" << name;
                markTreeNameConflict(name);
            } else {
                // Other tables may still name it; it is deleted with the lists.
                d->deletedReplacedComponents.append(components.take(key));
            }
            continue;
        }
        component->setValue(QStringLiteral("AutoTreeName"), autoName);
        moved.insert(autoName, components.take(key));
    }
    components.insert(moved);
}

void PackageManagerCore::logRegistrationConflict(const QString &name, const QString &key)
{
    qCritical() << "Cannot register component" << name << "with name" << key
        << "! Component with identifier" << key << "already exists.";
}

void PackageManagerCore::logOriginalIdentifier(const QString &name)
{
    qCDebug(lcInstallerInstallLog) << "Registering component with the original indetifier:" << name;
}

void PackageManagerCore::markTreeNameConflict(const QString &name)
{
    d->pendingUnstableComponents.insert(name, qMakePair(Component::InvalidTreeName,
        QStringLiteral("Tree name conflicts with an existing indentifier")));
}

bool PackageManagerCore::fetchUpdaterPackages(const QList<ZvUpdater::Update *> &remotes,
    const QMap<QString, ZvUpdater::LocalPackage> &locals)
{
    emit startUpdaterComponentsReset();
    d->clearUpdaterComponentLists();
    d->foundEssentialUpdate = false;

    QHash<QString, Component *> updates;
    try {
        QMap<QString, ZvUpdater::LocalPackage> remainingInstalled = locals;
        QStringList replacedNames;
        Data data;
        data.components = &updates;
        data.installedPackages = &locals;

        for (ZvUpdater::Update *update : remotes) {
            if (d->statusCanceledOrFailed()) {
                qDeleteAll(updates);
                return false;
            }
            auto *component = new Component(this);
            data.package = update;
            component->loadDataFromPackage(*update);
            if (!updateComponentData(data, component)) {
                delete component;
                continue;
            }
            d->updaterDependencyComponents.append(component);
            const QString name = component->name();
            remainingInstalled.remove(name);

            bool candidate = locals.contains(name);
            const QStringList replaces = update->data(QStringLiteral("Replaces")).toString()
                .split(commaRegExp(), Qt::SkipEmptyParts);
            for (const QString &replaced : replaces) {
                if (locals.contains(replaced)) {
                    replacedNames.append(replaced);
                    candidate = true;
                }
            }
            if (!candidate && isFalseText(update->data(scEssential, QStringLiteral("false")).toString()))
                continue;
            const ZvUpdater::LocalPackage local = locals.value(name);
            if (!PackageManagerCorePrivate::packageNeedsUpdate(local, update)
                    || local.lastUpdateDate > update->data(scReleaseDate).toDate()) {
                continue;
            }
            if (updateFlag(update, scEssential) || updateFlag(update, scForcedUpdate))
                d->foundEssentialUpdate = true;
            d->updaterDependencyComponents.removeOne(component);
            delete updates.value(name);
            updates.insert(name, component);
        }

        for (const ZvUpdater::LocalPackage &package : std::as_const(remainingInstalled)) {
            auto *component = new Component(this);
            component->loadDataFromPackage(package);
            component->setInstalled();
            d->updaterDependencyComponents.append(component);
        }

        QHash<QString, Component *> replacedInstalled;
        for (const ZvUpdater::LocalPackage &package : locals) {
            if (package.virtualPackage && package.autoDependencies.isEmpty()
                    && !d->localVirtualComponentNames.contains(package.name)) {
                d->localVirtualComponentNames.append(package.name);
            }
            if (!replacedNames.contains(package.name))
                continue;
            auto *component = new Component(this);
            component->loadDataFromPackage(package);
            component->setInstalled();
            delete replacedInstalled.value(package.name);
            replacedInstalled.insert(package.name, component);
            if (Component *dropped = updates.take(package.name)) {
                data.replacements.erase(std::remove_if(data.replacements.begin(),
                    data.replacements.end(), [dropped](const QPair<Component *, QStringList> &entry) {
                        return entry.first == dropped;
                    }), data.replacements.end());
                delete dropped;
            }
        }

        replacedInstalled.insert(updates);
        storeReplacedComponents(replacedInstalled, data);
        // Replaced installed components that no replacement took stay with
        // the dependency components, so that they are deleted with them.
        QSet<Component *> taken;
        for (const ComponentPair &pair : std::as_const(d->componentsToReplaceUpdater))
            taken.insert(pair.second);
        for (Component *component : std::as_const(replacedInstalled)) {
            if (!updates.values().contains(component) && !taken.contains(component))
                d->updaterDependencyComponents.append(component);
        }

        if (updates.isEmpty()) {
            d->clearUpdaterComponentLists();
            emit finishUpdaterComponentsReset(d->updaterComponents);
            return true;
        }

        const QHash<QString, Component *> appended = std::exchange(updates, {});
        for (Component *component : appended)
            appendUpdaterComponent(component);

        if (!d->loadComponentScripts(appended, false))
            return false;
        for (Component *component : appended) {
            if (d->statusCanceledOrFailed())
                return false;
            if (!component->isUnstable())
                component->setCheckState(Qt::Checked);
        }
        if (!d->loadComponentScripts(d->updaterDependencyComponents, false))
            return false;
        for (Component *component : std::as_const(d->updaterDependencyComponents)) {
            if (d->statusCanceledOrFailed())
                return false;
            if (component->isInstalled() && !component->isUnstable())
                component->setCheckState(Qt::Checked);
        }
        if (d->foundEssentialUpdate) {
            for (Component *component : appended) {
                if (d->statusCanceledOrFailed())
                    return false;
                component->setCheckable(false);
                component->setSelectable(false);
                if (isTrueText(component->value(scEssential))
                        || isTrueText(component->value(scForcedUpdate))) {
                    component->setEnabled(true);
                } else {
                    component->setEnabled(false);
                    component->setCheckState(Qt::Unchecked);
                }
            }
        }
        Component::SortingPriorityGreaterThan::sort(d->updaterComponents);
    } catch (const Error &error) {
        qDeleteAll(updates);
        d->clearUpdaterComponentLists();
        d->setStatus(Failure, error.message());
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QLatin1String("Error"), tr("Error"), error.message());
        return false;
    }
    emit finishUpdaterComponentsReset(d->updaterComponents);
    return true;
}

void PackageManagerCore::appendUpdaterComponent(Component *component)
{
    d->componentsByName.clear();
    component->setUpdateAvailable(true);
    d->updaterComponents.append(component);
    emit componentAdded(component);
}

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
    if (name.isEmpty() || component->name() != name)
        return false;
    if (version.isEmpty())
        return true;
    return PackageManagerCore::versionMatches(component->value(QStringLiteral("Version")), version);
}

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
    if (!expression.isValid())
        return {};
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
    if (identifier.isEmpty())
        return nullptr;
    if (d->componentsByName.isEmpty()) {
        const QList<Component *> all = components(RootItems | DescendantItems | UpdaterDependencyItems);
        d->componentsByName.reserve(all.size());
        for (Component *component : all)
            d->componentsByName.insert(component->name(), component);
    }
    QString name;
    QString version;
    parseNameAndVersion(identifier, &name, &version);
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
    const auto it = std::find_if(components.cbegin(), components.cend(), [&](const Component *component) {
        return componentMatches(component, name, version);
    });
    return it == components.cend() ? nullptr : *it;
}

// Splits at the first ":", else at the first "-".
void PackageManagerCore::parseNameAndVersion(const QString &requirement, QString *name, QString *version)
{
    qsizetype separator = requirement.indexOf(QLatin1Char(':'));
    if (separator < 0)
        separator = requirement.indexOf(QLatin1Char('-'));
    if (name)
        *name = separator < 0 ? requirement : requirement.left(separator);
    if (version)
        *version = separator < 0 ? QString() : requirement.mid(separator + 1);
}

QStringList PackageManagerCore::parseNames(const QStringList &requirements)
{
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
    if (!name.contains(QLatin1Char(':')) && name.contains(QLatin1Char('-')))
        return name + QLatin1Char(':');
    return name;
}

// "=" compares the texts, "<" and ">" the versions; one satisfied sign of
// the run suffices.
bool PackageManagerCore::versionMatches(const QString &version, const QString &requirement)
{
    static const QRegularExpression compEx(QStringLiteral("^([<=>]+)(.*)$"));
    const QRegularExpressionMatch match = compEx.match(requirement);
    const QString comparator = match.hasMatch() ? match.captured(1) : QStringLiteral("=");
    const QString required = match.hasMatch() ? match.captured(2) : requirement;

    if (comparator.contains(QLatin1Char('=')) && version == required)
        return true;
    if (comparator.contains(QLatin1Char('<')) && ZvUpdater::compareVersion(required, version) > 0)
        return true;
    return comparator.contains(QLatin1Char('>')) && ZvUpdater::compareVersion(required, version) < 0;
}

// The start signal empties the model before the old components go; the
// finish signal hands it the new roots.
template <typename Start, typename Finish>
static void connectModelResets(const PackageManagerCore *core, ComponentModel *model, Start start,
    Finish finish)
{
    QObject::connect(core, start, core, [model] { model->reset(); }, Qt::DirectConnection);
    QObject::connect(core, finish, model, &ComponentModel::reset);
}

// A model requested after the lists were built stays empty until the next
// finish signal.
ComponentModel *PackageManagerCore::defaultComponentModel() const
{
    QMutexLocker locker(globalModelMutex());
    if (!d->defaultComponentModel) {
        d->defaultComponentModel = componentModel(const_cast<PackageManagerCore *>(this),
            QStringLiteral("AllComponentsModel"));
        connectModelResets(this, d->defaultComponentModel, &PackageManagerCore::startAllComponentsReset,
            &PackageManagerCore::finishAllComponentsReset);
    }
    return d->defaultComponentModel;
}

ComponentModel *PackageManagerCore::updaterComponentModel() const
{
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
        d->componentSortFilterProxyModel->setRecursiveFilteringEnabled(true);
        d->componentSortFilterProxyModel->setFilterCaseSensitivity(Qt::CaseInsensitive);
    }
    return d->componentSortFilterProxyModel;
}

ComponentAlias *PackageManagerCore::aliasByName(const QString &name) const
{
    return d->aliasesByName.value(name);
}

void PackageManagerCore::addAliasSource(const AliasSource &source)
{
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

// The install actions and the finished signal follow a failed solve too.
bool PackageManagerCore::calculateComponentsToInstall()
{
    emit aboutCalculateComponentsToInstall();
    d->clearInstallerCalculator();
    const bool solved = d->installerCalculator()->solve();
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
    const QSet<QString> installing = d->installerCalculator()->resolvedComponentNames();
    UninstallerCalculator *calculator = d->uninstallerCalculator();

    QList<Component *> requested;
    const QHash<QString, ComponentPair> &replacements = d->componentsToReplace();
    const QList<Component *> replaced = components(ReplacementItems);
    for (const Component *component : replaced) {
        const auto it = replacements.constFind(component->name());
        if (it == replacements.cend() || !installing.contains(it->first->name()))
            continue;
        calculator->insertResolution(it->second, CalculatorBase::ReplacedByComponent, it->first->name());
        requested.append(it->second);
    }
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
    d->clearInstallerCalculator();
    d->clearUninstallerCalculator();
    if (!calculateComponentsToInstall())
        return false;
    if (!isInstaller() && !calculateComponentsToUninstall())
        return false;
    const QList<Component *> roots = components(RootItems);
    for (Component *component : roots)
        component->updateUncompressedSize();
    return true;
}

QList<Component *> PackageManagerCore::orderedComponentsToInstall() const
{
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
    return QStringLiteral("<li> %1 </li>").arg(text.toHtmlEscaped());
}

// Names, reasons and error texts come from catalogues: they are escaped.
QString PackageManagerCore::componentResolveReasons() const
{
    static const QString errorHeading = QStringLiteral("<h2><font color=\"red\">%1</font></h2><ul>");
    static const QString closeList = QStringLiteral("</ul>");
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

    QString lastReason;
    const QList<Component *> installed = orderedComponentsToInstall();
    for (Component *component : installed) {
        const QString reason = installReason(component);
        if (reason != lastReason) {
            if (!lastReason.isEmpty())
                html += closeList;
            html += QStringLiteral("<h3>%1</h3><ul>").arg(reason.toHtmlEscaped());
            lastReason = reason;
        }
        html += listItem(component->name());
    }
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
    if (isUpdater())
        return {};
    QList<ComponentAlias *> marked;
    for (ComponentAlias *alias : std::as_const(d->aliasesByName)) {
        if (alias->isSelected())
            marked.append(alias);
    }
    return marked;
}

// Components already installed bring no licence to accept in maintenance.
bool PackageManagerCore::hasLicenses() const
{
    const bool maintainer = isMaintainer();
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (const Component *component : toInstall) {
        if (maintainer && component->isInstalled())
            continue;
        if (!component->licenses().isEmpty())
            return true;
    }
    return false;
}

// A licence is its name and its text: an equal pair is kept once, another
// text under a known name is kept as "name (2)", "name (3)" and so on.
void PackageManagerCore::addLicenseItem(const QHash<QString, QVariantMap> &licenses)
{
    static const QString contentKey = QStringLiteral("content");
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QString content = it.value().value(contentKey).toString();
        QString name = it.key();
        bool known = false;
        for (int number = 2; d->licenseItems.contains(name); ++number) {
            known = d->licenseItems.value(name).value(contentKey).toString() == content;
            if (known)
                break;
            name = QStringLiteral("%1 (%2)").arg(it.key()).arg(number);
        }
        if (!known)
            d->licenseItems.insert(name, it.value());
    }
}

void PackageManagerCore::clearLicenses()
{
    d->licenseItems.clear();
}

QHash<QString, QMap<QString, QString>> PackageManagerCore::sortedLicenses() const
{
    QHash<QString, QMap<QString, QString>> sorted;
    for (auto it = d->licenseItems.cbegin(); it != d->licenseItems.cend(); ++it) {
        const QString priority = it.value().value(QStringLiteral("priority")).toString();
        sorted[priority].insert(it.key(), it.value().value(QStringLiteral("content")).toString());
    }
    return sorted;
}

void PackageManagerCore::appendRootComponent(Component *component)
{
    d->componentsByName.clear();
    d->rootComponents.append(component);
    emit componentAdded(component);
}

void PackageManagerCore::restoreCheckState()
{
    d->restoreCheckState();
}

void PackageManagerCore::createLocalDependencyHash(const QString &component, const QString &dependencies) const
{
    d->createLocalDependencyHash(component, dependencies);
}

void PackageManagerCore::createAutoDependencyHash(const QString &component, const QString &oldDependencies,
    const QString &newDependencies) const
{
    d->createAutoDependencyHash(component, oldDependencies, newDependencies);
}

// Patterns of the headless commands ignore case and match anywhere; an
// invalid pattern matches nothing.
static QRegularExpression commandPattern(const QString &pattern)
{
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
}

static bool patternMatches(const QRegularExpression &pattern, const QString &text)
{
    return pattern.isValid() && pattern.match(text).hasMatch();
}

// Known remote packages are searched as they are; a filter needs a value.
bool PackageManagerCore::listAvailablePackages(const QString &regexp,
    const QHash<QString, QString> &filters)
{
    setPackageViewer();
    d->enableAllCategories();
    qCDebug(lcInstallerInstallLog) << "Searching packages with regular expression:" << regexp;
    const ComponentModel *model = defaultComponentModel();

    QList<ZvUpdater::Update *> packages;
    if (d->updatesFetched) {
        packages = d->remotePackages();
    } else {
        d->fetchMetaInformationFromRepositories();
        d->addUpdateResourcesFromRepositories(false);
        packages = d->remotePackages();
        if (!fetchAllPackages(packages, {})) {
            qCWarning(lcInstallerInstallLog) << "There was a problem with loading the package data.";
            return false;
        }
    }

    const QRegularExpression pattern = commandPattern(regexp);
    QList<QPair<QString, QRegularExpression>> valuePatterns;
    for (auto it = filters.cbegin(); it != filters.cend(); ++it)
        valuePatterns.append({ it.key(), commandPattern(it.value()) });

    QList<ZvUpdater::Update *> selected;
    for (ZvUpdater::Update *package : std::as_const(packages)) {
        const QString name = package->data(scName).toString();
        const Component *component = componentByName(name);
        if (!component || !model->indexFromComponentName(component->treeName()).isValid())
            continue;
        if (!patternMatches(pattern, name))
            continue;
        const bool accepted = std::all_of(valuePatterns.cbegin(), valuePatterns.cend(),
            [component](const QPair<QString, QRegularExpression> &filter) {
                const QString value = component->value(filter.first);
                return !value.isEmpty() && patternMatches(filter.second, value);
            });
        if (accepted)
            selected.append(package);
    }

    if (selected.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No matching packages found.";
        return false;
    }
    LoggingHandler::instance().printPackageInformation(selected, d->localInstalledPackages());
    return true;
}

// Only the alias definitions known so far are searched; nothing is fetched.
bool PackageManagerCore::listAvailableAliases(const QString &regexp)
{
    setPackageViewer();
    d->enableAllCategories();
    qCDebug(lcInstallerInstallLog) << "Searching aliases with regular expression:" << regexp;
    if (!d->buildComponentAliases())
        return false;

    const QRegularExpression pattern = commandPattern(regexp);
    QList<ComponentAlias *> selected;
    for (ComponentAlias *alias : std::as_const(d->aliasesByName)) {
        if (patternMatches(pattern, alias->name())
                && (!alias->isVirtual() || virtualComponentsVisible())) {
            selected.append(alias);
        }
    }
    if (selected.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No matching package aliases found.";
        return false;
    }
    LoggingHandler::instance().printAliasInformation(selected);
    return true;
}

// The document is printed even when nothing matches.
void PackageManagerCore::listInstalledPackages(const QString &regexp)
{
    setPackageViewer();
    const QMap<QString, ZvUpdater::LocalPackage> installed = d->localInstalledPackages();
    if (!regexp.isEmpty())
        qCDebug(lcInstallerInstallLog) << "Searching packages with regular expression:" << regexp;

    const QRegularExpression pattern = commandPattern(regexp);
    QList<ZvUpdater::LocalPackage> selected;
    for (const ZvUpdater::LocalPackage &package : installed) {
        if (patternMatches(pattern, package.name))
            selected.append(package);
    }
    LoggingHandler::instance().printLocalPackageInformation(selected);
}

PackageManagerCore::Status PackageManagerCore::searchAvailableUpdates()
{
    setUpdater();
    d->enableAllCategories();
    if (fetchRemotePackagesTree()) {
        const QList<Component *> updates = components(RootItems);
        if (updates.isEmpty())
            qCWarning(lcInstallerInstallLog) << "There are currently no updates available.";
        else
            LoggingHandler::instance().printUpdateInformation(updates);
    } else {
        qCWarning(lcInstallerInstallLog) << error();
    }
    return status();
}

// Outside the installer, names that are all installed already end here.
PackageManagerCore::Status PackageManagerCore::installSelectedComponentsSilently(
    const QStringList &components)
{
    if (!isInstaller()) {
        setPackageManager();
        const QMap<QString, ZvUpdater::LocalPackage> installed = d->localInstalledPackages();
        QStringList names = components + installed.keys();
        names.removeDuplicates();
        if (names.size() == installed.size()) {
            qCDebug(lcInstallerInstallLog) << "Components already installed.";
            return Canceled;
        }
    }
    return Status(d->fetchComponentsAndInstall(components));
}

// A failed fetch ends with its own status and its logged text; a fetch
// that found nothing leaves nothing to install, whatever the model held.
PackageManagerCore::Status PackageManagerCore::installDefaultComponentsSilently()
{
    d->commandLineDefaultInstall = true;
    const ComponentModel *model = defaultComponentModel();
    const bool fetched = fetchRemotePackagesTree();
    if (!fetched && d->status == Failure)
        return status();
    if (!fetched || model->checkedState().testFlag(ComponentModel::ModelStateFlag::AllUnchecked)) {
        qCDebug(lcInstallerInstallLog) << "No components available for default installation.";
        setCanceled();
    } else if (d->calculateComponentsAndRun()) {
        qCDebug(lcInstallerInstallLog) << "Components installed successfully.";
    }
    return status();
}

static void setCheckState(ComponentModel *model, const Component *component, Qt::CheckState state)
{
    model->setData(model->indexFromComponentName(component->treeName()), int(state),
        Qt::CheckStateRole);
}

// A pending essential or forced update is run on its own, whatever names
// were given.
PackageManagerCore::Status PackageManagerCore::updateComponentsSilently(
    const QStringList &componentsToUpdate)
{
    setUpdater();
    ComponentModel *model = updaterComponentModel();
    if (!componentsToUpdate.isEmpty()) {
        bool fallbackReposFetched = false;
        if (!fetchPackagesWithFallbackRepositories(componentsToUpdate, fallbackReposFetched)) {
            if (d->status == NoPackagesFound) {
                qCDebug(lcInstallerInstallLog)
                    << "No components available for update with the current selection.";
                d->setStatus(Canceled);
            }
            return status();
        }
    } else {
        d->enableAllCategories();
        if (!fetchRemotePackagesTree() && d->status == Failure)
            return status();
    }

    const QList<Component *> marked = componentsMarkedForInstallation();
    if (marked.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No updates available.";
        setCanceled();
        return status();
    }
    const bool essentialUpdate = std::count_if(marked.cbegin(), marked.cend(),
        [](const Component *component) {
            return isTrueText(component->value(scEssential)) || component->isForcedUpdate();
        }) > 0;

    if (!essentialUpdate) {
        QList<Component *> selected;
        for (Component *component : marked) {
            if (componentsToUpdate.isEmpty()) {
                setCheckState(model, component, Qt::Checked);
                continue;
            }
            for (const QString &name : componentsToUpdate) {
                if (name == component->name())
                    selected.append(component);
                else
                    setCheckState(model, component, Qt::Unchecked);
            }
        }
        if (!componentsToUpdate.isEmpty() && selected.isEmpty()) {
            qCDebug(lcInstallerInstallLog) << "No updates available for selected components.";
            return Canceled;
        }
        for (const Component *component : std::as_const(selected))
            setCheckState(model, component, Qt::Checked);
    }

    if (d->calculateComponentsAndRun()) {
        if (essentialUpdate) {
            qCDebug(lcInstallerInstallLog) << "Essential components updated successfully. "
                "Please restart maintenancetool to update other components.";
        } else {
            qCDebug(lcInstallerInstallLog) << "Components updated successfully.";
        }
    }
    return status();
}

// Nothing deselected after a good fetch is a refusal, not a run.
PackageManagerCore::Status PackageManagerCore::uninstallComponentsSilently(
    const QStringList &components)
{
    if (components.isEmpty()) {
        qCDebug(lcInstallerInstallLog) << "No components selected for uninstallation.";
        return Canceled;
    }
    ComponentModel *model = defaultComponentModel();
    if (!fetchLocalPackagesTree())
        return status();

    bool deselected = false;
    for (const QString &name : components) {
        const Component *component = componentByName(name);
        if (!component) {
            qCWarning(lcInstallerInstallLog).noquote() << QLatin1String("Cannot uninstall component ")
                + name + QLatin1String(". Component not found in install tree.");
            continue;
        }
        if (componentUninstallableFromCommandLine(component->name())) {
            setCheckState(model, component, Qt::Unchecked);
            deselected = true;
        }
    }
    if (!deselected)
        return Canceled;
    if (d->calculateComponentsAndRun())
        qCDebug(lcInstallerInstallLog) << "Components uninstalled successfully";
    return status();
}

PackageManagerCore::Status PackageManagerCore::removeInstallationSilently()
{
    setCompleteUninstallation(true);
    qCDebug(lcInstallerInstallLog) << "Complete uninstallation was chosen.";
    if (d->autoConfirmCommand || d->askUserConfirmCommand())
        return run() ? Success : Failure;
    qCDebug(lcInstallerInstallLog) << "Uninstallation aborted.";
    return status();
}

PackageManagerCore::Status PackageManagerCore::createOfflineInstaller(
    const QStringList &componentsToAdd, HybridInstaller hybrid)
{
    setOfflineGenerator();
    d->setHybridInstaller(hybrid);
    return Status(d->fetchComponentsAndInstall(componentsToAdd));
}

bool PackageManagerCore::clearLocalCache(QString *error)
{
    if (d->metadataJob.clearCache())
        return true;
    if (error)
        *error = d->metadataJob.errorString();
    return false;
}

// Every refusal adds one line to the message; an unstable alias, or one
// that misses optional components before the fallback fetch, stops at once.
bool PackageManagerCore::checkComponentsForInstallation(const QStringList &components,
    QString &errorMessage, bool &unstableAliasFound, bool fallbackReposFetched)
{
    ComponentModel *model = defaultComponentModel();
    bool selected = false;
    const auto refuse = [&errorMessage](const QString &text) {
        errorMessage.append(text + QLatin1Char('\n'));
    };

    for (const QString &name : components) {
        Component *component = componentByName(name);
        if (!component) {
            ComponentAlias *alias = aliasByName(name);
            if (!alias) {
                refuse(tr("Cannot install %1. Component not found.").arg(name));
            } else if (alias->isUnstable()) {
                refuse(tr("Cannot select alias %1. There was a problem loading this alias, so it is "
                          "marked unstable and cannot be selected.").arg(name));
                unstableAliasFound = true;
                setCanceled();
                return false;
            } else if (alias->isVirtual()) {
                refuse(tr("Cannot select %1. Alias is marked virtual, meaning it cannot be selected "
                          "manually.").arg(name));
            } else if (alias->missingOptionalComponents() && !fallbackReposFetched) {
                unstableAliasFound = true;
                setCanceled();
                return false;
            } else {
                alias->setSelected(true);
                selected = true;
            }
            continue;
        }

        const QModelIndex index = model->indexFromComponentName(component->treeName());
        if (index.isValid()) {
            if (!model->data(index, Qt::CheckStateRole).isValid() && !component->forcedInstallation()) {
                if (!component->autoDependencies().isEmpty()) {
                    refuse(tr("Cannot install component %1. Component is installed only as automatic "
                              "dependency to %2.").arg(name, component->autoDependencies().join(QLatin1Char(','))));
                } else if (!component->isCheckable()) {
                    refuse(tr("Cannot install component %1. Component is not checkable, meaning you "
                              "have to select one of the subcomponents.").arg(name));
                } else if (component->isUnstable()) {
                    refuse(tr("Cannot install component %1. There was a problem loading this component, "
                              "so it is marked unstable and cannot be selected.").arg(name));
                }
            } else if (component->isInstalled()) {
                refuse(tr("Component %1 already installed").arg(name));
            } else {
                model->setData(index, int(Qt::Checked), Qt::CheckStateRole);
                selected = true;
            }
        } else if (component->isVirtual()) {
            refuse(tr("Cannot install %1. Component is virtual.").arg(name));
        } else {
            const Component *ancestor = component->parentComponent();
            while (ancestor && !ancestor->isVirtual())
                ancestor = ancestor->parentComponent();
            if (ancestor) {
                refuse(tr("Cannot install %1. Component is a descendant of a virtual component %2.")
                    .arg(name, ancestor->name()));
            } else {
                refuse(tr("Cannot install %1. Component not found.").arg(name));
            }
        }
    }
    if (!selected)
        setCanceled();
    return selected;
}

// Why a component cannot be removed: the first reason that holds.
static void logNotUninstallable(const Component *component)
{
    QString text;
    if (component->forcedInstallation()) {
        text = QLatin1String("Cannot uninstall ForcedInstallation component ") + component->name();
    } else if (!component->autoDependencies().isEmpty()) {
        text = QLatin1String("Cannot uninstall component ") + component->name()
            + QLatin1String(" because it is added as auto dependency to ")
            + component->autoDependencies().join(QLatin1Char(','));
    } else if (component->isVirtual() && !PackageManagerCore::virtualComponentsVisible()) {
        text = QLatin1String("Cannot uninstall virtual component ") + component->name();
    } else {
        text = QLatin1String("Cannot uninstall component ") + component->name();
    }
    qCWarning(lcInstallerInstallLog).noquote() << text;
}

// Every descendant must be removable too, each checked once, below its
// parent and after its earlier siblings; the warning names the first reason
// that holds for the first one that cannot go.
bool PackageManagerCore::componentUninstallableFromCommandLine(const QString &componentName)
{
    const Component *top = componentByName(componentName);
    if (!top)
        return false;

    struct Walk
    {
        const Component *component;
        int next;
    };
    std::vector<Walk> walks{ { top, 0 } };
    const ComponentModel *model = defaultComponentModel();
    while (!walks.empty()) {
        Walk &walk = walks.back();
        if (walk.next < walk.component->childCount()) {
            const Component *child = walk.component->childAt(walk.next++);
            walks.push_back({ child, 0 });
            continue;
        }
        const Component *component = walk.component;
        walks.pop_back();
        const QModelIndex index = model->indexFromComponentName(component->treeName());
        if (!model->data(index, Qt::CheckStateRole).isValid()) {
            logNotUninstallable(component);
            return false;
        }
    }
    return true;
}

// A script may start a job; the members the job runs are not called by
// that script.
bool PackageManagerCore::runInstaller()
{
    return ScriptEngine::runCalledMember([this] { return d->runInstaller(); });
}

bool PackageManagerCore::runUninstaller()
{
    return ScriptEngine::runCalledMember([this] { return d->runUninstaller(); });
}

bool PackageManagerCore::runPackageUpdater()
{
    return ScriptEngine::runCalledMember([this] { return d->runPackageUpdater(); });
}

bool PackageManagerCore::runOfflineGenerator()
{
    return ScriptEngine::runCalledMember([this] { return d->runOfflineGenerator(); });
}

void PackageManagerCore::interrupt()
{
    setCanceled();
    emit installationInterrupted();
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
    const QList<Component *> all = components(RootItems | DescendantItems
        | UpdaterDependencyItems | ReplacementItems);
    for (Component *component : all)
        component->languageChanged();
}

void PackageManagerCore::setCompleteUninstallation(bool complete)
{
    d->completeUninstallation = complete;
}

void PackageManagerCore::cancelMetaInfoJob()
{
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
