#include "component_p.h"

namespace Karvo {

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *owner)
    : owner(owner)
    , core(core)
{
}

} // namespace Karvo
