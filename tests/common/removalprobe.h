#ifndef REMOVALPROBE_H
#define REMOVALPROBE_H

#include "programrun.h"

// The program in removalprobe/ that removes a tree as the system does.
inline QString removalProbe()
{
    return QStringLiteral(TOLVANE_BINARY_DIR "/tests/common/removalprobe/removalprobe");
}

// Runs the probe on directory in a mount namespace of its own, once source
// is bind-mounted at mountPoint there; the host never sees the mount.
inline ProgramRun runRemovalProbe(const QString &mode, const QString &directory, const QString &source,
    const QString &mountPoint)
{
    return runProgram(QStringLiteral("unshare"), { QStringLiteral("--mount"), QStringLiteral("--propagation"),
        QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
        QStringLiteral("mount --bind \"$0\" \"$1\" && shift && exec \"$@\""), source, mountPoint,
        removalProbe(), mode, directory });
}

#endif // REMOVALPROBE_H
