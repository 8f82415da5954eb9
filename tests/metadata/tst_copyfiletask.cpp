/*
 * Runs the file copying task against real files, a pipe, a full device and a simulated failing
 * source, and checks targets, checksums, progress and errors. Most tests hand the task to run(),
 * which executes it on a thread of its own through TaskRun and returns an Outcome with either the
 * results or the message of the exception. Tests that must survive an endless copy use TaskRun
 * directly with a time limit, and the cancel test calls the task on its own thread. Signal spies
 * and targets are examined only after the run has ended. Test data comes from a generator with a
 * fixed seed, so content can be produced again wherever its digest is needed.
 */
#include "testregistry.h"

#include <metadata/copyfiletask.h>
#include <metadata/taskexception.h>

#include <QtCore/private/qabstractfileengine_p.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <QFuture>
#include <QPromise>
#include <QThread>

#include <future>
#include <thread>

#include <sys/stat.h>

using Karvo::FileTaskItem;
using Karvo::FileTaskResult;

namespace {

// No such file needs to exist: FailingReadHandler recognises this exact name and supplies the
// engine that fails.
const QString FailingSource = QStringLiteral("/karvo-test/failing-source");

// A source that yields 4096 bytes of its announced 100000, then fails.
class FailingReadEngine : public QAbstractFileEngine
{
public:
    // Refuses every mode that includes writing, so the engine can only ever act as a source.
    bool open(QIODevice::OpenMode mode, std::optional<QFile::Permissions>) override
    {
        return !(mode & QIODevice::WriteOnly);
    }
    bool close() override { return true; }
    // Larger than what read() delivers, so the failure strikes in the middle of the file and
    // cannot be taken for its regular end.
    qint64 size() const override { return 100000; }
    qint64 pos() const override { return m_pos; }
    bool seek(qint64 pos) override
    {
        m_pos = pos;
        return true;
    }
    FileFlags fileFlags(FileFlags) const override
    {
        return ExistsFlag | FileType | ReadOwnerPerm | ReadUserPerm;
    }
    QString fileName(FileName) const override { return FailingSource; }

    // Hands out at most 4096 bytes in total. A first read of 16384 returns 4096 and moves the
    // position there; the next one sets the error and returns -1. A smaller read gets just what it
    // asked for.
    qint64 read(char *data, qint64 maxlen) override
    {
        if (m_pos >= 4096) {
            setError(QFile::ReadError, QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 count = qMin<qint64>(maxlen, 4096 - m_pos);
        memset(data, 'x', size_t(count));
        m_pos += count;
        return count;
    }

private:
    qint64 m_pos = 0;
};

// Qt registers a file engine handler when it is constructed and removes it when it is destroyed,
// so the failing source exists only while an object of this class is alive.
class FailingReadHandler : public QAbstractFileEngineHandler
{
public:
    QAbstractFileEngine *create(const QString &fileName) const override
    {
        // A null pointer tells Qt that this handler does not claim the name, so other files keep
        // their usual engine. The engine returned is owned by the caller.
        return fileName == FailingSource ? new FailingReadEngine : nullptr;
    }
};

// When the task fails, error holds the message and results stays empty, since fetching the results
// throws before anything is assigned.
struct Outcome
{
    QList<FileTaskResult> results;
    QString error;
};

// Runs the task on a thread of its own. Starting the thread and the promise
// kept at its end order every access of the test and the task, also for
// tools that cannot see the locks inside Qt.
class TaskRun
{
public:
    // The lambda keeps this and the task, so both must stay in place until the thread ends. The
    // thread is created last and started only in the body, when the promises it uses exist.
    explicit TaskRun(Karvo::CopyFileTask *task)
        : m_future(m_promise.future())
        , m_doneFuture(m_done.get_future().share())
        , m_thread(QThread::create([this, task] {
            task->doTask(m_promise);
            // Set only after doTask() has returned, so a finished future alone does not yet mean
            // that the task object is free for the test to use.
            m_done.set_value();
        }))
    {
        m_thread->start();
    }
    // Joins before any member is destroyed, because the thread still uses m_promise and m_done
    // until its end.
    ~TaskRun() { join(); }

    // Waits at most ms for the run; a run still going then is canceled,
    // so that a fault fails the test instead of hanging it.
    bool endsWithin(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        // Polls every 5 ms and leaves as soon as the task has finished its promise, so a quick
        // copy does not use up the limit.
        while (!m_future.isFinished() && timer.elapsed() < ms)
            QThread::msleep(5);
        const bool ended = m_future.isFinished();
        if (!ended)
            m_future.cancel();
        // After a cancellation this still waits for doTask() to return, so the method ends late if
        // the task is slow to notice the cancellation. The return value was fixed before and keeps
        // telling that time ran out.
        join();
        return ended;
    }

    Outcome outcome()
    {
        join();
        Outcome outcome;
        try {
            // An exception the task stored in the promise is thrown again here, on the test's
            // thread. Only TaskException is turned into an error text; other exceptions pass on to
            // the caller.
            outcome.results = m_future.results();
        } catch (const Karvo::TaskException &e) {
            outcome.error = e.message();
        }
        return outcome;
    }

    QFuture<FileTaskResult> future() const { return m_future; }

private:
    // May be called repeatedly: the destructor calls it again after endsWithin() or outcome(). A
    // shared future can be waited on any number of times, and waiting for a finished thread
    // returns at once.
    void join()
    {
        m_doneFuture.wait();
        m_thread->wait();
    }

    // Members are initialised in this order: m_future is taken from m_promise and m_doneFuture
    // from m_done, so each promise has to stand before its future.
    QPromise<FileTaskResult> m_promise;
    QFuture<FileTaskResult> m_future;
    std::promise<void> m_done;
    std::shared_future<void> m_doneFuture;
    std::unique_ptr<QThread> m_thread;
};

// The temporary TaskRun lives until the end of the statement, so the thread has been joined when
// the outcome reaches the caller.
Outcome run(Karvo::CopyFileTask *task)
{
    return TaskRun(task).outcome();
}

// A failed check here records the failure but returns only from this helper; the calling test runs
// on.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    QCOMPARE(file.write(content), qint64(content.size()));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one, which matters where
    // the expected content is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

// The fixed seed gives the same bytes on each call, and a shorter result is the start of a longer
// one. Tests rely on this when they call it once for the file and again for the expected digest.
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    for (char &c : data)
        c = char(generator.bounded(256));
    return data;
}

} // namespace

class TstCopyFileTask : public QObject
{
    Q_OBJECT

private slots:
    // itemChecksum is what the finished item must carry, hashedData the bytes whose SHA-1 the
    // result must carry. For a target ending in ".sha1" the content goes into the item and nothing
    // is hashed, so the result holds the digest of no data. The suffix counts only in lower case:
    // ".SHA1" is hashed like any other file.
    void copies_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("targetName");
        QTest::addColumn<QByteArray>("itemChecksum");
        QTest::addColumn<QByteArray>("hashedData");

        const QByteArray hex("a9993e364706816aba3e25717850c26c9cd0d89d");
        QTest::newRow("plain file") << QByteArray("hello") << QStringLiteral("a.7z")
                                    << QByteArray() << QByteArray("hello");
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("a.7z")
                                    << QByteArray() << QByteArray();
        QTest::newRow("several blocks") << randomBytes(100000) << QStringLiteral("a.7z")
                                        << QByteArray() << randomBytes(100000);
        QTest::newRow("checksum file") << hex << QStringLiteral("a.7z.sha1")
                                       << hex << QByteArray();
        QTest::newRow("upper-case suffix is hashed") << hex << QStringLiteral("a.7z.SHA1")
                                                     << QByteArray() << hex;
    }

    void copies()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, targetName);
        QFETCH(QByteArray, itemChecksum);
        QFETCH(QByteArray, hashedData);

        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        const QString target = dir.filePath(targetName);
        writeFile(source, content);
        // At 26 bytes this is longer than "hello" and the empty content, so a target that was not
        // truncated would show leftover text.
        writeFile(target, "stale content that must go");

        FileTaskItem item(source, target);
        item.setValue(Karvo::TaskRole::DisplayName, QStringLiteral("Component A"));
        Karvo::CopyFileTask task(item);
        QSignalSpy downloaded(&task, &Karvo::CopyFileTask::fileDownloaded);

        const Outcome outcome = run(&task);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.results.count(), 1);
        const FileTaskResult &result = outcome.results.first();
        QCOMPARE(result.value(Karvo::TaskRole::TargetFile).toString(), target);
        QCOMPARE(result.value(Karvo::TaskRole::Checksum).toByteArray(), sha1(hashedData));
        const auto finished = result.value(Karvo::TaskRole::TaskItem).value<FileTaskItem>();
        QCOMPARE(finished.value(Karvo::TaskRole::Checksum).toByteArray(), itemChecksum);
        QCOMPARE(finished.source(), source);
        QCOMPARE(readFile(target), content);

        QCOMPARE(downloaded.count(), 1);
        // The signal carries the bare file name, without its folder, followed by the display name
        // set on the item.
        QCOMPARE(downloaded.first().at(0).toString(), targetName);
        QCOMPARE(downloaded.first().at(1).toString(), QStringLiteral("Component A"));
    }

    // A companion ".sha1" file and its archive copied in one run: the caller
    // compares the archive's digest, as hex, with the companion's content.
    void companionChecksum_data()
    {
        QTest::addColumn<QByteArray>("companion");
        QTest::addColumn<bool>("matches");

        const QByteArray digest = sha1(randomBytes(50000)).toHex();
        // The comparison is byte for byte and toHex() writes lower case, so an upper-case digest
        // does not match. Neither does one with a line break, being 41 bytes long instead of 40.
        QTest::newRow("matching") << digest << true;
        QTest::newRow("other digest") << sha1("other").toHex() << false;
        QTest::newRow("upper case") << digest.toUpper() << false;
        QTest::newRow("with line break") << digest + '\n' << false;
    }

    void companionChecksum()
    {
        QFETCH(QByteArray, companion);

        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("a.7z.sha1")), companion);
        writeFile(dir.filePath(QStringLiteral("a.7z")), randomBytes(50000));
        const QString target = dir.filePath(QStringLiteral("download/a.7z"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("download")));
        // The results keep the order of the items: index 0 is the companion, whose text is found
        // in its item, and index 1 the archive with its binary digest.
        Karvo::CopyFileTask task({
            FileTaskItem(dir.filePath(QStringLiteral("a.7z.sha1")), target + QStringLiteral(".sha1")),
            FileTaskItem(dir.filePath(QStringLiteral("a.7z")), target)
        });

        const Outcome outcome = run(&task);
        QCOMPARE(outcome.results.count(), 2);
        const QByteArray expected = outcome.results.at(0).value(Karvo::TaskRole::TaskItem)
            .value<FileTaskItem>().value(Karvo::TaskRole::Checksum).toByteArray();
        const QByteArray actual = outcome.results.at(1).value(Karvo::TaskRole::Checksum).toByteArray().toHex();
        // The companion's text must arrive unchanged, neither trimmed nor converted, also in the
        // rows that do not match.
        QCOMPARE(expected, companion);
        QTEST(actual == expected, "matches");
    }

    // '@' stands for the temporary folder, which is known only once the test runs; failures()
    // replaces it in all three columns.
    void failures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("error");

        QTest::newRow("missing source")
            << QStringLiteral("@/missing") << QStringLiteral("@/target")
            << QStringLiteral("Cannot open file \"@/missing\" for reading: No such file or directory");
        QTest::newRow("target is a directory")
            << QStringLiteral("@/source") << QStringLiteral("@")
            << QStringLiteral("Cannot open file \"@\" for writing: Is a directory");
        // /dev/full is a Linux device that can be opened for writing but fails each write for lack
        // of space. The 100000 bytes reach it during the copy.
        QTest::newRow("disk full on a large write")
            << QStringLiteral("@/large") << QStringLiteral("/dev/full")
            << QStringLiteral("Writing to file \"/dev/full\" failed: No space left on device");
        // The five bytes of this source fit into the file's write buffer, so the error shows up
        // only when the buffer is flushed at the end.
        QTest::newRow("disk full on the last buffered write")
            << QStringLiteral("@/source") << QStringLiteral("/dev/full")
            << QStringLiteral("Writing to file \"/dev/full\" failed: No space left on device");
        QTest::newRow("source fails to read")
            << FailingSource << QStringLiteral("@/target")
            << QStringLiteral("Reading from file \"%1\" failed: Input/output error").arg(FailingSource);
        QTest::newRow("checksum file longer than a checksum")
            << QStringLiteral("@/large") << QStringLiteral("@/a.7z.sha1")
            << QStringLiteral("Cannot download \"@/large\": the checksum file is larger than 4096 bytes.");
    }

    void failures()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, error);

        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("source")), "small");
        writeFile(dir.filePath(QStringLiteral("large")), randomBytes(100000));
        // Active for all rows, but it changes only the one that names FailingSource.
        FailingReadHandler failingSource;

        // QFETCH made local copies, so replacing in place leaves the test table as it is.
        Karvo::CopyFileTask task(source.replace(QLatin1Char('@'), dir.path()),
            target.replace(QLatin1Char('@'), dir.path()));
        const Outcome outcome = run(&task);
        QCOMPARE(outcome.error, error.replace(QLatin1Char('@'), dir.path()));
        QVERIFY(outcome.results.isEmpty());
    }

    // The source loses its tail after the first chunk: reads give nothing
    // before the size once reported, and the copy must end with an error.
    void shrinkingSourceEnds()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        writeFile(source, randomBytes(200000));

        Karvo::CopyFileTask task(source, dir.filePath(QStringLiteral("target")));
        // Without this the task reports progress through its future and never emits
        // progressChanged, so the source would not be shortened.
        task.setProgressValueInBytes(true);
        // The direct connection runs the lambda on the copying thread, between two chunks. A
        // queued one would wait for the test thread's event loop, and the copy would be over by
        // then. Cut to 1000 bytes, the source has nothing left at the position reached, although
        // 200000 were announced.
        connect(&task, &Karvo::CopyFileTask::progressChanged, &task, [&source](quint64 copied) {
            if (copied <= 32768)
                QFile::resize(source, 1000);
        }, Qt::DirectConnection);

        TaskRun run(&task);
        // A copy that keeps reading until the announced size is reached would loop for ever here,
        // hence the limit of one second.
        QVERIFY(run.endsWithin(1000));
        const Outcome outcome = run.outcome();
        QCOMPARE(outcome.error, QStringLiteral("File \"%1\" changed while it was being copied.").arg(source));
    }

    // A pipe has no size; the copy ends when the writer closes it.
    void fifoSourceEnds()
    {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QByteArray content = randomBytes(100000);
        // Opening a pipe for writing blocks until a reader opens it, so the writer needs its own
        // thread. The content also exceeds the 64 KiB a Linux pipe holds by default, so writing
        // and reading must overlap.
        std::thread writer([&fifo, &content] {
            QFile pipe(fifo);
            if (pipe.open(QIODevice::WriteOnly))
                pipe.write(content);
        });

        const QString target = dir.filePath(QStringLiteral("target"));
        Karvo::CopyFileTask task(fifo, target);
        TaskRun run(&task);
        const bool ended = run.endsWithin(5000);
        // Must come before the check: a failing QVERIFY returns from the slot, and destroying a
        // thread that was not joined terminates the process.
        writer.join();
        QVERIFY(ended);
        const Outcome outcome = run.outcome();
        QCOMPARE(outcome.results.size(), 1);
        QCOMPARE(readFile(target), content);
        QCOMPARE(outcome.results.at(0).value(Karvo::TaskRole::Checksum).toByteArray(), sha1(content));
    }

    void emptyItemList()
    {
        Karvo::CopyFileTask task(QList<FileTaskItem>{});
        const Outcome outcome = run(&task);
        QCOMPARE(outcome.error, QStringLiteral("Invalid task item count."));
        QVERIFY(outcome.results.isEmpty());
    }

    void failureDiscardsEarlierResults()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("first")), "first");
        Karvo::CopyFileTask task({
            FileTaskItem(dir.filePath(QStringLiteral("first")), dir.filePath(QStringLiteral("first.out"))),
            FileTaskItem(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("second.out")))
        });

        const Outcome outcome = run(&task);
        QVERIFY(outcome.error.startsWith(QStringLiteral("Cannot open file")));
        QVERIFY(outcome.results.isEmpty());
        // The first copy stays on disk although its result is discarded with the failure. The
        // second target is not even created, since its source could not be opened.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("first.out"))), QByteArray("first"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("second.out"))));
    }

    void checksumMatchesSha1sum()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("big.7z"));
        // Comes to 1572881 bytes. The odd 17 make the last chunk a partial one.
        writeFile(source, randomBytes(3 * 1024 * 1024 / 2 + 17));

        Karvo::CopyFileTask task(source, dir.filePath(QStringLiteral("copy.7z")));
        const Outcome outcome = run(&task);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.results.count(), 1);

        QProcess sha1sum;
        sha1sum.start(QStringLiteral("sha1sum"), { source });
        QVERIFY(sha1sum.waitForFinished());
        // sha1sum prints 40 hex digits, then blanks and the file name; only the digits are kept.
        const QByteArray expected = sha1sum.readAllStandardOutput().left(40);
        QCOMPARE(outcome.results.first().value(Karvo::TaskRole::Checksum).toByteArray().toHex(), expected);
    }

    void missingTargetWritesKeptTemporaryFile()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        writeFile(source, "temporary");

        // With no target given, the task picks a file in the temporary folder and reports its path
        // in the result. The file outlives the task, so the test has to remove it.
        Karvo::CopyFileTask task(source);
        const Outcome outcome = run(&task);
        QCOMPARE(outcome.results.count(), 1);
        const QString written = outcome.results.first().value(Karvo::TaskRole::TargetFile).toString();
        QCOMPARE(QFileInfo(written).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QCOMPARE(readFile(written), QByteArray("temporary"));
        QVERIFY(QFile::remove(written));
    }

    void progressInBytesRisesAcrossItems()
    {
        QTemporaryDir dir;
        QList<FileTaskItem> items;
        for (const QString &name : { QStringLiteral("one"), QStringLiteral("two") }) {
            writeFile(dir.filePath(name), randomBytes(70000));
            items.append(FileTaskItem(dir.filePath(name), dir.filePath(name + QStringLiteral(".out"))));
        }
        Karvo::CopyFileTask task(items);
        task.setProgressValueInBytes(true);
        QSignalSpy progress(&task, &Karvo::CopyFileTask::progressChanged);
        QSignalSpy downloaded(&task, &Karvo::CopyFileTask::fileDownloaded);

        const Outcome outcome = run(&task);
        QCOMPARE(outcome.results.count(), 2);
        QCOMPARE(downloaded.count(), 2);
        // Three signals for each file of 70000 bytes, as chunks of 32768 give: 32768, 65536 and
        // 70000. The second file counts on from 70000, so the values rise strictly up to 140000.
        QCOMPARE(progress.count(), 6);
        quint64 last = 0;
        for (const QList<QVariant> &arguments : progress) {
            QVERIFY(arguments.first().value<quint64>() > last);
            last = arguments.first().value<quint64>();
        }
        QCOMPARE(last, quint64(140000));
    }

    void progressInPercentGoesToTheFuture()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("source")), randomBytes(70000));
        Karvo::CopyFileTask task(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("out")));
        QSignalSpy progress(&task, &Karvo::CopyFileTask::progressChanged);

        TaskRun run(&task);
        // Called to wait for the end of the run; the progress of the future is final only then.
        run.outcome();
        const QFuture<FileTaskResult> future = run.future();
        QCOMPARE(future.progressValue(), 100);
        // 70000 bytes divided by 1024 are 68.36 KB. The text from the parenthesis on is left
        // unchecked.
        QVERIFY2(future.progressText().startsWith(QStringLiteral("68.36 of 68.36 KB (")),
            qPrintable(future.progressText()));
        QCOMPARE(progress.count(), 0);
    }

    void cancelLeavesRemainingTargetsAlone()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("one")), "one");
        writeFile(dir.filePath(QStringLiteral("two")), "two");
        writeFile(dir.filePath(QStringLiteral("two.out")), "kept");
        Karvo::CopyFileTask task({
            FileTaskItem(dir.filePath(QStringLiteral("one")), dir.filePath(QStringLiteral("one.out"))),
            FileTaskItem(dir.filePath(QStringLiteral("two")), dir.filePath(QStringLiteral("two.out")))
        });

        QPromise<FileTaskResult> promise;
        QFuture<FileTaskResult> future = promise.future();
        QSignalSpy downloaded(&task, &Karvo::CopyFileTask::fileDownloaded);
        // The task runs on the test's own thread here, so the lambda is called directly when the
        // first file is reported, and the cancellation is in place before the second item begins.
        connect(&task, &Karvo::CopyFileTask::fileDownloaded, this, [&future] { future.cancel(); });
        task.doTask(promise);

        QVERIFY(future.isCanceled());
        // The promise is still alive at this point, so it is the task that must have finished it,
        // also after a cancellation.
        QVERIFY(future.isFinished());
        QCOMPARE(downloaded.count(), 1);
        // The old content shows that the second target was not even opened for writing, which
        // would have emptied it.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("two.out"))), QByteArray("kept"));
    }
};

KARVO_TEST(TstCopyFileTask)
#include "tst_copyfiletask.moc"
