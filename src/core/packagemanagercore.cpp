#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <common/errors.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <common/messageboxhandler.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <remote/qprocesswrapper.h>
#include <updater/filedownloaderfactory.h>
#include <updater/sysinfo.h>
#include <updater/updateoperationfactory.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QRegularExpression>
#include <QTextCodec>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <iostream>

namespace {

// How long execute waits for its program between two rounds of events.
constexpr int ExecuteWaitSlice = 50;

QTextCodec *codecByName(const QString &name)
{
    return QTextCodec::codecForName(name.toLocal8Bit());
}

QString normalizedProcessPath(const QString &path)
{
    return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// One line of standard input without its end, or null at the end of input.
// With a positive maxlen at most that many characters are taken; the rest
// of a longer line stays for the next read.
QString readStandardInputLine(qint64 maxlen)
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
    if (!ended && line.empty() && std::cin.eof())
        return QString();
    if (ended && !line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
}

} // namespace

namespace Karvo {

PackageManagerCore::PackageManagerCore(qint64 magicMarker, const QHash<QString, QString> &params,
        bool commandLineInstance)
    : d(new PackageManagerCorePrivate(this, magicMarker))
{
    d->commandLineInstance = commandLineInstance;
    qRegisterMetaType<Karvo::PackageManagerCore::Status>("Karvo::PackageManagerCore::Status");
    d->initialize(params);
}

PackageManagerCore::~PackageManagerCore() = default;

QString PackageManagerCore::value(const QString &key, const QString &defaultValue, const int &format) const
{
    return d->data.value(key, defaultValue, QSettings::Format(format)).toString();
}

bool PackageManagerCore::containsValue(const QString &key) const
{
    return d->data.contains(key);
}

QString PackageManagerCore::key(const QString &value) const
{
    return d->data.key(value);
}

QString PackageManagerCore::replaceVariables(const QString &text) const
{
    return d->data.replaceVariables(text);
}

PackageManagerCore::Status PackageManagerCore::status() const
{
    return Status(d->status);
}

QString PackageManagerCore::error() const
{
    return d->error;
}

bool PackageManagerCore::isCommandLineInstance() const
{
    return d->commandLineInstance;
}

void PackageManagerCore::setCommandLineInstance(bool commandLineInstance)
{
    d->commandLineInstance = commandLineInstance;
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

QStringList PackageManagerCore::filesForDelayedDeletion() const
{
    return d->filesForDelayedDeletion;
}

void PackageManagerCore::addFilesForDelayedDeletion(const QStringList &files)
{
    d->filesForDelayedDeletion.append(files);
}

// [standard output, exit code]; an empty list when the program does not
// start, a codec is unknown, or the run is canceled while the program runs.
QList<QVariant> PackageManagerCore::execute(const QString &program, const QStringList &arguments,
    const QString &stdIn, const QString &stdInCodec, const QString &stdOutCodec) const
{
    QStringList replacedArguments;
    for (const QString &argument : arguments)
        replacedArguments.append(replaceVariables(argument));

    QProcessWrapper process;
    process.start(replaceVariables(program), replacedArguments,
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
    QStringList replacedArguments;
    for (const QString &argument : arguments)
        replacedArguments.append(replaceVariables(argument));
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
    if (!d->commandLineInstance)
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

void PackageManagerCore::setCanceled()
{
    d->setStatus(Canceled);
}

} // namespace Karvo
