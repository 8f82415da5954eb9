#include "signalinterrupter.h"

#include <common/consolereadscope.h>
#include <common/globals.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

int s_pipe[2] = { -1, -1 };
// Read by the handler on whichever thread takes the signal.
std::atomic<bool> s_running = false;
static_assert(std::atomic<bool>::is_always_lock_free);

void endBySignal(int signalNumber)
{
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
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

} // namespace

SignalInterrupter::SignalInterrupter(Karvo::PackageManagerCore *core)
    : m_core(core)
{
    if (pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalInterrupter::onSignalReceived);
    connect(core, &Karvo::PackageManagerCore::statusChanged, this, &SignalInterrupter::onStatusChanged,
        Qt::DirectConnection);
    onStatusChanged(core->status());

    struct sigaction handling = {};
    handling.sa_handler = handleSignal;
    handling.sa_flags = SA_RESTART;
    sigemptyset(&handling.sa_mask);
    for (size_t i = 0; i < std::size(s_signals); ++i) {
        // A signal the caller ignores stays ignored.
        m_replaced[i] = sigaction(s_signals[i], nullptr, &m_previous[i]) == 0
            && !(m_previous[i].sa_flags & SA_SIGINFO) && m_previous[i].sa_handler == SIG_DFL
            && sigaction(s_signals[i], &handling, nullptr) == 0;
    }
}

SignalInterrupter::~SignalInterrupter()
{
    for (size_t i = 0; i < std::size(s_signals); ++i) {
        if (m_replaced[i])
            sigaction(s_signals[i], &m_previous[i], nullptr);
    }
    s_running = false;
    if (s_pipe[0] >= 0) {
        close(s_pipe[0]);
        close(s_pipe[1]);
        s_pipe[0] = s_pipe[1] = -1;
    }
}

void SignalInterrupter::onStatusChanged(Karvo::PackageManagerCore::Status status)
{
    s_running = status == Karvo::PackageManagerCore::Running;
}

void SignalInterrupter::onSignalReceived()
{
    char signalNumber = 0;
    while (read(s_pipe[0], &signalNumber, 1) == 1) {
        Karvo::ConsoleReadScope::signalHandled();
        if (m_core->status() != Karvo::PackageManagerCore::Running)
            endBySignal(signalNumber);
        qCWarning(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("Received %1, canceling.")
            .arg(signalName(signalNumber));
        m_core->interrupt();
    }
}

// Only async-signal-safe calls: a running fetch or job is canceled from the
// event loop, anything else ends the process at once, also while a read of
// the console keeps the event loop waiting.
void SignalInterrupter::handleSignal(int signalNumber)
{
    if (s_running.exchange(false) && Karvo::ConsoleReadScope::deferSignal(signalNumber)) {
        const int savedErrno = errno;
        const char byte = char(signalNumber);
        const bool passed = write(s_pipe[1], &byte, 1) == 1;
        errno = savedErrno;
        if (passed)
            return;
    }
    endBySignal(signalNumber);
}
