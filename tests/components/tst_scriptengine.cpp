/*
 * Runs small scripts and expressions through the script engine and compares what comes back,
 * mostly as text. The table-driven tests pair a function ending in _data, which holds the inputs
 * and the expected texts, with one that builds a fresh engine for the row, runs the input and
 * compares. A native helper object is published to scripts so that a running script method can
 * call back into the engine, which exercises its guard against re-entry and its passing on of
 * errors. Message box answers and logging rules belong to the whole process, so they are reset
 * after a test and not inside it.
 */
#include "corefixture.h"
#include "logcapture.h"
#include "testregistry.h"

#include <common/errors.h>
#include <common/messageboxhandler.h>
#include <components/scriptengine.h>
#include <config/settings.h>
#include <core/packagemanagercore_p.h>

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

using Karvo::Component;
using Karvo::MessageBoxHandler;
using Karvo::PackageManagerCore;
using Karvo::ScriptEngine;

namespace {

// Calls a method of a script context from native code, as a component does
// when its script calls one of its members; an error passes as it does there.
class Reenter : public QObject
{
    Q_OBJECT

public:
    // The engine is borrowed, not owned, and must outlive this object. The test declares the
    // engine first, so this object is destroyed before it.
    Reenter(ScriptEngine *engine)
        : m_engine(engine)
    {
        // The engine publishes an object under its object name, so this is the global variable
        // that the test scripts use in reenter.call() and reenter.crowd().
        setObjectName(QStringLiteral("reenter"));
    }

    // Filled in after construction, because the context comes from loading a script into the same
    // engine. It must be set before a script method calls back through call().
    QJSValue context;
    QString scriptPath;

    // Runs the method on the stored context through callScriptMethod(), inside runCalledMember(),
    // so that a Karvo::Error raised in there reaches the calling script as an exception it can
    // catch. The second argument is passed on as the method's one argument, which lets a script
    // tell the second entry from the first. An undefined result becomes the text "undefined",
    // since the return type is a string.
    Q_INVOKABLE QString call(const QString &method, bool again = false)
    {
        return ScriptEngine::runCalledMember([&] {
            const QJSValue result = m_engine->callScriptMethod(context, method, { QJSValue(again) });
            return result.isUndefined() ? QStringLiteral("undefined") : result.toString();
        });
    }

    // Loads count more contexts and calls each once.
    Q_INVOKABLE void crowd(int count)
    {
        // The new contexts are dropped at once. What matters is that many loads and calls happen
        // while an outer method is still running, so that the test can see whether the engine
        // still knows afterwards which method that was.
        for (int i = 0; i < count; ++i) {
            m_engine->callScriptMethod(m_engine->loadInContext(QStringLiteral("Component"), scriptPath),
                                       QStringLiteral("echo"));
        }
    }

private:
    ScriptEngine *m_engine;
};

// Returns the path of the written file, or an empty string if opening fails or fewer bytes are
// written than given. The file is closed when the function returns, so the text is on disk before
// the caller loads it.
QString writeScript(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return file.fileName();
}

// The methods that the rows of callScriptMethod_data() name. Several call back through reenter
// while they run. For example, first() starts second(), which calls first() with true, and the
// texts join to "first>second>first again". nestedCaught() keeps just the first word of the
// message, because the engine puts a hint about clearing the cache after the script's own text.
const QByteArray methodsScript =
    "function Component() {}\n"
    "Component.prototype.noReturn = function() {};\n"
    "Component.prototype.echo = function(value) { return 'got ' + value; };\n"
    "Component.prototype.errorObject = function() { return new Error('boom'); };\n"
    "Component.prototype.throwError = function() { throw new Error('boom'); };\n"
    "Component.prototype.throwString = function() { throw 'boom'; };\n"
    "Component.prototype.notAFunction = 5;\n"
    "Component.prototype.createOperations = function() {\n"
    "    return 'outer:' + reenter.call('createOperations'); };\n"
    "Component.prototype.createOperationsForArchive = function() {\n"
    "    return reenter.call('createOperations') + ',' + reenter.call('createOperationsForPath'); };\n"
    "Component.prototype.createOperationsForPath = function() { return 'path'; };\n"
    "Component.prototype.first = function(again) {\n"
    "    return again === true ? 'first again' : 'first>' + reenter.call('second'); };\n"
    "Component.prototype.second = function() { return 'second>' + reenter.call('first', true); };\n"
    "Component.prototype.crowded = function() {\n"
    "    reenter.crowd(100);\n"
    "    return 'crowded:' + reenter.call('crowded'); };\n"
    "Component.prototype.nestedError = function() { return reenter.call('throwError'); };\n"
    "Component.prototype.nestedCaught = function() {\n"
    "    try { reenter.call('throwError'); } catch (e) { return 'caught ' + e.message.split(' ')[0]; } };\n"
    "Object.defineProperty(Component.prototype, 'throwingGetter',\n"
    "    { get: function() { throw new Error('getter'); } });\n";

// Evaluates an expression with the component reached through the variable
// that loading injects.
const QByteArray runScript =
    "function Component() {}\n"
    "Component.prototype.run = function(expression) { return String(eval(expression)); };\n";

} // namespace

// Qt Test runs the private slots as tests, calls a slot ending in _data to fill the table of the
// slot it is named after, and calls cleanup() after a test function, once for each of its rows. No
// fields are kept here, so the tests share nothing but process-wide state.
class tst_ScriptEngine : public QObject
{
    Q_OBJECT

private slots:
    // Resetting happens here and not at the end of the tests that change things, because a failing
    // QVERIFY or QCOMPARE returns from the test function at once and would skip code placed there.
    void cleanup()
    {
        // Rows of installerSurface() make the handler accept, reject or take the default button.
        // The handler is a single instance, so that choice would otherwise carry over into later
        // tests.
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Ask);
        MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("script.box"),
            QMessageBox::NoButton);
        // Takes back the rule with which requests() turns on a debug category.
        QLoggingCategory::setFilterRules(QString());
    }

    // The script column is the text to write to a file, and a null byte array means that no file
    // is written. The message column is a prefix, so a row need not spell out what the engine adds
    // after it.
    void loadInContext_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message"); // the beginning of the error

        // The placeholder stays open here, because the path is known only when loadInContext() has
        // made its temporary directory.
        const QString loading = QStringLiteral("Exception while loading the component script \"%1\": ");
        QTest::newRow("empty constructor") << "Component" << QByteArray("function Component() {}\n")
            << QString();
        QTest::newRow("controller") << "Controller" << QByteArray("function Controller() {}\n")
            << QString();
        // The script itself runs without an error, but loading needs a constructor named after the
        // requested context. The next row shows the same for Controller: a script that defines
        // just Component fails there, with the same text.
        QTest::newRow("no constructor") << "Component" << QByteArray("var x = 1;\n")
            << loading + QLatin1String("Missing Component constructor. Please check your script.");
        QTest::newRow("controller without Controller") << "Controller"
            << QByteArray("function Component() {}\n")
            << loading + QLatin1String("Missing Component constructor. Please check your script.");
        QTest::newRow("syntax error on line 7") << "Component"
            << QByteArray("function Component() {}\n\n\n\n\n\nvar = ;\n")
            << loading + QLatin1String("SyntaxError: Expected token `identifier' on line number: 7");
        // A thrown string has no error type, so the message holds the bare text "bad", where a
        // thrown Error object gives "Error: " before its text, as in the next row.
        QTest::newRow("string thrown on line 2") << "Component"
            << QByteArray("function Component() {}\nthrow 'bad';\n")
            << loading + QLatin1String("bad on line number: 2");
        // Loading also runs the constructor, so an exception from inside it is reported as a
        // loading error, with the line of the throw statement.
        QTest::newRow("error thrown by the constructor") << "Component"
            << QByteArray("function Component() {\n    throw new Error('in constructor');\n}\n")
            << loading + QLatin1String("Error: in constructor on line number: 2");
        QTest::newRow("missing file") << "Component" << QByteArray()
            << QStringLiteral("Cannot open script file at %1: No such file or directory");
    }

    void loadInContext()
    {
        QFETCH(QString, context);
        QFETCH(QByteArray, script);
        QFETCH(QString, message);

        QTemporaryDir dir;
        // The test is for null and not for empty, so an empty script could still be added as a row
        // and would be written as an empty file.
        const QString path = script.isNull() ? dir.filePath(QStringLiteral("missing.qs"))
                                             : writeScript(dir, QStringLiteral("script.qs"), script);
        QVERIFY(!path.isEmpty());

        ScriptEngine engine;
        try {
            const QJSValue scriptContext = engine.loadInContext(context, path);
            // Reached only if loading returned, so a row that expects an error fails here when the
            // engine accepts its script.
            QVERIFY2(message.isEmpty(), "loading did not fail");
            QVERIFY(scriptContext.isObject());
            // QUuid::fromString() also accepts the form without braces, so the opening brace is
            // checked separately. A malformed text gives a null QUuid.
            const QString uuid = scriptContext.property(QStringLiteral("Uuid")).toString();
            QVERIFY2(uuid.startsWith(QLatin1Char('{')) && !QUuid::fromString(uuid).isNull(), qPrintable(uuid));
            // Calling a method that the script does not define is no error and gives undefined, so
            // callers need not ask first whether a method exists.
            QVERIFY(engine.callScriptMethod(scriptContext, QStringLiteral("anything")).isUndefined());
        } catch (const Karvo::Error &error) {
            const QString expected = message.arg(QDir::toNativeSeparators(path));
            QVERIFY2(error.message().startsWith(expected), qPrintable(error.message()));
        }
        // Runs after success and after failure alike: an exception in a script must not leave the
        // engine unable to evaluate further code.
        QCOMPARE(engine.evaluate(QStringLiteral("1 + 1")).toInt(), 2);
    }

    // Every script of one engine defines its own constructor; the injected
    // text runs before the script.
    void scriptsKeepTheirDeclarations()
    {
        QTemporaryDir dir;
        const QString first = writeScript(dir, QStringLiteral("first.qs"),
            "function Component() {}\nComponent.prototype.name = function() { return label; };\n");
        const QString second = writeScript(dir, QStringLiteral("second.qs"),
            "function Component() {}\nComponent.prototype.name = function() { return 'second ' + label; };\n");

        ScriptEngine engine;
        // Both scripts declare Component and label. Both are loaded before either is called, so
        // with a shared scope the second load would overwrite the first and its name() would no
        // longer return "one".
        const QJSValue firstContext = engine.loadInContext(QStringLiteral("Component"), first,
            QStringLiteral("var label = 'one';"));
        const QJSValue secondContext = engine.loadInContext(QStringLiteral("Component"), second,
            QStringLiteral("var label = 'two';"));
        QCOMPARE(engine.callScriptMethod(firstContext, QStringLiteral("name")).toString(), QStringLiteral("one"));
        QCOMPARE(engine.callScriptMethod(secondContext, QStringLiteral("name")).toString(),
            QStringLiteral("second two"));
        // Two contexts of one engine need different identifiers, even though both were built from
        // a constructor of the same name.
        QVERIFY(firstContext.property(QStringLiteral("Uuid")).toString()
            != secondContext.property(QStringLiteral("Uuid")).toString());
        // The injected variables stay inside their scripts and do not become globals of the
        // engine.
        QVERIFY(engine.evaluate(QStringLiteral("typeof label")).toString() == QLatin1String("undefined"));
    }

    // For a row that fails, the result column holds just the script's own part of the message, and
    // callScriptMethod() adds the rest.
    void callScriptMethod_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("fails");

        // Undefined means that nothing was called: the property is absent or, in the next row,
        // holds the number 5. A function that runs but returns nothing gives null instead, so a
        // caller can tell the two cases apart.
        QTest::newRow("missing") << "missing" << "undefined" << false;
        QTest::newRow("not a function") << "notAFunction" << "undefined" << false;
        QTest::newRow("no return") << "noReturn" << "null" << false;
        QTest::newRow("value") << "echo" << "got 1" << false;
        // Returning an Error object counts as a failure just as throwing it does, so a script
        // cannot hand back an Error as an ordinary value.
        QTest::newRow("error object returned") << "errorObject" << "boom" << true;
        QTest::newRow("error object thrown") << "throwError" << "boom" << true;
        QTest::newRow("string thrown") << "throwString" << "boom" << true;
        // The outer call runs, while the inner call to the same method is refused with undefined
        // instead of recursing without end.
        QTest::newRow("running method from inside") << "createOperations" << "outer:undefined" << false;
        // The guard also refuses a name that is the beginning of the running method's name.
        // createOperations begins createOperationsForArchive, so it gives undefined; if it ran,
        // the text would start with "outer:". createOperationsForPath is not such a beginning, so
        // it runs and gives "path".
        QTest::newRow("prefix of the running method") << "createOperationsForArchive" << "undefined,path"
            << false;
        // The guard looks at the innermost running method. When first() is called again, second()
        // is the innermost one, so the call goes through although first() has not finished.
        QTest::newRow("running but not last") << "first" << "first>second>first again" << false;
        // A hundred other contexts are loaded and called while crowded() runs, and the repeated
        // call to crowded() must still be recognised and refused.
        QTest::newRow("other contexts called meanwhile") << "crowded" << "crowded:undefined" << false;
        // The lookup of the method already throws here, before there is anything to call. The
        // engine treats that as a missing method and does not raise an error.
        QTest::newRow("getter that throws") << "throwingGetter" << "undefined" << false;
        // The error crosses two script calls, the inner throwError() and the outer nestedError().
        // The exact comparison in callScriptMethod() also shows that the hint about the cache is
        // added once and not at both levels.
        QTest::newRow("error inside a member called") << "nestedError" << "boom" << true;
        QTest::newRow("error caught by the script") << "nestedCaught" << "caught boom" << false;
    }

    void callScriptMethod()
    {
        QFETCH(QString, method);
        QFETCH(QString, result);
        QFETCH(bool, fails);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QTemporaryDir dir;
        const QString path = writeScript(dir, QStringLiteral("methods.qs"), methodsScript);

        ScriptEngine engine(fixture.core());
        Reenter reenter(&engine);
        // Publishing comes before the calls, since the script looks up reenter by name when its
        // methods run. The context and the path are set next, because call() and crowd() use them.
        engine.addToGlobalObject(&reenter);
        reenter.context = engine.loadInContext(QStringLiteral("Component"), path);
        reenter.scriptPath = path;

        // Twice: a failed call leaves no trace in the guard or the engine.
        for (int round = 0; round < 2; ++round) {
            try {
                // The argument is the number 1, which makes echo() return "got 1". It is also not
                // strictly equal to true, so first() takes its outer branch on this call.
                const QJSValue value = engine.callScriptMethod(reenter.context, method, { QJSValue(1) });
                QVERIFY(!fails);
                QCOMPARE(value.isUndefined() ? QStringLiteral("undefined")
                                             : value.isNull() ? QStringLiteral("null") : value.toString(),
                    result);
            } catch (const Karvo::Error &error) {
                QVERIFY(fails);
                // The whole message is compared: the script's text, a space, a line break and the
                // hint with the cache path from the core's settings.
                QCOMPARE(error.message(), QStringLiteral("%1 \nThis may be solved by restarting the "
                    "application after clearing the cache from: \"%2\"")
                    .arg(result, fixture.core()->settings().localCachePath()));
            }
        }
        // After two rounds of the row's method, another method of the same context must still run
        // normally, also when both rounds failed.
        QCOMPARE(engine.callScriptMethod(reenter.context, QStringLiteral("echo"), { QJSValue(2) }).toString(),
            QStringLiteral("got 2"));
    }

    // The constructor sets marker on the context object, yet the method finds no marker on its own
    // this. Script methods therefore cannot keep state on this and expect to find what the
    // constructor stored; componentSurface() reaches its component through an injected variable
    // instead.
    void functionsRunOnTheGlobalObject()
    {
        QTemporaryDir dir;
        const QString path = writeScript(dir, QStringLiteral("this.qs"),
            "function Component() { this.marker = 'context'; }\n"
            "Component.prototype.which = function() { return this.marker === undefined; };\n");
        ScriptEngine engine;
        const QJSValue context = engine.loadInContext(QStringLiteral("Component"), path);
        QCOMPARE(engine.callScriptMethod(context, QStringLiteral("which")).toBool(), true);
    }

    // The enum values are written as plain numbers and not taken from the C++ enums, so a change
    // in what scripts see makes a row fail.
    void globals_data()
    {
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("value");

        QTest::newRow("buttons.NextButton") << true << "buttons.NextButton" << "1";
        QTest::newRow("buttons.CustomButton3") << true << "buttons.CustomButton3" << "8";
        QTest::newRow("Karvo.PerformInstallation") << true << "Karvo.PerformInstallation" << "28672";
        QTest::newRow("Karvo.ForceUpdate") << true << "Karvo.ForceUpdate" << "5";
        // Looks through the published names for one with the value 6 and expects to find none, so
        // the gap after ForceUpdate, which is 5, stays visible to whoever adds a value.
        QTest::newRow("Karvo has no name for 6") << true
            << "Object.keys(Karvo).filter(function(k) { return Karvo[k] === 6; }).length" << "0";
        QTest::newRow("QMessageBox.Yes") << true << "QMessageBox.Yes" << "16384";
        QTest::newRow("QMessageBox.NoButton") << true << "QMessageBox.NoButton" << "0";
        QTest::newRow("QMessageBox.RestoreDefaults") << true << "QMessageBox.RestoreDefaults" << "134217728";
        // Asking with typeof gives the text "undefined" for a name that is not there. This row and
        // the next pin down enum names that are kept from scripts.
        QTest::newRow("no QMessageBox.FirstButton") << true << "typeof QMessageBox.FirstButton" << "undefined";
        QTest::newRow("no QMessageBox.YesAll") << true << "typeof QMessageBox.YesAll" << "undefined";
        QTest::newRow("QMessageBox.question") << true << "typeof QMessageBox.question" << "function";
        QTest::newRow("QDesktopServices.DesktopLocation") << true << "QDesktopServices.DesktopLocation" << "0";
        QTest::newRow("QDesktopServices.TemplatesLocation") << true << "QDesktopServices.TemplatesLocation"
            << "20";
        QTest::newRow("storageLocation") << true << "QDesktopServices.storageLocation(QDesktopServices.TempLocation)"
            << QDir::tempPath();
        // With no window present, the gui object still exists and answers with undefined, false or
        // an empty text, so scripts can call it without checking first. The strict comparison
        // tells undefined from null.
        QTest::newRow("headless pageById") << true << "gui.pageById(Karvo.Introduction) === undefined" << "true";
        QTest::newRow("headless currentPageWidget") << true << "gui.currentPageWidget() === undefined" << "true";
        QTest::newRow("headless isButtonEnabled") << true << "gui.isButtonEnabled(buttons.NextButton)" << "false";
        QTest::newRow("headless defaultButtonText") << true << "gui.defaultButtonText(buttons.NextButton)" << "";
        QTest::newRow("findChild without parent") << true << "gui.findChild(null, 'x')" << "null";
        QTest::newRow("systemInfo.productType") << true << "systemInfo.productType" << QSysInfo::productType();
        // Writing to the property may be ignored or may throw, and the catch block allows both.
        // What counts is that reading it afterwards still gives the real kernel type.
        QTest::newRow("systemInfo stays") << true << "try { systemInfo.kernelType = 'other'; } catch (e) {} systemInfo.kernelType"
            << QSysInfo::kernelType();
        QTest::newRow("systemInfo.buildCpuArchitecture") << true << "systemInfo.buildCpuArchitecture"
            << QSysInfo::buildCpuArchitecture();
        QTest::newRow("installer") << true << "typeof installer.value" << "function";
        // Without a core, installer is still defined, as an object without the core's members. A
        // script that touches it gets undefined for a member and not an exception for an unknown
        // name.
        QTest::newRow("empty installer") << false << "typeof installer.value" << "undefined";
        QTest::newRow("empty installer is an object") << false << "typeof installer" << "object";
        QTest::newRow("console") << false << "typeof console.log" << "function";
        QTest::newRow("translation") << false << "qsTr('text')" << "text";
    }

    void globals()
    {
        QFETCH(bool, withCore);
        QFETCH(QString, expression);
        QFETCH(QString, value);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        ScriptEngine engine(withCore ? fixture.core() : nullptr);
        const QJSValue result = engine.evaluate(expression);
        // Evaluating reports a script error through its return value, unlike loading or calling a
        // method, which throw. Checking first puts the script's error into the test output.
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toString(), value);
    }

    void globalObjectEntries()
    {
        ScriptEngine engine;
        // An object without a name has nothing to be published under, and a null pointer has no
        // name at all. Both calls must simply return and leave the engine working for the lines
        // below.
        QObject unnamed;
        engine.addToGlobalObject(&unnamed);
        engine.addToGlobalObject(nullptr);

        QObject first;
        first.setObjectName(QStringLiteral("page"));
        QTimer second;
        second.setObjectName(QStringLiteral("page"));
        engine.addToGlobalObject(&first);
        // QTimer has start() and a plain QObject does not, so this tells which of the two objects
        // stands behind the name. The second registration replaces the first.
        QCOMPARE(engine.evaluate(QStringLiteral("typeof page.start")).toString(), QStringLiteral("undefined"));
        engine.addToGlobalObject(&second);
        QCOMPARE(engine.evaluate(QStringLiteral("typeof page.start")).toString(), QStringLiteral("function"));

        // Removal clears the name altogether; the object that was replaced earlier does not come
        // back.
        engine.removeFromGlobalObject(&second);
        QCOMPARE(engine.evaluate(QStringLiteral("typeof page")).toString(), QStringLiteral("undefined"));
        QVERIFY(engine.newQObject(nullptr, true).isNull());
    }

    // The core lends itself to the engine; deleting the engine leaves it.
    void objectsStayNativelyOwned()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // The object has no parent, and a QJSEngine takes ownership of such an object by default
        // when it wraps it. The QPointer turns null if the engine deletes the object, either on
        // collection or on its own destruction.
        QPointer<QObject> published = new QObject;
        published->setObjectName(QStringLiteral("published"));
        {
            // The inner block destroys the engine before the checks. The expression touches both
            // objects first, so that they are in use by scripts, and then asks for a garbage
            // collection.
            ScriptEngine engine(fixture.core());
            engine.addToGlobalObject(published);
            engine.evaluate(QStringLiteral("installer; published; gc();"));
        }
        QVERIFY(published);
        QCOMPARE(QJSEngine::objectOwnership(fixture.core()), QJSEngine::CppOwnership);
        QCOMPARE(QJSEngine::objectOwnership(MessageBoxHandler::instance()), QJSEngine::CppOwnership);
        // The test still owns the object after the engine is gone, so it has to delete it.
        delete published;
    }

    void coreEngines()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();

        ScriptEngine *control = core->controlScriptEngine();
        // Asking again gives the same engine, so code on either side of such a call shares its
        // globals. The core is the parent and deletes the engine with itself.
        QCOMPARE(core->controlScriptEngine(), control);
        QCOMPARE(control->parent(), core);

        QPointer<ScriptEngine> components = core->componentScriptEngine();
        QCOMPARE(core->componentScriptEngine(), components.data());
        QCOMPARE(components->parent(), core);
        // Clearing the component lists deletes the component engine immediately, so a pointer or
        // script value kept from before must not be used afterwards. The next request makes a new
        // engine, while the control engine stays as it was.
        Karvo::PackageManagerCorePrivate::get(core)->clearAllComponentLists();
        QVERIFY(components.isNull());
        QVERIFY(core->componentScriptEngine());
        QCOMPARE(core->controlScriptEngine(), control);
    }

    // An expression may hold several statements, and its value is that of the last one. The
    // installer object comes from a core on which installerSurface() has set k to v.
    void installerSurface_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("value");

        QTest::newRow("value short form") << "installer.value('k') === installer.value('k', '', 0)" << "true";
        QTest::newRow("value") << "installer.value('k')" << "v";
        QTest::newRow("value default") << "installer.value('missing', 'fallback')" << "fallback";
        QTest::newRow("status") << "installer.status" << QString::number(PackageManagerCore::Unfinished);
        QTest::newRow("status is read-only") << "try { installer.status = 0; } catch (e) {} installer.status"
            << QString::number(PackageManagerCore::Unfinished);
        // A second answer for the same identifier is accepted without an error. unattendedFlags()
        // checks that the later one is the one kept.
        QTest::newRow("file dialog answers") << "installer.setFileDialogAutomaticAnswer('id', '/a');"
            "installer.setFileDialogAutomaticAnswer('id', '/b');"
            "installer.containsFileDialogAutomaticAnswer('id')" << "true";
        // Removing twice shows that removing an answer that is no longer there is harmless.
        QTest::newRow("file dialog answer removed") << "installer.setFileDialogAutomaticAnswer('id', '/a');"
            "installer.removeFileDialogAutomaticAnswer('id'); installer.removeFileDialogAutomaticAnswer('id');"
            "installer.containsFileDialogAutomaticAnswer('id')" << "false";
        // This answer is tied to the identifier script.box, which cleanup() resets. The rows below
        // use script.other, for which no answer is stored, so there the general action decides.
        QTest::newRow("message box answer") << "installer.setMessageBoxAutomaticAnswer('script.box', QMessageBox.No);"
            "QMessageBox.question('script.box', 'Title', 'Go on?')" << "65536";
        QTest::newRow("accepting message boxes") << "installer.autoAcceptMessageBoxes();"
            "QMessageBox.question('script.other', 'Title', 'Go on?')" << "16384";
        QTest::newRow("rejecting message boxes") << "installer.autoRejectMessageBoxes();"
            "QMessageBox.question('script.other', 'Title', 'Go on?')" << "65536";
        // The last argument names Cancel as the default button, and 4194304 is the value of
        // QMessageBox.Cancel. With Ok also offered, the result shows that the default was taken
        // and not just an accepting button.
        QTest::newRow("default button") << "installer.acceptMessageBoxDefaultButton();"
            "QMessageBox.warning('script.other', 'Title', 'Sure?', QMessageBox.Ok | QMessageBox.Cancel,"
            " QMessageBox.Cancel)" << "4194304";
        // Checks that a script can connect to the signal. Nothing emits it, so the handler does
        // not run and the flag stays false.
        QTest::newRow("updateFinished handler") << "var ran = false;"
            "installer.updateFinished.connect(function() { ran = true; }); ran" << "false";
        QTest::newRow("tree fetch not published") << "typeof installer.fetchRemotePackagesTree"
            << "undefined";
    }

    void installerSurface()
    {
        QFETCH(QString, expression);
        QFETCH(QString, value);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.core()->setValue(QStringLiteral("k"), QStringLiteral("v"));
        ScriptEngine engine(fixture.core());
        const QJSValue result = engine.evaluate(expression);
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        // Delivers events that the expression may have posted while the engine and the core still
        // exist. The result was already computed above.
        QCoreApplication::processEvents();
        QCOMPARE(result.toString(), value);
    }

    // Scripts may switch on the automatic acceptance of licenses, but confirming commands
    // automatically can be switched on from native code alone, so that method must stay invisible
    // to scripts. The flags are read from the private object.
    void unattendedFlags()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const Karvo::PackageManagerCorePrivate *d = Karvo::PackageManagerCorePrivate::get(core);
        QVERIFY(!d->autoAcceptLicenses);
        QVERIFY(!d->autoConfirmCommand);

        ScriptEngine engine(core);
        QVERIFY(!engine.evaluate(QStringLiteral("installer.setAutoAcceptLicenses()")).isError());
        QVERIFY(d->autoAcceptLicenses);
        QCOMPARE(engine.evaluate(QStringLiteral("typeof installer.setAutoConfirmCommand")).toString(),
            QStringLiteral("undefined"));
        core->setAutoConfirmCommand();
        QVERIFY(d->autoConfirmCommand);

        // The second answer for the same identifier replaces the first. Comparing the whole hash
        // also shows that no other entry was added.
        core->setFileDialogAutomaticAnswer(QStringLiteral("id"), QStringLiteral("/a"));
        core->setFileDialogAutomaticAnswer(QStringLiteral("id"), QStringLiteral("/b"));
        QCOMPARE(core->fileDialogAutomaticAnswers(), (QHash<QString, QString>{ { QStringLiteral("id"),
            QStringLiteral("/b") } }));
    }

    void requests_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("signal");
        QTest::addColumn<QString>("line");

        // Gives ten rows, five requests in two modes. Without a window, adding or removing a
        // warning returns false and emits nothing, and adding also logs that it was skipped. Page
        // visibility and the validator are requested in both modes.
        for (const bool headless : { false, true }) {
            const char *const mode = headless ? "headless" : "GUI";
            QTest::addRow("%s warning", mode) << headless
                << "installer.addWizardPageWarning('Careful', Karvo.TargetDirectory, 'w1', 5)"
                << (headless ? "false" : "true")
                << (headless ? "" : "wizardPageWarningInsertionRequested(Careful,8192,w1,5)")
                << (headless ? "Headless installation: skip warning page item addition: \"w1\"" : "");
            // Leaves out the position, and the signal then carries 100.
            QTest::addRow("%s warning at the default position", mode) << headless
                << "installer.addWizardPageWarning('Careful', Karvo.ComponentSelection, 'w2')"
                << (headless ? "false" : "true")
                << (headless ? "" : "wizardPageWarningInsertionRequested(Careful,12288,w2,100)")
                << (headless ? "Headless installation: skip warning page item addition: \"w2\"" : "");
            QTest::addRow("%s warning removal", mode) << headless
                << "installer.removeWizardPageWarning('w1')"
                << (headless ? "false" : "true")
                << (headless ? "" : "wizardPageWarningRemovalRequested(w1)") << "";
            // 0x2000 is 8192, the same page as Karvo.TargetDirectory in the first request. The
            // signal gives the visibility before the page, the reverse of the order in the script
            // call.
            QTest::addRow("%s page visibility", mode) << headless
                << "installer.setDefaultPageVisible(0x2000, false)" << "true"
                << "wizardPageVisibilityChangeRequested(false,8192)" << "";
            QTest::addRow("%s validator", mode) << headless
                << "installer.setValidatorForCustomPage(component, 'Page', 'validate')" << "undefined"
                << "setValidatorForCustomPageRequested(org.tools,Page,validate)" << "";
        }
    }

    void requests()
    {
        QFETCH(bool, headless);
        QFETCH(QString, request);
        QFETCH(QString, result);
        QFETCH(QString, signal);
        QFETCH(QString, line);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        core->setCommandLineInstance(headless);
        const auto component = fixture.component(QStringLiteral("org.tools"));
        // The object name is what the script uses as the variable component. The name org.tools,
        // which the record shows, is separate and does not change.
        component->setObjectName(QStringLiteral("component"));

        QStringList emitted;
        // Turns an emission into text such as "wizardPageWarningRemovalRequested(w1)", so that it
        // can be compared with the signal column. A component is written by its name, since a
        // pointer has no stable text.
        const auto record = [&emitted](const QString &name, const QVariantList &arguments) {
            QStringList texts;
            for (const QVariant &argument : arguments) {
                if (Component *c = argument.value<Component *>())
                    texts.append(c->name());
                else
                    texts.append(argument.toString());
            }
            emitted.append(name + QLatin1Char('(') + texts.join(QLatin1Char(',')) + QLatin1Char(')'));
        };
        connect(core, &PackageManagerCore::wizardPageWarningInsertionRequested, this,
            [&record](const QString &message, PackageManagerCore::WizardPage page, const QString &id, int position) {
                record(QStringLiteral("wizardPageWarningInsertionRequested"),
                    { message, int(page), id, position });
            });
        connect(core, &PackageManagerCore::wizardPageWarningRemovalRequested, this, [&record](const QString &id) {
            record(QStringLiteral("wizardPageWarningRemovalRequested"), { id });
        });
        connect(core, &PackageManagerCore::wizardPageVisibilityChangeRequested, this,
            [&record](bool visible, int page) {
                record(QStringLiteral("wizardPageVisibilityChangeRequested"), { visible, page });
            });
        connect(core, &PackageManagerCore::setValidatorForCustomPageRequested, this,
            [&record](Component *component, const QString &name, const QString &callback) {
                record(QStringLiteral("setValidatorForCustomPageRequested"),
                    { QVariant::fromValue(component), name, callback });
            });

        ScriptEngine engine(core);
        engine.addToGlobalObject(component.get());
        // Turns on the debug messages of this category, which carry the skipped warnings. It must
        // come before the request is evaluated, or the message might not reach the capture.
        QLoggingCategory::setFilterRules(QStringLiteral("qvr.developer.build.debug=true"));
        KarvoTest::LogCapture capture;
        const QJSValue value = engine.evaluate(request);
        // The connected lambdas refer to local variables, but their receiver is the test object,
        // which lives on. Disconnecting comes before the first check, because a failing check
        // returns early and a later signal would then use variables that are gone.
        disconnect(core, nullptr, this, nullptr);

        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), result);
        // The whole list is compared, so an extra or repeated signal fails the row as well as a
        // missing one.
        QCOMPARE(emitted, signal.isEmpty() ? QStringList() : QStringList(signal));
        const QStringList lines = capture.texts(QtDebugMsg, QStringLiteral("qvr.developer.build"));
        QCOMPARE(lines, line.isEmpty() ? QStringList() : QStringList(line));
    }

    // The values follow from the component that componentSurface() builds anew for a row, so a
    // change made by one expression does not reach the next.
    void componentSurface_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("value");

        QTest::newRow("name") << "component.name" << "org.tools";
        QTest::newRow("name is read-only") << "try { component.name = 'other'; } catch (e) {} component.name" << "org.tools";
        QTest::newRow("displayName") << "component.displayName" << "Tools";
        QTest::newRow("treeName") << "component.treeName" << "org.tools";
        QTest::newRow("value") << "component.value('DisplayName')" << "Tools";
        QTest::newRow("value not set") << "component.value('Missing')" << "";
        QTest::newRow("value default") << "component.value('Missing', 'fallback')" << "fallback";
        QTest::newRow("setValue") << "component.setValue('Key', 'v'); component.value('Key')" << "v";
        // The stored text is "org.base, org.docs:>=1.0". It is split at the comma, the blank is
        // dropped, and the version condition stays part of the second entry. Adding one more in
        // the next row gives a length of 3.
        QTest::newRow("dependencies") << "component.dependencies.join('|')" << "org.base|org.docs:>=1.0";
        QTest::newRow("addDependency") << "component.addDependency('org.more'); component.dependencies.length"
            << "3";
        QTest::newRow("autoDependencies") << "component.autoDependencies.join('|')" << "org.base";
        // One match in the list is enough: org.base is the component's automatic dependency and
        // org.other is not.
        QTest::newRow("isAutoDependOn") << "component.isAutoDependOn(['org.base', 'org.other'])" << "true";
        QTest::newRow("isAutoDependOn without") << "component.isAutoDependOn(['org.other'])" << "false";
        // The property is read with brackets because default is a reserved word in the language.
        QTest::newRow("default") << "component['default']" << "true";
        QTest::newRow("isDefault") << "component.isDefault()" << "true";
        // Setting InstalledVersion alone does not make the component count as installed;
        // setInstalled() in the next row does.
        QTest::newRow("installed") << "component.installed" << "false";
        QTest::newRow("setInstalled") << "component.setInstalled(); component.installed" << "true";
        QTest::newRow("isInstalled with the version") << "component.isInstalled('1.0')" << "true";
        QTest::newRow("isInstalled with another version") << "component.isInstalled('2.0')" << "false";
        QTest::newRow("setUninstalled") << "component.setUninstalled(); component.isUninstalled()" << "true";
        QTest::newRow("enabled") << "component.enabled" << "true";
        QTest::newRow("disabled") << "component.enabled = false; component.enabled" << "false";
        QTest::newRow("unstable") << "component.unstable" << "false";
        QTest::newRow("fromOnlineRepository") << "component.fromOnlineRepository" << "false";
        QTest::newRow("update available") << "component.setUpdateAvailable(true); component.isUpdateAvailable()"
            << "true";
        QTest::newRow("installationRequested") << "component.installationRequested()" << "true";
        QTest::newRow("isForcedUpdate") << "component.isForcedUpdate()" << "false";
        // The handler runs during setValue(), so the variable already holds the new key and value
        // when the last statement reads it.
        QTest::newRow("valueChanged") << "var seen = ''; component.valueChanged.connect(function(k, v) {"
            " seen = k + '=' + v; }); component.setValue('Key', 'changed'); seen" << "Key=changed";
        // The script changes an object name, the native handler in componentSurface() marks the
        // component unstable, and the installer signal comes back into the script. The reason
        // arrives as the name of the enum value, not as its number.
        QTest::newRow("unstable reason") << "var reason = ''; installer.unstableComponentFound.connect("
            "function(type, message, name) { reason = type + ':' + name; });"
            "component.setValue('Unstable', 'false'); markUnstable.call(); reason"
            << "ScriptLoadingFailed:org.tools";
    }

    // The component reaches its script through the variable that loading
    // injects, as a component's install script does.
    void componentSurface()
    {
        QFETCH(QString, expression);
        QFETCH(QString, value);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        auto owned = fixture.component(QStringLiteral("org.tools"), {
            { QStringLiteral("DisplayName"), QStringLiteral("Tools") },
            { QStringLiteral("Dependencies"), QStringLiteral("org.base, org.docs:>=1.0") },
            { QStringLiteral("AutoDependOn"), QStringLiteral("org.base") },
            { QStringLiteral("Default"), QStringLiteral("true") },
            { QStringLiteral("InstalledVersion"), QStringLiteral("1.0") } });
        Component *component = owned.get();
        component->setCheckState(Qt::Checked);
        component->setInstallAction(Component::Install);
        // Ends the test's ownership of the component, which is why a plain pointer was taken
        // before. This has to happen before loading, since the injected text looks the component
        // up by name through the installer.
        core->appendRootComponent(owned.release());

        QTemporaryDir dir;
        const QString path = writeScript(dir, QStringLiteral("run.qs"), runScript);
        ScriptEngine *engine = core->componentScriptEngine();

        QObject markUnstable;
        markUnstable.setObjectName(QStringLiteral("markUnstable"));
        // Connected after the object has its name, because the first setObjectName() would
        // otherwise already mark the component unstable.
        connect(&markUnstable, &QObject::objectNameChanged, component, [component] {
            component->setUnstable(Component::ScriptLoadingFailed, QStringLiteral("broken"));
        });
        engine->addToGlobalObject(&markUnstable);
        engine->evaluate(QStringLiteral("markUnstable.call = function() { markUnstable.objectName = 'marked'; }"));

        // Reading component.name makes loading fail at once if the lookup found no component, so
        // the mistake shows here and not in a later expression.
        const QJSValue context = engine->loadInContext(QStringLiteral("Component"), path,
            QStringLiteral("var component = installer.componentByName('%1'); component.name;")
                .arg(component->name()));
        try {
            // The script's run() evaluates the expression inside its own function, where the
            // injected variable component is in scope, and turns the result into text.
            const QJSValue result = engine->callScriptMethod(context, QStringLiteral("run"), { QJSValue(expression) });
            QCOMPARE(result.toString(), value);
        } catch (const Karvo::Error &error) {
            QFAIL(qPrintable(error.message()));
        }
        // The script reads back what it has just written, which alone would not prove that the
        // native component changed, so this asks the component itself.
        if (expression.contains(QLatin1String("enabled = false")))
            QVERIFY(!component->isEnabled());
    }

    void unstableErrorKeys()
    {
        const QMetaEnum reasons = QMetaEnum::fromType<Component::UnstableError>();
        QCOMPARE(QString::fromLatin1(reasons.valueToKey(Component::ScriptLoadingFailed)),
            QStringLiteral("ScriptLoadingFailed"));
        QCOMPARE(reasons.keyToValue("DescendantOfUnstable"), 5);
        // keyToValue() gives -1 for a key it does not know, so 0 shows that the key exists with
        // exactly this spelling.
        QCOMPARE(reasons.keyToValue("DepencyToUnstable"), 0);
    }

    void findFiles_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("files");

        // Of the entries that findFiles() creates, two match: files in subdirectories count, while
        // hidden files, files in hidden directories and symbolic links do not. The order matters
        // too, because the results are compared as one joined text.
        QTest::newRow("pattern") << "*.txt" << QStringList({ "a.txt", "sub/b.txt" });
        QTest::newRow("no match") << "*.none" << QStringList();
    }

    void findFiles()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, files);

        QTemporaryDir dir;
        // The directories have to exist first, since opening a file for writing does not create
        // them.
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("sub")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral(".hidden")));
        for (const char *name : { "a.txt", "sub/b.txt", ".h.txt", ".hidden/c.txt", "other.dat" }) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("a.txt")), dir.filePath(QStringLiteral("link.txt"))));
        // If links to directories were followed, sub/b.txt would turn up a second time as
        // linkdir/b.txt.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("sub")), dir.filePath(QStringLiteral("linkdir"))));

        ScriptEngine engine;
        // Both values go into one arg() call, so a percent sign with a digit in the directory path
        // is not taken for the second placeholder.
        const QJSValue found = engine.evaluate(QStringLiteral("QDesktopServices.findFiles('%1', '%2').join('|')")
            .arg(dir.path(), pattern));
        QStringList expected;
        // The const view keeps the loop from detaching the shared list, which would copy it.
        for (const QString &file : std::as_const(files))
            expected.append(dir.path() + QLatin1Char('/') + file);
        QCOMPARE(found.toString(), expected.join(QLatin1Char('|')));
        // A directory that does not exist gives an empty array and no error, so scripts can use
        // the length directly.
        QCOMPARE(engine.evaluate(QStringLiteral("QDesktopServices.findFiles('%1/missing', '*').length")
            .arg(dir.path())).toInt(), 0);
    }
};

// Classes with Q_OBJECT are declared in this source file and not in a header, so the code that moc
// generates for them is included below, after their definitions.
KARVO_TEST(tst_ScriptEngine)
#include "tst_scriptengine.moc"
