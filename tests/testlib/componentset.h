#ifndef COMPONENTSET_H
#define COMPONENTSET_H

#include "corefixture.h"
#include "logcapture.h"

#include <components/calculatorbase.h>
#include <components/component.h>
#include <components/componentmodel.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>

#include <QHash>
#include <QRegularExpression>
#include <QTest>

namespace KarvoTest {

// Components of a core written as text: entries separated by ";", each a
// name followed by blank-separated words. "key=value" sets a value,
// "parent=P" appends the component to P (given earlier), "installed" marks
// it installed, "checked" checks it and "update" offers an update.
// Roots go to the core's lists of its mode and its component model shows
// them; installed components are recorded in "components.xml" with their
// "LocalDependencies" before the mode is switched.
class ComponentSet
{
public:
    ComponentSet(const CoreFixture &fixture, const QString &spec, const QString &mode = QString())
    {
        Karvo::PackageManagerCore *core = fixture.core();
        if (mode == QLatin1String("updater"))
            core->setUpdater();
        QList<Karvo::Component *> roots;
        QHash<QString, QStringList> installed;
        const QStringList entries = spec.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (const QString &entry : entries) {
            const QStringList words = entry.split(QRegularExpression(QStringLiteral("\\s+")),
                Qt::SkipEmptyParts);
            auto *component = new Karvo::Component(core);
            component->setValue(QStringLiteral("Name"), words.first());
            Karvo::Component *parent = nullptr;
            for (const QString &word : words.mid(1)) {
                const qsizetype equals = word.indexOf(QLatin1Char('='));
                const QString key = word.left(equals);
                const QString value = word.mid(equals + 1);
                if (key == QLatin1String("parent"))
                    parent = m_components.value(value);
                else if (word == QLatin1String("installed"))
                    component->setInstalled();
                else if (word == QLatin1String("checked"))
                    component->setCheckState(Qt::Checked);
                else if (word == QLatin1String("update"))
                    component->setUpdateAvailable(true);
                else
                    component->setValue(key, value);
            }
            if (component->isInstalled())
                installed.insert(component->name(), component->localDependencies());
            m_components.insert(component->name(), component);
            if (parent)
                parent->appendComponent(component);
            else
                roots.append(component);
        }

        m_recorded = installed.isEmpty() || fixture.recordInstalled(installed);
        Karvo::PackageManagerCorePrivate *d = Karvo::PackageManagerCorePrivate::get(core);
        if (mode == QLatin1String("updater")) {
            core->updaterComponentModel();
            d->updaterComponents.append(roots);
            d->componentsByName.clear();
            emit core->finishUpdaterComponentsReset(roots);
        } else {
            core->defaultComponentModel();
            for (Karvo::Component *root : std::as_const(roots))
                core->appendRootComponent(root);
            emit core->finishAllComponentsReset(roots);
            switchMode(core, mode);
        }
        core->localInstalledPackages();
    }

    bool isValid() const { return m_recorded; }

    Karvo::Component *operator[](const QString &name) const { return m_components.value(name); }

    QList<Karvo::Component *> list(const QStringList &names) const
    {
        QList<Karvo::Component *> components;
        for (const QString &name : names)
            components.append(m_components.value(name));
        return components;
    }

    // The installed virtual components without automatic dependencies.
    QStringList installedVirtualNames() const
    {
        QStringList names;
        for (const Karvo::Component *component : m_components) {
            if (component->isInstalled() && component->isVirtual()
                    && component->autoDependencies().isEmpty()) {
                names.append(component->name());
            }
        }
        names.sort();
        return names;
    }

private:
    QHash<QString, Karvo::Component *> m_components;
    bool m_recorded = false;
};

// Compares a calculator's result in order, its headings and its error text,
// which also stands among the captured warnings.
inline void compareCalculation(const Karvo::CalculatorBase &calculator, const ComponentSet &set,
    const QStringList &result, const QStringList &headings, const QString &error, const LogCapture &log)
{
    QCOMPARE(componentNames(calculator.resolvedComponents()), result);
    QCOMPARE(calculator.resolvedComponentNames(), QSet<QString>(result.cbegin(), result.cend()));
    QCOMPARE(calculator.error(), error);
    for (int i = 0; i < result.size(); ++i)
        QCOMPARE(calculator.resolutionText(set[result.at(i)]), headings.at(i));
    if (!error.isEmpty()) {
        const QStringList warnings = log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog"));
        QVERIFY2(warnings.count(error) == 1, qPrintable(warnings.join(QLatin1Char('\n'))));
    }
}

} // namespace KarvoTest

#endif // COMPONENTSET_H
