#include "packagemanagercore.h"
#include "packagemanagercore_p.h"
#include "progresscoordinator.h"

#include <common/binarycontent.h>
#include <components/aliassource.h>
#include <components/componentalias.h>
#include <components/componentmodel.h>
#include <components/componentsortfilterproxymodel.h>
#include <components/installercalculator.h>
#include <components/uninstallercalculator.h>
#include <common/errors.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <common/messageboxhandler.h>
#include <common/plainverbosewriteroutput.h>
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
    if (!isUninstaller() && !(isInstaller() && status() == Canceled)) {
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
    std::unique_ptr<ZvUpdater::UpdateOperation> operation(
        ZvUpdater::UpdateOperationFactory::instance().create(name, this));
    if (!operation)
        return false;

    operation->setArguments(replaceVariables(arguments));
    operation->backup();
    if (PackageManagerCorePrivate::performOperationThreaded(operation.get()))
        return true;
    PackageManagerCorePrivate::performOperationThreaded(operation.get(), ZvUpdater::UpdateOperation::Undo);
    return false;
}

// A shared library anywhere in the directories wins over a static one.
QString PackageManagerCore::findLibrary(const QString &name, const QStringList &paths)
{
    static const QStringList defaultPaths = { QStringLiteral("/lib"), QStringLiteral("/usr/lib"),
        QStringLiteral("/usr/local/lib"), QStringLiteral("/opt/local/lib") };
    const QStringList &directories = paths.isEmpty() ? defaultPaths : paths;
    const QString shared = findPath(QStringLiteral("lib%1.so").arg(name), directories);
    if (!shared.isEmpty())
        return shared;
    return findPath(QStringLiteral("lib%1.a").arg(name), directories);
}

// The first file matching the name filter in the first directory that has one.
QString PackageManagerCore::findPath(const QString &name, const QStringList &paths)
{
    for (const QString &path : paths) {
        const QDir directory(path);
        const QStringList matches = directory.entryList(QStringList(name),
            QDir::Files | QDir::Hidden, QDir::NoSort);
        if (!matches.isEmpty())
            return directory.absoluteFilePath(matches.first());
    }
    return QString();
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

// Whether the native settings named "HKEY_CLASSES_ROOT", relative to the
// current directory, hold the extension's key.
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

bool PackageManagerCore::isFileExtensionRegistered(const QString &extension) const
{
    const QSettingsWrapper settings(QStringLiteral("HKEY_CLASSES_ROOT"), QSettings::NativeFormat);
    return settings.value(QStringLiteral(".%1/Default").arg(extension)).isValid();
}

bool PackageManagerCore::fileExists(const QString &filePath) const
{
    return QFileInfo::exists(filePath);
}

QString PackageManagerCore::readFile(const QString &filePath, const QString &codecName) const
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextCodec *codec = codecByName(codecName);
    if (!codec)
        return QString();
    return codec->toUnicode(file.readAll());
}

// Null at the end of input; empty at once outside a command-line run.
QString PackageManagerCore::readConsoleLine(const QString &title, qint64 maxlen) const
{
    if (!isCommandLineInstance())
        return QString();
    if (!title.isEmpty())
        qDebug().noquote() << title;
    if (LoggingHandler::instance().outputRedirected())
        throw Error(tr("User input is required but the output device is not associated with a terminal."));
    return readStandardInputLine(maxlen);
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
    return gainRights(isCommandLineInstance());
}

void PackageManagerCore::dropAdminRights()
{
    RemoteClient::instance().setActive(false);
}

bool PackageManagerCore::hasAdminRights() const
{
    return AdminAuthorization::hasAdminRights() || RemoteClient::instance().isActive();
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

        const bool gainedAdminRights = !d->directoryWritable(d->targetDir()) && gainAdminRights();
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

QMap<QString, ZvUpdater::LocalPackage> PackageManagerCore::localInstalledPackages()
{
    return d->localInstalledPackages();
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

bool PackageManagerCore::runInstaller()
{
    return d->runInstaller();
}

bool PackageManagerCore::runUninstaller()
{
    return d->runUninstaller();
}

bool PackageManagerCore::runPackageUpdater()
{
    return d->runPackageUpdater();
}

bool PackageManagerCore::runOfflineGenerator()
{
    return d->runOfflineGenerator();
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
