#ifndef KARVO_UNINSTALLERCALCULATOR_H
#define KARVO_UNINSTALLERCALCULATOR_H

#include "calculatorbase.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>

namespace Karvo {

// Works out what goes with the components to remove: their installed
// dependants ahead of each, then their automatic dependants, then the
// virtual components nothing needs any more.
class UninstallerCalculator : public CalculatorBase
{
    Q_DECLARE_TR_FUNCTIONS(UninstallerCalculator)

public:
    UninstallerCalculator(PackageManagerCore *core, const QHash<QString, QStringList> &autoDependants,
        const QHash<QString, QStringList> &localDependants, const QStringList &installedVirtualNames);
    ~UninstallerCalculator() override;

    bool solve(const QList<Component *> &components) override;
    QString resolutionText(const Component *component) const override;

protected:
    bool solveComponent(Component *component, const QString &version = QString()) override;

private:
    void appendVirtualComponentsToUninstall();
    bool isRequiredVirtualPackage(Component *component);

    const QHash<QString, QStringList> m_autoDependants;
    const QHash<QString, QStringList> m_localDependants;
    const QStringList m_installedVirtualNames;
};

} // namespace Karvo

#endif // KARVO_UNINSTALLERCALCULATOR_H
