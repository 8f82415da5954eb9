/*
 * Checks archive extraction and creation through a server against the same work done in this
 * process: equal trees, progress reports and error texts, and a defined end when one side cancels,
 * stalls or dies. One server, started in initTestCase, is shared; a test that kills its server,
 * changes its environment or spends long before using it starts its own. A LibArchiveWrapper works
 * through the server after activate, and cleanup destroys the client so that the next test starts
 * local. Some tests use a RawClient instead, which sends single protocol requests and can leave
 * the server waiting.
 */
#include "archivetables.h"
#include "fixturefiles.h"
#include "serverfixture.h"
#include "testregistry.h"

#include <archive/extractionbound.h>
#include <archive/libarchivewrapper.h>
#include <operations/extractarchiveoperation.h>
#include <remote/remoteclient.h>

#include <QDir>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#include <sys/stat.h>

using namespace ArchiveTables;
using Karvo::AbstractArchive;
using Karvo::LibArchiveWrapper;
using Karvo::RemoteClient;
using KarvoTest::RawClient;
using KarvoTest::ServerRun;
using KarvoTest::encode;

namespace {

// Several data blocks of incompressible files, so that the server's worker
// waits for the client more than once.
QList<FixtureEntry> largeTree()
{
    // 40 files of 96 KiB make 3.75 MiB. The fixed seed gives the same bytes on every run, and
    // random bytes keep the compressing formats from shrinking them to almost nothing.
    QList<FixtureEntry> entries { dir(QStringLiteral("big")) };
    QRandomGenerator random(23);
    for (int i = 0; i < 40; ++i) {
        QByteArray data(96 * 1024, Qt::Uninitialized);
        // fillRange counts 32-bit words: 98304 bytes are 24576 words. The size must stay a
        // multiple of four, or the last bytes would remain uninitialised.
        random.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        entries.append(file(QStringLiteral("big/f%1").arg(i), data));
    }
    return entries;
}

// The reported entries relative to the target, and the completed counts.
struct Progress
{
    // The spies record only from here on, so a Progress has to be made before extract() is called.
    explicit Progress(AbstractArchive *archive)
        : entries(archive, &AbstractArchive::currentEntryChanged)
        , completed(archive, &AbstractArchive::completedChanged)
    {}

    // Extractions with different targets become comparable once each target is replaced:
    // root/local/deeper/a and root/remote/deeper/a both give the placeholder followed by /a. A
    // path above the target does not contain it and stays as it is.
    QStringList entryNames(const QString &target) const
    {
        QStringList names;
        for (const QList<QVariant> &entry : entries)
            names.append(entry.at(0).toString().replace(target, QStringLiteral("<target>")));
        return names;
    }

    QList<QList<QVariant>> counts() const
    {
        return completed;
    }

    QSignalSpy entries;
    QSignalSpy completed;
};

// The payload of a reply frame, decoded as T.
template<typename T>
T decodeReply(const QByteArray &reply)
{
    // The payload starts after four bytes, the name of the reply command and one more byte. The
    // stream version has to be set before the first read and match the one used for writing.
    QDataStream stream(reply.mid(4 + int(qstrlen(Karvo::Protocol::Reply)) + 1));
    stream.setVersion(Karvo::DataStreamVersion);
    T value {};
    stream >> value;
    return value;
}

} // namespace

class tst_RemoteArchive : public QObject
{
    Q_OBJECT

private:
    void activate(const ServerRun &server)
    {
        RemoteClient::instance().init(server.socketPath, server.key, Karvo::Protocol::DebugMode,
            Karvo::Protocol::Elevated);
        RemoteClient::instance().setActive(true);
    }

    // The sent archive extracted through the server on a raw connection.
    static bool startRawExtraction(RawClient *client, const QString &archivePath, const QString &target)
    {
        // The && chain sends the requests in order and stops at the first one that is not answered
        // with the default reply. Nothing here sends archive data, so after a successful return
        // the server's worker still has to ask for it.
        return client->request(Karvo::Protocol::Create,
                   encode(QString::fromLatin1(Karvo::Protocol::AbstractArchive))) == KarvoTest::defaultReply()
            && client->request(Karvo::Protocol::AbstractArchiveSetFilename, encode(archivePath))
                == KarvoTest::defaultReply()
            && client->request(Karvo::Protocol::AbstractArchiveExtract, encode(target, quint64(1)))
                == KarvoTest::defaultReply();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
    }

    void cleanup()
    {
        // This runs after each data row too, so a row that called activate() leaves no active
        // client to a local row that follows.
        RemoteClient::destroy();
    }

    // The same tree and progress as a local extraction.
    void extract_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("large");
        for (const char *suffix : { "tar.gz", "zip", "7z" }) {
            QTest::addRow("%s", suffix) << QString::fromLatin1(suffix) << false;
            QTest::addRow("%s, several blocks", suffix) << QString::fromLatin1(suffix) << true;
        }
    }

    void extract()
    {
        QFETCH(QString, suffix);
        QFETCH(bool, large);

        QTemporaryDir root;
        const QString archivePath = root.filePath(QLatin1String("fixture.") + suffix);
        // writeFixtureArchive returns an error text, so an empty string is success. Both
        // extractions read this one file.
        QCOMPARE(writeFixtureArchive(archivePath, large ? largeTree() : sampleTree()), QString());

        // The local extraction comes before activate(), so that it is done in this process and can
        // serve as the reference.
        LibArchiveWrapper local(archivePath);
        QVERIFY(local.open(QIODevice::ReadOnly));
        Progress localProgress(&local);
        const QString localTarget = root.filePath(QStringLiteral("local/deeper"));
        QVERIFY2(local.extract(localTarget), qPrintable(local.errorString()));

        activate(m_server);
        LibArchiveWrapper remote(archivePath);
        QVERIFY(remote.open(QIODevice::ReadOnly));
        Progress remoteProgress(&remote);
        const QString remoteTarget = root.filePath(QStringLiteral("remote/deeper"));
        QVERIFY2(remote.extract(remoteTarget), qPrintable(remote.errorString()));
        QCOMPARE(remote.errorString(), QString());

        QCOMPARE(describeTree(remoteTarget), describeTree(localTarget));
        // The first two names are left out because a path above the target keeps its own name in
        // entryNames(): root/remote could not equal root/local. The number of reports is still
        // compared in full below.
        QCOMPARE(remoteProgress.entryNames(remoteTarget).mid(2),
                 localProgress.entryNames(localTarget).mid(2));
        QCOMPARE(remoteProgress.entries.size(), localProgress.entries.size());
        QCOMPARE(remoteProgress.counts(), localProgress.counts());

        // The file is left at its start: a second extraction reads it whole.
        const QString again = root.filePath(QStringLiteral("again"));
        QVERIFY2(remote.extract(again), qPrintable(remote.errorString()));
        QCOMPARE(describeTree(again), describeTree(localTarget));
    }

    void refusesEscapingEntries_data()
    {
        addEscapingEntryRows();
    }

    void refusesEscapingEntries()
    {
        QFETCH(QString, suffix);
        QFETCH(QList<FixtureEntry>, entries);
        QFETCH(QString, error);
        QFETCH(QStringList, leftInTarget);

        QTemporaryDir root;
        const QString outside = root.filePath(QStringLiteral("outside"));
        QString writeError;
        const QString archivePath = writeEscapingArchive(root.path(), suffix, entries, &writeError);
        QVERIFY2(!archivePath.isEmpty(), qPrintable(writeError));
        // Taken after the archive is written, so the archive itself is in both listings. The later
        // call passes over the target, which some rows expect to survive, so a difference can only
        // come from something changed beside it.
        const QStringList before = describeTree(root.path());

        activate(m_server);
        LibArchiveWrapper archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QString target = root.filePath(QStringLiteral("target"));
        QVERIFY(!archive.extract(target));
        // The rows cannot know the temporary directory, so their expected text carries %1 where
        // the outside path belongs.
        QCOMPARE(archive.errorString(), error.replace(QLatin1String("%1"), outside));

        QCOMPARE(describeTree(root.path(), QStringLiteral("target")), before);
        if (leftInTarget.isEmpty()) {
            QVERIFY(!QFileInfo::exists(target));
        } else {
            // QDir::System also lists broken symbolic links, which would otherwise be left out of
            // the comparison.
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                     leftInTarget);
        }
    }

    void localFailureReasons_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");

        QTemporaryDir root;
        // Only the bytes of this file go into a row, because the directory is removed when the
        // function returns.
        const QString sevenZip = root.filePath(QStringLiteral("t.7z"));
        QCOMPARE(writeFixtureArchive(sevenZip, { file(QStringLiteral("f"), QByteArray(20000, 'w')) }), QString());
        QTest::newRow("missing archive") << QByteArray() << "No such file or directory";
        QTest::newRow("not an archive") << QByteArray(4000, 'z')
                                        << "Cannot open archive for reading: Unrecognized archive format.";
        // The first 40 bytes still identify the format, so the failure moves on from recognising
        // the archive to reading its entry header.
        QTest::newRow("7z cut after its signature") << KarvoTest::readFile(sevenZip).left(40)
            << "Cannot read entry header: The archive is truncated or damaged.";
    }

    // What is read of an archive on this side (opening it, its format, its
    // listing) fails with its own reason also while the server is there,
    // and so does an Extract step that meets it.
    void localFailureReasons()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);

        QTemporaryDir root;
        const QString archivePath = root.filePath(QStringLiteral("inner.tar"));
        // Empty content stands for an archive that does not exist, so no file is written in that
        // row.
        if (!content.isEmpty())
            QVERIFY(KarvoTest::writeFile(archivePath, content));
        // The steps stop at the first one that fails, and its error text is returned. Each call
        // makes a new wrapper, so the run after activate() reuses nothing from the local one.
        const auto failure = [&archivePath] {
            LibArchiveWrapper archive(archivePath);
            if (archive.open(QIODevice::ReadOnly) && archive.isSupported() && !archive.list().isEmpty())
                return QStringLiteral("no failure");
            return archive.errorString();
        };
        QVERIFY2(failure().endsWith(reason), qPrintable(failure()));

        activate(m_server);
        QVERIFY2(failure().endsWith(reason), qPrintable(failure()));
        Karvo::ExtractArchiveOperation backup(nullptr);
        backup.setArguments({ archivePath, root.filePath(QStringLiteral("target")) });
        backup.backup();
        // The operation puts its own text in front, so only the end, from the colon on, is
        // compared.
        QVERIFY2(backup.errorString().endsWith(QStringLiteral(": ") + reason), qPrintable(backup.errorString()));
        if (content.isEmpty()) {
            // performOperation() is tried on a fresh operation without a preceding backup(), so
            // the error cannot be one left over from there.
            Karvo::ExtractArchiveOperation perform(nullptr);
            perform.setArguments({ archivePath, root.filePath(QStringLiteral("target")) });
            QVERIFY(!perform.performOperation());
            QCOMPARE(perform.errorString(), QStringLiteral("Cannot open archive \"%1\" for reading: %2")
                                                .arg(archivePath, reason));
        }
    }

    // The client hears of a failed extraction only once the server has
    // removed the target it made: the server is held at that removal.
    void failureReportedAfterCleanup()
    {
        QTemporaryDir root;
        QString writeError;
        const QString archivePath = writeEscapingArchive(root.path(), QStringLiteral("tar"),
                                                         { file(QStringLiteral("../x")) }, &writeError);
        QVERIFY2(!archivePath.isEmpty(), qPrintable(writeError));
        const QString paused = root.filePath(QStringLiteral("paused"));
        const QString resume = root.filePath(QStringLiteral("resume"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The preloaded library acts in the server process only. Its variables give the name to
        // hold at and the two files through which it and the resumer thread signal each other.
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TOLVANE_BINARY_DIR "/tests/testlib/fsshim/libfsshim.so"));
        environment.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_NAME"), QStringLiteral("held-target"));
        environment.insert(QStringLiteral("TOLVANE_SHIM_PAUSED"), paused);
        environment.insert(QStringLiteral("TOLVANE_SHIM_RESUME"), resume);
        ServerRun server;
        QVERIFY(server.start(environment));
        // The removal goes on a while after the pause began.
        std::thread resumer([&] {
            while (!QFileInfo::exists(paused))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A failure reported too early would reach the client within this half second, while
            // the target still exists, and the last check of the test would catch it.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            KarvoTest::writeFile(resume, QByteArray());
        });
        // Joined on every way out, as a failing QVERIFY returns early and destroying a std::thread
        // that is still joinable ends the program. Declared after root, the guard also runs before
        // the directory and the two paths used by the thread are gone.
        const auto joinResumer = qScopeGuard([&resumer] { resumer.join(); });

        activate(server);
        LibArchiveWrapper archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        const QString target = root.filePath(QStringLiteral("held-target"));
        QVERIFY(!archive.extract(target));
        QVERIFY2(!QFileInfo::exists(target), "the failure came before the target was removed");
    }

    // Each archive is "<MiB of zeros>", or "<MiB> escaping" for one that
    // then fails on an entry outside its target; they are extracted one
    // after another on one bound of a package that announces the size.
    void extractionBound_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<QStringList>("archives");
        QTest::addColumn<QStringList>("results");

        // 1000 announced bytes allow 67109874, as worked out in extractionBound(). 60 MiB is
        // 62914560 and fits, 70 MiB is 73400320 and does not, and 40 MiB fits once but not twice.
        for (const bool remote : { false, true }) {
            const char *route = remote ? "server" : "local";
            QTest::addRow("%s: within the bound", route) << remote << qint64(1000)
                << QStringList { "60" } << QStringList { "ok" };
            QTest::addRow("%s: past the bound", route) << remote << qint64(1000)
                << QStringList { "70" } << QStringList { "bound" };
            QTest::addRow("%s: past the bound together", route) << remote << qint64(1000)
                << QStringList { "40", "40" } << QStringList { "ok", "bound" };
            // If the 40 MiB of the refused archive stayed counted, the second archive would bring
            // the sum to 80 MiB and end as "bound" instead of "ok".
            QTest::addRow("%s: a failure gives its claim back", route) << remote << qint64(1000)
                << QStringList { "40 escaping", "40" } << QStringList { "refused", "ok" };
            QTest::addRow("%s: no size announced", route) << remote << qint64(0)
                << QStringList { "70" } << QStringList { "ok" };
        }
    }

    // An extraction stops before an entry that would take its package past
    // the bound, counted at its full size: none of it reaches the disk.
    void extractionBound()
    {
        QFETCH(bool, remote);
        QFETCH(qint64, announced);
        QFETCH(QStringList, archives);
        QFETCH(QStringList, results);

        const qint64 mib = 1024 * 1024;
        // The announced size, 64 MiB of slack and one percent: 1000 + 67108864 + 10 = 67109874.
        const qint64 limit = announced + 64 * mib + announced / 100;
        QTemporaryDir root;
        // One object is shared by all archives of the row, so that their sizes add up. With
        // nothing announced it stays null and 70 MiB has to pass.
        const std::shared_ptr<Karvo::ExtractionBound> bound = announced > 0
            ? std::make_shared<Karvo::ExtractionBound>(QStringLiteral("pkg"), announced) : nullptr;
        if (remote)
            activate(m_server);
        QStringList outcomes;
        QString boundError;
        for (qsizetype i = 0; i < archives.size(); ++i) {
            const QStringList spec = archives.at(i).split(QLatin1Char(' '));
            // The zeros compress to a small archive, so it is the unpacked size that has to be
            // counted. The escaping entry follows the large one, which has therefore been claimed
            // already when the refusal comes.
            QList<FixtureEntry> entries { file(QStringLiteral("zeros"), QByteArray(spec.at(0).toLongLong() * mib, '\0')) };
            if (spec.size() > 1)
                entries.append(file(QStringLiteral("../escaped")));
            const QString archivePath = root.filePath(QStringLiteral("a%1.tar.gz").arg(i));
            QCOMPARE(writeFixtureArchive(archivePath, entries), QString());

            LibArchiveWrapper archive(archivePath);
            QVERIFY(archive.open(QIODevice::ReadOnly));
            archive.setExtractionBound(bound);
            const QString target = root.filePath(QStringLiteral("targets/t%1").arg(i));
            if (archive.extract(target)) {
                outcomes.append(QStringLiteral("ok"));
            } else if (archive.errorString().contains(QStringLiteral("the archives of pkg"))) {
                // The package name given to the bound tells this failure from the refusal of an
                // escaping entry.
                outcomes.append(QStringLiteral("bound"));
                boundError = archive.errorString();
            } else {
                outcomes.append(QStringLiteral("refused"));
            }
        }
        QCOMPARE(outcomes, results);
        // Rows without a bound failure are settled by their outcomes; the rest checks the reported
        // number and the disk.
        if (boundError.isEmpty())
            return;

        static const QRegularExpression text(QStringLiteral("^Cannot write entry \"[^\"]*/zeros\" to disk: "
            "the archives of pkg unpack to at least (\\d+) bytes, but the catalogue announces 1000 bytes\\.$"));
        const QRegularExpressionMatch match = text.match(boundError);
        QVERIFY2(match.hasMatch(), qPrintable(boundError));
        const qint64 stoppedAt = match.captured(1).toLongLong();
        qint64 extracted = 0;
        for (qsizetype i = 0; i < archives.size(); ++i) {
            // Only plain numbers are converted here. The text "40 escaping" would give 0, but its
            // row has no bound failure and has returned above.
            if (results.at(i) == QLatin1String("ok"))
                extracted += archives.at(i).toLongLong() * mib;
        }
        // For two archives of 40 MiB this is 41943040 + 41943040 = 83886080: the reported number
        // includes the whole entry that was not written.
        QCOMPARE(stoppedAt, extracted + archives.at(results.indexOf(QStringLiteral("bound"))).toLongLong() * mib);
        QVERIFY(stoppedAt > limit);
        // What the files hold on disk, and their sizes: only the archives
        // that were extracted.
        qint64 used = 0;
        // Both figures are needed. A file of zeros may be sparse and show its full size with few
        // blocks, while st_blocks, in units of 512 bytes, shows the space really taken.
        qint64 apparent = 0;
        QDirIterator files(root.filePath(QStringLiteral("targets")), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            struct stat status;
            QVERIFY(::lstat(QFile::encodeName(files.next()).constData(), &status) == 0);
            used += qint64(status.st_blocks) * 512;
            apparent += qint64(status.st_size);
        }
        // 64 KiB leave room for what the file system adds in blocks. The sizes have to match
        // exactly, so the stopped entry may not leave a file of nonzero length. When the first
        // archive is stopped, extracted is 0 and both checks still hold.
        QVERIFY2(used <= extracted + 64 * 1024, qPrintable(QString::number(used)));
        QCOMPARE(apparent, extracted);
    }

    // A cancel queued on the first progress report ends the extraction
    // before its last entry.
    void cancel()
    {
        QTemporaryDir root;
        const QString archivePath = root.filePath(QStringLiteral("large.tar"));
        QCOMPARE(writeFixtureArchive(archivePath, largeTree()), QString());

        activate(m_server);
        LibArchiveWrapper archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // The queued call is delivered when the event loop next runs during extract(), not inside
        // the emission of the signal. Later reports may queue further cancels, which must do no
        // harm.
        connect(&archive, &AbstractArchive::completedChanged, &archive, [&archive] {
            QMetaObject::invokeMethod(&archive, "cancel", Qt::QueuedConnection);
        });
        const QString target = root.filePath(QStringLiteral("canceled"));
        QVERIFY(!archive.extract(target));
        QCOMPARE(archive.errorString(), QStringLiteral("Extract canceled."));
        // largeTree() has 40 files below big, so fewer than 40 means that the extraction stopped
        // early.
        QVERIFY(QDir(target + QStringLiteral("/big")).entryList(QDir::Files).size() < 40);
    }

    // A cancel queued when one large entry starts ends the extraction
    // between its data blocks, before the entry is written whole.
    void cancelInsideEntry()
    {
        QTemporaryDir root;
        const QString archivePath = root.filePath(QStringLiteral("one.tar"));
        // A single entry of 16 MiB leaves no later entry to stop at, so the cancel has to take
        // effect between blocks of its data.
        QByteArray data(16 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator(29).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
        QCOMPARE(writeFixtureArchive(archivePath, { file(QStringLiteral("one.bin"), data) }), QString());

        // A server of its own, whose watchdog the time taken above cannot end.
        ServerRun server;
        QVERIFY(server.start());
        activate(server);
        LibArchiveWrapper archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        connect(&archive, &AbstractArchive::currentEntryChanged, &archive, [&archive](const QString &path) {
            // The target directory can be reported as well, so the cancel waits for the report of
            // the file itself. Paths are reported in full, hence the comparison of the end only.
            if (path.endsWith(QLatin1String("/one.bin")))
                QMetaObject::invokeMethod(&archive, "cancel", Qt::QueuedConnection);
        });
        const QString target = root.filePath(QStringLiteral("canceled"));
        QVERIFY(!archive.extract(target));
        QCOMPARE(archive.errorString(), QStringLiteral("Extract canceled."));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/one.bin")));
        // The file was begun and stays behind, so its content has to differ from the source; equal
        // content would mean that the cancel came too late.
        QVERIFY(KarvoTest::readFile(target + QStringLiteral("/one.bin")) != data);
    }

    // Creation runs on the server with the level set through it.
    void createWithLevel()
    {
        QTemporaryDir root;
        const QString source = root.filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(source));
        QFile text(source + QStringLiteral("/text"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        // 260000 bytes of repeated text, so that a level lost on its way to the server would show
        // as a much smaller archive. The file is closed to write out the buffered rest before it
        // is archived.
        text.write(QByteArray("compressible ").repeated(20000));
        text.close();

        LibArchiveWrapper stored(root.filePath(QStringLiteral("stored.tar.gz")));
        stored.setCompressionLevel(AbstractArchive::Non);
        QVERIFY2(stored.create({ source }), qPrintable(stored.errorString()));

        activate(m_server);
        LibArchiveWrapper remote(root.filePath(QStringLiteral("remote.tar.gz")));
        remote.setCompressionLevel(AbstractArchive::Non);
        QVERIFY2(remote.create({ source }), qPrintable(remote.errorString()));
        RemoteClient::instance().setActive(false);

        QCOMPARE(QFileInfo(root.filePath(QStringLiteral("remote.tar.gz"))).size(),
                 QFileInfo(root.filePath(QStringLiteral("stored.tar.gz"))).size());
    }

    // A client that never answers the data request ends the extraction
    // after the wait instead of passing it as the end of the data.
    void unansweredDataRequest()
    {
        QTemporaryDir root;
        RawClient client;
        QVERIFY(client.open(m_server));
        // The file none.tar is not created: the server asks the client for the data instead of
        // reading the path, and this client does not answer.
        QVERIFY(startRawExtraction(&client, root.filePath(QStringLiteral("none.tar")),
                                   root.filePath(QStringLiteral("target"))));

        QStringList names;
        // Ends the loop if the worker does not finish, so that the comparison below fails instead
        // of the test hanging.
        const QDeadlineTimer deadline(45000);
        while (!names.contains(QLatin1String(Karvo::Protocol::AbstractArchiveSignalWorkerFinished))
               && !deadline.hasExpired()) {
            // Each reply hands over the signals queued since the last one, as a flat list in which
            // a signal's name is followed by its arguments.
            const QList<QVariant> queued = decodeReply<QList<QVariant>>(
                client.request(Karvo::Protocol::GetAbstractArchiveSignals));
            for (const QVariant &item : queued)
                names.append(item.toString());
            // A new connection that authorises keeps the server's watchdog
            // from ending it.
            RawClient keepAlive;
            QVERIFY(keepAlive.open(m_server));
            QThread::msleep(500);
        }
        // Three signals and one argument: the target directory is reported, data is asked for
        // once, and the worker ends. The list is exact, so a repeated request for data would fail
        // here.
        QCOMPARE(names, (QStringList { QLatin1String(Karvo::Protocol::AbstractArchiveSignalCurrentEntryChanged),
                                       root.filePath(QStringLiteral("target")),
                                       QLatin1String(Karvo::Protocol::AbstractArchiveSignalDataBlockRequested),
                                       QLatin1String(Karvo::Protocol::AbstractArchiveSignalWorkerFinished) }));
        // The finished signal alone does not tell success from failure; the status and the error
        // text are fetched separately, while the connection that owns the archive is still open.
        QCOMPARE(decodeReply<qint32>(client.request(Karvo::Protocol::AbstractArchiveWorkerStatus)), 1);
        QCOMPARE(decodeReply<QString>(client.request(Karvo::Protocol::AbstractArchiveErrorString)),
                 QStringLiteral("Cannot open archive for reading: Timeout while waiting for archive data."));
    }

    // A client gone in the middle of an extraction does not keep the server
    // from serving the next one.
    void clientGoneMidway()
    {
        QTemporaryDir root;
        {
            RawClient client;
            QVERIFY(client.open(m_server));
            QVERIFY(startRawExtraction(&client, root.filePath(QStringLiteral("none.tar")),
                                       root.filePath(QStringLiteral("target"))));
            // Gives the worker time to start and ask for data before the client goes away at the
            // end of this scope.
            QThread::msleep(200);
        }
        RawClient next;
        QVERIFY(next.open(m_server));
        QCOMPARE(m_server.process.state(), QProcess::Running);
    }

    // A server gone in the middle ends the extraction with the read error.
    void serverGoneMidway()
    {
        // This server is killed below, so it cannot be the shared one.
        ServerRun server;
        QVERIFY(server.start());
        QTemporaryDir root;
        const QString archivePath = root.filePath(QStringLiteral("large.tar"));
        QCOMPARE(writeFixtureArchive(archivePath, largeTree()), QString());

        activate(server);
        LibArchiveWrapper archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        // The signal may come again after the kill, hence the state check. Waiting for the process
        // to finish makes sure that the server is gone before extract() goes on.
        connect(&archive, &AbstractArchive::completedChanged, &server.process, [&server] {
            if (server.process.state() == QProcess::Running) {
                server.process.kill();
                server.process.waitForFinished();
            }
        });
        // The warning is required, not just tolerated: QTest fails a test in which an ignored
        // message did not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(
            QStringLiteral("Cannot fetch the signals of a remote archive:.*")));
        QVERIFY(!archive.extract(root.filePath(QStringLiteral("target"))));
        QVERIFY2(archive.errorString().startsWith(
                     QStringLiteral("Cannot read all data after sending command: ")),
                 qPrintable(archive.errorString()));
    }

    // A server that queues a name the wrapper does not know, among known ones.
    void unknownSignalSkipped()
    {
        // Names are followed by their arguments in one flat list. The unknown name has none here,
        // so skipping that single item leaves the reader at the next known name.
        const QList<QVariant> queued { QStringLiteral("AbstractArchive::unknown"),
            QString::fromLatin1(Karvo::Protocol::AbstractArchiveSignalCurrentEntryChanged), QStringLiteral("entry"),
            QString::fromLatin1(Karvo::Protocol::AbstractArchiveSignalCompletedChanged), quint64(1), quint64(1),
            QString::fromLatin1(Karvo::Protocol::AbstractArchiveSignalWorkerFinished) };
        KarvoTest::SignalServer server;
        if (!server.start(Karvo::Protocol::GetAbstractArchiveSignals, queued))
            QSKIP("python3 is not available.");
        // Starting this server has to leave the client active already, which is why activate() is
        // not called.
        QVERIFY(RemoteClient::instance().isActive());

        QTemporaryDir dir;
        const QString archivePath = dir.filePath(QStringLiteral("fixture.tar"));
        QCOMPARE(writeFixtureArchive(archivePath, sampleTree()), QString());
        LibArchiveWrapper archive(archivePath);
        QVERIFY(archive.open(QIODevice::ReadOnly));
        Progress progress(&archive);
        // The worker's status is this server's default reply, not a success.
        QVERIFY(!archive.extract(dir.filePath(QStringLiteral("target")), 1));
        // Exactly one report of each kind, with its own arguments, shows that the items after the
        // unknown name were still read in step.
        QCOMPARE(progress.entries.size(), 1);
        QCOMPARE(progress.entries.at(0).at(0).toString(), QStringLiteral("entry"));
        QCOMPARE(progress.counts(), (QList<QList<QVariant>> { { quint64(1), quint64(1) } }));
    }

private:
    ServerRun m_server;
};

KARVO_TEST(tst_RemoteArchive)
#include "tst_remotearchive.moc"
