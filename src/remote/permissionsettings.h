#ifndef KARVO_PERMISSIONSETTINGS_H
#define KARVO_PERMISSIONSETTINGS_H

#include <QFileInfo>
#include <QSettings>

namespace Karvo {

// A settings store whose file, when the store created it, is readable for
// group and others once the store is destroyed. An existing file keeps its
// mode.
class PermissionSettings : public QSettings
{
public:
    using QSettings::QSettings;
    ~PermissionSettings() override;

private:
    const bool m_fileExisted = !fileName().isEmpty() && QFileInfo::exists(fileName());
};

} // namespace Karvo

#endif // KARVO_PERMISSIONSETTINGS_H
