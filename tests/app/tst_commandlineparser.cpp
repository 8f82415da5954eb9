/*
 * Checks the command line parser with Qt Test at two levels: in-process, by feeding argument lists
 * to CommandLineParser and querying it, and out of process, by running built programs and
 * comparing their output. Most checks are table-driven, with a data slot filling rows that the
 * slot of the same name fetches by column name. The cases centre on spellings that are easy to
 * confuse, such as rm as a command word against --rm as an option, and on which option a flag or
 * value belongs to.
 */
#include "testregistry.h"
#include "tolvanerun.h"

#include <app/commandlineparser.h>

#include <QFile>
#include <QTest>

// Qt Test pairs each slot with the one named after it plus _data and calls it once per row, so
// renaming one means renaming both. As the Q_OBJECT class lives in a source file, the moc include
// at the end has to stay.
class tst_CommandLineParser : public QObject
{
    Q_OBJECT

private slots:
    void contextFlags_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<CommandLineParser::OptionContextFlags>("flags");
        // Gives the enumerator the column's exact flags type, since Qt Test checks the type of
        // each value streamed into a row.
        const CommandLineParser::OptionContextFlags headless = CommandLineParser::HeadlessOnly;
        QTest::newRow("t") << QStringLiteral("t") << headless;
        QTest::newRow("root") << QStringLiteral("root") << headless;
        QTest::newRow("file-query") << QStringLiteral("file-query") << headless;
        QTest::newRow("rm") << QStringLiteral("rm") << headless;
        QTest::newRow("hybrid") << QStringLiteral("hybrid") << CommandLineParser::OptionContextFlags();
        QTest::newRow("type") << QStringLiteral("type") << CommandLineParser::OptionContextFlags();
        // A name that was never registered is expected to yield empty flags, the same result as a
        // known option without a context, like type.
        QTest::newRow("unknown") << QStringLiteral("nosuch") << CommandLineParser::OptionContextFlags();
    }

    void contextFlags()
    {
        QFETCH(QString, name);
        QFETCH(CommandLineParser::OptionContextFlags, flags);
        const CommandLineParser parser;
        QCOMPARE(parser.optionContextFlags(name), flags);
    }

    void takenNameKeepsItsFlags()
    {
        CommandLineParser parser;
        // Must precede the call that triggers the warning. It also acts as a check, because Qt
        // Test fails the test if the announced message never arrives.
        QTest::ignoreMessage(QtWarningMsg, "QCommandLineParser: already having an option named \"root\"");
        QVERIFY(!parser.addOptionWithContext(QCommandLineOption(QStringLiteral("root")),
            CommandLineParser::MaskedValue));
        // The rejected registration asked for MaskedValue, so finding HeadlessOnly here shows that
        // a failed add leaves the stored flags of the existing option alone.
        QCOMPARE(parser.optionContextFlags(QStringLiteral("root")),
            CommandLineParser::OptionContextFlags(CommandLineParser::HeadlessOnly));
    }

    void parse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("setOptions");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QStringList>("positional");
        QTest::addColumn<QStringList>("unknown");

        // Puts a program name in front, because QCommandLineParser skips the first element of the
        // list it parses.
        const auto args = [](std::initializer_list<const char *> list) {
            QStringList result { QStringLiteral("tolvane") };
            for (const char *word : list)
                result.append(QString::fromLatin1(word));
            return result;
        };
        QTest::newRow("--rm is the reject switch") << args({ "--rm" })
            << QStringList { QStringLiteral("reject-messages") } << QStringList() << QStringList() << QStringList();
        QTest::newRow("rm is the remove word") << args({ "rm" })
            << QStringList() << QStringList() << QStringList { QStringLiteral("rm") } << QStringList();
        // A single dash is read as a run of one-letter options, so -ar gives the unknown names a
        // and r, and x is left as a positional word. With two dashes, ar is one name that consumes
        // x.
        QTest::newRow("-ar is two letters") << args({ "-ar", "x" })
            << QStringList() << QStringList() << QStringList { QStringLiteral("x") }
            << QStringList { QStringLiteral("a"), QStringLiteral("r") };
        QTest::newRow("--ar takes a value") << args({ "--ar", "x" })
            << QStringList { QStringLiteral("add-repository") } << QStringList { QStringLiteral("add-repository=x") }
            << QStringList() << QStringList();
        // Here both letters are known: c is a plain switch, while p takes a value and so consumes
        // the x that follows.
        QTest::newRow("-cp is c and p") << args({ "-cp", "x" })
            << QStringList { QStringLiteral("confirm-command"), QStringLiteral("platform") }
            << QStringList { QStringLiteral("platform=x") } << QStringList() << QStringList();
        // The option is given as root but looked up as t, which shows that both names reach the
        // same option. The later k=v stays positional, in its original order.
        QTest::newRow("options after positional words") << args({ "install", "a", "--root", "/opt/x", "k=v" })
            << QStringList { QStringLiteral("t") } << QStringList { QStringLiteral("root=/opt/x") }
            << QStringList { QStringLiteral("install"), QStringLiteral("a"), QStringLiteral("k=v") } << QStringList();
        QTest::newRow("hidden option") << args({ "--cleanup-update-only", "/tmp/x" })
            << QStringList { QStringLiteral("cleanup-update-only") }
            << QStringList { QStringLiteral("cleanup-update-only=/tmp/x") } << QStringList() << QStringList();
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, setOptions);
        QFETCH(QStringList, values);
        QFETCH(QStringList, positional);
        QFETCH(QStringList, unknown);

        CommandLineParser parser;
        parser.parser().parse(arguments);
        for (const QString &name : setOptions)
            QVERIFY2(parser.parser().isSet(name), qPrintable(name));
        // No row passes this option, so the check catches a parser that reports options as set
        // without their being given.
        QVERIFY(!parser.parser().isSet(QStringLiteral("cache-path")));
        for (const QString &value : values) {
            // Splits at the first equals sign only: root=/opt/x gives the name root and the value
            // /opt/x, and any further equals signs would stay in the value.
            const QString name = value.section(QLatin1Char('='), 0, 0);
            QCOMPARE(parser.parser().value(name), value.section(QLatin1Char('='), 1));
        }
        QCOMPARE(parser.parser().positionalArguments(), positional);
        QCOMPARE(parser.parser().unknownOptionNames(), unknown);
    }

    void headlessRun_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("command");
        QTest::addColumn<bool>("headless");

        QTest::newRow("nothing") << QStringList() << false << false;
        // Headless without a command word, so the two expected results are independent columns.
        QTest::newRow("--checkupdates") << QStringList { QStringLiteral("--checkupdates") } << false << true;
        QTest::newRow("long word") << QStringList { QStringLiteral("install"), QStringLiteral("a") } << true << true;
        QTest::newRow("short word") << QStringList { QStringLiteral("li") } << true << true;
        // The command word need not come first; a key=value word before it is passed over.
        QTest::newRow("word after a value") << QStringList { QStringLiteral("k=v"), QStringLiteral("rm") }
            << true << true;
        QTest::newRow("--rm is a switch") << QStringList { QStringLiteral("--rm") } << false << false;
        QTest::newRow("values only") << QStringList { QStringLiteral("TargetDir=/opt/x") } << false << false;
    }

    void headlessRun()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, command);
        QFETCH(bool, headless);

        CommandLineParser parser;
        parser.parser().parse(QStringList(QStringLiteral("tolvane")) + arguments);
        QCOMPARE(parser.hasCommand(), command);
        QCOMPARE(parser.isHeadless(), headless);
    }

    void commandWords()
    {
        // The comparison is sensitive to order, with each short word directly before its long
        // form. The extra parentheses keep the commas of the braced list from splitting the
        // macro's arguments.
        QCOMPARE(CommandLineOptions::scCommandLineInterfaceOptions, (QStringList {
            QStringLiteral("in"), QStringLiteral("install"), QStringLiteral("ch"), QStringLiteral("check-updates"),
            QStringLiteral("up"), QStringLiteral("update"), QStringLiteral("rm"), QStringLiteral("remove"),
            QStringLiteral("li"), QStringLiteral("list"), QStringLiteral("se"), QStringLiteral("search"),
            QStringLiteral("co"), QStringLiteral("create-offline"), QStringLiteral("pr"), QStringLiteral("purge"),
            QStringLiteral("cc"), QStringLiteral("clear-cache") }));
    }

    void helpText()
    {
        QFile golden(QStringLiteral(TOLVANE_TEST_SOURCE_DIR "/app/data/help.txt"));
        QVERIFY(golden.open(QIODevice::ReadOnly));
        const ProgramRun run = runTolvane({ QStringLiteral("--help") });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QString text = run.out;
        // The help output can contain the path of the binary, which differs between build trees,
        // so it is reduced to the fixed name used in the golden file.
        text.replace(tolvaneBinary(), QStringLiteral("tolvane"));
        QCOMPARE(text, QString::fromUtf8(golden.readAll()));
    }

    void maskedArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected");

        const QString option = QStringLiteral("--test-password");
        const QString other = QStringLiteral("--root");
        const QString secret = QStringLiteral("secret");
        const QString mask = QStringLiteral("******");
        QTest::newRow("plain value") << QStringList { option, secret, other, QStringLiteral("x") }
                                     << QStringList { option, mask, other, QStringLiteral("x") };
        QTest::newRow("short name") << QStringList { QStringLiteral("--tp"), secret }
                                    << QStringList { QStringLiteral("--tp"), mask };
        QTest::newRow("attached value") << QStringList { option + QStringLiteral("=") + secret, other }
                                        << QStringList { option + QStringLiteral("=") + mask, other };
        // A word that is itself an option is not taken as the value, so nothing is masked and
        // --root stays readable.
        QTest::newRow("followed by an option") << QStringList { option, other, QStringLiteral("x") }
                                               << QStringList { option, other, QStringLiteral("x") };
        // With nothing after the option there is no value to mask, and the list must come back
        // unchanged.
        QTest::newRow("last") << QStringList { other, QStringLiteral("x"), option }
                              << QStringList { other, QStringLiteral("x"), option };
        // The first occurrence has no value and the second does, so masking has to go on after an
        // occurrence that hid nothing.
        QTest::newRow("given twice") << QStringList { option, other, option, secret }
                                     << QStringList { option, other, option, mask };
        // The same word secret stays visible after --root, since masking depends on the option and
        // not on the text.
        QTest::newRow("other options unchanged") << QStringList { other, secret, QStringLiteral("--root=x") }
                                                 << QStringList { other, secret, QStringLiteral("--root=x") };
    }

    void maskedArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        const ProgramRun run = runProgram(QStringLiteral(TOLVANE_BINARY_DIR "/tests/app/maskprobe/maskprobe"), arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // Compares the whole list, so a dropped, added or reordered argument fails as well as a
        // wrongly masked one.
        QCOMPARE(outputLines(run.out), expected);
    }
};

KARVO_TEST(tst_CommandLineParser)

#include "tst_commandlineparser.moc"
