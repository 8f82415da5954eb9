#ifndef CONSOLEPROBE_H
#define CONSOLEPROBE_H

#include "programrun.h"

// The program in consoleprobe/ that logs, asks and reads credentials on its
// console.
inline QString consoleProbe()
{
    return QStringLiteral(TOLVANE_BINARY_DIR "/tests/common/consoleprobe/consoleprobe");
}

using ProbeRun = ProgramRun;

inline ProbeRun runProbe(const QStringList &arguments, int msecs = 20000)
{
    return runProgram(consoleProbe(), arguments, msecs);
}

#endif // CONSOLEPROBE_H
