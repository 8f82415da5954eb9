#ifndef CONSOLEPROBE_H
#define CONSOLEPROBE_H

#include <QProcess>

#include <sys/resource.h>
#include <QString>
#include <QStringList>

// The program in consoleprobe/ that logs, asks and reads credentials on its
// console.
inline QString consoleProbe()
{
    return QStringLiteral(TOLVANE_BINARY_DIR "/tests/common/consoleprobe/consoleprobe");
}

struct ProbeRun
{
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the probe with its output on pipes. Standard input stays open and
// empty, so a probe that reads it waits until the time-out.
inline ProbeRun runProbe(const QStringList &arguments, int msecs = 20000)
{
    QProcess process;
    process.setChildProcessModifier([] {
        const rlimit noCore = { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
    });
    process.start(consoleProbe(), arguments);
    ProbeRun run;
    run.finished = process.waitForFinished(msecs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitStatus = process.exitStatus();
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

#endif // CONSOLEPROBE_H
