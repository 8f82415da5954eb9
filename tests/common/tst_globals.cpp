/*
 * Checks the free functions of the common library one by one against tables of input and expected
 * output. Each _data() slot declares columns and rows, and the slot of the same name fetches one
 * row at a time by those column names, so the two have to change together. Most cases run in this
 * process, but startDetached() launches a shell and the credential cases drive a separate probe
 * program through a pseudo terminal. Those last cases share one opening dialogue, which stops at
 * the password prompt. Files are made in temporary directories that vanish with their
 * QTemporaryDir.
 */
#include "consoleprobe.h"
#include "htmlcases.h"
#include "pseudoterminal.h"
#include "testregistry.h"

#include <common/errors.h>
#include <common/globals.h>

#include <QBuffer>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sstream>

namespace {

// Gives its data in pieces, then fails.
class FailingDevice : public QIODevice
{
public:
    // The device is open from construction on, so a test can hand it straight to the code that
    // reads it.
    FailingDevice() { open(QIODevice::ReadOnly); }

protected:
    // The first three calls hand out one 'x' each, however much was asked for, and from the fourth
    // call on the result is -1. The reader has thus already taken in some data when the error
    // arrives, which a device failing at once would not exercise.
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_given >= 3)
            return -1;
        ++m_given;
        data[0] = 'x';
        return qMin<qint64>(maxSize, 1);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    int m_given = 0;
};

// Starts the credentials probe and types the user name; echo is then off.
bool reachPasswordPrompt(KarvoTest::PseudoTerminal *terminal)
{
    // The && chain keeps the dialogue in step: nothing is typed before its prompt has appeared,
    // and the first step that fails ends the chain with false. The last wait matters because
    // seeing the prompt does not prove that echo is off yet, and a password typed too early would
    // show up in the output.
    return terminal->start(consoleProbe(), { QStringLiteral("credentials") })
        && terminal->waitForOutput("Username: ") && terminal->write("alice\n")
        && terminal->waitForOutput("Password: ") && terminal->waitForEcho(false);
}

} // namespace

class TstGlobals : public QObject
{
    Q_OBJECT

private slots:
    void commaRegExp_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("parts");

        QTest::newRow("bare commas") << "a,b,c" << QStringList { "a", "b", "c" };
        QTest::newRow("comma and blank") << "a, b" << QStringList { "a", "b" };
        // The separator takes in one blank at most, so the second blank stays at the front of the
        // next part.
        QTest::newRow("two blanks keep one") << "a,  b" << QStringList { "a", " b" };
        QTest::newRow("no comma") << "a" << QStringList { "a" };
    }

    void commaRegExp()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, parts);
        QCOMPARE(text.split(Karvo::commaRegExp()), parts);
    }

    void htmlToStringWithoutGui_data()
    {
        // The shared cases have to supply the columns "html" and "text", which the test slot
        // fetches.
        addHtmlCases();
    }

    void htmlToStringWithoutGui()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        // The pattern matches every message, so a single warning logged during the conversion
        // fails the row even when the text is right. It has to be set before the call it watches.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        QCOMPARE(Karvo::htmlToString(html), text);
    }

    void enumToString_data()
    {
        QTest::addColumn<QByteArray>("enumName");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");

        QTest::newRow("button") << QByteArray("StandardButton") << int(QMessageBox::Cancel) << "Cancel";
        // QMessageBox::FirstButton has the same value as Ok, and the name declared first is the
        // one expected.
        QTest::newRow("first of aliases") << QByteArray("StandardButton") << int(QMessageBox::Ok) << "Ok";
        QTest::newRow("no button") << QByteArray("StandardButton") << 0 << "NoButton";
        // An unknown value and an unknown enumeration name both give an empty string, whereas 0 is
        // a real member with a name of its own.
        QTest::newRow("no such value") << QByteArray("StandardButton") << 0x123 << "";
        QTest::newRow("no such enumeration") << QByteArray("Nothing") << int(QMessageBox::Ok) << "";
    }

    void enumToString()
    {
        QFETCH(QByteArray, enumName);
        QFETCH(int, value);
        QFETCH(QString, name);
        QCOMPARE(Karvo::enumToString(QMessageBox::staticMetaObject, enumName.constData(), value), name);
    }

    void containsReservedCharacters_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("character");

        QTest::newRow("dash") << QStringList { "foo", "bar-1.0" } << true << "bar-1.0" << "-";
        QTest::newRow("colon before dash") << QStringList { "a:b-c" } << true << "a:b-c" << ":";
        // The order of the names counts before the kind of character: the dash in "x-1" is
        // reported although "y:2" holds a colon.
        QTest::newRow("first name wins") << QStringList { "x-1", "y:2" } << true << "x-1" << "-";
        QTest::newRow("none") << QStringList { "foo", "bar_1.0" } << false << "" << "";
    }

    void containsReservedCharacters()
    {
        QFETCH(QStringList, names);
        QFETCH(bool, found);
        QFETCH(QString, name);
        QFETCH(QString, character);

        // A marker text shows whether the function leaves the message alone when it finds nothing.
        QString message = QStringLiteral("untouched");
        QCOMPARE(Karvo::containsReservedCharacters(&message, names), found);
        if (!found) {
            QCOMPARE(message, QStringLiteral("untouched"));
            return;
        }
        // The two-argument arg() fills both places in one pass, so a percent sign in the name
        // would not be taken for a placeholder. The blank at the end belongs to the expected
        // message.
        QCOMPARE(message, QStringLiteral("Error: The package directory '%1' contains reserved "
            "character '%2'. The character is reserved for separating the version number from "
            "the identifier. ").arg(name, character));
    }

    void uiDetachedWait_data()
    {
        QTest::addColumn<int>("ms");

        QTest::newRow("no time") << 0;
        QTest::newRow("a while") << 120;
    }

    void uiDetachedWait()
    {
        QFETCH(int, ms);

        bool delivered = false;
        // A zero timer fires only when an event loop runs, so the flag proves that the wait
        // handles events, even for 0 ms. It has to be queued before the wait begins.
        QTimer::singleShot(0, this, [&delivered] { delivered = true; });
        QElapsedTimer timer;
        timer.start();
        Karvo::uiDetachedWait(ms);
        QVERIFY(delivered);
        // A wait lasts at least 10 ms: the row with 0 must take 10 or more, the row with 120 must
        // take 120 or more. There is no upper bound, so a slow machine does not fail the test.
        QVERIFY2(timer.elapsed() >= qMax(ms, 10), qPrintable(QString::number(timer.elapsed())));
    }

    void startDetached()
    {
        QTemporaryDir dir;
        qint64 pid = 0;
        // The shell writes its own process id under a temporary name and renames the file only
        // when it is complete, so the poll below cannot find pid.txt half written. The relative
        // names also prove that the working directory was applied.
        QVERIFY(Karvo::startDetached(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("echo $$ > pid.txt.tmp && mv pid.txt.tmp pid.txt") },
            dir.path(), &pid));
        QVERIFY(pid > 0);
        const QString written = dir.filePath(QStringLiteral("pid.txt"));
        // The started process runs on its own, so its file may appear some time after the call has
        // returned.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(written), 10000);
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().trimmed().toLongLong(), pid);

        // A program that does not exist has to be reported by the return value. This call also
        // leaves out the process id argument.
        QVERIFY(!Karvo::startDetached(dir.filePath(QStringLiteral("missing")), {}, dir.path()));
    }

    void localeCandidates_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QStringList>("candidates");

        QTest::newRow("language and country") << "de-DE" << QStringList { "de-DE", "de" };
        // Each candidate drops the last dash and what follows it: zh-Hant-TW, then zh-Hant, then
        // zh.
        QTest::newRow("three parts") << "zh-Hant-TW" << QStringList { "zh-Hant-TW", "zh-Hant", "zh" };
        QTest::newRow("language") << "en" << QStringList { "en" };
        // Cutting at a dash in first place would leave an empty name, so "-x" stays the sole
        // candidate.
        QTest::newRow("leading dash") << "-x" << QStringList { "-x" };
        // An underscore does not separate parts, so the locale is kept whole.
        QTest::newRow("underscore") << "de_DE" << QStringList { "de_DE" };
    }

    void localeCandidates()
    {
        QFETCH(QString, locale);
        QFETCH(QStringList, candidates);
        QCOMPARE(Karvo::localeCandidates(locale), candidates);
    }

    void checkMutualOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("reported");

        QTest::newRow("none set") << QStringList() << QStringList();
        QTest::newRow("one set") << QStringList { "--updater" } << QStringList();
        QTest::newRow("two set") << QStringList { "--updater", "--start-uninstaller" }
                                 << QStringList { "start-uninstaller", "updater" };
        // Both orders on the command line give the same report, which follows the list handed to
        // checkMutualOptions().
        QTest::newRow("list order") << QStringList { "--start-uninstaller", "--updater" }
                                    << QStringList { "start-uninstaller", "updater" };
        QTest::newRow("outside the list") << QStringList { "--updater", "--verbose" } << QStringList();
    }

    void checkMutualOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, reported);

        QCommandLineParser parser;
        parser.addOptions({ QCommandLineOption(QStringLiteral("start-uninstaller")),
            QCommandLineOption(QStringLiteral("updater")),
            QCommandLineOption(QStringLiteral("verbose")) });
        // The parser skips the first entry as the program name, so one is put in front of the
        // arguments under test.
        QVERIFY(parser.parse(QStringList { QStringLiteral("tolvane") } + arguments));
        QCOMPARE(Karvo::checkMutualOptions(parser,
            { QStringLiteral("start-uninstaller"), QStringLiteral("updater") }), reported);
    }

    void streamText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("written");

        QTest::newRow("local encoding") << QStringLiteral("gr\u00fc\u00dfe") << QStringLiteral("gr\u00fc\u00dfe").toLocal8Bit();
        // The explicit length of 5 keeps the zero and the letters after it in the string; the
        // output still ends before the zero.
        QTest::newRow("ends at a zero") << QString::fromLatin1("ab\0cd", 5) << QByteArray("ab");
    }

    // The using declaration is needed because argument-dependent lookup does not search Karvo for
    // a standard stream and a QString.
    void streamText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, written);

        using Karvo::operator<<;
        std::ostringstream stream;
        stream << text;
        QCOMPARE(QByteArray::fromStdString(stream.str()), written);
    }

    void calculateHash_data()
    {
        QTest::addColumn<int>("size");

        QTest::newRow("empty") << 0;
        QTest::newRow("one byte") << 1;
        // 1048577 bytes: if the file is read in pieces of 1 MiB, a last piece of a single byte has
        // to be added to the hash.
        QTest::newRow("one chunk and a byte") << 1024 * 1024 + 1;
    }

    void calculateHash()
    {
        QFETCH(int, size);

        // The contents differ from run to run. That is harmless, since the expected hash is
        // computed from the same array.
        QByteArray data(size, Qt::Uninitialized);
        for (char &byte : data)
            byte = char(QRandomGenerator::global()->bounded(256));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), qint64(size));
        // Closing writes out what QFile still buffers; without it the hash by path could see a
        // shorter file.
        file.close();

        const QByteArray expected = QCryptographicHash::hash(data, QCryptographicHash::Sha1);
        QCOMPARE(Karvo::calculateHash(path, QCryptographicHash::Sha1), expected);

        // The buffer reads from the array itself, so the array must stay alive and unchanged until
        // the hash is done.
        QBuffer buffer(&data);
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        QCOMPARE(Karvo::calculateHash(&buffer, QCryptographicHash::Sha1), expected);
    }

    void calculateHashMissingFile()
    {
        QTemporaryDir dir;
        // A file that cannot be opened gives an empty hash, while a read that fails later throws,
        // as calculateHashReadError() expects.
        QVERIFY(Karvo::calculateHash(dir.filePath(QStringLiteral("missing")),
            QCryptographicHash::Sha1).isEmpty());
    }

    void calculateHashReadError()
    {
        FailingDevice device;
        QVERIFY_THROWS_EXCEPTION(Karvo::Error, Karvo::calculateHash(&device, QCryptographicHash::Sha1));

        // Reading the start of a process's memory fails with an I/O error.
        const QString memory = QStringLiteral("/proc/self/mem");
        // Opening has to work for the read to be the step that fails, so systems without this file
        // skip the rest.
        if (!QFile(memory).open(QIODevice::ReadOnly))
            QSKIP("/proc/self/mem cannot be opened");
        try {
            Karvo::calculateHash(memory, QCryptographicHash::Sha1);
            QFAIL("no error for a failing read");
        } catch (const Karvo::Error &error) {
            // Just the start of the message is compared; the whole message is printed if it
            // differs.
            QVERIFY2(error.message().startsWith(QLatin1String("Cannot read \"/proc/self/mem\"")),
                qPrintable(error.message()));
        }
    }

    void replaceVariables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("replaced");

        // Traced: "@A@" becomes x, "@C@" is not in the table and becomes nothing, and the last
        // at-sign has no partner and stays, which gives "axbc@".
        QTest::newRow("known, unknown and unpaired") << "a@A@b@C@c@" << "axbc@";
        QTest::newRow("no at-sign") << "plain" << "plain";
        QTest::newRow("one at-sign") << "user@host" << "user@host";
        QTest::newRow("empty name") << "a@@b" << "ab";
        QTest::newRow("case-sensitive") << "@a@" << "";
        // The value of L looks like a variable itself but must come out as it is.
        QTest::newRow("values not scanned again") << "@L@" << "@A@";
    }

    void replaceVariables()
    {
        QFETCH(QString, text);
        QFETCH(QString, replaced);

        const QHash<QString, QString> table = {
            { QStringLiteral("A"), QStringLiteral("x") },
            { QStringLiteral("L"), QStringLiteral("@A@") }
        };
        QCOMPARE(Karvo::replaceVariables(table, text), replaced);
    }

    void replaceWindowsEnvironmentVariables()
    {
        qputenv("KARVO_TEST_SET", "v");
        qunsetenv("KARVO_TEST_UNSET");
        // The set variable gives v, the unset one gives nothing, and the lone percent sign at the
        // end is kept: "avbc%".
        QCOMPARE(Karvo::replaceWindowsEnvironmentVariables(
            QStringLiteral("a%KARVO_TEST_SET%b%KARVO_TEST_UNSET%c%")), QStringLiteral("avbc%"));
    }

    void parseCommandLineArgs()
    {
        // The arrays own writable bytes, as argv needs char pointers, and they must outlive the
        // call. The count of 2 leaves out the closing null.
        QByteArray program("/opt/tolvane");
        QByteArray word = QStringLiteral("gr\u00fc\u00dfe").toLocal8Bit();
        char *argv[] = { program.data(), word.data(), nullptr };
        QCOMPARE(Karvo::parseCommandLineArgs(2, argv),
            (QStringList { QStringLiteral("/opt/tolvane"), QStringLiteral("gr\u00fc\u00dfe") }));
    }

    void askForCredentials_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("shown");

        QTest::newRow("typed") << QByteArray("s3cret\n") << QByteArray("password=[s3cret] echo=1");
        QTest::newRow("rest of the line dropped") << QByteArray("s3cret more words\n")
                                                  << QByteArray("password=[s3cret] echo=1");
        // An empty password stands for closing the input instead of typing a line;
        // askForCredentials() branches on it.
        QTest::newRow("end of input") << QByteArray() << QByteArray("password=[] echo=1");
    }

    // Echo is off only while the password is read, and back on afterwards.
    void askForCredentials()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, shown);

        KarvoTest::PseudoTerminal terminal;
        QVERIFY2(reachPasswordPrompt(&terminal), terminal.output().constData());
        if (password.isEmpty())
            QVERIFY(terminal.sendEndOfInput());
        else
            QVERIFY(terminal.write(password));
        QVERIFY(terminal.waitForFinished());
        QCOMPARE(terminal.exitCode(), 0);

        const QByteArray output = terminal.output();
        QVERIFY2(output.contains("user=[alice] " + shown), output.constData());
        // The probe prints the password once itself, so a second occurrence would be the
        // terminal's echo.
        QVERIFY2(output.count("s3cret") <= 1, output.constData());
        // The user name, in contrast, has to be echoed; the terminal turns its newline into
        // "\r\n".
        QVERIFY2(output.contains("alice\r\n"), output.constData());
    }

    void askForCredentialsInterrupted()
    {
        KarvoTest::PseudoTerminal terminal;
        QVERIFY2(reachPasswordPrompt(&terminal), terminal.output().constData());
        QVERIFY(terminal.sendInterrupt());
        QVERIFY(terminal.waitForFinished());
        // The process has to end by the signal itself, not by an exit code. Echo is checked after
        // that, when the process can no longer restore it.
        QCOMPARE(terminal.exitSignal(), SIGINT);
        QVERIFY(terminal.waitForEcho(true, 0));
    }
};

// A Q_OBJECT class defined in a source file needs its moc output included after the class, hence
// the last line.
KARVO_TEST(TstGlobals)
#include "tst_globals.moc"
