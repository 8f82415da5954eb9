#include "consolereadscope.h"

#include <atomic>

namespace Karvo {

namespace {

// Read by signal handlers on whichever thread takes the signal.
std::atomic<int> s_reads = 0;
static_assert(std::atomic<int>::is_always_lock_free);

} // namespace

ConsoleReadScope::ConsoleReadScope()
{
    ++s_reads;
}

ConsoleReadScope::~ConsoleReadScope()
{
    --s_reads;
}

bool ConsoleReadScope::active()
{
    return s_reads > 0;
}

} // namespace Karvo
