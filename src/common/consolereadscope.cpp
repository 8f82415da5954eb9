#include "consolereadscope.h"
#include "globals.h"

#include <QDebug>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

namespace {

// Read and written by signal handlers on whichever thread takes the signal.
std::atomic<int> s_reads = 0;
std::atomic<int> s_deferred = 0;
std::atomic<int> s_wakeRead = -1;
std::atomic<bool> s_questionsCanceled = false;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

int s_wakeWrite = -1;
// Only the main thread reads the console.
int s_next = -1; // a byte looked at and not taken
bool s_lastInterrupted = false;
// Standard input ended: a terminal would wait for more after its end of
// input, a stream read does not. Another input put in its place reads.
bool s_ended = false;
dev_t s_endedDevice = 0;
ino_t s_endedInode = 0;

bool inputEnded()
{
    struct stat input = {};
    if (!s_ended || ::fstat(STDIN_FILENO, &input) != 0)
        return s_ended;
    if (input.st_dev == s_endedDevice && input.st_ino == s_endedInode)
        return true;
    s_ended = false;
    s_next = -1;
    return false;
}

void markInputEnded()
{
    struct stat input = {};
    s_ended = true;
    if (::fstat(STDIN_FILENO, &input) == 0) {
        s_endedDevice = input.st_dev;
        s_endedInode = input.st_ino;
    }
}

std::function<void()> &interruptedHandler()
{
    static std::function<void()> handler;
    return handler;
}

} // namespace

// The pipe that wakes a read is made once, before the first read.
ConsoleReadScope::ConsoleReadScope()
    : m_terminal(::isatty(STDIN_FILENO) == 1)
{
    if (s_wakeRead < 0) {
        int ends[2] = { -1, -1 };
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            s_wakeWrite = ends[1];
            s_wakeRead = ends[0];
        }
    }
    ++s_reads;
    s_lastInterrupted = false;
}

ConsoleReadScope::~ConsoleReadScope()
{
    --s_reads;
}

// Either this sees the deferred signal, or deferSignal() sees the read and
// wakes it.
ConsoleReadScope::Result ConsoleReadScope::waitForInput()
{
    forever {
        if (s_deferred != 0 || s_questionsCanceled)
            return interrupted();
        pollfd descriptors[2] = { { STDIN_FILENO, POLLIN, 0 }, { s_wakeRead, POLLIN, 0 } };
        const int ready = ::poll(descriptors, s_wakeRead < 0 ? 1 : 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return End;
        if (descriptors[1].revents != 0) {
            char byte = 0;
            while (::read(s_wakeRead, &byte, 1) == 1) {
            }
            continue;
        }
        return Read;
    }
}

ConsoleReadScope::Result ConsoleReadScope::interrupted()
{
    s_lastInterrupted = true;
    if (interruptedHandler())
        interruptedHandler()();
    return Interrupted;
}

ConsoleReadScope::Result ConsoleReadScope::peek(char *byte)
{
    if (s_questionsCanceled)
        return interrupted();
    if (inputEnded())
        return End;
    if (s_next < 0) {
        const Result result = waitForInput();
        if (result != Read)
            return result;
        unsigned char next = 0;
        ssize_t count = 0;
        do {
            count = ::read(STDIN_FILENO, &next, 1);
        } while (count < 0 && errno == EINTR);
        if (count != 1) {
            // A terminal that hangs up fails the read; its SIGHUP may come
            // after the read, or not at all outside the terminal's session.
            if (count < 0 && errno == EIO && m_terminal && s_deferred == 0)
                ::raise(SIGHUP);
            if (s_deferred != 0)
                return interrupted();
            markInputEnded();
            return End;
        }
        s_next = next;
    }
    *byte = char(s_next);
    return Read;
}

ConsoleReadScope::Result ConsoleReadScope::take()
{
    s_next = -1;
    if (++m_taken < InputBound)
        return Read;
    qCDebug(lcInstallerInstallLog) << "The input gives no answer within" << InputBound
                                   << "bytes; taken as its end.";
    return End;
}

// Whole characters are kept: a character begun within the bound is kept with
// the bytes that continue it.
ConsoleReadScope::Result ConsoleReadScope::readLine(std::string *line, qint64 maxCharacters)
{
    line->clear();
    m_taken = 0;
    qint64 characters = 0;
    bool keeping = true;
    char byte = 0;
    Result result = Read;
    while ((result = peek(&byte)) == Read) {
        if (byte == '\n') {
            s_next = -1;
            if (keeping && !line->empty() && line->back() == '\r')
                line->pop_back();
            return Read;
        }
        if ((byte & 0xc0) != 0x80) {
            if (maxCharacters > 0 && characters == maxCharacters)
                return Read;
            keeping = keeping && line->size() < size_t(AnswerBound);
            characters += keeping ? 1 : 0;
        }
        if (keeping)
            line->push_back(byte);
        if ((result = take()) != Read) {
            line->clear();
            return result;
        }
    }
    return result == End && !line->empty() ? Read : result;
}

ConsoleReadScope::Result ConsoleReadScope::readWord(std::string *word)
{
    word->clear();
    m_taken = 0;
    char byte = 0;
    Result result = Read;
    while ((result = peek(&byte)) == Read && std::isspace(static_cast<unsigned char>(byte))) {
        if ((result = take()) != Read)
            return result;
    }
    while (result == Read && !std::isspace(static_cast<unsigned char>(byte))) {
        if (word->size() < size_t(AnswerBound))
            word->push_back(byte);
        if ((result = take()) != Read) {
            word->clear();
            return result;
        }
        result = peek(&byte);
    }
    return result == End && !word->empty() ? Read : result;
}

ConsoleReadScope::Result ConsoleReadScope::skipLine()
{
    m_taken = 0;
    char byte = 0;
    Result result = Read;
    while ((result = peek(&byte)) == Read) {
        if (byte == '\n') {
            s_next = -1;
            return Read;
        }
        if ((result = take()) != Read)
            return result;
    }
    return result;
}

void ConsoleReadScope::deferSignal(int signalNumber)
{
    s_deferred = signalNumber;
    const int wake = s_wakeRead;
    if (s_reads != 0 && wake >= 0) {
        const char byte = 0;
        const ssize_t written = ::write(s_wakeWrite, &byte, 1);
        Q_UNUSED(written)
    }
}

void ConsoleReadScope::signalHandled()
{
    s_deferred = 0;
}

void ConsoleReadScope::cancelQuestions()
{
    s_questionsCanceled = true;
}

bool ConsoleReadScope::questionsCanceled()
{
    return s_questionsCanceled;
}

void ConsoleReadScope::setInterruptedHandler(std::function<void()> handler)
{
    interruptedHandler() = std::move(handler);
}

bool ConsoleReadScope::lastReadInterrupted()
{
    return s_lastInterrupted;
}

} // namespace Karvo
