/*
 * Tests a resource compiler by running it as a separate program: its exit codes and messages, its
 * binary output against that of Qt's own rcc, and the trees read back from its output. A test
 * writes its input files and a .qrc collection into a temporary directory and starts the program
 * there through run(), so that relative names in arguments and collections resolve to those files.
 * Results are then read from the captured streams or from the output file. The comparisons with
 * Qt's rcc are skipped when that program is not executable at its fixed path.
 */
#include "rccfixtures.h"
#include "rccimage.h"
#include "testregistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QResource>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Fixed at build time, so the driver has to be built in the same build tree before these tests
// run.
const QString Driver = QStringLiteral(TOLVANE_BINARY_DIR "/tests/tools/rccdriver/rccdriver");
// One fixed install location. Where rcc lives elsewhere, oracleAvailable() is false and the
// comparisons are skipped.
const QString Oracle = QStringLiteral("/usr/lib/qt6/libexec/rcc");
// Format version 1 with zlib at its own default level, as ours compresses.
const QStringList OracleBinary = { QStringLiteral("--format-version"), QStringLiteral("1"),
    QStringLiteral("--no-zstd"), QStringLiteral("--compress-algo"), QStringLiteral("zlib"),
    QStringLiteral("-binary") };

struct Run
{
    // Stays -1 when the program did not end normally. The tests expect 0 or 1, so such a run
    // cannot pass as a result.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and returns its exit code with standard output and standard error kept
// apart.
Run run(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    Run result;
    // The wait fails if the program cannot be started or needs more than two minutes; a crash
    // shows in exitStatus(). All of these return the untouched result with empty streams, and the
    // QProcess destructor kills a program that is still running.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// A file that cannot be opened reads as empty, the same as an empty file. Callers for whom this
// matters must check for it, or two missing outputs would compare equal.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Content named by a fixture kind, the same in every run.
QByteArray content(const QString &kind)
{
    if (kind == QLatin1String("repeated"))
        return QByteArray(100, 'x');
    if (kind == QLatin1String("random"))
        return randomBytes(3, 100);
    // 1000 bytes whose qCompress output takes the size after "fit".
    if (kind.startsWith(QLatin1String("fit")))
        return contentCompressingTo(1000, kind.mid(3).toInt());
    // Any other kind becomes a short text containing its own name, so different kinds give
    // different bytes: "text" gives "text for text" and a line break. oracleRegistered() relies on
    // this when it passes a path.
    return "text for " + kind.toUtf8() + '\n';
}

bool oracleAvailable()
{
    return QFileInfo(Oracle).isExecutable();
}

} // namespace

// The class has no fields and each test slot creates its own files, so the slots can run alone or
// in any order.
class TstRcc : public QObject
{
    Q_OBJECT

private slots:
    // Every errorParts entry must occur in standard error and every outputParts entry in standard
    // output, while no outputAbsent entry may occur in standard output. Since these are
    // substrings, what the program prints before ": Missing output name" is left open.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("errorParts");
        QTest::addColumn<QStringList>("outputParts");
        QTest::addColumn<QStringList>("outputAbsent");

        const QString usage = QStringLiteral("  [options] <inputs>\n\nOptions:\n");
        // The version is that of the Qt headers this test is compiled with, so driver and test
        // must be built against the same Qt.
        const QString version =
            QStringLiteral("Qt Resource Compiler version %1\n").arg(QLatin1String(QT_VERSION_STR));

        QTest::newRow("no arguments") << QStringList() << 1
                                      << QStringList({ "Qt resource compiler\n", usage })
                                      << QStringList() << QStringList();
        // Asking for the version ends with exit code 1 and prints to standard error, even with a
        // valid collection on the command line.
        QTest::newRow("-version") << QStringList({ "-version", "c.qrc" }) << 1
                                  << QStringList(version) << QStringList() << QStringList();
        QTest::newRow("-v") << QStringList("-v") << 1 << QStringList(version) << QStringList()
                            << QStringList();
        QTest::newRow("-help") << QStringList({ "-help", "c.qrc" }) << 1 << QStringList(usage)
                               << QStringList() << QStringList();
        QTest::newRow("-o last") << QStringList({ "c.qrc", "-o" }) << 1
                                 << QStringList({ ": Missing output name\n", usage })
                                 << QStringList() << QStringList();
        QTest::newRow("-name last") << QStringList({ "c.qrc", "-name" }) << 1
                                    << QStringList(": Missing target name\n") << QStringList()
                                    << QStringList();
        QTest::newRow("-root last") << QStringList({ "c.qrc", "-root" }) << 1
                                    << QStringList(": Missing root path\n") << QStringList()
                                    << QStringList();
        QTest::newRow("-compress last") << QStringList({ "c.qrc", "-compress" }) << 1
                                        << QStringList(": Missing compression level\n")
                                        << QStringList() << QStringList();
        QTest::newRow("-threshold last") << QStringList({ "c.qrc", "-threshold" }) << 1
                                         << QStringList(": Missing compression threshold\n")
                                         << QStringList() << QStringList();
        QTest::newRow("relative root") << QStringList({ "-root", "x", "c.qrc" }) << 1
                                       << QStringList({ ": Root must start with a /\n", usage })
                                       << QStringList() << QStringList();
        QTest::newRow("unknown option") << QStringList({ "-zzz", "c.qrc" }) << 1
                                        << QStringList({ ": Unknown option: '-zzz'\n", usage })
                                        << QStringList() << QStringList();
        // The option refused in the row above is no error together with -project: the exit code is
        // 0 and the listing still goes to standard output. The file a.txt is one of the fixtures
        // commandLine() writes.
        QTest::newRow("project despite unknown option")
            << QStringList({ "-project", "-zzz" }) << 0 << QStringList()
            << QStringList({ "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource>\n",
                   "<file>./a.txt</file>\n", "</qresource>\n</RCC>\n" })
            << QStringList();
        QTest::newRow("missing input") << QStringList("nothere.qrc") << 1
                                       << QStringList(": File does not exist 'nothere.qrc'")
                                       << QStringList() << QStringList();
        QTest::newRow("no input") << QStringList("-binary") << 1 << QStringList(usage)
                                  << QStringList() << QStringList();
        // Characters that cannot be part of a C++ identifier become underscores, one for one:
        // "my-lib!" turns into "my_lib_" in both function names.
        QTest::newRow("init name") << QStringList({ "-name", "my-lib!", "c.qrc" }) << 0
                                   << QStringList()
                                   << QStringList({ "int QT_MANGLE_NAMESPACE(qInitResources_my_lib_)()",
                                          "int QT_MANGLE_NAMESPACE(qCleanupResources_my_lib_)()" })
                                   << QStringList();
        // The option is a toggle. Given once it removes the namespace macros from the generated
        // code; given twice, as in the next row, it brings them back.
        QTest::newRow("-namespace once")
            << QStringList({ "-namespace", "c.qrc" }) << 0 << QStringList()
            << QStringList({ "int qInitResources()\n", "    qRegisterResourceData\n" })
            << QStringList({ "QT_BEGIN_NAMESPACE", "QT_MANGLE_NAMESPACE" });
        QTest::newRow("-namespace twice")
            << QStringList({ "-namespace", "-namespace", "c.qrc" }) << 0 << QStringList()
            << QStringList({ "QT_BEGIN_NAMESPACE\n", "int QT_MANGLE_NAMESPACE(qInitResources)()\n",
                   "    QT_PREPEND_NAMESPACE(qRegisterResourceData)\n" })
            << QStringList();
        // The collection m.qrc names a.txt, a missing file and a.txt again under an alias. The
        // missing file leaves an empty line and an error message but does not change the exit
        // code, and the third line shows the source file, not the alias "d/x".
        QTest::newRow("list mode") << QStringList({ "-list", "m.qrc" }) << 0
                                   << QStringList("RCC: Error in 'm.qrc': Cannot find file 'missing.txt'\n")
                                   << QStringList("a.txt\n\na.txt\n") << QStringList();
        // Progress messages go to standard error, which keeps standard output free for generated
        // output.
        QTest::newRow("verbose")
            << QStringList({ "-verbose", "-binary", "-o", "out.rcc", "c.qrc" }) << 0
            << QStringList({ "Qt resource compiler\nProcessing 1 files [0]\nInterpreting c.qrc\n"
                             "Outputting code\n" })
            << QStringList() << QStringList();
        // No fixture creates the folder nodir, so the open fails. The system's reason after the
        // last colon is not compared.
        QTest::newRow("output cannot be opened")
            << QStringList({ "-binary", "-o", "nodir/out.rcc", "c.qrc" }) << 1
            << QStringList("Unable to open nodir/out.rcc for writing: ") << QStringList()
            << QStringList();
        QTest::newRow("collection error") << QStringList({ "-binary", "bad.qrc" }) << 1
                                          << QStringList("RCC Parse Error: 'bad.qrc' Line: 1")
                                          << QStringList() << QStringList();
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, errorParts);
        QFETCH(QStringList, outputParts);
        QFETCH(QStringList, outputAbsent);

        QTemporaryDir dir;
        // All four files are written for every row, whichever of them its arguments name. A run
        // with -project therefore finds them all.
        QVERIFY(writeFixture(dir.filePath(QStringLiteral("a.txt")), "hello"));
        QVERIFY(writeFixture(dir.filePath(QStringLiteral("c.qrc")),
            "<RCC><qresource><file>a.txt</file></qresource></RCC>"));
        QVERIFY(writeFixture(dir.filePath(QStringLiteral("m.qrc")),
            "<RCC><qresource><file>a.txt</file><file>missing.txt</file>"
            "<file alias=\"d/x\">a.txt</file></qresource></RCC>"));
        QVERIFY(writeFixture(dir.filePath(QStringLiteral("bad.qrc")), "<RCC><RCC/></RCC>"));

        const Run result = run(Driver, arguments, dir.path());
        const QString out = QString::fromLocal8Bit(result.out);
        const QString err = QString::fromLocal8Bit(result.err);
        // Compared first: a driver that could not be started fails here with -1 instead of with a
        // puzzling missing text.
        QCOMPARE(result.exitCode, exitCode);
        for (const QString &part : errorParts)
            QVERIFY2(err.contains(part), qPrintable(err));
        for (const QString &part : outputParts)
            QVERIFY2(out.contains(part), qPrintable(out));
        for (const QString &part : outputAbsent)
            QVERIFY2(!out.contains(part), qPrintable(out));
    }

    // An entry of files has the form name:kind, where the kind is turned into bytes by content().
    // The options are given to both compilers.
    void oracleIdentical_data()
    {
        QTest::addColumn<QString>("collection");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("options");

        QTest::newRow("empty collection") << "<RCC><qresource/></RCC>" << QStringList()
                                          << QStringList();
        QTest::newRow("repeated byte") << "<RCC><qresource><file>r.bin</file></qresource></RCC>"
                                       << QStringList("r.bin:repeated") << QStringList();
        QTest::newRow("random bytes") << "<RCC><qresource><file>x.bin</file></qresource></RCC>"
                                      << QStringList("x.bin:random") << QStringList();
        QTest::newRow("prefix")
            << "<RCC><qresource prefix=\"/a/b/c\"><file>t.txt</file></qresource></RCC>"
            << QStringList("t.txt:text") << QStringList();
        // The alias climbs above the top of the tree. No expected place is spelled out; both
        // compilers have to settle on the same one.
        QTest::newRow("alias")
            << "<RCC><qresource><file alias=\"../../x.png\">t.txt</file></qresource></RCC>"
            << QStringList("t.txt:text") << QStringList();
        // A language without a country, while the next row gives both.
        QTest::newRow("lang de")
            << "<RCC><qresource lang=\"de\"><file>t.txt</file></qresource></RCC>"
            << QStringList("t.txt:text") << QStringList();
        QTest::newRow("lang de_DE")
            << "<RCC><qresource lang=\"de_DE\"><file>t.txt</file></qresource></RCC>"
            << QStringList("t.txt:text") << QStringList();
        QTest::newRow("root") << "<RCC><qresource><file>t.txt</file></qresource></RCC>"
                              << QStringList("t.txt:text") << QStringList({ "-root", "/r/s" });
        // 1000 bytes that compress to 1005 save (1000 - 1005) / 1000 = -0.5 percent. Cut to a
        // whole number this is 0 and reaches the threshold 0, uncut it does not, so the row shows
        // whether both compilers round alike.
        QTest::newRow("saving -0.5 percent")
            << "<RCC><qresource><file threshold=\"0\">f.bin</file></qresource></RCC>"
            << QStringList("f.bin:fit1005") << QStringList();
        // Here 1010 compressed bytes give exactly -1 percent, which is below the threshold 0 with
        // or without rounding. The threshold comes from the command line instead of the file
        // element.
        QTest::newRow("saving -1 percent")
            << "<RCC><qresource><file>f.bin</file></qresource></RCC>"
            << QStringList("f.bin:fit1010") << QStringList({ "-threshold", "0" });
        // The file asks for level 9 while the command line turns compression off, so both
        // compilers must let the same one win.
        QTest::newRow("no compression")
            << "<RCC><qresource><file compress=\"9\">r.bin</file></qresource></RCC>"
            << QStringList("r.bin:repeated") << QStringList("-no-compress");
        // The prefix has no leading slash, and the alias adds folders that exist nowhere on disk:
        // p, q and r have to be created in the tree above s.bin.
        QTest::newRow("nested directories")
            << "<RCC><qresource prefix=\"p\"><file alias=\"q/r/s.bin\">r.bin</file></qresource>"
               "</RCC>"
            << QStringList("r.bin:repeated") << QStringList();
    }

    // Compiles the same collection with both programs in the same folder and expects identical
    // files, down to the last byte.
    void oracleIdentical()
    {
        if (!oracleAvailable())
            QSKIP("The toolkit's resource compiler is not installed");
        QFETCH(QString, collection);
        QFETCH(QStringList, files);
        QFETCH(QStringList, options);

        QTemporaryDir dir;
        for (const QString &file : files) {
            // "f.bin:fit1005" is cut at the colon into the name "f.bin" and the kind "fit1005".
            const QString name = file.section(QLatin1Char(':'), 0, 0);
            const QByteArray bytes = content(file.section(QLatin1Char(':'), 1));
            // Stops a row whose kind yields no bytes, which would otherwise quietly compare the
            // results for an empty file.
            QVERIFY(!bytes.isEmpty());
            QVERIFY(writeFixture(dir.filePath(name), bytes));
        }
        QVERIFY(writeFixture(dir.filePath(QStringLiteral("c.qrc")), collection.toUtf8()));

        // The format options go to the oracle alone, bringing it to the format our driver writes
        // with just -binary. Without them newer defaults could make the files differ.
        const Run theirs = run(Oracle,
            OracleBinary + options + QStringList({ "-o", "theirs.rcc", "c.qrc" }), dir.path());
        QVERIFY2(theirs.exitCode == 0, theirs.err.constData());
        const Run ours =
            run(Driver, QStringList("-binary") + options + QStringList({ "-o", "ours.rcc", "c.qrc" }),
                dir.path());
        QVERIFY2(ours.exitCode == 0, ours.err.constData());

        const QByteArray expected = readFile(dir.filePath(QStringLiteral("theirs.rcc")));
        // An unreadable output also reads as empty, so without this check two missing files would
        // count as identical.
        QVERIFY(!expected.isEmpty());
        // Compared as hexadecimal text, which differs exactly when the bytes do and stays readable
        // in a failure message.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("ours.rcc"))).toHex(), expected.toHex());
    }

    void oracleRegistered_data()
    {
        QTest::addColumn<QStringList>("options");

        QTest::newRow("defaults") << QStringList();
        QTest::newRow("threshold 0") << QStringList({ "-threshold", "0" });
        // A file would have to shrink to nothing to save 100 percent, so this row stands for
        // compression that is tried but does not pay.
        QTest::newRow("threshold 100") << QStringList({ "-threshold", "100" });
        QTest::newRow("no compression") << QStringList("-no-compress");
        QTest::newRow("level 1 with root") << QStringList({ "-compress", "1", "-root", "/top" });
    }

    // Compares the outputs for a larger collection by meaning and not byte for byte: both files
    // are registered with QResource and must show the same tree, sizes, algorithms and contents.
    // After that the stored names and the total sizes are compared.
    void oracleRegistered()
    {
        if (!oracleAvailable())
            QSKIP("The toolkit's resource compiler is not installed");
        QFETCH(QStringList, options);

        // Several directories holding files of equal names and every kind of
        // content, some in a group with a prefix and a language.
        QTemporaryDir dir;
        QByteArray collection = "<RCC><qresource>";
        const QStringList names = { "data.bin", "readme.txt", "a", "ab", "b", "empty" };
        // Six folders with six names each give 36 files. For d = 3 and f = 4 the path is
        // "d3/sub1/b".
        for (int d = 0; d < 6; ++d) {
            for (int f = 0; f < names.size(); ++f) {
                const QString path = QStringLiteral("d%1/sub%2/%3").arg(d).arg(d % 2).arg(names.at(f));
                QByteArray bytes;
                // The sum spreads the four kinds across folders and names, so a name has different
                // content from folder to folder. Even the file called "empty" is not always empty:
                // with d = 0 and f = 5 the sum leaves 1, which gives 500 letters.
                switch ((d + f) % 4) {
                case 0:
                    // Since f stays below 10, d * 10 + f is different for every file: d = 2 and f
                    // = 2 give 22, with a length of 200 + 74 = 274 bytes.
                    bytes = randomBytes(quint32(d * 10 + f), 200 + 37 * d);
                    break;
                case 1:
                    bytes = QByteArray(500 + d, char('a' + f));
                    break;
                case 2:
                    // The path begins with "d" and so matches none of the named kinds; content()
                    // returns a line of text with the path in it, and repeating it five times
                    // gives zlib something to shorten.
                    bytes = content(path).repeated(5);
                    break;
                default:
                    break;
                }
                QVERIFY(writeFixture(dir.filePath(path), bytes));
                collection += "<file>" + path.toUtf8() + "</file>";
            }
        }
        // The second group stores two of the files again under the prefix "extra" and other names,
        // so the same source appears at two places in the tree.
        collection += "</qresource><qresource prefix=\"extra\"><file alias=\"d0/a\">d1/sub1/a</file>"
                      "<file alias=\"readme.txt\">d2/sub0/readme.txt</file></qresource></RCC>";
        QVERIFY(writeFixture(dir.filePath(QStringLiteral("c.qrc")), collection));

        const Run theirs = run(Oracle,
            OracleBinary + options + QStringList({ "-o", "theirs.rcc", "c.qrc" }), dir.path());
        QVERIFY2(theirs.exitCode == 0, theirs.err.constData());
        const Run ours =
            run(Driver, QStringList("-binary") + options + QStringList({ "-o", "ours.rcc", "c.qrc" }),
                dir.path());
        QVERIFY2(ours.exitCode == 0, ours.err.constData());

        const QString oursPath = dir.filePath(QStringLiteral("ours.rcc"));
        const QString theirsPath = dir.filePath(QStringLiteral("theirs.rcc"));
        // Separate roots let both files be registered at the same time without their trees
        // merging.
        const QString oursRoot = QStringLiteral("/tst_rcc_ours");
        const QString theirsRoot = QStringLiteral("/tst_rcc_theirs");
        QVERIFY(QResource::registerResource(oursPath, oursRoot));
        QVERIFY(QResource::registerResource(theirsPath, theirsRoot));
        // A failing QCOMPARE returns from the slot at once, so the cleanup has to hang on the
        // scope. The guard is declared after dir and thus runs before the directory with the
        // registered files is deleted. Unregistering needs the same file and root as registering.
        auto unregister = qScopeGuard([&] {
            QResource::unregisterResource(oursPath, oursRoot);
            QResource::unregisterResource(theirsPath, theirsRoot);
        });

        // Cuts the colon and the root off each path, so ":/tst_rcc_ours/d0" becomes "/d0" and the
        // two trees can be compared. Sorting removes any difference in the order of iteration.
        const auto listing = [](const QString &root) {
            QStringList paths;
            QDirIterator it(QLatin1Char(':') + root, QDir::AllEntries | QDir::NoDotAndDotDot,
                QDirIterator::Subdirectories);
            while (it.hasNext())
                paths.append(it.next().mid(root.size() + 1));
            paths.sort();
            return paths;
        };
        const QStringList paths = listing(oursRoot);
        QCOMPARE(paths, listing(theirsRoot));
        // The first group alone has 36 files and the folders come on top. This also rules out that
        // two empty listings were found equal.
        QVERIFY(paths.size() > 36);
        int compressed = 0;
        for (const QString &path : paths) {
            const QResource mine(QLatin1Char(':') + oursRoot + path);
            const QResource other(QLatin1Char(':') + theirsRoot + path);
            QCOMPARE(QFileInfo(mine.fileName()).isDir(), QFileInfo(other.fileName()).isDir());
            QCOMPARE(mine.size(), other.size());
            // Equal algorithms mean that both compilers made the same choice between compressing a
            // file and storing it as it is.
            QCOMPARE(mine.compressionAlgorithm(), other.compressionAlgorithm());
            QCOMPARE(mine.uncompressedData(), other.uncompressedData());
            compressed += mine.compressionAlgorithm() != QResource::NoCompression;
        }
        // Only the row without options must contain compressed files; with -no-compress, for one,
        // the count is rightly 0.
        if (options.isEmpty())
            QVERIFY(compressed > 0);

        const QByteArray oursBytes = readFile(oursPath);
        const RccImage image(oursBytes);
        QStringList storedNames = image.names();
        // A set drops duplicates, so equal sizes prove that each name is stored once, although
        // "data.bin" occurs in six folders.
        QCOMPARE(QSet<QString>(storedNames.cbegin(), storedNames.cend()).size(), storedNames.size());
        QStringList theirNames = RccImage(readFile(theirsPath)).names();
        storedNames.sort();
        theirNames.sort();
        // Sorted before comparing, since the order of the stored names may differ between the two
        // files.
        QCOMPARE(storedNames, theirNames);
        QCOMPARE(oursBytes.size(), readFile(theirsPath).size());
    }

    void projectMode()
    {
        QTemporaryDir dir;
        // Every file contains its own relative path, which lets the check after compiling tell
        // whether the right content ended up under each name.
        for (const char *name : { "a&b.txt", "x<y>.txt", "sub/c.txt", "sub/deeper/d.txt" })
            QVERIFY(writeFixture(dir.filePath(QString::fromLatin1(name)), name));
        // A link to its own folder is not followed: the walk would not end.
        QVERIFY(QFile::link(QStringLiteral("."), dir.filePath(QStringLiteral("sub/loop"))));

        const Run project = run(Driver, { "-project", "-o", "p.qrc" }, dir.path());
        QVERIFY2(project.exitCode == 0, project.err.constData());
        const QByteArray text = readFile(dir.filePath(QStringLiteral("p.qrc")));
        QVERIFY(text.startsWith("<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource>\n"));
        QVERIFY(text.endsWith("</qresource>\n</RCC>\n"));
        // Ampersands and angle brackets must be escaped, or the listing could not be parsed as
        // XML. The output p.qrc is expected in its own listing.
        for (const char *line : { "<file>./a&amp;b.txt</file>\n", "<file>./x&lt;y&gt;.txt</file>\n",
                 "<file>./sub/c.txt</file>\n", "<file>./sub/deeper/d.txt</file>\n",
                 "<file>./p.qrc</file>\n" }) {
            QVERIFY2(text.contains(line), text.constData());
        }
        QVERIFY2(!text.contains("loop"), text.constData());

        // Feeds the generated listing back to the compiler, which must undo the escaping to find
        // the files on disk.
        const Run compile = run(Driver, { "-binary", "-o", "out.rcc", "p.qrc" }, dir.path());
        QVERIFY2(compile.exitCode == 0, compile.err.constData());
        const RccImage image(readFile(dir.filePath(QStringLiteral("out.rcc"))));
        for (const char *path : { "/a&b.txt", "/x<y>.txt", "/sub/c.txt", "/sub/deeper/d.txt" }) {
            const int index = image.find(QString::fromLatin1(path));
            // An index of 0 fails here just like a negative one.
            QVERIFY2(index > 0, path);
            // Skipping the leading slash turns "/sub/c.txt" into "sub/c.txt", the text written
            // into that file above.
            QCOMPARE(image.data(image.entries.at(index)), QByteArray(path + 1));
        }
    }

    void failedOutputKeepsFile_data()
    {
        QTest::addColumn<bool>("existing");

        QTest::newRow("existing output") << true;
        QTest::newRow("no output yet") << false;
    }

    // When a source cannot be read, the run must fail and leave the output path as it was: an
    // earlier file keeps its bytes, and no partial file appears where there was none.
    void failedOutputKeepsFile()
    {
        QFETCH(bool, existing);

        // A regular file that opens but cannot be read.
        const QString unreadable = QStringLiteral("/proc/self/clear_refs");
        // The name self refers to whichever process opens the path, so this looks at the entry of
        // the test itself, while the driver later uses its own. Systems without /proc skip the
        // test.
        if (!QFileInfo(unreadable).isFile())
            QSKIP("No unreadable regular file on this system");
        QTemporaryDir dir;
        QVERIFY(writeFixture(dir.filePath(QStringLiteral("c.qrc")),
            "<RCC><qresource><file>" + unreadable.toUtf8() + "</file></qresource></RCC>"));
        const QString output = dir.filePath(QStringLiteral("out.rcc"));
        if (existing)
            QVERIFY(writeFixture(output, "previous"));

        const Run result = run(Driver, { "-binary", "-o", "out.rcc", "c.qrc" }, dir.path());
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("Cannot write data blobs.\n"), result.err.constData());
        // True in both rows only if existence did not change: with existing set the file must
        // still be there, without it nothing may have been left behind.
        QCOMPARE(QFileInfo::exists(output), existing);
        if (existing)
            QCOMPARE(readFile(output), QByteArray("previous"));
    }
};

KARVO_TEST(TstRcc)
#include "tst_rcc.moc"
