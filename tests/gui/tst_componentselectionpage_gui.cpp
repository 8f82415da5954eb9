/*
 * Runs the component selection page inside a three-page wizard and checks both what the page shows
 * and what the core holds afterwards. Most tests follow one path: ShownBoxes first, so that
 * message boxes are answered and logged, then a core fixture, then a ComponentSet built from a
 * one-line description, and last a SelectionWizard that walks onto the page. Mode, permissions and
 * components are given to the core before that walk, because the checks concern what the page
 * makes of them on entry. From there a test types into the search field, clicks, calls the page's
 * script methods or moves the wizard, and looks rows up again through the tree's model.
 */
#include "componentset.h"
#include "corefixture.h"
#include "logcapture.h"
#include "pagewizard.h"
#include "testregistry.h"

#include <common/messageboxhandler.h>
#include <common/repositorycategory.h>
#include <config/settings.h>
#include <gui/componentselectionpage.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

using Karvo::MessageBoxHandler;
using Karvo::PackageManagerCore;
using KarvoTest::ComponentSet;
using KarvoTest::CoreFixture;

// Answers every box and keeps the lines that name the boxes shown.
struct ShownBoxes
{
    // The handler is one shared instance, so this default holds for boxes raised anywhere in the
    // process until the destructor runs.
    ShownBoxes() { MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::RejectAll); }
    // Sets Ask rather than the action found at construction, so two of these must not overlap: the
    // first to go would end the automatic answers of the other.
    ~ShownBoxes() { MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Ask); }

    // Returns the logged lines of one kind of box, or an empty list if none was shown. The
    // identifier has to open the line and be followed by " : ", so "Error" finds "Error : Error :
    // text" but not "CalculateComponentsError : Error : text".
    QStringList starting(const QString &identifier) const
    {
        const QStringList lines = log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"));
        QStringList shown;
        for (const QString &line : lines) {
            if (line.startsWith(identifier + QLatin1String(" : ")))
                shown.append(line);
        }
        return shown;
    }

    // Lives as long as the struct, which is why the tests declare their ShownBoxes ahead of the
    // core and the wizard: boxes raised while those are set up are then counted too.
    KarvoTest::LogCapture log;
};

// The component page between two plain pages, entered through the wizard.
struct SelectionWizard
{
    // The page is created first and then listed for the wizard under 0x3000, between the two plain
    // pages, so a test can compare currentId() with these three numbers.
    explicit SelectionWizard(PackageManagerCore *core)
        : page(new Karvo::ComponentSelectionPage(core))
        , wizard(core, { { 0x1000, nullptr }, { 0x3000, page }, { 0x6000, nullptr } })
    {
        // The window is shown before it moves on, since isVisible() is false for a child of a
        // hidden window. next() then leaves 0x1000 and enters the page, so a test body starts with
        // the page already current.
        wizard.show();
        wizard.next();
    }

    // Gives null if the page has no descendant of that name and type. The default type is enough
    // for checks of enabled and visible; a test names the real class when it needs more.
    template<typename T = QWidget>
    T *child(const char *name) const { return page->findChild<T *>(QLatin1String(name)); }
    QTreeView *tree() const { return child<QTreeView>("ComponentsTreeView"); }
    QLineEdit *search() const { return child<QLineEdit>("SearchLineEdit"); }

    // The row of the tree whose name is shown as given.
    QModelIndex index(const QString &name, const QModelIndex &parent = QModelIndex()) const
    {
        // The model is the one the view shows, so a row that the search has filtered out is not
        // found. The walk goes depth first through column 0 and stops at the first match, so shown
        // names must be unique within a set. For "Grandchild" it visits Root, then Child, then
        // Grandchild.
        const QAbstractItemModel *model = tree()->model();
        for (int row = 0; row < model->rowCount(parent); ++row) {
            const QModelIndex index = model->index(row, 0, parent);
            if (index.data().toString() == name)
                return index;
            // The local index hides the method of the same name, hence the explicit this.
            const QModelIndex inner = this->index(name, index);
            if (inner.isValid())
                return inner;
        }
        // An invalid index also serves as the root for model calls, so callers check isValid()
        // before they use the result as a parent.
        return QModelIndex();
    }

    // Must stay declared before the wizard: members are initialized in this order, and the
    // wizard's page list takes this pointer.
    Karvo::ComponentSelectionPage *page;
    PageWizard wizard;
};

// Entries are divided by semicolons, and parent refers to the first word of an entry, not to its
// DisplayName: Leaf hangs under Grand, which is shown as Grandchild. The result is one chain of
// four, Root, Child, Grandchild and Leaf, then ABC on its own, then Open with Inner below it. Open
// alone asks to be expanded by default, and the chain alone is checked.
static const char TreeOfFour[] =
    "Root DisplayName=Root checked;Child DisplayName=Child parent=Root checked;"
    "Grand DisplayName=Grandchild parent=Child checked;Leaf DisplayName=Leaf parent=Grand checked;"
    "Other DisplayName=ABC;Open DisplayName=Open ExpandedByDefault=true;Inner DisplayName=Inner parent=Open";

// The tests build their own core and wizard and so can run in any order. What outlives a core, the
// default answer to message boxes and the static switches, is put back by guard objects on the
// stack.
class TstComponentSelectionPage : public QObject
{
    Q_OBJECT

private slots:
    void anEmptyModelDisablesTheSelectionLabels()
    {
        ShownBoxes boxes;
        CoreFixture fixture;
        ComponentSet set(fixture, QString(), QStringLiteral("installer"));
        SelectionWizard selection(fixture.core());
        QCOMPARE(selection.wizard.currentId(), 0x3000);
        for (const char *name : { "SelectAll", "SelectNone", "Default" })
            QVERIFY2(!selection.child(name)->isEnabled(), name);
        // Incomplete and yet without a calculation error: having nothing to choose from is a
        // different state from a selection that cannot be resolved.
        QVERIFY(!selection.page->isComplete());
        QVERIFY(boxes.starting(QStringLiteral("CalculateComponentsError")).isEmpty());
    }

    void searchExpandsTheAncestorsOfTheHits()
    {
        ShownBoxes boxes;
        CoreFixture fixture;
        ComponentSet set(fixture, QLatin1String(TreeOfFour), QStringLiteral("installer"));
        SelectionWizard selection(fixture.core());
        QTreeView *tree = selection.tree();
        // Checked before any search, so this expansion can come from ExpandedByDefault alone.
        QVERIFY(tree->isExpanded(selection.index(QStringLiteral("Open"))));
        // The magnifier is counted as one action of the search field. The number is taken while
        // the field is empty, is one lower as soon as there is text, and is back to the old value
        // once the field is cleared.
        const qsizetype withMagnifier = selection.search()->actions().size();

        // Lower case on purpose: the hit is shown as "Grandchild", so the match has to ignore
        // case.
        selection.search()->setText(QStringLiteral("grand"));
        const QModelIndex grand = selection.index(QStringLiteral("Grandchild"));
        QVERIFY(grand.isValid());
        QVERIFY(tree->isExpanded(grand.parent()));
        QVERIFY(tree->isExpanded(grand.parent().parent()));
        // The path down to a hit is opened, Root and Child here, but not the hit itself, although
        // it has a row below it.
        QVERIFY(!tree->isExpanded(grand));
        // Leaf does not contain the search text and is still there, because a hit keeps its
        // children.
        QCOMPARE(tree->model()->rowCount(grand), 1);
        QVERIFY(!selection.index(QStringLiteral("ABC")).isValid());
        QCOMPARE(selection.search()->actions().size(), withMagnifier - 1);

        // The new text replaces the old search rather than narrowing it: ABC was filtered out a
        // moment ago and is back, while Root has gone together with its chain.
        selection.search()->setText(QStringLiteral("abc"));
        QVERIFY(selection.index(QStringLiteral("ABC")).isValid());
        QVERIFY(!selection.index(QStringLiteral("Root")).isValid());
    }

    void clearingTheSearchRestoresTheDefaultExpansion()
    {
        ShownBoxes boxes;
        CoreFixture fixture;
        ComponentSet set(fixture, QLatin1String(TreeOfFour), QStringLiteral("installer"));
        SelectionWizard selection(fixture.core());
        QTreeView *tree = selection.tree();
        const qsizetype withMagnifier = selection.search()->actions().size();

        selection.search()->setText(QStringLiteral("Leaf"));
        // The row is made current while the filter is on, so that clearing the search has a
        // current row to keep in view.
        tree->setCurrentIndex(selection.index(QStringLiteral("Leaf")));
        selection.search()->clear();
        // Looked up afresh, since clearing the filter brings rows back and an index taken under
        // the filter need not hold any more.
        const QModelIndex leaf = selection.index(QStringLiteral("Leaf"));
        QCOMPARE(tree->currentIndex(), leaf);
        // Climbs from Leaf through Grandchild and Child to Root and ends at the invalid parent of
        // a top-level row. None of the four is expanded by default, so they are open because the
        // current row lies in this chain.
        for (QModelIndex index = leaf; index.isValid(); index = index.parent())
            QVERIFY(tree->isExpanded(index));
        QVERIFY(tree->isExpanded(selection.index(QStringLiteral("Open"))));
        // A row that is neither on the current path nor marked for expansion stays closed, so
        // clearing does not simply expand the whole tree.
        QVERIFY(!tree->isExpanded(selection.index(QStringLiteral("ABC"))));
        QCOMPARE(selection.search()->actions().size(), withMagnifier);
    }

    void forcedComponentsAloneDisableNone()
    {
        ShownBoxes boxes;
        // The switch set below is static and would otherwise reach into later tests, so the
        // restorer is declared before it is changed.
        KarvoTest::SwitchesRestorer switches;
        PackageManagerCore::setNoForceInstallation(false);
        CoreFixture fixture;
        // F is forced and checked, so there is nothing that None could clear. G is free and
        // unchecked, so All still has something to add and stays enabled.
        ComponentSet set(fixture, QStringLiteral("F ForcedInstallation=true checked;G"), QStringLiteral("installer"));
        SelectionWizard selection(fixture.core());
        QVERIFY(!selection.child("SelectNone")->isEnabled());
        QVERIFY(selection.child("SelectAll")->isEnabled());
    }

    void detailsColumnWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("minimum");
        // The rows fit a quarter of the wizard width with a floor of 100: 800 gives 200, 300 would
        // give 75 and is raised to 100, and 404 gives 101, just above the floor.
        QTest::newRow("800") << 800 << 200;
        QTest::newRow("300") << 300 << 100;
        QTest::newRow("404") << 404 << 101;
    }

    void detailsColumnWidth()
    {
        QFETCH(int, width);
        CoreFixture fixture(QStringLiteral("<WizardDefaultWidth>%1</WizardDefaultWidth>").arg(width));
        QVERIFY(fixture.isValid());
        // Built on the stack with no wizard around it and not shown, so the minimum width has to
        // be set by the page's constructor already.
        Karvo::ComponentSelectionPage page(fixture.core());
        QTEST(page.findChild<QGridLayout *>()->columnMinimumWidth(1), "minimum");
    }

    void subtitleAndButtonsByMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("essential");
        QTest::addColumn<QString>("subtitle");
        // Holds the object name of the third selection button. It is Default in an installer and
        // Reset in the other modes, so the lookup by name is itself the check.
        QTest::addColumn<QString>("third");

        QTest::newRow("installer") << "installer" << false
                                   << "Please select the components you want to install." << "Default";
        QTest::newRow("package manager") << "packagemanager" << false
                                         << "Select the components to install. Deselect installed components to "
                                            "uninstall them.<br>Any components already installed will not be updated."
                                         << "Reset";
        QTest::newRow("updater") << "updater" << false << "Please select the components you want to update."
                                 << "Reset";
        // Differs from the row above in the flag alone, which swaps the subtitle and leaves the
        // button as it is.
        QTest::newRow("updater, essential update") << "updater" << true
                                                   << "Mandatory components need to be updated first before you can "
                                                      "select other components to update."
                                                   << "Reset";
    }

    void subtitleAndButtonsByMode()
    {
        QFETCH(QString, mode);
        QFETCH(bool, essential);
        QFETCH(QString, subtitle);
        QFETCH(QString, third);

        ShownBoxes boxes;
        CoreFixture fixture;
        // Mode and flag are set before the page is created and entered, because the subtitle and
        // the name of the third button follow from them.
        KarvoTest::switchMode(fixture.core(), mode);
        fixture.core()->setFoundEssentialUpdate(essential);
        SelectionWizard selection(fixture.core());
        // Looks for the sentence inside the subtitle rather than for equality, so text or markup
        // around it does not matter.
        QVERIFY2(selection.page->subTitle().contains(subtitle), qPrintable(selection.page->subTitle()));
        QVERIFY(selection.page->findChild<QWidget *>(third));
        QVERIFY(!selection.child("CreateOfflineInstallerButton")->isVisible());
    }

    void createOfflineButtonShowsOnlyWhenAllowed_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("shown");
        // Two conditions have to meet, the installer mode and the permission. The first row lacks
        // the permission and the last one the mode.
        QTest::newRow("installer, not allowed") << "installer" << false << false;
        QTest::newRow("installer, allowed") << "installer" << true << true;
        QTest::newRow("package manager, allowed") << "packagemanager" << true << false;
    }

    void createOfflineButtonShowsOnlyWhenAllowed()
    {
        QFETCH(QString, mode);
        QFETCH(bool, allowed);

        ShownBoxes boxes;
        CoreFixture fixture;
        ComponentSet set(fixture, QStringLiteral("A checked"), mode);
        // Made by hand instead of through SelectionWizard, whose constructor enters the page at
        // once: the permission has to be given before that.
        auto *page = new Karvo::ComponentSelectionPage(fixture.core());
        page->setAllowCreateOfflineInstaller(allowed);
        PageWizard wizard(fixture.core(), { { 0x1000, nullptr }, { 0x3000, page }, { 0x6000, nullptr } });
        wizard.show();
        wizard.next();
        auto *button = page->findChild<QPushButton *>(QStringLiteral("CreateOfflineInstallerButton"));
        QTEST(button->isVisible(), "shown");
        // The heading is found by its text, so a change of its wording has to be made here as
        // well.
        QLabel *advanced = nullptr;
        for (QLabel *label : page->findChildren<QLabel *>()) {
            if (label->text() == QLatin1String("Advanced"))
                advanced = label;
        }
        QTEST(advanced->isVisible(), "shown");
        // Two of the three rows end here. What follows needs a button that can be clicked.
        if (!button->isVisible())
            return;

        QVERIFY(button->isEnabled());
        // The click switches the core to offline generation and also moves the wizard on to
        // 0x6000, with no call of next() by the test.
        button->click();
        QCOMPARE(wizard.currentId(), 0x6000);
        QVERIFY(fixture.core()->isOfflineGenerator());
        QVERIFY(!button->isVisible());
        // Going back gives up the offline generation, so a later plain Next would install as
        // usual.
        wizard.back();
        QVERIFY(!fixture.core()->isOfflineGenerator());
    }

    void scriptCalls()
    {
        ShownBoxes boxes;
        CoreFixture fixture;
        // One component for each case: A is installed but not virtual, V is both, N is virtual but
        // not installed, and B is an ordinary new one.
        ComponentSet set(fixture, QStringLiteral("A installed checked;V installed checked Virtual=true;"
            "N Virtual=true;B checked"), QStringLiteral("packagemanager"));
        SelectionWizard selection(fixture.core());

        // Refused in turn because A is not virtual, N is not installed and the last name belongs
        // to no component. V satisfies both conditions and is accepted below.
        QVERIFY(!selection.page->addVirtualComponentToUninstall(QStringLiteral("A")));
        QVERIFY(!selection.page->addVirtualComponentToUninstall(QStringLiteral("N")));
        QVERIFY(!selection.page->addVirtualComponentToUninstall(QStringLiteral("Unknown")));
        // V must not be up for removal yet, or its presence after the call would prove nothing.
        QVERIFY(!KarvoTest::componentNames(fixture.core()->componentsToUninstall()).contains(QStringLiteral("V")));
        QVERIFY(selection.page->addVirtualComponentToUninstall(QStringLiteral("V")));
        QCOMPARE(KarvoTest::componentNames(fixture.core()->componentsToUninstall()), QStringList { QStringLiteral("V") });

        const auto before = fixture.core()->defaultComponentModel()->checked();
        selection.page->deselectAll();
        const auto none = fixture.core()->defaultComponentModel()->checked();
        // Makes sure that deselectAll changed something, since the next comparison is made against
        // its result.
        QVERIFY(none != before);
        // In this set the default is not the state the page was entered with: it leaves the same
        // items checked as deselectAll did.
        selection.page->selectDefault();
        QCOMPARE(fixture.core()->defaultComponentModel()->checked(), none);
        selection.page->selectComponent(QStringLiteral("A"));
        QVERIFY(set[QStringLiteral("A")]->isSelected());
        selection.page->deselectComponent(QStringLiteral("A"));
        QVERIFY(!set[QStringLiteral("A")]->isSelected());
    }

    void leavingReportsTheCheckedComponents()
    {
        ShownBoxes boxes;
        CoreFixture fixture;
        ComponentSet set(fixture, QStringLiteral("A checked;B"), QStringLiteral("installer"));
        SelectionWizard selection(fixture.core());
        // Attached after the page has been entered, so the count covers what happens from here on.
        QSignalSpy selected(selection.page, &Karvo::ComponentSelectionPage::componentsSelected);

        // Leaves the page backwards, enters it again and leaves it forwards. That makes two
        // reports, so the signal is sent in both directions and not on entry.
        selection.wizard.back();
        selection.wizard.next();
        selection.wizard.next();
        QCOMPARE(selection.wizard.currentId(), 0x6000);
        QCOMPARE(selected.size(), 2);
        for (const QList<QVariant> &arguments : std::as_const(selected)) {
            // B is unchecked and must be missing, so the whole set is compared and not just looked
            // up for A.
            QCOMPARE(arguments.first().value<QSet<Karvo::Component *>>(),
                QSet<Karvo::Component *> { set[QStringLiteral("A")] });
        }
    }

    void aThrowingScriptKeepsThePage()
    {
        ShownBoxes boxes;
        QTemporaryDir meta;
        // The script has to lie in a directory named after the component below its local temp
        // path, here A/broken.qs.
        QVERIFY(QDir(meta.path()).mkpath(QStringLiteral("A")));
        QFile script(meta.filePath(QStringLiteral("A/broken.qs")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("throw new Error(\"broken script\");\n");
        // Closed explicitly, so the buffered text is on disk before the core loads the script.
        script.close();

        CoreFixture fixture;
        ComponentSet set(fixture, QStringLiteral("A checked"), QStringLiteral("installer"));
        // Path and script are set before the wizard is made, so they are known when the page
        // handles the component.
        set[QStringLiteral("A")]->setLocalTempPath(meta.path());
        set[QStringLiteral("A")]->setScripts({ { QStringLiteral("postLoadScript"), QStringLiteral("broken.qs") } });
        SelectionWizard selection(fixture.core());

        selection.wizard.next();
        // The wizard was asked to go on and is still on the page: a script error holds the user
        // there.
        QCOMPARE(selection.wizard.currentId(), 0x3000);
        const QStringList shown = boxes.starting(QStringLiteral("Error"));
        QCOMPARE(shown.size(), 1);
        // A logged box reads identifier, title, text. The first two are both "Error" here, and the
        // text after them carries the message the script has thrown.
        QVERIFY2(shown.first().startsWith(QStringLiteral("Error : Error : ")), qPrintable(shown.first()));
        QVERIFY2(shown.first().contains(QStringLiteral("broken script")), qPrintable(shown.first()));
    }

    void aFailedRecalculationShowsItsError()
    {
        ShownBoxes boxes;
        CoreFixture fixture;
        // No component called Missing exists, so the calculation fails as soon as the page is
        // entered, and the test never calls next() itself.
        ComponentSet set(fixture, QStringLiteral("A checked Dependencies=Missing"), QStringLiteral("installer"));
        SelectionWizard selection(fixture.core());
        const QStringList shown = boxes.starting(QStringLiteral("CalculateComponentsError"));
        QCOMPARE(shown.size(), 1);
        // The text of the box is the core's own error string and nothing else, hence the full
        // comparison.
        QCOMPARE(shown.first(), QStringLiteral("CalculateComponentsError : Error : ")
            + fixture.core()->componentsToInstallError());
        QVERIFY(!selection.page->isComplete());
        QVERIFY(!selection.wizard.button(QWizard::NextButton)->isEnabled());
    }

    void checkingACategoryRefetches()
    {
        ShownBoxes boxes;
        // Two categories with one repository each, the first preselected. Both point to port 1 of
        // the local machine, where no server is expected, so a fetch fails quickly and without a
        // network.
        CoreFixture fixture(QStringLiteral(
            "<RepositoryCategories>"
            "<RemoteRepositories><DisplayName>One</DisplayName><Preselected>true</Preselected>"
            "<Repository><Url>http://127.0.0.1:1/one</Url></Repository></RemoteRepositories>"
            "<RemoteRepositories><DisplayName>Two</DisplayName>"
            "<Repository><Url>http://127.0.0.1:1/two</Url></Repository></RemoteRepositories>"
            "</RepositoryCategories>"));
        QVERIFY(fixture.isValid());
        ComponentSet set(fixture, QStringLiteral("A checked"), QStringLiteral("installer"));
        SelectionWizard selection(fixture.core());
        auto *box = selection.child<QComboBox>("CategoryGroupBox");
        QVERIFY(box);
        QCOMPARE(box->count(), 2);
        // No entry is current, not even the preselected one, so choosing either of them counts as
        // a change of index.
        QCOMPARE(box->currentIndex(), -1);

        box->setCurrentIndex(1);
        const QMap<QString, Karvo::RepositoryCategory> categories
            = fixture.core()->settings().organizedRepositoryCategories();
        // Choosing Two adds it to the enabled categories; One keeps its state.
        QVERIFY(categories.value(QStringLiteral("One")).isEnabled());
        QVERIFY(categories.value(QStringLiteral("Two")).isEnabled());
        // The box about the failed fetch shows that a fetch was started, and its count that this
        // happened once.
        QCOMPARE(boxes.starting(QStringLiteral("FailToFetchPackages")).size(), 1);
        // After the failure the page returns from its progress view to the tree and can be used
        // again.
        QVERIFY(selection.tree()->isVisible());
        QVERIFY(selection.child("BrowseDvkzButton")->isEnabled());
    }

    // The fetch messages of the core reach the page's progress view only
    // while the page is the wizard's current one.
    void messagesShowOnlyOnTheCurrentPage()
    {
        CoreFixture fixture;
        ComponentSet set(fixture, QStringLiteral("A checked"), QStringLiteral("installer"));
        SelectionWizard selection(fixture.core());
        // The label is found through the progress bar beside it: up to their common parent, then
        // down to the first label in there.
        QLabel *message = selection.child("CompressedInstallProgressBar")->parentWidget()->findChild<QLabel *>();
        QVERIFY(message);

        emit fixture.core()->metaJobInfoMessage(QStringLiteral("Fetching"));
        QCOMPARE(message->text(), QStringLiteral("Fetching"));
        selection.wizard.back();
        // Sent while the first page is current. The label keeping the earlier text shows that the
        // message was ignored, not just hidden.
        emit fixture.core()->metaJobInfoMessage(QStringLiteral("Elsewhere"));
        QCOMPARE(message->text(), QStringLiteral("Fetching"));
    }

    void noDvkzFileChangesNothing()
    {
        ShownBoxes boxes;
        CoreFixture fixture;
        ComponentSet set(fixture, QStringLiteral("A checked"), QStringLiteral("installer"));
        // Given before the page is made, because the browse button is shown only with this
        // permission.
        fixture.core()->setAllowCompressedRepositoryInstall(true);
        SelectionWizard selection(fixture.core());
        auto *browse = selection.child<QPushButton>("BrowseDvkzButton");

        // click() does not return while the modal file dialog is open, so the rejection has to be
        // scheduled first; the timer then fires inside the dialog's own event loop.
        QTimer::singleShot(100, this, [] {
            if (auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        QVERIFY(browse->isVisible());
        browse->click();
        QCOMPARE(fixture.core()->settings().temporaryRepositories().size(), 0);
        // A dismissed dialog leaves no trace: no repository was added, the button works again and
        // the page is still current.
        QVERIFY(browse->isEnabled());
        QCOMPARE(selection.wizard.currentId(), 0x3000);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the include of
// its .moc file has to follow the class.
KARVO_TEST(TstComponentSelectionPage)
#include "tst_componentselectionpage_gui.moc"
