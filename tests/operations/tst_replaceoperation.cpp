/*
 * Runs "Replace" and "LineReplace" on real files in a temporary folder and compares bytes, mode,
 * inode, owner and error text. Replace works on the whole text, with a plain string or a regular
 * expression; LineReplace exchanges whole lines that begin with the search text, leading blanks
 * aside. The data functions write paths as markers, which the tests fill in once the folder
 * exists. A failed perform must leave the file as it was, and undo leaves the new content in
 * place.
 */
#include "fixturefiles.h"
#include "operationsfixture.h"
#include "ordinaryuser.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>


using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using ZvUpdater::UpdateOperation;

// "Replace" and "LineReplace": the file is the first argument, given here
// as "@File@".
class tst_ReplaceOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    void edit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");

        const QString file = QStringLiteral("@File@");
        // The search goes on behind the last match: the first "aa" becomes "b" and the single "a"
        // left over stays.
        QTest::newRow("no overlaps") << "Replace" << QStringList{ file, QStringLiteral("aa"), QStringLiteral("b") }
                                     << QByteArray("aaa") << QByteArray("ba");
        // As an expression "a.c" would also match "abc" and give "x x", so the result shows that
        // an empty mode means plain text.
        QTest::newRow("empty mode is string")
            << "Replace" << QStringList{ file, QStringLiteral("a.c"), QStringLiteral("x"), QString() }
            << QByteArray("abc a.c") << QByteArray("abc x");
        // The group takes both b's, so the replacement gives "bbx" between "a" and "c".
        QTest::newRow("regex group") << "Replace"
            << QStringList{ file, QStringLiteral("(b+)"), QStringLiteral("\\1x"), QStringLiteral("regex") }
            << QByteArray("abbc") << QByteArray("abbxc");
        // UNDOOPERATION in the place of the mode counts as no mode, so the plain search applies,
        // while "Regex" in failures_data() is refused.
        QTest::newRow("mode from the perform arguments")
            << "Replace" << QStringList{ file, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("UNDOOPERATION") }
            << QByteArray("aa") << QByteArray("bb");
        // Both \r\n and the lone \r come back unchanged, which reading or writing with line end
        // translation would spoil.
        QTest::newRow("line ends kept") << "Replace" << QStringList{ file, QStringLiteral("a"), QStringLiteral("b") }
                                        << QByteArray("a\r\na\rend") << QByteArray("b\r\nb\rend");
        // The three mark bytes are not written back, and the two-byte umlaut becomes a single
        // byte.
        QTest::newRow("UTF-8 mark dropped") << "Replace" << QStringList{ file, QStringLiteral("ü"), QStringLiteral("u") }
                                            << QByteArray("\xef\xbb\xbf" "grün") << QByteArray("grun");
        // FF FE marks little-endian UTF-16. The length 6 is given because the data holds zero
        // bytes, at which a plain C string would end. The output has no mark: C3 A4 for the
        // umlaut, then the line feed.
        QTest::newRow("UTF-16 becomes UTF-8")
            << "Replace" << QStringList{ file, QStringLiteral("a"), QStringLiteral("ä") }
            << QByteArray("\xff\xfe" "a\0\n\0", 6) << QByteArray("\xc3\xa4\n");
        QTest::newRow("empty file") << "Replace" << QStringList{ file, QStringLiteral("a"), QStringLiteral("b") }
                                    << QByteArray() << QByteArray();

        QTest::newRow("line") << "LineReplace" << QStringList{ file, QStringLiteral("key="), QStringLiteral("key=new") }
                              << QByteArray("a\nkey=old\nb\n") << QByteArray("a\nkey=new\nb\n");
        // Leading blanks and tabs are skipped in the comparison and go with the old line. The
        // second line holds the search text but does not begin with it, so it stays.
        QTest::newRow("indented line")
            << "LineReplace" << QStringList{ file, QStringLiteral("key"), QStringLiteral("key=new") }
            << QByteArray(" \tkey=old\nnot key\n") << QByteArray("key=new\nnot key\n");
        // Nothing matches, yet the file changes: each \r is dropped, even the one between b and c,
        // and the last line gets a line feed it did not have.
        QTest::newRow("LF only") << "LineReplace" << QStringList{ file, QStringLiteral("x"), QStringLiteral("y") }
                                 << QByteArray("a\r\nb\rc\nlast") << QByteArray("a\nbc\nlast\n");
        // The comparison is made without the line's leading blank, so a search that starts with
        // one finds nothing. The blank is still there in the output.
        QTest::newRow("search with leading blank")
            << "LineReplace" << QStringList{ file, QStringLiteral(" key"), QStringLiteral("new") }
            << QByteArray(" key\n") << QByteArray(" key\n");
        QTest::newRow("empty lines") << "LineReplace" << QStringList{ file, QStringLiteral("x"), QStringLiteral("y") }
                                     << QByteArray("\n\nx\n") << QByteArray("\n\ny\n");
        // Without any line no line feed is added either, so the file stays at zero bytes.
        QTest::newRow("empty file") << "LineReplace" << QStringList{ file, QStringLiteral("a"), QStringLiteral("b") }
                                    << QByteArray() << QByteArray();
    }

    // The file gets its new content, its mode kept, and a link to it stays a
    // link; the undo changes nothing.
    void edit()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file.txt"));
        const QString link = dir.filePath(QStringLiteral("link.txt"));
        QVERIFY(writeFile(file, input));
        // Mode 0640 is unlike the usual default for new files, so a replacement made without
        // copying the mode would show.
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(QFile::link(file, link));

        // The operation gets the link, not the file, so the write has to go through it.
        const auto operation = createOperation(name, arguments.replaceInStrings(QStringLiteral("@File@"), link));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(file), output);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(file).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
        // Hidden entries are listed too, so a temporary file left behind would fail the test.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{ QStringLiteral("file.txt"), QStringLiteral("link.txt") }));

        const auto later = KarvoTest::rebuilt(*operation);
        QVERIFY(later->undoOperation());
        QCOMPARE(readFile(file), output);
    }

    // The file read is the file written: it keeps its inode. A file with a
    // second name gets a new one in its place instead, and the other name
    // keeps what it held.
    void writtenInPlace_data()
    {
        // These rows also serve anotherUsersFile(), so a change to the columns has to suit both
        // tests.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("secondName");

        for (const char *name : { "Replace", "LineReplace" }) {
            QTest::addRow("%s, one name", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s, a second name", name) << QString::fromLatin1(name) << true;
        }
    }

    void writtenInPlace()
    {
        QFETCH(QString, name);
        QFETCH(bool, secondName);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file.txt"));
        const QString other = dir.filePath(QStringLiteral("other.txt"));
        QVERIFY(writeFile(file, "key=old\n"));
        // A hard link, made with the POSIX call because QFile::link makes symbolic links. Both
        // names then share one inode.
        if (secondName)
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()) == 0);
        struct stat before {};
        QVERIFY(::stat(QFile::encodeName(file).constData(), &before) == 0);

        const bool lines = name == QLatin1String("LineReplace");
        // The searches differ so that both operations end at "key=new": Replace changes just
        // "old", LineReplace the whole line.
        const auto operation = createOperation(name, { file, lines ? QStringLiteral("key=") : QStringLiteral("old"),
                                                       lines ? QStringLiteral("key=new") : QStringLiteral("new") });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        struct stat after {};
        QVERIFY(::stat(QFile::encodeName(file).constData(), &after) == 0);
        QCOMPARE(readFile(file), QByteArray("key=new\n"));
        // Equal numbers are expected for one name, different ones for two. The second name keeps
        // the old inode in use, so the new file cannot get the same number by chance.
        QCOMPARE(after.st_ino == before.st_ino, !secondName);
        if (secondName)
            QCOMPARE(readFile(other), QByteArray("key=old\n"));
    }

    // Another user's file, with one name or two, is never changed: the
    // step fails naming it, and the file keeps its content, owner and mode.
    void anotherUsersFile_data()
    {
        writtenInPlace_data();
    }

    void anotherUsersFile()
    {
        QFETCH(QString, name);
        QFETCH(bool, secondName);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file.txt"));
        QVERIFY(writeFile(file, "key=old\n"));
        QString reason;
        // Giving a file away normally takes root's rights, so a run without them skips here.
        if (!KarvoTest::giveToOrdinaryUser(file, &reason))
            QSKIP(qPrintable(reason));
        if (secondName) {
            const QString other = dir.filePath(QStringLiteral("other.txt"));
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()) == 0);
        }
        // Adds the set-group-ID bit to 0640. The check below masks with 07777 to include it, so
        // losing that bit would show as well.
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 02640), 0);

        const auto operation = createOperation(name, { file, QStringLiteral("key="), QStringLiteral("key=new") });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->errorString(), QStringLiteral("Cannot change \"%1\": it belongs to another user.").arg(file));
        QCOMPARE(readFile(file), QByteArray("key=old\n"));
        struct stat status {};
        QCOMPARE(::lstat(QFile::encodeName(file).constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(65534));
        QCOMPARE(status.st_gid, gid_t(65534));
        QCOMPARE(status.st_mode & 07777, mode_t(02640));
    }

    // Every failure leaves the file byte for byte.
    void failures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");

        const QString file = QStringLiteral("@File@");
        const int invalid = UpdateOperation::InvalidArguments;
        const int failed = UpdateOperation::OperationFailed;
        QTest::newRow("Replace count") << "Replace" << QStringList{ file, QStringLiteral("a") } << QByteArray("a")
            << invalid << "Invalid arguments in Replace: 2 arguments given, 3 or 4 arguments expected.";
        // Search and mode are both wrong here; the expected text shows that the empty search is
        // reported first.
        QTest::newRow("Replace empty search")
            << "Replace" << QStringList{ file, QString(), QStringLiteral("b"), QStringLiteral("bad") } << QByteArray("a")
            << invalid << "Current search argument calling \"Replace\" with empty search argument is not supported.";
        // Mode names are case-sensitive. The message repeats the arguments joined with "; ", the
        // file path included.
        QTest::newRow("Replace mode in capitals")
            << "Replace" << QStringList{ file, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("Regex") }
            << QByteArray("a") << invalid
            << "Current mode argument calling \"Replace\" with arguments \"@File@; a; b; Regex\" is not supported. "
               "Please use string or regex.";
        // The file holds "(a" itself, so falling back to a plain search after the bad expression
        // would change it.
        QTest::newRow("invalid expression")
            << "Replace" << QStringList{ file, QStringLiteral("(a"), QStringLiteral("b"), QStringLiteral("regex") }
            << QByteArray("(a") << invalid << "Invalid regular expression in Replace: missing closing parenthesis";
        // In UTF-8 the byte E9 opens a three-byte sequence, which the line feed breaks. The search
        // text stands before it and would match, so the file has to be refused as a whole, not
        // edited with the bad byte replaced.
        QTest::newRow("Replace Latin-1") << "Replace" << QStringList{ file, QStringLiteral("caf"), QStringLiteral("x") }
            << QByteArray("caf\xe9\n") << failed << "Cannot decode file \"@File@\".";
        // C3 opens a two-byte sequence that the end of the file cuts off. No wrong byte follows
        // it, so the decoding has to be checked for an unfinished character at the end too.
        QTest::newRow("incomplete UTF-8 at the end")
            << "Replace" << QStringList{ file, QStringLiteral("a"), QStringLiteral("b") } << QByteArray("a\xc3")
            << failed << "Cannot decode file \"@File@\".";
        QTest::newRow("Replace missing file")
            << "Replace" << QStringList{ QStringLiteral("@File@.missing"), QStringLiteral("a"), QStringLiteral("b") }
            << QByteArray("a") << failed
            << "Cannot open file \"@File@.missing\" for reading: No such file or directory";
        QTest::newRow("LineReplace count")
            << "LineReplace" << QStringList{ file, QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") }
            << QByteArray("a") << invalid
            << "Invalid arguments in LineReplace: 4 arguments given, exactly 3 arguments expected.";
        QTest::newRow("LineReplace empty search")
            << "LineReplace" << QStringList{ file, QString(), QStringLiteral("b") } << QByteArray("a") << invalid
            << "Invalid argument in LineReplace: Empty search argument is not supported.";
        QTest::newRow("LineReplace Latin-1")
            << "LineReplace" << QStringList{ file, QStringLiteral("caf"), QStringLiteral("x") }
            << QByteArray("caf\xe9\r\n") << failed << "Cannot decode file \"@File@\".";
        QTest::newRow("LineReplace directory")
            << "LineReplace" << QStringList{ QStringLiteral("@Dir@"), QStringLiteral("a"), QStringLiteral("b") }
            << QByteArray("a") << failed << "Cannot open file \"@Dir@\" for reading: \"@Dir@\" is not a regular file.";
    }

    void failures()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, error);
        QFETCH(QString, text);

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file.txt"));
        QVERIFY(writeFile(file, input));
        // Takes its argument by value because QString::replace works in place. It serves the
        // arguments and the expected text alike, so both name the same path.
        const auto substitute = [&](QString value) {
            return value.replace(QStringLiteral("@File@"), file).replace(QStringLiteral("@Dir@"), dir.path());
        };
        for (QString &argument : arguments)
            argument = substitute(argument);

        const auto operation = createOperation(name, arguments);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), error);
        QCOMPARE(operation->errorString(), substitute(text));
        QCOMPARE(readFile(file), input);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList(QStringLiteral("file.txt")));
    }
};

KARVO_TEST(tst_ReplaceOperation)

#include "tst_replaceoperation.moc"
