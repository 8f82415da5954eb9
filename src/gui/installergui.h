#ifndef INSTALLERGUI_H
#define INSTALLERGUI_H

#include "packagemanagergui.h"

// The wizard of an installer.
class InstallerGui : public Karvo::PackageManagerGui
{
    Q_OBJECT

public:
    explicit InstallerGui(Karvo::PackageManagerCore *core);
    ~InstallerGui() override;
};

#endif // INSTALLERGUI_H
