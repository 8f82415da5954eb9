/*
 * Puts the ready page into a running wizard and checks which summaries, titles and commit button
 * it shows for installing, updating, removing and full uninstallation. A test fills a CoreFixture
 * through ComponentSet, adjusts the selection or values, and only then builds ReadyWizard, which
 * recalculates the components and steps onto the page. Afterwards the test reads child widgets by
 * object name, so those names are part of the contract between page and test. The fixture is
 * declared before the wizard in each test and therefore outlives it, which matters because the
 * page and wizard hold its core.
 */
#include "componentset.h"
#include "corefixture.h"
#include "pagewizard.h"
#include "testregistry.h"

#include <gui/labelwithpixmap.h>
#include <gui/readyforinstallationpage.h>
#include <gui/spacewidget.h>

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QTest>
#include <QTreeView>

using KarvoTest::ComponentSet;
using KarvoTest::CoreFixture;

// The ready page behind a plain first page, entered through the wizard
// after the selection was calculated, as the component page leaves it.
struct ReadyWizard
{
    explicit ReadyWizard(Karvo::PackageManagerCore *core)
        : page(new Karvo::ReadyForInstallationPage(core))
        , wizard(core, { { 0x1000, nullptr }, { 0x6000, page } })
    {
        // A child's isVisible() is true only while its window is shown too, so without this call
        // shown() would report false for everything.
        wizard.show();
        enter();
    }

    // Also used for a second visit: after wizard.back() it picks up the selection as changed in
    // between and moves forward again.
    void enter()
    {
        page->packageManagerCore()->recalculateAllComponents();
        wizard.next();
        // Lets posted events such as layout requests run before a test reads visibility or
        // heights.
        QCoreApplication::processEvents();
    }

    template<typename T = QWidget>
    T *child(const char *name) const { return page->findChild<T *>(QLatin1String(name)); }
    // A missing child counts as not shown, so a negated check also holds for a name that matches
    // no widget.
    bool shown(const char *name) const { return child(name) && child(name)->isVisible(); }

    // Collects top-level rows only; children of a component are not listed.
    QStringList names(const char *view) const
    {
        QStringList names;
        const QAbstractItemModel *model = child<QTreeView>(view)->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names.append(model->index(row, 0).data(Qt::DisplayRole).toString());
        return names;
    }

    // Must stay declared before wizard: members are initialised in declaration order, and the
    // wizard's page list takes this pointer.
    Karvo::ReadyForInstallationPage *page;
    PageWizard wizard;
};

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to get its rows.
class TstReadyForInstallationPage : public QObject
{
    Q_OBJECT

private slots:
    void summarisesByMode_data()
    {
        QTest::addColumn<QString>("components");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("deselect");
        QTest::addColumn<bool>("install");
        QTest::addColumn<bool>("uninstall");
        QTest::addColumn<QString>("installTitle");
        QTest::addColumn<QString>("commit");

        QTest::newRow("installer") << "A checked;B" << "installer" << QString() << true << false
                                   << "You are installing" << "&Install";
        QTest::newRow("installer, nothing selected") << "A;B" << "installer" << QString() << false << false
                                                     << "You are installing" << "&Install";
        // A and B are both installed and ticked. Deselecting A leaves it as the one removal, while
        // B stays unchanged, so only the uninstall section is expected.
        QTest::newRow("package manager, removing only") << "A installed checked;B installed checked" << "packagemanager" << "A"
                                                        << false << true << "You are installing" << "U&pdate";
        QTest::newRow("updater") << "A installed update checked" << "updater" << QString() << true << false
                                 << "You are updating" << "U&pdate";
    }

    void summarisesByMode()
    {
        QFETCH(QString, components);
        QFETCH(QString, mode);
        QFETCH(QString, deselect);

        CoreFixture fixture;
        ComponentSet set(fixture, components, mode);
        // QVERIFY leaves the slot on failure, so the page is never tested against a set that could
        // not be built.
        QVERIFY(set.isValid());
        // Has to come before ReadyWizard, whose constructor recalculates and enters the page.
        if (!deselect.isEmpty())
            fixture.core()->deselectComponent(deselect);

        ReadyWizard ready(fixture.core());
        QCOMPARE(ready.wizard.currentId(), 0x6000);
        QTEST(ready.shown("InstallComponentsWidget"), "install");
        QTEST(ready.shown("UninstallComponentsWidget"), "uninstall");
        QVERIFY(!ready.shown("RemoveAllMsgLabel"));
        // The text is checked even when its section is hidden: the row with nothing selected still
        // expects "You are installing".
        QTEST(ready.child<QLabel>("InstallMsgLabel")->text(), "installTitle");
        QCOMPARE(ready.child<QLabel>("UninstallMsgLabel")->text(), QStringLiteral("You are uninstalling"));
        QTEST(ready.wizard.buttonText(QWizard::CommitButton), "commit");
        QVERIFY(ready.shown("SpaceItem"));
        QVERIFY(ready.page->isComplete());
    }

    void completeUninstallationNamesTheTarget()
    {
        CoreFixture fixture;
        ComponentSet set(fixture, QStringLiteral("A installed"), QStringLiteral("uninstaller"));
        // The name holds markup and an ampersand to prove escaping: <b>A&B</b> must appear in the
        // rich text below as &lt;b&gt;A&amp;B&lt;/b&gt;.
        fixture.core()->setValue(QStringLiteral("ProductName"), QStringLiteral("<b>A&B</b>"));

        ReadyWizard ready(fixture.core());
        QVERIFY(ready.shown("RemoveAllMsgLabel"));
        QVERIFY(!ready.shown("InstallComponentsWidget"));
        QVERIFY(!ready.shown("UninstallComponentsWidget"));
        QVERIFY(!ready.shown("SpaceItem"));
        QVERIFY(ready.page->isComplete());
        QCOMPARE(ready.wizard.buttonText(QWizard::CommitButton), QStringLiteral("U&ninstall"));
        QCOMPARE(ready.child<QLabel>("RemoveAllMsgLabel")->text(),
            QStringLiteral("All required information is now available to begin removing &lt;b&gt;A&amp;B&lt;/b&gt; "
                           "from your computer.<br><font color=\"red\">The program directory %1 will be "
                           "deleted completely</font>, including all content in that directory!")
                .arg(QDir::toNativeSeparators(QDir(fixture.targetDir()).absolutePath())));
    }

    void reenteringShowsTheNewSets()
    {
        CoreFixture fixture;
        ComponentSet set(fixture, QStringLiteral("A installed checked DisplayName=A;B installed checked DisplayName=B;C DisplayName=C"),
            QStringLiteral("packagemanager"));
        // B is installed and stays ticked, so it must turn up in neither list; A alone is to be
        // removed.
        fixture.core()->deselectComponent(QStringLiteral("A"));

        ReadyWizard ready(fixture.core());
        QVERIFY(!ready.shown("InstallComponentsWidget"));
        QVERIFY(ready.shown("UninstallComponentsWidget"));
        QCOMPARE(ready.names("UninstallComponentsTreeview"), QStringList { QStringLiteral("A") });

        ready.wizard.back();
        // Going back must undo the page's own button text, or the earlier page would show it.
        QCOMPARE(ready.wizard.buttonText(QWizard::CommitButton), ready.wizard.defaultButtonText(QWizard::CommitButton));
        // Selecting A again cancels its removal, and C is new, so the second visit must list just
        // C under installation and drop the uninstall section.
        fixture.core()->selectComponent(QStringLiteral("A"));
        fixture.core()->selectComponent(QStringLiteral("C"));
        ready.enter();
        QVERIFY(ready.shown("InstallComponentsWidget"));
        QVERIFY(!ready.shown("UninstallComponentsWidget"));
        QCOMPARE(ready.names("InstallComponentsTreeview"), QStringList { QStringLiteral("C") });
    }

    void treeIsAsTallAsItsRows()
    {
        CoreFixture fixture;
        ComponentSet set(fixture, QStringLiteral("A checked;A.b parent=A checked;A.b.c parent=A.b checked;D checked"),
            QStringLiteral("installer"));

        ReadyWizard ready(fixture.core());
        auto *view = ready.child<QTreeView>("InstallComponentsTreeview");
        QVERIFY(view->isHeaderHidden());
        QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        const QModelIndex a = view->model()->index(0, 0);
        const QModelIndex b = view->model()->index(0, 0, a);
        const QModelIndex c = view->model()->index(0, 0, b);
        QVERIFY(c.isValid());
        QVERIFY(view->isExpanded(a) && view->isExpanded(b));
        // Sums the rows in display order A, A.b, A.b.c, D. The expansion check above matters here,
        // because a row under a collapsed parent has an empty rectangle and would add nothing.
        int rows = 0;
        for (const QModelIndex &index : { a, b, c, view->model()->index(1, 0) })
            rows += view->visualRect(index).height();
        QVERIFY(rows > 0);
        // With the scroll bar off, a smaller height would cut rows off. Four rows of 20 pixels,
        // for example, need 80 pixels plus the header's height.
        QCOMPARE(view->height(), view->header()->height() + rows);
    }

    void tooLittleSpaceKeepsThePageIncomplete()
    {
        CoreFixture fixture;
        // The size is 1000 times 2^50 bytes, about 1.1e18. That exceeds any ordinary disk yet fits
        // a signed 64-bit integer, whose limit is about 9.2e18.
        ComponentSet set(fixture, QStringLiteral("Huge checked UncompressedSize=1125899906842624000"),
            QStringLiteral("installer"));

        ReadyWizard ready(fixture.core());
        QVERIFY(!ready.page->isComplete());
        // QWizard takes the button's state from the page's isComplete(), so this checks that the
        // incomplete state reaches the user.
        QVERIFY(!ready.wizard.button(QWizard::CommitButton)->isEnabled());
        QVERIFY(ready.shown("SpaceWarning"));
        QVERIFY(!ready.shown("SpaceRecommendation"));
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file.
KARVO_TEST(TstReadyForInstallationPage)
#include "tst_readyforinstallationpage_gui.moc"
