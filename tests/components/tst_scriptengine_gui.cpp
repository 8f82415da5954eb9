/*
 * Runs script expressions against real widgets, a core and the file dialog object, then compares
 * what the script gets with what the C++ side holds. A function ending in "_data" supplies the
 * rows for the test of the same name, which builds its objects anew for each row. File dialogs are
 * exercised in three ways: with an automatic answer stored in the core, with nobody to ask, and in
 * a separate probe program attached to a pseudo terminal. In the first two the engine gets the
 * core passed to its constructor, and through it the answers.
 */
#include "corefixture.h"
#include "logcapture.h"
#include "pseudoterminal.h"
#include "testregistry.h"

#include <common/errors.h>
#include <components/qfiledialogproxy.h>
#include <components/scriptengine.h>
#include <gui/packagemanagergui.h>
#include <gui/packagemanagerpage.h>

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTest>

using Karvo::ScriptEngine;

namespace {

// Inherits the base constructors and adds no behaviour, so a core is enough to create a wizard.
class Wizard : public Karvo::PackageManagerGui
{
public:
    using Karvo::PackageManagerGui::PackageManagerGui;
};

// The pieces are joined as literals at compile time, so the macro has to expand to a string
// literal. The probe must exist at this path before the terminal test runs.
QString fileDialogProbe()
{
    return QStringLiteral(TOLVANE_BINARY_DIR "/tests/components/filedialogprobe/filedialogprobe");
}

} // namespace

class tst_ScriptEngineGui : public QObject
{
    Q_OBJECT

private slots:
    // Named children are properties of a form; a child without a name hides
    // its subtree, which "findChild" still searches.
    void forms_data()
    {
        // Results are compared as text, so null, undefined and numbers are written as strings
        // here.
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("value");

        QTest::newRow("named child") << "Form.named.objectName" << "named";
        // The value of the last statement is the result. The word "typed" also makes forms() look
        // at the C++ widget.
        QTest::newRow("named child is the widget") << "Form.named.text = 'typed'; Form.named.text" << "typed";
        QTest::newRow("grandchild is no property") << "typeof Form.nested" << "undefined";
        QTest::newRow("findChild finds the grandchild") << "Form.findChild('nested').objectName" << "nested";
        // "leaf" is a direct child of "nested", so it turns up as a property of the object that
        // findChild returned.
        QTest::newRow("findChild result has its children") << "Form.findChild('nested').leaf.objectName"
            << "leaf";
        QTest::newRow("findChild of nothing") << "Form.findChild('none')" << "null";
        QTest::newRow("findChildren") << "Form.findChildren('leaf').length" << "1";
        QTest::newRow("gui.findChild") << "gui.findChild(Form, 'named').objectName" << "named";
    }

    // Builds the tree Form > named and Form > (no name) > nested > leaf, then evaluates one
    // expression on it.
    void forms()
    {
        QFETCH(QString, expression);
        QFETCH(QString, value);

        // Declared before the engine, so the engine is destroyed first and does not outlive the
        // widgets its scripts refer to.
        QWidget form;
        form.setObjectName(QStringLiteral("Form"));
        auto named = new QLineEdit(&form);
        named->setObjectName(QStringLiteral("named"));
        auto unnamed = new QWidget(&form);
        auto nested = new QCheckBox(unnamed);
        nested->setObjectName(QStringLiteral("nested"));
        auto leaf = new QWidget(nested);
        leaf->setObjectName(QStringLiteral("leaf"));

        ScriptEngine engine;
        // Scripts address the form by its object name, so the name is set before this call.
        engine.addToGlobalObject(&form);
        const QJSValue result = engine.evaluate(expression);
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toString(), value);
        // Proves that the assignment in the script reached the widget itself and not just a
        // property of a script-side wrapper.
        if (expression.contains(QLatin1String("typed")))
            QCOMPARE(named->text(), QStringLiteral("typed"));
    }

    // The core hands its GUI object to the engine through the engine's one
    // meta-object method, a private slot; "gui" follows the wizard.
    void guiFollowsTheCore()
    {
        const QMetaObject &meta = ScriptEngine::staticMetaObject;
        // methodCount() includes inherited methods and methodOffset() is the number of those, so
        // the difference is what the class declares itself. Another signal, slot or invokable
        // method in the engine makes this fail.
        QCOMPARE(meta.methodCount() - meta.methodOffset(), 1);
        const QMetaMethod slot = meta.method(meta.methodOffset());
        QCOMPARE(slot.methodSignature(), QByteArray("setGuiQObject(QObject*)"));
        QCOMPARE(slot.methodType(), QMetaMethod::Slot);
        QCOMPARE(slot.access(), QMetaMethod::Private);

        KarvoTest::CoreFixture fixture;
        ScriptEngine engine(fixture.core());
        // Reduces the lookup to a word, so a page that is not found gives "none" rather than an
        // error.
        const QString shown = QStringLiteral("gui.pageWidgetByObjectName('Page') ? 'wizard' : 'none'");
        // The engine exists before any wizard does, and "gui" has to be usable even then.
        QCOMPARE(engine.evaluate(shown).toString(), QStringLiteral("none"));
        {
            // The inner scope destroys the wizard before the last check, which expects the same
            // engine to have lost the page again.
            Wizard wizard(fixture.core());
            auto *page = new Karvo::PackageManagerPage(fixture.core());
            page->setObjectName(QStringLiteral("Page"));
            wizard.setPage(1, page);
            QCOMPARE(engine.evaluate(shown).toString(), QStringLiteral("wizard"));
            // This engine is created after the wizard and has to find it without having seen it
            // appear.
            ScriptEngine later(fixture.core());
            QCOMPARE(later.evaluate(shown).toString(), QStringLiteral("wizard"));
        }
        QCOMPARE(engine.evaluate(shown).toString(), QStringLiteral("none"));
    }

    // "%1" stands for the temporary directory, whose path is known only when the test runs. Where
    // "found" is false the script gets an empty string and the log gets the warning.
    void fileDialogAnswers_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("warning");

        // The call starts at '/' but the answer is the temporary directory, so a match shows that
        // the stored answer was used and not the start directory.
        QTest::newRow("directory") << "QFileDialog.getExistingDirectory('Pick', '/')" << "%1" << true << "";
        QTest::newRow("missing directory") << "QFileDialog.getExistingDirectory('Pick', '/')" << "%1/missing"
            << false << "Automatic answer for GetExistingDirectory: Directory '%1/missing' not found.";
        QTest::newRow("file is no directory") << "QFileDialog.getExistingDirectory('Pick', '/')" << "%1/file.txt"
            << false << "Automatic answer for GetExistingDirectory: Directory '%1/file.txt' not found.";
        QTest::newRow("file") << "QFileDialog.getOpenFileName('Pick', '/', '*.txt')" << "%1/file.txt" << true
            << "";
        // The path exists but is of the wrong kind, so a check for mere existence would not be
        // enough.
        QTest::newRow("directory is no file") << "QFileDialog.getOpenFileName('Pick', '/', '*.txt')" << "%1"
            << false << "Automatic answer for GetExistingFile: File '%1' not found.";
        // The fourth argument replaces the default identifier. The answer is stored under 'Own'
        // alone, so a lookup under the default name would miss it.
        QTest::newRow("own identifier") << "QFileDialog.getOpenFileName('Pick', '/', '*', 'Own')" << "%1/file.txt"
            << true << "";
    }

    void fileDialogAnswers()
    {
        QFETCH(QString, call);
        QFETCH(QString, answer);
        QFETCH(bool, found);
        QFETCH(QString, warning);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("file.txt")));
        // Opening for writing creates the file; its content does not matter, only that it exists.
        QVERIFY(file.open(QIODevice::WriteOnly));
        answer = answer.arg(dir.path());
        // Picks the identifier the call will look up. 'Own' is tested first because that call
        // contains "getOpenFileName" too and would otherwise be filed under "GetExistingFile".
        const QString identifier = call.contains(QLatin1String("'Own'")) ? QStringLiteral("Own")
            : call.contains(QLatin1String("getOpenFileName")) ? QStringLiteral("GetExistingFile")
                                                              : QStringLiteral("GetExistingDirectory");
        fixture.core()->setFileDialogAutomaticAnswer(identifier, answer);

        ScriptEngine engine(fixture.core());
        // Starts after the setup, so the warnings compared below stem from the call.
        KarvoTest::LogCapture capture;
        const QJSValue result = engine.evaluate(call);
        QVERIFY2(!result.isError(), qPrintable(result.toString()));
        QCOMPARE(result.toString(), found ? answer : QString());
        const QStringList warnings = capture.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog"));
        // Compares the whole list, so a surplus warning fails as well. With the directory /tmp/d,
        // the row "missing directory" expects exactly one text, naming /tmp/d/missing; an empty
        // column means no warning at all, not an empty one.
        QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList(warning.arg(dir.path())));
    }

    // Under ctest standard output is never a terminal.
    void fileDialogWithoutAnswer()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const QString message = QStringLiteral("User input is required but the output device is not "
            "associated with a terminal.");

        Karvo::QFileDialogProxy proxy(fixture.core());
        QVERIFY_THROWS_EXCEPTION(Karvo::Error, proxy.getExistingDirectory(QStringLiteral("Pick"), QString()));
        // The macro above checks only the exception type. Catching by hand allows the message to
        // be compared, and QFAIL covers the case that nothing is thrown.
        try {
            proxy.getOpenFileName(QStringLiteral("Pick"), QString(), QString());
            QFAIL("no error");
        } catch (const Karvo::Error &error) {
            QCOMPARE(error.message(), message);
        }

        QTemporaryDir dir;
        QFile script(dir.filePath(QStringLiteral("ask.qs")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // The constructor has the name later passed to loadInContext(), and "ask" is the method
        // called on the resulting context.
        script.write("function Component() {}\n"
                     "Component.prototype.ask = function() { return QFileDialog.getExistingDirectory('Pick', '/'); };\n");
        // Closing flushes the buffered text, so the engine reads the complete script.
        script.close();
        ScriptEngine engine(fixture.core());
        const QJSValue context = engine.loadInContext(QStringLiteral("Component"), script.fileName());
        try {
            engine.callScriptMethod(context, QStringLiteral("ask"));
            QFAIL("no error");
        } catch (const Karvo::Error &error) {
            // On its way through the script the error gains text after the message, so only the
            // beginning, up to the line break, is compared.
            QVERIFY2(error.message().startsWith(message + QLatin1String(" \n")), qPrintable(error.message()));
        }
        // The failed call must not leave the engine in an error state: later scripts still
        // evaluate.
        QCOMPARE(engine.evaluate(QStringLiteral("1 + 1")).toInt(), 2);
    }

    void fileDialogOnTerminal_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("warning");

        // A terminal turns each written line feed into "\r\n", hence the line ends in the answers.
        // Without input the path stays empty, and the warning quotes it as ''.
        QTest::newRow("end of input") << "directory" << QByteArray() << QByteArray("answer=\r\n")
            << QByteArray("Directory '' not found.");
        QTest::newRow("existing directory") << "directory" << QByteArray("/") << QByteArray("answer=/\r\n")
            << QByteArray();
        QTest::newRow("missing file") << "file" << QByteArray("/no/such/file")
            << QByteArray("answer=\r\n") << QByteArray("File '/no/such/file' not found.");
    }

    // Starts the probe with the kind of dialog as its argument, plays the user on the terminal and
    // judges the output after the probe has ended.
    void fileDialogOnTerminal()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, warning);

        KarvoTest::PseudoTerminal terminal;
        QVERIFY(terminal.start(fileDialogProbe(), { kind }));
        // An empty input column means end of input instead of an empty line. Other input gets a
        // line feed, since a terminal normally hands over whole lines.
        QVERIFY(input.isEmpty() ? terminal.sendEndOfInput() : terminal.write(input + '\n'));
        QVERIFY2(terminal.waitForFinished(), terminal.output().constData());
        // A path that is not found is an ordinary outcome, so the exit code is 0 for those rows
        // too.
        QCOMPARE(terminal.exitCode(), 0);
        const QByteArray output = terminal.output();
        // Searched for rather than compared, since the terminal can also show a prompt or the
        // echoed input.
        QVERIFY2(output.contains(answer), output.constData());
        if (!warning.isEmpty())
            QVERIFY2(output.contains(warning), output.constData());
        QVERIFY2(!output.contains("error="), output.constData());
    }
};

// The class with Q_OBJECT is defined in a source file, so the generated meta-object code has to be
// included after it.
KARVO_TEST(tst_ScriptEngineGui)
#include "tst_scriptengine_gui.moc"
