#include "signalinterrupter.h"

#include <common/consolereadscope.h>
#include <common/globals.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

namespace {

enum class State { Idle, Running, Canceling };

// Read and written by the handler on whichever thread takes the signal.
int s_pipe[2] = { -1, -1 };
std::atomic<State> s_state = State::Idle;
std::atomic<int> s_pending = 0;
std::atomic<bool> s_runStarted = false;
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

template <size_t Size>
void sayOnStandardError(const char (&text)[Size])
{
    const ssize_t written = write(STDERR_FILENO, text, Size - 1);
    Q_UNUSED(written)
}

void sayRollingBack(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT:
        sayOnStandardError("Received SIGINT while canceling. The rollback goes on; the run ends when it is done.\n");
        break;
    case SIGTERM:
        sayOnStandardError("Received SIGTERM while canceling. The rollback goes on; the run ends when it is done.\n");
        break;
    default:
        sayOnStandardError("Received SIGHUP while canceling. The rollback goes on; the run ends when it is done.\n");
        break;
    }
}

QLatin1String signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT:
        return QLatin1String("SIGINT");
    case SIGTERM:
        return QLatin1String("SIGTERM");
    default:
        return QLatin1String("SIGHUP");
    }
}

// Only async-signal-safe calls: the event loop does the work.
void handleSignal(int signalNumber)
{
    const int savedErrno = errno;
    State running = State::Running;
    if (!s_state.compare_exchange_strong(running, State::Canceling) && running == State::Canceling) {
        sayRollingBack(signalNumber);
        errno = savedErrno;
        return;
    }
    int none = 0;
    s_pending.compare_exchange_strong(none, signalNumber);
    if (!Karvo::ConsoleReadScope::deferSignal(signalNumber) || !wakeEventLoop())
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

SignalInterrupter::SignalInterrupter(Karvo::PackageManagerCore *core)
    : m_core(core)
{
    install();
    if (s_pipe[0] < 0)
        return;
    auto *notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalInterrupter::onSignalReceived);
    connect(core, &Karvo::PackageManagerCore::statusChanged, this, &SignalInterrupter::onStatusChanged,
        Qt::DirectConnection);
    onStatusChanged(core->status());
}

SignalInterrupter::~SignalInterrupter()
{
    State running = State::Running;
    s_state.compare_exchange_strong(running, State::Idle);
}

bool SignalInterrupter::canceledBeforeRun()
{
    if (!m_canceledBeforeRun && !s_runStarted) {
        if (const int signalNumber = s_pending.exchange(0)) {
            Karvo::ConsoleReadScope::signalHandled();
            qCWarning(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("Received %1, canceling.")
                .arg(signalName(signalNumber));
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
        State running = State::Running;
        s_state.compare_exchange_strong(running, State::Idle);
    }
}

void SignalInterrupter::onSignalReceived()
{
    char byte = 0;
    while (read(s_pipe[0], &byte, 1) == 1) {
    }
    if (s_pending == 0)
        return;
    if (m_core->status() == Karvo::PackageManagerCore::Running && s_state != State::Idle) {
        s_state = State::Canceling;
        const int signalNumber = s_pending.exchange(0);
        Karvo::ConsoleReadScope::signalHandled();
        qCWarning(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("Received %1, canceling. "
            "The run rolls back what it did before it ends.").arg(signalName(signalNumber));
        m_core->interrupt();
    } else {
        // The run ended before the loop took the signal: it waits for the next.
        State canceling = State::Canceling;
        s_state.compare_exchange_strong(canceling, State::Idle);
    }
    if (!m_interrupted) {
        m_interrupted = true;
        emit interrupted();
    }
}
