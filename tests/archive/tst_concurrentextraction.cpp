/*
 * Races several extractions against each other and checks that a link made by one, or the umask
 * changed by one, does not affect what another writes. extract runs one archive in the calling
 * thread or over the remote client, and runInstalls drives batches of whole installer processes.
 * The test slots arrange the timing themselves: they hold a path on the global file guard, run
 * callbacks inside the signal of an entry, or keep one long extraction busy. The remote client,
 * the file guard, the shared lock file and the umask belong to the whole process, so each test has
 * to put back what it changed before the next one runs.
 */
#include "archiveinstaller.h"
#include "archivetables.h"
#include "fixturefiles.h"
#include "linkedcomponents.h"
#include "serverfixture.h"
#include "testregistry.h"

#include <archive/fileguard.h>
#include <archive/libarchivearchive.h>
#include <archive/libarchivewrapper.h>
#include <remote/remoteclient.h>
#include <remote/remoteserver.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <atomic>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <vector>

using namespace ArchiveTables;
using LinkedComponents::Layout;

namespace {

// At four processes a time, 200 runs make 50 batches for each layout.
constexpr int RunsPerLayout = 200;
constexpr int RunsAtOnce = 4;
// Headers enough to keep one extraction busy while others make targets.
constexpr int ManyEntries = 20000;

// Runs the installs, several processes at once: start starts the numbered
// run's process, judge tells why the finished one does not pass. The first
// run that fails with why, empty when all pass.
QString runInstalls(int runs, const std::function<void(int run, QProcess *process)> &start,
                    const std::function<QString(int run, QProcess *process)> &judge)
{
    // A batch is collected completely before the next one starts, so first runs 0, 4, ... up to
    // 196. qMin shortens the last batch when runs is no multiple of RunsAtOnce: 6 runs would give
    // 0 to 3 and then 4 to 5.
    for (int first = 0; first < runs; first += RunsAtOnce) {
        std::vector<std::unique_ptr<QProcess>> batch;
        for (int run = first; run < qMin(first + RunsAtOnce, runs); ++run) {
            batch.push_back(std::make_unique<QProcess>());
            start(run, batch.back().get());
        }
        // The whole batch is waited for and judged before a failure is returned. Returning earlier
        // would destroy QProcess objects whose processes still run, and that destructor kills
        // them.
        QString failure;
        for (size_t i = 0; i < batch.size(); ++i) {
            QProcess *process = batch.at(i).get();
            // The limit of one minute applies to each wait. After kill() the second wait collects
            // the process, so that judge below is handed one that has ended.
            if (!process->waitForFinished(60000)) {
                process->kill();
                process->waitForFinished();
                failure = QStringLiteral("run %1 did not end").arg(first + int(i));
            }
            // judge also sees a process that had to be killed, but its verdict is then dropped,
            // because failure already says that the run did not end.
            const QString verdict = judge(first + int(i), process);
            if (failure.isEmpty() && !verdict.isEmpty())
                failure = QStringLiteral("run %1: %2").arg(first + int(i)).arg(verdict);
        }
        if (!failure.isEmpty())
            return failure;
    }
    return QString();
}

// Extracts the archive into target, through the server when asked (the
// wrapper takes the server's route while a client is active); the error,
// empty on success. announce sees each entry about to be written.
QString extract(const QString &archivePath, const QString &target, bool throughServer,
                const std::function<void(const QString &)> &announce)
{
    // Both classes are used through AbstractArchive, so that everything after the choice is the
    // same for the local route and for the server's.
    std::unique_ptr<Karvo::AbstractArchive> archive;
    if (throughServer)
        archive = std::make_unique<Karvo::LibArchiveWrapper>(archivePath);
    else
        archive = std::make_unique<Karvo::LibArchiveArchive>(archivePath);
    if (announce) {
        // The direct connection runs announce in the emitting thread before the signal returns. A
        // callback can therefore hold the extraction at exactly this entry; a queued one would
        // come later and need event processing.
        QObject::connect(archive.get(), &Karvo::AbstractArchive::currentEntryChanged,
                         archive.get(), announce, Qt::DirectConnection);
    }
    // When open() fails, extract() is not tried, so errorString() belongs to the step that failed.
    if (!archive->open(QIODevice::ReadOnly) || !archive->extract(target))
        return archive->errorString();
    return QString();
}

} // namespace

// Extractions that run at the same time into one target: a link that one of
// them makes never redirects what another writes.
class tst_ConcurrentExtraction : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every row, also when a failed check has left the test function
    // early. A client that stayed active would send the next row's extraction to a server that is
    // gone.
    void cleanup()
    {
        Karvo::RemoteClient::destroy();
    }

    // Each flag moves one side of the race to a server. No row sets both, since both branches of
    // the test initialise the one RemoteClient instance.
    void linkBetweenCheckAndWrite_data()
    {
        QTest::addColumn<bool>("fileThroughServer");
        QTest::addColumn<bool>("linkInServerProcess");
        QTest::newRow("local") << false << false;
        QTest::newRow("file through the server") << true << false;
        QTest::newRow("link in the server's process") << false << true;
    }

    // The file's entry is held at its path on the file guard, between its
    // check and its write, while the other extraction is to make the link.
    void linkBetweenCheckAndWrite()
    {
        QFETCH(bool, fileThroughServer);
        QFETCH(bool, linkInServerProcess);

        QTemporaryDir root;
        const QString outside = root.filePath(QStringLiteral("outside"));
        // If the link were followed, the entry shared/x would land here: with target/shared
        // pointing to outside, target/shared/x is outside/x.
        QVERIFY(KarvoTest::writeFile(outside + QStringLiteral("/x"), "victim"));
        const QString linkArchive = root.filePath(QStringLiteral("link.tar"));
        const QString fileArchive = root.filePath(QStringLiteral("file.tar"));
        QCOMPARE(writeFixtureArchive(linkArchive, { symlink(QStringLiteral("shared"), outside) }),
                 QString());
        QCOMPARE(writeFixtureArchive(fileArchive, { file(QStringLiteral("shared/x"), "written") }),
                 QString());
        const QStringList before = describeTree(outside);

        // Both servers are declared before the scope guards. Locals are destroyed in reverse
        // order, so the client is gone before the server that it talks to.
        std::unique_ptr<Karvo::RemoteServer> server;
        KarvoTest::ServerRun serverProcess;
        if (fileThroughServer) {
            // This server runs in the test's own process, and so its code meets the same global
            // FileGuard that the test holds below. A separate process would have a guard object of
            // its own.
            server = std::make_unique<Karvo::RemoteServer>();
            const QString socket = root.filePath(QStringLiteral("socket"));
            const QString key = KarvoTest::randomKey();
            server->init(socket, key, Karvo::Protocol::DebugMode);
            QVERIFY(server->start());
            Karvo::RemoteClient::instance().init(socket, key, Karvo::Protocol::DebugMode,
                                                 Karvo::Protocol::Elevated);
            Karvo::RemoteClient::instance().setActive(true);
        }
        // The lock's shared file is a setting of the whole process; it goes back to -1 on every
        // way out, also after a failed check.
        const auto unshareLock = qScopeGuard([] { Karvo::ExtractionLock::setSharedFile(-1); });
        if (linkInServerProcess) {
            // The lock is shared before the server process starts, because here the two
            // extractions must exclude each other across processes and not just between threads.
            QVERIFY(serverProcess.shareExtractionLock());
            QVERIFY(serverProcess.start());
            Karvo::RemoteClient::instance().init(serverProcess.socketPath, serverProcess.key,
                Karvo::Protocol::DebugMode, Karvo::Protocol::Elevated);
            Karvo::RemoteClient::instance().setActive(true);
        }
        const auto stopClient = qScopeGuard([] { Karvo::RemoteClient::destroy(); });

        const QString target = root.filePath(QStringLiteral("target"));
        const QString held = target + QStringLiteral("/shared/x");
        Karvo::FileGuard *guard = Karvo::FileGuard::globalObject();
        QVERIFY(guard->tryLock(held));
        // If a check below fails, the extraction that waits for this path must still be let go.
        // The normal way dismisses this guard first, so that the path is released only once.
        auto release = qScopeGuard([guard, &held] { guard->release(held); });

        // Written by the extraction's thread and polled by the test's thread, hence atomic.
        std::atomic<bool> fileChecked { false };
        const QFuture<QString> fileDone = QtConcurrent::run([&] {
            return extract(fileArchive, target, fileThroughServer, [&](const QString &path) {
                if (path == held)
                    fileChecked = true;
            });
        });
        // The link's extraction may start only once the file's entry has been announced. Started
        // earlier, it could make its link before the file's path was checked, which is another
        // case than the one tested here.
        QTRY_VERIFY_WITH_TIMEOUT(fileChecked, 30000);
        const QFuture<QString> linkDone = QtConcurrent::run([&] {
            return extract(linkArchive, target, linkInServerProcess, {});
        });
        // A second is ample time for a link extraction that nothing holds back. It must still be
        // waiting afterwards, and no link may stand at target/shared.
        QTest::qWait(1000);
        QVERIFY(!linkDone.isFinished());
        QVERIFY(!QFileInfo(target + QStringLiteral("/shared")).isSymLink());

        release.dismiss();
        guard->release(held);
        QTRY_VERIFY_WITH_TIMEOUT(fileDone.isFinished() && linkDone.isFinished(), 30000);
        QCOMPARE(fileDone.result(), QString());
        // By now shared is a folder that contains x, so the late link cannot take its place and
        // has to report an error instead of success.
        QVERIFY(!linkDone.result().isEmpty());
        QCOMPARE(KarvoTest::readFile(held), QByteArray("written"));
        QCOMPARE(describeTree(outside), before);
    }

    // An extraction keeps the lock from one entry to the next and does not
    // walk again the levels that the entry before passed. A link that another
    // extraction waits to make ends that hold, and the next entry's levels
    // are walked again: the link leads nothing out.
    void linkBetweenTwoEntries()
    {
        QTemporaryDir root;
        const QString outside = root.filePath(QStringLiteral("outside"));
        const QString target = root.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));
        // At the start shared is a link that stays inside the target, so the first entry,
        // shared/a, is written to inside/a. The other archive then makes shared point to outside.
        QVERIFY(QFile::link(QStringLiteral("inside"), target + QStringLiteral("/shared")));
        const QString linkArchive = root.filePath(QStringLiteral("link.tar"));
        const QString filesArchive = root.filePath(QStringLiteral("files.tar"));
        QCOMPARE(writeFixtureArchive(linkArchive, { symlink(QStringLiteral("shared"), outside) }),
                 QString());
        QCOMPARE(writeFixtureArchive(filesArchive, { file(QStringLiteral("shared/a")),
                                                     file(QStringLiteral("shared/b")) }),
                 QString());

        // Assigned in the thread of the files' extraction and read here only after filesDone has
        // finished, which puts the two accesses in order.
        QFuture<QString> linkDone;
        const QFuture<QString> filesDone = QtConcurrent::run([&] {
            return extract(filesArchive, target, false, [&](const QString &path) {
                if (!path.endsWith(QStringLiteral("/shared/a")))
                    return;
                // Runs in another pool thread while this callback blocks the first extraction
                // between announcing shared/a and going on.
                linkDone = QtConcurrent::run([&] { return extract(linkArchive, target, false, {}); });
                // Long enough for the link's extraction to wait for the lock.
                QThread::msleep(500);
            });
        });
        QTRY_VERIFY_WITH_TIMEOUT(filesDone.isFinished(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(linkDone.isFinished(), 30000);
        QCOMPARE(linkDone.result(), QString());
        // shared points to outside when the second entry is reached, so shared/b would become
        // outside/b. The entry must be refused by its path and not written.
        QVERIFY2(filesDone.result().contains(QStringLiteral("leads outside")),
                 qPrintable(filesDone.result()));
        QCOMPARE(describeTree(outside), QStringList());
        // The first entry did arrive through the old link, which shows that the link changed
        // between the two entries and not before them.
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/inside/a")));
    }

    // An extraction that starts in the events that another extraction of the
    // same thread processes between two of its entries takes the lock, also
    // exclusively for a link, and both end.
    void extractionInEventsBetweenEntries()
    {
        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("target"));
        const QString filesArchive = root.filePath(QStringLiteral("files.tar"));
        const QString linkArchive = root.filePath(QStringLiteral("link.tar"));
        QCOMPARE(writeFixtureArchive(filesArchive, { file(QStringLiteral("a")), file(QStringLiteral("b")) }),
                 QString());
        QCOMPARE(writeFixtureArchive(linkArchive, { symlink(QStringLiteral("l"), QStringLiteral("a")) }),
                 QString());

        std::atomic<bool> done { false };
        QString filesError;
        // Stays in place if the queued call is never delivered, so that the comparison with an
        // empty error at the end notices it.
        QString linkError = QStringLiteral("not run");
        std::unique_ptr<QThread> thread(QThread::create([&] {
            // Created inside the new thread, so that calls queued to it are delivered there. The
            // thread runs no event loop of its own; only the events that the extraction processes
            // between entries can bring the call.
            QObject context;
            Karvo::LibArchiveArchive archive(filesArchive);
            QObject::connect(&archive, &Karvo::AbstractArchive::currentEntryChanged, &context,
                [&](const QString &path) {
                    if (!path.endsWith(QStringLiteral("/a")))
                        return;
                    // Queued, so that the second extraction does not start inside the signal of
                    // entry a, but at the next processing of events in the same thread.
                    QMetaObject::invokeMethod(&context, [&] {
                        linkError = extract(linkArchive, target, false, {});
                    }, Qt::QueuedConnection);
                }, Qt::DirectConnection);
            filesError = archive.open(QIODevice::ReadOnly) && archive.extract(target)
                ? QString() : archive.errorString();
            done = true;
        }));
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        // done ends the polling, wait() joins the thread. Both error strings are read only after
        // that.
        thread->wait();
        QCOMPARE(filesError, QString());
        QCOMPARE(linkError, QString());
        QVERIFY(QFileInfo(target + QStringLiteral("/l")).isSymLink());
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/b")));
    }

    void newTargetsBesideAnExtraction_data()
    {
        QTest::addColumn<bool>("privateUmask");
        QTest::newRow("extraction in a pool thread") << false;
        QTest::newRow("extraction in a thread with a umask of its own") << true;
    }

    // A disk writer sets the process's umask to 0 for a moment with each
    // header it writes: a target made meanwhile by another extraction must
    // still get the modes that the umask asks for, also when the writer's
    // thread has a umask of its own.
    void newTargetsBesideAnExtraction()
    {
        QFETCH(bool, privateUmask);
        QTemporaryDir root;
        QList<FixtureEntry> many;
        for (int i = 0; i < ManyEntries; ++i)
            many.append(file(QStringLiteral("f%1").arg(i), "x"));
        const QString manyArchive = root.filePath(QStringLiteral("many.tar"));
        const QString oneArchive = root.filePath(QStringLiteral("one.tar"));
        QCOMPARE(writeFixtureArchive(manyArchive, many), QString());
        QCOMPARE(writeFixtureArchive(oneArchive, { file(QStringLiteral("x")) }), QString());

        // Under 022 a new folder gets at most 0777 & ~022 = 0755. One made while the umask is 0
        // can keep the write bits for group and others, which the mask 022 finds in its mode.
        const mode_t mask = ::umask(022);
        const auto restoreMask = qScopeGuard([mask] { ::umask(mask); });
        const QString manyTarget = root.filePath(QStringLiteral("many/target"));
        const QFuture<QString> manyDone = QtConcurrent::run([&] {
            if (!privateUmask)
                return extract(manyArchive, manyTarget, false, {});
            QString error;
            // The umask of its own is given to a thread made for this run and ends with it. A pool
            // thread would carry it into later, unrelated work.
            std::unique_ptr<QThread> thread(QThread::create([&] {
                if (!Karvo::LibArchiveArchive::usePrivateUmask())
                    error = QStringLiteral("no umask of its own");
                else
                    error = extract(manyArchive, manyTarget, false, {});
            }));
            thread->start();
            thread->wait();
            return error;
        });
        QStringList open;
        int made = 0;
        // Makes targets for as long as the large extraction runs. Each round uses a new name,
        // new0, new1 and so on, so that both folder levels are created afresh under the race.
        for (; !manyDone.isFinished(); ++made) {
            const QString level = root.filePath(QStringLiteral("new%1").arg(made));
            const QString error = extract(oneArchive, level + QStringLiteral("/target"), false, {});
            for (const QString &path : { level, level + QStringLiteral("/target") }) {
                struct stat status {};
                // For example 0777 & 022 is 022 and gets recorded, while 0755 & 022 is 0 and
                // passes. The mode is noted in octal.
                if (::stat(QFile::encodeName(path).constData(), &status) == 0 && (status.st_mode & 022))
                    open.append(path + QLatin1Char(' ') + QString::number(status.st_mode & 07777, 8));
            }
            if (!error.isEmpty())
                open.append(error);
        }
        const QString manyResult = manyDone.result();
        // The text must match the one set in the thread above; it tells a system that cannot run
        // this row from an extraction that failed.
        if (manyResult == QLatin1String("no umask of its own"))
            QSKIP("The system refuses a thread a umask of its own (unshare CLONE_FS).");
        QCOMPARE(manyResult, QString());
        for (const QString &path : { root.filePath(QStringLiteral("many")), manyTarget }) {
            struct stat status {};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
            QCOMPARE(status.st_mode & 022, mode_t(0));
        }
        // The number shows how often the race was really tried, since it depends on how long the
        // large extraction took.
        qInfo("%d targets made", made);
        QCOMPARE(open, QStringList());
    }

    void twoComponentInstalls_data()
    {
        LinkedComponents::addLayoutRows();
    }

    // Installs "b" again and again, several installs at once, each from the
    // same repository into a target of its own.
    void twoComponentInstalls()
    {
        QFETCH(Layout, layout);

        // The first row writes the installer and the later rows reuse it, as its folder lives as
        // long as the test object.
        if (m_installer.isEmpty())
            QVERIFY(KarvoTest::writeOnlineInstaller(m_installerDir.path(), &m_installer));
        QTemporaryDir root;
        QCOMPARE(LinkedComponents::writeRepository(root.path(), layout), QString());
        const QString repository = LinkedComponents::repositoryPath(root.path());
        const QStringList outsideBefore = describeTree(LinkedComponents::outsidePath(root.path()));

        QElapsedTimer timer;
        timer.start();
        // Every run gets a folder of its own, run0 to run199. Only the repository is common to
        // installs that run at the same time.
        const auto start = [&](int run, QProcess *process) {
            const QString dir = root.filePath(QStringLiteral("run%1").arg(run));
            KarvoTest::startInstall(process, m_installer, dir, dir + QStringLiteral("/target"),
                                    repository, QStringLiteral("b"));
        };
        // A crash and a non-zero exit code both count as an install that failed. What that means
        // for the layout is left to judgeRun, which also gets the output and the earlier state of
        // the outside folder.
        const auto judge = [&](int run, QProcess *process) {
            return LinkedComponents::judgeRun(layout, root.path(),
                root.filePath(QStringLiteral("run%1/target").arg(run)),
                process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                QString::fromLocal8Bit(process->readAll()), outsideBefore);
        };
        const QString failure = runInstalls(RunsPerLayout, start, judge);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        qInfo("%d installs in %lld ms", RunsPerLayout, timer.elapsed());
    }

private:
    QTemporaryDir m_installerDir;
    // Empty until the first row of twoComponentInstalls has written the installer.
    QString m_installer;
};

KARVO_TEST(tst_ConcurrentExtraction)

#include "tst_concurrentextraction.moc"
