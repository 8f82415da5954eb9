#ifndef CONSOLEREADSCOPE_H
#define CONSOLEREADSCOPE_H

#include <QtGlobal>

namespace Karvo {

// Marks a blocking read of standard input while it lives, so that a signal
// handler can tell that the event loop does not run meanwhile.
class ConsoleReadScope
{
    Q_DISABLE_COPY(ConsoleReadScope)

public:
    ConsoleReadScope();
    ~ConsoleReadScope();

    // Async-signal-safe.
    static bool active();
};

} // namespace Karvo

#endif // CONSOLEREADSCOPE_H
