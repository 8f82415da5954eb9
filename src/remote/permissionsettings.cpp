#include "permissionsettings.h"

#include <QFile>

namespace Karvo {

PermissionSettings::~PermissionSettings()
{
    const QString file = fileName();
    if (file.isEmpty())
        return;
    sync();
    if (!m_fileExisted)
        QFile::setPermissions(file, QFile::permissions(file) | QFile::ReadGroup | QFile::ReadOther);
}

} // namespace Karvo
