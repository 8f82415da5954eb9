#include "permissionsettings.h"

#include <common/confinement/confineddirectory.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace Karvo {

// The mode is given through the file opened, and only to a file of this
// process's user with one name, reached through no link of another user:
// the folder may be one that the client can change, who may have put another
// file, a second name of one or a link in its place since.
PermissionSettings::~PermissionSettings()
{
    const QString file = fileName();
    if (file.isEmpty())
        return;
    sync();
    if (m_fileExisted)
        return;
    QFile opened;
    QString ignored;
    struct stat status {};
    if (ConfinedDirectory(QDir::rootPath(), ::geteuid()).openFile(&opened, file, QIODevice::ReadOnly, {}, &ignored)
            && ::fstat(opened.handle(), &status) == 0 && status.st_nlink == 1 && status.st_uid == ::geteuid()) {
        ::fchmod(opened.handle(), (status.st_mode & 07777) | S_IRGRP | S_IROTH);
    }
}

} // namespace Karvo
