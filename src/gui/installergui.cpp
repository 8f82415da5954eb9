#include "installergui.h"

#include <components/scriptengine.h>
#include <core/packagemanagercore.h>

using namespace Karvo;

InstallerGui::InstallerGui(PackageManagerCore *core)
    : PackageManagerGui(core)
{
    const QList<int> ids = pageIds();
    for (const int id : ids) {
        core->controlScriptEngine()->addToGlobalObject(page(id));
        core->componentScriptEngine()->addToGlobalObject(page(id));
    }
}

InstallerGui::~InstallerGui() = default;
