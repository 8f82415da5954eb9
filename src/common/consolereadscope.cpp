#include "consolereadscope.h"

#include <atomic>

#include <csignal>

namespace Karvo {

namespace {

// Read and written by signal handlers on whichever thread takes the signal.
std::atomic<int> s_reads = 0;
std::atomic<int> s_deferred = 0;
static_assert(std::atomic<int>::is_always_lock_free);

} // namespace

// A signal deferred to the event loop just before this read began would wait
// as long as the read does: it ends the process now, as it would during the
// read. Either this or deferSignal() sees the other's store.
ConsoleReadScope::ConsoleReadScope()
{
    ++s_reads;
    if (const int signalNumber = s_deferred.exchange(0)) {
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
    }
}

ConsoleReadScope::~ConsoleReadScope()
{
    --s_reads;
}

bool ConsoleReadScope::deferSignal(int signalNumber)
{
    s_deferred = signalNumber;
    if (s_reads == 0)
        return true;
    s_deferred = 0;
    return false;
}

void ConsoleReadScope::signalHandled()
{
    s_deferred = 0;
}

} // namespace Karvo
