/*
 * Declares the install side of dependency solving, built on CalculatorBase. A selection enters
 * through a solve() overload, as aliases or as components, and solveComponent() is the override
 * that takes one component with an optional version. What the private helpers share is held in
 * members, not passed between them.
 */
#ifndef KARVO_INSTALLERCALCULATOR_H
#define KARVO_INSTALLERCALCULATOR_H

#include "calculatorbase.h"

#include <QCoreApplication>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QStringList>

namespace Karvo {

class ComponentAlias;

// Turns a selection into the install order: the components of the selected
// aliases, then every component after its dependencies, then the
// components that depend automatically on what is installed.
class InstallerCalculator : public CalculatorBase
{
    // Gives tr() to a class that is not a QObject. UninstallerCalculator::solveComponent() passes
    // the same context name to translate(), so renaming it here would part the two.
    Q_DECLARE_TR_FUNCTIONS(InstallerCalculator)

public:
    InstallerCalculator(PackageManagerCore *core, const QHash<QString, QStringList> &autoDependants);
    ~InstallerCalculator() override;

    bool solve();
    bool solve(const QList<ComponentAlias *> &aliases);
    bool solve(const QList<Component *> &components) override;
    QString resolutionText(const Component *component) const override;

protected:
    bool solveComponent(Component *component, const QString &version = QString()) override;

private:
    QString recursionError(const Component *component) const;
    QString aliasRecursionError(const ComponentAlias *alias) const;
    void addComponentForInstall(Component *component, const QString &version);
    QSet<Component *> autodependencyComponents();
    bool addComponentsFromAlias(ComponentAlias *alias);
    bool solveAlias(ComponentAlias *alias);
    void updateCheckState(const Component *component, Qt::CheckState state);
    bool keepInstalledRequirements();
    bool keepsRecordedEntry(const Component *component, const QString &version, const QString &entry) const;
    void fail(const QString &text, bool replace = false);

    // Components are compared by address here, so an entry has meaning while that object lives.
    QSet<QPair<const Component *, const Component *>> m_walkedDependencies;
    QList<const Component *> m_autoDependencyCandidates;
    QSet<const Component *> m_candidateSet;
    QSet<QString> m_expandedAliases;
    // Const: another table needs a new calculator.
    const QHash<QString, QStringList> m_autoDependants;
};

} // namespace Karvo

#endif // KARVO_INSTALLERCALCULATOR_H
