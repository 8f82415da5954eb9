/*
 * Exercises Karvo's helpers for path text, URLs, directories, temporary names, aliases and
 * detached processes. The text helpers run through tables of rows, while the others work on the
 * real file system, largely inside a QTemporaryDir that removes itself. Where a helper throws, the
 * test compares the text of the Karvo::Error, so a changed message breaks these tests. The slots
 * share no state and do not depend on their order.
 */
#include "testregistry.h"

#include <common/errors.h>
#include <common/fileutils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// Qt Test runs a slot once per row of the slot with the same name plus _data. Rows are filled in
// the order of the addColumn() calls, and QFETCH looks a value up by column name and type, so a
// new column needs a value in each row and a matching QFETCH.
class TstFileUtilsPaths : public QObject
{
    Q_OBJECT

private slots:
    void replacePath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("cleanPath");
        QTest::addColumn<QString>("result");

        const QString marker = QStringLiteral("@RELOCATABLE_PATH@");
        QTest::newRow("below the prefix") << QStringLiteral("/opt/app/bin") << QStringLiteral("/opt/app")
            << marker << true << QStringLiteral("@RELOCATABLE_PATH@/bin");
        // A separator at the end of the prefix must not prevent a match: "/opt/app" against
        // "/opt/app/" still counts as the prefix itself, and the result is the bare marker with no
        // separator added.
        QTest::newRow("the prefix itself") << QStringLiteral("/opt/app") << QStringLiteral("/opt/app/")
            << marker << true << marker;
        // The text starts with "/opt/app", but the next character is "l" and not a separator, so
        // nothing is replaced. A plain startsWith() would give "@RELOCATABLE_PATH@lication/x".
        QTest::newRow("same text, other directory") << QStringLiteral("/opt/application/x")
            << QStringLiteral("/opt/app") << marker << true << QStringLiteral("/opt/application/x");
        QTest::newRow("other path") << QStringLiteral("/usr/bin") << QStringLiteral("/opt/app")
            << marker << true << QStringLiteral("/usr/bin");
        QTest::newRow("letter case differs") << QStringLiteral("/Opt/app/bin") << QStringLiteral("/opt/app")
            << marker << true << QStringLiteral("/Opt/app/bin");
        // The same function undoes the replacement, because before and after are mere text: the
        // marker can be the prefix and a real directory the replacement.
        QTest::newRow("marker back to path") << QStringLiteral("@RELOCATABLE_PATH@/lib/x.so") << marker
            << QStringLiteral("/home/user/app") << true << QStringLiteral("/home/user/app/lib/x.so");
        // The path has to be cleaned before the prefix is looked for: "/opt//app/./bin/" becomes
        // "/opt/app/bin", which only then starts with "/opt/app". Cleaning also drops the last
        // separator.
        QTest::newRow("unclean path, cleaned") << QStringLiteral("/opt//app/./bin/") << QStringLiteral("/opt/app")
            << marker << true << QStringLiteral("@RELOCATABLE_PATH@/bin");
        // Without cleaning, what follows the prefix is kept as it is: "/opt/app//bin/" less
        // "/opt/app" leaves "//bin/", so the result is "X//bin/".
        QTest::newRow("unclean path, kept") << QStringLiteral("/opt/app//bin/") << QStringLiteral("/opt/app")
            << QStringLiteral("X") << false << QStringLiteral("X//bin/");
        QTest::newRow("empty path") << QString() << QStringLiteral("/opt/app") << marker << true << QString();
        // Any text starts with an empty prefix, so this has to count as no match, or the marker
        // would be put in front of an unrelated path.
        QTest::newRow("empty prefix") << QStringLiteral("/opt/app") << QString() << marker << true
            << QStringLiteral("/opt/app");
    }

    void replacePath()
    {
        QFETCH(QString, path);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, cleanPath);
        QFETCH(QString, result);

        QCOMPARE(Karvo::replacePath(path, before, after, cleanPath), result);
    }

    void isPathInside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<bool>("inside");

        QTest::newRow("below") << QStringLiteral("/opt/app/bin/x") << QStringLiteral("/opt/app") << true;
        QTest::newRow("the directory itself") << QStringLiteral("/opt/app") << QStringLiteral("/opt/app") << true;
        QTest::newRow("same text, other directory") << QStringLiteral("/opt/app2/x") << QStringLiteral("/opt/app")
            << false;
        QTest::newRow("parent") << QStringLiteral("/opt") << QStringLiteral("/opt/app") << false;
        // The directory already ends in a separator, so a check that demands one more after it
        // would miss "/opt/app/x".
        QTest::newRow("directory ending in a separator") << QStringLiteral("/opt/app/x")
            << QStringLiteral("/opt/app/") << true;
        // This is stricter than replacePath(), which accepts the same pair: here the directory
        // with its separator is longer than the path and so cannot be its start.
        QTest::newRow("its name without the separator") << QStringLiteral("/opt/app")
            << QStringLiteral("/opt/app/") << false;
        // The root consists of nothing but its separator. Appending another one would look for
        // "//" and find no path below it.
        QTest::newRow("root") << QStringLiteral("/opt") << QStringLiteral("/") << true;
        // The comparison is on text alone and resolves no "..": the path means "/opt/etc" and
        // still counts as inside. A caller who cares has to clean the path first.
        QTest::newRow("not cleaned") << QStringLiteral("/opt/app/../etc") << QStringLiteral("/opt/app") << true;
        QTest::newRow("relative") << QStringLiteral("app/x") << QStringLiteral("app") << true;
        QTest::newRow("empty directory") << QStringLiteral("/opt") << QString() << false;
    }

    void isPathInside()
    {
        QFETCH(QString, path);
        QFETCH(QString, directory);
        QFETCH(bool, inside);

        QCOMPARE(Karvo::isPathInside(path, directory), inside);
    }

    // The two functions are checked on the same rows because they answer different questions:
    // pathFromUrl() gives a text even where isLocalUrl() is false.
    void urls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("path");

        QTest::newRow("file scheme") << QStringLiteral("file:///tmp/repo") << true << QStringLiteral("/tmp/repo");
        // QUrl turns the scheme into lower case while parsing, so both spellings give the same
        // answer.
        QTest::newRow("file scheme, upper case") << QStringLiteral("FILE:///tmp/repo") << true
            << QStringLiteral("/tmp/repo");
        // A text without a scheme counts as local, and its space must come back as a space, not as
        // "%20".
        QTest::newRow("absolute path") << QStringLiteral("/tmp/my repo") << true << QStringLiteral("/tmp/my repo");
        QTest::newRow("relative path") << QStringLiteral("repo/sub") << true << QStringLiteral("repo/sub");
        // A resource URL maps to the ":/" form that QFile opens, yet it is not local, since
        // nothing of it lies on the disk.
        QTest::newRow("resource") << QStringLiteral("resource:/metadata/x.xml") << false
            << QStringLiteral(":/metadata/x.xml");
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1:8080/repo") << false
            << QStringLiteral("http://127.0.0.1:8080/repo");
        QTest::newRow("empty") << QString() << true << QString();
    }

    void urls()
    {
        QFETCH(QString, url);
        QFETCH(bool, local);
        QFETCH(QString, path);

        QCOMPARE(Karvo::isLocalUrl(QUrl(url)), local);
        QCOMPARE(Karvo::pathFromUrl(QUrl(url)), path);
    }

    void fileSize()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        const QString link = dir.filePath(QStringLiteral("link"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(1000, 'x'));
        out.close();
        QVERIFY(QFile::link(file, link));

        QCOMPARE(Karvo::fileSize(QFileInfo(file)), qint64(1000));
        // A link is measured by itself, not by its target: its size is the length of the stored
        // path in encoded bytes. For "/tmp/tst-AbCdEf/file" that is 20, not 1000.
        QCOMPARE(Karvo::fileSize(QFileInfo(link)), qint64(QFile::encodeName(file).size()));
        QCOMPARE(Karvo::fileSize(QFileInfo(dir.filePath(QStringLiteral("missing")))), qint64(0));
    }

    void makeDirectories()
    {
        QTemporaryDir dir;
        const QString nested = dir.filePath(QStringLiteral("a/b/c"));
        Karvo::mkpath(nested);
        QVERIFY(QFileInfo(nested).isDir());
        // Repeating mkpath() on an existing directory must not throw, whereas mkdir() below does.
        Karvo::mkpath(nested);
        Karvo::mkdir(dir.filePath(QStringLiteral("a/d")));
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("a/d"))).isDir());

        // Gives the message of the error, or an empty string when nothing was thrown, so a call
        // that succeeds by mistake fails the comparison as well.
        const auto message = [](const std::function<void()> &call) {
            try {
                call();
            } catch (const Karvo::Error &error) {
                return error.message();
            }
            return QString();
        };
        const QString existing = dir.filePath(QStringLiteral("a"));
        QCOMPARE(message([&] { Karvo::mkdir(existing); }),
                 QStringLiteral("Cannot create directory \"%1\": File exists").arg(existing));
        // The parent "x" does not exist, and mkdir() makes a single level only.
        const QString orphan = dir.filePath(QStringLiteral("x/y"));
        QCOMPARE(message([&] { Karvo::mkdir(orphan); }),
                 QStringLiteral("Cannot create directory \"%1\": No such file or directory").arg(orphan));
    }

    void createDirectoryWithParents_data()
    {
        QTest::addColumn<QString>("relativePath");
        QTest::addColumn<bool>("result");

        QTest::newRow("empty") << QString() << false;
        QTest::newRow("existing") << QStringLiteral(".") << true;
        QTest::newRow("one level") << QStringLiteral("new") << true;
        QTest::newRow("several levels") << QStringLiteral("new/a/b/c") << true;
        // The test puts a regular file named "file" into the directory first, so this path leads
        // through something that cannot hold subdirectories.
        QTest::newRow("below a file") << QStringLiteral("file/sub/dir") << false;
        // The path exists, but existing is not enough: the result is true only for a directory.
        QTest::newRow("a file") << QStringLiteral("file") << false;
    }

    void createDirectoryWithParents()
    {
        QFETCH(QString, relativePath);
        QFETCH(bool, result);

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        // filePath() with an empty name returns the temporary directory itself, which exists and
        // would give true, so the empty path is passed on separately.
        const QString path = relativePath.isEmpty() ? QString() : dir.filePath(relativePath);
        QCOMPARE(Karvo::createDirectoryWithParents(path), result);
        if (result)
            QVERIFY(QFileInfo(path).isDir());
    }

    void temporaryNames()
    {
        QVERIFY(QRegularExpression(QStringLiteral("^[a-zA-Z0-9]{5}$")).match(Karvo::generateSuffix()).hasMatch());

        // Only a name is handed out. No file may be left under it, so the caller has to create the
        // file.
        const QString plain = Karvo::generateTemporaryFileName();
        QCOMPARE(QFileInfo(plain).absolutePath(), QDir::tempPath());
        QVERIFY(!QFileInfo::exists(plain));

        QTemporaryDir dir;
        const QString templ = dir.filePath(QStringLiteral("backup"));
        const QString first = Karvo::generateTemporaryFileName(templ);
        // The name is the template, ".tmp.", five letters or digits and ".1", such as
        // "backup.tmp.aB3xY.1". The template is escaped because a directory name may hold
        // characters that mean something in a pattern.
        const QRegularExpressionMatch match = QRegularExpression(
            QStringLiteral("^%1\\.tmp\\.([a-zA-Z0-9]{5})\\.1$").arg(QRegularExpression::escape(templ))).match(first);
        QVERIFY2(match.hasMatch(), qPrintable(first));
        QVERIFY(!QFileInfo::exists(first));

        // A template in a directory that does not exist must be reported at once and not yield a
        // name that nobody can use.
        const QString missing = dir.filePath(QStringLiteral("missing/backup"));
        try {
            Karvo::generateTemporaryFileName(missing);
            QFAIL("No error for a template in a missing directory.");
        } catch (const Karvo::Error &error) {
            QVERIFY2(error.message().startsWith(
                QStringLiteral("Cannot open temporary file for template %1: ").arg(missing)),
                qPrintable(error.message()));
        }
    }

    void temporaryDirectory()
    {
        const QDir first = Karvo::generateTemporaryDirectory(QStringLiteral("tst-fileutils-"));
        const QDir second = Karvo::generateTemporaryDirectory(QStringLiteral("tst-fileutils-"));
        // These directories lie directly in the system's temporary folder, outside any
        // QTemporaryDir. The guard stands before the checks because a failed QVERIFY leaves the
        // slot early.
        const auto cleanup = qScopeGuard([&] {
            QDir().rmdir(first.path());
            QDir().rmdir(second.path());
        });

        QVERIFY(first.exists());
        QVERIFY(second.exists());
        QVERIFY(first.path() != second.path());
        QVERIFY2(QRegularExpression(QStringLiteral("^%1/tst-fileutils-[a-zA-Z0-9]{5}1$")
            .arg(QRegularExpression::escape(QDir::tempPath()))).match(first.path()).hasMatch(),
            qPrintable(first.path()));
        // The owner's bits are left out of the mask, so the check asks only that group and others
        // have no access at all.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(first.path()).permissions() & others, QFileDevice::Permissions());
    }

    void noBundles()
    {
        QString bundle = QStringLiteral("unchanged");
        // Even a path shaped like an application bundle gives false here, and the output argument
        // must keep its old value.
        QVERIFY(!Karvo::isInBundle(QStringLiteral("/Applications/Tool.app/Contents/MacOS/Tool"), &bundle));
        QVERIFY(!Karvo::isInBundle(QStringLiteral("/")));
        QCOMPARE(bundle, QStringLiteral("unchanged"));
    }

    void mkalias()
    {
        QTemporaryDir dir;
        const QString tool = dir.filePath(QStringLiteral("tool"));
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        const QString alias = dir.filePath(QStringLiteral("Tool alias"));
        Karvo::mkalias(tool, alias);
        QVERIFY(QFileInfo(alias).isSymLink());
        QCOMPARE(QFileInfo(alias).symLinkTarget(), tool);

        try {
            Karvo::mkalias(tool, alias);
            QFAIL("No error for an existing alias.");
        } catch (const Karvo::Error &error) {
            QVERIFY2(error.message().startsWith(
                QStringLiteral("Cannot create alias from \"%1\" to \"%2\": ").arg(tool, alias)),
                qPrintable(error.message()));
        }

        const QString missing = dir.filePath(QStringLiteral("missing"));
        try {
            Karvo::mkalias(missing, dir.filePath(QStringLiteral("other alias")));
            QFAIL("No error for a missing source.");
        } catch (const Karvo::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Could not get bookmark from URL \"%1\": No such file or directory.")
                .arg(QUrl::fromLocalFile(missing).toString()));
        }
        // isSymLink() looks at the link itself. exists() would follow it and also give false for a
        // dangling alias left behind by the failed call.
        QVERIFY(!QFileInfo(dir.filePath(QStringLiteral("other alias"))).isSymLink());
    }

    void openProcessDetached()
    {
        QVERIFY(Karvo::openProcessDetached(QStringLiteral("/bin/true"), { QStringLiteral("x") }));

        const QString missing = QStringLiteral("/nonexistent/program");
        // The arguments are joined with single spaces, so "a" and "b c" read as three words in the
        // warning. ignoreMessage() also demands the message: the test fails if it does not come.
        QTest::ignoreMessage(QtWarningMsg,
            "Could not launch process /nonexistent/program with arguments a b c");
        QVERIFY(!Karvo::openProcessDetached(missing, { QStringLiteral("a"), QStringLiteral("b c") }));
    }
};

KARVO_TEST(TstFileUtilsPaths)
#include "tst_fileutils_paths.moc"
