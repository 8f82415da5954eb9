/*
 * Checks how component scripts are loaded and how the program and the scripts call each other. A
 * test writes script files into the component's meta directory, adds a catalogue entry that names
 * them, and calls loadComponentScript(), which evaluates the script and runs its constructor.
 * After that, members such as operations(), beginInstallation(), isDefault() and validatePage()
 * call functions of the script. Scripts report back through component values, which the tests
 * read. Depending on where a script fails, the component is marked unstable, a box appears or the
 * caller gets an exception.
 */
#include "binaryfixture.h"
#include "componentmetafixture.h"
#include "logcapture.h"
#include "testregistry.h"

#include <common/errors.h>
#include <common/messageboxhandler.h>
#include <config/settings.h>

#include <QSignalSpy>
#include <QTest>

using Karvo::Component;
using Karvo::PackageManagerCore;
using ZvUpdater::UpdateOperation;

namespace {

// The constructor is defined before the error, so the failure comes from running the script and
// not from a missing constructor.
const QByteArray Throwing = "function Component() {}\nthrow new Error('broken');\n";

QString allowUnstable(bool allow)
{
    return QStringLiteral("<AllowUnstableComponents>%1</AllowUnstableComponents>")
        .arg(allow ? QStringLiteral("true") : QStringLiteral("false"));
}

// A catalogue entry of component "c" with a "Mkdir" operation, so that the
// default creation shows.
QByteArray entry(const QByteArray &scripts)
{
    return "  <Name>c</Name>\n  <Version>1.0</Version>\n" + scripts
        + "  <Operations><Operation name=\"Mkdir\"><Argument>@TargetDir@/xml</Argument></Operation>"
          "</Operations>\n";
}

} // namespace

class tst_ComponentScript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    void loadComponentScript_data()
    {
        // loaded is the number of loaded() signals expected; error is a part of the message, and
        // empty where no exception may come out.
        QTest::addColumn<QByteArray>("installScript");
        QTest::addColumn<QByteArray>("postLoadScript");
        QTest::addColumn<QString>("scriptName");
        QTest::addColumn<bool>("allowUnstable");
        QTest::addColumn<bool>("postLoad");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("loaded");
        QTest::addColumn<bool>("unstable");

        // Just the start of the message, as the path after it differs from run to run.
        const QString exception = QStringLiteral("Exception while loading the component script \"");
        // A null QByteArray stands for no script at all: nothing is loaded, so loaded() is not
        // sent and nothing counts as failed.
        QTest::newRow("no script") << QByteArray() << QByteArray() << "" << false << false
            << "" << 0 << false;
        QTest::newRow("no script, post-load") << QByteArray() << QByteArray() << "" << false << true
            << "" << 0 << false;
        QTest::newRow("loads") << QByteArray("function Component() {}\n") << QByteArray() << ""
            << false << false << "" << 1 << false;
        // With unstable components allowed, the error stays inside: the component is marked
        // unstable but loaded() is still sent. In the next row they are refused, so the exception
        // gets out and loaded() is not sent, though the mark is set as well.
        QTest::newRow("throws, unstable allowed") << Throwing << QByteArray() << "" << true << false
            << "" << 1 << true;
        QTest::newRow("throws, unstable refused") << Throwing << QByteArray() << "" << false << false
            << exception << 0 << true;
        // For the post-load script the setting does not hold the error back: it gets out even
        // though unstable components are allowed.
        QTest::newRow("post-load throws, unstable allowed") << QByteArray() << Throwing << "" << true
            << true << exception << 0 << true;
        QTest::newRow("no constructor") << QByteArray("var x = 1;\n") << QByteArray() << "" << false
            << false << "Missing Component constructor. Please check your script." << 0 << true;
        // The name in the entry points out of the component's meta directory. The script is
        // written there as install.qs all the same, so it is the name in the entry that decides.
        QTest::newRow("name leaves the meta directory") << QByteArray("function Component() {}\n")
            << QByteArray() << "../x.qs" << false << false << "Cannot open script file at " << 0 << true;
        QTest::newRow("absolute name") << QByteArray("function Component() {}\n") << QByteArray()
            << "/etc/x.qs" << false << false << "Cannot open script file at " << 0 << true;
    }

    void loadComponentScript()
    {
        QFETCH(QByteArray, installScript);
        QFETCH(QByteArray, postLoadScript);
        QFETCH(QString, scriptName);
        QFETCH(bool, allowUnstable);
        QFETCH(bool, postLoad);
        QFETCH(QString, error);
        QFETCH(int, loaded);
        QFETCH(bool, unstable);

        // The "::" is needed because the fetched bool of the same name hides the function.
        KarvoTest::ComponentMetaFixture fixture(::allowUnstable(allowUnstable));
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QByteArray scripts;
        // Null means that the entry gets no Script element; an empty text that is not null would
        // still write one.
        if (!installScript.isNull()) {
            const QString name = scriptName.isEmpty() ? QStringLiteral("install.qs") : scriptName;
            QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("install.qs"), installScript));
            scripts += "  <Script>" + name.toUtf8() + "</Script>\n";
        }
        if (!postLoadScript.isNull()) {
            QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("post.qs"), postLoadScript));
            scripts += "  <Script postLoad=\"true\">post.qs</Script>\n";
        }
        Component *component = fixture.addComponent(entry(scripts));
        QVERIFY(component);
        // Both spies are connected before loading, since the signals are sent during it.
        QSignalSpy loadedSpy(component, &Component::loaded);
        QSignalSpy unstableSpy(fixture.core(), &PackageManagerCore::unstableComponentFound);

        QString message;
        // Caught here, so that message, signals and mark can be checked together afterwards,
        // whether or not an exception came.
        try {
            component->loadComponentScript(postLoad);
        } catch (const Karvo::Error &e) {
            message = e.message();
        }

        if (error.isEmpty())
            QVERIFY2(message.isEmpty(), qPrintable(message));
        else
            QVERIFY2(message.contains(error), qPrintable(message));
        QCOMPARE(loadedSpy.count(), loaded);
        QCOMPARE(component->isUnstable(), unstable);
        if (unstable) {
            // The first argument is the kind of failure and the third is the component's name.
            QCOMPARE(unstableSpy.first().at(0).toString(), QStringLiteral("ScriptLoadingFailed"));
            QCOMPARE(unstableSpy.first().at(2).toString(), QStringLiteral("c"));
        }
        // Where no exception came out, the default creation still works from the catalogue, even
        // in the row whose script threw.
        if (error.isEmpty()) {
            QCOMPARE(KarvoTest::describe(component->operations(UpdateOperation::Install)),
                QStringList({ QStringLiteral("Mkdir ") + fixture.targetDir() + QStringLiteral("/xml"),
                    QStringLiteral("MinimumProgress") }));
        }
    }

    void exceptionNamesLine()
    {
        // Unstable components are refused, so that the error reaches the caller. The script throws
        // on its third line, and the message counts lines from 1.
        KarvoTest::ComponentMetaFixture fixture(allowUnstable(false));
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("install.qs"),
            "function Component() {}\n\nthrow new Error('third');\n"));
        Component *component = fixture.addComponent(entry("  <Script>install.qs</Script>\n"));
        QVERIFY(component);
        try {
            component->loadComponentScript(false);
            QFAIL("no error");
        } catch (const Karvo::Error &e) {
            const QString path = fixture.metaDirectory(QStringLiteral("c")) + QStringLiteral("/install.qs");
            QCOMPARE(e.message(), QStringLiteral("Exception while loading the component script \"%1\": "
                "Error: third on line number: 3").arg(path));
        }
    }

    void postLoadScriptTakesPrecedence()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        // Both scripts define createOperations, but only this one defines beginInstallation. The
        // first must come from the post-load script, while the second is still found here.
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("install.qs"),
            "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.addOperation('Mkdir', '@TargetDir@/install'); }\n"
            "Component.prototype.beginInstallation = function() {\n"
            "    component.setValue('began', 'install'); }\n"));
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("post.qs"),
            "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.addOperation('Mkdir', '@TargetDir@/post'); }\n"));
        Component *component = fixture.addComponent(entry("  <Script>install.qs</Script>\n"
                                                          "  <Script postLoad=\"true\">post.qs</Script>\n"));
        QVERIFY(component);
        component->loadComponentScript(false);
        component->loadComponentScript(true);

        // Neither the directory of the install script nor the catalogue's "xml" may appear.
        QCOMPARE(KarvoTest::describe(component->operations(UpdateOperation::Install)),
            QStringList({ QStringLiteral("Mkdir ") + fixture.targetDir() + QStringLiteral("/post"),
                QStringLiteral("MinimumProgress") }));
        component->beginInstallation();
        QCOMPARE(component->value(QStringLiteral("began")), QStringLiteral("install"));
    }

    void scriptCallsDefaultCreation_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("operations");

        // Inside the script's createOperations, component.createOperations() runs the built-in
        // creation and does not call the script's function again, which would never end.
        QTest::newRow("defaults, then its own") << QByteArray("component.createOperations();\n"
            "component.addOperation('Mkdir', '@TargetDir@/own');")
            << QStringList({ "Mkdir @TargetDir@/xml", "Mkdir @TargetDir@/own", "MinimumProgress" });
        // Each call adds the catalogue's operation anew, but MinimumProgress is there once, at the
        // end.
        QTest::newRow("defaults twice") << QByteArray("component.createOperations();\n"
            "component.createOperations();")
            << QStringList({ "Mkdir @TargetDir@/xml", "Mkdir @TargetDir@/xml", "MinimumProgress" });
        // A script that does not ask for the defaults gets none of the catalogue's operations;
        // MinimumProgress is added all the same.
        QTest::newRow("only its own") << QByteArray("component.addOperation('Mkdir', '@TargetDir@/own');")
            << QStringList({ "Mkdir @TargetDir@/own", "MinimumProgress" });
    }

    void scriptCallsDefaultCreation()
    {
        QFETCH(QByteArray, body);
        QFETCH(QStringList, operations);

        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("install.qs"),
            "function Component() {}\nComponent.prototype.createOperations = function() {\n"
            + body + "\n}\n"));
        Component *component = fixture.addComponent(entry("  <Script>install.qs</Script>\n"));
        QVERIFY(component);
        component->loadComponentScript(false);

        operations.replaceInStrings(QStringLiteral("@TargetDir@"), fixture.targetDir());
        QCOMPARE(KarvoTest::describe(component->operations(UpdateOperation::Install)), operations);
        // Asking again must not run the script a second time, which would lengthen the list.
        QCOMPARE(component->operations(UpdateOperation::Install).size(), operations.size());
    }

    // A member that a script calls and that fails makes the script throw
    // the member's error; the program then gets that error as it stands, and
    // the engine goes on working.
    void errorInsideCalledMember_data()
    {
        QTest::addColumn<QString>("member"); // the one the program calls
        QTest::addColumn<QByteArray>("functions");
        QTest::addColumn<QString>("error"); // empty: none reaches the program
        QTest::addColumn<QString>("caught"); // what the script caught

        // Replaces a member that the program itself calls, so the error arises two levels down:
        // the script calls the program, which calls this function.
        const QByteArray refusing = "Component.prototype.createOperationsForPath = function() {\n"
            "    throw new Error('refused'); };\n";
        QTest::newRow("called from createOperations") << "operations" << refusing
            + "Component.prototype.createOperations = function() {\n"
              "    component.createOperationsForPath('/x'); };\n"
            << "refused" << "";
        // createOperationsForArchive() goes on to createOperationsForPath() for this path, so the
        // same replaced function fails.
        QTest::newRow("called from beginInstallation") << "beginInstallation" << refusing
            + "Component.prototype.beginInstallation = function() {\n"
              "    component.createOperationsForArchive('/x'); };\n"
            << "refused" << "";
        // The message that the script sees already has the hint about the cache after " \n", so
        // the script splits there and keeps "refused".
        QTest::newRow("caught by the script") << "operations" << refusing
            + "Component.prototype.createOperations = function() {\n"
              "    try { component.createOperationsForPath('/x'); }\n"
              "    catch (e) { component.setValue('caught', e.message.split(' \\n')[0]); }\n"
              "    component.addOperation('Mkdir', '@TargetDir@/own'); };\n"
            << "" << "refused";
    }

    void errorInsideCalledMember()
    {
        QFETCH(QString, member);
        QFETCH(QByteArray, functions);
        QFETCH(QString, error);
        QFETCH(QString, caught);

        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("install.qs"),
            "function Component() {}\n"
            "Component.prototype.echo = function(value) { return 'got ' + value; };\n" + functions));
        Component *component = fixture.addComponent(entry("  <Script>install.qs</Script>\n"));
        QVERIFY(component);
        component->loadComponentScript(false);

        // Gives the message of the exception, or an empty text if none came out.
        const QString message = KarvoTest::errorOf([&] {
            if (member == QLatin1String("operations"))
                component->operations(UpdateOperation::Install);
            else
                component->beginInstallation();
        });
        // Compared as a whole: the hint must follow the error just once, although the error passes
        // through two calls into the script.
        QCOMPARE(message, error.isEmpty() ? QString() : QStringLiteral("%1 \nThis may be solved by "
            "restarting the application after clearing the cache from: \"%2\"")
            .arg(error, fixture.core()->settings().localCachePath()));
        QCOMPARE(component->value(QStringLiteral("caught")), caught);
        // An error left pending in the engine would spoil this call: 2 goes in and "got 2" must
        // come back.
        QCOMPARE(component->callScriptMethod(QStringLiteral("echo"), { QJSValue(2) }).toString(),
            QStringLiteral("got 2"));
    }

    void isDefault_data()
    {
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<bool>("box");

        // The word is matched without regard to case, as the rows with "Script" and "SCRIPT" show.
        QTest::newRow("script says yes") << "script" << QByteArray("return true;") << true << false;
        QTest::newRow("capital script says yes") << "Script" << QByteArray("return true;") << true << false;
        QTest::newRow("script says no") << "script" << QByteArray("return false;") << false << false;
        // A missing return value counts as false but is no error, so no box appears.
        QTest::newRow("script returns nothing") << "script" << QByteArray("") << false << false;
        QTest::newRow("script throws") << "SCRIPT" << QByteArray("throw new Error('no answer');")
            << false << true;
        // An error value returned makes the call throw as well.
        QTest::newRow("script returns an error") << "script" << QByteArray("return new Error('no answer');")
            << false << true;
        // With a plain "true" the script has no say: the false it returns has no effect.
        QTest::newRow("plain true") << "true" << QByteArray("return false;") << true << false;
    }

    void isDefault()
    {
        QFETCH(QString, defaultValue);
        QFETCH(QByteArray, function);
        QFETCH(bool, isDefault);
        QFETCH(bool, box);

        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("install.qs"),
            "function Component() {}\nComponent.prototype.isDefault = function() {\n"
            + function + "\n}\n"));
        Component *component = fixture.addComponent("  <Name>c</Name>\n  <Default>"
            + defaultValue.toUtf8() + "</Default>\n  <Script>install.qs</Script>\n");
        QVERIFY(component);
        component->loadComponentScript(false);

        // Answered in advance, so that the rows in which the script fails do not depend on a user.
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("isDefaultError"),
            QMessageBox::Ok);
        KarvoTest::LogCapture capture;
        QCOMPARE(component->isDefault(), isDefault);
        // The value gives the outcome and not the word "script" from the entry.
        QCOMPARE(component->value(QStringLiteral("Default")),
            isDefault ? QStringLiteral("true") : QStringLiteral("false"));
        const QStringList lines = capture.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"));
        const bool shown = !lines.filter(QStringLiteral("isDefaultError : Cannot resolve isDefault in c : "
            "no answer")).isEmpty();
        QCOMPARE(shown, box);
    }

    void nameInjection_data()
    {
        QTest::addColumn<QString>("name");

        // Each name holds a character that would end or break a quoted JavaScript text if the name
        // were pasted into script code as it is. The last row uses U+2028, which older JavaScript
        // treats as a line end there.
        QTest::newRow("quote") << "it's";
        QTest::newRow("quote and backslash") << "a'b\\c";
        QTest::newRow("line break") << "first\nsecond";
        QTest::newRow("line separator") << QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b");
    }

    void nameInjection()
    {
        QFETCH(QString, name);

        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.writeMetaFile(name, QStringLiteral("install.qs"),
            "function Component() { component.setValue('seen', component.name); }\n"));
        // Escaped for the XML alone: the component must have the plain name again, and the script
        // must read that same name.
        Component *component = fixture.addComponent("  <Name>" + name.toHtmlEscaped().toUtf8()
            + "</Name>\n  <Script>install.qs</Script>\n");
        QVERIFY(component);
        QCOMPARE(component->name(), name);
        component->loadComponentScript(false);
        QCOMPARE(component->value(QStringLiteral("seen")), name);
    }

    void languageChanged()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        // The counter lives in the script's own scope and is raised each time retranslateUi runs.
        QVERIFY(fixture.writeMetaFile(QStringLiteral("a"), QStringLiteral("install.qs"),
            "var count = 0;\nfunction Component() {}\n"
            "Component.prototype.retranslateUi = function() { component.setValue('count', ++count); }\n"));
        Component *scripted = fixture.addComponent("  <Name>a</Name>\n  <Script>install.qs</Script>\n");
        Component *plain = fixture.addComponent("  <Name>b</Name>\n");
        QVERIFY(scripted && plain);
        scripted->loadComponentScript(false);
        // Loading itself calls retranslateUi once, so the change of language below makes it 2.
        QCOMPARE(scripted->value(QStringLiteral("count")), QStringLiteral("1"));

        fixture.core()->languageChanged();
        QCOMPARE(scripted->value(QStringLiteral("count")), QStringLiteral("2"));
        // The component without a script is passed over and gets no value.
        QCOMPARE(plain->value(QStringLiteral("count")), QString());
    }

    void validatePage_data()
    {
        QTest::addColumn<QString>("callback");
        QTest::addColumn<bool>("valid");

        // Without a callback name there is nothing to refuse the page; a name that the script does
        // not define, as in the next row, refuses it.
        QTest::newRow("no validator") << "" << true;
        QTest::newRow("missing function") << "nowhere" << false;
        QTest::newRow("accepts") << "accept" << true;
        QTest::newRow("refuses") << "refuse" << false;
        // A function without a return value counts as refusing.
        QTest::newRow("returns nothing") << "silent" << false;
    }

    void validatePage()
    {
        QFETCH(QString, callback);
        QFETCH(bool, valid);

        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("install.qs"),
            "function Component() {}\n"
            "Component.prototype.accept = function() { return true; }\n"
            "Component.prototype.refuse = function() { return false; }\n"
            "Component.prototype.silent = function() {}\n"));
        Component *component = fixture.addComponent("  <Name>c</Name>\n  <Script>install.qs</Script>\n");
        QVERIFY(component);
        component->loadComponentScript(false);
        // The name refers to a function of the script loaded above; the empty name in the first
        // row leaves the component without a validator.
        component->setValidatorCallbackName(callback);
        QCOMPARE(component->validatePage(), valid);
    }
};

KARVO_TEST(tst_ComponentScript)

#include "tst_componentscript.moc"
