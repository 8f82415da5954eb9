#ifndef KARVO_COMPONENTCHECKER_H
#define KARVO_COMPONENTCHECKER_H

#include <QStringList>

namespace Karvo {

class Component;

// Warns package authors of component settings that contradict each other or
// that work only partly.
class ComponentChecker
{
public:
    static QStringList checkComponent(Component *component);
};

} // namespace Karvo

#endif // KARVO_COMPONENTCHECKER_H
