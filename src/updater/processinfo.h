#ifndef ZVUPDATER_PROCESSINFO_H
#define ZVUPDATER_PROCESSINFO_H

#include <QString>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace ZvUpdater {

// One running process: its id and the path of its executable, or its short
// command name when the path cannot be read.
struct ProcessInfo
{
    quint32 id = 0;
    QString name;
};

QDebug operator<<(QDebug debug, ProcessInfo process);

} // namespace ZvUpdater

#endif // ZVUPDATER_PROCESSINFO_H
