/*
 * Drives a wizard through signals emitted on the core and through JavaScript run in the core's two
 * script engines, then checks the pages, layouts, script globals and log texts that result. Most
 * tests build a WizardCore, check that it is valid, and then create a FixtureGui on its core. That
 * order matters, because a request signal emitted before the wizard exists has no wizard to act on
 * it. Changes that happen at once are compared directly, while deferred ones are awaited with
 * QTRY_COMPARE, which runs the event loop. Tests share no state except the logging rule that is
 * set and dropped around each one.
 */
#include "corefixture.h"
#include "logcapture.h"
#include "testregistry.h"
#include "wizardfixture.h"

#include <components/component.h>
#include <components/scriptengine.h>
#include <gui/dynamicinstallerpage.h>
#include <gui/labelwithpixmap.h>
#include <gui/packagemanagerpagefactory.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLayout>
#include <QListView>
#include <QPointer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>

using namespace KarvoTest;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerGui;
using Karvo::PackageManagerPage;

namespace {

// Logging category used to select captured messages. The filter rule in init() spells the same
// name again, so the two have to change together.
const QString scDeveloper = QStringLiteral("qvr.developer.build");

// Turns a script result into its JavaScript string form, so undefined, null and false compare as
// "undefined", "null" and "false". A thrown error comes back as text with an "error: " prefix,
// which makes a failed comparison show the reason. Callers that drop the return value also drop
// such errors.
QString evaluate(Karvo::ScriptEngine *engine, const QString &program)
{
    const QJSValue result = engine->evaluate(program);
    return result.isError() ? QStringLiteral("error: ") + result.toString() : result.toString();
}

// The default argument is evaluated on each call, so a call with only a name gets a fresh widget
// without a parent. Whoever receives it must adopt or delete it.
QWidget *namedWidget(const QString &name, QWidget *widget = new QWidget)
{
    widget->setObjectName(name);
    return widget;
}

// The object names of the widgets in the page's layout, in order.
QStringList layoutOrder(QWidget *page)
{
    QStringList names;
    for (int i = 0; i < page->layout()->count(); ++i) {
        // widget() is null for layout items such as spacers and nested layouts, so these do not
        // show up in the expected lists.
        if (QWidget *widget = page->layout()->itemAt(i)->widget())
            names.append(widget->objectName());
    }
    return names;
}

} // namespace

// Qt Test runs the private slots as test functions. A slot with the suffix _data fills the table
// for the slot of the same name, which then runs once per row and reads its columns with QFETCH or
// QTEST.
class TstWizardScripts : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Runs before each test function and each data row. Some tests compare debug messages, and
        // those would be missing if the category had debug output turned off.
        QLoggingCategory::setFilterRules(QStringLiteral("qvr.developer.build.debug=true"));
    }

    void cleanup()
    {
        // Runs after a failed test as well, so the debug rule does not outlive the test that
        // needed it.
        QLoggingCategory::setFilterRules(QString());
    }

    // A new page takes the nearest free id below the page it is requested for. With
    // TargetDirectory at 0x2000, the first form gets 0x1FFF and the second 0x1FFE, so the form
    // inserted later is shown earlier.
    void pageInsertion()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        FixtureGui wizard(core);

        emit core->wizardPageInsertionRequested(namedWidget(QStringLiteral("FirstForm")),
            PackageManagerCore::TargetDirectory);
        emit core->wizardPageInsertionRequested(namedWidget(QStringLiteral("SecondForm")),
            PackageManagerCore::TargetDirectory);
        emit core->wizardPageInsertionRequested(namedWidget(QStringLiteral("StartForm")),
            PackageManagerCore::Introduction);

        QCOMPARE(wizard.page(0x1FFF)->objectName(), QStringLiteral("DynamicFirstForm"));
        QCOMPARE(wizard.page(0x1FFE)->objectName(), QStringLiteral("DynamicSecondForm"));
        QCOMPARE(wizard.page(0x0FFF)->objectName(), QStringLiteral("DynamicStartForm"));
        // pageIds() is sorted in ascending order, so this also fixes the order in which the user
        // meets the pages.
        QCOMPARE(wizard.pageIds().mid(0, 5), QList<int>({ 0x0FFF, 0x1000, 0x1FFE, 0x1FFF, 0x2000 }));

        // The form placed before the introduction becomes the start page. Two steps then lead from
        // 0x0FFF over 0x1000 to 0x1FFE, the second form.
        wizard.restart();
        QCOMPARE(wizard.currentId(), 0x0FFF);
        wizard.next();
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1FFE);
    }

    // Requesting a page for a form that is already wrapped moves the form instead of showing it
    // twice. Its page at 0x1FFF goes away and a new one appears at 0x2FFF, just below
    // ComponentSelection.
    void pageInsertionMovesTheForm()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        FixtureGui wizard(core);
        QWidget *form = namedWidget(QStringLiteral("TargetForm"));

        emit core->wizardPageInsertionRequested(form, PackageManagerCore::TargetDirectory);
        QWizardPage *first = wizard.page(0x1FFF);
        emit core->wizardPageInsertionRequested(form, PackageManagerCore::ComponentSelection);

        QCOMPARE(wizard.page(0x1FFF), nullptr);
        auto *moved = qobject_cast<DynamicInstallerPage *>(wizard.page(0x2FFF));
        QVERIFY(moved);
        QVERIFY(moved != first);
        QCOMPARE(moved->wrappedWidget(), form);
        // The script name has to follow the move. If DynamicTargetForm still meant the first page,
        // this assignment would leave the moved page complete and the check below would fail.
        QCOMPARE(evaluate(core->controlScriptEngine(), QStringLiteral("DynamicTargetForm.complete = false")),
            QStringLiteral("false"));
        QVERIFY(!moved->isComplete());
    }

    void pageRemoval()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        FixtureGui wizard(core);
        QWidget *form = namedWidget(QStringLiteral("TargetForm"));
        emit core->wizardPageInsertionRequested(form, PackageManagerCore::TargetDirectory);
        // A QPointer turns null when its object is deleted, so the last check of this test proves
        // that removal takes the page out of the wizard without destroying it.
        QPointer<QWizardPage> page = wizard.page(0x1FFF);
        for (Karvo::ScriptEngine *engine : { core->controlScriptEngine(), core->componentScriptEngine() })
            QCOMPARE(evaluate(engine, QStringLiteral("typeof DynamicTargetForm")), QStringLiteral("object"));

        // Hiding and showing are awaited, and the same page object has to come back. Removal
        // further down is compared at once, since it has to take effect before the signal returns.
        emit core->wizardPageVisibilityChangeRequested(false, 0x1FFF);
        QTRY_COMPARE(wizard.page(0x1FFF), nullptr);
        emit core->wizardPageVisibilityChangeRequested(true, 0x1FFF);
        QTRY_COMPARE(wizard.page(0x1FFF), page);
        emit core->wizardPageRemovalRequested(form);
        QCOMPARE(wizard.page(0x1FFF), nullptr);
        for (Karvo::ScriptEngine *engine : { core->controlScriptEngine(), core->componentScriptEngine() })
            QCOMPARE(evaluate(engine, QStringLiteral("typeof DynamicTargetForm")), QStringLiteral("undefined"));

        // Showing a removed page must not bring it back. Visibility changes are applied later, so
        // pending events are processed first; otherwise the null check would pass before the
        // request had been handled.
        emit core->wizardPageVisibilityChangeRequested(true, 0x1FFF);
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(wizard.page(0x1FFF), nullptr);
        QVERIFY(page);
    }

    void customWidgets()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        FixtureGui wizard(core);
        QWizardPage *page = wizard.page(PackageManagerCore::TargetDirectory);

        // The last argument is a position, and lower positions come first. Among equal positions
        // the latest insertion goes in front: 100, 50 and 100 give Second50, Third100, First100,
        // all after the page's own Content.
        emit core->wizardWidgetInsertionRequested(namedWidget(QStringLiteral("First100")),
            PackageManagerCore::TargetDirectory, 100);
        emit core->wizardWidgetInsertionRequested(namedWidget(QStringLiteral("Second50")),
            PackageManagerCore::TargetDirectory, 50);
        emit core->wizardWidgetInsertionRequested(namedWidget(QStringLiteral("Third100")),
            PackageManagerCore::TargetDirectory, 100);
        QCOMPARE(layoutOrder(page), QStringList({ "Content", "Second50", "Third100", "First100" }));
        // An inserted widget can also be reached by its object name as a property of the page, in
        // both engines.
        for (Karvo::ScriptEngine *engine : { core->controlScriptEngine(), core->componentScriptEngine() }) {
            QCOMPARE(evaluate(engine, QStringLiteral("TargetDirectoryPage.Second50.objectName")),
                QStringLiteral("Second50"));
        }

        // Removal leaves the widget without a parent, so the test takes ownership here. The
        // pointer is declared after the wizard and is therefore destroyed before it, which avoids
        // a double delete even if a check fails while the widget still has its parent.
        std::unique_ptr<QWidget> removed(page->findChild<QWidget *>(QStringLiteral("Second50")));
        emit core->wizardWidgetRemovalRequested(removed.get());
        QCOMPARE(removed->parent(), nullptr);
        QCOMPARE(layoutOrder(page), QStringList({ "Content", "Third100", "First100" }));

        // This request has to leave the widget without a parent, so it still belongs to the test
        // and is deleted by it.
        const std::unique_ptr<QWidget> nowhere(namedWidget(QStringLiteral("Nowhere")));
        emit core->wizardWidgetInsertionRequested(nowhere.get(), PackageManagerCore::StartMenuSelection, 0);
        QCOMPARE(nowhere->parent(), nullptr);
    }

    void warnings()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        FixtureGui wizard(core);
        QWizardPage *page = wizard.page(PackageManagerCore::TargetDirectory);

        LogCapture log;
        emit core->wizardPageWarningInsertionRequested(QStringLiteral("Disk almost full"),
            PackageManagerCore::TargetDirectory, QStringLiteral("disk"), 100);
        // Warning ids are unique across the whole wizard and not per page. The second request
        // reuses "disk" on another page, so it adds no label, keeps the first text and only logs a
        // message.
        emit core->wizardPageWarningInsertionRequested(QStringLiteral("Again"),
            PackageManagerCore::ComponentSelection, QStringLiteral("disk"), 100);

        const QList<Karvo::LabelWithPixmap *> labels = wizard.findChildren<Karvo::LabelWithPixmap *>();
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first()->objectName(), QStringLiteral("LabelWithPixmap_disk"));
        QCOMPARE(labels.first()->parent(), page);
        QCOMPARE(labels.first()->findChild<QLabel *>(QStringLiteral("LabelText"))->text(),
            QStringLiteral("Disk almost full"));
        QVERIFY(!labels.first()->findChild<QLabel *>(QStringLiteral("PixmapLabel"))->pixmap().isNull());
        // The two spaces before the id are part of the expected text: QDebug puts a space between
        // streamed items, in addition to one that ends the message literal.
        QCOMPARE(log.texts(QtDebugMsg, scDeveloper),
            QStringList(QStringLiteral("Warning label with id  \"disk\" already added")));
        QCOMPARE(layoutOrder(page), QStringList({ "Content", "LabelWithPixmap_disk" }));
        for (Karvo::ScriptEngine *engine : { core->controlScriptEngine(), core->componentScriptEngine() })
            QCOMPARE(evaluate(engine, QStringLiteral("typeof LabelWithPixmap_disk")), QStringLiteral("object"));

        // Removing the warning detaches the label but does not delete it, so the test has to own
        // it from here on.
        std::unique_ptr<Karvo::LabelWithPixmap> label(labels.first());
        emit core->wizardPageWarningRemovalRequested(QStringLiteral("disk"));
        QCOMPARE(label->parent(), nullptr);
        QCOMPARE(layoutOrder(page), QStringList({ "Content" }));
        for (Karvo::ScriptEngine *engine : { core->controlScriptEngine(), core->componentScriptEngine() })
            QCOMPARE(evaluate(engine, QStringLiteral("typeof LabelWithPixmap_disk")), QStringLiteral("undefined"));
    }

    void visibility()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        FixtureGui wizard(core);
        QWizardPage *page = wizard.page(PackageManagerCore::TargetDirectory);

        emit core->wizardPageVisibilityChangeRequested(false, PackageManagerCore::TargetDirectory);
        // The page is still in place directly after the signal, which shows that hiding is
        // deferred. The next line runs the event loop until the page is gone.
        QCOMPARE(wizard.page(PackageManagerCore::TargetDirectory), page);
        QTRY_COMPARE(wizard.page(PackageManagerCore::TargetDirectory), nullptr);
        // With TargetDirectory hidden, one step from the introduction has to land on
        // ComponentSelection.
        wizard.restart();
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::ComponentSelection));

        emit core->wizardPageVisibilityChangeRequested(true, PackageManagerCore::TargetDirectory);
        QTRY_COMPARE(wizard.page(PackageManagerCore::TargetDirectory), page);
    }

    void validator()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        // Without a script context the callback answers false.
        Karvo::Component component(core);
        // A component for which no validator was requested accepts the page.
        QVERIFY(component.validatePage());

        FixtureGui wizard(core);
        emit core->wizardPageInsertionRequested(namedWidget(QStringLiteral("TargetForm")),
            PackageManagerCore::TargetDirectory);
        // A request without a component changes no page and says why.
        LogCapture log;
        // The call goes through the script API and must return undefined and not throw. Only the
        // log tells the script's author that nothing was set.
        QCOMPARE(evaluate(core->controlScriptEngine(), QStringLiteral(
            "installer.setValidatorForCustomPage(null, \"TargetForm\", \"validateTarget\")")),
            QStringLiteral("undefined"));
        QCOMPARE(log.texts(QtWarningMsg, scDeveloper), QStringList(QStringLiteral(
            "Cannot set a validator without component for page \"TargetForm\"")));
        // No inserted page is called OtherForm. The component still gets the callback, so its own
        // validatePage() now answers false, but TargetForm is not tied to it and the wizard can
        // leave 0x1FFF.
        emit core->setValidatorForCustomPageRequested(&component, QStringLiteral("OtherForm"),
            QStringLiteral("validateTarget"));
        QVERIFY(!component.validatePage());

        wizard.restart();
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1FFF);
        wizard.next();
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));

        // Going back to 0x1FFF allows the same step to be tried again. With the right form name
        // the callback's false now blocks next(), and the current id stays the same.
        wizard.back();
        emit core->setValidatorForCustomPageRequested(&component, QStringLiteral("TargetForm"),
            QStringLiteral("validateTarget"));
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1FFF);
    }

    void scriptPage_data()
    {
        QTest::addColumn<QString>("formName");
        QTest::newRow("TargetForm") << "TargetForm";
        // A name with a blank is no JavaScript identifier, so this row checks that the page and
        // the form can still be reached by subscript.
        QTest::newRow("blank in the name") << "Target Form";
    }

    void scriptPage()
    {
        QFETCH(QString, formName);

        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        FixtureGui wizard(core);
        QWidget *form = namedWidget(formName);
        form->setWindowTitle(QStringLiteral("Choose a Target"));

        LogCapture log;
        emit core->wizardPageInsertionRequested(form, PackageManagerCore::TargetDirectory);
        auto *page = qobject_cast<DynamicInstallerPage *>(wizard.page(0x1FFF));
        QVERIFY(page);
        QCOMPARE(page->metaObject()->className(), "DynamicInstallerPage");
        QCOMPARE(page->objectName(), QLatin1String("Dynamic") + formName);
        QCOMPARE(page->title(), QStringLiteral("<font color=\"\">Choose a Target</font>"));
        QVERIFY(page->pixmap(QWizard::WatermarkPixmap).isNull());
        QCOMPARE(wizard.pageWidgetByObjectName(page->objectName()), form);
        // Insertion must log nothing, also for the name with a blank.
        QCOMPARE(log.messages().size(), 0);

        wizard.restart();
        wizard.next();
        QCOMPARE(wizard.currentId(), 0x1FFF);
        QAbstractButton *next = wizard.button(QWizard::NextButton);
        QVERIFY(next->isEnabled());

        // The subscript on the global object works for both rows, for example this["DynamicTarget
        // Form"], where a plain identifier would be a syntax error.
        const QString pageObject = QStringLiteral("this[\"Dynamic%1\"]").arg(formName);
        const QString formObject = QStringLiteral("this[\"%1\"]").arg(formName);
        for (Karvo::ScriptEngine *engine : { core->controlScriptEngine(), core->componentScriptEngine() })
            QCOMPARE(evaluate(engine, QStringLiteral("typeof ") + formObject), QStringLiteral("object"));
        Karvo::ScriptEngine *engine = core->controlScriptEngine();
        // The page and its form share one complete state. Setting it false on the page disables
        // Next, and setting it true on the form enables the button again.
        evaluate(engine, pageObject + QStringLiteral(".complete = false"));
        QVERIFY(!next->isEnabled());
        QCOMPARE(evaluate(engine, formObject + QStringLiteral(".complete = true")), QStringLiteral("true"));
        QVERIFY(next->isEnabled());
        QCOMPARE(evaluate(engine, formObject + QStringLiteral(".complete")), QStringLiteral("true"));
        evaluate(engine, formObject + QStringLiteral(".complete = false"));
        QVERIFY(!next->isEnabled());
        // A plain QWidget declares no property called complete, so this reads a dynamic property
        // in which the script's value has to arrive.
        QCOMPARE(form->property("complete"), QVariant(false));

        // A call through the base class must not overrule the script: the false set on the form
        // still decides.
        static_cast<PackageManagerPage *>(page)->setComplete(true);
        QVERIFY(!page->isComplete());

        QVERIFY(!page->isFinalPage());
        evaluate(engine, pageObject + QStringLiteral(".final = true"));
        QVERIFY(page->isFinalPage());
        // The final flag was set on the page and the commit flag is set on the form, so either
        // object works as a handle for the page's state.
        evaluate(engine, formObject + QStringLiteral(".commit = true"));
        QVERIFY(page->isCommitPage());

        // The title follows the form's window title after insertion too, and gets the same font
        // markup as before.
        form->setWindowTitle(QStringLiteral("Another Title"));
        QCOMPARE(page->title(), QStringLiteral("<font color=\"\">Another Title</font>"));
    }

    void factoryIsEmpty()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        // create() answers null for an id it has no page for, so a caller has to check the result.
        QCOMPARE(Karvo::PackageManagerPageFactory::instance()->create(0x4000, fixture.core()), nullptr);
    }

    void nextIdSkipsTheLicencePage_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("licenceLast");
        QTest::addColumn<int>("nextId");

        QTest::newRow("installer") << "installer" << false << int(PackageManagerCore::ReadyForInstallation);
        QTest::newRow("uninstaller") << "uninstaller" << false << int(PackageManagerCore::ReadyForInstallation);
        // QWizard uses -1 for "no next page". With the later pages removed, skipping the licence
        // page leaves nothing to go to.
        QTest::newRow("licence page last") << "installer" << true << -1;
    }

    void nextIdSkipsTheLicencePage()
    {
        QFETCH(QString, mode);
        QFETCH(bool, licenceLast);

        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        switchMode(core, mode);
        FixtureGui wizard(core);
        // The wizard takes ownership of the page. The mode is switched before the wizard is built,
        // so the wizard sees the final mode from the start.
        wizard.setPage(PackageManagerCore::LicenseCheck,
            new RecordingPage(core, QStringLiteral("LicenseAgreementPage"), &wizard.events));
        if (licenceLast) {
            // Removes the pages behind the licence page, so that it is the last one in the wizard.
            for (int id : { 0x6000, 0x7000, 0x8000 })
                wizard.removePage(id);
        }
        QTEST(wizard.page(PackageManagerCore::ComponentSelection)->nextId(), "nextId");
    }

    void coloredTitle_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("title");

        QTest::newRow("no colour") << QString() << "<font color=\"\">Licence</font>";
        QTest::newRow("red") << "<TitleColor>#ff0000</TitleColor>" << "<font color=\"#ff0000\">Licence</font>";
    }

    // The text is wrapped in a font tag that carries the configured TitleColor. Without that
    // setting the tag stays, with an empty colour attribute.
    void coloredTitle()
    {
        QFETCH(QString, config);
        WizardCore fixture(config);
        QVERIFY(fixture.isValid());
        RecordingPage page(fixture.core(), QStringLiteral("LicenseAgreementPage"), nullptr);
        page.setColoredTitle(QStringLiteral("Licence"));
        QTEST(page.title(), "title");
        page.setColoredSubTitle(QStringLiteral("Licence"));
        // The subtitle gets the same text and must get the same markup, so it shares the expected
        // column with the title.
        QTEST(page.subTitle(), "title");
        QVERIFY(page.validatePage());
    }

    void bannerWidth_data()
    {
        QTest::addColumn<QString>("config");
        QTest::addColumn<int>("width");

        QTest::newRow("configured width") << "<WizardDefaultWidth>100</WizardDefaultWidth>" << 100;
        // The value -1 marks the row without a configured width, where the banner has to take the
        // width of the page.
        QTest::newRow("page width") << QString() << -1;
    }

    void bannerWidth()
    {
        QFETCH(QString, config);
        QFETCH(int, width);

        // The folder is deleted with this object. It is declared before the fixture so that the
        // image outlives the core that holds its path.
        QTemporaryDir dir;
        QImage image(200, 50, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = dir.filePath(QStringLiteral("banner.png"));
        QVERIFY(image.save(path));
        WizardCore fixture(config + QStringLiteral("<Banner>%1</Banner>").arg(path));
        QVERIFY(fixture.isValid());
        RecordingPage page(fixture.core(), QStringLiteral("IntroductionPage"), nullptr);
        // The row without a configured width depends on this size, so it must be set before the
        // pixmap is requested.
        page.resize(400, 300);
        const QPixmap banner = page.wizardPixmap(QStringLiteral("Banner"));
        QCOMPARE(banner.width(), width < 0 ? 400 : width);
        // The 200 by 50 image keeps its 4:1 ratio when scaled down or up: a width of 100 gives a
        // height of 25, and 400 gives 100.
        QCOMPARE(banner.height(), banner.width() / 4);
        QVERIFY(page.wizardPixmap(QStringLiteral("Logo")).isNull());
    }

    void guiClickButton()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        wizard.restart();
        Karvo::ScriptEngine *engine = fixture.core()->controlScriptEngine();

        // The script reads the current page right after the click and still sees the introduction.
        // The click is carried out later, from the event loop, and not inside the call.
        QCOMPARE(evaluate(engine, QStringLiteral("gui.clickButton(buttons.NextButton, 50);"
            "gui.currentPageWidget().objectName")), QStringLiteral("IntroductionPage"));
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::Introduction));
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));

        // clickButton() also accepts an object name. Without a second argument the click is still
        // deferred, as the unchanged id right after the call shows.
        wizard.button(QWizard::NextButton)->setObjectName(QStringLiteral("MyNext"));
        evaluate(engine, QStringLiteral("gui.clickButton(\"MyNext\")"));
        QCOMPARE(wizard.currentId(), int(PackageManagerCore::TargetDirectory));
        QTRY_COMPARE(wizard.currentId(), int(PackageManagerCore::ComponentSelection));
    }

    void guiFinishOnAnUpdatersLastPage()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        fixture.core()->setUpdater();
        FixtureGui wizard(fixture.core());
        // Opens the wizard directly on its last page, so the test need not step through the
        // others.
        wizard.setStartId(PackageManagerCore::InstallationFinished);
        wizard.restart();
        QSignalSpy rejected(&wizard, &QDialog::rejected);
        Karvo::ScriptEngine *engine = fixture.core()->controlScriptEngine();

        // On this page of an updater the script's FinishButton stands for Cancel: it reports
        // Cancel's enabled state, and clicking it rejects the dialog.
        wizard.button(QWizard::CancelButton)->setEnabled(false);
        QCOMPARE(evaluate(engine, QStringLiteral("gui.isButtonEnabled(buttons.FinishButton)")),
            QStringLiteral("false"));
        wizard.button(QWizard::CancelButton)->setEnabled(true);
        evaluate(engine, QStringLiteral("gui.clickButton(buttons.FinishButton)"));
        QTRY_COMPARE(rejected.count(), 1);
    }

    void guiMissingButtons()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        Karvo::ScriptEngine *engine = fixture.core()->controlScriptEngine();

        LogCapture log;
        // In QWizard's button enum 9 is Stretch, a layout marker with no button behind it, while
        // 12 lies outside the enum. Both lookups must end in a warning, but the texts differ.
        QCOMPARE(evaluate(engine, QStringLiteral("gui.isButtonEnabled(9)")), QStringLiteral("false"));
        evaluate(engine, QStringLiteral("gui.clickButton(12)"));
        evaluate(engine, QStringLiteral("gui.clickButton(\"NoSuchButton\")"));
        QCOMPARE(log.texts(QtWarningMsg, scDeveloper), QStringList({
            "Button with type:  \"QWizard::Stretch\" not found!",
            "Button with type:  \"unknown button\" not found!",
            "Button with objectname:  \"NoSuchButton\" not found!" }));
    }

    void guiPageLookups()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        FixtureGui wizard(core);
        emit core->wizardPageInsertionRequested(namedWidget(QStringLiteral("TargetForm")),
            PackageManagerCore::TargetDirectory);
        Karvo::ScriptEngine *engine = core->controlScriptEngine();

        // For an inserted page the lookup yields the wrapped form, and for an ordinary page such
        // as TargetDirectoryPage the page itself. pageByObjectName() returns the page in either
        // case.
        QCOMPARE(evaluate(engine, QStringLiteral("gui.pageWidgetByObjectName(\"DynamicTargetForm\").objectName")),
            QStringLiteral("TargetForm"));
        QCOMPARE(evaluate(engine, QStringLiteral("gui.pageWidgetByObjectName(\"TargetDirectoryPage\").objectName")),
            QStringLiteral("TargetDirectoryPage"));
        QCOMPARE(evaluate(engine, QStringLiteral("gui.pageByObjectName(\"DynamicTargetForm\").objectName")),
            QStringLiteral("DynamicTargetForm"));
        QCOMPARE(evaluate(engine, QStringLiteral("gui.pageById(0x2000).Content.text")), QStringLiteral("content"));
        QCOMPARE(evaluate(engine, QStringLiteral("gui.defaultButtonText(buttons.NextButton)")),
            wizard.buttonText(QWizard::NextButton));

        LogCapture log;
        QCOMPARE(evaluate(engine, QStringLiteral("gui.pageWidgetByObjectName(\"Nothing\")")), QStringLiteral("null"));
        // The list holds the same text twice, because a single failed lookup logs the message two
        // times.
        QCOMPARE(log.texts(QtDebugMsg, scDeveloper), QStringList(2,
            QStringLiteral("No page found for object name \"Nothing\"")));
    }

    void guiTextItems_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("filled");

        QTest::newRow("combo box") << "combo" << true;
        QTest::newRow("list view") << "list" << true;
        // Labels have no item model, so this row and the null row expect a warning in place of a
        // filled model.
        QTest::newRow("label") << "label" << false;
        QTest::newRow("null") << "null" << false;
    }

    void guiTextItems()
    {
        QFETCH(QString, type);
        QFETCH(bool, filled);

        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        QWidget *page = wizard.page(PackageManagerCore::TargetDirectory);
        // The casts give the branches of the conditional a common type. The page is the parent, so
        // it deletes the widget and lets the script find it as a property called Items.
        QWidget *items = type == QLatin1String("combo") ? static_cast<QWidget *>(new QComboBox(page))
            : type == QLatin1String("list") ? static_cast<QWidget *>(new QListView(page))
            : type == QLatin1String("label") ? static_cast<QWidget *>(new QLabel(page)) : nullptr;
        if (items)
            items->setObjectName(QStringLiteral("Items"));

        LogCapture log;
        Karvo::ScriptEngine *engine = fixture.core()->controlScriptEngine();
        evaluate(engine, QStringLiteral("gui.setTextItems(%1, [\"one\", \"two\", \"three\"])")
            .arg(items ? QStringLiteral("gui.pageById(0x2000).Items") : QStringLiteral("null")));
        // Shows that the engine still evaluates programs after a rejected call.
        QCOMPARE(evaluate(engine, QStringLiteral("1 + 1")), QStringLiteral("2"));
        QAbstractItemModel *model = nullptr;
        if (auto *combo = qobject_cast<QComboBox *>(items))
            model = combo->model();
        else if (auto *view = qobject_cast<QListView *>(items))
            model = view->model();
        if (filled) {
            QCOMPARE(model->rowCount(), 3);
            QCOMPARE(model->index(2, 0).data().toString(), QStringLiteral("three"));
            // The model has to be a child of its widget. A view does not take ownership of a model
            // given to it, so without this parent the model would leak.
            QCOMPARE(model->parent(), items);
            QCOMPARE(log.texts(QtWarningMsg, scDeveloper), QStringList());
        } else {
            QCOMPARE(log.texts(QtWarningMsg, scDeveloper), QStringList(QStringLiteral(
                "Cannot set text items on object of type %1 .").arg(items ? "QLabel" : "null")));
        }
    }

    void guiSignals()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        FixtureGui wizard(fixture.core());
        Karvo::ScriptEngine *engine = fixture.core()->componentScriptEngine();
        // Connects through the component engine, while the other gui tests use the control engine.
        // The callback's name parameter is a new variable for each round, so each handler records
        // its own signal.
        evaluate(engine, QStringLiteral("var heard = [];"
            "[\"interrupted\", \"languageChanged\", \"finishButtonClicked\", \"gotRestarted\","
            " \"settingsButtonClicked\"].forEach(function(name) {"
            "    gui[name].connect(function() { heard.push(name); }); });"));

        emit wizard.interrupted();
        emit wizard.languageChanged();
        emit wizard.finishButtonClicked();
        emit wizard.gotRestarted();
        emit wizard.settingsButtonClicked();
        QCOMPARE(evaluate(engine, QStringLiteral("heard.join()")), QStringLiteral(
            "interrupted,languageChanged,finishButtonClicked,gotRestarted,settingsButtonClicked"));
    }

    void guiWithAndWithoutAWizard()
    {
        WizardCore fixture;
        QVERIFY(fixture.isValid());
        Karvo::ScriptEngine *engine = fixture.core()->controlScriptEngine();
        // Packs three answers into one string. With no wizard, "false||undefined" means a disabled
        // button, an empty button text and an undefined page; a null page would read "object".
        const QString probe = QStringLiteral("[gui.isButtonEnabled(buttons.NextButton),"
            " gui.defaultButtonText(buttons.NextButton), typeof gui.pageById(0x1000)].join(\"|\")");
        QCOMPARE(evaluate(engine, probe), QStringLiteral("false||undefined"));

        // Held by pointer so that the wizard can be destroyed while the core and its script engine
        // live on.
        auto wizard = std::make_unique<FixtureGui>(fixture.core());
        wizard->restart();
        QCOMPARE(evaluate(engine, probe), QStringLiteral("true|&Next >|object"));
        evaluate(engine, QStringLiteral("var heard = 0; gui.gotRestarted.connect(function() { ++heard; });"));
        emit wizard->gotRestarted();

        // After the wizard is gone the gui object must answer as it did before there was one. The
        // calls below then do nothing, and heard keeps the 1 from the single gotRestarted signal.
        wizard.reset();
        QCOMPARE(evaluate(engine, probe), QStringLiteral("false||undefined"));
        QCOMPARE(evaluate(engine, QStringLiteral("gui.clickButton(1); gui.reject(); gui.setSilent(true);"
            " gui.showSettingsButton(true); heard")), QStringLiteral("1"));
    }

    void labelWithPixmapHint()
    {
        // With no pixmap and no text, the hint comes down to the fixed 10, the spacing and the
        // margins in width, and the margins alone in height.
        Karvo::LabelWithPixmap label(QString(), QStringLiteral("/nonexistent/icon.png"));
        const QMargins margins = label.layout()->contentsMargins();
        QCOMPARE(label.objectName(), QStringLiteral("LabelWithPixmap"));
        QCOMPARE(label.sizeHint(), QSize(10 + label.layout()->spacing() + margins.left() + margins.right(),
            margins.top() + margins.bottom()));

        Karvo::LabelWithPixmap warning(QStringLiteral("Low"), QStringLiteral(":/warning.png"));
        const QPixmap pixmap = warning.findChild<QLabel *>(QStringLiteral("PixmapLabel"))->pixmap();
        QVERIFY(!pixmap.isNull());
        // The hint has to grow by more than the width of the pixmap, since the text needs room as
        // well.
        QVERIFY(warning.sizeHint().width() > label.sizeHint().width() + pixmap.width());
        warning.setWarningText(QStringLiteral("Very low"));
        QCOMPARE(warning.findChild<QLabel *>(QStringLiteral("LabelText"))->text(), QStringLiteral("Very low"));
    }
};

// The class is declared in a source file and uses Q_OBJECT, so the moc file included below has to
// supply its meta-object code; without it the program would not link.
KARVO_TEST(TstWizardScripts)
#include "tst_wizardscripts_gui.moc"
