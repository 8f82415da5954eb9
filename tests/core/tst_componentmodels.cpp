/*
 * Checks the two component models a core hands out, one for all components and one for updates.
 * Each test function runs once per row of the _data function that shares its name and builds a new
 * CoreFixture for it. Instead of fetching a tree, the tests emit the core's reset signals by hand,
 * since the models take their rows from those signals. Selection by name goes through the core and
 * is read back from the component and from both models.
 */
#include "corefixture.h"
#include "testregistry.h"

#include <components/componentmodel.h>
#include <core/packagemanagercore_p.h>

#include <QTest>

using Karvo::Component;
using Karvo::ComponentModel;
using Karvo::PackageManagerCore;

class tst_ComponentModels : public QObject
{
    Q_OBJECT

private slots:
    void createdOnce_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<QString>("objectName");

        QTest::newRow("all components") << false << "AllComponentsModel";
        QTest::newRow("updates") << true << "UpdaterComponentsModel";
    }

    void createdOnce()
    {
        QFETCH(bool, updater);
        QFETCH(QString, objectName);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        ComponentModel *model = updater ? core->updaterComponentModel() : core->defaultComponentModel();
        // Asking again must return the pointer from the first call, and the other accessor a
        // different object. Both orders are covered, as the updater flag decides which model is
        // requested first.
        QCOMPARE(updater ? core->updaterComponentModel() : core->defaultComponentModel(), model);
        QVERIFY(model != (updater ? core->defaultComponentModel() : core->updaterComponentModel()));
        QCOMPARE(model->objectName(), objectName);
        // An override of parent(index) in an item model hides the QObject overload without
        // arguments, hence the qualified call.
        QCOMPARE(model->QObject::parent(), core);
        QCOMPARE(model->core(), core);
        QCOMPARE(model->columnCount(), 6);
        const QStringList headers{ "Component Name", "Action", "Installed Version", "New Version",
            "Release Date", "Size" };
        for (int column = 0; column < headers.size(); ++column)
            QCOMPARE(model->headerData(column, Qt::Horizontal).toString(), headers.at(column));
    }

    void ownResetSignals_data()
    {
        QTest::addColumn<QString>("signal");
        QTest::addColumn<int>("defaultRows");
        QTest::addColumn<int>("updaterRows");

        // Both models hold one row before the signal. A start signal takes its own model to 0 and
        // a finish signal with two components takes it to 2, while the other model must stay at 1.
        QTest::newRow("start all") << "startAll" << 0 << 1;
        QTest::newRow("finish all") << "finishAll" << 2 << 1;
        QTest::newRow("start updater") << "startUpdater" << 1 << 0;
        QTest::newRow("finish updater") << "finishUpdater" << 1 << 2;
    }

    void ownResetSignals()
    {
        QFETCH(QString, signal);
        QFETCH(int, defaultRows);
        QFETCH(int, updaterRows);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const auto first = fixture.component(QStringLiteral("first"));
        const auto second = fixture.component(QStringLiteral("second"));
        // The lists hold raw pointers; first and second keep ownership until the test function
        // ends.
        const QList<Component *> one{ first.get() };
        const QList<Component *> two{ first.get(), second.get() };
        ComponentModel *defaultModel = core->defaultComponentModel();
        ComponentModel *updaterModel = core->updaterComponentModel();
        // One row in each model beforehand makes an untouched model (1) differ from one that was
        // emptied (0) or refilled (2).
        emit core->finishAllComponentsReset(one);
        emit core->finishUpdaterComponentsReset(one);
        QCOMPARE(defaultModel->rowCount(), 1);
        QCOMPARE(updaterModel->rowCount(), 1);

        if (signal == QLatin1String("startAll"))
            emit core->startAllComponentsReset();
        else if (signal == QLatin1String("finishAll"))
            emit core->finishAllComponentsReset(two);
        else if (signal == QLatin1String("startUpdater"))
            emit core->startUpdaterComponentsReset();
        else
            emit core->finishUpdaterComponentsReset(two);
        QCOMPARE(defaultModel->rowCount(), defaultRows);
        QCOMPARE(updaterModel->rowCount(), updaterRows);
    }

    void selectionByName_data()
    {
        QTest::addColumn<QString>("mode");

        QTest::newRow("installer") << "installer";
        QTest::newRow("updater") << "updater";
    }

    void selectionByName()
    {
        QFETCH(QString, mode);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        // The mode has to be set before isUpdater() is read, because everything below picks its
        // model from that answer.
        KarvoTest::switchMode(core, mode);
        const bool updater = core->isUpdater();
        ComponentModel *model = updater ? core->updaterComponentModel() : core->defaultComponentModel();
        ComponentModel *other = updater ? core->defaultComponentModel() : core->updaterComponentModel();
        auto owned = fixture.component(QStringLiteral("c"), { { "Version", "1.0" } });
        // The raw pointer stays usable after release() below, which leaves owned empty and passes
        // the component to the core.
        Component *component = owned.get();
        if (updater)
            Karvo::PackageManagerCorePrivate::get(core)->updaterComponents.append(owned.release());
        else
            core->appendRootComponent(owned.release());
        const QList<Component *> roots = core->components(PackageManagerCore::RootItems);
        // Both models get the same root, so an empty checked() on the other one shows that the
        // selection lands in the model of the current mode alone.
        emit core->finishAllComponentsReset(roots);
        emit core->finishUpdaterComponentsReset(roots);

        // Text after the colon is a version condition: the component has version 1.0, so >=1.0
        // finds it, while 2.0 further down does not.
        core->selectComponent(QStringLiteral("c:>=1.0"));
        QCOMPARE(component->checkState(), Qt::Checked);
        QCOMPARE(model->checked().size(), 1);
        QVERIFY(other->checked().isEmpty());

        // An expected message must be announced before the call that logs it, and QTest fails the
        // test if it never comes. The failed lookup has to leave the component checked.
        QTest::ignoreMessage(QtWarningMsg, "Unable to set selection for: \"c:2.0\". Component not found.");
        core->deselectComponent(QStringLiteral("c:2.0"));
        QCOMPARE(component->checkState(), Qt::Checked);

        core->deselectComponent(QStringLiteral("c"));
        QCOMPARE(component->checkState(), Qt::Unchecked);
        QVERIFY(model->checked().isEmpty());

        QTest::ignoreMessage(QtWarningMsg, "Unable to set selection for: \"x\". Component not found.");
        core->selectComponent(QStringLiteral("x"));
    }
};

KARVO_TEST(tst_ComponentModels)
#include "tst_componentmodels.moc"
