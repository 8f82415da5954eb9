// What the core offers scripts: wizard requests, unattended answers, processes and files.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <common/consolereadscope.h>
#include <common/errors.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <common/messageboxhandler.h>
#include <components/scriptengine.h>
#include <remote/qprocesswrapper.h>
#include <remote/qsettingswrapper.h>
#include <updater/compareversion.h>
#include <updater/sysinfo.h>
#include <updater/updateoperation.h>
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


namespace Karvo {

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
// (or when the input fails, or a signal ends the read). The line keeps the
// console's bound (ConsoleReadScope).
// With a positive maxlen at most that many characters are taken; the rest
// of a longer line stays for the next read.
static QString readStandardInputLine(qint64 maxlen)
{
    ConsoleReadScope reading;
    std::string line;
    if (reading.readLine(&line, maxlen) != ConsoleReadScope::Read)
        return QString();
    return QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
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

// Null at the end of input; empty at once outside a command-line run. A
// canceled run shows no question: the read answers it as canceled.
QString PackageManagerCore::readConsoleLine(const QString &title, qint64 maxlen) const
{
    return ScriptEngine::runCalledMember([&] {
        if (!isCommandLineInstance())
            return QString();
        if (!ConsoleReadScope::questionsCanceled()) {
            if (!title.isEmpty())
                qDebug().noquote() << title;
            if (LoggingHandler::instance().outputRedirected()) {
                throw Error(tr("User input is required but the output device is not associated "
                    "with a terminal."));
            }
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

} // namespace Karvo
