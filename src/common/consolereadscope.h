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

    // Async-signal-safe. Records that the signal is left to the event loop,
    // unless a read keeps that loop waiting: then false, and nothing is kept.
    static bool deferSignal(int signalNumber);
    // The event loop has taken the deferred signal.
    static void signalHandled();
};

} // namespace Karvo

#endif // CONSOLEREADSCOPE_H
