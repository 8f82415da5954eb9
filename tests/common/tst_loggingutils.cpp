/*
 * Checks the logging handler on two levels. Message prefixes and verbosity steps are tested in
 * this process on the LoggingHandler singleton, while whatever depends on real output streams runs
 * in a separate probe process, with captured output or on a pseudo terminal. The probe gets a mode
 * word and the path of a log in a temporary directory; afterwards its output streams, its exit
 * state and that log are compared with the expected lines. Stamped lines are split into time and
 * text, so that texts can be compared exactly and times by bounds.
 */
#include "consoleprobe.h"
#include "pseudoterminal.h"
#include "testregistry.h"

#include <common/loggingutils.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using Karvo::LoggingHandler;

namespace {

struct StampedLine
{
    qint64 ms;
    QString text;
};

// The "[<ms>] <text>" lines of an output, in order.
QList<StampedLine> stampedLines(const QString &output)
{
    // Matched against one line at a time. "[12] Warning: careful " gives 12 and "Warning: careful
    // "; the blank at the end is kept, and consoleAndLog() relies on that.
    static const QRegularExpression stamped(QStringLiteral("^\\[(\\d+)\\] (.*)$"));
    QList<StampedLine> lines;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = stamped.match(line);
        // Lines without a stamp, such as the log's header or the empty piece after the last
        // newline, are skipped.
        if (match.hasMatch())
            lines.append({ match.captured(1).toLongLong(), match.captured(2) });
    }
    return lines;
}

QStringList texts(const QList<StampedLine> &lines)
{
    QStringList result;
    for (const StampedLine &line : lines)
        result.append(line.text);
    return result;
}

QString readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a test that cares whether the log exists has
    // to ask QFile::exists(), as fatalAborts() does.
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// The critical message is expected with file, line and function appended, the debug message "debug
// located" without them.
const QString located = QStringLiteral("Critical: located (source.cpp:42, void located())");

} // namespace

class TstLoggingUtils : public QObject
{
    Q_OBJECT

private slots:
    void trimAndPrepend_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");

        QTest::newRow("warning") << int(QtWarningMsg) << "text" << "Warning: text";
        QTest::newRow("critical") << int(QtCriticalMsg) << "text" << "Critical: text";
        QTest::newRow("fatal") << int(QtFatalMsg) << "text" << "Fatal: text";
        QTest::newRow("debug") << int(QtDebugMsg) << "text" << "text";
        QTest::newRow("info") << int(QtInfoMsg) << "text" << "text";
        // Just one trailing blank is cut: of the two in the next row one remains.
        QTest::newRow("one trailing blank") << int(QtDebugMsg) << "text " << "text";
        QTest::newRow("two trailing blanks") << int(QtDebugMsg) << "text  " << "text ";
        QTest::newRow("quoted word") << int(QtDebugMsg) << "\"word\"" << "word";
        // The order of the steps matters here: the blank goes first, which puts the closing quote
        // at the end, then the pair of quotes goes, then the prefix is added.
        QTest::newRow("quoted with blank") << int(QtWarningMsg) << "\"word\" " << "Warning: word";
        // A single quote is both the first and the last character, and the result is empty, not a
        // negative length.
        QTest::newRow("lone quote") << int(QtDebugMsg) << "\"" << "";
        QTest::newRow("quote at one end") << int(QtDebugMsg) << "\"word" << "\"word";
    }

    void trimAndPrepend()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        QCOMPARE(LoggingHandler::instance().trimAndPrepend(QtMsgType(type), message), expected);
    }

    void verbosityLevelSteps_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("expected");

        // Levels run from 0 to 2; a step beyond either end leaves the value as it is.
        QTest::newRow("up from silent") << 0 << true << 1;
        QTest::newRow("up from verbose") << 1 << true << 2;
        QTest::newRow("up at the top") << 2 << true << 2;
        QTest::newRow("down from the top") << 2 << false << 1;
        QTest::newRow("down at silent") << 0 << false << 0;
    }

    void verbosityLevelSteps()
    {
        QFETCH(int, start);
        QFETCH(bool, up);
        QFETCH(int, expected);

        // Steps a local value, so the singleton keeps the Silent level that setVerboseClamps()
        // expects at its start.
        auto level = LoggingHandler::VerbosityLevel(start);
        if (up)
            level++;
        else
            level--;
        QCOMPARE(int(level), expected);
    }

    void setVerboseClamps()
    {
        LoggingHandler &handler = LoggingHandler::instance();
        QCOMPARE(handler.verboseLevel(), LoggingHandler::Silent);
        handler.setVerbose(false);
        QCOMPARE(handler.verboseLevel(), LoggingHandler::Silent);
        QVERIFY(!handler.isVerbose());
        // Three raises for two steps: 0, 1, 2 and again 2. Had the third one been counted, the two
        // calls with false below would end at 1 and not at Silent.
        for (int i = 0; i < 3; ++i)
            handler.setVerbose(true);
        QCOMPARE(handler.verboseLevel(), LoggingHandler::VeryVerbose);
        QVERIFY(handler.isVerbose());
        handler.setVerbose(false);
        handler.setVerbose(false);
        QCOMPARE(handler.verboseLevel(), LoggingHandler::Silent);
    }

    void consoleAndLog_data()
    {
        QTest::addColumn<int>("verbosity");
        QTest::addColumn<QStringList>("console");

        // At level 0 the console lacks "details" and "debug located"; the log holds both at either
        // level.
        QTest::newRow("silent") << 0
            << QStringList { "Warning: careful ", "quoted", located };
        QTest::newRow("verbose") << 1
            << QStringList { "details", "Warning: careful ", "quoted", located, "debug located" };
    }

    void consoleAndLog()
    {
        QFETCH(int, verbosity);
        QFETCH(QStringList, console);

        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));
        const ProbeRun run = runProbe({ QStringLiteral("log"), QString::number(verbosity), log });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        // Compares the whole error stream, so a message that lands there and not on standard
        // output fails the test too.
        QCOMPARE(run.err.trimmed(), QStringLiteral("flush=1"));

        // Redirected output: no progress line, nothing of the dropped message.
        QVERIFY2(!run.out.contains(QLatin1String("progress")), qPrintable(run.out));
        QVERIFY2(!run.out.contains(QLatin1String("propagateSizeHints")), qPrintable(run.out));
        const QList<StampedLine> printed = stampedLines(run.out);
        QCOMPARE(texts(printed), console);

        const QString content = readFile(log);
        // The header of 37 asterisks has to open the file, with the first stamped line directly
        // below it.
        QVERIFY2(QRegularExpression(QStringLiteral("\\A\\*{37} Invoked: [^\\n]+\\n\\[")).match(content).hasMatch(),
            qPrintable(content));
        const QList<StampedLine> logged = stampedLines(content);
        QCOMPARE(texts(logged), (QStringList { "details", "Warning: careful ", "quoted", located,
            "debug located" }));

        // The count starts with the first stamped line, not the dropped one.
        QVERIFY2(logged.at(0).ms < 300, qPrintable(content));
        // Both indexes exist, because the comparison of the texts above leaves the test on any
        // other list.
        QVERIFY2(logged.at(1).ms >= 250, qPrintable(content));
    }

    void progressOnTerminal()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));
        KarvoTest::PseudoTerminal terminal;
        QVERIFY(terminal.start(consoleProbe(), { QStringLiteral("log"), QStringLiteral("0"), log }));
        QVERIFY(terminal.waitForFinished(20000));
        QCOMPARE(terminal.exitCode(), 0);

        const QByteArray out = terminal.output();
        // The carriage return is followed at once by the bracket of a stamped line: the next
        // message overwrites the progress text in its row instead of starting a new one.
        QVERIFY2(out.contains("progress 50%\r["), out.constData());
        QVERIFY(!readFile(log).contains(QLatin1String("progress")));
    }

    // Lines of different threads never interleave, and none is lost.
    void concurrentThreads()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));
        const ProbeRun run = runProbe({ QStringLiteral("threads"), log });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);

        static const QRegularExpression line(
            QStringLiteral("^\\[\\d+\\] thread (\\d) line (\\d+) of a longer text$"));
        // The log is taken from its second line on, since its header would not match the strict
        // pattern; the console output has no header.
        for (const QString &output : { run.out, readFile(log).section(QLatin1Char('\n'), 1) }) {
            QSet<QString> seen;
            const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            for (const QString &text : lines) {
                const QRegularExpressionMatch match = line.match(text);
                QVERIFY2(match.hasMatch(), qPrintable(text));
                seen.insert(match.captured(1) + QLatin1Char(':') + match.captured(2));
            }
            // The number of lines reveals lost or extra ones, the number of distinct "thread:line"
            // keys reveals a line that was written twice while another got lost.
            QCOMPARE(lines.size(), 1000);
            QCOMPARE(seen.size(), 1000);
        }
    }

    void fatalAborts()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("InstallationLog.txt"));
        const ProbeRun run = runProbe({ QStringLiteral("fatal"), log });
        QVERIFY(run.finished);
        // Qt aborts the process after a fatal message, so the exit status tells the outcome here
        // and not an exit code.
        QCOMPARE(run.exitStatus, QProcess::CrashExit);
        QVERIFY2(run.out.contains(QRegularExpression(QStringLiteral("^\\[\\d+\\] Fatal: boom$"),
            QRegularExpression::MultilineOption)), qPrintable(run.out));
        QVERIFY2(run.err.contains(QLatin1String("boom")), qPrintable(run.err));
        QVERIFY(!QFile::exists(log));
    }
};

KARVO_TEST(TstLoggingUtils)
#include "tst_loggingutils.moc"
