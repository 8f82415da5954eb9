#include "component_p.h"

#include <core/packagemanagercore.h>

namespace Karvo {

ComponentPrivate::ComponentPrivate(PackageManagerCore *core, Component *owner)
    : owner(owner)
    , core(core)
{
}

// The wizard may have destroyed a form already; the requests then find
// nothing.
ComponentPrivate::~ComponentPrivate()
{
    for (auto it = userInterfaces.cbegin(); it != userInterfaces.cend(); ++it) {
        core->removeWizardPage(owner, it.key());
        core->removeWizardPageItem(owner, it.key());
    }
    for (const QPointer<QWidget> &widget : std::as_const(userInterfaces))
        delete widget.data();
}

ScriptEngine *ComponentPrivate::scriptEngine() const
{
    return core->componentScriptEngine();
}

} // namespace Karvo
