/*
 * Checks how a Karvo component keeps its children in order, holds parent links and ownership, and
 * derives its tree name and sizes from stored values. A test starts a CoreFixture, stops if that
 * is not valid, builds components from key and value pairs, and compares what the tree then
 * reports. The visibility of virtual components is a static switch on PackageManagerCore, so
 * childNames sets it before it reads a parent. A component passed on with release() belongs to the
 * parent it is appended to and dies with it; one kept in a local smart pointer has to leave the
 * tree before that parent is destroyed.
 */
#include "corefixture.h"
#include "testregistry.h"

#include <common/errors.h>

#include <QFont>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using Karvo::Component;
using Karvo::ComponentModelHelper;
using Karvo::PackageManagerCore;

namespace {

// The direct children as the tree shows them with virtual components
// hidden (the sorted list) or visible (all children).
QStringList childNames(const Component *parent, bool withVirtual)
{
    // Has to stand before the setter: it is constructed while the old setting is in force and
    // destroyed on return, after the last read.
    const KarvoTest::SwitchesRestorer restorer;
    // Both childCount() and childAt() depend on this switch, so it must not change while the loop
    // runs, or the index would run over a different list than the one counted.
    PackageManagerCore::setVirtualComponentsVisible(withVirtual);
    QStringList result;
    for (int i = 0; i < parent->childCount(); ++i)
        result.append(parent->childAt(i)->name());
    return result;
}

} // namespace

// Qt Test runs the private slots as test functions. A slot ending in _data fills the table for the
// slot of the same name without the suffix, which then runs once per row, so a column's type must
// match its QFETCH.
class tst_ComponentTree : public QObject
{
    Q_OBJECT

private slots:
    // Entry i of priorities and displayNames describes child "c" plus i, and the children are
    // appended in index order. The order column lists the names as they should come out.
    void siblingOrder_data()
    {
        QTest::addColumn<QStringList>("priorities");
        QTest::addColumn<QStringList>("displayNames");
        QTest::addColumn<QStringList>("order");

        // c2 (5, A) and c1 (5, B) tie on priority and are split by display name; c0 (1, C) comes
        // last although its name was appended first.
        QTest::newRow("priority, then display name") << QStringList{ "1", "5", "5" }
            << QStringList{ "C", "B", "A" } << QStringList{ "c2", "c1", "c0" };
        // Shows that priorities compare as numbers: as text, "2" would be greater than "10" and c0
        // would lead.
        QTest::newRow("higher priority first") << QStringList{ "2", "10" }
            << QStringList{ "A", "B" } << QStringList{ "c1", "c0" };
        // "abc" is no number and 99999999999 does not fit a 32-bit int, so both tie at 0 behind c2
        // with 1. The tie is split by display name, A (c1) before B (c0).
        QTest::newRow("letters and out of range count as 0") << QStringList{ "abc", "99999999999", "1" }
            << QStringList{ "B", "A", "C" } << QStringList{ "c2", "c1", "c0" };
        // Empty priorities tie, which leaves the display names to decide. Capitals sort before
        // small letters: Alpha, Zeta, alpha, beta.
        QTest::newRow("display names are case-sensitive") << QStringList{ "", "", "", "" }
            << QStringList{ "beta", "Alpha", "alpha", "Zeta" } << QStringList{ "c1", "c3", "c2", "c0" };
    }

    // Checks the same expected order by three routes: appending one by one, std::sort with the
    // comparator, and the comparator's own static sort. A change to the ordering rule has to keep
    // them in agreement.
    void siblingOrder()
    {
        QFETCH(QStringList, priorities);
        QFETCH(QStringList, displayNames);
        QFETCH(QStringList, order);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto parent = fixture.component(QStringLiteral("p"));
        for (int i = 0; i < priorities.size(); ++i) {
            parent->appendComponent(fixture.component(QStringLiteral("c%1").arg(i), {
                { "SortingPriority", priorities.at(i) }, { "DisplayName", displayNames.at(i) } }).release());
        }
        QCOMPARE(childNames(parent.get(), false), order);

        // The list arrives already in order, so it is reversed first; otherwise a sort that did
        // nothing would pass.
        QList<Component *> sorted = parent->descendantComponents();
        std::reverse(sorted.begin(), sorted.end());
        // Copied after the reversal and before the first sort, so that both sorts start from the
        // same wrong order.
        QList<Component *> keyed = sorted;
        std::sort(sorted.begin(), sorted.end(), Component::SortingPriorityGreaterThan());
        QCOMPARE(KarvoTest::componentNames(sorted), order);
        Component::SortingPriorityGreaterThan::sort(keyed);
        QCOMPARE(KarvoTest::componentNames(keyed), order);
    }

    // A child whose key changed after it was appended is put back in order
    // by the next append.
    void orderedAgainOnAppend_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("order");

        // With 9, a moves ahead of c (6); b (5) and the new d (1) follow.
        QTest::newRow("priority raised") << "SortingPriority" << "9" << QStringList{ "a", "c", "b", "d" };
        // The priority of a stays 5, so it remains behind c (6), but Z now puts it after b within
        // the tie.
        QTest::newRow("display name changed") << "DisplayName" << "Z" << QStringList{ "c", "b", "a", "d" };
    }

    void orderedAgainOnAppend()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QStringList, order);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto parent = fixture.component(QStringLiteral("p"));
        // The raw pointer is kept to change the component later; the parent owns it from the
        // append on.
        Component *changed = fixture.component(QStringLiteral("a"), {
            { "SortingPriority", "5" }, { "DisplayName", "A" } }).release();
        parent->appendComponent(changed);
        parent->appendComponent(fixture.component(QStringLiteral("b"), {
            { "SortingPriority", "5" }, { "DisplayName", "B" } }).release());
        parent->appendComponent(fixture.component(QStringLiteral("c"), {
            { "SortingPriority", "6" }, { "DisplayName", "C" } }).release());
        parent->appendComponent(fixture.component(QStringLiteral("v"), { { "Virtual", "true" } }).release());
        // The starting order: c leads with 6, a and b tie at 5 and follow by display name. The
        // virtual v is left out.
        QCOMPARE(childNames(parent.get(), false), QStringList({ "c", "a", "b" }));

        // The order is not compared between this change and the next append, so the test makes no
        // demand on what setValue alone does to it.
        changed->setValue(key, value);
        parent->appendComponent(fixture.component(QStringLiteral("d"), {
            { "SortingPriority", "1" }, { "DisplayName", "D" } }).release());
        QCOMPARE(childNames(parent.get(), false), order);
        // Reordering the visible children must leave v behind them, even behind d, which was
        // appended after it.
        QCOMPARE(childNames(parent.get(), true), order + QStringList{ "v" });
    }

    // The virtual child is appended second, between visible ones, to show that its place does not
    // depend on when it was added.
    void virtualChildrenFollow()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto parent = fixture.component(QStringLiteral("p"));
        parent->appendComponent(fixture.component(QStringLiteral("one"), {
            { "SortingPriority", "1" }, { "DisplayName", "C" } }).release());
        parent->appendComponent(fixture.component(QStringLiteral("v"), { { "Virtual", "true" } }).release());
        // One visible child is enough to make the parent tristate, even with a virtual one beside
        // it.
        QVERIFY(parent->isTristate());
        parent->appendComponent(fixture.component(QStringLiteral("b"), {
            { "SortingPriority", "5" }, { "DisplayName", "B" } }).release());
        parent->appendComponent(fixture.component(QStringLiteral("a"), {
            { "SortingPriority", "5" }, { "DisplayName", "A" } }).release());

        QCOMPARE(childNames(parent.get(), false), QStringList({ "a", "b", "one" }));
        QCOMPARE(childNames(parent.get(), true), QStringList({ "a", "b", "one", "v" }));
        // descendantComponents() is called here without setting the switch first, and is expected
        // to include the virtual child, again after the visible ones.
        QCOMPARE(KarvoTest::componentNames(parent->descendantComponents()), QStringList({ "a", "b", "one", "v" }));
    }

    // Virtual children do not make a parent tristate. The value is written "TRUE" to show that its
    // case does not matter.
    void onlyVirtualChildren()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto parent = fixture.component(QStringLiteral("p"));
        parent->appendComponent(fixture.component(QStringLiteral("v"), { { "Virtual", "TRUE" } }).release());
        QVERIFY(!parent->isTristate());
        QCOMPARE(childNames(parent.get(), false), QStringList());
        QCOMPARE(childNames(parent.get(), true), QStringList({ "v" }));
    }

    // The children are a (display name A), b (C), x (B) and the virtual w; x is the one that
    // flips. The sorted column is the list without virtual children, the all column the one with
    // them.
    void virtualFlip_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("sorted");
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<bool>("tristate");

        // Once visible, x is sorted in by its display name B, between A and C, rather than added
        // at the end.
        QTest::newRow("becomes visible") << "true" << "false" << QStringList{ "a", "x", "b" }
                                         << QStringList{ "a", "x", "b", "w" } << true;
        // x was appended before w, yet comes after it once it has turned virtual.
        QTest::newRow("becomes virtual") << "false" << "true" << QStringList{ "a", "b" }
                                         << QStringList{ "a", "b", "w", "x" } << true;
    }

    void virtualFlip()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, sorted);
        QFETCH(QStringList, all);
        QFETCH(bool, tristate);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto parent = fixture.component(QStringLiteral("p"));
        parent->appendComponent(fixture.component(QStringLiteral("a"), { { "DisplayName", "A" } }).release());
        parent->appendComponent(fixture.component(QStringLiteral("b"), { { "DisplayName", "C" } }).release());
        Component *flipped = fixture.component(QStringLiteral("x"), {
            { "DisplayName", "B" }, { "Virtual", before } }).release();
        parent->appendComponent(flipped);
        parent->appendComponent(fixture.component(QStringLiteral("w"), { { "Virtual", "true" } }).release());

        // Connected after the component was created with its first Virtual value, so the count
        // covers the flip alone.
        QSignalSpy virtualChanges(flipped, &Component::virtualStateChanged);
        flipped->setValue(QStringLiteral("Virtual"), after);
        QCOMPARE(virtualChanges.count(), 1);
        // The flip moves the child from one group to the other within the same parent; the parent
        // link must survive it.
        QCOMPARE(flipped->parentComponent(), parent.get());
        QCOMPARE(childNames(parent.get(), false), sorted);
        QCOMPARE(childNames(parent.get(), true), all);
        QCOMPARE(parent->isTristate(), tristate);
        // A virtual component shows the special font. For a visible one, a role without any font
        // passes as well, because value<QFont>() then gives a default-constructed QFont.
        QCOMPARE(flipped->data(Qt::FontRole).value<QFont>(), after == QLatin1String("true")
            ? PackageManagerCore::virtualComponentsFont() : QFont());
    }

    // The tristate flag has to follow a value change in a child, with no append or removal on the
    // parent to trigger it.
    void lastVisibleChildTurnsVirtual()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto parent = fixture.component(QStringLiteral("p"));
        Component *child = fixture.component(QStringLiteral("c")).release();
        parent->appendComponent(child);
        QVERIFY(parent->isTristate());
        child->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
        QVERIFY(!parent->isTristate());
    }

    void moveAndRemove()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto first = fixture.component(QStringLiteral("first"));
        const auto second = fixture.component(QStringLiteral("second"));
        // Stays in a smart pointer although it is appended below, so for a while two sides would
        // delete it. Being declared after both parents, it is destroyed before them, also when a
        // check returns early.
        auto child = fixture.component(QStringLiteral("c"));

        first->appendComponent(child.get());
        // Appending to a second parent takes the child away from the first, so it is never listed
        // under both.
        second->appendComponent(child.get());
        QCOMPARE(child->parentComponent(), second.get());
        QCOMPARE(childNames(first.get(), true), QStringList());
        QCOMPARE(childNames(second.get(), true), QStringList({ "c" }));

        // Removing a child from a parent it no longer belongs to must change nothing.
        first->removeComponent(child.get());
        QCOMPARE(child->parentComponent(), second.get());
        second->removeComponent(child.get());
        QCOMPARE(child->parentComponent(), nullptr);
        QCOMPARE(childNames(second.get(), true), QStringList());
        // Removing the last child leaves the tristate flag set, unlike the case where the last
        // visible child turns virtual.
        QVERIFY(second->isTristate());

        second->appendComponent(child.get());
        // Destroying a child that is still in the tree must take it out of the parent's list;
        // otherwise the parent would hold a dangling pointer and delete it again.
        child.reset();
        QCOMPARE(childNames(second.get(), true), QStringList());
    }

    void destructorDeletesChildren()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        auto parent = fixture.component(QStringLiteral("p"));
        // QPointer turns null when its object is destroyed, which lets the test see the deletion
        // without touching freed memory.
        QPointer<Component> child = fixture.component(QStringLiteral("c")).release();
        QPointer<Component> virtualChild = fixture.component(QStringLiteral("v"), { { "Virtual", "true" } }).release();
        QPointer<Component> grandChild = fixture.component(QStringLiteral("c.g")).release();
        child->appendComponent(grandChild);
        parent->appendComponent(child);
        parent->appendComponent(virtualChild);
        // Direct children come first, virtual ones included, and the grandchild after them, so the
        // walk goes level by level rather than down each branch.
        QCOMPARE(KarvoTest::componentNames(parent->descendantComponents()), QStringList({ "c", "v", "c.g" }));

        parent.reset();
        QVERIFY(child.isNull());
        QVERIFY(virtualChild.isNull());
        QVERIFY(grandChild.isNull());
    }

    void updaterMode()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto parent = fixture.component(QStringLiteral("p"));
        // Must be appended before setUpdater(), since appending throws afterwards.
        parent->appendComponent(fixture.component(QStringLiteral("c")).release());
        const auto other = fixture.component(QStringLiteral("o"));
        fixture.core()->setUpdater();

        // The list is empty in updater mode although the child is still attached, as the last
        // check of this test shows.
        QCOMPARE(parent->descendantComponents(), QList<Component *>());
        try {
            parent->appendComponent(other.get());
            QFAIL("appending in updater mode did not throw");
        } catch (const Karvo::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Components cannot have children in updater mode."));
        }
        // The refused append must leave no trace: the component has no parent, and the parent's
        // children are as before.
        QCOMPARE(other->parentComponent(), nullptr);
        QCOMPARE(childNames(parent.get(), true), QStringList({ "c" }));
    }

    // The values column is a flat list of keys and values in turn, applied in that order, so a
    // later value for the same key replaces the earlier one.
    void treeName_data()
    {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("treeName");

        QTest::newRow("name") << QStringList() << "org.a";
        QTest::newRow("automatic") << QStringList{ "AutoTreeName", "auto" } << "auto";
        QTest::newRow("tree name wins") << QStringList{ "AutoTreeName", "auto", "TreeName", "tree" } << "tree";
        // TreeName is set and then emptied. The key still exists, so its empty value wins over
        // AutoTreeName instead of falling back to it.
        QTest::newRow("present but empty") << QStringList{ "AutoTreeName", "auto", "TreeName", "x", "TreeName", "" }
                                           << "";
    }

    void treeName()
    {
        QFETCH(QStringList, values);
        QFETCH(QString, treeName);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("org.a"));
        // Steps by pairs; the i + 1 bound keeps a key without a value from reading past the end,
        // and skips the loop for an empty list.
        for (int i = 0; i + 1 < values.size(); i += 2)
            component->setValue(values.at(i), values.at(i + 1));
        QCOMPARE(component->treeName(), treeName);
    }

    // The parent has 1024 bytes and the child 2048. In these rows, actions 0 and 2 add a size to
    // sum, action 1 adds it to toUninstall, and action 3 adds it to neither.
    void sizes_data()
    {
        QTest::addColumn<int>("parentAction");
        QTest::addColumn<int>("childAction");
        QTest::addColumn<qint64>("sum");
        QTest::addColumn<QVariant>("text");
        QTest::addColumn<qint64>("toUninstall");

        // An invalid variant, for the row where the size role is expected to hold no text at all
        // rather than a zero.
        const QVariant none;
        QTest::newRow("both installed") << 0 << 2 << qint64(3072) << QVariant("3.00 KB") << qint64(0);
        QTest::newRow("installed, child kept away") << 2 << 3 << qint64(1024) << QVariant("1.00 KB") << qint64(0);
        QTest::newRow("uninstalled with nothing to install") << 1 << 1 << qint64(0) << none << qint64(3072);
        // The parent's own 1024 are left out but the child's 2048 still count, so a parent that is
        // not installed does not cut off its children.
        QTest::newRow("not installed, child installed") << 3 << 0 << qint64(2048) << QVariant("2.00 KB") << qint64(0);
        QTest::newRow("uninstalled child only") << 2 << 1 << qint64(1024) << QVariant("1.00 KB") << qint64(2048);
    }

    void sizes()
    {
        QFETCH(int, parentAction);
        QFETCH(int, childAction);
        QFETCH(qint64, sum);
        QFETCH(QVariant, text);
        QFETCH(qint64, toUninstall);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto parent = fixture.component(QStringLiteral("p"), { { "UncompressedSize", "1024" } });
        Component *child = fixture.component(QStringLiteral("c"), { { "UncompressedSize", "2048" } }).release();
        parent->appendComponent(child);
        parent->setInstallAction(ComponentModelHelper::InstallAction(parentAction));
        child->setInstallAction(ComponentModelHelper::InstallAction(childAction));

        // Called first because it returns the sum and refreshes what the next two checks read, the
        // stored UncompressedSizeSum and the text of the size role.
        QCOMPARE(parent->updateUncompressedSize(), sum);
        QCOMPARE(parent->value(QStringLiteral("UncompressedSizeSum")), QString::number(sum));
        QCOMPARE(parent->data(ComponentModelHelper::UncompressedSizeRole), text);
        // Asks for the sizes of components with this one action, over parent and child: with 1 and
        // 1 it is 1024 + 2048 = 3072.
        QCOMPARE(parent->uncompressedSize(ComponentModelHelper::Uninstall), toUninstall);
    }

    // Here the text is "0.00 bytes", whereas the table row with an uninstalled parent and child
    // expects no text for the same sum of 0.
    void nonNumericSizeCountsAsZero()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("a"), { { "UncompressedSize", "big" } });
        QCOMPARE(component->updateUncompressedSize(), qint64(0));
        QCOMPARE(component->data(ComponentModelHelper::UncompressedSizeRole), QVariant(QStringLiteral("0.00 bytes")));
    }
};

KARVO_TEST(tst_ComponentTree)

#include "tst_componenttree.moc"
