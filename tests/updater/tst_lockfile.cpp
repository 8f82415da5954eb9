/*
 * Exercises ZvUpdater::LockFile on real files: what a held lock writes, when a second holder is
 * refused, what a release removes and which paths are turned down. Contention comes either from a
 * second object in this process or from the separate lockholder program, which is started with a
 * mode word and followed through its output and exit code. Each test makes its own temporary
 * directory, so no lock path is shared between tests. Error texts are compared whole, so a change
 * of wording has to be made here as well.
 */
#include "fixturefiles.h"
#include "testregistry.h"

#include <updater/lockfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

// The path is fixed at build time, so the helper program has to be built at this place before
// secondProcess() and mutualExclusion() can run.
const QString lockHolder = QStringLiteral(TOLVANE_BINARY_DIR "/tests/updater/lockholder/lockholder");

// The words after the path are the system's text for EAGAIN, which a lock attempt that does not
// wait gets while another open file holds the lock.
QString lockFailedText(const QString &path)
{
    return QStringLiteral("Cannot obtain the lock for \"%1\": Resource temporarily unavailable.\n"
                          "This likely means another instance of the installer is already running.\n"
                          "Please close any other installer sessions and try again.").arg(path);
}

QByteArray ownPid()
{
    return QByteArray::number(QCoreApplication::applicationPid());
}

} // namespace

// A class with Q_OBJECT in a source file needs its moc output included at the end of that file;
// without it the test slots have no meta-object to be found through.
class TstLockFile : public QObject
{
    Q_OBJECT

private slots:
    void lockAndUnlock()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        ZvUpdater::LockFile lockFile(path);
        QVERIFY2(lockFile.lock(), qPrintable(lockFile.errorString()));
        QCOMPARE(readFile(path), ownPid());
        // Qt reports the current user's access in the User flags besides the owner's own bits.
        // Masking them out leaves what mode 0600 gives, so any right for group or others fails the
        // comparison.
        QCOMPARE(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(lockFile.unlock());

        // A file left behind holds nothing of its earlier content.
        QVERIFY(writeFile(path, "a much longer earlier content"));
        // The 29 characters written above are longer than a process id, so writing the id without
        // cutting the file first would leave a tail that the next comparison catches.
        QVERIFY(lockFile.lock());
        QCOMPARE(readFile(path), ownPid());

        // A second lock on the same object does not touch the file.
        QVERIFY(writeFile(path, "changed"));
        QVERIFY(lockFile.lock());
        QCOMPARE(readFile(path), QByteArray("changed"));

        // One release is enough although lock() succeeded twice since the last one: the calls are
        // not counted, and the file is gone afterwards.
        QVERIFY(lockFile.unlock());
        QVERIFY(lockFile.errorString().isEmpty());
        QVERIFY(!QFileInfo::exists(path));

        // A released object can be locked again and creates the file anew.
        QVERIFY(lockFile.lock());
        QVERIFY(QFileInfo::exists(path));
        QVERIFY(lockFile.unlock());
    }

    void unlockWithoutLock()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        QVERIFY(writeFile(path, "12345"));

        ZvUpdater::LockFile lockFile(path);
        // Releasing a lock that was never taken succeeds, but must leave the file alone, since it
        // may belong to another holder.
        QVERIFY(lockFile.unlock());
        QCOMPARE(readFile(path), QByteArray("12345"));
    }

    // The advisory lock belongs to the open file, so a second object of
    // the same process is refused as well.
    void secondObject()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        ZvUpdater::LockFile first(path);
        ZvUpdater::LockFile second(path);
        QVERIFY(first.lock());

        QVERIFY(!second.lock());
        QCOMPARE(second.errorString(), lockFailedText(path));
        // The refused attempt must not have emptied the file. The id cannot tell which object
        // wrote it, as both live in this process; secondProcess() covers that.
        QCOMPARE(readFile(path), ownPid());

        QVERIFY(first.unlock());
        QVERIFY2(second.lock(), qPrintable(second.errorString()));
        QVERIFY(second.unlock());
    }

    void secondProcess()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        QProcess holder;
        holder.start(lockHolder, { QStringLiteral("hold"), path });
        // Waiting for the helper's first line keeps the lock attempt below from running before the
        // helper has reported its lock.
        QVERIFY2(holder.waitForReadyRead(30000), qPrintable(holder.errorString()));
        QCOMPARE(holder.readLine(), QByteArray("locked\n"));

        ZvUpdater::LockFile lockFile(path);
        QVERIFY(!lockFile.lock());
        QCOMPARE(lockFile.errorString(), lockFailedText(path));
        // The id is the helper's, so the refused attempt neither cut nor rewrote the holder's
        // file.
        QCOMPARE(readFile(path), QByteArray::number(holder.processId()));

        // The newline tells the helper to let go; it answers with one line and ends, and by then
        // the file has to be gone.
        holder.write("\n");
        QVERIFY(holder.waitForFinished(30000));
        QCOMPARE(holder.readAll(), QByteArray("unlocked\n"));
        QCOMPARE(holder.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(path));

        QVERIFY2(lockFile.lock(), qPrintable(lockFile.errorString()));
        QVERIFY(lockFile.unlock());
    }

    // Processes that take the lock over and over never hold it together,
    // also while the holder deletes the file as it lets go.
    void mutualExclusion()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("cache.lock"));
        const QString counter = dir.filePath(QStringLiteral("counter"));
        QVERIFY(writeFile(counter, "0"));

        const int processCount = 4;
        const int rounds = 200;
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < processCount; ++i) {
            processes.push_back(std::make_unique<QProcess>());
            // start() does not wait for the process to end, so the four helpers run side by side
            // and compete for the same path.
            processes.back()->start(lockHolder, { QStringLiteral("count"), path, counter, QString::number(rounds) });
        }
        for (const auto &process : processes) {
            QVERIFY(process->waitForFinished(120000));
            QCOMPARE(process->exitCode(), 0);
        }
        // Four processes with 200 rounds each must reach 800. Two holders at once could read the
        // same number and write the same successor, which would leave the total short.
        QCOMPARE(readFile(counter), QByteArray::number(processCount * rounds));
    }

    void lockFailures_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("reason");

        // The first three reasons are the system's texts for ENOENT, ELOOP and EISDIR; the last
        // two share the class's own message about the kind and owner of the file.
        QTest::newRow("missing directory") << QStringLiteral("missing directory")
                                           << QStringLiteral("No such file or directory");
        QTest::newRow("symbolic link") << QStringLiteral("symbolic link")
                                       << QStringLiteral("Too many levels of symbolic links");
        QTest::newRow("directory") << QStringLiteral("directory") << QStringLiteral("Is a directory");
        QTest::newRow("named pipe") << QStringLiteral("named pipe")
                                    << QStringLiteral("The file is not a regular file owned by the current user.");
        QTest::newRow("other owner") << QStringLiteral("other owner")
                                     << QStringLiteral("The file is not a regular file owned by the current user.");
    }

    // The lock never writes through a link or into a file someone else owns.
    void lockFailures()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, reason);

        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("app.lock"));
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QVERIFY(writeFile(victim, "precious"));

        if (fixture == QLatin1String("missing directory")) {
            path = dir.filePath(QStringLiteral("missing/app.lock"));
        } else if (fixture == QLatin1String("symbolic link")) {
            QVERIFY(QFile::link(victim, path));
        } else if (fixture == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(path));
        } else if (fixture == QLatin1String("named pipe")) {
            // Opening a pipe just for writing normally waits for a reader, so this row also shows
            // that lock() returns instead of hanging.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (fixture == QLatin1String("other owner")) {
            if (::geteuid() != 0)
                QSKIP("Only root can give a file to another user.");
            QVERIFY(writeFile(path, "precious"));
            // Root could write to this file whatever its owner and mode, so permissions would not
            // stop the lock; the check of the owner has to.
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }

        ZvUpdater::LockFile lockFile(path);
        QVERIFY(!lockFile.lock());
        QCOMPARE(lockFile.errorString(), QStringLiteral("Cannot create lock file \"%1\": %2").arg(path, reason));
        QCOMPARE(readFile(victim), QByteArray("precious"));
        if (fixture == QLatin1String("other owner"))
            QCOMPARE(readFile(path), QByteArray("precious"));
        // After a failed lock() nothing is held, and unlock() still reports success.
        QVERIFY(lockFile.unlock());
    }
};

KARVO_TEST(TstLockFile)
#include "tst_lockfile.moc"
