/*
 * Checks two filtering proxy models over tree sources by writing the rows they leave visible as
 * slash-separated paths and comparing these with lists from data tables. The search tests put the
 * sort filter proxy over a plain standard item model and look at which rows appear and how a row
 * came to be accepted. The selection tests build a set of components, write the chosen ones
 * straight into calculator results and attach those to the core. The selected proxy is then laid
 * over the core's default component model, so results and install actions have to be in place
 * before its rows are read.
 */
#include "componentset.h"
#include "testregistry.h"
#include "writtenresult.h"

#include <components/componentmodel.h>
#include <components/componentselectedproxymodel.h>
#include <components/componentsortfilterproxymodel.h>
#include <components/installercalculator.h>
#include <components/uninstallercalculator.h>

#include <QStandardItemModel>
#include <QTest>

using Karvo::CalculatorBase;
using Karvo::Component;
using Karvo::ComponentModel;
using Karvo::ComponentSelectedProxyModel;
using Karvo::ComponentSortFilterProxyModel;
using Karvo::InstallerCalculator;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using Karvo::UninstallerCalculator;

using KarvoTest::WrittenResult;
using Table = QHash<QString, QStringList>;

// QTest keeps data columns as QVariant values, so the enum is declared to the meta-type system
// before selected_data() and selected() use it as a column type. The macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(Karvo::SelectionMode)

// The visible rows of a model as paths of display texts, depth first.
static QStringList visibleRows(const QAbstractItemModel *model, const QModelIndex &parent = QModelIndex(),
    const QString &prefix = QString())
{
    QStringList rows;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        const QString path = prefix + index.data().toString();
        rows.append(path);
        // A row is listed before its children, and a row without children ends the recursion by
        // adding nothing. For veg with carrot and pea the result is veg, veg/carrot, veg/pea, so
        // the comparisons depend on row order too.
        rows.append(visibleRows(model, index, path + QLatin1Char('/')));
    }
    return rows;
}

// Gives indexes the same slash form as visibleRows(), so expected lists share one notation. It
// climbs from an index to the root and puts each parent's text in front: carrot becomes
// veg/carrot. The order of the given list is kept.
static QStringList paths(const QModelIndexList &indexes)
{
    QStringList paths;
    for (const QModelIndex &index : indexes) {
        QString path = index.data().toString();
        for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
            path = parent.data().toString() + QLatin1Char('/') + path;
        paths.append(path);
    }
    return paths;
}

class tst_ComponentFilterModels : public QObject
{
    Q_OBJECT

private slots:
    void search_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("direct");

        QTest::newRow("a leaf")
            << "carrot" << true << QStringList{ "veg", "veg/carrot" } << QStringList{ "veg/carrot" };
        // The pattern occurs in fruit and in fruitcake. Apple is visible because its parent
        // matches, yet the direct list holds fruitcake alone: a matching parent is left out when a
        // child matches as well.
        QTest::newRow("a parent and a child")
            << "fruit" << true << QStringList{ "fruit", "fruit/apple", "fruit/fruitcake" }
            << QStringList{ "fruit/fruitcake" };
        // No child matches here, so the parent itself is the direct match and its children are
        // merely shown along with it.
        QTest::newRow("a parent only")
            << "veg" << true << QStringList{ "veg", "veg/carrot", "veg/pea" } << QStringList{ "veg" };
        // Without recursion a match does not bring in its parent. Veg is filtered out, and carrot
        // cannot be reached below a hidden row.
        QTest::newRow("not recursive, a leaf")
            << "carrot" << false << QStringList() << QStringList();
        // Apple drops out in this mode, since a matching parent no longer carries its children;
        // fruitcake stays by its own text.
        QTest::newRow("not recursive, a parent and a child")
            << "fruit" << false << QStringList{ "fruit", "fruit/fruitcake" } << QStringList{ "fruit/fruitcake" };
        QTest::newRow("nothing")
            << "stone" << true << QStringList() << QStringList();
    }

    void search()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, recursive);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, direct);

        QStandardItemModel source;
        // The first name of a branch becomes a top-level item and the remaining names become its
        // children.
        for (const QStringList &branch : { QStringList{ "fruit", "apple", "fruitcake" },
                QStringList{ "veg", "carrot", "pea" } }) {
            auto *parent = new QStandardItem(branch.first());
            for (const QString &child : branch.mid(1))
                parent->appendRow(new QStandardItem(child));
            source.appendRow(parent);
        }
        ComponentSortFilterProxyModel filter;
        filter.setRecursiveFilteringEnabled(recursive);
        filter.setSourceModel(&source);
        filter.setFilterFixedString(pattern);

        QCOMPARE(visibleRows(&filter), visible);
        QCOMPARE(paths(filter.directlyAcceptedIndexes()), direct);
    }

    void acceptType_data()
    {
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("type");

        QTest::newRow("matching parent") << true << "fruit" << int(ComponentSortFilterProxyModel::AcceptedDirectly);
        QTest::newRow("below a match") << true << "fruit/apple"
                                       << int(ComponentSortFilterProxyModel::AcceptedByAncestor);
        QTest::newRow("not recursive") << false << "fruit/apple" << int(ComponentSortFilterProxyModel::NotAccepted);
        QTest::newRow("elsewhere") << true << "veg" << int(ComponentSortFilterProxyModel::NotAccepted);
    }

    void acceptType()
    {
        QFETCH(bool, recursive);
        QFETCH(QString, row);
        QFETCH(int, type);

        QStandardItemModel source;
        auto *fruit = new QStandardItem(QStringLiteral("fruit"));
        fruit->appendRow(new QStandardItem(QStringLiteral("apple")));
        source.appendRow(fruit);
        source.appendRow(new QStandardItem(QStringLiteral("veg")));
        ComponentSortFilterProxyModel filter;
        filter.setRecursiveFilteringEnabled(recursive);
        filter.setSourceModel(&source);
        filter.setFilterFixedString(QStringLiteral("fruit"));

        // acceptsRow() takes source coordinates, not proxy ones: fruit is row 0 at the top,
        // fruit/apple is row 0 below fruit, and veg is row 1 at the top.
        const QModelIndex parent = row.startsWith(QLatin1String("fruit/")) ? source.index(0, 0) : QModelIndex();
        const int sourceRow = row == QLatin1String("veg") ? 1 : 0;
        // Starting from AcceptedDirectly makes the rows that expect another type fail if
        // acceptsRow() leaves the output untouched.
        ComponentSortFilterProxyModel::AcceptType accepted = ComponentSortFilterProxyModel::AcceptedDirectly;
        QCOMPARE(filter.acceptsRow(sourceRow, parent, &accepted), type != ComponentSortFilterProxyModel::NotAccepted);
        QCOMPARE(int(accepted), type);
    }

    void selected_data()
    {
        QTest::addColumn<Karvo::SelectionMode>("mode");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("visible");
        QTest::addColumn<QStringList>("sizes");

        const auto install = Karvo::ComponentsToInstall;
        const auto uninstall = Karvo::ComponentsToUninstall;
        // P is not in the set and appears for the sake of C, so it shows C's 50 bytes and not its
        // own 100.
        QTest::newRow("installed parent of a child to update")
            << install << QStringList{ "C" } << QStringList{ "P", "P/C" }
            << QStringList{ "P=50.00 bytes", "C=50.00 bytes" };
        // H is virtual and stays hidden, but its 30 bytes still count for the parent, which is
        // shown without children.
        QTest::newRow("installed parent of a hidden virtual child")
            << install << QStringList{ "H" } << QStringList{ "P" } << QStringList{ "P=30.00 bytes" };
        QTest::newRow("parent in the set")
            << install << QStringList{ "P" } << QStringList{ "P" } << QStringList{ "P=100.00 bytes" };
        // Q is neither installed nor chosen and has no size of its own to show. The empty text
        // after the equals sign stands for an invalid value.
        QTest::newRow("new parent shown through its child")
            << install << QStringList{ "R" } << QStringList{ "Q", "Q/R" } << QStringList{ "Q=", "R=5.00 bytes" };
        QTest::newRow("new parent of a hidden virtual child")
            << install << QStringList{ "V" } << QStringList() << QStringList();
        // The hidden child counts in the sum as well: 50 for C plus 30 for H gives 80.
        QTest::newRow("removal")
            << uninstall << QStringList{ "C", "H" } << QStringList{ "P", "P/C" }
            << QStringList{ "P=80.00 bytes", "C=50.00 bytes" };
        // P goes into the install result through the else branch in selected(), and still no row
        // may appear for this mode.
        QTest::newRow("other mode")
            << Karvo::SelectionMode(2) << QStringList{ "P" } << QStringList() << QStringList();
    }

    void selected()
    {
        QFETCH(Karvo::SelectionMode, mode);
        QFETCH(QStringList, names);
        QFETCH(QStringList, visible);
        QFETCH(QStringList, sizes);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const KarvoTest::ComponentSet set(fixture, QStringLiteral(
            "P DisplayName=P installed UncompressedSize=100; "
            "C DisplayName=C installed UncompressedSize=50 parent=P; "
            "H DisplayName=H installed Virtual=true UncompressedSize=30 parent=P; "
            "Q DisplayName=Q UncompressedSize=10; R DisplayName=R UncompressedSize=5 parent=Q; "
            "V DisplayName=V Virtual=true UncompressedSize=7 parent=Q"), QStringLiteral("packagemanager"));
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        auto *install = new WrittenResult<InstallerCalculator>(QString(), core, Table());
        auto *uninstall = new WrittenResult<UninstallerCalculator>(QString(), core, Table(), Table(),
            QStringList());
        // One calculator receives the names and the other keeps an empty result, so a proxy
        // reading the wrong one would show different rows.
        for (const QString &name : names) {
            if (mode == Karvo::ComponentsToUninstall)
                uninstall->add(set[name], CalculatorBase::ChosenByUser);
            else
                install->add(set[name], CalculatorBase::ChosenByUser);
        }
        d->installCalculator = install;
        d->uninstallCalculator = uninstall;
        d->updateComponentInstallActions();

        ComponentSelectedProxyModel filter(core, mode);
        filter.setSourceModel(core->defaultComponentModel());
        QCOMPARE(visibleRows(&filter), visible);
        // Sizes and visible paths are paired by position, so both lists need the same order and
        // the size texts must differ within a row. The name before the equals sign is there for
        // the reader and is not compared.
        for (const QString &size : sizes) {
            const QString path = visible.at(sizes.indexOf(size));
            QModelIndex index;
            // Goes down one level per part of the path. The break is needed once index has moved,
            // because the loop would otherwise continue over the rows of the child just found.
            for (const QString &part : path.split(QLatin1Char('/'))) {
                for (int row = 0; row < filter.rowCount(index); ++row) {
                    if (filter.index(row, 0, index).data().toString() == part) {
                        index = filter.index(row, 0, index);
                        break;
                    }
                }
            }
            const QModelIndex sizeIndex = index.siblingAtColumn(ComponentModel::UncompressedSizeColumn);
            const QString expected = size.section(QLatin1Char('='), 1);
            // The three roles must agree. Checking isValid() as well tells a cell without a size
            // from one that holds an empty string.
            for (int role : { int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::DecorationRole) }) {
                const QVariant value = filter.data(sizeIndex, role);
                QCOMPARE(value.isValid(), !expected.isEmpty());
                QCOMPARE(value.toString(), expected);
            }
        }
    }

    // A source that is not a ComponentModel yields no rows, even though it has one itself.
    void selectedNeedsComponentModel()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QStandardItemModel source;
        source.appendRow(new QStandardItem(QStringLiteral("P")));
        ComponentSelectedProxyModel filter(fixture.core(), Karvo::ComponentsToInstall);
        filter.setSourceModel(&source);
        QCOMPARE(filter.rowCount(), 0);
    }
};

KARVO_TEST(tst_ComponentFilterModels)

#include "tst_componentfiltermodels.moc"
