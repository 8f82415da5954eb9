/*
 * Keeps the books for a solver: the ordered result, the names in it and the reason recorded for a
 * name, which the getters then hand out as copies.
 */
#include "calculatorbase.h"

#include "component.h"

namespace Karvo {

CalculatorBase::CalculatorBase(PackageManagerCore *core)
    : m_core(core)
{
}

CalculatorBase::~CalculatorBase() = default;

void CalculatorBase::insertResolution(const Component *component, Resolution resolution,
    const QString &referencedComponent)
{
    const QString name = component->name();
    // Checked first because insert() on a QHash would overwrite the entry and lose the first
    // reason.
    if (!m_resolutions.contains(name))
        m_resolutions.insert(name, qMakePair(resolution, referencedComponent));
}

QList<Component *> CalculatorBase::resolvedComponents() const
{
    return m_resolvedList;
}

QSet<QString> CalculatorBase::resolvedComponentNames() const
{
    return m_resolvedNames;
}

CalculatorBase::Resolution CalculatorBase::resolutionType(const Component *component) const
{
    // A name without a record also reads as ChosenByUser.
    return m_resolutions.value(component->name(), qMakePair(ChosenByUser, QString())).first;
}

QString CalculatorBase::referencedComponent(const Component *component) const
{
    return m_resolutions.value(component->name()).second;
}

QString CalculatorBase::error() const
{
    return m_errorText;
}

void CalculatorBase::appendResolved(Component *component)
{
    // List and set must change together, or isResolved() would disagree with the result. A second
    // call for one component would list it twice.
    m_resolvedList.append(component);
    m_resolvedNames.insert(component->name());
}

bool CalculatorBase::isResolved(const Component *component) const
{
    return m_resolvedNames.contains(component->name());
}

} // namespace Karvo
