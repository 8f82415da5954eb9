/*
 * Writes a process to debug output as its id, then its name.
 */
#include "processinfo.h"

#include <QDebug>

namespace ZvUpdater {

QDebug operator<<(QDebug debug, ProcessInfo process)
{
    debug << "ZvUpdater::ProcessInfo(" << process.id << ", " << process.name << ")";
    return debug;
}

} // namespace ZvUpdater
