#include "component_p.h"

#include <core/packagemanagercore.h>

namespace Karvo {

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *owner)
    : owner(owner)
    , core(core)
{
}

ScriptEngine *ComponentPrivate::scriptEngine() const
{
    return core->componentScriptEngine();
}

} // namespace Karvo
