/*
 * Declares the common base of classes that put components in an order. A derived class supplies
 * solve(), solveComponent() and resolutionText(), and can store its outcome through
 * appendResolved() and insertResolution() for the public getters to return. Components are held as
 * plain pointers that this class does not delete, and they are told apart by name alone.
 */
#ifndef KARVO_CALCULATORBASE_H
#define KARVO_CALCULATORBASE_H

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

namespace Karvo {

class Component;
class PackageManagerCore;

// Turns components into an ordered result and records why each one is in
// it. The first record of a name wins.
class CalculatorBase
{
public:
    enum Resolution {
        ChosenByUser,
        ReplacedByComponent,
        UnneededVirtual,
        DependencyLink,
        AutomaticDependency,
        DependenciesResolved,
        SelectedByAlias
    };

    explicit CalculatorBase(PackageManagerCore *core);
    // Pure, yet defined in the source file, because the destructors of derived classes call it.
    virtual ~CalculatorBase() = 0;

    virtual bool solve(const QList<Component *> &components) = 0;
    virtual QString resolutionText(const Component *component) const = 0;

    void insertResolution(const Component *component, Resolution resolution,
        const QString &referencedComponent = QString());

    QList<Component *> resolvedComponents() const;
    QSet<QString> resolvedComponentNames() const;
    Resolution resolutionType(const Component *component) const;
    QString referencedComponent(const Component *component) const;
    QString error() const;

protected:
    virtual bool solveComponent(Component *component, const QString &version = QString()) = 0;

    void appendResolved(Component *component);
    bool isResolved(const Component *component) const;

    PackageManagerCore *m_core;
    QString m_errorText;
    // Holds the order of the result, while m_resolvedNames holds the names of the same components
    // for quick lookup.
    QList<Component *> m_resolvedList;
    QSet<QString> m_resolvedNames;
    QHash<QString, QPair<Resolution, QString>> m_resolutions;

private:
    Q_DISABLE_COPY(CalculatorBase)
};

} // namespace Karvo

#endif // KARVO_CALCULATORBASE_H
