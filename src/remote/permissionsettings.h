#ifndef KARVO_PERMISSIONSETTINGS_H
#define KARVO_PERMISSIONSETTINGS_H

#include <QSettings>

namespace Karvo {

// A settings store whose file is readable for group and others once the
// store is destroyed.
class PermissionSettings : public QSettings
{
public:
    using QSettings::QSettings;
    ~PermissionSettings() override;
};

} // namespace Karvo

#endif // KARVO_PERMISSIONSETTINGS_H
