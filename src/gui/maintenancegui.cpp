#include "maintenancegui.h"

#include <components/scriptengine.h>
#include <core/packagemanagercore.h>

using namespace Karvo;

MaintenanceGui::MaintenanceGui(PackageManagerCore *core)
    : PackageManagerGui(core)
{
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        core->controlScriptEngine()->addToGlobalObject(page(id));
        core->componentScriptEngine()->addToGlobalObject(page(id));
    }
}

MaintenanceGui::~MaintenanceGui() = default;
