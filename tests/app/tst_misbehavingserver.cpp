/*
 * Runs the installer as a separate process against HTTP routes set up by the test, and judges it
 * by its exit code, its printed text and the folders it leaves behind. A test builds its catalogue
 * on the shared opening text, sets the routes, and then starts the run in a temporary home of its
 * own below the shared root. Rows from the functions ending in _data choose the server's conduct
 * and the outcome expected. The installer path is written once, before the tests, and read by both
 * run helpers, so initTestCase has to succeed first. The free functions find caches through their
 * manifest files, so the tests do not depend on where below a home the cache lies.
 */
#include "archiveinstaller.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "measuredrun.h"
#include "programrun.h"
#include "testregistry.h"
#include "../metadata/metaarchivefixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using KarvoTest::HttpTestServer;

namespace {

// Leaves the Updates element open: whoever uses it appends the packages or repository updates and
// then the closing tag, or the catalogue is not well-formed XML.
const QByteArray scCatalogueHead = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                                   "<ApplicationVersion>1.0.0</ApplicationVersion>";

// The seed is fixed, so two calls with the same size give the same bytes. trickledDownloads relies
// on this: it compares the installed a.bin with a second randomBytes(20000) instead of keeping the
// first.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(11);
    // The upper bound of bounded() is exclusive, so the values run from 0 to 255 and the whole
    // byte range occurs.
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// The cache items below the folder, each by the repository path it records.
QMap<QString, QString> cacheItemsBelow(const QString &folder)
{
    // Keyed by the item's folder name, so items of the same name in two caches below the folder
    // would count once. Two items that record the same repository stay apart, as they differ in
    // name.
    QMap<QString, QString> items;
    // A manifest.json marks its folder as a cache, at whatever depth it lies. With no manifest the
    // map stays empty, so item folders without one beside them go unnoticed.
    QDirIterator manifests(folder, { QStringLiteral("manifest.json") }, QDir::Files, QDirIterator::Subdirectories);
    while (manifests.hasNext()) {
        const QDir cache = QFileInfo(manifests.next()).dir();
        for (const QString &item : cache.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            items.insert(item, QString::fromUtf8(KarvoTest::readFile(cache.filePath(item)
                + QStringLiteral("/repository.txt"))));
        }
    }
    return items;
}

// The packages the cached catalogues list and the files and folders
// unpacked below the items, as a run's meta data counts them.
qint64 cacheEntriesBelow(const QString &folder)
{
    // Names of the files that are not counted as unpacked entries: the catalogue, the recorded
    // repository and files named by 40 lower-case hex digits with the ending .sha1. It is matched
    // against the bare file name, so it applies at any depth of an item.
    static const QRegularExpression own(QStringLiteral("^(Updates\\.xml|repository\\.txt)$|^[0-9a-f]{40}\\.sha1$"));
    qint64 entries = 0;
    QDirIterator manifests(folder, { QStringLiteral("manifest.json") }, QDir::Files, QDirIterator::Subdirectories);
    while (manifests.hasNext()) {
        const QDir cache = QFileInfo(manifests.next()).dir();
        for (const QString &item : cache.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString path = cache.filePath(item);
            // Counts the literal opening tag in the raw bytes, without parsing. This works as long
            // as the catalogues write the element without attributes, as the ones built here do.
            entries += KarvoTest::readFile(path + QStringLiteral("/Updates.xml")).count("<PackageUpdate>");
            // Folders count as well as files: an item with one unpacked folder holding two files
            // adds 3 to its package count.
            QDirIterator unpacked(path, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (unpacked.hasNext()) {
                unpacked.next();
                entries += own.match(unpacked.fileName()).hasMatch() ? 0 : 1;
            }
        }
    }
    return entries;
}

// The folders left empty below the folder.
QStringList emptyFoldersBelow(const QString &folder)
{
    QStringList empty;
    // Hidden entries are asked for here and in the check below. Without them here an empty hidden
    // folder would be passed over; without them below a folder holding just a hidden file would be
    // reported as empty.
    QDirIterator folders(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString path = folders.next();
        // Folders count as content, so of a chain of nested folders with no files just the
        // innermost is reported. The start folder itself is never reported, as the iterator yields
        // what lies below it.
        if (QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            empty.append(path.mid(folder.size()));
    }
    return empty;
}

} // namespace

// Runs of the built installer against a repository server on 127.0.0.1 that
// trickles, sends catalogues past the run's total, moves its repository from
// run to run or serves one meta archive for many packages.
class tst_MisbehavingServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, and skips them if it fails. The folder has
    // to exist before the installer is written into it, and the call fills m_installer through the
    // pointer.
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY(QDir(m_root.path()).mkdir(QStringLiteral("installer")));
        QVERIFY(KarvoTest::writeOnlineInstaller(m_root.filePath(QStringLiteral("installer")), &m_installer));
    }

    void trickledDownloads_data()
    {
        QTest::addColumn<QByteArray>("trickled");
        QTest::addColumn<qint64>("pieceSize");
        QTest::addColumn<bool>("install");
        QTest::addColumn<QString>("failure"); // %1 the repository's URL

        // Ends a regular expression, so it is escaped where it is appended. The 2 seconds in it
        // are the low-speed time that environmentBelow sets; a change there has to be made here
        // too.
        const QString tooSlow = QStringLiteral(": fewer than 2048 bytes arrived in 2 seconds.");
        // One byte every 500 ms makes 4 bytes in 2 seconds, far below 2048. The pattern allows
        // digits after a question mark because the catalogue is requested with a number as its
        // query, unlike the archive in the next row.
        QTest::newRow("catalogue, a byte every half second") << QByteArray("/repo/Updates.xml") << qint64(1) << false
            << QStringLiteral("Network error while downloading '%1/Updates\\.xml\\?\\d+' for the catalogue of "
                              "repository %1") + QRegularExpression::escape(tooSlow);
        QTest::newRow("archive, a byte every half second") << QByteArray("/repo/a/1.0data.tar.gz") << qint64(1) << true
            << QStringLiteral("Network error while downloading '%1/a/1\\.0data\\.tar\\.gz' for component a from "
                              "repository %1") + QRegularExpression::escape(tooSlow);
        // 4 KiB a second, the slowest rate that always completes.
        QTest::newRow("archive, steady at 4 KiB/s") << QByteArray("/repo/a/1.0data.tar.gz") << qint64(2048) << true
            << QString();
    }

    // A body that arrives too slowly fails its download within the low-speed
    // time, naming the file as requested, what it is for and the repository;
    // a slow but steady one completes.
    void trickledDownloads()
    {
        QFETCH(QByteArray, trickled);
        QFETCH(qint64, pieceSize);
        QFETCH(bool, install);
        QFETCH(QString, failure);

        const QTemporaryDir dir(m_root.filePath(QStringLiteral("trickle-XXXXXX")));
        HttpTestServer server;
        QVERIFY(serveComponent(server, dir.filePath(QStringLiteral("repository")),
                               [&](const QByteArray &at, HttpTestServer::Route &route) {
            // The other files of the repository are served at full speed, so a failure can come
            // from the one slow body alone.
            if (at == trickled) {
                route.trickleBytes = pieceSize;
                route.trickleInterval = 500;
            }
        }));
        const QString url = server.url(QStringLiteral("/repo"));
        const QString target = dir.filePath(QStringLiteral("target"));
        QElapsedTimer elapsed;
        elapsed.start();
        // A search is enough for the catalogue row, as it has to fetch the catalogue; the archive
        // is downloaded only by an install.
        const ProgramRun run = runInstaller(dir.filePath(QStringLiteral("home")),
            install ? QStringList { QStringLiteral("--root"), target, QStringLiteral("--accept-licenses"),
                                    QStringLiteral("--confirm-command"), QStringLiteral("install"), QStringLiteral("a") }
                    : QStringList { QStringLiteral("search"), QStringLiteral("x") },
            url);
        QVERIFY2(run.finished, qPrintable(run.out));
        if (failure.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.out));
            QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/a.bin")), randomBytes(20000));
            return;
        }
        QVERIFY2(run.exitCode == 1, qPrintable(run.out));
        // The URL is escaped before it is put in, as its dots would match any character. One arg()
        // call replaces both places marked %1.
        QVERIFY2(QRegularExpression(failure.arg(QRegularExpression::escape(url))).match(run.out).hasMatch(),
                 qPrintable(run.out));
        // Without the low-speed limit, 20000 bytes at two a second would take 10000 seconds, so a
        // minute tells an early failure from a wait for the end and leaves room for a slow start.
        QVERIFY2(elapsed.elapsed() < 60000, qPrintable(QString::number(elapsed.elapsed())));
        // A download that fails must leave the target folder uncreated, not just empty.
        QVERIFY(!QFileInfo::exists(target));
    }

    void sharedMetaArchive()
    {
        // Every package's meta archive is this one, which unpacks the same
        // paths, none of them the package's own.
        QMap<QString, QByteArray> files { { QStringLiteral("pktiny/package.xml"), "<Package/>" } };
        // Gives f00.txt to f19.txt with 100 bytes each, filled with the letters a to t. With
        // package.xml that makes 21 files, or 21000 if they are unpacked for each of the 1000
        // packages.
        for (int i = 0; i < 20; ++i)
            files.insert(QStringLiteral("pktiny/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray(100, char('a' + i)));
        const QByteArray archive = KarvoTest::archiveOf(QStringLiteral("meta.7z"), files);
        QVERIFY(!archive.isEmpty());
        // Taken from the very bytes served, so the checksum in each package's entry is right and
        // the archives are not turned down for that reason.
        const QByteArray sha1 = QCryptographicHash::hash(archive, QCryptographicHash::Sha1).toHex();
        HttpTestServer server;
        QByteArray catalogue = scCatalogueHead;
        // Names are padded to four digits, pk0000 to pk0999, so that the search below can look for
        // the first and the last without one being part of another name.
        for (int i = 0; i < 1000; ++i) {
            const QByteArray name = QStringLiteral("pk%1").arg(i, 4, 10, QLatin1Char('0')).toUtf8();
            catalogue += "<PackageUpdate><Name>" + name + "</Name><Version>1.0</Version>"
                "<ReleaseDate>2024-01-01</ReleaseDate><Licenses/><SHA1>" + sha1 + "</SHA1></PackageUpdate>";
            KarvoTest::serve(server, "/repo/" + name + "/1.0meta.7z", archive);
        }
        KarvoTest::serve(server, "/repo/Updates.xml", catalogue + "</Updates>");

        // A new home for each run means an empty cache each time, so all five runs have to fetch
        // and unpack the archives afresh and none can rest on what an earlier one stored.
        for (int run = 0; run < 5; ++run) {
            const QTemporaryDir home(m_root.filePath(QStringLiteral("shared-XXXXXX")));
            const ProgramRun search = runInstaller(home.path(), { QStringLiteral("search"), QStringLiteral("pk") },
                                                   server.url(QStringLiteral("/repo")));
            // The exit status is checked apart from the exit code, as the code says nothing
            // reliable about a process that crashed.
            QVERIFY2(search.finished && search.exitStatus == QProcess::NormalExit, qPrintable(search.out));
            QVERIFY2(search.exitCode == 0, qPrintable(search.out));
            QVERIFY2(search.out.contains(QStringLiteral("pk0000")) && search.out.contains(QStringLiteral("pk0999")),
                     qPrintable(search.out));
        }
    }

    void cataloguesPastTheirTotal_data()
    {
        QTest::addColumn<bool>("byUpdate");

        QTest::newRow("three repositories to start with") << false;
        QTest::newRow("three repositories a repository update adds") << true;
    }

    // Catalogues each within the bound of one but past the total of a run's
    // catalogues together: the run fails naming the catalogue as requested
    // and its repository, before it reads it, and leaves nothing in the cache.
    void cataloguesPastTheirTotal()
    {
        QFETCH(bool, byUpdate);

        // 180 packages of almost 1 MiB each.
        QByteArray catalogue = scCatalogueHead;
        // The texts of one catalogue come to 180 * 1024000 = 184320000 bytes. Two catalogues make
        // 368640000, below the total of 536870912 bytes, and three make 552960000, above it, so
        // the third to be counted is the one refused. Changing either number must keep the total
        // between two and three catalogues.
        const QByteArray text(1000 * 1024, 'd');
        for (int i = 0; i < 180; ++i) {
            catalogue += "<PackageUpdate><Name>p" + QByteArray::number(i) + "</Name><Version>1.0</Version>"
                "<ReleaseDate>2024-01-01</ReleaseDate><Description>" + text + "</Description></PackageUpdate>";
        }
        catalogue += "</Updates>";
        HttpTestServer server;
        QStringList repositories;
        QByteArray additions;
        for (int i = 0; i < 3; ++i) {
            const QByteArray path = "/big" + QByteArray::number(i);
            KarvoTest::serve(server, path + "/Updates.xml", catalogue);
            repositories.append(server.url(QString::fromLatin1(path)));
            // The same three repositories are prepared both as elements for a repository update
            // and, in the list, as a comma-separated option value. Both ways must run into the
            // same total.
            additions += "<Repository action=\"add\" url=\"" + repositories.last().toUtf8() + "\"/>";
        }
        // This catalogue has no packages of its own and is tiny, so it does not change which of
        // the large ones passes the total.
        KarvoTest::serve(server, "/start/Updates.xml", scCatalogueHead + "<RepositoryUpdate>" + additions
                                                           + "</RepositoryUpdate></Updates>");

        const QTemporaryDir home(m_root.filePath(QStringLiteral("total-XXXXXX")));
        const ProgramRun run = runInstaller(home.path(), { QStringLiteral("search"), QStringLiteral("p") },
            byUpdate ? server.url(QStringLiteral("/start")) : repositories.join(QLatin1Char(',')));
        QVERIFY2(run.finished, qPrintable(run.out));
        QVERIFY2(run.exitCode == 1, qPrintable(run.out));
        // Both captures have to name the same repository: the first comes from the URL of the
        // file, the second from the text about its repository. Which of the three it is stays
        // open, so the check accepts any of them and does not depend on the order in which they
        // are handled.
        const QRegularExpression refusal(QStringLiteral("Cannot read \"(http://[^\"]*)/Updates\\.xml\\?\\d+\": "
            "the catalogue of repository (http://\\S*) takes the catalogues of this run to more than 536870912 bytes\\."));
        const QRegularExpressionMatch match = refusal.match(run.out);
        QVERIFY2(match.hasMatch() && repositories.contains(match.captured(1)) && match.captured(1) == match.captured(2),
                 qPrintable(run.out));
        // The two catalogues that fit within the total must not stay behind either, so the whole
        // map has to be empty.
        QCOMPARE(cacheItemsBelow(home.path()), (QMap<QString, QString>()));
    }

    // A catalogue of many small elements that asks for repository updates:
    // only its repository updates become a document tree, never the whole
    // catalogue, which takes many times its size.
    void repositoryUpdateInLargeCatalogue()
    {
        HttpTestServer server;
        QByteArray catalogue = scCatalogueHead + "<RepositoryUpdate><Repository action=\"add\" url=\""
            + server.url(QStringLiteral("/other")).toUtf8() + "\"/></RepositoryUpdate>";
        // 50000 empty elements in each of 200 packages make 10 million elements in about 40 MB of
        // text. A tree of them all would pass the 1 GiB checked below at about 108 bytes an
        // element.
        QByteArray small;
        for (int i = 0; i < 50000; ++i)
            small += "<x/>";
        for (int i = 0; i < 200; ++i) {
            catalogue += "<PackageUpdate><Name>q" + QByteArray::number(i) + "</Name><Version>1.0</Version>"
                "<ReleaseDate>2024-01-01</ReleaseDate>" + small + "</PackageUpdate>";
        }
        KarvoTest::serve(server, "/large/Updates.xml", catalogue + "</Updates>");
        KarvoTest::serve(server, "/other/Updates.xml", scCatalogueHead + "<PackageUpdate><Name>o1</Name>"
            "<Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate></Updates>");

        const QTemporaryDir home(m_root.filePath(QStringLiteral("large-XXXXXX")));
        const MeasuredRun measured = runMeasuredInstaller(home.path(), { QStringLiteral("search"), QStringLiteral("1") },
                                                          server.url(QStringLiteral("/large")));
        QVERIFY2(measured.run.finished && measured.run.exitCode == 0, qPrintable(measured.run.out));
        // o1 shows that the repository update was followed, and q1 that the packages of the large
        // catalogue were still read. The quotes are part of the search text because q1 alone would
        // also be found in q10 or q100.
        QVERIFY2(measured.run.out.contains(QStringLiteral("\"o1\"")) && measured.run.out.contains(QStringLiteral("\"q1\"")),
                 qPrintable(measured.run.out));
        // A peak of zero would mean that nothing was measured and would pass the upper bound
        // unnoticed, so it fails the test. The bound is 1024 * 1024 KiB, which is 1 GiB.
        QVERIFY2(measured.peakKiB > 0 && measured.peakKiB < 1024 * 1024, qPrintable(QString::number(measured.peakKiB)));
    }

    void cacheStaysBounded_data()
    {
        QTest::addColumn<QList<int>>("runs"); // the repository of each run
        // List these in ascending order: the test sorts what it finds in the cache but not this
        // list.
        QTest::addColumn<QList<int>>("kept"); // the repositories in the cache at the end

        // 30,000 packages each: three repositories fill it, a fourth takes
        // the place of the one least recently used.
        QTest::newRow("a new repository each run") << QList<int> { 1, 2, 3, 4, 5 } << QList<int> { 3, 4, 5 };
        // The third run uses 1 again, which leaves 2 as the least recently used. Runs 3 and 4 then
        // bring the entries to 120000, and 2 has to go. Removal by age of storing would drop 1
        // instead.
        QTest::newRow("one used again") << QList<int> { 1, 2, 1, 3, 4 } << QList<int> { 1, 3, 4 };
    }

    // A server that moves its repository from run to run: the cache holds
    // no more than one run's meta data may come to, removes what was least
    // recently used first, and keeps what the run used.
    void cacheStaysBounded()
    {
        QFETCH(QList<int>, runs);
        QFETCH(QList<int>, kept);

        QByteArray catalogue = scCatalogueHead;
        for (int i = 0; i < 30000; ++i) {
            catalogue += "<PackageUpdate><Name>p" + QByteArray::number(i) + "</Name><Version>1.0</Version>"
                "<ReleaseDate>2024-01-01</ReleaseDate></PackageUpdate>";
        }
        HttpTestServer server;
        for (int repository = 1; repository <= 5; ++repository) {
            // Each its own catalogue, so each its own item.
            KarvoTest::serve(server, "/r" + QByteArray::number(repository) + "/Updates.xml",
                             catalogue + "<!-- " + QByteArray::number(repository) + " --></Updates>");
        }
        // One home for all runs of a row, made outside the loop, since the cache has to carry over
        // from one run to the next.
        const QTemporaryDir home(m_root.filePath(QStringLiteral("moving-XXXXXX")));
        for (const int repository : std::as_const(runs)) {
            const ProgramRun run = runInstaller(home.path(), { QStringLiteral("search"), QStringLiteral("p29999") },
                                                server.url(QStringLiteral("/r%1").arg(repository)));
            QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out));
            // Checked after each run and not just at the end, so a cache that grows too large and
            // is trimmed by a later run fails too. Three repositories make 90000 entries; a fourth
            // would make 120000.
            QVERIFY2(cacheEntriesBelow(home.path()) <= 100000, qPrintable(QString::number(cacheEntriesBelow(home.path()))));
            QVERIFY(cacheItemsBelow(home.path()).values().contains(QStringLiteral("/r%1").arg(repository)));
        }
        QStringList expected;
        for (const int repository : std::as_const(kept))
            expected.append(QStringLiteral("/r%1").arg(repository));
        QStringList cached = cacheItemsBelow(home.path()).values();
        // The values come in the order of the item names, which says nothing about the
        // repositories, so they are sorted before the comparison. Sorting as text is enough while
        // the numbers have one digit.
        cached.sort();
        QCOMPARE(cached, expected);
    }

    void refusedArchives_data()
    {
        // A key that the server set-up in refusedArchives compares against; "plain" matches none
        // of its branches and leaves the routes as they are. The failures here are plain text, not
        // patterns as in trickledDownloads_data, so they need no escaping.
        QTest::addColumn<QString>("serving");
        QTest::addColumn<QString>("failure"); // %1 the repository's URL

        QTest::newRow("a plain install") << QStringLiteral("plain") << QString();
        QTest::newRow("checksum file past its bound") << QStringLiteral("checksum")
            << QStringLiteral("Cannot download \"%1/a/1.0data.tar.gz.sha1\": the checksum file of an archive of "
                              "component a from repository %1 is larger than 4096 bytes.");
        QTest::newRow("21 redirects") << QStringLiteral("redirects")
            << QStringLiteral("Cannot download \"%1/a/1.0data.tar.gz\": it is redirected more than 20 times.");
        QTest::newRow("a redirect to a local file") << QStringLiteral("file")
            << QStringLiteral("Redirect from \"%1/a/1.0data.tar.gz\" to \"file:///etc/passwd\" refused.");
        QTest::newRow("credentials asked for") << QStringLiteral("credentials")
            << QStringLiteral("Cannot download \"%1/a/1.0data.tar.gz\" for component a from repository %1: "
                              "authentication required: tolvane at 127.0.0.1");
    }

    // An install whose archive the server refuses or that passes a bound
    // fails naming the archive as requested, its component and repository,
    // and leaves no empty folder in the cache; neither does a plain one.
    void refusedArchives()
    {
        QFETCH(QString, serving);
        QFETCH(QString, failure);

        const QTemporaryDir dir(m_root.filePath(QStringLiteral("refused-XXXXXX")));
        HttpTestServer server;
        QVERIFY(serveComponent(server, dir.filePath(QStringLiteral("repository")),
                               [&](const QByteArray &at, HttpTestServer::Route &route) {
            // The checksum file's name ends in .gz.sha1, so the tests for .gz leave it alone and
            // just the archive is changed.
            if (serving == QLatin1String("checksum") && at.endsWith(".sha1")) {
                // One byte more than the 4096 allowed, the smallest body that has to be refused.
                route.body = QByteArray(4097, 'f');
            } else if (serving == QLatin1String("redirects") && at.endsWith(".gz")) {
                route.status = 302;
                route.location = "/hop0";
            } else if (serving == QLatin1String("file") && at.endsWith(".gz")) {
                route.status = 302;
                route.location = "file:///etc/passwd";
            } else if (serving == QLatin1String("credentials") && at.endsWith(".gz")) {
                route.user = "anna";
                route.password = "secret";
            }
        }));
        // The archive's redirect to /hop0 is the first, and /hop0 to /hop1 the second, so after 20
        // redirects the client stands at /hop19, whose answer is the 21st. The routes are set for
        // every row but matter just to the one that leads to /hop0.
        for (int hop = 0; hop < 21; ++hop) {
            HttpTestServer::Route route;
            route.status = 302;
            route.location = "/hop" + QByteArray::number(hop + 1);
            server.setRoute("/hop" + QByteArray::number(hop), route);
        }
        const QString url = server.url(QStringLiteral("/repo"));
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString home = dir.filePath(QStringLiteral("home"));
        const ProgramRun run = runInstaller(home, { QStringLiteral("--root"), target,
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install"),
            QStringLiteral("a") }, url);
        QVERIFY2(run.finished, qPrintable(run.out));
        if (failure.isEmpty()) {
            QVERIFY2(run.exitCode == 0, qPrintable(run.out));
        } else {
            QVERIFY2(run.exitCode == 1, qPrintable(run.out));
            QVERIFY2(run.out.contains(failure.arg(url)), qPrintable(run.out));
        }
        // Checked after success and failure alike. The folder is the cache location that
        // environmentBelow sets for this home.
        QCOMPARE(emptyFoldersBelow(home + QStringLiteral("/XDG_CACHE_HOME")), QStringList());
    }

private:
    // Serves a repository of one component "a" at /repo, written to the
    // folder, with the answers adjust makes.
    template<typename Adjust>
    static bool serveComponent(HttpTestServer &server, const QString &folder, Adjust adjust)
    {
        // An empty result from writeArchiveComponent counts as success here. The steps run in this
        // order and stop at the first that fails: the archive and the catalogue have to be in the
        // folder before it is served. Callers wrap the call in QVERIFY, so a failed set-up ends
        // the test before a run starts.
        return KarvoTest::writeArchiveComponent(folder, QStringLiteral("a"),
                   { { FixtureEntry::File, QStringLiteral("a.bin"), QString(), randomBytes(20000) } })
                   .isEmpty()
            && KarvoTest::writeFile(folder + QStringLiteral("/Updates.xml"),
                                    scCatalogueHead + KarvoTest::archivePackageUpdate("a") + "</Updates>")
            && KarvoTest::serveFolder(server, folder, "/repo", adjust);
    }

    // The environment of a run whose home, temporary and XDG folders lie
    // below home, with a low-speed time of 2 seconds.
    static QProcessEnvironment environmentBelow(const QString &home)
    {
        // Starts from the environment of the test process, so settings such as PATH stay, and then
        // replaces the folders. Without that, runs would share the user's own cache and settings
        // and affect each other.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "HOME", "TMPDIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" }) {
            const QString path = home + QLatin1Char('/') + QLatin1String(name);
            QDir().mkpath(path);
            environment.insert(QLatin1String(name), path);
        }
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("QVR_LOW_SPEED_TIME"), QStringLiteral("2"));
        return environment;
    }

    ProgramRun runInstaller(const QString &home, const QStringList &arguments, const QString &repository)
    {
        // The repository option comes before the command and its arguments, so callers pass just
        // what differs between runs.
        ProgramRun run = runProgram(m_installer, QStringList { QStringLiteral("--set-temp-repository"), repository }
            + arguments, 300000, environmentBelow(home));
        // Error output is appended to the normal output, so the tests can look for a message in
        // out without knowing which stream it went to. The two are not interleaved as they were
        // printed.
        run.out += run.err;
        return run;
    }

    MeasuredRun runMeasuredInstaller(const QString &home, const QStringList &arguments, const QString &repository)
    {
        const QProcessEnvironment environment = environmentBelow(home);
        QStringList variables;
        for (const QString &name : environment.keys())
            variables.append(name + QLatin1Char('=') + environment.value(name));
        // The variables go in as arguments to env, since runMeasured is given no environment. env
        // reads NAME=value arguments up to the first without an equals sign and runs that as the
        // program, so the installer has to follow the variables directly and its path must not
        // contain that sign.
        MeasuredRun measured = runMeasured(QStringLiteral("env"), variables + QStringList { m_installer,
            QStringLiteral("--set-temp-repository"), repository } + arguments, 300);
        measured.run.out += measured.run.err;
        return measured;
    }

    // Holds the installer and the temporary folders of all tests. It is removed with the test
    // object, so nothing made below it outlasts the tests.
    QTemporaryDir m_root;
    QString m_installer;
};

// The class is declared in a source file, so the moc output has to be included after it; that code
// holds the meta object through which Qt Test finds the slots.
KARVO_TEST(tst_MisbehavingServer)
#include "tst_misbehavingserver.moc"
