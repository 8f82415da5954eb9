/*
 * Performs the operation that turns an offline installer into a local repository, then checks the
 * files on disk, the values the operation records and what its undo removes. Apart from the
 * ordinary-user test, which drives a separate probe process, the tests build an OfflineInstaller
 * fixture, take an operation from it and compare whole directory listings with literal lists. Two
 * helpers read the meta archives back: one lists names through the project's archive classes, the
 * other uses libarchive to get modes, sizes, hashes and times. undo() and refused() undo through a
 * second operation rebuilt from the first, which stands for a later run of the program.
 */
#include "binaryfixture.h"
#include "fixturefiles.h"
#include "heldrights.h"
#include "offlineinstaller.h"
#include "operationsfixture.h"
#include "ordinaryuser.h"
#include "rebuiltoperation.h"
#include "serverfixture.h"
#include "testregistry.h"

#include <archive/archivefactory.h>
#include <archive/utf8localescope.h>
#include <common/confinement/confineddirectory.h>
#include <common/resourcecollectionmanager.h>

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::tree;
using KarvoTest::writeFile;
using ZvUpdater::UpdateOperation;

// Value in which the operation records the files it placed. create() checks its order as well as
// its content, and undo() expects it to shrink to the files that could not be removed.
static const QString filesKey = QStringLiteral("files");

// Lists the paths in an archive, sorted so that the order of storage does not matter. Directories
// get a trailing slash if the archive reports them without one: "A" becomes "A/", while "A/" stays
// as it is. An archive that cannot be opened gives an empty list, which matches none of the lists
// the callers expect.
static QStringList archiveEntries(const QString &fileName)
{
    const std::unique_ptr<Karvo::AbstractArchive> archive(Karvo::ArchiveFactory::instance().create(fileName));
    QStringList paths;
    if (!archive || !archive->open(QIODevice::ReadOnly))
        return paths;
    for (const Karvo::ArchiveEntry &entry : archive->list())
        paths.append(entry.path + (entry.isDirectory && !entry.path.endsWith(QLatin1Char('/')) ? "/" : ""));
    paths.sort();
    return paths;
}

// One line per stored entry, sorted: name, type, mode, size, content and
// which times are stored; a stored time outside [from, to] is marked.
static QStringList storedEntries(const QString &fileName, const QDateTime &from, const QDateTime &to)
{
    // libarchive converts entry names through the current locale, so a name such as the one with
    // an umlaut and a check mark needs a UTF-8 one. The scope is declared before the reader so
    // that it outlasts it.
    const Karvo::Utf8LocaleScope utf8Names;
    const std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    // Formats are enabled but no outer filters: 7z compresses inside its own format, so none is
    // needed.
    archive_read_support_format_all(reader.get());
    // A failed open comes back as a one-line list naming the file, so the caller's check for ten
    // entries in A's archive cannot pass on it.
    if (archive_read_open_filename(reader.get(), QFile::encodeName(fileName).constData(), 10240) != ARCHIVE_OK)
        return { QStringLiteral("cannot open ") + fileName };
    QStringList lines;
    archive_entry *entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        // The buffer takes its size from the entry header. A directory has size 0, reads 0 bytes
        // and so hashes as empty content; a short read or a negative error code differs from the
        // size and puts the marker in place of the content.
        QByteArray content(int(archive_entry_size(entry)), Qt::Uninitialized);
        if (archive_read_data(reader.get(), content.data(), size_t(content.size())) != content.size())
            content = "unreadable";
        QString times;
        // Adds one letter per stored time instead of the time itself, because the archives being
        // compared are made at different moments. An entry with just a modification time inside
        // the window gives "m", one from last year gives "m(outside)"; both ends of the window
        // count as inside.
        const auto time = [&](const char *name, bool isSet, qint64 seconds) {
            if (!isSet)
                return;
            times += QLatin1String(name);
            if (seconds < from.toSecsSinceEpoch() || seconds > to.toSecsSinceEpoch())
                times += QLatin1String("(outside)");
        };
        time("m", archive_entry_mtime_is_set(entry), archive_entry_mtime(entry));
        time("a", archive_entry_atime_is_set(entry), archive_entry_atime(entry));
        time("c", archive_entry_ctime_is_set(entry), archive_entry_ctime(entry));
        time("b", archive_entry_birthtime_is_set(entry), archive_entry_birthtime(entry));
        // Type and mode are written in octal, so a regular file shows type 100000 and a directory
        // 40000. The last arg() call takes two strings and fills %5 and %6 together, with the
        // content given as its SHA-1 hash to keep the lines short.
        lines.append(QStringLiteral("%1 %2 %3 %4 %5 %6").arg(QString::fromUtf8(archive_entry_pathname_utf8(entry)))
            .arg(archive_entry_filetype(entry), 0, 8).arg(archive_entry_perm(entry), 0, 8)
            .arg(archive_entry_size(entry))
            .arg(QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha1).toHex()), times));
    }
    lines.sort();
    return lines;
}

// The tests share no members: each sets up its own folders, so one can be run by itself. Qt Test
// calls initTestCase() once before the first of them and runs a test once for each row of the
// function with the same name ending in "_data".
class tst_CreateLocalRepositoryOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    // The repository holds the catalogue, per package the meta archive named
    // after its last version and its data archives; an old repository is
    // replaced whole. With rights held through the server the meta resources
    // are staged without them first.
    void create_data()
    {
        // Both rows go through the same checks in create(), so the repository, the recorded values
        // and the progress have to come out alike whether or not rights are held.
        QTest::addColumn<bool>("rights");
        QTest::newRow("local") << false;
        QTest::newRow("with rights") << true;
    }

    void create()
    {
        QFETCH(bool, rights);
        const OfflineInstaller installer;
        // After the core, which sets the client up for its own server.
        std::optional<KarvoTest::HeldRights> held;
        // The optional puts off taking the rights until the installer exists. As it is declared
        // after the installer and before the operation, the operation is destroyed first, then the
        // rights are given back, then the fixture goes.
        if (rights) {
            held.emplace();
            QVERIFY2(held->isValid(), qPrintable(held->errorString()));
        }
        QVERIFY2(installer.isValid(), "fixture");
        const QString repository = installer.repository();
        // Leaves content from an older repository in place. The full listing further down has no
        // "stale/", so the test fails if any of it survives.
        QVERIFY(writeFile(repository + QStringLiteral("/stale/old"), "old"));

        const auto operation = installer.operation();
        // The operation is handed out through an interface that is not a QObject, hence the cast
        // across to one. The spies name their signals as strings because the concrete class is not
        // known here, and they are attached before the perform so that the first progress value is
        // caught.
        QObject *object = dynamic_cast<QObject *>(operation.get());
        QSignalSpy progress(object, SIGNAL(progressChanged(double)));
        QSignalSpy output(object, SIGNAL(outputTextChanged(QString)));
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        // The whole tree is compared, so a leftover or an extra file fails the test just as a
        // missing one does.
        QCOMPARE(tree(repository), (QStringList { QStringLiteral("A/"), QStringLiteral("A/1.0data.7z"),
            QStringLiteral("A/2.0meta.7z"), QStringLiteral("A/extra.dat"), QStringLiteral("A/sub/"),
            QStringLiteral("A/sub/x"), QStringLiteral("B/"), QStringLiteral("B/meta.7z"),
            QStringLiteral("Updates.xml") }));
        QCOMPARE(readFile(repository + QStringLiteral("/Updates.xml")), defaultCatalogue);
        const QMap<QString, QByteArray> data = installer.data();
        for (auto it = data.cbegin(); it != data.cend(); ++it)
            QVERIFY2(readFile(repository + QStringLiteral("/A/") + it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(archiveEntries(repository + QStringLiteral("/A/2.0meta.7z")), (QStringList { QStringLiteral("A/"),
            QStringLiteral("A/package.xml"), QStringLiteral("A/sub/"), QStringLiteral("A/sub/x") }));
        QCOMPARE(archiveEntries(repository + QStringLiteral("/B/meta.7z")),
            (QStringList { QStringLiteral("B/"), QStringLiteral("B/script.qs") }));
        // The mask leaves out the 0x0700 bits, with which Qt describes the user running the test
        // and which therefore vary with that user. What remains must be 0x4000 + 0x2000 + 0x0040 +
        // 0x0004 = 0x6044, that is mode 0644.
        QCOMPARE(QFileInfo(repository + QStringLiteral("/A/sub/x")).permissions() & 0x7077,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

        // Both values name the same folder, but "local-repo" ends in a slash and "createddir" does
        // not. refused() relies on "local-repo" being set by a successful perform alone.
        QCOMPARE(operation->value(QStringLiteral("local-repo")).toString(), repository + QLatin1Char('/'));
        QCOMPARE(operation->value(QStringLiteral("createddir")).toString(), repository);
        const QStringList files = operation->value(filesKey).toStringList();
        QCOMPARE(files.size(), 6);
        // The archives come first in the list, at positions 0 to 3, and the copied files follow at
        // 4 and 5. Within each group the order is left open, which is why both are sorted before
        // the comparison; the one position fixed below is the first, held by B's meta archive.
        QStringList placed = files.mid(0, 4);
        placed.sort();
        QCOMPARE(placed, (QStringList { repository + QStringLiteral("/A/1.0data.7z"),
            repository + QStringLiteral("/A/2.0meta.7z"), repository + QStringLiteral("/A/extra.dat"),
            repository + QStringLiteral("/B/meta.7z") }));
        QCOMPARE(files.at(0), repository + QStringLiteral("/B/meta.7z"));
        QStringList copied = files.mid(4);
        copied.sort();
        QCOMPARE(copied, (QStringList { repository + QStringLiteral("/A/sub/x"),
            repository + QStringLiteral("/Updates.xml") }));

        // A lower bound: six is also the number of recorded files, and further lines of output are
        // allowed.
        QVERIFY(output.size() >= 6);
        QCOMPARE(progress.first().at(0).toDouble(), 0.0);
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);
        // Equal neighbours pass, since a step may report the same progress twice; going back, say
        // from 0.6 to 0.5, fails.
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY(progress.at(i).at(0).toDouble() >= progress.at(i - 1).at(0).toDouble());
    }

    // A meta archive made from the resources holds, entry by entry, what one
    // made from their copy on disk holds (the route taken while the server
    // does the file work); the order of the entries follows each walk.
    // Resources hold no empty directories and no links.
    void sameMetaArchivesFromResourcesAndDisk()
    {
        // The added resources are the ones two different walks could easily treat differently: a
        // hidden file, which Qt's directory listings leave out unless asked, an empty file, a
        // folder inside a folder and a name outside ASCII.
        const OfflineInstaller installer(defaultCatalogue, true, OfflineInstaller::installerCore, {
            { QStringLiteral(":/metadata/A/.hidden"), "hidden" },
            { QStringLiteral(":/metadata/A/zero"), QByteArray() },
            { QStringLiteral(":/metadata/A/sub/deep/d"), "deep" },
            { QStringLiteral(":/metadata/A/sub/deep/n\u00e4me \u2713"), "utf-8" },
            { QStringLiteral(":/metadata/A/sub/y"), "y" } });
        QVERIFY2(installer.isValid(), "fixture");

        // Both arrays are indexed by the bool of the loop: 0 holds the results without rights,
        // made from the resources, and 1 those with rights, made from the copy on disk.
        QMap<QString, QStringList> stored[2];
        QStringList reported[2];
        for (const bool rights : { false, true }) {
            // Declared inside the loop so that the rights last for one pass and the first pass
            // runs without them.
            std::optional<KarvoTest::HeldRights> held;
            if (rights) {
                held.emplace();
                QVERIFY2(held->isValid(), qPrintable(held->errorString()));
            }
            // The window reaches one second beyond the run on either side, because stored times
            // may be whole seconds and file times can lag slightly behind the clock read here.
            const QDateTime from = QDateTime::currentDateTimeUtc().addSecs(-1);
            const auto operation = installer.operation();
            QSignalSpy output(dynamic_cast<QObject *>(operation.get()), SIGNAL(outputTextChanged(QString)));
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            for (const QList<QVariant> &line : std::as_const(output))
                reported[rights].append(line.first().toString());
            // Sorted for the same reason as the entries: the messages follow the order of the
            // walk, which may differ between the two routes.
            reported[rights].sort();
            const QDateTime to = QDateTime::currentDateTimeUtc().addSecs(1);
            // The archives have to be read inside the loop: the next pass performs on the same
            // repository path and replaces them.
            for (const QString &archive : { QStringLiteral("A/2.0meta.7z"), QStringLiteral("B/meta.7z") }) {
                const QString fileName = installer.repository() + QLatin1Char('/') + archive;
                stored[rights].insert(archive, storedEntries(fileName, from, to));
            }
        }
        // Four entries known from create() (A/, package.xml, sub/, sub/x) and six new ones:
        // .hidden, zero, sub/y, sub/deep/ and the two files in it. The count keeps two equally
        // incomplete archives from passing as equal.
        QCOMPARE(stored[0].value(QStringLiteral("A/2.0meta.7z")).size(), 10);
        QCOMPARE(stored[0].value(QStringLiteral("A/2.0meta.7z")), stored[1].value(QStringLiteral("A/2.0meta.7z")));
        QCOMPARE(stored[0].value(QStringLiteral("B/meta.7z")), stored[1].value(QStringLiteral("B/meta.7z")));
        // The progress log names the archived files too, whichever way they went.
        QVERIFY(reported[0].contains(installer.repository() + QStringLiteral("/A/.hidden")));
        QCOMPARE(reported[0], reported[1]);
    }

    // An ordinary user's core holds rights through a root server: the meta
    // resources, which the server cannot read, are staged without the rights
    // and everything lands in a directory only root may write, owned by root.
    void createAsOrdinaryUser()
    {
        QString reason;
        // The list is a command prefix: its first item is the program to start and the rest are
        // arguments that come before the probe's own. An empty list means the test cannot run
        // here, and the reason is shown with the skip.
        const QStringList asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        KarvoTest::ServerRun server;
        QVERIFY(server.startForOrdinaryUser());
        // Only root may enter.
        QTemporaryDir root;
        // QTemporaryDir creates its folder with mode 0700, so the probe's user cannot reach
        // "parent" directly. Whatever appears below it was put there through the server.
        const QString parent = root.filePath(QStringLiteral("parent"));
        QVERIFY(QDir().mkpath(parent));
        const QString repository = parent + QStringLiteral("/repository");

        QProcess probe;
        // A child process inherits the working directory, and the ordinary user may have no access
        // to the one the test was started in.
        probe.setWorkingDirectory(QDir::rootPath());
        probe.start(asNobody.first(), asNobody.mid(1) + QStringList {
            QStringLiteral(TOLVANE_BINARY_DIR "/tests/operations/repositoryprobe/repositoryprobe"),
            server.socketPath, server.key, repository });
        // The probe reports the result of the perform in one line and then stays alive until it is
        // told to undo, so the repository can be examined in between. The limit is 120000 ms, two
        // minutes.
        QVERIFY(probe.waitForReadyRead(120000));
        const QString performed = QString::fromLocal8Bit(probe.readLine()).trimmed();
        QVERIFY2(performed == QLatin1String("performed ok"),
                 qPrintable(performed + QString::fromLocal8Bit(probe.readAllStandardError())));

        QCOMPARE(tree(repository), (QStringList { QStringLiteral("A/"), QStringLiteral("A/1.0data.7z"),
            QStringLiteral("A/2.0meta.7z"), QStringLiteral("A/extra.dat"), QStringLiteral("A/sub/"),
            QStringLiteral("A/sub/x"), QStringLiteral("B/"), QStringLiteral("B/meta.7z"),
            QStringLiteral("Updates.xml") }));
        QCOMPARE(readFile(repository + QStringLiteral("/Updates.xml")), defaultCatalogue);
        QCOMPARE(archiveEntries(repository + QStringLiteral("/A/2.0meta.7z")), (QStringList { QStringLiteral("A/"),
            QStringLiteral("A/package.xml"), QStringLiteral("A/sub/"), QStringLiteral("A/sub/x") }));
        // Owner 0 shows that the files were made with the server's rights and not by the probe's
        // own user. The four stand for the catalogue, a copied file, a meta archive and a data
        // file.
        for (const char *file : { "/Updates.xml", "/A/sub/x", "/A/2.0meta.7z", "/A/extra.dat" })
            QCOMPARE(QFileInfo(repository + QLatin1String(file)).ownerId(), uint(0));

        // This line makes the waiting probe undo and exit. Its first line of output has already
        // been read above, so "undone ok" must be all that is left on standard output.
        probe.write("undo\n");
        QVERIFY(probe.waitForFinished(120000));
        QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed(), QStringLiteral("undone ok"));
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(repository));
    }

    // A link in the repository's place is replaced by itself; what it
    // points to stays untouched.
    void linkInPlace()
    {
        const OfflineInstaller installer;
        QVERIFY2(installer.isValid(), "fixture");
        const QString elsewhere = installer.path(QStringLiteral("elsewhere"));
        QVERIFY(writeFile(elsewhere + QStringLiteral("/keep"), "keep"));
        // With mode 0400 on the file, a change of permissions made through the link would show up
        // as clearly as a deletion.
        QVERIFY(QFile::setPermissions(elsewhere + QStringLiteral("/keep"), QFile::ReadOwner));
        QVERIFY(QFile::link(elsewhere, installer.repository()));

        const auto operation = installer.operation();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // The link itself must be gone and a real folder stand in its place; checking for
        // Updates.xml alone would also succeed through a link.
        QVERIFY(!QFileInfo(installer.repository()).isSymLink());
        QVERIFY(QFileInfo::exists(installer.repository() + QStringLiteral("/Updates.xml")));
        QCOMPARE(tree(elsewhere), QStringList(QStringLiteral("keep")));
        QCOMPARE(QFileInfo(elsewhere + QStringLiteral("/keep")).permissions() & 0x7077, QFile::ReadOwner);
    }

    // Another user's private file in the product's open repository folder,
    // put there before the step runs: neither the step nor its undo makes
    // it readable, or changes it.
    void othersFileInOpenRepository()
    {
        if (::geteuid() != 0)
            QSKIP("Only root may give a file to another user.");
        const OfflineInstaller installer;
        QVERIFY2(installer.isValid(), "fixture");
        const QString repository = installer.repository();
        const QString planted = repository + QStringLiteral("/private.txt");
        // Writing the file also creates the repository folder around it, so this has to come
        // before the folder is opened up with chmod.
        QVERIFY(writeFile(planted, "private"));
        QCOMPARE(::chmod(QFile::encodeName(repository).constData(), 0777), 0);
        QCOMPARE(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(planted).constData(), 0600), 0);
        // Captures owner, type with mode, and content for comparison. lstat does not follow links,
        // so a file swapped for a link would be noticed; for the planted file the mode reads
        // 100600. If the file is missing, the zeroed struct gives "0" for both numbers.
        const auto planting = [&planted] {
            struct stat status {};
            ::lstat(QFile::encodeName(planted).constData(), &status);
            return QStringList { QString::number(status.st_uid), QString::number(status.st_mode, 8),
                                 QString::fromUtf8(readFile(planted)) };
        };
        const QStringList before = planting();
        // The setting is static and outlives this test. The guard below clears it however the
        // function ends, including the early return of a failed QVERIFY, so that the tests that
        // follow start without it.
        Karvo::ConfinedDirectory::setInstallationDirectory(installer.path(QStringLiteral("target")));
        const auto forget = qScopeGuard([] { Karvo::ConfinedDirectory::setInstallationDirectory(QString()); });

        const auto operation = installer.operation();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(QFileInfo::exists(repository + QStringLiteral("/Updates.xml")));
        QCOMPARE(planting(), before);
        // The second perform finds a repository that already holds the files of the first next to
        // the planted one, and must again leave the planted one alone.
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(planting(), before);
        // The undo counts as successful although the folder stays, with the planted file still in
        // it.
        QVERIFY2(operation->undoOperation(), qPrintable(operation->errorString()));
        QVERIFY(!QFileInfo::exists(repository + QStringLiteral("/Updates.xml")));
        QCOMPARE(planting(), before);
    }

    // The undo of a later run removes what perform placed; a file missing
    // counts as removed, one added by hand keeps the repository, one that
    // cannot go is kept in "files" after the others went.
    void undo_data()
    {
        // "change" selects what undo() does to the repository between perform and undo. An empty
        // "error" means the undo must succeed; otherwise %1 stands for the repository path. An
        // empty "left" means that the repository folder itself must be gone too.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("left");

        QTest::newRow("clean") << QString() << QString() << QStringList();
        QTest::newRow("deleted by hand") << QStringLiteral("delete") << QString() << QStringList();
        QTest::newRow("added by hand") << QStringLiteral("add")
            << QStringLiteral("Cannot remove directory \"%1\": Directory not empty")
            << QStringList { QStringLiteral("added") };
        // The file is replaced by a folder of the same name with something in it. Removing a file
        // fails on that even for root, whom withdrawn permissions would not stop.
        QTest::newRow("cannot be removed") << QStringLiteral("block")
            << QStringLiteral("Cannot remove file \"%1/A/extra.dat\".")
            << QStringList { QStringLiteral("A/"), QStringLiteral("A/extra.dat/"), QStringLiteral("A/extra.dat/in") };
    }

    void undo()
    {
        QFETCH(QString, change);
        QFETCH(QString, error);
        QFETCH(QStringList, left);

        const OfflineInstaller installer;
        QVERIFY2(installer.isValid(), "fixture");
        const QString repository = installer.repository();
        const auto operation = installer.operation();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        const QString extra = repository + QStringLiteral("/A/extra.dat");
        if (change == QLatin1String("delete")) {
            QVERIFY(QFile::remove(extra));
        } else if (change == QLatin1String("add")) {
            QVERIFY(writeFile(repository + QStringLiteral("/added")));
        } else if (change == QLatin1String("block")) {
            QVERIFY(QFile::remove(extra));
            QVERIFY(writeFile(extra + QStringLiteral("/in")));
        }

        // The undo runs on an operation built anew from the performed one, so it has to work from
        // what that one recorded.
        const auto later = KarvoTest::rebuilt(*operation, installer.core());
        QObject *object = dynamic_cast<QObject *>(later.get());
        QSignalSpy progress(object, SIGNAL(progressChanged(double)));
        QCOMPARE(later->undoOperation(), error.isEmpty());
        QCOMPARE(later->errorString(), error.isEmpty() ? QString() : error.arg(repository));
        if (!error.isEmpty())
            QCOMPARE(later->error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(tree(repository), left);
        // An empty listing could also come from an empty folder left behind, so existence is
        // checked separately.
        QCOMPARE(QFileInfo::exists(repository), !left.isEmpty());
        QVERIFY(QFileInfo(installer.path(QStringLiteral("target"))).isDir());
        // In the "add" row the list ends up empty although the undo failed: every file went, and
        // just the removal of the folder was refused.
        QCOMPARE(later->value(filesKey).toStringList(),
            change == QLatin1String("block") ? QStringList(extra) : QStringList());
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);
    }

    // A package folder of the repository swapped for a link out of the
    // installation after the perform: the undo removes nothing through it.
    void undoThroughSwappedFolder()
    {
        const OfflineInstaller installer;
        QVERIFY2(installer.isValid(), "fixture");
        const QString repository = installer.repository();
        const QString outside = installer.path(QStringLiteral("outside"));
        // These names match what the perform records below A, so a removal that followed the
        // swapped link would find a file to delete.
        for (const char *name : { "/1.0data.7z", "/2.0meta.7z", "/extra.dat", "/sub/x" })
            QVERIFY(writeFile(outside + QLatin1String(name), "outside's own"));
        const QStringList outsideBefore = tree(outside);
        Karvo::ConfinedDirectory::setInstallationDirectory(installer.path(QStringLiteral("target")));
        const auto forget = qScopeGuard([] { Karvo::ConfinedDirectory::setInstallationDirectory(QString()); });

        const auto operation = installer.operation();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QVERIFY(QFile::rename(repository + QStringLiteral("/A"), repository + QStringLiteral("/gone")));
        QVERIFY(QFile::link(outside, repository + QStringLiteral("/A")));

        QVERIFY(!operation->undoOperation());
        QCOMPARE(tree(outside), outsideBefore);
        QCOMPARE(readFile(outside + QStringLiteral("/extra.dat")), QByteArray("outside's own"));
        // The failure at A does not end the undo: B is still cleared away.
        QVERIFY(!QFileInfo::exists(repository + QStringLiteral("/B")));
    }

    // A refused perform creates nothing and records nothing.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("updates");
        QTest::addColumn<bool>("offlineOnly");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("repositoryMade");

        // Refused before anything is created, unlike the rows below, where the repository folder
        // already exists when the fault is found. INSTALLER and REPOSITORY stand for paths known
        // once the fixture exists.
        QTest::newRow("not offline-only") << defaultCatalogue << false
            << QStringLiteral("Installer at \"INSTALLER\" needs to be an offline one.") << false;
        // Joined to target/repository, this name would lead to target/x, beside the repository.
        QTest::newRow("parent in a name") << catalogue({ { QStringLiteral("../x"), QStringLiteral("1.0") } }) << true
            << QStringLiteral("Invalid path component \"../x\".") << true;
        // A version becomes the start of the meta archive's name, so A/1/../../xmeta.7z would end
        // up outside A's folder.
        QTest::newRow("separator in a version") << catalogue({ { QStringLiteral("A"), QStringLiteral("1/../../x") } })
            << true << QStringLiteral("Invalid path component \"1/../../x\".") << true;
        QTest::newRow("not well-formed") << QByteArray("<Updates><PackageUpdate>") << true
            << QStringLiteral("Cannot read file \"REPOSITORY/Updates.xml\": ") << true;
    }

    void refused()
    {
        QFETCH(QByteArray, updates);
        QFETCH(bool, offlineOnly);
        QFETCH(QString, error);
        QFETCH(bool, repositoryMade);

        const OfflineInstaller installer(updates, offlineOnly);
        QVERIFY2(installer.isValid(), "fixture");
        const QStringList before = tree(installer.path(QString()));
        const auto operation = installer.operation();
        QSignalSpy progress(dynamic_cast<QObject *>(operation.get()), SIGNAL(progressChanged(double)));
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        error.replace(QLatin1String("INSTALLER"), installer.installerPath());
        error.replace(QLatin1String("REPOSITORY"), installer.repository());
        // Compared by its beginning, because the row with broken XML expects further text after
        // the colon.
        QVERIFY2(operation->errorString().startsWith(error), qPrintable(operation->errorString()));
        QCOMPARE(progress.last().at(0).toDouble(), 1.0);
        QVERIFY(!operation->hasValue(QStringLiteral("local-repo")));

        QStringList after = tree(installer.path(QString()));
        if (!repositoryMade) {
            QCOMPARE(after, before);
            QVERIFY(operation->value(filesKey).toStringList().isEmpty());
            QVERIFY(!operation->hasValue(QStringLiteral("createddir")));
            return;
        }
        // Nothing lands beside the repository.
        const auto outside = [](QStringList entries) {
            // Drops the repository folder and its contents from a listing. An entry such as
            // "target/x" stays in and would make the two lists differ.
            entries.removeIf([](const QString &entry) { return entry.startsWith(QLatin1String("target/repository")); });
            return entries;
        };
        QCOMPARE(outside(after), outside(before));
        // The failed perform must have recorded enough for a later run to remove the folder it had
        // begun to fill.
        const auto later = KarvoTest::rebuilt(*operation, installer.core());
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QVERIFY(!QFileInfo::exists(installer.repository()));
    }
};

KARVO_TEST(tst_CreateLocalRepositoryOperation)

#include "tst_createlocalrepositoryoperation.moc"
