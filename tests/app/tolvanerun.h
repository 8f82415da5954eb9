#ifndef TOLVANERUN_H
#define TOLVANERUN_H

#include "programrun.h"

inline QString tolvaneBinary()
{
    return QStringLiteral(TOLVANE_BINARY_DIR "/src/tolvane");
}

inline ProgramRun runTolvane(const QStringList &arguments)
{
    return runProgram(tolvaneBinary(), arguments);
}

inline QStringList outputLines(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

#endif // TOLVANERUN_H
