#include "binaryfixture.h"
#include "fixturefiles.h"
#include "testregistry.h"

#include <common/binaryformatengine.h>
#include <common/binaryformatenginehandler.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <atomic>

using namespace Karvo;
using KarvoTest::patternBytes;
using KarvoTest::readFile;
using KarvoTest::writeFixture;

class TstBinaryFormatEngine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_data;

    // The caller owns the new engine. The tests use the result without a null check, so pass only
    // paths with the installer scheme.
    std::unique_ptr<QAbstractFileEngine> engine(const QString &path) const
    {
        return std::unique_ptr<QAbstractFileEngine>(BinaryFormatEngineHandler::instance()->create(path));
    }

private slots:
    void init()
    {
        m_data = patternBytes(10000, 1);
        BinaryFormatEngineHandler *handler = BinaryFormatEngineHandler::instance();
        // Registering a path twice keeps the first file, and collections added by an earlier test
        // would show up in the root listings, so the table has to be emptied first.
        handler->clear();
        handler->registerResource(writeFixture(m_dir.filePath(QStringLiteral("data.7z")), m_data),
            QStringLiteral("installer://pkg/data.7z"));
        // A ready-made collection is the second way into the table. It gives the root a second
        // entry, whose capital Q makes the sort order of the listings matter.
        ResourceCollection meta(QByteArrayLiteral("QResources"));
        meta.appendResource(QSharedPointer<Resource>::create(
            writeFixture(m_dir.filePath(QStringLiteral("meta.rcc")), "meta")));
        handler->registerResources({ meta });
    }

    // The handler's table is shared by the process, while the files in m_dir are deleted with this
    // object, so no entry may stay behind.
    void cleanupTestCase()
    {
        BinaryFormatEngineHandler::instance()->clear();
    }

    void paths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("isFile");
        QTest::addColumn<bool>("isDir");

        QTest::newRow("resource") << QStringLiteral("installer://pkg/data.7z") << true << true << false;
        QTest::newRow("upper-case scheme") << QStringLiteral("INSTALLER://pkg/data.7z") << true << true << false;
        QTest::newRow("mixed-case scheme") << QStringLiteral("Installer://pkg/data.7z") << true << true << false;
        QTest::newRow("trailing slash") << QStringLiteral("installer://pkg/data.7z/") << true << true << false;
        QTest::newRow("collection") << QStringLiteral("installer://pkg") << true << false << true;
        // The root counts as a directory, yet it does not report itself as existing, so exists and
        // isDir are separate columns.
        QTest::newRow("root") << QStringLiteral("installer://") << false << false << true;
        // A path that leads to no resource and no listed collection is nothing.
        QTest::newRow("part beyond a resource") << QStringLiteral("installer://pkg/data.7z/more")
            << false << false << false;
        // The empty part is not skipped: the path counts as pkg, an empty name and data.7z, which
        // is one part too many.
        QTest::newRow("empty part before a resource") << QStringLiteral("installer://pkg//data.7z")
            << false << false << false;
        QTest::newRow("resource without collection") << QStringLiteral("installer:///data.7z")
            << false << false << false;
        QTest::newRow("missing resource") << QStringLiteral("installer://pkg/missing") << false << false << false;
        QTest::newRow("missing collection") << QStringLiteral("installer://nosuch") << false << false << false;
    }

    void paths()
    {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(bool, isFile);
        QFETCH(bool, isDir);

        const QFileInfo info(path);
        QCOMPARE(info.exists(), exists);
        QCOMPARE(info.isFile(), isFile);
        QCOMPARE(info.isDir(), isDir);
        QCOMPARE(info.isWritable(), false);

        QFile file(path);
        QCOMPARE(file.open(QIODevice::ReadOnly), isFile);
        if (isFile) {
            QCOMPARE(file.size(), qint64(m_data.size()));
            QCOMPARE(file.readAll(), m_data);
            QVERIFY(file.seek(9990));
            // Only 10 bytes are left after offset 9990 of 10000, so asking for 100 gives a short
            // read and not an error.
            QCOMPARE(file.read(100), m_data.mid(9990));
            // Without this the open below would fail because the file is already open, and would
            // say nothing about write access.
            file.close();
        } else {
            QVERIFY(!file.errorString().isEmpty());
        }
        QVERIFY2(!file.open(QIODevice::ReadWrite), "writing is refused");
        QVERIFY2(!file.remove(), "removing is refused");
    }

    void listings_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("filters");
        QTest::addColumn<QStringList>("nameFilters");
        QTest::addColumn<QStringList>("entries");

        const QStringList none;
        const QStringList data = { QStringLiteral("data.7z") };
        QTest::newRow("collection, files") << QStringLiteral("installer://pkg") << int(QDir::Files)
            << none << data;
        QTest::newRow("collection, directories") << QStringLiteral("installer://pkg")
            << int(QDir::Dirs) << none << none;
        // Collections appear as directories of the root, and resources as files of their
        // collection.
        QTest::newRow("root, directories") << QStringLiteral("installer://") << int(QDir::Dirs)
            << none << QStringList { QStringLiteral("pkg"), QStringLiteral("QResources") };
        QTest::newRow("root, files") << QStringLiteral("installer://") << int(QDir::Files)
            << none << none;
        QTest::newRow("missing collection") << QStringLiteral("installer://nosuch")
            << int(QDir::AllEntries) << none << none;
        QTest::newRow("missing resource lists nothing")
            << QStringLiteral("installer://pkg/missing") << int(QDir::AllEntries) << none << none;
        QTest::newRow("part beyond a resource lists nothing")
            << QStringLiteral("installer://pkg/data.7z/more") << int(QDir::AllEntries) << none << none;
        QTest::newRow("resource lists nothing") << QStringLiteral("installer://pkg/data.7z")
            << int(QDir::AllEntries) << none << none;
        // Wildcards ignore case, so *.7Z finds data.7z.
        QTest::newRow("name filter, other case") << QStringLiteral("installer://pkg")
            << int(QDir::Files) << QStringList { QStringLiteral("*.7Z") } << data;
        // The pattern has to cover the whole name: data does not match data.7z, as it would in a
        // substring search.
        QTest::newRow("name filter matches whole names") << QStringLiteral("installer://pkg")
            << int(QDir::Files) << QStringList { QStringLiteral("data") } << none;
    }

    void listings()
    {
        QFETCH(QString, path);
        QFETCH(int, filters);
        QFETCH(QStringList, nameFilters);
        QFETCH(QStringList, entries);

        // Asking the engine itself bypasses the filtering and sorting of QDir, so the result shows
        // what the engine does with the filters.
        std::unique_ptr<QAbstractFileEngine> e = engine(path);
        QStringList listed = e->entryList(QDir::Filters(filters), nameFilters);
        QStringList expected = entries;
        // The engine's order is not checked. Both lists get the same case-sensitive sort, which
        // puts QResources before pkg because capitals come first; sorting only the listed names
        // would make the root row fail.
        listed.sort();
        expected.sort();
        QCOMPARE(listed, expected);
    }

    void directories_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("nameFilters");
        QTest::addColumn<QStringList>("entries");

        // The entries are written in the order QDir sorts by default, by name without regard to
        // case, so pkg stands before QResources.
        QTest::newRow("root") << QStringLiteral("installer://") << QStringList()
            << QStringList { QStringLiteral("pkg"), QStringLiteral("QResources") };
        QTest::newRow("root, upper case") << QStringLiteral("INSTALLER://") << QStringList()
            << QStringList { QStringLiteral("pkg"), QStringLiteral("QResources") };
        QTest::newRow("collection") << QStringLiteral("installer://pkg") << QStringList()
            << QStringList { QStringLiteral("data.7z") };
        QTest::newRow("collection, name filter") << QStringLiteral("installer://pkg/")
            << QStringList { QStringLiteral("*.7z") } << QStringList { QStringLiteral("data.7z") };
        QTest::newRow("missing collection") << QStringLiteral("installer://nosuch")
            << QStringList() << QStringList();
        QTest::newRow("missing resource") << QStringLiteral("installer://pkg/missing")
            << QStringList() << QStringList();
    }

    // What QDir and QDirIterator show, including the paths of the entries.
    void directories()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, nameFilters);
        QFETCH(QStringList, entries);

        QDir dir(path);
        QCOMPARE(dir.entryList(nameFilters, QDir::AllEntries | QDir::NoDotAndDotDot), entries);

        QStringList found;
        QDirIterator it(dir.path(), nameFilters, QDir::AllEntries | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            // Each path the iterator builds from the directory and an entry name has to lead back
            // to something that exists.
            QVERIFY2(info.exists(), qPrintable(info.filePath()));
            found.append(info.fileName());
        }
        // QDirIterator promises no order, so the names are brought into the order of the expected
        // list.
        found.sort(Qt::CaseInsensitive);
        QCOMPARE(found, entries);
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("directory");

        QTest::newRow("resource") << QStringLiteral("installer://pkg/data.7z")
            << QStringLiteral("data.7z") << QStringLiteral("installer://pkg");
        QTest::newRow("collection") << QStringLiteral("installer://pkg")
            << QStringLiteral("pkg") << QStringLiteral("installer:");
    }

    void fileNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, fileName);
        QFETCH(QString, directory);

        std::unique_ptr<QAbstractFileEngine> e = engine(path);
        QCOMPARE(e->fileName(QAbstractFileEngine::BaseName), fileName);
        QCOMPARE(e->fileName(QAbstractFileEngine::PathName), directory);
        QCOMPARE(e->fileName(QAbstractFileEngine::AbsoluteName), path);
        QCOMPARE(e->fileName(QAbstractFileEngine::AbsoluteLinkTarget), QString());
        QCOMPARE(QFileInfo(path).fileName(), fileName);
    }

    // Two QFile objects reach the same resource even when the scheme is written in another case.
    // The open state belongs to the resource, so only one of them can hold it at a time.
    void openStateIsShared()
    {
        QFile first(QStringLiteral("installer://pkg/data.7z"));
        QFile second(QStringLiteral("INSTALLER://pkg/data.7z"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QVERIFY2(!second.open(QIODevice::ReadOnly), "the resource is held by the first file");
        QCOMPARE(second.errorString(),
            QStringLiteral("The resource \"INSTALLER://pkg/data.7z\" is already open."));
        first.close();
        QVERIFY(second.open(QIODevice::ReadOnly));
        QCOMPARE(second.readAll(), m_data);
    }

    void copy_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("resourceHeld");
        QTest::addColumn<bool>("copied");

        QTest::newRow("new file") << false << false << true;
        QTest::newRow("existing file is kept") << true << false << false;
        // The copy has to open the resource itself, so it fails while another file holds it.
        QTest::newRow("held resource leaves no file") << false << true << false;
    }

    void copy()
    {
        QFETCH(bool, targetExists);
        QFETCH(bool, resourceHeld);
        QFETCH(bool, copied);

        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("copy.7z"));
        if (targetExists)
            writeFixture(target, "keep me");
        QFile holder(QStringLiteral("installer://pkg/data.7z"));
        if (resourceHeld)
            QVERIFY(holder.open(QIODevice::ReadOnly));

        QCOMPARE(engine(QStringLiteral("installer://pkg/data.7z"))->copy(target), copied);
        if (copied)
            QCOMPARE(readFile(target), m_data);
        else if (targetExists)
            QCOMPARE(readFile(target), QByteArray("keep me"));
        else
            QVERIFY2(!QFileInfo::exists(target), "a failed copy leaves nothing behind");
        QCOMPARE(holder.isOpen(), resourceHeld);
    }

    void registration()
    {
        BinaryFormatEngineHandler *handler = BinaryFormatEngineHandler::instance();
        std::unique_ptr<QAbstractFileEngine> before = engine(QStringLiteral("installer://"));

        // This path is already taken by data.7z. The second registration is ignored, so the path
        // still yields m_data below.
        handler->registerResource(writeFixture(m_dir.filePath(QStringLiteral("other.7z")), "other"),
            QStringLiteral("installer://pkg/data.7z"));
        handler->registerResource(m_dir.filePath(QStringLiteral("other.7z")),
            QStringLiteral("installer://late/other.7z"));

        QCOMPARE(readFile(QStringLiteral("installer://pkg/data.7z")), m_data);
        QCOMPARE(readFile(QStringLiteral("installer://late/other.7z")), QByteArray("other"));
        QVERIFY2(!before->entryList(QDir::Dirs, {}).contains(QStringLiteral("late")),
            "an engine keeps the table it was created with");
        QVERIFY(engine(QStringLiteral("installer://"))->entryList(QDir::Dirs, {})
            .contains(QStringLiteral("late")));

        // Registration does not look for the file on disk: the path exists in the table, and the
        // lack of the file shows only when it is opened.
        handler->registerResource(m_dir.filePath(QStringLiteral("missing")),
            QStringLiteral("installer://late/missing"));
        QFile missing(QStringLiteral("installer://late/missing"));
        QVERIFY(missing.exists());
        QVERIFY2(!missing.open(QIODevice::ReadOnly), "a registered file that does not exist");

        // A path that names no resource could never be read back.
        for (const char *path : { "installer://unnamed", "installer://deep/a/b.7z", "installer:///b.7z" })
            handler->registerResource(m_dir.filePath(QStringLiteral("other.7z")), QString::fromLatin1(path));
        // The path for unnamed has no resource part and the one for deep has a part too many.
        // Neither may leave a collection behind in the root listing.
        const QStringList collections = engine(QStringLiteral("installer://"))->entryList(QDir::Dirs, {});
        QVERIFY2(!collections.contains(QStringLiteral("unnamed")) && !collections.contains(QStringLiteral("deep"))
           , qPrintable(collections.join(QLatin1Char(' '))));

        handler->clear();
        QVERIFY(!QFileInfo(QStringLiteral("installer://pkg/data.7z")).isFile());
    }

    // Four readers look up and list paths while this thread empties and refills the table 200
    // times.
    void lookupsFromThreads()
    {
        BinaryFormatEngineHandler *handler = BinaryFormatEngineHandler::instance();
        std::atomic<bool> stop { false };
        std::atomic<int> failures { 0 };
        QList<QFuture<void>> readers;
        for (int i = 0; i < 4; ++i) {
            // The lambda captures the local variables by reference, so the function may not return
            // before the readers are done.
            readers.append(QtConcurrent::run([&] {
                while (!stop) {
                    // A new object in each pass picks up the current table. Its engine keeps that
                    // table, so once isFile() is true the size has to be 10000 even if clear()
                    // runs in between.
                    const QFileInfo info(QStringLiteral("installer://pkg/data.7z"));
                    // Between clear() and the next registration the path is missing.
                    if (info.isFile() && info.size() != 10000)
                        ++failures;
                    QDir(QStringLiteral("installer://")).entryList(QDir::Dirs);
                }
            }));
        }
        for (int round = 0; round < 200; ++round) {
            handler->clear();
            handler->registerResource(m_dir.filePath(QStringLiteral("data.7z")),
                QStringLiteral("installer://pkg/data.7z"));
            // The collection name differs in each round, from round0 to round199, so the root
            // listing keeps changing under the readers.
            handler->registerResource(m_dir.filePath(QStringLiteral("meta.rcc")),
                QStringLiteral("installer://round%1/meta.rcc").arg(round));
        }
        // Has to come before the wait, or the readers would loop forever.
        stop = true;
        for (QFuture<void> &reader : readers)
            reader.waitForFinished();
        QCOMPARE(failures.load(), 0);
    }
};

KARVO_TEST(TstBinaryFormatEngine)
#include "tst_binaryformatengine.moc"
