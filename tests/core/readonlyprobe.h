#ifndef READONLYPROBE_H
#define READONLYPROBE_H

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace KarvoTest {

// Starts coreprobe with the command on the directory, as the ordinary user
// that asNobody (from ordinaryUserCommand()) runs programs as, after making
// the directory one that user may only read. False when the permissions
// cannot be set.
inline bool startReadOnlyProbe(QProcess *probe, const QStringList &asNobody, const QString &command,
    const QString &dir)
{
    if (!QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)) {
        return false;
    }
    probe->start(asNobody.first(), asNobody.mid(1) + QStringList{
        QStringLiteral(TOLVANE_BINARY_DIR "/tests/core/coreprobe/coreprobe"), command, dir });
    return true;
}

} // namespace KarvoTest

#endif // READONLYPROBE_H
