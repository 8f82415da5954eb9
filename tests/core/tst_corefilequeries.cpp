/*
 * Exercises the query functions of PackageManagerCore: finding files and libraries, reading and
 * testing files, looking up operations and file extensions, and reading a line from the console.
 * The file tests build small trees in a QTemporaryDir and compare the answers with paths below it.
 * The console test instead starts a separate probe program on a pseudo terminal, types into it and
 * compares the result lines it prints. One embedded configuration is set up before the first test
 * and kept until after the last.
 */
#include "embeddedconfig.h"
#include "fixturefiles.h"
#include "pseudoterminal.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <common/loggingutils.h>
#include <core/packagemanagercore.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Karvo::PackageManagerCore;
using KarvoTest::EmbeddedConfig;
using KarvoTest::writeFile;

namespace {

// Makes the fixture tree: names ending in "/" are directories.
bool makeTree(const QString &root, const QStringList &entries)
{
    // Entries are made in the given order and the first failure ends the loop, leaving the earlier
    // ones in place. Rows such as "a/tool" do not list "a/" first, so they rely on writeFile() to
    // make the parent directory.
    for (const QString &entry : entries) {
        const QString path = root + QLatin1Char('/') + entry;
        if (entry.endsWith(QLatin1Char('/')) ? !QDir().mkpath(path) : !writeFile(path))
            return false;
    }
    return true;
}

QString coreProbe()
{
    // TOLVANE_BINARY_DIR has to be a string literal, since it is joined with the rest at compile
    // time. The probe program must have been built at this place before the console test runs.
    return QStringLiteral(TOLVANE_BINARY_DIR "/tests/core/serviceprobe/serviceprobe");
}

// The probe's result lines, without the terminal's line ends.
QStringList resultLines(const QByteArray &output)
{
    QStringList lines;
    for (const QByteArray &line : output.split('\n')) {
        // A terminal turns "\n" into "\r\n" on output, so splitting leaves "line=abcd\r", which
        // becomes "line=abcd" here.
        const QByteArray trimmed = line.endsWith('\r') ? line.chopped(1) : line;
        // The prompt and the echo of typed text are dropped because they lack these prefixes.
        // Error lines are kept, so a read that fails in the probe appears in the comparison.
        if (trimmed.startsWith("line=") || trimmed.startsWith("error="))
            lines.append(QString::fromUtf8(trimmed));
    }
    return lines;
}

} // namespace

class tst_CoreFileQueries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_config.reset(new EmbeddedConfig(KarvoTest::installerConfig()));
        // If this check fails, Qt Test skips the test functions and goes straight to
        // cleanupTestCase().
        QVERIFY2(m_config->isValid(), qPrintable(m_config->errorString()));
    }

    void cleanupTestCase()
    {
        m_config.reset();
    }

    void findPath_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("found");

        // Many rows create just one of these three directories, so the search also has to pass
        // over paths that do not exist.
        const QStringList abc = { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") };
        QTest::newRow("no directories") << QStringList { QStringLiteral("a/tool") } << QStringLiteral("tool")
                                        << QStringList() << QString();
        QTest::newRow("a matching directory is ignored")
            << QStringList { QStringLiteral("a/tool/"), QStringLiteral("b/tool") } << QStringLiteral("tool")
            << abc << QStringLiteral("b/tool");
        // Both b and c hold a match. The order of the search paths decides, so b wins although c
        // was created first.
        QTest::newRow("first directory with a match")
            << QStringList { QStringLiteral("c/"), QStringLiteral("b/tool.sh"), QStringLiteral("c/tool.sh") }
            << QStringLiteral("tool.*") << abc << QStringLiteral("b/tool.sh");
        // The result carries the file's own spelling, "Tool", and not the one asked for.
        QTest::newRow("any case") << QStringList { QStringLiteral("b/Tool") } << QStringLiteral("tool")
                                  << abc << QStringLiteral("b/Tool");
        QTest::newRow("hidden file") << QStringList { QStringLiteral("a/.tool") } << QStringLiteral(".tool")
                                     << abc << QStringLiteral("a/.tool");
        QTest::newRow("no match") << QStringList { QStringLiteral("a/other") } << QStringLiteral("tool")
                                  << abc << QString();
    }

    void findPath()
    {
        QFETCH(QStringList, tree);
        QFETCH(QString, name);
        QFETCH(QStringList, paths);
        QFETCH(QString, found);

        QTemporaryDir root;
        QVERIFY(makeTree(root.path(), tree));
        // The rows hold relative names because the temporary directory is known only at run time.
        for (QString &path : paths)
            path = root.filePath(path);
        // An empty found means that no match is expected. It must stay empty and not be joined to
        // the root, which would give a path.
        QCOMPARE(PackageManagerCore::findPath(name, paths), found.isEmpty() ? QString() : root.filePath(found));
    }

    void findLibrary_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QString>("found");

        // Directory order matters only among files of one kind: the shared library in b is
        // preferred to the static one in a, which is searched first.
        QTest::newRow("a later shared library before an earlier static one")
            << QStringList { QStringLiteral("a/libz.a"), QStringLiteral("b/libz.so") } << QStringLiteral("b/libz.so");
        QTest::newRow("static library") << QStringList { QStringLiteral("b/libz.a") } << QStringLiteral("b/libz.a");
        // Asking for "z" needs the "lib" prefix and the exact name, so neither "libzz.so" nor
        // "z.so" will do.
        QTest::newRow("other names") << QStringList { QStringLiteral("a/libzz.so"), QStringLiteral("a/z.so") }
                                     << QString();
    }

    void findLibrary()
    {
        QFETCH(QStringList, tree);
        QFETCH(QString, found);

        QTemporaryDir root;
        QVERIFY(makeTree(root.path(), tree));
        const QStringList paths = { root.filePath(QStringLiteral("a")), root.filePath(QStringLiteral("b")) };
        QCOMPARE(PackageManagerCore::findLibrary(QStringLiteral("z"), paths),
                 found.isEmpty() ? QString() : root.filePath(found));
    }

    void readFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<QString>("text");

        // The single byte e9 is the same character that UTF-8 writes as c3 a9 in the next row, so
        // each row passes only if the named codec is really used.
        QTest::newRow("latin-1") << QByteArray("caf\xe9") << QStringLiteral("ISO-8859-1") << QStringLiteral("caf\u00e9");
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9\n") << QStringLiteral("UTF-8") << QStringLiteral("caf\u00e9\n");
        // A codec that is not known gives an empty string, even though the file itself is
        // readable.
        QTest::newRow("unknown codec") << QByteArray("text") << QStringLiteral("no-such-codec") << QString();
    }

    void readFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, codec);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("file"));
        QVERIFY(writeFile(path, content));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});
        QTEST(core->readFile(path, codec), "text");
        // A missing file gives an empty string as well, whichever codec the row names.
        QCOMPARE(core->readFile(dir.filePath(QStringLiteral("missing")), codec), QString());
    }

    void fileExists()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file"))));
        // QFile::link() takes the target first. "missing" is never created, so the link exists but
        // leads nowhere.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("dangling"))));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});

        QVERIFY(core->fileExists(dir.filePath(QStringLiteral("file"))));
        QVERIFY(core->fileExists(dir.path()));
        QVERIFY(!core->fileExists(dir.filePath(QStringLiteral("missing"))));
        // The link is followed, so the answer depends on its target and not on the link's own
        // entry.
        QVERIFY(!core->fileExists(dir.filePath(QStringLiteral("dangling"))));
    }

    void operationExists()
    {
        auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});
        QVERIFY(core->operationExists(QStringLiteral("Copy")));
        // Operation names are case-sensitive, unlike the file names in findPath().
        QVERIFY(!core->operationExists(QStringLiteral("copy")));
        QVERIFY(!core->operationExists(QStringLiteral("Nope")));
    }

    // The settings file is found relative to the current directory.
    void isFileExtensionRegistered()
    {
        QTemporaryDir dir;
        // The section name has a leading dot, while the extension is passed without one.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("HKEY_CLASSES_ROOT")), "[.tvx]\nDefault=Viewer\n"));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});
        // Asked before the directory change, when the settings file is not yet in the current
        // directory.
        QVERIFY(!core->isFileExtensionRegistered(QStringLiteral("tvx")));

        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        // The answers are stored and checked only after the old directory is restored. A failing
        // QVERIFY returns at once and would otherwise leave later tests in a temporary directory
        // that is about to be removed.
        const bool registered = core->isFileExtensionRegistered(QStringLiteral("tvx"));
        const bool other = core->isFileExtensionRegistered(QStringLiteral("txt"));
        QVERIFY(QDir::setCurrent(previous));
        QVERIFY(registered);
        QVERIFY(!other);
    }

    // Under ctest the output is a pipe: a command-line run cannot ask, a
    // graphical one does not read at all.
    void readConsoleLineRedirected()
    {
        if (!Karvo::LoggingHandler::instance().outputRedirected())
            QSKIP("Needs the test's output redirected, as under ctest.");

        const auto graphical = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {});
        QCOMPARE(graphical->readConsoleLine(QStringLiteral("Your answer:")), QString());

        // The third argument makes this a command-line core, which must throw where the graphical
        // one returned an empty string.
        const auto commandLine = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {}, true);
        try {
            commandLine->readConsoleLine();
            // Reached only if the call above returned normally; QFAIL then records the failure and
            // leaves the test.
            QFAIL("No error was thrown.");
        } catch (const Karvo::Error &error) {
            QCOMPARE(error.message(),
                QStringLiteral("User input is required but the output device is not associated with a terminal."));
        }
    }

    void readConsoleLine_data()
    {
        QTest::addColumn<QByteArray>("typed");
        QTest::addColumn<int>("maxlen");
        QTest::addColumn<QStringList>("lines");

        // The probe prints a null string as "(null)" and an empty one as nothing, which keeps the
        // end of input apart from an empty line. Other text is percent-encoded, so a space appears
        // as %20.
        const QString null = QStringLiteral("line=(null)");
        // A maxlen of 0 sets no limit: all eleven characters arrive in one read.
        QTest::newRow("a line") << QByteArray("hello world\n") << 0
                                << QStringList { QStringLiteral("line=hello%20world"), null };
        // What exceeds the limit is not lost: the first read takes "abcd" and the second gets the
        // remaining "ef".
        QTest::newRow("at most maxlen characters") << QByteArray("abcdef\n") << 4
                                                  << QStringList { QStringLiteral("line=abcd"), QStringLiteral("line=ef") };
        // The first character takes two bytes in UTF-8 but counts as one, so a maxlen of 1 must
        // not split it.
        QTest::newRow("characters, not bytes") << QByteArray("\xc3\xa9x\n") << 1
                                              << QStringList { QStringLiteral("line=%C3%A9"), QStringLiteral("line=x") };
        QTest::newRow("empty line, then end of input") << QByteArray("\n") << 0
                                                      << QStringList { QStringLiteral("line="), null };
        QTest::newRow("end of input at once") << QByteArray() << 0 << QStringList { null, null };
    }

    void readConsoleLine()
    {
        QFETCH(QByteArray, typed);
        QFETCH(int, maxlen);

        KarvoTest::PseudoTerminal terminal;
        // The last argument asks for two reads, which is why each row expects two lines.
        QVERIFY(terminal.start(coreProbe(), { QStringLiteral("readline"), QString::number(maxlen),
                                              QStringLiteral("2") }));
        // Typing starts only after the prompt has appeared, so the probe is known to be up and
        // waiting.
        QVERIFY2(terminal.waitForOutput("Your answer:"), terminal.output().constData());
        // With nothing typed, the end of input is the first thing the probe meets.
        if (!typed.isEmpty())
            QVERIFY(terminal.write(typed));
        QVERIFY(terminal.sendEndOfInput());
        // The exit code and the full output are looked at only once the probe has ended; until
        // then lines could still be on their way.
        QVERIFY2(terminal.waitForFinished(), terminal.output().constData());
        QCOMPARE(terminal.exitCode(), 0);
        QTEST(resultLines(terminal.output()), "lines");
    }

private:
    std::unique_ptr<EmbeddedConfig> m_config;
};

KARVO_TEST(tst_CoreFileQueries)
#include "tst_corefilequeries.moc"
