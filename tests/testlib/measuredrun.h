/*
 * Runs a program below a small Python script that enforces the time limit and prints the peak
 * memory as its last line, which is then parsed from the output.
 */
#ifndef MEASUREDRUN_H
#define MEASUREDRUN_H

#include "programrun.h"

// A run under a parent of its own, which ends it after the time-out and
// measures its peak memory.
struct MeasuredRun
{
    ProgramRun run;
    qint64 peakKiB = 0;
    bool timedOut = false;
};

inline MeasuredRun runMeasured(const QString &program, const QStringList &arguments, int seconds)
{
    MeasuredRun measured;
    // The script's first argument is the limit, the rest is the command. On a time-out
    // subprocess.run() kills the child and waits for it, so its memory is still counted.
    measured.run = runProgram(QStringLiteral("python3"), QStringList{ QStringLiteral("-c"),
        QStringLiteral("import resource, subprocess, sys\n"
                       "try:\n"
                       "    code = subprocess.run(sys.argv[2:], timeout=int(sys.argv[1])).returncode\n"
                       "except subprocess.TimeoutExpired:\n"
                       "    print('timed out')\n"
                       "    code = 1\n"
                       "print('peak', resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
                       "sys.exit(code)\n"),
        QString::number(seconds), program } + arguments, (seconds + 60) * 1000);
    const QStringList lines = measured.run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // "peak 5120" gives 5120, in KiB on Linux; without such a last line the peak stays 0.
    if (!lines.isEmpty() && lines.last().startsWith(QLatin1String("peak ")))
        measured.peakKiB = lines.last().mid(5).toLongLong();
    measured.timedOut = lines.contains(QStringLiteral("timed out"));
    return measured;
}

#endif // MEASUREDRUN_H
