/*
 * Tests the making of a whole repository: packages are collected, packed with checksums and a
 * catalogue, and moved into a target folder. collectPackages comes first, and createRepository
 * then gets the same RepositoryInfo and the collected list; generate wraps the pair for tests that
 * need nothing in between. Metadata can be packed per package (split), in one archive for all
 * packages (unified), in both ways or not at all. Other tests call single steps directly, such as
 * finding the unified archive, filtering by version and packing meta folders. The helpers reduce a
 * repository on disk to sorted lists in which the time within an archive's name no longer matters.
 */
#include "depotmillfixtures.h"
#include "logcapture.h"
#include "testregistry.h"

#include <common/errors.h>
#include <updater/updatesinfo.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>

using namespace DepotmillTest;
using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

// Matches names such as 2020-01-01-0000_meta.7z, whose digits depend on the time of the run. The
// pattern isn't anchored, so replace() also finds it within a longer path. The static object is
// built once and lives until the program ends, which keeps the returned reference valid.
const QRegularExpression &unifiedName()
{
    static const QRegularExpression expression(QStringLiteral("\\d{4}-\\d\\d-\\d\\d-\\d{4}_meta\\.7z"));
    return expression;
}

// Every file below the folder, relative to it, with the unified archive's
// name as "<unified>".
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Hidden files are included, so a leftover with a leading dot would show up too. Folders
    // aren't listed; a test that cares about empty ones has to look for them itself, as
    // createRepository does.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.append(QDir(folder).relativeFilePath(it.filePath())
            .replace(unifiedName(), QStringLiteral("<unified>")));
    }
    // The iterator gives no fixed order. sort() goes by character code, which puts <unified>
    // before A and B, and Updates.xml behind them, just as the expected lists have it.
    files.sort();
    return files;
}

// Returns the checksum as 40 lower-case hex digits, the form that the SHA1 elements of the
// catalogue are compared with.
QString sha1Of(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex());
}

// Returns the name of the unified archive, or an empty string if there is none or more than one.
// An old archive left beside a new one therefore makes the callers' checks fail. Only the top
// folder is searched, so a split archive such as A/1.0meta.7z doesn't count.
QString unifiedArchive(const QString &repository)
{
    const QStringList names = QDir(repository).entryList({ QStringLiteral("*_meta.7z") }, QDir::Files);
    return names.size() == 1 ? names.first() : QString();
}

// A 1.0 with data only, B at the version with a script, a form and data.
QString writeSources(const QString &folder, const QByteArray &versionB = "2.0")
{
    // A gets no files in its meta folder on purpose of the lists below: there its metadata is a
    // bare folder entry, while B shows what happens to real files.
    writePackage(folder, QStringLiteral("A"), plainPackage("1.0"));
    writeFile(folder + QLatin1String("/A/data/a.txt"), "a");
    writePackage(folder, QStringLiteral("B"), plainPackage(versionB)
        + "<Script>installscript.qs</Script>"
          "<UserInterfaces><UserInterface>page.ui</UserInterface></UserInterfaces>");
    writeFile(folder + QLatin1String("/B/meta/installscript.qs"), "function Component() {}\n");
    writeFile(folder + QLatin1String("/B/meta/page.ui"), "<ui/>");
    writeFile(folder + QLatin1String("/B/data/b.txt"), "b");
    // Handing the folder back lets a caller create the sources right in the argument list of
    // generate().
    return folder;
}

// Collects from one package folder and creates the repository at once. With updateNewComponents
// off, packages that the target already has in the same version are collected again.
void generate(const QString &packages, const QString &target, const QString &meta, bool split,
    bool unified, bool updateNewComponents = false)
{
    // The members are the package folders, the repositories to take over and the target folder.
    // takeOverRepository fills the second and leaves the first empty.
    const KarvoTools::RepositoryInfo info{ { packages }, {}, target };
    QStringList filter;
    KarvoTools::PackageInfoVector collected = KarvoTools::collectPackages(info, &filter,
        KarvoTools::Exclude, updateNewComponents, {});
    KarvoTools::createRepository(info, &collected, meta, split, unified, QStringLiteral("7z"),
        Karvo::AbstractArchive::Normal);
}

// The time of the last change of an entry's status, which archives keep too.
QPair<qint64, long> changeTime(const QString &path)
{
    // lstat looks at a link itself and not at what it points to. A failed call returns -1 seconds,
    // which can't equal the present time that touch leaves on an entry.
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return { -1, 0 };
    return { qint64(status.st_ctim.tv_sec), status.st_ctim.tv_nsec };
}

// Gives every entry below folder one modification time and, by touching them
// again until no clock tick falls between them, one change time.
bool touchAll(const QString &folder)
{
    // The paths are gathered before the first touch, with the folder itself in front, so that one
    // call can take them all and the changes lie as close together as possible.
    QStringList paths{ folder };
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    // The modification time can be chosen with -d, but the system sets the change time to the
    // present moment by itself. So the whole batch is touched again until every entry carries the
    // same change time as the first one. After 100 attempts the function gives up and returns
    // false, and the caller has to check for that.
    for (int attempt = 0; attempt < 100; ++attempt) {
        runProgram(QStringLiteral("touch"), QStringList{ QStringLiteral("-d"),
            QStringLiteral("2020-01-01 00:00:00") } + paths);
        const QPair<qint64, long> first = changeTime(paths.first());
        if (std::all_of(paths.cbegin(), paths.cend(),
                [&first](const QString &path) { return changeTime(path) == first; })) {
            return true;
        }
    }
    return false;
}

} // namespace

// createRepository, existingUniteMeta7z and filterNewComponents run once for each row of their
// data functions. Tests that call collectPackages themselves instead of using generate look at the
// collected list or change the target before createRepository runs.
class TstRepositoryGeneration : public QObject
{
    Q_OBJECT

private slots:
    void createRepository_data()
    {
        QTest::addColumn<bool>("split");
        QTest::addColumn<bool>("unified");
        QTest::addColumn<QStringList>("files");

        // The data archives, their checksums and the catalogue are the same in every mode; the
        // rows differ only in where the metadata ends up.
        const QStringList data{ "A/1.0content.7z", "A/1.0content.7z.sha1", "B/2.0content.7z",
            "B/2.0content.7z.sha1", "Updates.xml" };
        const QStringList splitArchives{ "A/1.0meta.7z", "B/2.0meta.7z" };
        // Joining the lists breaks their order, as A/1.0meta.7z belongs before B/2.0content.7z.
        // filesBelow returns sorted names, so the expected ones have to be sorted in the same way.
        const auto sorted = [](QStringList list) {
            list.sort();
            return list;
        };
        QTest::newRow("split") << true << false << sorted(data + splitArchives);
        QTest::newRow("unified") << false << true << sorted(data + QStringList{ "<unified>" });
        QTest::newRow("split and unified") << true << true
            << sorted(data + splitArchives + QStringList{ "<unified>" });
        // Without any metadata archive the script and the form lie openly in the folder of B. A
        // has no such files and adds nothing.
        QTest::newRow("plain") << false << false
            << sorted(data + QStringList{ "B/installscript.qs", "B/page.ui" });
    }

    // Checks one mode from several sides: the files in the target, the catalogue that describes
    // them and the entries inside the archives. Each checksum in the catalogue is compared with
    // one computed from the archive on disk.
    void createRepository()
    {
        QFETCH(bool, split);
        QFETCH(bool, unified);
        QFETCH(QStringList, files);

        const QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString meta = dir.filePath(QStringLiteral("meta"));
        generate(writeSources(dir.filePath(QStringLiteral("packages"))), target, meta, split, unified);

        QCOMPARE(filesBelow(target), files);
        const QString catalogue = target + QLatin1String("/Updates.xml");
        ZvUpdater::UpdatesInfo info(false);
        info.setFileName(catalogue);
        info.parseFile();
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));

        const QDomDocument document = readDocument(catalogue);
        const QDomElement root = document.documentElement();
        QStringList children{ "ApplicationName", "ApplicationVersion", "Checksum", "PackageUpdate",
            "PackageUpdate" };
        // The unified archive is described at the root, behind the last package entry, by its
        // checksum and its name.
        if (unified)
            children << QStringLiteral("SHA1") << QStringLiteral("MetadataName");
        QCOMPARE(childTags(root), children);
        QCOMPARE(root.firstChildElement(QStringLiteral("PackageUpdate")).firstChildElement(
            QStringLiteral("Name")).text(), QStringLiteral("A"));

        // Folders are archive entries of their own, so the archive of A isn't empty: it holds the
        // entry A and nothing else.
        const QList<QPair<QString, QStringList>> packages = {
            { QStringLiteral("A/1.0meta.7z"), { "A" } },
            { QStringLiteral("B/2.0meta.7z"), { "B", "B/installscript.qs", "B/page.ui" } } };
        for (const auto &package : packages) {
            // Both package names have a single letter, so the first character of the path is the
            // name: A/1.0meta.7z gives A. A longer name would need another way to get it.
            const QDomElement entry = packageUpdate(document, package.first.left(1));
            const QString archive = target + QLatin1Char('/') + package.first;
            if (split) {
                QCOMPARE(entry.firstChildElement(QStringLiteral("SHA1")).text(), sha1Of(archive));
                QCOMPARE(archiveEntries(archive), package.second);
            } else {
                QVERIFY(entry.firstChildElement(QStringLiteral("SHA1")).isNull());
            }
        }
        if (unified) {
            const QString name = unifiedArchive(target);
            QCOMPARE(root.firstChildElement(QStringLiteral("MetadataName")).text(), name);
            // firstChildElement looks only at direct children. When both kinds of archive are
            // made, the SHA1 inside a PackageUpdate is therefore not mistaken for the one at the
            // root.
            QCOMPARE(root.firstChildElement(QStringLiteral("SHA1")).text(),
                sha1Of(target + QLatin1Char('/') + name));
            QCOMPARE(archiveEntries(target + QLatin1Char('/') + name),
                (QStringList{ "A", "B", "B/installscript.qs", "B/page.ui" }));
        }

        // The working directory keeps only its emptied folders.
        QCOMPARE(filesBelow(meta), QStringList());
        QCOMPARE(QDir(meta).entryList(QDir::Dirs | QDir::NoDotAndDotDot), (QStringList{ "A", "B" }));
    }

    // Keeps the working directory on another file system than the target. A plain rename can't
    // cross that border, so the files have to be copied and then removed. The result must be the
    // same as in the row for split and unified, with no file left behind.
    void metaOnOtherFileSystem()
    {
        const QTemporaryDir dir;
        QTemporaryDir meta(QStringLiteral("/dev/shm/tst_tools-XXXXXX"));
        if (!meta.isValid())
            QSKIP("No writable /dev/shm.");
        // Only different device numbers show that a border is really crossed. If they are equal or
        // can't be read, the test is skipped, since passing would prove nothing.
        struct stat metaStatus;
        struct stat targetStatus;
        if (stat(QFile::encodeName(meta.path()).constData(), &metaStatus) != 0
                || stat(QFile::encodeName(dir.path()).constData(), &targetStatus) != 0
                || metaStatus.st_dev == targetStatus.st_dev) {
            QSKIP("/dev/shm and the temporary directory share a file system.");
        }
        const QString target = dir.filePath(QStringLiteral("target"));
        generate(writeSources(dir.filePath(QStringLiteral("packages"))), target, meta.path(), true,
            true);

        QCOMPARE(filesBelow(target), (QStringList{ "<unified>", "A/1.0content.7z",
            "A/1.0content.7z.sha1", "A/1.0meta.7z", "B/2.0content.7z", "B/2.0content.7z.sha1",
            "B/2.0meta.7z", "Updates.xml" }));
        QCOMPARE(readDocument(target + QLatin1String("/Updates.xml")).documentElement()
            .firstChildElement(QStringLiteral("MetadataName")).text(), unifiedArchive(target));
        QCOMPARE(filesBelow(meta.path()), QStringList());
    }

    // Updates a repository of A 1.0 and B 2.0 from sources with A 1.0, B 2.1 and C 1.0. Only B and
    // C are taken, yet the new unified archive has to cover all three, so the metadata of A must
    // be kept from the archive that the target already has.
    void updateRepository()
    {
        const QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        generate(writeSources(dir.filePath(QStringLiteral("first"))), target,
            dir.filePath(QStringLiteral("meta1")), false, true);
        // An archive of an earlier minute.
        const QString oldName = QStringLiteral("2020-01-01-0000_meta.7z");
        QVERIFY(QFile::rename(target + QLatin1Char('/') + unifiedArchive(target),
            target + QLatin1Char('/') + oldName));
        const QString catalogue = target + QLatin1String("/Updates.xml");
        QDomDocument document = readDocument(catalogue);
        // The catalogue has to follow the renaming, because a MetadataName whose file is missing
        // is an error, as a row of existingUniteMeta7z_data shows. DOM nodes share their data, so
        // setting the text through these temporary objects changes the document itself. The SHA1
        // still fits, since only the name of the archive is new.
        document.documentElement().firstChildElement(QStringLiteral("MetadataName")).firstChild()
            .setNodeValue(oldName);
        writeFile(catalogue, document.toByteArray(1));

        const QString second = writeSources(dir.filePath(QStringLiteral("second")), "2.1");
        writePackage(second, QStringLiteral("C"), plainPackage());

        const KarvoTools::RepositoryInfo info{ { second }, {}, target };
        QStringList filter;
        const KarvoTest::LogCapture log;
        // The true asks for new components only: A 1.0 equals the version in the target and drops
        // out, while B is newer and C is unknown there.
        KarvoTools::PackageInfoVector collected = KarvoTools::collectPackages(info, &filter,
            KarvoTools::Exclude, true, {});
        QCOMPARE(records(collected), (QStringList{ "B 2.1", "C 1.0" }));
        // The messages come in the opposite order of the collected list, C before B.
        QCOMPARE(log.texts(QtDebugMsg).filter(QStringLiteral("Update component")),
            (QStringList{ QStringLiteral("Update component \"C\" in \"%1\" .").arg(target),
                          QStringLiteral("Update component \"B\" in \"%1\" .").arg(target) }));
        // Collecting alone already removes the old folder of B. From here until createRepository
        // has finished, the catalogue in the target lists a package whose files are gone.
        QVERIFY(!QFileInfo::exists(target + QLatin1String("/B")));
        KarvoTools::createRepository(info, &collected, dir.filePath(QStringLiteral("meta2")), false,
            true, QStringLiteral("7z"), Karvo::AbstractArchive::Normal);

        const QString name = unifiedArchive(target);
        QVERIFY(unifiedName().match(name).hasMatch());
        QVERIFY(!QFileInfo::exists(target + QLatin1Char('/') + oldName));
        QCOMPARE(archiveEntries(target + QLatin1Char('/') + name),
            (QStringList{ "A", "B", "B/installscript.qs", "B/page.ui", "C" }));
        document = readDocument(catalogue);
        QCOMPARE(document.documentElement().firstChildElement(QStringLiteral("MetadataName")).text(),
            name);
        QCOMPARE(packageUpdate(document, QStringLiteral("A")).firstChildElement(
            QStringLiteral("Version")).text(), QStringLiteral("1.0"));
        QCOMPARE(packageUpdate(document, QStringLiteral("B")).firstChildElement(
            QStringLiteral("Version")).text(), QStringLiteral("2.1"));
        QVERIFY(!packageUpdate(document, QStringLiteral("C")).isNull());
        // A wasn't in the collected list, so this is still the archive of the first run.
        QVERIFY(QFileInfo::exists(target + QLatin1String("/A/1.0content.7z")));
        QVERIFY(QFileInfo::exists(target + QLatin1String("/B/2.1content.7z")));

        // Again, most likely within the same minute: the archive is replaced.
        generate(second, target, dir.filePath(QStringLiteral("meta3")), false, true);
        // The new name equals the previous one if the minute hasn't changed and differs otherwise.
        // Either is accepted, as long as exactly one archive is left and the catalogue names it.
        const QString third = unifiedArchive(target);
        QVERIFY(!third.isEmpty());
        QCOMPARE(readDocument(catalogue).documentElement().firstChildElement(
            QStringLiteral("MetadataName")).text(), third);
        QCOMPARE(archiveEntries(target + QLatin1Char('/') + third),
            (QStringList{ "A", "B", "B/installscript.qs", "B/page.ui", "C" }));
    }

    // Makes a new repository out of a finished one. The source has its metadata in the unified
    // archive only, so the script and the form in the result must have been unpacked from there.
    void takeOverRepository()
    {
        const QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        generate(writeSources(dir.filePath(QStringLiteral("packages"))), source,
            dir.filePath(QStringLiteral("meta1")), false, true);

        // The source is named relative to the current directory.
        const QString current = QDir::currentPath();
        // Created before the directory is changed, so that the early return of a failed check
        // restores it too. It is declared after dir and therefore runs before the temporary
        // directory is removed, which means the process never stands in a folder being deleted.
        const auto restore = qScopeGuard([&current] { QDir::setCurrent(current); });
        QVERIFY(QDir::setCurrent(dir.path()));
        const KarvoTools::RepositoryInfo info{ {}, { QStringLiteral("source") },
            dir.filePath(QStringLiteral("target")) };
        QStringList filter;
        KarvoTools::PackageInfoVector collected = KarvoTools::collectPackages(info, &filter,
            KarvoTools::Exclude, false, {});
        QCOMPARE(records(collected), (QStringList{ "A 1.0", "B 2.0" }));
        KarvoTools::createRepository(info, &collected, dir.filePath(QStringLiteral("meta2")), false,
            true, QStringLiteral("7z"), Karvo::AbstractArchive::Normal);

        const QString target = info.repositoryDirectory;
        QCOMPARE(filesBelow(target), (QStringList{ "<unified>", "A/1.0content.7z",
            "A/1.0content.7z.sha1", "B/2.0content.7z", "B/2.0content.7z.sha1", "Updates.xml" }));
        // The data archive has to arrive byte for byte, as it is taken over and not packed again.
        QCOMPARE(readFile(target + QLatin1String("/B/2.0content.7z")),
            readFile(source + QLatin1String("/B/2.0content.7z")));
        QCOMPARE(archiveEntries(target + QLatin1Char('/') + unifiedArchive(target)),
            (QStringList{ "A", "B", "B/installscript.qs", "B/page.ui" }));
        const QDomDocument document = readDocument(target + QLatin1String("/Updates.xml"));
        QCOMPARE(packageUpdate(document, QStringLiteral("B")).firstChildElement(
            QStringLiteral("Script")).text(), QStringLiteral("installscript.qs"));
    }

    // If an archive can't be moved into place, the catalogue in the target must keep its earlier
    // bytes. createRepository may therefore replace the catalogue only after the archives have
    // been moved.
    void failedMoveKeepsCatalogue()
    {
        const QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target"));
        const QString packages = writeSources(dir.filePath(QStringLiteral("packages")));
        generate(packages, target, dir.filePath(QStringLiteral("meta1")), true, false);
        const QByteArray before = readFile(target + QLatin1String("/Updates.xml"));

        const KarvoTools::RepositoryInfo info{ { packages }, {}, target };
        QStringList filter;
        KarvoTools::PackageInfoVector collected = KarvoTools::collectPackages(info, &filter,
            KarvoTools::Exclude, false, {});
        // Written between collecting and creating, so that the path is taken at the moment when
        // createRepository wants to move its own 2.0meta.7z there.
        writeFile(target + QLatin1String("/B/2.0meta.7z"), "in the way");
        try {
            KarvoTools::createRepository(info, &collected, dir.filePath(QStringLiteral("meta2")),
                true, false, QStringLiteral("7z"), Karvo::AbstractArchive::Normal);
            QFAIL("no error thrown");
        } catch (const Karvo::Error &e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Cannot move file from")),
                qPrintable(e.message()));
        }
        QCOMPARE(readFile(target + QLatin1String("/Updates.xml")), before);
    }

    // The first two rows show that having no unified archive is no error: without a catalogue, or
    // without a MetadataName in it, the result is an empty string. Only a name that is invalid or
    // has no file behind it throws.
    void existingUniteMeta7z_data()
    {
        QTest::addColumn<QByteArray>("catalogue"); // null: none
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("error"); // %1: the repository

        QTest::newRow("no catalogue") << QByteArray() << QString() << QString();
        QTest::newRow("no MetadataName") << QByteArray("<Updates/>") << QString() << QString();
        QTest::newRow("present") << QByteArray("<Updates><MetadataName>x_meta.7z</MetadataName></Updates>")
            << QStringLiteral("x_meta.7z") << QString();
        QTest::newRow("missing") << QByteArray("<Updates><MetadataName>y_meta.7z</MetadataName></Updates>")
            << QString() << QStringLiteral("Unite meta7z \"%1/y_meta.7z\" does not exist in repository "
                                           "\"%1\"");
        // The test puts a second x_meta.7z beside the repository, so this path leads to a real
        // file and only a check of the name itself can refuse it.
        QTest::newRow("parent folder") << QByteArray("<Updates><MetadataName>../x_meta.7z"
                                                     "</MetadataName></Updates>")
            << QString() << QStringLiteral("Invalid path component \"../x_meta.7z\".");
        // A dot means the repository folder, which exists, so a mere test for existence wouldn't
        // refuse it.
        QTest::newRow("dot") << QByteArray("<Updates><MetadataName>.</MetadataName></Updates>")
            << QString() << QStringLiteral("Invalid path component \".\".");
    }

    void existingUniteMeta7z()
    {
        QFETCH(QByteArray, catalogue);
        QFETCH(QString, expected);
        QFETCH(QString, error);

        const QTemporaryDir dir;
        const QString repository = dir.filePath(QStringLiteral("repository"));
        writeFile(repository + QLatin1String("/x_meta.7z"));
        writeFile(dir.filePath(QStringLiteral("x_meta.7z")));
        if (!catalogue.isNull())
            writeFile(repository + QLatin1String("/Updates.xml"), catalogue);
        try {
            QCOMPARE(KarvoTools::existingUniteMeta7z(repository), expected);
            QVERIFY(error.isEmpty());
        } catch (const Karvo::Error &e) {
            // arg() fills both markers in the message for the missing file and leaves a message
            // without a marker as it is. In a row without an error the expected text is empty, so
            // an unexpected exception fails here.
            QCOMPARE(e.message(), error.arg(repository));
        }
    }

    void filterNewComponents_data()
    {
        QTest::addColumn<QByteArray>("catalogue"); // null: none
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("error");

        // The entry has two Version elements, and the last one counts. Measured against 1.0, the
        // equal P 1.0 and the older P 0.9 drop out and P 1.1 stays; measured against 0.5, all
        // three would stay. Q isn't listed and is kept.
        const QByteArray listsP = "<Updates><PackageUpdate><Name>P</Name><Version>0.5</Version>"
            "<Version>1.0</Version></PackageUpdate></Updates>";
        QTest::newRow("target lists P 1.0") << listsP << QStringList{ "P 1.1", "Q 1.0" } << QString();
        // Without a catalogue there is nothing to compare with, so the list keeps its order and
        // all three versions of P.
        QTest::newRow("no catalogue") << QByteArray()
            << QStringList{ "P 1.0", "P 0.9", "P 1.1", "Q 1.0" } << QString();
        QTest::newRow("root Update") << QByteArray("<Update/>") << QStringList()
            << QStringLiteral("Invalid content in \"%1/Updates.xml\".");
    }

    void filterNewComponents()
    {
        QFETCH(QByteArray, catalogue);
        QFETCH(QStringList, expected);
        QFETCH(QString, error);

        const QTemporaryDir dir;
        if (!catalogue.isNull())
            writeFile(dir.filePath(QStringLiteral("Updates.xml")), catalogue);
        KarvoTools::PackageInfoVector packages;
        for (const char *record : { "P 1.0", "P 0.9", "P 1.1", "Q 1.0" }) {
            KarvoTools::PackageInfo info;
            // A record is cut at its blank: P 1.1 gives the name P and the version 1.1. Name and
            // version are the only members set here.
            info.name = QString::fromLatin1(record).section(QLatin1Char(' '), 0, 0);
            info.version = QString::fromLatin1(record).section(QLatin1Char(' '), 1);
            packages.append(info);
        }
        try {
            // The list is filtered in place, so packages holds the result afterwards.
            KarvoTools::filterNewComponents(dir.path(), packages);
            QVERIFY(error.isEmpty());
            QCOMPARE(records(packages), expected);
        } catch (const Karvo::Error &e) {
            QCOMPARE(e.message(), error.arg(dir.path()));
        }
    }

    // Packs the same script in two folders. The first run adds the SHA1 to its catalogue; the
    // second starts with that catalogue, gets an archive with the same checksum and has to leave
    // the file unchanged to the last byte.
    void keepingEqualSha1()
    {
        const QTemporaryDir dir;
        const QStringList folders{ dir.filePath(QStringLiteral("m1")), dir.filePath(QStringLiteral("m2")) };
        for (const QString &folder : folders)
            writeFile(folder + QLatin1String("/A/script.qs"), "script");
        // Equal times make equal archives.
        QVERIFY(touchAll(dir.path()));
        // Adding this file after touchAll changes the times of m1 only. The folder A below it,
        // which is what gets packed, keeps the times it shares with the one in m2.
        writeFile(folders.first() + QLatin1String("/Updates.xml"),
            "<Updates><PackageUpdate><Name>A</Name></PackageUpdate></Updates>");
        const QHash<QString, QString> versions{ { "A", "1.0" } };
        KarvoTools::compressMetaDirectories(folders.first(), QString(), versions, true, false);
        const QByteArray catalogue = readFile(folders.first() + QLatin1String("/Updates.xml"));
        QVERIFY(catalogue.contains("<SHA1>"));
        writeFile(folders.last() + QLatin1String("/Updates.xml"), catalogue);

        const KarvoTest::LogCapture log;
        KarvoTools::compressMetaDirectories(folders.last(), QString(), versions, true, false);
        const QString sha1 = sha1Of(folders.last() + QLatin1String("/A/1.0meta.7z"));
        QCOMPARE(log.texts(QtDebugMsg).filter(QStringLiteral("sha1sum")),
            (QStringList{ QStringLiteral("Searching sha1sum node for \"A\""),
                          QStringLiteral("- keeping the existing sha1sum \"%1\"").arg(sha1) }));
        QCOMPARE(readFile(folders.last() + QLatin1String("/Updates.xml")), catalogue);
    }

    // Packs in both ways without an Updates.xml and with a version known only for B. The archive's
    // name is the version followed by meta.7z, so A, which has no version, gets plain meta.7z. The
    // missing catalogue is only logged, and an empty Updates.xml is there afterwards.
    void compressWithoutCatalogue()
    {
        const QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("A/x.txt")));
        writeFile(dir.filePath(QStringLiteral("B/y.txt")));
        const QHash<QString, QString> versions{ { "B", "2.0" } };

        const KarvoTest::LogCapture log;
        KarvoTools::compressMetaDirectories(dir.path(), QString(), versions, true, true);
        QVERIFY(log.texts(QtDebugMsg).contains(QStringLiteral("Cannot find Updates.xml")));
        // x.txt and y.txt no longer appear, because packing removes the loose files.
        QCOMPARE(filesBelow(dir.path()), (QStringList{ "<unified>", "A/meta.7z", "B/2.0meta.7z",
            "Updates.xml" }));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("Updates.xml"))), QByteArray());
        // The unified archive holds the original files and none of the split archives, although
        // both kinds come from the same call.
        QCOMPARE(archiveEntries(dir.filePath(unifiedArchive(dir.path()))),
            (QStringList{ "A", "A/x.txt", "B", "B/y.txt" }));
    }
};

KARVO_TEST(TstRepositoryGeneration)

#include "tst_repositorygeneration.moc"
