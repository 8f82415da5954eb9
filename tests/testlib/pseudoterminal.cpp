/*
 * Starts a program on the slave side of a new pseudo-terminal and plays the user on the master
 * side. Output is collected in m_output only while one of the wait functions for output or the end
 * runs. Those for the end also reap the child, and the exit code, signal and peak memory count
 * only after that.
 */
#include "pseudoterminal.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace KarvoTest {

PseudoTerminal::~PseudoTerminal()
{
    // A child not yet reaped is killed and waited for, so no zombie stays. The check for a
    // positive pid matters because kill(-1) would signal every process it may reach.
    if (m_pid > 0 && !m_finished) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
    }
    if (m_master >= 0)
        close(m_master);
}

bool PseudoTerminal::start(const QString &program, const QStringList &arguments)
{
    // This list owns the bytes that argv points into, so it has to live until execv().
    QList<QByteArray> storage = { QFile::encodeName(program) };
    for (const QString &argument : arguments)
        storage.append(argument.toLocal8Bit());
    QList<char *> argv;
    for (QByteArray &argument : storage)
        argv.append(argument.data());
    argv.append(nullptr);
    // Checked before the fork, because a failed execv() in the child would only show later as exit
    // code 127.
    if (access(argv.first(), X_OK) != 0)
        return false;

    m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        // As a shell on the terminal starts it.
        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
            signal(signalNumber, SIG_DFL);
        execv(argv.first(), argv.data());
        _exit(127);
    }
    return true;
}

bool PseudoTerminal::write(const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        // The terminal may take only part of the data, so the loop goes on from what was accepted
        // and repeats an interrupted call.
        const ssize_t count = ::write(m_master, data.constData() + done, size_t(data.size() - done));
        if (count < 0 && errno != EINTR)
            return false;
        if (count > 0)
            done += count;
    }
    return true;
}

bool PseudoTerminal::sendControl(int index)
{
    termios settings = {};
    // The character comes from the terminal's current settings, so it fits even when the program
    // has changed them; the terminal, not this code, turns it into end of input or a signal.
    if (tcgetattr(m_master, &settings) != 0)
        return false;
    return write(QByteArray(1, char(settings.c_cc[index])));
}

bool PseudoTerminal::sendEndOfInput()
{
    return sendControl(VEOF);
}

bool PseudoTerminal::sendInterrupt()
{
    return sendControl(VINTR);
}

bool PseudoTerminal::sendSignal(int signalNumber)
{
    return kill(m_pid, signalNumber) == 0;
}

bool PseudoTerminal::hangUp()
{
    if (m_master < 0)
        return false;
    close(m_master);
    m_master = -1;
    // The child of forkpty() leads its own session and process group, so its negated pid addresses
    // the whole group.
    return kill(-m_pid, SIGHUP) == 0;
}

// Reads what the program wrote within msecs; false once the terminal closed.
bool PseudoTerminal::readOutput(int msecs)
{
    if (m_master < 0)
        return false;
    pollfd fd = { m_master, POLLIN, 0 };
    // A time-out counts as still open, so callers need a deadline of their own.
    if (poll(&fd, 1, msecs) <= 0)
        return true;
    char buffer[4096];
    const ssize_t count = read(m_master, buffer, sizeof buffer);
    // On Linux the read fails with EIO once the last slave descriptor is closed, which ends the
    // reading; an interrupted call does not.
    if (count < 0)
        return errno == EINTR;
    if (count == 0)
        return false;
    m_output.append(buffer, count);
    return true;
}

bool PseudoTerminal::waitForOutput(const QByteArray &text, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    while (!m_output.contains(text)) {
        // The search covers everything collected since the start, so text that came earlier
        // matches at once.
        if (deadline.hasExpired() || !readOutput(int(qMax<qint64>(deadline.remainingTime(), 0))))
            return m_output.contains(text);
    }
    return true;
}

bool PseudoTerminal::waitForEcho(bool on, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    for (;;) {
        termios settings = {};
        if (tcgetattr(m_master, &settings) != 0)
            return false;
        if (bool(settings.c_lflag & ECHO) == on)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
}

bool PseudoTerminal::waitForFinished(int msecs)
{
    const QDeadlineTimer deadline(msecs);
    // Output is drained before the child is reaped, since a program blocked on a full terminal
    // would never end.
    while (readOutput(50)) {
        if (deadline.hasExpired())
            return false;
    }
    for (;;) {
        rusage usage = {};
        // WNOHANG returns 0 while the program runs, which keeps the deadline in force; wait4()
        // also delivers the memory figure.
        const pid_t done = wait4(m_pid, &m_status, WNOHANG, &usage);
        if (done == m_pid) {
            m_finished = true;
            m_peakMemoryKiB = usage.ru_maxrss;
            return true;
        }
        if (done < 0 || deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
}

QByteArray PseudoTerminal::output() const
{
    return m_output;
}

int PseudoTerminal::exitCode() const
{
    return m_finished && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
}

int PseudoTerminal::exitSignal() const
{
    return m_finished && WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
}

long PseudoTerminal::peakMemoryKiB() const
{
    return m_peakMemoryKiB;
}

} // namespace KarvoTest
