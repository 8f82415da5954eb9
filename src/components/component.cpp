#include "component.h"

namespace Karvo {

Component::Component(PackageManagerCore *core)
    : m_core(core)
{
}

Component::~Component() = default;

PackageManagerCore *Component::packageManagerCore() const
{
    return m_core;
}

} // namespace Karvo
