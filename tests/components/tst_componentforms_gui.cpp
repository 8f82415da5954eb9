/*
 * Exercises the user interface forms of a component from loading to destruction, with small form
 * files written into a component's metadata directory. Scripts reach the loaded widgets by name,
 * and form files that are malformed or unreadable must lead to a precise error text. Script
 * requests to add or remove wizard pages and items are run with and without headless mode,
 * comparing the returned value, the signal sent by the core and the debug line logged. The last
 * test destroys a component and watches the core announce the removal of its remaining form.
 */
#include "componentmetafixture.h"
#include "logcapture.h"
#include "ordinaryuser.h"
#include "testregistry.h"

#include <common/errors.h>
#include <components/scriptengine.h>
#include <config/settings.h>

#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using Karvo::Component;
using Karvo::PackageManagerCore;

namespace {

// The name is used both as the form's class and as the object name of its root widget, so lookups
// by name and the names recorded from signals agree. The nested line edit gives scripts a child to
// change.
QByteArray form(const QByteArray &name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ui version=\"4.0\">\n"
           " <class>" + name + "</class>\n"
           " <widget class=\"QWidget\" name=\"" + name + "\">\n"
           "  <widget class=\"QLineEdit\" name=\"nameEdit\"/>\n"
           " </widget>\n</ui>\n";
}

// Component "c" with the forms "PageForm" and "ItemForm".
const QByteArray FormsEntry = "  <Name>c</Name>\n  <UserInterfaces>page.ui, item.ui</UserInterfaces>\n";

// The file names have to match those listed in FormsEntry. Call this before adding the component,
// because its forms are loaded at that point. A failed write stops the chain and gives false.
bool writeForms(const KarvoTest::ComponentMetaFixture &fixture)
{
    return fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("page.ui"), form("PageForm"))
        && fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("item.ui"), form("ItemForm"));
}

} // namespace

class tst_ComponentFormsGui : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    void formsReachScripts()
    {
        KarvoTest::ComponentMetaFixture fixture(QString(), false);
        QVERIFY(fixture.isValid());
        QVERIFY(writeForms(fixture));
        // The constructor function changes a widget and stores what it saw as component values,
        // which the C++ side reads back afterwards. The names are sorted so that the check does
        // not depend on their order, and String() turns a null result into the text null.
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("install.qs"),
            "function Component() {\n"
            "    component.userInterface('PageForm').nameEdit.text = 'typed';\n"
            "    component.setValue('forms', component.userInterfaces.sort().join());\n"
            "    component.setValue('missing', String(component.userInterface('Nope')));\n}\n"));
        Component *component = fixture.addComponent(FormsEntry + "  <Script>install.qs</Script>\n");
        QVERIFY(component);
        component->loadComponentScript(false);

        QCOMPARE(component->value(QStringLiteral("forms")), QStringLiteral("ItemForm,PageForm"));
        QCOMPARE(component->value(QStringLiteral("missing")), QStringLiteral("null"));
        QWidget *page = component->userInterface(QStringLiteral("PageForm"));
        QVERIFY(page);
        // Finding the typed text in the widget held by the component shows that the script worked
        // on that same object and not on a copy.
        QCOMPARE(page->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->text(), QStringLiteral("typed"));
        QVERIFY(!page->parent());
    }

    void unloadableForm()
    {
        KarvoTest::ComponentMetaFixture fixture(QString(), false);
        QVERIFY(fixture.isValid());
        // The XML breaks off inside a tag, so the file can be opened but not parsed.
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("broken.ui"), "<ui><widget"));
        const QString path = fixture.metaDirectory(QStringLiteral("c")) + QStringLiteral("/broken.ui");
        try {
            fixture.addComponent("  <Name>c</Name>\n  <UserInterfaces>broken.ui</UserInterfaces>\n");
            // Reached when addComponent() does not throw; without it the test would pass with no
            // error raised.
            QFAIL("no error");
        } catch (const Karvo::Error &error) {
            const QString message = error.message();
            // Just the start and the end of the message are compared. The parser's own explanation
            // stands between them and is left open.
            QVERIFY2(message.startsWith(QStringLiteral("Cannot load the requested UI file \"%1\": ").arg(path)),
                qPrintable(message));
            QVERIFY2(message.endsWith(QStringLiteral(".\n\nThis may be solved by restarting the application "
                "after clearing the cache from: \"%1\"").arg(fixture.core()->settings().localCachePath())),
                qPrintable(message));
        }
    }

    // The form is the test user's; the probe runs as an ordinary user.
    void unreadableForm()
    {
        QString reason;
        const QStringList asNobody = KarvoTest::ordinaryUserCommand(&reason);
        // An empty command means that no ordinary user is available here, so the test is skipped
        // with the reason given by the helper.
        if (asNobody.isEmpty())
            QSKIP(qPrintable(reason));

        QTemporaryDir dir;
        // A temporary directory is private to its owner by default. Others get read and search
        // rights here so that the probe can list the directory and fails on the form itself.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadOther | QFile::ExeOther));
        const QString path = dir.filePath(QStringLiteral("page.ui"));
        QVERIFY(KarvoTest::writeFile(path, form("PageForm")));
        // Owner-only rights are set after writing. The process running the test could still open
        // its own file, hence the separate probe under another user.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));

        QProcess probe;
        // The command that switches user comes first, followed by the probe program and its two
        // arguments, the directory and the file pattern.
        probe.start(asNobody.first(), asNobody.mid(1) + QStringList{
            QStringLiteral(TOLVANE_BINARY_DIR "/tests/components/formprobe/formprobe"), dir.path(),
            QStringLiteral("*.ui") });
        QVERIFY(probe.waitForFinished(60000));
        // The probe reports the load error on standard output and still ends with 0, so another
        // exit code means that the probe itself did not run as planned.
        QCOMPARE(probe.exitCode(), 0);
        const QString output = QString::fromUtf8(probe.readAllStandardOutput());
        QVERIFY2(output.startsWith(QStringLiteral("error=Cannot open the requested UI file \"%1\": "
            "Permission denied.\n\nThis may be solved by restarting the application after clearing the "
            "cache from: \"").arg(path)), qPrintable(output + QString::fromLocal8Bit(probe.readAllStandardError())));
    }

    void pageRequests_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("line");

        // Both modes share the requests. With a gui a valid request returns true and sends one
        // signal; headless it returns false and sends none. Page numbers appear in decimal in the
        // expected signals: 0x1000 is 4096 and 0x2000 is 8192.
        for (const bool headless : { false, true }) {
            const char *mode = headless ? "headless" : "gui";
            QTest::addRow("%s add page", mode) << headless << "addWizardPage(c, 'PageForm', 0x1000)"
                << !headless << (headless ? "" : "wizardPageInsertionRequested(PageForm,4096)")
                << (headless ? "Headless installation: skip wizard page addition: \"PageForm\"" : "");
            // An unknown form gives false in both modes. The headless line names it all the same,
            // so the skip is logged whether or not the form exists.
            QTest::addRow("%s add missing page", mode) << headless << "addWizardPage(c, 'Nope', 0x1000)"
                << false << ""
                << (headless ? "Headless installation: skip wizard page addition: \"Nope\"" : "");
            QTest::addRow("%s remove page", mode) << headless << "removeWizardPage(c, 'PageForm')"
                << !headless << (headless ? "" : "wizardPageRemovalRequested(PageForm)")
                << (headless ? "Headless installation: skip wizard page removal: \"PageForm\"" : "");
            // No position is given in the request, and the signal is expected to carry 100 as the
            // default.
            QTest::addRow("%s add item", mode) << headless << "addWizardPageItem(c, 'ItemForm', 0x2000)"
                << !headless << (headless ? "" : "wizardWidgetInsertionRequested(ItemForm,8192,100)")
                << (headless ? "Headless installation: skip wizard page item addition: \"ItemForm\"" : "");
            QTest::addRow("%s add item at a position", mode) << headless
                << "addWizardPageItem(c, 'ItemForm', 0x2000, 5)"
                << !headless << (headless ? "" : "wizardWidgetInsertionRequested(ItemForm,8192,5)")
                << (headless ? "Headless installation: skip wizard page item addition: \"ItemForm\"" : "");
            // Unlike the other requests, removing an item logs nothing in headless mode.
            QTest::addRow("%s remove item", mode) << headless << "removeWizardPageItem(c, 'ItemForm')"
                << !headless << (headless ? "" : "wizardWidgetRemovalRequested(ItemForm)") << "";
            QTest::addRow("%s remove missing item", mode) << headless << "removeWizardPageItem(c, 'Nope')"
                << false << "" << "";
            // componentByName() finds no such component, so the request is made without one and
            // must return false instead of raising a script error.
            QTest::addRow("%s add page of no component", mode) << headless
                << "addWizardPage(installer.componentByName('none'), 'PageForm', 0x1000)" << false << ""
                << (headless ? "Headless installation: skip wizard page addition: \"PageForm\"" : "");
            QTest::addRow("%s remove item of no component", mode) << headless
                << "removeWizardPageItem(null, 'ItemForm')" << false << "" << "";
        }
    }

    void pageRequests()
    {
        QFETCH(bool, headless);
        QFETCH(QString, request);
        QFETCH(bool, result);
        QFETCH(QString, signal);
        QFETCH(QString, line);

        KarvoTest::ComponentMetaFixture fixture(QString(), headless);
        QVERIFY(fixture.isValid());
        QVERIFY(writeForms(fixture));
        Component *component = fixture.addComponent(FormsEntry);
        QVERIFY(component);
        QCOMPARE(component->userInterfaces().size(), 2);
        PackageManagerCore *core = fixture.core();

        // The handlers write the signals down as text with their arguments, so one list comparison
        // covers which signal came, how often and with what values.
        QStringList emitted;
        connect(core, &PackageManagerCore::wizardPageInsertionRequested, this,
            [&emitted](QWidget *widget, PackageManagerCore::WizardPage page) {
                emitted.append(QStringLiteral("wizardPageInsertionRequested(%1,%2)")
                    .arg(widget->objectName()).arg(int(page)));
            });
        connect(core, &PackageManagerCore::wizardPageRemovalRequested, this, [&emitted](QWidget *widget) {
            emitted.append(QStringLiteral("wizardPageRemovalRequested(%1)").arg(widget->objectName()));
        });
        connect(core, &PackageManagerCore::wizardWidgetInsertionRequested, this,
            [&emitted](QWidget *widget, PackageManagerCore::WizardPage page, int position) {
                emitted.append(QStringLiteral("wizardWidgetInsertionRequested(%1,%2,%3)")
                    .arg(widget->objectName()).arg(int(page)).arg(position));
            });
        connect(core, &PackageManagerCore::wizardWidgetRemovalRequested, this, [&emitted](QWidget *widget) {
            emitted.append(QStringLiteral("wizardWidgetRemovalRequested(%1)").arg(widget->objectName()));
        });

        // Debug output of this category is switched on before the request and the rules are
        // cleared after it, so that later tests do not inherit them.
        QLoggingCategory::setFilterRules(QStringLiteral("qvr.developer.build.debug=true"));
        KarvoTest::LogCapture capture;
        // The script's value is that of its last expression, the request itself. The variable c is
        // set first because the requests refer to it.
        const QJSValue value = core->componentScriptEngine()->evaluate(
            QStringLiteral("var c = installer.componentByName('c'); installer.") + request);
        QLoggingCategory::setFilterRules(QString());
        // The handlers hold a reference to the local list, which is destroyed before the fixture.
        // Destroying a component sends removal signals, so the connections have to be cut first,
        // and ahead of the checks, which may return early.
        disconnect(core, nullptr, this, nullptr);

        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toBool(), result);
        // toBool() also turns undefined into false, so the type is checked to make sure that a
        // real boolean came back.
        QVERIFY(value.isBool());
        QCOMPARE(emitted, signal.isEmpty() ? QStringList() : QStringList(signal));
        const QStringList lines = capture.texts(QtDebugMsg, QStringLiteral("qvr.developer.build"));
        QCOMPARE(lines, line.isEmpty() ? QStringList() : QStringList(line));
    }

    void destructionRemovesForms()
    {
        KarvoTest::ComponentMetaFixture fixture(QString(), false);
        QVERIFY(fixture.isValid());
        QVERIFY(writeForms(fixture));
        std::unique_ptr<Component> component = fixture.loadComponent(FormsEntry);
        QVERIFY(component);
        // QPointer becomes null when the widget is deleted, which lets the end of the test see
        // whether the component destroyed its form.
        const QPointer<QWidget> page = component->userInterface(QStringLiteral("PageForm"));
        // Deleting one form early checks that the component notices: its destruction must neither
        // announce this widget nor delete it again.
        delete component->userInterface(QStringLiteral("ItemForm"));
        QVERIFY(page);

        PackageManagerCore *core = fixture.core();
        QStringList emitted;
        connect(core, &PackageManagerCore::wizardPageRemovalRequested, this, [&emitted](QWidget *widget) {
            emitted.append(QStringLiteral("page ") + widget->objectName());
        });
        connect(core, &PackageManagerCore::wizardWidgetRemovalRequested, this, [&emitted](QWidget *widget) {
            emitted.append(QStringLiteral("item ") + widget->objectName());
        });
        component.reset();
        disconnect(core, nullptr, this, nullptr);

        // The remaining form is announced twice, first as a page and then as an item. The handlers
        // read its object name, so the signals have to arrive while the widget still exists.
        QCOMPARE(emitted, QStringList({ "page PageForm", "item PageForm" }));
        QVERIFY(!page);
    }
};

KARVO_TEST(tst_ComponentFormsGui)

#include "tst_componentforms_gui.moc"
