#ifndef ZVUPDATER_SYSINFO_P_H
#define ZVUPDATER_SYSINFO_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include "sysinfo.h"

namespace ZvUpdater {
namespace Internal {

// The readers behind mountedVolumes() and runningProcesses(), given the
// text of a mount table and the directory of the process table.
QList<VolumeInfo> volumesFromMountInfo(const QByteArray &mountInfo);
QList<ProcessInfo> processesFromProcDirectory(const QString &procDirectory);

} // namespace Internal
} // namespace ZvUpdater

#endif // ZVUPDATER_SYSINFO_P_H
