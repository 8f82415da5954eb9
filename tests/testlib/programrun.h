#ifndef PROGRAMRUN_H
#define PROGRAMRUN_H

#include <QMutex>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>

#include <sys/resource.h>

struct ProgramRun
{
    bool finished = false;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program with its output on pipes and without core dumps, in the
// environment when one is given; a run that outlasts the time-out is killed.
// Standard input stays open and empty, so a program that reads it waits
// until the time-out. childSetup, when given, runs in the child before the
// program starts and may only make async-signal-safe calls. startLock, when
// given, is held from the fork until the program has replaced the child.
// A program that cannot start gives an unfinished run with the reason in err.
inline ProgramRun runProgram(const QString &program, const QStringList &arguments, int msecs = 60000,
                             const QProcessEnvironment &environment = QProcessEnvironment(),
                             void (*childSetup)() = nullptr, QMutex *startLock = nullptr)
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.setChildProcessModifier([childSetup] {
        const rlimit noCore = { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
        if (childSetup)
            childSetup();
    });
    bool started = false;
    {
        const QMutexLocker lock(startLock);
        process.start(program, arguments);
        started = process.waitForStarted();
    }
    ProgramRun run;
    if (!started) {
        run.err = QStringLiteral("Cannot start %1: %2").arg(program, process.errorString());
        return run;
    }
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

// Starts a program as a shell starts it: without core dumps and with the
// signals that cancel a run at their default action, whatever the test's.
inline void startAsFromShell(QProcess *process, const QString &program, const QStringList &arguments)
{
    process->setChildProcessModifier([] {
        const rlimit noCore = { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
            signal(signalNumber, SIG_DFL);
    });
    process->start(program, arguments);
}

// Waits for a started program to end; its exit code, -1 when it did not start,
// did not end in time (it is killed then) or crashed. What it printed, or why
// it could not start, is added to output. A program that has ended already
// (seen by an event loop meanwhile) gives its exit code as well.
inline int finishProgram(QProcess *process, QString *output, int msecs)
{
    const bool finished = process->state() == QProcess::NotRunning
        ? process->error() != QProcess::FailedToStart
        : process->waitForFinished(msecs);
    if (!finished) {
        process->kill();
        process->waitForFinished();
    }
    if (process->error() == QProcess::FailedToStart)
        *output += QStringLiteral("Cannot start %1: %2\n").arg(process->program(), process->errorString());
    *output += QString::fromLocal8Bit(process->readAll());
    return finished && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

#endif // PROGRAMRUN_H
