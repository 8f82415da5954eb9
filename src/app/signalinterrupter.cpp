#include "signalinterrupter.h"

#include <common/consolereadscope.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>

#include <QSocketNotifier>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

enum class State { Idle, Running, Canceling, Finishing };

// Read and written by the handler on whichever thread takes the signal.
int s_pipe[2] = { -1, -1 };
std::atomic<State> s_state = State::Idle;
std::atomic<int> s_pending = 0;
std::atomic<int> s_last = 0;
std::atomic<bool> s_runStarted = false;
std::atomic<bool> s_applicationExists = false;
std::atomic<bool> s_heldWhileFinishing = false;
static_assert(std::atomic<State>::is_always_lock_free && std::atomic<int>::is_always_lock_free
    && std::atomic<bool>::is_always_lock_free);

constexpr int scSignals[] = { SIGINT, SIGTERM, SIGHUP };

void endBySignal(int signalNumber)
{
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

bool wakeEventLoop()
{
    const char byte = 0;
    return write(s_pipe[1], &byte, 1) == 1;
}

const char *signalText(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "SIGHUP";
    }
}

// Async-signal-safe.
void say(int signalNumber, const char *rest)
{
    for (const char *text : { "Received ", signalText(signalNumber), rest }) {
        const ssize_t written = write(STDERR_FILENO, text, strlen(text));
        Q_UNUSED(written)
    }
}

// Only async-signal-safe calls: the event loop does the work.
void handleSignal(int signalNumber)
{
    const int savedErrno = errno;
    s_last = signalNumber;
    if (!s_applicationExists) {
        // Nothing is made before the application object exists.
        say(signalNumber, ", canceling.\n");
        _exit(Karvo::PackageManagerCore::Canceled);
    }
    State state = State::Running;
    const bool canceling = s_state.compare_exchange_strong(state, State::Canceling);
    // A cancel is final; a run past its last cancel point finishes.
    if (state != State::Finishing)
        Karvo::ConsoleReadScope::cancelQuestions();
    Karvo::ConsoleReadScope::deferSignal(signalNumber);
    if (!canceling && state != State::Idle) {
        if (state == State::Canceling) {
            say(signalNumber, " while canceling. The rollback goes on; the run ends when it is done.\n");
        } else {
            say(signalNumber, ". The run finishes and cannot be canceled any more.\n");
            s_heldWhileFinishing = true;
        }
        // The event loop answers the question on screen.
        wakeEventLoop();
        errno = savedErrno;
        return;
    }
    int none = 0;
    s_pending.compare_exchange_strong(none, signalNumber);
    if (!wakeEventLoop())
        endBySignal(signalNumber);
    errno = savedErrno;
}

} // namespace

void SignalInterrupter::install()
{
    static bool installed = false;
    if (installed || pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    installed = true;

    struct sigaction handling = {};
    handling.sa_handler = handleSignal;
    handling.sa_flags = SA_RESTART;
    sigemptyset(&handling.sa_mask);
    for (const int signalNumber : scSignals) {
        // A signal the caller ignores stays ignored.
        struct sigaction previous = {};
        if (sigaction(signalNumber, nullptr, &previous) == 0 && !(previous.sa_flags & SA_SIGINFO)
                && previous.sa_handler == SIG_DFL) {
            sigaction(signalNumber, &handling, nullptr);
        }
    }
}

void SignalInterrupter::deferToEventLoop()
{
    s_applicationExists = true;
}

// The event loop's watch on the handlers' pipe, owned by parent; null when
// the handlers could not be installed.
static QSocketNotifier *signalNotifier(QObject *parent)
{
    SignalInterrupter::install();
    SignalInterrupter::deferToEventLoop();
    return s_pipe[0] < 0 ? nullptr : new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, parent);
}

void SignalInterrupter::deleteOnSignal(QObject *object)
{
    if (QSocketNotifier *notifier = signalNotifier(object))
        connect(notifier, &QSocketNotifier::activated, object, &QObject::deleteLater);
}

SignalInterrupter::SignalInterrupter(Karvo::PackageManagerCore *core)
    : m_core(core)
{
    QSocketNotifier *notifier = signalNotifier(this);
    if (!notifier)
        return;
    connect(notifier, &QSocketNotifier::activated, this, &SignalInterrupter::onSignalReceived);
    connect(core, &Karvo::PackageManagerCore::statusChanged, this, &SignalInterrupter::onStatusChanged,
        Qt::DirectConnection);
    core->setLastCancelPointHandler([this] { onRunFinishing(); });
    Karvo::ConsoleReadScope::setInterruptedHandler([this] { onReadInterrupted(); });
    onStatusChanged(core->status());
}

SignalInterrupter::~SignalInterrupter()
{
    m_core->setLastCancelPointHandler(nullptr);
    Karvo::ConsoleReadScope::setInterruptedHandler(nullptr);
    for (State state : { State::Running, State::Finishing })
        s_state.compare_exchange_strong(state, State::Idle);
}

bool SignalInterrupter::canceledBeforeRun()
{
    if (!m_canceledBeforeRun && !s_runStarted) {
        if (const int signalNumber = s_pending.exchange(0)) {
            Karvo::ConsoleReadScope::signalHandled();
            qCWarning(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("Received %1, canceling.")
                .arg(QLatin1String(signalText(signalNumber)));
            m_canceledBeforeRun = true;
        }
    }
    return m_canceledBeforeRun;
}

// Called on the thread that changes the status. A signal that waits for a
// run cancels the one that starts, once the event loop runs.
void SignalInterrupter::onStatusChanged(Karvo::PackageManagerCore::Status status)
{
    if (status == Karvo::PackageManagerCore::Running) {
        s_runStarted = true;
        State idle = State::Idle;
        s_state.compare_exchange_strong(idle, State::Running);
        if (s_pending != 0)
            wakeEventLoop();
    } else {
        for (State state : { State::Running, State::Finishing })
            s_state.compare_exchange_strong(state, State::Idle);
    }
}

// Called on the run's thread at its last cancel point: a signal that the
// event loop has not taken yet cancels the run there.
void SignalInterrupter::onRunFinishing()
{
    State running = State::Running;
    if (s_pending == 0 && s_state.compare_exchange_strong(running, State::Finishing))
        return;
    if (m_core->status() == Karvo::PackageManagerCore::Running
            && (s_pending != 0 || s_state == State::Canceling)) {
        cancelRun();
        emit interrupted();
    }
}

// A console question that a signal answered as canceled: the signal is
// taken now, since the event loop waited meanwhile. Without a run, the
// command ends as canceled.
void SignalInterrupter::onReadInterrupted()
{
    // A read on another thread leaves the signal to the event loop.
    if (QThread::currentThread() != thread())
        return;
    if (s_pending == 0) {
        Karvo::ConsoleReadScope::signalHandled();
        return;
    }
    if (m_core->status() == Karvo::PackageManagerCore::Running && s_state != State::Idle) {
        cancelRun();
    } else {
        const int signalNumber = s_pending.exchange(0);
        Karvo::ConsoleReadScope::signalHandled();
        qCWarning(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("Received %1, canceling.")
            .arg(QLatin1String(signalText(signalNumber)));
        m_canceledBeforeRun = true;
    }
    emit interrupted();
}

// Takes the signal; the run is canceled when it still runs.
void SignalInterrupter::cancelRun()
{
    s_state = State::Canceling;
    const int signalNumber = s_pending.exchange(0);
    Karvo::ConsoleReadScope::signalHandled();
    qCWarning(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("Received %1, canceling. "
        "The run rolls back what it did before it ends.").arg(QLatin1String(signalText(signalNumber
        ? signalNumber : s_last.load())));
    if (m_core->status() == Karvo::PackageManagerCore::Running)
        m_core->interrupt();
}

void SignalInterrupter::onSignalReceived()
{
    char byte = 0;
    while (read(s_pipe[0], &byte, 1) == 1) {
    }
    Karvo::MessageBoxHandler::instance()->cancelOpenBoxes();
    if (s_pending == 0) {
        // Said while canceling or finishing: the question is answered, and
        // a finishing run ends once it is done.
        Karvo::ConsoleReadScope::signalHandled();
        if (s_heldWhileFinishing.exchange(false))
            emit interrupted();
        return;
    }
    // The question that the signal answered may have canceled the run.
    const Karvo::PackageManagerCore::Status status = m_core->status();
    if ((status == Karvo::PackageManagerCore::Running && s_state != State::Idle)
            || (status == Karvo::PackageManagerCore::Canceled && s_state == State::Canceling)) {
        cancelRun();
    } else {
        // The run ended before the loop took the signal: it waits for the next.
        State canceling = State::Canceling;
        s_state.compare_exchange_strong(canceling, State::Idle);
    }
    emit interrupted();
}
