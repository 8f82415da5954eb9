/*
 * Checks the icon, tooltip and font that ComponentModel returns for a component's row. Each test
 * gives one component an install action or the virtual trait, resets a model with it and reads the
 * roles by column. The compiled resources are registered once, before the first test.
 */
#include "corefixture.h"
#include "testregistry.h"

#include <components/componentmodel.h>

#include <QFont>
#include <QIcon>
#include <QTest>

using Karvo::Component;
using Karvo::ComponentModel;
using Karvo::PackageManagerCore;

// Q_INIT_RESOURCE cannot be used inside a namespace, hence a plain function at global scope. The
// call matters when the resources sit in a static library, where they are not registered by
// themselves.
static void initResources()
{
    Q_INIT_RESOURCE(installer);
}

class tst_ComponentModelGui : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initResources();
    }

    void actionColumn_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<bool>("hasIcon");

        QTest::newRow("install") << 0 << "Component is marked for installation." << true;
        QTest::newRow("uninstall") << 1 << "Component is marked for uninstallation." << true;
        QTest::newRow("keep installed") << 2 << "Component is installed." << true;
        QTest::newRow("keep uninstalled") << 3 << "Component is not installed." << true;
        // 7 is none of the four actions above: the cell stays empty instead of failing.
        QTest::newRow("unknown") << 7 << "" << false;
    }

    void actionColumn()
    {
        QFETCH(int, action);
        QFETCH(QString, tooltip);
        QFETCH(bool, hasIcon);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("c"));
        component->setData(action, Component::InstallActionRole);
        ComponentModel model(6, fixture.core());
        model.reset({ component.get() });

        QCOMPARE(model.data(model.index(0, 1), Qt::ToolTipRole).toString(), tooltip);
        const QVariant decoration = model.data(model.index(0, 1), Qt::DecorationRole);
        // An invalid variant converts to a null icon, so this covers a missing value as well as an
        // empty icon.
        QCOMPARE(!decoration.value<QIcon>().isNull(), hasIcon);
        QVERIFY(!model.data(model.index(0, 0), Qt::DecorationRole).isValid());
    }

    // The row font of a virtual component shows in every column but the
    // action column.
    void virtualFont()
    {
        const KarvoTest::SwitchesRestorer restorer;
        PackageManagerCore::setVirtualComponentsVisible(true);
        QFont italic;
        italic.setItalic(true);
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore::setVirtualComponentsFont(italic);
        const auto component = fixture.component(QStringLiteral("v"), { { "Virtual", "true" } });
        ComponentModel model(6, fixture.core());
        model.reset({ component.get() });

        for (int column = 0; column < model.columnCount(); ++column) {
            // A missing font would convert to a default QFont, which is normally upright, so the
            // italic check catches that too.
            const QVariant font = model.data(model.index(0, column), Qt::FontRole);
            if (column == 1)
                QVERIFY(!font.isValid());
            else
                QVERIFY(font.value<QFont>().italic());
        }
    }
};

KARVO_TEST(tst_ComponentModelGui)
#include "tst_componentmodel_gui.moc"
