#ifndef KARVO_XDGDATADIRECTORY_H
#define KARVO_XDGDATADIRECTORY_H

#include <QString>
#include <QStringList>

namespace Karvo {

class PackageManagerCore;

// The subfolder of the first data directory in which the probe file can be
// opened for writing: "/usr/local/share" while the core holds administrator
// rights, each entry of XDG_DATA_HOME, then ".local/share" in the home
// directory, which also serves when none can. Missing folders are created
// and put at the front of made, a folder before its parent; the probe
// leaves no file behind.
QString xdgDataDirectory(const PackageManagerCore *core, const QString &subfolder, const QString &probeFile,
                         QStringList *made);

} // namespace Karvo

#endif // KARVO_XDGDATADIRECTORY_H
