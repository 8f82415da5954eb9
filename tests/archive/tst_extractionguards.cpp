/*
 * Checks the guards that an extraction relies on: one that creates missing folder levels and takes
 * them away again unless it is released, and one that grants a path to a single holder, with a
 * locker that waits for the grant. The guards act in their destructors, so the tests put them into
 * inner blocks or an optional and look at the result after that scope has ended.
 */
#include "testregistry.h"

#include <archive/directoryguard.h>
#include <archive/fileguard.h>
#include <archive/fileguardlocker.h>
#include <common/errors.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <optional>

using namespace Karvo;

class TstExtractionGuards : public QObject
{
    Q_OBJECT

private slots:
    // created is what tryCreate() must return, remaining is the tree once the guard is gone. With
    // "a" present and "a/b/c" guarded, only a/b and a/b/c are returned and removed again, while a
    // stays.
    void directoryGuard_data()
    {
        QTest::addColumn<QString>("existing");   // made before the guard, relative
        QTest::addColumn<QString>("guarded");    // relative, as passed to the guard
        QTest::addColumn<QStringList>("created"); // relative, outermost first
        QTest::addColumn<bool>("release");
        QTest::addColumn<QString>("fileInside"); // written into the guarded path
        QTest::addColumn<QStringList>("remaining");

        QTest::newRow("existing, not released") << "a" << "a" << QStringList() << false
                                                << QString() << QStringList{"a"};
        QTest::newRow("existing, released") << "a" << "a" << QStringList() << true
                                            << QString() << QStringList{"a"};
        QTest::newRow("three levels, released")
            << QString() << "a/b/c" << QStringList{"a", "a/b", "a/b/c"} << true << QString()
            << QStringList{"a", "a/b", "a/b/c"};
        QTest::newRow("three levels, failed")
            << QString() << "a/b/c" << QStringList{"a", "a/b", "a/b/c"} << false << QString()
            << QStringList();
        QTest::newRow("below an existing level, failed")
            << "a" << "a/b/c" << QStringList{"a/b", "a/b/c"} << false << QString()
            << QStringList{"a"};
        // The file x keeps a/b from being removed, and a/b in turn keeps a, so the whole chain
        // remains.
        QTest::newRow("failed with content")
            << QString() << "a/b" << QStringList{"a", "a/b"} << false << "x"
            << QStringList{"a", "a/b", "a/b/x"};
        QTest::newRow("backslashes") << QString() << "a\\b" << QStringList{"a", "a/b"} << true
                                     << QString() << QStringList{"a", "a/b"};
    }

    void directoryGuard()
    {
        QFETCH(QString, existing);
        QFETCH(QString, guarded);
        QFETCH(QStringList, created);
        QFETCH(bool, release);
        QFETCH(QString, fileInside);
        QFETCH(QStringList, remaining);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QDir dir(root.path());
        if (!existing.isEmpty())
            QVERIFY(dir.mkpath(existing));

        {
            // The inner block ends the guard's life before the tree is read, since the removal of
            // unreleased levels happens in its destructor.
            DirectoryGuard guard(root.path() + QLatin1Char('/') + guarded);
            QStringList expected;
            for (const QString &level : created)
                expected.append(dir.absoluteFilePath(level));
            QCOMPARE(guard.tryCreate(), expected);
            if (!fileInside.isEmpty()) {
                // The guard takes backslashes as separators, but QFile on this platform does not,
                // so the path is converted first.
                QFile file(dir.absoluteFilePath(QString(guarded).replace(QLatin1Char('\\'),
                    QLatin1Char('/')) + QLatin1Char('/') + fileInside));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
            // An unreleased folder that is not empty cannot be removed, and the guard warns about
            // it. The expected message has to be registered before the block ends; if it never
            // came, the test would fail.
            if (release)
                guard.release();
            else if (!fileInside.isEmpty())
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Cannot delete directory ")));
        }

        QStringList found;
        QDirIterator it(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(dir.relativeFilePath(it.next()));
        // QDirIterator promises no order, and the expected lists are written in sorted order.
        found.sort();
        QCOMPARE(found, remaining);
    }

    void directoryGuardErrors_data()
    {
        QTest::addColumn<QString>("guarded");
        QTest::addColumn<QString>("message");

        QTest::newRow("path is a file")
            << "file" << "Path \"%1\" exists but is not a directory.";
        QTest::newRow("parent is a file")
            << "file/sub" << "Cannot create directory \"%1\".";
    }

    void directoryGuardErrors()
    {
        QFETCH(QString, guarded);
        QFETCH(QString, message);

        QTemporaryDir root;
        QFile file(root.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        const QString path = root.filePath(guarded);
        {
            // The guard is destroyed after its failed attempt and before the last check, which
            // makes sure that it does not remove the file it ran into.
            DirectoryGuard guard(path);
            try {
                guard.tryCreate();
                QFAIL("tryCreate() did not throw");
            } catch (const Error &error) {
                QCOMPARE(error.message(), message.arg(QDir::toNativeSeparators(path)));
            }
        }
        QVERIFY(QFileInfo(file.fileName()).isFile());
    }

    void directoryGuardEmptyPath()
    {
        // The extra parentheses keep this from being parsed as the declaration of a function.
        DirectoryGuard guard((QString()));
        QVERIFY(guard.tryCreate().isEmpty());
    }

    void fileGuard()
    {
        FileGuard guard;
        // An empty path is never granted, and a second request for a held path fails even in the
        // thread that holds it.
        QVERIFY(!guard.tryLock(QString()));
        QVERIFY(guard.tryLock(QStringLiteral("/t/a")));
        QVERIFY(!guard.tryLock(QStringLiteral("/t/a")));
        // Plain string comparison: other spellings of one file are independent.
        QVERIFY(guard.tryLock(QStringLiteral("/t//a")));
        QVERIFY(guard.tryLock(QStringLiteral("/t/A")));
        // Releasing a path that nobody holds leaves the other grants alone, so /t/a is still
        // refused afterwards.
        guard.release(QStringLiteral("/t/other"));
        QVERIFY(!guard.tryLock(QStringLiteral("/t/a")));
        guard.release(QStringLiteral("/t/a"));
        QVERIFY(guard.tryLock(QStringLiteral("/t/a")));
    }

    void fileGuardGlobalObject()
    {
        QVERIFY(FileGuard::globalObject());
        QCOMPARE(FileGuard::globalObject(), FileGuard::globalObject());
    }

    void lockerWaitsForHolder_data()
    {
        QTest::addColumn<QString>("secondPath");
        QTest::addColumn<bool>("waits");

        QTest::newRow("same path") << "/t/file" << true;
        QTest::newRow("other path") << "/t/other" << false;
    }

    void lockerWaitsForHolder()
    {
        QFETCH(QString, secondPath);
        QFETCH(bool, waits);

        FileGuard guard;
        // The optional lets the test end the first locker at a chosen moment with reset().
        std::optional<FileGuardLocker> first;
        first.emplace(QStringLiteral("/t/file"), &guard);

        std::atomic<bool> granted { false };
        std::atomic<qint64> waitedMs { 0 };
        QThread *thread = QThread::create([&] {
            QElapsedTimer timer;
            timer.start();
            // The constructor blocks until the path is granted, so the elapsed time is how long
            // this thread had to wait.
            FileGuardLocker second(secondPath, &guard);
            waitedMs = timer.elapsed();
            granted = true;
        });
        thread->start();

        // After 250 ms the second locker must still be waiting; only reset() lets it through. In
        // the other row nothing is released before the thread has ended, so a wrongly shared lock
        // would show.
        if (waits) {
            QTest::qWait(250);
            QVERIFY(!granted);
            first.reset();
        }
        QVERIFY(thread->wait(5000));
        delete thread;
        QVERIFY(granted);
        if (waits)
            QVERIFY2(waitedMs >= 250, qPrintable(QString::number(waitedMs)));
        else
            QVERIFY2(waitedMs < 100, qPrintable(QString::number(waitedMs)));
        // The locker has gone out of scope with its thread, so the path must be free again.
        QVERIFY(guard.tryLock(secondPath)); // the second locker has released it
    }
};

KARVO_TEST(TstExtractionGuards)
#include "tst_extractionguards.moc"
