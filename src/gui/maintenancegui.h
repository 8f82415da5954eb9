#ifndef MAINTENANCEGUI_H
#define MAINTENANCEGUI_H

#include "packagemanagergui.h"

// The wizard of a maintenance tool.
class MaintenanceGui : public Karvo::PackageManagerGui
{
    Q_OBJECT

public:
    explicit MaintenanceGui(Karvo::PackageManagerCore *core);
    ~MaintenanceGui() override;

private Q_SLOTS:
    void updateRestartPage();
};

#endif // MAINTENANCEGUI_H
