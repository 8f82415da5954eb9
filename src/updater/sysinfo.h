#ifndef ZVUPDATER_SYSINFO_H
#define ZVUPDATER_SYSINFO_H

#include "processinfo.h"
#include "volumeinfo.h"

#include <QList>

#include <optional>

#include <sys/types.h>

namespace ZvUpdater {

quint64 installedMemory();
QList<VolumeInfo> mountedVolumes();
QList<ProcessInfo> runningProcesses();
bool pathIsOnLocalDevice(const QString &path);
// True when no process runs under that id any more, an ended one that its
// parent has not collected yet included. An id of 0 or less names none: false.
bool isProcessGone(qint64 pid);
// The effective user id of a running process; none when it is gone.
std::optional<uid_t> processUser(quint32 id);
// Asks the process to end, ends it by force after msecs; true when it is gone.
bool killProcess(const ProcessInfo &process, int msecs);

} // namespace ZvUpdater

#endif // ZVUPDATER_SYSINFO_H
