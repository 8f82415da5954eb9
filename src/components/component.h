#ifndef KARVO_COMPONENT_H
#define KARVO_COMPONENT_H

#include <QObject>

namespace Karvo {

class PackageManagerCore;

// One installable package and node of the component tree.
class Component : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)

public:
    explicit Component(PackageManagerCore *core);
    ~Component() override;

    PackageManagerCore *packageManagerCore() const;

private:
    PackageManagerCore *const m_core;
};

} // namespace Karvo

#endif // KARVO_COMPONENT_H
