/*
 * Runs an external program when the operation is performed and, if one is given, another when it
 * is undone. One argument list holds both commands, divided by the entry UNDOEXECUTE; each side is
 * cut out, has its variables replaced and goes to Private::run(). That strips the optional
 * settings, starts the program, waits for its end, passes output on and turns the exit code into a
 * result. An undo whose arguments hold outdated values may be run once more with current ones.
 * Cancel requests arrive through both an atomic flag and a signal.
 */
#include "elevatedexecuteoperation.h"

#include <common/globals.h>
#include <core/packagemanagercore.h>
#include <remote/qprocesswrapper.h>
#include <remote/remoteclient.h>
#include <updater/environment.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>

#include <atomic>
#include <climits>

namespace Karvo {

static const QString scUndoExecute = QStringLiteral("UNDOEXECUTE");

// Names the C library drops from the environment of set-user-ID programs.
static bool isUnsafeForElevatedChild(const QString &name)
{
    static const QStringList unsafe = { QStringLiteral("GCONV_PATH"), QStringLiteral("GETCONF_DIR"),
        QStringLiteral("GLIBC_TUNABLES"), QStringLiteral("HOSTALIASES"), QStringLiteral("LOCALDOMAIN"),
        QStringLiteral("LOCPATH"), QStringLiteral("MALLOC_TRACE"), QStringLiteral("NIS_PATH"),
        QStringLiteral("NLSPATH"), QStringLiteral("RESOLV_HOST_CONF"), QStringLiteral("RES_OPTIONS"),
        QStringLiteral("TMPDIR"), QStringLiteral("TZDIR") };
    // The prefix covers the whole family, such as LD_PRELOAD and LD_LIBRARY_PATH; the other names
    // must match exactly.
    return name.startsWith(QLatin1String("LD_")) || unsafe.contains(name);
}

// Takes the first argument that contains the marker in any case, removes
// every argument equal to it and returns it without the marker; null when
// none contains the marker.
static QString takeMarkedArgument(QStringList *arguments, const QString &marker)
{
    for (const QString &argument : std::as_const(*arguments)) {
        if (!argument.contains(marker, Qt::CaseInsensitive))
            continue;
        // A copy, because the reference points into the list that removeAll() changes. The return
        // below ends the loop before it could go on over the changed list.
        const QString found = argument;
        arguments->removeAll(found);
        QString value = found;
        value.remove(marker, Qt::CaseInsensitive);
        return value;
    }
    return QString();
}

// The exit codes a first argument like "{0,3010}" allows, removed from the
// list; only 0 without such a group.
static QList<int> takeAllowedExitCodes(QStringList *arguments)
{
    static const QRegularExpression group(QStringLiteral("^\\{(-?\\d+(,-?\\d+)*)\\}$"));
    // value(0) gives an empty string for an empty list, which doesn't match. The group must fill
    // the whole argument: "{0,3010}" yields 0 and 3010, while "{0, 3010}" with a space is left in
    // place as an ordinary argument.
    const QRegularExpressionMatch match = group.match(arguments->value(0));
    if (!match.hasMatch())
        return { 0 };
    QList<int> codes;
    const QStringList items = match.captured(1).split(QLatin1Char(','));
    for (const QString &item : items)
        codes.append(item.toInt());
    arguments->removeFirst();
    return codes;
}

class ElevatedExecuteOperation::Private
{
public:
    enum RunResult {
        Succeeded,
        Failed,
        // The run failed, but the caller's arguments were changed in place, so another attempt can
        // differ. Only an undo gets this.
        RunAgain
    };

    explicit Private(ElevatedExecuteOperation *qq)
        : q(qq)
    {}

    RunResult run(QStringList &arguments, OperationType type);
    bool needsRerunWithReplacedVariables(QStringList &arguments, OperationType type);
    void readProcessOutput();
    void setErrorMessage(const QString &message);

    QStringList replaced(const QStringList &arguments) const;
    QStringList childEnvironment() const;
    bool waitOffMainThread(bool cancelable);

    ElevatedExecuteOperation *const q;
    // Points to the wrapper on the stack of run() and is null outside it.
    QProcessWrapper *process = nullptr;
    bool showStandardError = false;
    QString customErrorMessage;
    // Atomic because cancelOperation() may be called on another thread than the one waiting in
    // run().
    std::atomic<bool> cancelRequested { false };
};

void ElevatedExecuteOperation::Private::setErrorMessage(const QString &message)
{
    q->setErrorString(customErrorMessage.isEmpty() ? message : customErrorMessage);
}

QStringList ElevatedExecuteOperation::Private::replaced(const QStringList &arguments) const
{
    PackageManagerCore *const core = q->packageManager();
    return core && q->requiresUnreplacedVariables() ? core->replaceVariables(arguments) : arguments;
}

// The installer's environment with the overlay applied; while the server
// runs the program, without what could change how it is loaded.
QStringList ElevatedExecuteOperation::Private::childEnvironment() const
{
    QProcessEnvironment environment =
        ZvUpdater::Environment::instance().applyTo(QProcessEnvironment::systemEnvironment());
    if (RemoteClient::instance().isActive()) {
        // keys() returns a separate list, so removing entries doesn't disturb the loop.
        const QStringList names = environment.keys();
        for (const QString &name : names) {
            if (isUnsafeForElevatedChild(name))
                environment.remove(name);
        }
    }
    return environment.toStringList();
}

// Waits in short slices so that output is passed on, a cancel request is
// heard when cancelable and the wrapper's own timers run; no limit on the
// program itself.
bool ElevatedExecuteOperation::Private::waitOffMainThread(bool cancelable)
{
    if (!process->waitForStarted(-1))
        return false;
    while (process->state() != QProcess::NotRunning) {
        process->waitForFinished(100);
        QCoreApplication::processEvents();
        // exchange() reads and clears the flag in one step, so one request leads to one cancel()
        // call here.
        if (cancelable && cancelRequested.exchange(false))
            process->cancel();
    }
    return true;
}

ElevatedExecuteOperation::Private::RunResult ElevatedExecuteOperation::Private::run(
    QStringList &arguments, OperationType type)
{
    // The settings are taken from a copy. The caller's list keeps them, because a second undo run
    // has to find them again.
    QStringList args = arguments;
    const QString workingDirectory = takeMarkedArgument(&args, QStringLiteral("workingdirectory="));
    const QString errorMessage = takeMarkedArgument(&args, QStringLiteral("errormessage="));
    if (!errorMessage.isNull())
        customErrorMessage = errorMessage;
    // This must be last and the exit code group first only after the marked settings are gone.
    // From "{0,3010}", "workingdirectory=/opt/a", "tool", "-v", "showStandardError" the program
    // "tool" with the argument "-v" remains.
    if (!args.isEmpty() && args.last().endsWith(QLatin1String("showStandardError"))) {
        showStandardError = true;
        args.removeLast();
    }
    const QList<int> allowedExitCodes = takeAllowedExitCodes(&args);
    // The caller's count check doesn't cover this: a list of settings alone is empty by now, and
    // takeFirst() below needs an entry.
    if (args.isEmpty()) {
        q->setError(InvalidArguments, q->argumentCountError(0, 1, INT_MAX));
        return Failed;
    }

    const QString callString = args.join(QLatin1Char(' '));
    // A trailing "&" starts the program and returns at once: its exit code isn't checked, no
    // output is passed on and no ExitCode value is stored. A lone "&" is taken as the program
    // itself.
    if (args.size() >= 2 && args.last() == QLatin1String("&")) {
        args.removeLast();
        const QString program = args.takeFirst();
        if (QProcessWrapper::startDetached(program, args))
            return Succeeded;
        q->setError(OperationFailed);
        setErrorMessage(tr("Cannot start detached: \"%1\"").arg(callString));
        return Failed;
    }
    const QString program = args.takeFirst();

    QProcessWrapper wrapper;
    process = &wrapper;
    if (!workingDirectory.isEmpty()) {
        wrapper.setWorkingDirectory(workingDirectory);
        qCDebug(lcInstallerInstallLog) << "ElevatedExecuteOperation setWorkingDirectory:" << workingDirectory;
    }
    wrapper.setEnvironment(childEnvironment());
    if (showStandardError)
        wrapper.setProcessChannelMode(QProcessWrapper::MergedChannels);

    const bool onMainThread = QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread();
    // An undo program, once started, runs to its end: a cancel of the run
    // takes effect after it, so that its component goes whole.
    const bool cancelable = type == Perform;
    QEventLoop loop;
    if (cancelable)
        QObject::connect(q, &ElevatedExecuteOperation::cancelProcess, &wrapper, &QProcessWrapper::cancel);
    // On the main thread an event loop does the waiting, so other events are still handled while
    // the program runs.
    if (onMainThread)
        QObject::connect(&wrapper, &QProcessWrapper::finished, &loop, &QEventLoop::quit);
    // Direct, so that the output is read on the thread of the wrapper, which need not be the one
    // this operation belongs to.
    QObject::connect(&wrapper, &QProcessWrapper::readyRead, q, [this] { readProcessOutput(); },
        Qt::DirectConnection);

    wrapper.start(program, args, QIODevice::ReadWrite);
    qCDebug(lcInstallerInstallLog).noquote() << program << "started, arguments:" << args.join(QLatin1Char(' '));

    // The two branches return at different moments: on the main thread as soon as the program has
    // started, or after 30 seconds at most; otherwise only once it has ended.
    const bool success = onMainThread ? wrapper.waitForStarted(30000) : waitOffMainThread(cancelable);
    // Catches a request made before the signal was connected above, which only the flag recorded.
    if (onMainThread && success && cancelable && cancelRequested.exchange(false))
        wrapper.cancel();
    RunResult result = Succeeded;
    if (!success) {
        q->setError(OperationFailed);
        setErrorMessage(tr("Cannot start: \"%1\": %2").arg(callString, wrapper.errorString()));
        result = needsRerunWithReplacedVariables(arguments, type) ? RunAgain : Failed;
    }
    // A program that has already ended has sent its finished signal, and a loop entered now would
    // wait for it forever.
    if (onMainThread && wrapper.state() != QProcess::NotRunning)
        loop.exec();
    // Fetches what arrived after the last readyRead, while the wrapper still exists.
    readProcessOutput();

    q->setValue(QStringLiteral("ExitCode"), wrapper.exitCode());
    if (success) {
        // With merged channels, readProcessOutput() has already delivered this text.
        const QByteArray standardError = showStandardError ? QByteArray() : wrapper.readAllStandardError();
        if (!standardError.isEmpty())
            qCWarning(lcInstallerInstallLog).noquote() << QString::fromUtf8(standardError);

        // Tested before the exit code, which means nothing after a crash. A crash is final, for an
        // undo too.
        if (wrapper.exitStatus() == QProcess::CrashExit) {
            q->setError(OperationFailed);
            setErrorMessage(tr("Program crashed: \"%1\"").arg(callString));
            result = Failed;
        } else if (!allowedExitCodes.contains(wrapper.exitCode())) {
            // With "{0,3010}" allowed, 3010 succeeds. A 1 fails a perform, but an undo gets
            // another run if one of its arguments could be replaced.
            if (needsRerunWithReplacedVariables(arguments, type)) {
                result = RunAgain;
            } else {
                q->setError(OperationFailed);
                setErrorMessage(tr("Execution failed (Unexpected exit code: %1): \"%2\"")
                    .arg(QString::number(wrapper.exitCode()), callString));
                result = Failed;
            }
        }
    }
    process = nullptr;
    return result;
}

// Replaces each argument that is the value of a key "<name>_OLD" by the
// value of "<name>"; true when one was replaced. Undo only.
bool ElevatedExecuteOperation::Private::needsRerunWithReplacedVariables(QStringList &arguments,
    OperationType type)
{
    PackageManagerCore *const core = q->packageManager();
    if (type != Undo || !core)
        return false;
    bool changed = false;
    for (QString &argument : arguments) {
        QString key = core->key(argument);
        if (!key.endsWith(QLatin1String("_OLD")))
            continue;
        // Drops the four characters of "_OLD". If an argument equals the value of "TargetDir_OLD",
        // the key becomes "TargetDir" and the argument turns into the current value of that
        // variable. Only whole arguments are matched, not parts of them.
        key.chop(4);
        if (!core->containsValue(key))
            continue;
        argument = core->replaceVariables(QLatin1Char('@') + key + QLatin1Char('@'));
        changed = true;
    }
    return changed;
}

void ElevatedExecuteOperation::Private::readProcessOutput()
{
    if (!process)
        return;
    if (QThread::currentThread() != process->thread())
        qCDebug(lcInstallerInstallLog) << Q_FUNC_INFO
                                       << "can only be called from the same thread as the process is.";
    const QByteArray output = process->readAll();
    if (output.isEmpty())
        return;
    // After a failed start the error is already set, so output read from then on is logged as a
    // warning.
    if (q->error() == OperationFailed)
        qCWarning(lcInstallerInstallLog) << output;
    else
        qCDebug(lcInstallerInstallLog) << output;
    emit q->outputTextChanged(QString::fromLocal8Bit(output));
}

ElevatedExecuteOperation::ElevatedExecuteOperation(PackageManagerCore *core)
    : Operation(core)
    , d(std::make_unique<Private>(this))
{
    setName(QStringLiteral("Execute"));
    // Keeps the variables in the stored arguments; replaced() fills them in just before a run, so
    // an undo uses the values of its own time.
    setRequiresUnreplacedVariables(true);
}

// Defined here, where Private is a complete type, as deleting it through the unique pointer
// requires.
ElevatedExecuteOperation::~ElevatedExecuteOperation() = default;

void ElevatedExecuteOperation::backup()
{
}

bool ElevatedExecuteOperation::performOperation()
{
    if (!checkArgumentCount(1, INT_MAX))
        return false;
    QStringList args = arguments();
    const qsizetype undoIndex = args.indexOf(scUndoExecute);
    // "a", "x", "UNDOEXECUTE", "b" performs "a" with "x" and undoes with "b". Without the marker
    // the whole list is the perform command.
    if (undoIndex >= 0)
        args = args.mid(0, undoIndex);
    args = d->replaced(args);
    return d->run(args, Perform) == Private::Succeeded;
}

bool ElevatedExecuteOperation::undoOperation()
{
    const QStringList all = arguments();
    const qsizetype undoIndex = all.indexOf(scUndoExecute);
    // No undo command was given, which counts as success.
    if (undoIndex < 0 || undoIndex == all.size() - 1)
        return true;
    QStringList args = d->replaced(all.mid(undoIndex + 1));
    Private::RunResult result = d->run(args, Undo);
    if (result == Private::RunAgain) {
        qCDebug(lcInstallerInstallLog).noquote()
            << QStringLiteral("Failed to run undo operation \"%1\" for component %2. Trying again with arguments %3")
                .arg(name(), value(QStringLiteral("component")).toString(), args.join(QLatin1String(", ")));
        // Clears the first attempt's failure, which would otherwise outlast a successful second
        // one. There is no third attempt: another RunAgain counts as failure.
        setError(NoError);
        setErrorString(QString());
        result = d->run(args, Undo);
    }
    return result == Private::Succeeded;
}

bool ElevatedExecuteOperation::testOperation()
{
    return true;
}

void ElevatedExecuteOperation::cancelOperation()
{
    // Set before the signal is sent, so a perform that hasn't connected to it yet still finds the
    // request.
    d->cancelRequested = true;
    emit cancelProcess();
}

} // namespace Karvo

#include "moc_elevatedexecuteoperation.cpp"
