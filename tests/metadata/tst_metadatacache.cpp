/*
 * Exercises MetadataCache, and once its GenericDataCache base template, against real directories
 * on disk. Data-driven slots pair up: Qt Test runs the slot with the _data suffix first and then
 * the plain one once per row. Each test builds its own temporary tree, writes a manifest or item
 * directories by hand, opens a cache on it and compares the returned items, the error string and
 * the files left behind. Log messages have to be announced before the call that emits them, since
 * an announced message that does not come fails the test. Process-wide state, such as the thread
 * pool limit, is put back before a test ends.
 */
#include "fixturefiles.h"
#include "lockeddirectory.h"
#include "logcapture.h"
#include "metadatafixture.h"
#include "testregistry.h"

#include <metadata/metadatacache.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QScopeGuard>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrentMap>
#include <QtConcurrentRun>

#include <memory>

using Karvo::Metadata;
using Karvo::MetadataCache;
using KarvoTest::readFile;
using KarvoTest::writeFile;
using MetadataFixture::writeMetadataDirectory;

using MetadataFixture::filesBelow;

namespace {

// The file exists while a cache holds the path and contains the process id in decimal, as
// lifecycle() checks.
QString lockFileName(const QString &cachePath)
{
    return cachePath + QLatin1String("/cache.lock");
}

QString manifestFileName(const QString &cachePath)
{
    return cachePath + QLatin1String("/manifest.json");
}

// Builds manifest bytes the way the cache stores them. QJsonObject sorts its keys, so the output
// order is items, type, version whatever the order of the inserts. An empty type is still written
// as a key with an empty string.
QByteArray manifest(const QString &type, const QString &version, const QStringList &items)
{
    QJsonObject object;
    object.insert(QLatin1String("items"), QJsonArray::fromStringList(items));
    object.insert(QLatin1String("type"), type);
    object.insert(QLatin1String("version"), version);
    return QJsonDocument(object).toJson();
}

// Reads the manifest straight from disk, without a cache, so it shows what was really stored.
// Content that is no JSON object gives an empty list.
QStringList manifestItems(const QString &cachePath)
{
    QStringList items;
    const QJsonArray array = QJsonDocument::fromJson(readFile(manifestFileName(cachePath)))
        .object().value(QLatin1String("items")).toArray();
    for (const QJsonValue &value : array)
        items.append(value.toString());
    // The cache writes its items in no fixed order, so callers compare against a sorted list.
    items.sort();
    return items;
}

// The names the items are registered under.
QStringList entryNames(const QList<Metadata *> &items)
{
    QStringList result;
    for (const Metadata *item : items)
        result.append(QFileInfo(item->path()).fileName());
    // Sorted for the same reason as manifestItems(): expected lists can then be written down in
    // order.
    result.sort();
    return result;
}

// A valid metadata directory below `root`; its checksum follows the name.
std::unique_ptr<Metadata> newItem(const QString &root, const QString &name)
{
    const QString path = root + QLatin1Char('/') + name;
    // The name alone decides the checksum, so "one/p" and "two/p" give two items with equal
    // checksums; registerDuplicate() is built on that. Null is returned when the directory cannot
    // be written.
    if (!writeMetadataDirectory(path, name))
        return nullptr;
    return std::make_unique<Metadata>(path);
}

// A manifest that lists the checksum and a second item, "b2", with a
// directory of its own.
bool writeTwoItems(const QString &cachePath, const QByteArray &checksum)
{
    // Type and version have to be the ones MetadataCache accepts. With others the cache would drop
    // both entries on loading, and the tests would find nothing to remove.
    return writeFile(manifestFileName(cachePath), manifest(QStringLiteral("Metadata"), QStringLiteral("1.2.0"),
                                                           { QString::fromLatin1(checksum), QStringLiteral("b2") }))
        && writeFile(cachePath + QLatin1String("/b2/Updates.xml"));
}

// Whether another cache already holds the path before the cache under test is opened.
enum class Setup {
    None,
    SecondCache
};

// The call under test, shared by several data-driven slots. Most of them use a subset; where a
// switch has a default branch, it stands for RegisterItem.
enum class Operation {
    Clear,
    Sync,
    Items,
    ItemByChecksum,
    ItemByPath,
    RegisterItem,
    RemoveItem,
    ObsoleteItems
};

} // namespace

// Lets the enums travel through QVariant, which addColumn() and QFETCH need. The macro specialises
// a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Setup)
Q_DECLARE_METATYPE(Operation)

class TstMetadataCache : public QObject
{
    Q_OBJECT

private slots:
    // The first three columns describe the disk and the lock before the cache opens, the last
    // three what it must report: its validity, the sorted item names and the expected log texts.
    void lifecycle_data()
    {
        // A null manifest means none on disk.
        QTest::addColumn<QByteArray>("manifestContent");
        QTest::addColumn<QStringList>("directories");
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("messages");

        // The version and type that MetadataCache itself uses. Rows that keep them load their
        // items; rows that change either one lose them.
        const QString version = QStringLiteral("1.2.0");
        const QString type = QStringLiteral("Metadata");
        const QStringList old = { QStringLiteral("0ld") };

        // The path does not exist at all here, so the cache has to create it together with its
        // missing parent.
        QTest::newRow("new path") << QByteArray() << QStringList() << Setup::None << true
            << QStringList() << QStringList();
        QTest::newRow("second cache") << QByteArray() << QStringList() << Setup::SecondCache << false
            << QStringList() << QStringList();
        QTest::newRow("listed items") << manifest(type, version, { QStringLiteral("a1"), QStringLiteral("b2") })
            << QStringList { QStringLiteral("a1"), QStringLiteral("b2") } << Setup::None << true
            << QStringList { QStringLiteral("a1"), QStringLiteral("b2") } << QStringList();
        // Loading trusts the list and does not look for the directories: "a1" becomes an item
        // although nothing of that name is on disk.
        QTest::newRow("directory missing") << manifest(type, version, { QStringLiteral("a1") })
            << QStringList() << Setup::None << true << QStringList { QStringLiteral("a1") } << QStringList();
        // Items are keyed by checksum, so the second "a1" collapses into the first without a
        // message.
        QTest::newRow("listed twice") << manifest(type, version, { QStringLiteral("a1"), QStringLiteral("a1") })
            << QStringList() << Setup::None << true << QStringList { QStringLiteral("a1") } << QStringList();
        // The blank before the full stop belongs to the logged text. Messages given as strings are
        // matched exactly, so it must stay.
        QTest::newRow("other type") << manifest(QStringLiteral("Other"), version, old) << old << Setup::None
            << true << QStringList()
            << QStringList { QStringLiteral("Discarding existing items from cache of type: \"Other\" . "
                                            "New type: \"Metadata\"") };
        // The version has to be equal, not merely compatible. 1.1.0 is dropped here and 1.3 in the
        // next row; neither is converted.
        QTest::newRow("older version") << manifest(type, QStringLiteral("1.1.0"), old) << old << Setup::None
            << true << QStringList()
            << QStringList { QStringLiteral("Discarding existing items from cache with version: \"1.1.0\" . "
                                            "New version: \"1.2.0\"") };
        QTest::newRow("newer version") << manifest(type, QStringLiteral("1.3"), old) << old << Setup::None
            << true << QStringList()
            << QStringList { QStringLiteral("Discarding existing items from cache with version: \"1.3\" . "
                                            "New version: \"1.2.0\"") };
        // The closing brackets are missing, so parsing yields an empty object. Its type reads as
        // "", which differs from "Metadata", and the items are dropped as for a foreign type.
        QTest::newRow("not JSON") << QByteArray("{ \"items\": [ \"0ld\"") << old << Setup::None << true
            << QStringList()
            << QStringList { QStringLiteral("Discarding existing items from cache of type: \"\" . "
                                            "New type: \"Metadata\"") };
        // Each entry becomes a directory name below the cache, so an empty name, a dot name or one
        // with a slash or backslash is skipped with a warning of its own. The rest of the list
        // still loads. In the last message the backslash of a\b appears doubled, because the log
        // quotes it, and each of the two is escaped once more in the source.
        QTest::newRow("unsafe entries")
            << manifest(type, version, { QString(), QStringLiteral("."), QStringLiteral(".."),
                                         QStringLiteral("../x"), QStringLiteral("a/b"),
                                         QStringLiteral("a\\b"), QStringLiteral("ok") })
            << QStringList() << Setup::None << true << QStringList { QStringLiteral("ok") }
            << QStringList { QStringLiteral("Skipping cache manifest entry \"\""),
                             QStringLiteral("Skipping cache manifest entry \".\""),
                             QStringLiteral("Skipping cache manifest entry \"..\""),
                             QStringLiteral("Skipping cache manifest entry \"../x\""),
                             QStringLiteral("Skipping cache manifest entry \"a/b\""),
                             QStringLiteral("Skipping cache manifest entry \"a\\\\b\"") };
    }

    // Prepares the disk, opens the cache and checks what was loaded, then registers one more item
    // and checks what is stored. Everything on disk must be in place before the cache is
    // constructed, because the constructor already initializes it.
    void lifecycle()
    {
        QFETCH(QByteArray, manifestContent);
        QFETCH(QStringList, directories);
        QFETCH(Setup, setup);
        QFETCH(bool, valid);
        QFETCH(QStringList, items);
        QFETCH(QStringList, messages);

        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("deep/cache"));
        // Tests for null, not for empty: an empty but non-null manifest would still be written.
        if (!manifestContent.isNull())
            QVERIFY(writeFile(manifestFileName(path), manifestContent));
        for (const QString &directory : std::as_const(directories))
            QVERIFY(writeFile(path + QLatin1Char('/') + directory + QLatin1String("/Updates.xml"), "old"));

        // Declared ahead of the cache under test, so it is destroyed after it and keeps the lock
        // for the whole test.
        std::unique_ptr<MetadataCache> first;
        if (setup == Setup::SecondCache) {
            first = std::make_unique<MetadataCache>(path);
            QVERIFY(first->isValid());
        }
        // Skipped entries are logged as warnings, discarded manifests as debug output, and the
        // announcement must name the right level to match.
        for (const QString &message : std::as_const(messages))
            QTest::ignoreMessage(message.startsWith(QLatin1String("Skipping")) ? QtWarningMsg : QtDebugMsg,
                                 qPrintable(message));

        MetadataCache cache(path);
        QCOMPARE(cache.isValid(), valid);
        // This also holds in the "second cache" row: both caches live in this process, so the file
        // shows the same id, yet the lock still refuses the second one.
        QCOMPARE(QString::fromLatin1(readFile(lockFileName(path))),
                 QString::number(QCoreApplication::applicationPid()));
        if (!valid) {
            // The error has to be compared before items() is called below, because that call on an
            // invalid cache replaces the error string with its own.
            QCOMPARE(cache.errorString(), QStringLiteral(
                "Cannot initialize cache: Cannot obtain the lock for \"%1\": Resource temporarily unavailable.\n"
                "This likely means another instance of the installer is already running.\n"
                "Please close any other installer sessions and try again.").arg(lockFileName(path)));
            QTest::ignoreMessage(QtWarningMsg, "Cannot retrieve items from invalidated cache.");
            QVERIFY(cache.items().isEmpty());
            return;
        }
        QVERIFY(cache.errorString().isEmpty());
        QCOMPARE(entryNames(cache.items()), items);
        // Loaded items sit directly below the cache path, one directory each.
        for (Metadata *item : cache.items())
            QCOMPARE(QFileInfo(item->path()).absolutePath(), path);

        // Discarded directories stay; the next manifest lists what is
        // registered from now on.
        std::unique_ptr<Metadata> item = newItem(root.path(), QStringLiteral("fresh"));
        // Taken now, since release() below leaves the pointer empty once the item is handed to the
        // cache.
        const QString checksum = QString::fromLatin1(item->checksum());
        QVERIFY2(cache.registerItem(item.release(), false, MetadataCache::Move), qPrintable(cache.errorString()));
        QVERIFY(cache.sync());
        // The expectation grows from what was loaded. In the "other type" row that was nothing, so
        // only the new checksum is listed, while in "unsafe entries" it joins "ok" and the skipped
        // names are gone from the manifest.
        items.append(checksum);
        items.sort();
        QCOMPARE(manifestItems(path), items);
        for (const QString &directory : std::as_const(directories))
            QVERIFY(QFileInfo::exists(path + QLatin1Char('/') + directory + QLatin1String("/Updates.xml")));
    }

    // The %1 in each reason is filled with the manifest path, known only once the temporary
    // directory exists.
    void lockAfterUnreadableManifest_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("reason");

        QTest::newRow("folder") << true << "\"%1\" is not a regular file.";
        QTest::newRow("larger than the bound") << false << "The file \"%1\" is larger than 256 MiB.";
    }

    // A manifest that is not read leaves the cache invalid, and is never
    // read whole.
    void lockAfterUnreadableManifest()
    {
        QFETCH(bool, folder);
        QFETCH(QString, reason);

        QTemporaryDir root;
        const QString path = root.path();
        const QString manifest = manifestFileName(path);
        // A directory in place of the manifest is refused for its kind, a file of 257 MiB for its
        // size, one MiB over the bound. Resizing sets the length without the test having to write
        // that much data.
        if (folder)
            QVERIFY(QDir().mkpath(manifest));
        else
            QVERIFY(writeFile(manifest) && QFile::resize(manifest, 257 * 1024 * 1024));
        const QString message = QStringLiteral("Cannot open manifest file: ") + reason.arg(manifest);

        MetadataCache cache(path);
        QVERIFY(!cache.isValid());
        QCOMPARE(cache.errorString(), message);

        // The lock stays taken until the cache is initialized again.
        QVERIFY(!MetadataCache(path).isValid());
        // Takes the obstacle away so that the same cache object can try again. rmdir() suffices,
        // as the directory was created empty.
        QVERIFY(folder ? QDir().rmdir(manifest) : QFile::remove(manifest));
        // The object already holds the lock from its failed attempt, so initializing again must
        // not be refused by its own lock.
        QVERIFY2(cache.initialize(), qPrintable(cache.errorString()));
        // The refused temporary cache above was destroyed meanwhile, and that must not have taken
        // the lock file away.
        QVERIFY(QFileInfo::exists(lockFileName(path)));
    }

    // A cache that cannot be set up keeps the reason for its owner, who
    // says it once; the cache itself logs nothing.
    void initializeErrors()
    {
        // Has to exist before the first cache, so that whatever the constructors log is captured
        // too.
        const KarvoTest::LogCapture log;
        QTemporaryDir root;
        // Built without a path, so there is nothing to initialize until setPath() is called.
        MetadataCache unnamed;
        QVERIFY(!unnamed.initialize());
        QCOMPARE(unnamed.errorString(), QStringLiteral("Cannot initialize cache with empty path."));

        // The parent of the cache path is made a regular file, so creating the directory fails
        // whatever the permissions are, for root as well.
        const QString blocked = root.filePath(QStringLiteral("file/cache"));
        QVERIFY(writeFile(root.filePath(QStringLiteral("file"))));
        MetadataCache cache(blocked);
        QVERIFY(!cache.isValid());
        QCOMPARE(cache.errorString(), QStringLiteral("Cannot create directory \"%1\" for cache.").arg(blocked));
        // A second attempt runs into the same obstacle and must stay as silent as the first.
        QVERIFY(!cache.initialize());
        QCOMPARE(log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog")), QStringList());
    }

    // Initializing a valid cache again must leave it untouched. The lists hold pointers, so
    // reloading the items into new objects would make the comparison fail, even with equal
    // checksums.
    void initializeValidCache()
    {
        QTemporaryDir root;
        MetadataCache cache(root.path());
        // The item's source directory lies in the cache directory itself, and the move turns "a"
        // into a directory named by the checksum.
        QVERIFY(cache.registerItem(newItem(root.path(), QStringLiteral("a")).release(), false, MetadataCache::Move));
        const QList<Metadata *> before = cache.items();

        QVERIFY(cache.initialize());
        QCOMPARE(cache.items(), before);
        QVERIFY(QFileInfo::exists(lockFileName(root.path())));
    }

    // The expected line carries its own indent, comma and line break, so an empty value removes
    // the whole line from the expected text.
    void goldenManifest_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("typeLine");

        QTest::newRow("metadata") << QStringLiteral("Metadata") << QByteArray("    \"type\": \"Metadata\",\n");
        QTest::newRow("no type") << QString() << QByteArray();
    }

    // Pins the manifest down byte for byte, so a change of key order, indent or final line break
    // shows up here.
    void goldenManifest()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, typeLine);

        QTemporaryDir root;
        const QString first = QStringLiteral("5ba93c9db0cff93f52b521d7420e43f6eda2784f");
        const QString second = QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709");
        // With no type the helper still writes an empty one, which matches the empty type passed
        // to the cache. The entries therefore load, and the key is left out only when the cache
        // writes the file itself.
        QVERIFY(writeFile(manifestFileName(root.path()), manifest(type, QStringLiteral("1.2.0"), { first, second })));
        {
            // The base template is used directly because it takes type and version as arguments,
            // whereas MetadataCache is given only a path.
            Karvo::GenericDataCache<Metadata> cache(root.path(), type, QStringLiteral("1.2.0"));
            QVERIFY(cache.isValid());
            // Overwritten after loading, so the expected text can come only from the items in
            // memory and not from a file left as it was.
            QVERIFY(writeFile(manifestFileName(root.path()), "outdated"));
            QVERIFY(cache.sync());
        }

        // The item table has no order of its own.
        const QByteArray written = readFile(manifestFileName(root.path()));
        // Both orders of the two entries are accepted: whichever is found first in the file goes
        // first in the expected text.
        const bool firstFirst = written.indexOf(first.toLatin1()) < written.indexOf(second.toLatin1());
        const QString one = firstFirst ? first : second;
        const QString two = firstFirst ? second : first;
        const QByteArray golden = "{\n"
                                  "    \"items\": [\n"
                                  "        \"" + one.toLatin1() + "\",\n"
                                  "        \"" + two.toLatin1() + "\"\n"
                                  "    ],\n"
                                  + typeLine +
                                  "    \"version\": \"1.2.0\"\n"
                                  "}\n";
        QCOMPARE(written, golden);
    }

    // Covers two ways a manifest write can fail: one stopped halfway, which must keep the old
    // file, and one that cannot begin because the directory is gone.
    void manifestWriteFailures()
    {
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("cache"));
        MetadataCache cache(path);
        // Stores a manifest with no items, the short baseline that has to survive the failed write
        // below.
        QVERIFY(cache.sync());
        const QByteArray before = readFile(manifestFileName(path));
        for (const QString &name : { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") })
            QVERIFY(cache.registerItem(newItem(root.path(), name).release(), false, MetadataCache::Copy));

        // The longer manifest cannot be written under a file-size limit.
        QTest::ignoreMessage(QtWarningMsg, "Cannot write contents for manifest file: File too large");
        // Kept in a variable and checked after the block, so that the limit applies to the sync
        // alone and not to the output of a failing check.
        bool synced = true;
        {
            // Ten bytes more than the empty manifest allows. Three further entries need far more
            // than that, as each adds a line with its checksum, quotes and indent.
            const MetadataFixture::FileSizeLimit limit(rlim_t(before.size() + 10));
            synced = cache.sync();
        }
        QVERIFY(!synced);
        QCOMPARE(cache.errorString(), QStringLiteral("Cannot write contents for manifest file: File too large"));
        // The new text never touches the old file until it is complete, so the former manifest is
        // still there in full.
        QCOMPARE(readFile(manifestFileName(path)), before);
        // The pattern also matches names such as manifest.json with a suffix, so a temporary file
        // left beside the manifest would be listed here.
        QCOMPARE(QDir(path).entryList({ QStringLiteral("manifest.json*") }, QDir::Files | QDir::Hidden),
                 QStringList { QStringLiteral("manifest.json") });

        // A directory taken away under the cache.
        QVERIFY(QDir(path).removeRecursively());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot open manifest file: ")));
        QVERIFY(!cache.sync());
        // Once more from the destructor.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot open manifest file: ")));
    }

    // The %1 stands for the item's checksum, which the test knows only after creating the item.
    void linkedFilesAreReplaced_data()
    {
        QTest::addColumn<QString>("file");

        QTest::newRow("manifest") << QStringLiteral("manifest.json");
        QTest::newRow("repository record") << QStringLiteral("%1/repository.txt");
    }

    // A file the cache writes, replaced by a link to a file elsewhere: the
    // link is replaced, the file it leads to stays as it was.
    void linkedFilesAreReplaced()
    {
        QFETCH(QString, file);

        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("cache"));
        QString checksum;
        {
            // The block ends the first cache, whose destructor writes the manifest and frees the
            // lock. Only then can files be exchanged and the path be opened again.
            MetadataCache cache(path);
            std::unique_ptr<Metadata> item = newItem(root.path(), QStringLiteral("a"));
            checksum = QString::fromLatin1(item->checksum());
            QVERIFY(cache.registerItem(item.release(), false, MetadataCache::Move));
        }
        // What the link leads to reads as the file did.
        const QString linked = path + QLatin1Char('/') + QString(file).replace(QLatin1String("%1"), checksum);
        // Not every row has a file at this point. If there is none, the outside file gets a record
        // of its own, "/old", which differs from the path stored later.
        const QByteArray kept = QFileInfo::exists(linked) ? readFile(linked) : QByteArray("/old");
        const QString outside = root.filePath(QStringLiteral("outside.txt"));
        QVERIFY(writeFile(outside, kept));
        // A link cannot be created over an existing name, so the original has to go first. Its
        // content was read above.
        QFile::remove(linked);
        QVERIFY(QFile::link(outside, linked));

        {
            MetadataCache cache(path);
            QCOMPARE(cache.items().size(), 1);
            // Only the path part of the URL is recorded: "/repo" is what the item's repository.txt
            // has to hold at the end.
            cache.items().constFirst()->setPersistentRepositoryPath(QUrl(QStringLiteral("http://h/repo")));
            QVERIFY2(cache.sync(), qPrintable(cache.errorString()));
        }
        QCOMPARE(readFile(outside), kept);
        // In the manifest row the old and the new content list the same single item, so an
        // unchanged outside file proves little; this check is what tells a replaced link from one
        // written through.
        QVERIFY(!QFileInfo(linked).isSymLink());
        QCOMPARE(manifestItems(path), QStringList { checksum });
        QCOMPARE(readFile(path + QLatin1Char('/') + checksum + QLatin1String("/repository.txt")),
                 QByteArray("/repo"));
    }

    // A catalogue edited in the cache is no longer the item its directory
    // names: the item is invalid, however well-formed the catalogue.
    void editedCatalogue()
    {
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("cache"));
        QString catalogue;
        {
            MetadataCache cache(path);
            std::unique_ptr<Metadata> item = newItem(root.path(), QStringLiteral("a"));
            QVERIFY(cache.registerItem(item.release(), false, MetadataCache::Move));
            catalogue = cache.items().constFirst()->path() + QLatin1String("/Updates.xml");
        }
        // An XML comment leaves the document well-formed but changes its bytes, so only the
        // checksum comparison can notice the edit.
        QVERIFY(writeFile(catalogue, readFile(catalogue).replace("</Updates>", "<!-- edited --></Updates>")));

        MetadataCache cache(path);
        // Loading accepts the item, because the contents are not checked until isValid() is asked.
        // The warning is therefore announced after this line.
        QCOMPARE(cache.items().size(), 1);
        QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Unexpected checksum for file \"%1\"")
                                                          .arg(catalogue)));
        QVERIFY(!cache.items().constFirst()->isValid());
    }

    // The mode is stored as an int so that a row can hold a value outside the enum, such as 2.
    void registerItem_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("fromTmpfs");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("sourceFilesKept");

        QTest::newRow("copy") << int(MetadataCache::Copy) << false << true << true;
        QTest::newRow("move") << int(MetadataCache::Move) << false << true << false;
        // A directory cannot be renamed across file systems, so this row forces the fallback that
        // moves the files one by one.
        QTest::newRow("move from tmpfs") << int(MetadataCache::Move) << true << true << false;
        QTest::newRow("unknown mode") << 2 << false << false << true;
    }

    void registerItem()
    {
        QFETCH(int, mode);
        QFETCH(bool, fromTmpfs);
        QFETCH(bool, registered);
        QFETCH(bool, sourceFilesKept);

        QTemporaryDir root;
        std::unique_ptr<QTemporaryDir> tmpfs;
        QString sourceRoot = root.path();
        if (fromTmpfs) {
            tmpfs = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tst_metadatacache-XXXXXX"));
            // On one device the rename would succeed and the announced message would never come,
            // so the row is skipped.
            if (!tmpfs->isValid() || QStorageInfo(tmpfs->path()).device() == QStorageInfo(root.path()).device())
                QSKIP("Needs a tmpfs at /dev/shm apart from the temporary directory.");
            sourceRoot = tmpfs->path();
        }
        std::unique_ptr<Metadata> item = newItem(sourceRoot, QStringLiteral("item"));
        // Path and file list are taken beforehand, because a successful registration changes the
        // path of the item object.
        const QString source = item->path();
        const QStringList files = filesBelow(source);
        const QString cachePath = root.filePath(QStringLiteral("cache"));
        MetadataCache cache(cachePath);
        // Wherever the source lies and whatever it is called, the target is always the cache path
        // plus the checksum.
        const QString target = cachePath + QLatin1Char('/') + QString::fromLatin1(item->checksum());

        if (fromTmpfs) {
            QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral(
                "Failed to rename directory \"%1\" to \"%2\" . Trying again.").arg(source, target)));
        }
        const QString error = QStringLiteral("Error while copying item to path \"%1\": "
                                             "Unknown register mode selected!").arg(target);
        if (!registered)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(error));

        // The unique pointer keeps the item until registration has succeeded. After a refusal the
        // caller still owns it and it is deleted here as usual.
        Metadata *raw = item.get();
        QCOMPARE(cache.registerItem(raw, false, MetadataCache::RegisterMode(mode)), registered);
        // The source starts with files, so an equal list means they were copied or left alone, and
        // a different one that they were taken away.
        QCOMPARE(filesBelow(source) == files, sourceFilesKept);
        if (!registered) {
            QCOMPARE(cache.errorString(), error);
            QCOMPARE(raw->path(), source);
            QVERIFY(cache.items().isEmpty());
            return;
        }
        item.release();
        QVERIFY(cache.errorString().isEmpty());
        // The registered object is the one passed in, now pointing at its new directory; the cache
        // makes no second object.
        QCOMPARE(raw->path(), target);
        QCOMPARE(cache.itemByChecksum(raw->checksum()), raw);
        QCOMPARE(filesBelow(target), files);
        // A plain rename takes the source directory away as a whole. After the fallback it still
        // exists, with empty directories such as item/sub inside.
        if (mode == MetadataCache::Move) {
            // Moved file by file, the emptied directories stay behind.
            QCOMPARE(QFileInfo::exists(source), fromTmpfs);
            if (fromTmpfs)
                QVERIFY(QFileInfo(source + QLatin1String("/item/sub")).isDir());
        }
    }

    void registerDuplicate_data()
    {
        QTest::addColumn<bool>("replace");

        QTest::newRow("keep") << false;
        QTest::newRow("replace") << true;
    }

    void registerDuplicate()
    {
        QFETCH(bool, replace);

        QTemporaryDir root;
        MetadataCache cache(root.filePath(QStringLiteral("cache")));
        QVERIFY(cache.registerItem(newItem(root.filePath(QStringLiteral("one")), QStringLiteral("p")).release(),
                                   false, MetadataCache::Move));
        Metadata *first = cache.items().constFirst();
        // Marks the first item's directory. If the file is still there afterwards the directory
        // was kept; if not, it was cleared before the new files came in, not merged with them.
        QVERIFY(writeFile(first->path() + QLatin1String("/left-over")));

        std::unique_ptr<Metadata> second = newItem(root.filePath(QStringLiteral("two")), QStringLiteral("p"));
        const QByteArray checksum = second->checksum();
        // Both items were created under the name "p", in different parents, which is what makes
        // them duplicates.
        QCOMPARE(checksum, first->checksum());
        const QString error = QStringLiteral("Cannot register item with checksum %1. An item with the same "
                                             "checksum already exists in cache.").arg(QString::fromLatin1(checksum));
        if (!replace)
            QTest::ignoreMessage(QtWarningMsg, qPrintable(error));

        Metadata *raw = second.get();
        QCOMPARE(cache.registerItem(raw, replace, MetadataCache::Move), replace);
        // Only a successful replacement passes ownership on. After a refusal the second item stays
        // with the unique pointer.
        if (replace)
            second.release();
        // From the registration on, the first item is used only as a pointer value to compare with
        // and is not looked into.
        QCOMPARE(cache.itemByChecksum(checksum), replace ? raw : first);
        QCOMPARE(cache.items().size(), 1);
        QCOMPARE(QFileInfo::exists(cache.itemByChecksum(checksum)->path() + QLatin1String("/left-over")), !replace);
        if (!replace)
            QCOMPARE(cache.errorString(), error);
    }

    // Offers one cache a series of items it must refuse. None of them may enter the table or be
    // taken over, which the final check for an empty cache confirms.
    void registerRefused()
    {
        QTemporaryDir root;
        const QString cachePath = root.filePath(QStringLiteral("cache"));
        MetadataCache cache(cachePath);

        QTest::ignoreMessage(QtWarningMsg, "Cannot register null item.");
        QVERIFY(!cache.registerItem(nullptr, false, MetadataCache::Move));

        // No such directory exists, so the validity check fails on opening Updates.xml and the
        // cache adds its own refusal, giving two messages. The object lives on the stack, which
        // works only because a refused item stays with the caller.
        Metadata invalid(root.filePath(QStringLiteral("invalid")));
        invalid.setChecksum("0123");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot open .*Updates.xml")));
        QTest::ignoreMessage(QtWarningMsg, "Cannot register invalid item with checksum 0123");
        QVERIFY(!cache.registerItem(&invalid, false, MetadataCache::Move));

        // A checksum that names no directory inside the cache.
        std::unique_ptr<Metadata> unsafe = newItem(root.path(), QStringLiteral("unsafe"));
        // Joined to the cache path, ".." would name the parent directory as the target.
        // Registration clears what it finds at its target, so the name must be refused before
        // anything on disk is touched.
        unsafe->setChecksum("..");
        QTest::ignoreMessage(QtWarningMsg, "Cannot register invalid item with checksum ..");
        QVERIFY(!cache.registerItem(unsafe.get(), false, MetadataCache::Move));
        // The lock file still in place shows that the cache directory was not cleared.
        QVERIFY(QFileInfo::exists(lockFileName(cachePath)));

        // A meta file linked from outside the item is no meta file of it:
        // the item stays with the caller, where it is.
        std::unique_ptr<Metadata> linked = newItem(root.filePath(QStringLiteral("src/deeper")),
                                                   QStringLiteral("linked"));
        const QString itemPath = linked->path();
        const QString script = itemPath + QLatin1String("/linked/script.qs");
        QVERIFY(QFile::rename(script, root.filePath(QStringLiteral("outside.qs"))));
        // The link is relative to its own directory, src/deeper/linked/linked. Four steps up from
        // there lead to the root, where the script was moved, so the link resolves to the right
        // content and is refused only for being a link.
        QVERIFY(QFile::link(QStringLiteral("../../../../outside.qs"), script));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refusing meta file that is, or lies "
                                                                             "below, a link: .*/script.qs")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot register invalid item")));
        QVERIFY(!cache.registerItem(linked.get(), false, MetadataCache::Move));
        QCOMPARE(cache.errorString(), QStringLiteral("Cannot register invalid item with checksum ")
                                          + QString::fromLatin1(linked->checksum()));
        // A refused item has not been moved, not even in part of its path.
        QCOMPARE(linked->path(), itemPath);
        QVERIFY(cache.items().isEmpty());
    }

    // Each call reports its own error, except the last two rows: with an empty error the call
    // simply returns nothing, logs no warning and leaves the error string empty.
    void invalidatedCache_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("error");

        QTest::newRow("clear") << Operation::Clear << QStringLiteral("Cannot clear invalidated cache.");
        QTest::newRow("sync") << Operation::Sync << QStringLiteral("Cannot synchronize invalidated cache.");
        QTest::newRow("items") << Operation::Items << QStringLiteral("Cannot retrieve items from invalidated cache.");
        QTest::newRow("itemByChecksum") << Operation::ItemByChecksum
            << QStringLiteral("Cannot retrieve item from invalidated cache.");
        QTest::newRow("registerItem") << Operation::RegisterItem
            << QStringLiteral("Cannot register item to invalidated cache.");
        QTest::newRow("removeItem") << Operation::RemoveItem
            << QStringLiteral("Cannot remove item from invalidated cache.");
        QTest::newRow("itemByPath") << Operation::ItemByPath << QString();
        QTest::newRow("obsoleteItems") << Operation::ObsoleteItems << QString();
    }

    void invalidatedCache()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, error);

        QTemporaryDir root;
        MetadataCache cache(root.path());
        std::unique_ptr<Metadata> item = newItem(root.filePath(QStringLiteral("src")), QStringLiteral("a"));
        QVERIFY(cache.registerItem(item.get(), false, MetadataCache::Move));
        Metadata *registered = item.release();
        // Path and checksum are copied now, because the item object is gone once the path changes
        // and must not be used after that.
        const QString path = registered->path();
        const QByteArray checksum = registered->checksum();
        // Invalidated: the items are gone, the lock is released.
        cache.setPath(root.filePath(QStringLiteral("elsewhere")));
        QVERIFY(!cache.isValid());
        QVERIFY(!QFileInfo::exists(lockFileName(root.path())));

        if (!error.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, qPrintable(error));
        // Needed only for the registerItem row. The call is refused there, so the item stays owned
        // here.
        std::unique_ptr<Metadata> fresh = newItem(root.filePath(QStringLiteral("src2")), QStringLiteral("b"));
        switch (operation) {
        case Operation::Clear:
            QVERIFY(!cache.clear());
            break;
        case Operation::Sync:
            QVERIFY(!cache.sync());
            break;
        case Operation::Items:
            QVERIFY(cache.items().isEmpty());
            break;
        case Operation::ItemByChecksum:
            QCOMPARE(cache.itemByChecksum(checksum), nullptr);
            break;
        case Operation::ItemByPath:
            QCOMPARE(cache.itemByPath(path), nullptr);
            break;
        case Operation::RegisterItem:
            QVERIFY(!cache.registerItem(fresh.get(), false, MetadataCache::Move));
            break;
        case Operation::RemoveItem:
            QVERIFY(!cache.removeItem(checksum));
            break;
        case Operation::ObsoleteItems:
            QVERIFY(cache.obsoleteItems().isEmpty());
            break;
        }
        QCOMPARE(cache.errorString(), error);
        // Whatever was called, the item directory at the old path survives, and the new path is
        // not created before initialize().
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("elsewhere"))));
    }

    // Strays are files put into the cache behind its back, kept lists which of them must remain
    // after clear(). Both hold paths relative to the cache.
    void clear_data()
    {
        QTest::addColumn<QStringList>("strays");
        QTest::addColumn<QStringList>("kept");

        // Forty lowercase hexadecimal digits, the form of a checksum name. The last row shows that
        // the same name in capitals does not count as an item.
        const QString itemName(40, QLatin1Char('c'));
        QTest::newRow("only items") << QStringList() << QStringList();
        QTest::newRow("foreign directory") << QStringList { QStringLiteral("foreign/file") }
            << QStringList { QStringLiteral("foreign/file") };
        QTest::newRow("unregistered item directory") << QStringList { itemName + QLatin1String("/Updates.xml") }
            << QStringList();
        // The name decides, not the kind of entry: a plain file with a checksum name goes as well.
        QTest::newRow("file named as an item") << QStringList { itemName } << QStringList();
        QTest::newRow("name in capitals") << QStringList { itemName.toUpper() }
            << QStringList { itemName.toUpper() };
    }

    // Entries named as items are the cache's own, registered or not.
    void clear()
    {
        QFETCH(QStringList, strays);
        QFETCH(QStringList, kept);

        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("cache"));
        MetadataCache cache(path);
        for (const QString &name : { QStringLiteral("a"), QStringLiteral("b") })
            QVERIFY(cache.registerItem(newItem(root.path(), name).release(), false, MetadataCache::Move));
        // Puts a manifest on disk, so that clear() has this file to remove too and not just the
        // item directories and the lock.
        QVERIFY(cache.sync());
        for (const QString &stray : std::as_const(strays))
            QVERIFY(writeFile(path + QLatin1Char('/') + stray));

        QVERIFY2(cache.clear(), qPrintable(cache.errorString()));
        QVERIFY(cache.errorString().isEmpty());
        // A cleared cache has given up its lock and must be initialized before it is used again.
        QVERIFY(!cache.isValid());
        // The cache directory itself goes only when nothing foreign is left in it. With
        // "foreign/file" it stays, holding that file and neither manifest nor lock.
        QCOMPARE(QFileInfo::exists(path), !kept.isEmpty());
        if (!kept.isEmpty())
            QCOMPARE(filesBelow(path), kept);
    }

    void linkedItemGoesAlone_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("clear") << Operation::Clear;
        QTest::newRow("removeItem") << Operation::RemoveItem;
    }

    // An item directory replaced by a link to elsewhere: only the link goes.
    void linkedItemGoesAlone()
    {
        QFETCH(Operation, operation);

        QTemporaryDir root;
        MetadataCache cache(root.filePath(QStringLiteral("cache")));
        QVERIFY(cache.registerItem(newItem(root.path(), QStringLiteral("a")).release(), false, MetadataCache::Move));
        const QString itemPath = cache.items().constFirst()->path();
        const QByteArray checksum = cache.items().constFirst()->checksum();
        const QString outside = root.filePath(QStringLiteral("outside"));
        // The file lies one level down, so a removal that followed the link and descended would be
        // noticed.
        QVERIFY(writeFile(outside + QLatin1String("/kept/file.txt"), "kept"));
        // The real directory has to go first, as the link takes over its exact name. The cache is
        // open all the while and still lists the item.
        QVERIFY(QDir(itemPath).removeRecursively());
        QVERIFY(QFile::link(outside, itemPath));

        if (operation == Operation::Clear)
            QVERIFY2(cache.clear(), qPrintable(cache.errorString()));
        else
            QVERIFY2(cache.removeItem(checksum), qPrintable(cache.errorString()));
        // Asks about the link itself. A check for existence would follow it and look at the
        // outside directory instead.
        QVERIFY(!QFileInfo(itemPath).isSymLink());
        QCOMPARE(filesBelow(outside), QStringList { QStringLiteral("kept/file.txt") });
        QCOMPARE(readFile(outside + QLatin1String("/kept/file.txt")), QByteArray("kept"));
    }

    void strayFileAtItemPath_data()
    {
        QTest::addColumn<Operation>("operation");

        QTest::newRow("clear") << Operation::Clear;
        QTest::newRow("removeItem") << Operation::RemoveItem;
        QTest::newRow("registerItem") << Operation::RegisterItem;
    }

    // A file where an item's directory belongs goes as the directory would.
    void strayFileAtItemPath()
    {
        QFETCH(Operation, operation);

        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("cache"));
        std::unique_ptr<Metadata> item = newItem(root.path(), QStringLiteral("a"));
        const QByteArray checksum = item->checksum();
        const QString stray = path + QLatin1Char('/') + QString::fromLatin1(checksum);
        QVERIFY(writeFile(stray, "not a directory"));
        // For clear and removeItem the checksum has to be a listed item. For registerItem it must
        // not be, or the call would be refused as a duplicate before reaching the file.
        if (operation != Operation::RegisterItem)
            QVERIFY(writeTwoItems(path, checksum));
        MetadataCache cache(path);
        QVERIFY(cache.isValid());

        switch (operation) {
        case Operation::Clear:
            QVERIFY2(cache.clear(), qPrintable(cache.errorString()));
            // The second item, the manifest and the lock went too, since the directory can be
            // removed only when it is empty.
            QVERIFY(!QFileInfo::exists(path));
            break;
        case Operation::RemoveItem:
            QVERIFY2(cache.removeItem(checksum), qPrintable(cache.errorString()));
            QVERIFY(!QFileInfo::exists(stray));
            QCOMPARE(cache.itemByChecksum(checksum), nullptr);
            break;
        default:
            QVERIFY2(cache.registerItem(item.get(), false, MetadataCache::Move), qPrintable(cache.errorString()));
            // The registration above succeeded, so the unique pointer gives the item up here; the
            // value it returns serves as the expected pointer.
            QCOMPARE(cache.itemByChecksum(checksum), item.release());
            QVERIFY(QFileInfo(stray).isDir());
            QVERIFY(cache.itemByChecksum(checksum)->isValid());
            break;
        }
        // Looking up a checksum that is no longer there, as the removeItem row does, is not an
        // error and leaves the string empty.
        QVERIFY(cache.errorString().isEmpty());
    }

    // All three calls end in the same inner message, each behind its own introduction. %1 is the
    // item directory and %2 the system's reason, both filled in by the test.
    void directoryErrors_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QString>("error");

        const QString cannotRemove = QStringLiteral("Cannot remove file \"%1/stuck/file\": %2");
        QTest::newRow("clear") << Operation::Clear
            << QStringLiteral("Error while clearing cache: ") + cannotRemove;
        QTest::newRow("removeItem") << Operation::RemoveItem
            << QStringLiteral("Error while removing directory \"%1\": ") + cannotRemove;
        QTest::newRow("registerItem") << Operation::RegisterItem
            << QStringLiteral("Error while copying item to path \"%1\": ") + cannotRemove;
    }

    // An entry of the cache that cannot be removed.
    void directoryErrors()
    {
        QFETCH(Operation, operation);
        QFETCH(QString, error);

        // On the build's disk: a temporary file system may not lock for root.
        QTemporaryDir root(QStringLiteral(TOLVANE_BINARY_DIR "/locked-XXXXXX"));
        const QString path = root.filePath(QStringLiteral("cache"));
        std::unique_ptr<Metadata> item = newItem(root.path(), QStringLiteral("a"));
        const QByteArray checksum = item->checksum();
        const QString blocked = path + QLatin1Char('/') + QString::fromLatin1(checksum);
        // The tree is made complete before "stuck" is locked, as nothing could be added to it
        // afterwards.
        QVERIFY(writeFile(blocked + QLatin1String("/stuck/file")));
        if (operation != Operation::RegisterItem)
            QVERIFY(writeTwoItems(path, checksum));
        MetadataCache cache(path);
        QVERIFY(cache.isValid());

        // Declared after the temporary directory and the cache, so it is destroyed before both of
        // them.
        const KarvoTest::LockedDirectory lock(blocked + QLatin1String("/stuck"));
        if (!lock.isLocked())
            QSKIP(qPrintable(lock.failure()));
        // One call with two arguments replaces both markers in a single pass, so a percent sign in
        // the path is not taken for a marker. In the removeItem text %1 occurs twice and both are
        // filled.
        error = error.arg(blocked, lock.refusal());
        QTest::ignoreMessage(QtWarningMsg, qPrintable(error));
        switch (operation) {
        case Operation::Clear:
            QVERIFY(!cache.clear());
            // The other items are removed all the same.
            QCOMPARE(filesBelow(path), QStringList { QString::fromLatin1(checksum) + QLatin1String("/stuck/file") });
            break;
        case Operation::RemoveItem:
            QVERIFY(!cache.removeItem(checksum));
            // The item leaves the table although its directory could not be removed.
            QCOMPARE(cache.itemByChecksum(checksum), nullptr);
            break;
        default:
            QVERIFY(!cache.registerItem(item.get(), false, MetadataCache::Move));
            // The target could not be cleared, so the move never began: the item keeps its old
            // path, and the caller still owns it.
            QCOMPARE(item->path(), root.filePath(QStringLiteral("a")));
            QVERIFY(cache.items().isEmpty());
            break;
        }
        QCOMPARE(cache.errorString(), error);
        QVERIFY(QFileInfo::exists(blocked + QLatin1String("/stuck/file")));
    }

    // Removes an item, then tries the same checksum again: the first call deletes directory and
    // entry, the second is an error that names the checksum.
    void removeItem()
    {
        QTemporaryDir root;
        MetadataCache cache(root.filePath(QStringLiteral("cache")));
        QVERIFY(cache.registerItem(newItem(root.path(), QStringLiteral("a")).release(), false, MetadataCache::Move));
        // Path and checksum are copied because the item object does not outlive its removal.
        const QString path = cache.items().constFirst()->path();
        const QByteArray checksum = cache.items().constFirst()->checksum();

        QCOMPARE(cache.itemByPath(path)->checksum(), checksum);
        QVERIFY(cache.removeItem(checksum));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(cache.itemByPath(path), nullptr);

        const QString error = QStringLiteral("Cannot remove item specified by checksum %1: no such item exists.")
            .arg(QString::fromLatin1(checksum));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(error));
        QVERIFY(!cache.removeItem(checksum));
        QCOMPARE(cache.errorString(), error);
    }

    void destructor()
    {
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("cache"));
        QString checksum;
        {
            MetadataCache cache(path);
            std::unique_ptr<Metadata> item = newItem(root.path(), QStringLiteral("a"));
            checksum = QString::fromLatin1(item->checksum());
            QVERIFY(cache.registerItem(item.release(), false, MetadataCache::Move));
            // Registering alone changes only the table and the item directories; the manifest is
            // written by sync() or when the cache is closed.
            QVERIFY(!QFileInfo::exists(manifestFileName(path)));

            // A cache that never became valid leaves the files alone.
            { MetadataCache second(path); }
            QVERIFY(QFileInfo::exists(lockFileName(path)));
            QVERIFY(!QFileInfo::exists(manifestFileName(path)));
        }
        // Closing the valid cache stored the item and then gave up the lock, so the path can be
        // opened again below.
        QCOMPARE(manifestItems(path), QStringList { checksum });
        QVERIFY(!QFileInfo::exists(lockFileName(path)));

        MetadataCache reopened(path);
        QCOMPARE(entryNames(reopened.items()), QStringList { checksum });
    }

    // Changing the path closes the old location as the destructor would, with its manifest stored
    // and its lock released, but does not open the new one.
    void setPath()
    {
        QTemporaryDir root;
        const QString first = root.filePath(QStringLiteral("first"));
        const QString second = root.filePath(QStringLiteral("second"));
        MetadataCache cache(first);
        QVERIFY(cache.registerItem(newItem(root.path(), QStringLiteral("a")).release(), false, MetadataCache::Move));

        cache.setPath(second);
        QCOMPARE(cache.path(), second);
        QVERIFY(!cache.isValid());
        QCOMPARE(manifestItems(first).size(), 1);
        QVERIFY(!QFileInfo::exists(lockFileName(first)));

        // The new path is created and locked only by this call. It starts empty, because items do
        // not move along with the path.
        QVERIFY(cache.initialize());
        QVERIFY(cache.items().isEmpty());
        QVERIFY(QFileInfo::exists(lockFileName(second)));
    }

    // In the second row the call itself occupies the only thread of the pool, so it must finish
    // without waiting for another pool thread.
    void obsoleteItems_data()
    {
        QTest::addColumn<bool>("fromOneThreadPool");
        QTest::newRow("calling thread") << false;
        QTest::newRow("task of a pool of one thread") << true;
    }

    void obsoleteItems()
    {
        QFETCH(bool, fromOneThreadPool);

        // Four repository paths, read from each item's record. Every fifth
        // item is in use, from hosts of its own, except on the fourth path.
        constexpr int count = 300;
        // Items 0, 5 and 10 are active on paths 0, 1 and 2. Item 15 would be active too, but 15 %
        // 4 is 3, so path 3 has no active item. That makes 45 active items out of 300.
        const auto repositoryIndex = [](int i) { return i % 4; };
        const auto isActive = [&repositoryIndex](int i) { return i % 5 == 0 && repositoryIndex(i) != 3; };

        QTemporaryDir root;
        QStringList names;
        for (int i = 0; i < count; ++i) {
            // Forty digits, zero-padded hexadecimal: item 17 is named by 38 zeros and "11", and
            // its record holds "/repo1", as 17 % 4 is 1.
            names.append(QStringLiteral("%1").arg(i, 40, 16, QLatin1Char('0')));
            QVERIFY(writeFile(root.path() + QLatin1Char('/') + names.last() + QLatin1String("/repository.txt"),
                              "/repo" + QByteArray::number(repositoryIndex(i))));
        }
        QVERIFY(writeFile(manifestFileName(root.path()), manifest(QStringLiteral("Metadata"),
                                                                  QStringLiteral("1.2.0"), names)));
        MetadataCache cache(root.path());
        QCOMPARE(cache.items().size(), count);
        for (int i = 0; i < count; ++i) {
            if (isActive(i)) {
                // The host differs for each active item and only the path part agrees with the
                // records, so items must be matched by path and not by the whole URL.
                cache.itemByChecksum(names.at(i).toLatin1())->setRepository(Karvo::Repository(
                    QUrl(QStringLiteral("https://host%1.example/repo%2").arg(i).arg(repositoryIndex(i))), false));
            }
        }
        // Pool threads that already run meet the items as they are.
        QList<int> warmUp(64);
        QtConcurrent::blockingMap(warmUp, [](int &value) { value = 1; });

        // Obsolete are the inactive items whose path an active item also uses: 225 items on paths
        // 0 to 2 less the 45 active ones leave 180. The 75 items on path 3 have no active
        // counterpart and are not reported.
        QList<Metadata *> expected;
        for (Metadata *item : cache.items()) {
            // The table has no fixed order, so the number of an item is recovered from its
            // directory name. Building the list by walking items() also requires the result to
            // keep that order.
            const int i = names.indexOf(QFileInfo(item->path()).fileName());
            if (!isActive(i) && repositoryIndex(i) != 3)
                expected.append(item);
        }
        if (fromOneThreadPool) {
            QThreadPool *pool = QThreadPool::globalInstance();
            const int maxThreads = pool->maxThreadCount();
            // The limit belongs to the whole process. The guard restores it on each way out,
            // including the early return of a failed check.
            const auto restore = qScopeGuard([pool, maxThreads] { pool->setMaxThreadCount(maxThreads); });
            pool->setMaxThreadCount(1);
            const QFuture<QList<Metadata *>> future = QtConcurrent::run([&cache] { return cache.obsoleteItems(); });
            // Polls for up to 30 seconds before result() is called, which would block without
            // limit on a call that is stuck.
            QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 30000);
            QCOMPARE(future.result(), expected);
        } else {
            QCOMPARE(cache.obsoleteItems(), expected);
        }
        // The call only reports; removing obsolete items is left to the caller.
        QCOMPARE(cache.items().size(), count);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included after it.
KARVO_TEST(TstMetadataCache)
#include "tst_metadatacache.moc"
