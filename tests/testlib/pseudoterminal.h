#ifndef PSEUDOTERMINAL_H
#define PSEUDOTERMINAL_H

#include <QByteArray>
#include <QStringList>

#include <sys/types.h>

namespace KarvoTest {

// Runs a program with a pseudo-terminal as its standard input, output and
// error, so that it sees a console.
class PseudoTerminal
{
    Q_DISABLE_COPY(PseudoTerminal)

public:
    PseudoTerminal() = default;
    ~PseudoTerminal();

    // False at once for a program that is not there to run.
    bool start(const QString &program, const QStringList &arguments);
    // Types on the terminal's keyboard.
    bool write(const QByteArray &data);
    // Ends the input, as Ctrl+D at the start of a line does.
    bool sendEndOfInput();
    // Interrupts the program, as Ctrl+C does.
    bool sendInterrupt();
    bool sendSignal(int signalNumber);
    // Closes the terminal, as closing its window does: the program hears
    // SIGHUP from it, and its process group hears the one that the shell
    // which owned the terminal passes on to the job in the foreground.
    // Nothing more is read.
    bool hangUp();

    bool waitForOutput(const QByteArray &text, int msecs = 10000);
    bool waitForEcho(bool on, int msecs = 10000);
    bool waitForFinished(int msecs = 10000);

    QByteArray output() const;
    // The exit code of a program that ended normally, else -1.
    int exitCode() const;
    // The signal that ended the program, else 0.
    int exitSignal() const;
    // The most memory the finished program held at once, in KiB (with the
    // programs it waited for).
    long peakMemoryKiB() const;

private:
    bool readOutput(int msecs);
    bool sendControl(int index);

    int m_master = -1;
    pid_t m_pid = -1;
    int m_status = 0;
    long m_peakMemoryKiB = 0;
    bool m_finished = false;
    QByteArray m_output;
};

} // namespace KarvoTest

#endif // PSEUDOTERMINAL_H
