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
// as canceled and the event loop then cancels the run. Once the run is
// canceled, every later read returns Interrupted at once. A terminal that
// hangs up ends a read as its SIGHUP does.
// Bytes are read one at a time, so that nothing after the line or word is
// taken from the input.
// A read keeps at most AnswerBound bytes of its line or word and drops the
// rest; one that takes InputBound bytes without reaching the end of its line
// or word ends as at the end of input, and what follows stays unread.
class ConsoleReadScope
{
    Q_DISABLE_COPY(ConsoleReadScope)

public:
    enum Result { Read, End, Interrupted };

    static constexpr qsizetype AnswerBound = 4 * 1024;
    static constexpr qsizetype InputBound = 64 * 1024;

    ConsoleReadScope();
    ~ConsoleReadScope();

    // A line without its end ("\n" or "\r\n"); End when nothing is left to
    // read. With a positive maxCharacters at most that many characters are
    // taken, and the rest of a longer line stays for the next read.
    Result readLine(std::string *line, qint64 maxCharacters = 0);
    // A word between blanks; the blank after it stays.
    Result readWord(std::string *word);
    // Takes the rest of the line and its end.
    Result skipLine();

    // Async-signal-safe. Ends a read that waits and every read that begins
    // before signalHandled().
    static void deferSignal(int signalNumber);
    // The deferred signal is taken.
    static void signalHandled();
    // Async-signal-safe. The run is canceled for good: every question from
    // now on is answered as canceled, without being asked.
    static void cancelQuestions();
    static bool questionsCanceled();
    // Called on the reading thread when a signal ends a read, so that the
    // signal is taken at once; the event loop does not run meanwhile.
    static void setInterruptedHandler(std::function<void()> handler);
    // Whether a signal ended the last read.
    static bool lastReadInterrupted();

private:
    Result waitForInput();
    // Answers the read as canceled by the signal deferred.
    static Result interrupted();
    // The next byte without taking it.
    Result peek(char *byte);
    // Takes the byte looked at; End once the read has taken InputBound bytes.
    Result take();

    qsizetype m_taken = 0;
    // Standard input was a terminal when the read began.
    const bool m_terminal;
};

} // namespace Karvo

#endif // CONSOLEREADSCOPE_H
