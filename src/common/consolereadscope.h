#ifndef CONSOLEREADSCOPE_H
#define CONSOLEREADSCOPE_H

#include <QtGlobal>

#include <functional>
#include <string>

namespace Karvo {

// Reads standard input while it lives, so that a signal handler can end the
// read: the event loop that would take the signal does not run meanwhile.
// A read that a signal ended, or that begins after a signal the event loop
// has not taken yet, returns Interrupted; the reader answers its question
// as canceled and the event loop then cancels the run.
// Bytes are read one at a time, so that nothing after the line or word is
// taken from the input.
class ConsoleReadScope
{
    Q_DISABLE_COPY(ConsoleReadScope)

public:
    enum Result { Read, End, Interrupted };

    ConsoleReadScope();
    ~ConsoleReadScope();

    // The next byte without taking it.
    Result peek(char *byte);
    Result get(char *byte);
    // A line without its end; End only when nothing is left to read.
    Result readLine(std::string *line);
    // A word between blanks; the blank after it stays.
    Result readWord(std::string *word);
    // Takes the rest of the line and its end.
    Result skipLine();

    // Async-signal-safe. Ends a read that waits and every read that begins
    // before signalHandled().
    static void deferSignal(int signalNumber);
    // The deferred signal is taken.
    static void signalHandled();
    // Called on the reading thread when a signal ends a read, so that the
    // signal is taken at once; the event loop does not run meanwhile.
    static void setInterruptedHandler(std::function<void()> handler);
    // Whether a signal ended the last read.
    static bool lastReadInterrupted();

private:
    Result waitForInput();
};

} // namespace Karvo

#endif // CONSOLEREADSCOPE_H
