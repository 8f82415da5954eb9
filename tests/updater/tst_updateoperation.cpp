/*
 * Tests what UpdateOperation gives to every operation: checking arguments, the undo marker,
 * errors, the XML form and deleting files. TestOperation does no work of its own, so the results
 * come from the base class. A core with a known target folder serves where paths are relocated:
 * writing turns that folder into @RELOCATABLE_PATH@, reading puts the folder of the running
 * application in its place. The hash seed is fixed and the embedded configuration held from
 * initTestCase() to cleanupTestCase(), as the XML is compared as exact text.
 */
#include "embeddedconfig.h"
#include "testcore.h"
#include "fixturefiles.h"
#include "lockeddirectory.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <core/packagemanagercore.h>
#include <updater/updateoperation.h>

#include <QCoreApplication>
#include <QDir>
#include <QHashSeed>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

// A QVariant holding the list "@RELOCATABLE_PATH@/a", "/b" in its data-stream form.
#define LIST_BASE64 "AAAACwAAAAACAAAAKABAAFIARQBMAE8AQwBBAFQAQQBCAEwARQBfAFAAQQBUAEgAQAAvAGEAAAAEAC8AYg=="
#include <memory>
#include <unistd.h>

using Karvo::PackageManagerCore;
using KarvoTest::EmbeddedConfig;
using ZvUpdater::UpdateOperation;

namespace {

// Overrides the operation steps with stubs that succeed, which makes the base class usable as an
// object without touching any file.
class TestOperation : public UpdateOperation
{
public:
    // The name is more than a label: it appears in the error texts, and toXml() treats the
    // arguments of "Execute" differently from those of "Copy".
    explicit TestOperation(PackageManagerCore *core, const QString &name = QStringLiteral("Copy"))
        : UpdateOperation(core)
    {
        setName(name);
    }

    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
};

// A core whose "TargetDir" is /opt/app.
std::unique_ptr<PackageManagerCore> coreInOptApp()
{
    // Dir_OLD and Dir belong together: variableReplacement() swaps a path equal to the first for
    // the second.
    return KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
        QHash<QString, QString>{ { QStringLiteral("TargetDir"), QStringLiteral("/opt/app") },
                                 { QStringLiteral("Dir_OLD"), QStringLiteral("/old/dir") },
                                 { QStringLiteral("Dir"), QStringLiteral("/new/dir") } });
}

} // namespace

class tst_UpdateOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Attribute order follows the hash seed.
        QHashSeed::setDeterministicGlobalSeed();
        m_config = std::make_unique<EmbeddedConfig>(KarvoTest::installerConfig());
        // If this fails, Qt Test runs none of the test functions.
        QVERIFY2(m_config->isValid(), qPrintable(m_config->errorString()));
    }

    void cleanupTestCase()
    {
        // Undoes the fixed seed, which holds for the whole process and not just for this class.
        QHashSeed::resetRandomGlobalSeed();
        m_config.reset();
    }

    // An empty expectedError means that the check passes. The rows cover each wording of the
    // range: equal limits give "exactly", INT_MAX "at least", a minimum of 0 "not more than",
    // neighbours such as 2 and 3 "or", a wider range "to". A description is added as the expected
    // form.
    void checkArgumentCount_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expectedError");

        const QString a = QStringLiteral("a");
        QTest::newRow("inside range") << QStringList{ a, a } << 2 << 4 << QString() << QString();
        QTest::newRow("to") << QStringList{ a } << 2 << 4 << QString()
            << QStringLiteral("Invalid arguments in Copy: 1 arguments given, 2 to 4 arguments expected.");
        QTest::newRow("in the form") << QStringList{ a, a, a, a, a } << 2 << 4 << QStringLiteral("<a> <b>")
            << QStringLiteral("Invalid arguments in Copy: 5 arguments given, 2 to 4 arguments expected "
                              "in the form: <a> <b>.");
        QTest::newRow("exactly") << QStringList() << 1 << 1 << QString()
            << QStringLiteral("Invalid arguments in Copy: 0 arguments given, exactly 1 arguments expected.");
        QTest::newRow("at least") << QStringList() << 1 << INT_MAX << QString()
            << QStringLiteral("Invalid arguments in Copy: 0 arguments given, at least 1 arguments expected.");
        QTest::newRow("not more than") << QStringList{ a, a } << 0 << 1 << QString()
            << QStringLiteral("Invalid arguments in Copy: 2 arguments given, not more than 1 arguments expected.");
        QTest::newRow("or") << QStringList{ a } << 2 << 3 << QString()
            << QStringLiteral("Invalid arguments in Copy: 1 arguments given, 2 or 3 arguments expected.");
        // Counting stops at the marker: of the four entries just the first is an argument, which
        // fits the range of exactly one.
        QTest::newRow("undo arguments not counted")
            << QStringList{ a, QStringLiteral("UNDOOPERATION"), a, a } << 1 << 1 << QString() << QString();
        // The marker has to match exactly. In another case, or with a blank behind it as in the
        // next row, it is an ordinary argument, so two are counted instead of one.
        QTest::newRow("marker in other case counts")
            << QStringList{ a, QStringLiteral("undooperation") } << 1 << 1 << QString()
            << QStringLiteral("Invalid arguments in Copy: 2 arguments given, exactly 1 arguments expected.");
        QTest::newRow("marker with blank counts")
            << QStringList{ a, QStringLiteral("UNDOOPERATION ") } << 1 << 1 << QString()
            << QStringLiteral("Invalid arguments in Copy: 2 arguments given, exactly 1 arguments expected.");
    }

    void checkArgumentCount()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(QString, description);
        QFETCH(QString, expectedError);

        TestOperation operation(nullptr);
        operation.setArguments(arguments);
        // The return value, the error code and the text have to agree, so all three follow from
        // the one expected text.
        QCOMPARE(operation.checkArgumentCount(min, max, description), expectedError.isEmpty());
        QCOMPARE(operation.error(), expectedError.isEmpty() ? int(UpdateOperation::NoError)
                                                            : int(UpdateOperation::InvalidArguments));
        QCOMPARE(operation.errorString(), expectedError);
        // The check must leave the list alone, including the marker and what follows it.
        QCOMPARE(operation.arguments(), arguments);
    }

    // Undo is skipped when the marker is present, unless the core was canceled: then the operation
    // has to be rolled back in spite of the marker. Without a core the marker alone decides.
    void skipUndoOperation_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<bool>("canceled");
        QTest::addColumn<QStringList>("performArguments");
        QTest::addColumn<bool>("skip");

        const QString a = QStringLiteral("a");
        const QString marker = QStringLiteral("UNDOOPERATION");
        QTest::newRow("no marker") << QStringList{ a, a } << false << false << QStringList{ a, a } << false;
        // parsePerformOperationArguments() gives what stands before the marker; the entry after it
        // belongs to the undo step.
        QTest::newRow("marker, no core") << QStringList{ a, marker, a } << false << false << QStringList{ a } << true;
        QTest::newRow("marker, running core") << QStringList{ a, marker } << true << false << QStringList{ a } << true;
        QTest::newRow("marker, canceled core") << QStringList{ a, marker } << true << true << QStringList{ a } << false;
        QTest::newRow("marker in other case")
            << QStringList{ a, QStringLiteral("undooperation") } << false << false
            << QStringList{ a, QStringLiteral("undooperation") } << false;
    }

    void skipUndoOperation()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, withCore);
        QFETCH(bool, canceled);
        QFETCH(QStringList, performArguments);
        QFETCH(bool, skip);

        std::unique_ptr<PackageManagerCore> core;
        if (withCore)
            core = coreInOptApp();
        // A row may set canceled only together with withCore, as there is no core to cancel
        // otherwise.
        if (canceled)
            core->setCanceled();
        // Declared after the core, so it is destroyed first; its destructor still hands files over
        // to the core.
        TestOperation operation(core.get());
        operation.setArguments(arguments);
        QCOMPARE(operation.parsePerformOperationArguments(), performArguments);
        QCOMPARE(operation.skipUndoOperation(), skip);
    }

    void argumentKeyValue_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("warning");

        // Split at the first equal sign only, so the value of "path=a=b" is "a=b".
        QTest::newRow("value with equal signs") << QStringList{ QStringLiteral("path=a=b") } << QStringLiteral("a=b")
                                                << QString();
        // A repeated key is no error: the first value counts, and the warning lists every match,
        // joined by "; ".
        QTest::newRow("first of two wins") << QStringList{ QStringLiteral("path=a=b"), QStringLiteral("path=c") }
            << QStringLiteral("a=b")
            << QStringLiteral("There are multiple keys in the arguments calling \"Copy\". Only the first found "
                              "\"path\" is used: \"path=a=b; path=c\"");
        // Key comparison respects case, so PATH does not answer for path and the default is
        // returned.
        QTest::newRow("key case matters") << QStringList{ QStringLiteral("PATH=x") } << QStringLiteral("default")
                                          << QString();
        QTest::newRow("no argument") << QStringList() << QStringLiteral("default") << QString();
    }

    void argumentKeyValue()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QFETCH(QString, warning);

        TestOperation operation(nullptr);
        operation.setArguments(arguments);
        // Announced only for the row that expects a warning, because an announced message that
        // never comes fails the test.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
        QCOMPARE(operation.argumentKeyValue(QStringLiteral("path"), QStringLiteral("default")), expected);
    }

    void errorAndCommand()
    {
        TestOperation operation(nullptr);
        operation.setArguments({ QStringLiteral("/a"), QStringLiteral("/b") });
        QCOMPARE(operation.operationCommand(), QStringLiteral("Copy /a /b"));

        operation.setError(UpdateOperation::OperationFailed, QStringLiteral("broken"));
        // Setting a code without a text replaces the code and keeps the earlier text, so "broken"
        // stays until setErrorString() changes it.
        operation.setError(UpdateOperation::InvalidArguments);
        QCOMPARE(operation.error(), int(UpdateOperation::InvalidArguments));
        QCOMPARE(operation.errorString(), QStringLiteral("broken"));
        operation.setErrorString(QStringLiteral("other"));
        QCOMPARE(operation.errorString(), QStringLiteral("other"));

        // What a fresh operation reports before anything is set. The value "installer" is there
        // from construction, even without a core.
        QCOMPARE(operation.group(), UpdateOperation::Install);
        QCOMPARE(operation.sizeHint(), quint64(1));
        QVERIFY(!operation.requiresUnreplacedVariables());
        QVERIFY(operation.hasValue(QStringLiteral("installer")));
    }

    void toXml_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("expected");

        // The path is cleaned before the target folder is replaced: /opt/app/bin/../lib/x becomes
        // /opt/app/lib/x and then @RELOCATABLE_PATH@/lib/x. A path outside the target, such as
        // /usr/bin, is written as it is.
        QTest::newRow("relocated and cleaned")
            << QStringLiteral("Copy") << QStringList{ QStringLiteral("/opt/app/bin/../lib/x"), QStringLiteral("/usr/bin") }
            << QVariantMap()
            << QStringLiteral("<operation>\n <arguments>\n  <argument>@RELOCATABLE_PATH@/lib/x</argument>\n"
                              "  <argument>/usr/bin</argument>\n </arguments>\n <values/>\n</operation>\n");
        // Arguments of Execute need not be paths, so they are not cleaned and the double slash
        // survives. /opt/app2/x shows that the folder matches as a whole path part, not as a mere
        // text prefix.
        QTest::newRow("Execute keeps the text")
            << QStringLiteral("Execute") << QStringList{ QStringLiteral("/opt/app//bin"), QStringLiteral("/opt/app2/x") }
            << QVariantMap()
            << QStringLiteral("<operation>\n <arguments>\n  <argument>@RELOCATABLE_PATH@//bin</argument>\n"
                              "  <argument>/opt/app2/x</argument>\n </arguments>\n <values/>\n</operation>\n");
        // Numbers, flags and texts are written readably, with their type beside them. A list and
        // an invalid value go as base64 of their data stream; the path inside the list is
        // relocated before that, as LIST_BASE64 shows.
        QTest::newRow("values by type")
            << QStringLiteral("Copy") << QStringList()
            << QVariantMap{ { QStringLiteral("count"), 5 },
                            { QStringLiteral("dir"), QStringLiteral("/opt/app/./share") },
                            { QStringLiteral("flag"), true },
                            { QStringLiteral("list"), QStringList{ QStringLiteral("/opt/app/a"), QStringLiteral("/b") } },
                            { QStringLiteral("none"), QVariant() } }
            << QStringLiteral("<operation>\n <arguments/>\n <values>\n"
                              "  <value name=\"count\" type=\"int\">5</value>\n"
                              "  <value name=\"dir\" type=\"QString\">@RELOCATABLE_PATH@/share</value>\n"
                              "  <value name=\"flag\" type=\"bool\">true</value>\n"
                              "  <value name=\"list\" type=\"QStringList\">" LIST_BASE64 "</value>\n"
                              "  <value name=\"none\" type=\"\">AAAAAAE=</value>\n"
                              " </values>\n</operation>\n");
    }

    void toXml()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, values);
        QFETCH(QString, expected);

        const auto core = coreInOptApp();
        TestOperation operation(core.get(), name);
        operation.setArguments(arguments);
        // A QVariantMap runs in key order, the same order as the names in the expected text.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            operation.setValue(it.key(), it.value());
        // Indents by one blank, which the expected texts have to follow exactly. The value
        // "installer" must not appear in it: rows without values expect an empty values element.
        QCOMPARE(operation.toXml().toString(1), expected);
    }

    void fromXml()
    {
        // Writer and reader share one core with the target /opt/app, yet the paths read back start
        // with the application's folder. This shows that reading does not use the core's
        // TargetDir.
        const auto core = coreInOptApp();
        TestOperation written(core.get());
        written.setArguments({ QStringLiteral("/opt/app/bin/../lib/x"), QStringLiteral("/usr/bin") });
        written.setValue(QStringLiteral("count"), 5);
        written.setValue(QStringLiteral("dir"), QStringLiteral("/opt/app/share"));
        written.setValue(QStringLiteral("list"), QStringList{ QStringLiteral("/opt/app/a"), QStringLiteral("/b") });
        written.setValue(QStringLiteral("map"), QVariantMap{ { QStringLiteral("k"), 1 } });

        const QString target = QCoreApplication::applicationDirPath();
        TestOperation read(core.get());
        QVERIFY(read.fromXml(written.toXml().toString(1)));
        QCOMPARE(read.arguments(), QStringList({ target + QStringLiteral("/lib/x"), QStringLiteral("/usr/bin") }));
        // Reading replaces the values as a whole, so the one set by the constructor is gone too.
        QVERIFY(!read.hasValue(QStringLiteral("installer")));
        // A value stored as readable text comes back as a string, whatever its type attribute
        // says: the int 5 returns as "5".
        QCOMPARE(read.value(QStringLiteral("count")), QVariant(QStringLiteral("5")));
        QCOMPARE(read.value(QStringLiteral("dir")), QVariant(target + QStringLiteral("/share")));
        QCOMPARE(read.value(QStringLiteral("list")),
                 QVariant(QStringList{ target + QStringLiteral("/a"), QStringLiteral("/b") }));
        // The map went through the binary form, so it keeps its type and the int inside it.
        QCOMPARE(read.value(QStringLiteral("map")), QVariant(QVariantMap{ { QStringLiteral("k"), 1 } }));
    }

    // Arguments and values hold any text: it reads back from the data
    // file's form as it was. Only a text that XML cannot hold as it is is
    // written escaped; every other is written as before.
    void storedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("read");
        QTest::addColumn<bool>("escaped");

        const QString target = QCoreApplication::applicationDirPath();
        // XML 1.0 has no way to hold most control characters, not even as references, so they need
        // the escaped form.
        QTest::newRow("escape sequence") << QStringLiteral("\x1b[0m") << QStringLiteral("\x1b[0m") << true;
        QTest::newRow("form feed") << QStringLiteral("a\x0c") << QStringLiteral("a\x0c") << true;
        QTest::newRow("line feed") << QStringLiteral("\n") << QStringLiteral("\n") << false;
        QTest::newRow("blank") << QStringLiteral(" ") << QStringLiteral(" ") << false;
        // Parsers turn a carriage return, alone or before a line feed, into a line feed. The text
        // would come back changed, so it is escaped, while the line feed and the blank above are
        // kept as they are.
        QTest::newRow("blanks and line ends") << QStringLiteral(" \r\n\t\r") << QStringLiteral(" \r\n\t\r") << true;
        QTest::newRow("empty") << QString() << QString() << false;
        // A backslash that merely looks like an escape is no reason to escape: without the mark it
        // is read literally.
        QTest::newRow("escape as text") << QStringLiteral("\\u001b\\") << QStringLiteral("\\u001b\\") << false;
        // Half of a surrogate pair has no valid UTF-8 form and would be replaced when the file is
        // written.
        QTest::newRow("lone surrogate") << QString(QChar(0xdbff)) << QString(QChar(0xdbff)) << true;
        // Relocation and escaping together: the folder is still exchanged although the rest of the
        // path is escaped.
        QTest::newRow("relocated path") << QStringLiteral("/opt/app/log\x1b.txt")
                                        << target + QStringLiteral("/log\x1b.txt") << true;
    }

    void storedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, read);
        QFETCH(bool, escaped);

        const auto core = coreInOptApp();
        TestOperation written(core.get(), QStringLiteral("AppendFile"));
        // The text stands on both sides of the marker, because undo arguments have to survive
        // storing just like the others.
        written.setArguments({ text, QStringLiteral("UNDOOPERATION"), text });
        written.setValue(QStringLiteral("text"), text);
        written.setValue(QStringLiteral("list"), QStringList{ text });
        // Goes through UTF-8 as it would in a file, so that text which this encoding cannot carry
        // is caught here.
        const QString xml = QString::fromUtf8(written.toXml().toString(1).toUtf8());

        TestOperation operation(core.get(), QStringLiteral("AppendFile"));
        QVERIFY2(operation.fromXml(xml), qPrintable(xml));
        QCOMPARE(operation.arguments(), (QStringList{ read, QStringLiteral("UNDOOPERATION"), read }));
        QCOMPARE(operation.value(QStringLiteral("text")), QVariant(read));
        QCOMPARE(operation.value(QStringLiteral("list")), QVariant(QStringList{ read }));
        // The attribute marks an escaped text and must be absent otherwise, so that ordinary data
        // is written without it.
        QCOMPARE(xml.contains(QStringLiteral("escaped=")), escaped);
    }

    void fromXmlEdgeCases_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("values");

        const QString target = QCoreApplication::applicationDirPath();
        QTest::newRow("empty values") << QStringLiteral("Copy") << QStringLiteral("<operation><arguments/><values/></operation>")
                                      << QStringList() << QVariantMap();
        // Neither the name of the root element nor its children are required; a document without
        // them reads as an empty operation.
        QTest::newRow("nothing at all") << QStringLiteral("Copy") << QStringLiteral("<anything/>")
                                        << QStringList() << QVariantMap();
        // Loose text, comments and unknown elements between the expected ones are passed over
        // without an error.
        QTest::newRow("other nodes skipped")
            << QStringLiteral("Copy")
            << QStringLiteral("<x><arguments>text<!-- c --><other>o</other><argument>/usr</argument></arguments>"
                              "<values><other/><value name=\"n\" type=\"QString\">v</value></values></x>")
            << QStringList{ QStringLiteral("/usr") } << QVariantMap{ { QStringLiteral("n"), QStringLiteral("v") } };
        // Without a type attribute the content is taken for the binary form, which here gives the
        // string "abc" and not the base64 text.
        QTest::newRow("missing type is base64")
            << QStringLiteral("Copy")
            << QStringLiteral("<operation><values><value name=\"n\">AAAACgAAAAAGAGEAYgBj</value></values></operation>")
            << QStringList() << QVariantMap{ { QStringLiteral("n"), QStringLiteral("abc") } };
        // A value without a name is not dropped but stored under the empty key.
        QTest::newRow("missing name")
            << QStringLiteral("Copy")
            << QStringLiteral("<operation><values><value type=\"int\">7</value></values></operation>")
            << QStringList() << QVariantMap{ { QString(), QStringLiteral("7") } };
        QTest::newRow("later value wins")
            << QStringLiteral("Copy")
            << QStringLiteral("<operation><values><value name=\"n\" type=\"int\">1</value>"
                              "<value name=\"n\" type=\"int\">2</value></values></operation>")
            << QStringList() << QVariantMap{ { QStringLiteral("n"), QStringLiteral("2") } };
        // The elements carry no escaped mark, so sequences that look like escapes stay as written,
        // both in arguments and in values.
        QTest::newRow("backslash of an unescaped text")
            << QStringLiteral("Copy")
            << QStringLiteral("<operation><arguments><argument>C:\\u001b\\\\</argument></arguments>"
                              "<values><value name=\"n\" type=\"QString\">\\u0020</value></values></operation>")
            << QStringList{ QStringLiteral("C:\\u001b\\\\") } << QVariantMap{ { QStringLiteral("n"), QStringLiteral("\\u0020") } };
        // The mark is replaced just when a slash follows it, so the argument with a backslash
        // stays untouched. The second one shows that reading cleans the path, /a/../b becoming /b,
        // even for Execute, where writing does not.
        QTest::newRow("backslash is no separator")
            << QStringLiteral("Execute")
            << QStringLiteral("<operation><arguments><argument>@RELOCATABLE_PATH@\\bin</argument>"
                              "<argument>@RELOCATABLE_PATH@/a/../b</argument></arguments></operation>")
            << QStringList{ QStringLiteral("@RELOCATABLE_PATH@\\bin"), target + QStringLiteral("/b") }
            << QVariantMap();
    }

    void fromXmlEdgeCases()
    {
        QFETCH(QString, name);
        QFETCH(QString, xml);
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, values);

        // No core is needed for reading, not even for the row that puts in the application's
        // folder.
        TestOperation operation(nullptr, name);
        // This argument has to disappear in every row, also where the document has none.
        operation.setArguments({ QStringLiteral("old") });
        QVERIFY(operation.fromXml(xml));
        QCOMPARE(operation.arguments(), arguments);
        // Compares the listed keys alone; a value that a row does not list would go unnoticed,
        // except for "installer" below.
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            QCOMPARE(operation.value(it.key()), it.value());
        QVERIFY(!operation.hasValue(QStringLiteral("installer")));
    }

    void fromMalformedXml()
    {
        TestOperation operation(nullptr);
        operation.setArguments({ QStringLiteral("kept") });
        // The warning is matched loosely, as the parser's own text between the fixed parts is of
        // no interest.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error parsing xml error=.*line= 1")));
        QVERIFY(!operation.fromXml(QStringLiteral("<operation><arguments>")));
        // A document that does not parse must change nothing: old arguments and old values both
        // stay, in contrast to a successful read, which replaces them.
        QCOMPARE(operation.arguments(), QStringList{ QStringLiteral("kept") });
        QVERIFY(operation.hasValue(QStringLiteral("installer")));
    }

    void variableReplacement_data()
    {
        QTest::addColumn<bool>("withCore");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // The text is cleaned before it is compared: /old//dir/ becomes /old/dir, which equals
        // Dir_OLD, and so Dir takes its place.
        QTest::newRow("old value replaced") << true << QStringLiteral("/old//dir/") << QStringLiteral("/new/dir");
        QTest::newRow("no old variable") << true << QStringLiteral("/new/dir") << QStringLiteral("/new/dir");
        // Without a core there are no variables to look up, so the text stays and the result is
        // false.
        QTest::newRow("without core") << false << QStringLiteral("/old/dir") << QStringLiteral("/old/dir");
    }

    void variableReplacement()
    {
        QFETCH(bool, withCore);
        QFETCH(QString, text);
        QFETCH(QString, expected);

        const auto core = withCore ? coreInOptApp() : nullptr;
        TestOperation operation(core.get());
        QString value = text;
        // The replacement happens in place, and the return value says whether the text changed.
        QCOMPARE(operation.variableReplacement(&value), expected != text);
        QCOMPARE(value, expected);
    }

    void deleteFileNowOrLater()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        QVERIFY(KarvoTest::writeFile(file));

        TestOperation operation(nullptr);
        QString error;
        // An empty name and a file that does not exist count as success, since nothing remains to
        // be deleted.
        QVERIFY(operation.deleteFileNowOrLater(QString(), &error));
        QVERIFY(operation.deleteFileNowOrLater(dir.filePath(QStringLiteral("missing")), &error));
        QVERIFY(operation.deleteFileNowOrLater(file, &error));
        QVERIFY(!QFile::exists(file));
        // The file could be removed at once, so nothing may be left for the delayed deletion, nor
        // an error text.
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());
        QVERIFY(error.isEmpty());
    }

    void deleteFileNowOrLaterFails()
    {
        // On the build's disk: a temporary file system may not lock for root.
        QTemporaryDir dir(QStringLiteral(TOLVANE_BINARY_DIR "/locked-XXXXXX"));
        const QString file = dir.filePath(QStringLiteral("locked/file"));
        QVERIFY(KarvoTest::writeFile(file));

        TestOperation operation(nullptr);
        QString error;
        {
            // Lives in a block of its own, so the lock ends before the checks below and before the
            // temporary folder is removed.
            const KarvoTest::LockedDirectory lock(dir.filePath(QStringLiteral("locked")));
            if (!lock.isLocked())
                QSKIP(qPrintable(lock.failure()));
            QVERIFY(!operation.deleteFileNowOrLater(file, &error));
        }
        // A file that cannot be deleted is to be renamed into the temporary folder, and in a
        // locked folder this fails as well. Only the start of the text is compared because the new
        // name ends in a part chosen at run time.
        QVERIFY2(error.startsWith(QStringLiteral("Renaming file \"%1\" to \"%2/file.")
                                      .arg(file, QDir::tempPath())), qPrintable(error));
        // The failure goes to the caller through the return value and the string; the operation's
        // own error state is left as it was.
        QCOMPARE(operation.error(), int(UpdateOperation::NoError));
        QVERIFY(QFile::exists(file));
    }

    void destructorHandsOverDelayedFiles()
    {
        // Stands outside the block so that it outlives the operation: the files reach the core
        // from the operation's destructor, at the closing brace, in the order they were
        // registered.
        const auto core = coreInOptApp();
        {
            TestOperation operation(core.get());
            operation.registerForDelayedDeletion({ QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b") });
        }
        QCOMPARE(core->filesForDelayedDeletion(), QStringList({ QStringLiteral("/tmp/a"), QStringLiteral("/tmp/b") }));
    }

private:
    // Created in initTestCase() and released in cleanupTestCase(), so it exists while each test
    // function runs.
    std::unique_ptr<EmbeddedConfig> m_config;
};

// The class with Q_OBJECT is defined in this .cpp file, so its generated meta-object code has to
// be included below, after the definition.
KARVO_TEST(tst_UpdateOperation)
#include "tst_updateoperation.moc"
