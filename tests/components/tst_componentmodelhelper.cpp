/*
 * Checks how a component acts as an item of a tree model: its starting flags, check state and
 * install action, how setters change the stored role data, and which children it reports. Each
 * test builds its own CoreFixture, stops if that is not valid, and takes its components from it by
 * name. Values go in through setData() or a typed setter and come back through data() and the
 * typed getters, which must agree. children() also sets a static switch, which outlasts its
 * fixture.
 */
#include "corefixture.h"
#include "testregistry.h"

#include <QMetaType>
#include <QSignalSpy>
#include <QTest>

using Karvo::Component;
using Karvo::ComponentModelHelper;
using Karvo::PackageManagerCore;

// Qt Test runs the private slots. One ending in _data fills a table, and the slot of the same name
// then runs once for each row.
class tst_ComponentModelHelper : public QObject
{
    Q_OBJECT

private slots:
    void newItem()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("a"));

        QCOMPARE(component->checkState(), Qt::Unchecked);
        // 0x31 is Qt::ItemIsSelectable (0x01), Qt::ItemIsUserCheckable (0x10) and
        // Qt::ItemIsEnabled (0x20) together, without the tristate bit 0x40.
        QCOMPARE(int(component->flags()), 0x31);
        QVERIFY(component->isCheckable());
        QVERIFY(component->isEnabled());
        QVERIFY(!component->isTristate());
        QCOMPARE(component->installAction(), ComponentModelHelper::Install);
        QVERIFY(!component->isExpandedByDefault());
        // The name given to the fixture does not serve as display text.
        QCOMPARE(component->data(Qt::DisplayRole), QVariant());
    }

    void editRoleIsDisplayRole()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("a"));

        component->setData(QStringLiteral("shown"), Qt::EditRole);
        QCOMPARE(component->data(Qt::DisplayRole), QVariant(QStringLiteral("shown")));
        QCOMPARE(component->data(Qt::EditRole), component->data(Qt::DisplayRole));
        component->setData(42, 4711);
        QCOMPARE(component->data(4711), QVariant(42));
    }

    void unreadableDataReadsAsDefaults()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("a"));

        component->setData(QVariant(), Qt::CheckStateRole);
        // Text "x" converts to the number 0, which as flags would mean a disabled item that cannot
        // be checked. The getters must give the defaults of a new item instead.
        component->setData(QStringLiteral("x"), ComponentModelHelper::FlagsRole);
        component->setData(QStringLiteral("x"), ComponentModelHelper::InstallActionRole);
        QCOMPARE(component->checkState(), Qt::Unchecked);
        QCOMPARE(int(component->flags()), 0x31);
        QCOMPARE(component->installAction(), ComponentModelHelper::Install);
    }

    void setCheckable_data()
    {
        QTest::addColumn<bool>("checkableBefore");
        QTest::addColumn<QVariant>("stateBefore");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QVariant>("state");
        QTest::addColumn<QString>("stored");

        const QVariant checked(int(Qt::Checked));
        const QVariant unchecked(int(Qt::Unchecked));
        // Taking the checkable bit away turns 0x31 into 0x21, but the stored state stays Checked.
        QTest::newRow("checked item made not checkable keeps its state")
            << true << checked << false << 0x21 << checked << "false";
        QTest::newRow("checkable again rewrites only the value")
            << true << checked << true << 0x31 << checked << "true";
        // An invalid state is filled in with Unchecked when the item becomes checkable; the next
        // row shows that a valid one survives.
        QTest::newRow("invalid state becomes unchecked")
            << false << QVariant() << true << 0x31 << unchecked << "true";
        QTest::newRow("valid state is kept")
            << false << checked << true << 0x31 << checked << "true";
    }

    void setCheckable()
    {
        QFETCH(bool, checkableBefore);
        QFETCH(QVariant, stateBefore);
        QFETCH(bool, checkable);
        QFETCH(int, flags);
        QFETCH(QVariant, state);
        QFETCH(QString, stored);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("a"));
        component->setFlags(checkableBefore ? Qt::ItemFlags(0x31) : Qt::ItemFlags(0x21));
        component->setData(stateBefore, Qt::CheckStateRole);

        // Connected after the preparation, so that only signals sent by setCheckable() count. It
        // must rewrite the "Checkable" value without sending valueChanged.
        QSignalSpy changes(component.get(), &Component::valueChanged);
        component->setCheckable(checkable);
        QCOMPARE(int(component->flags()), flags);
        QCOMPARE(component->data(Qt::CheckStateRole), state);
        QCOMPARE(component->value(QStringLiteral("Checkable")), stored);
        QCOMPARE(changes.count(), 0);
    }

    void flagSetters()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("a"));

        // Each setter may touch only its own bit: 0x31 + 0x40 gives 0x71, and taking 0x20 and 0x01
        // away leaves 0x50.
        component->setTristate(true);
        QCOMPARE(int(component->flags()), 0x71);
        component->setEnabled(false);
        component->setSelectable(false);
        QCOMPARE(int(component->flags()), 0x50);
        QVERIFY(!component->isEnabled());
        QVERIFY(component->isTristate());
    }

    void installAction()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("a"));

        component->setInstallAction(ComponentModelHelper::KeepUninstalled);
        QCOMPARE(component->installAction(), ComponentModelHelper::KeepUninstalled);
        // The variant must hold the enum type itself and not a plain int, since the checks below
        // look at its type name and compare it with variants made from the enum.
        const QVariant stored = component->data(ComponentModelHelper::InstallActionRole);
        QCOMPARE(stored.metaType().name(), "Karvo::ComponentModelHelper::InstallAction");
        QCOMPARE(QMetaType::fromName("Karvo::ComponentModelHelper::InstallAction"), stored.metaType());
        QCOMPARE(stored.toInt(), 3);
        QVERIFY(stored == QVariant::fromValue(ComponentModelHelper::KeepUninstalled));
        QVERIFY(QVariant::compare(QVariant::fromValue(ComponentModelHelper::Install), stored)
            == QPartialOrdering::Less);
    }

    void children_data()
    {
        QTest::addColumn<bool>("virtualVisible");
        QTest::addColumn<QStringList>("direct");
        QTest::addColumn<QStringList>("items");

        // v and v.w are the virtual components. childAt() gives the direct children, while
        // childItems() also goes down to v.w. In both lists b comes before v, although v is
        // appended first.
        QTest::newRow("virtual hidden") << false << QStringList{ "b" } << QStringList{ "b" };
        QTest::newRow("virtual visible") << true << QStringList{ "b", "v" }
                                         << QStringList{ "b", "v", "v.w" };
    }

    void children()
    {
        QFETCH(bool, virtualVisible);
        QFETCH(QStringList, direct);
        QFETCH(QStringList, items);

        // Declared first and so destroyed last, after the fixture is gone: the visibility switch
        // set below is static and would otherwise carry over into later tests.
        const KarvoTest::SwitchesRestorer restorer;
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto root = fixture.component(QStringLiteral("a"));
        // release() ends the smart pointer's hold, because appendComponent() takes a plain
        // pointer; nothing in this function deletes the children.
        Component *virtualChild = fixture.component(QStringLiteral("v"), { { "Virtual", "true" } }).release();
        virtualChild->appendComponent(fixture.component(QStringLiteral("v.w"), { { "Virtual", "true" } }).release());
        root->appendComponent(virtualChild);
        root->appendComponent(fixture.component(QStringLiteral("b")).release());

        // Set after the tree is built, so the lists must follow the switch as it stands when they
        // are read, not when a child was appended.
        PackageManagerCore::setVirtualComponentsVisible(virtualVisible);
        QStringList names;
        for (int i = 0; i < root->childCount(); ++i)
            names.append(root->childAt(i)->name());
        QCOMPARE(names, direct);
        names.clear();
        for (const Component *item : root->childItems())
            names.append(item->name());
        QCOMPARE(names, items);
        QCOMPARE(root->childAt(-1), nullptr);
        QCOMPARE(root->childAt(root->childCount()), nullptr);

        // v.w is virtual as well, so v counts it only while virtual components are visible. Having
        // a child does not make v tristate in either row.
        QCOMPARE(virtualChild->childCount(), virtualVisible ? 1 : 0);
        QVERIFY(!virtualChild->isTristate());
    }
};

KARVO_TEST(tst_ComponentModelHelper)

#include "tst_componentmodelhelper.moc"
