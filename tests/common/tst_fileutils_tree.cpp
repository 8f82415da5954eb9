/*
 * Runs Karvo's recursive removal, copy and move helpers and its TempPathDeleter on small real
 * trees, then compares what is left on the disk. A test builds its tree in a QTemporaryDir, calls
 * the helper and holds listTree() against the full list of expected paths, so an entry too many
 * fails just like a missing one. Folders beside the tree show that nothing behind a link or a
 * mount is touched. Failures come from UnremovableFile, from a mount or from targets that already
 * exist, and show up as a Karvo::Error, a warning or a log entry.
 */
#include "fixturefiles.h"
#include "lockeddirectory.h"
#include "removalprobe.h"
#include "testregistry.h"

#include <common/errors.h>
#include <common/fileutils.h>
#include <common/temppathdeleter.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

// Every path below root, relative, sorted; links are not followed.
QStringList listTree(const QString &root)
{
    QStringList entries;
    // Hidden entries must be listed, or a test could not tell that they were removed or left out.
    // The System filter adds dangling links, which QDir otherwise skips.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(root).relativeFilePath(it.next()));
    // The iterator returns entries in no fixed order. After sorting, a folder stands directly
    // before its contents unless a sibling sorts between them, as in "sub", "sub/file".
    entries.sort();
    return entries;
}

// A file that cannot be removed while this lives, for root as for anyone else.
class UnremovableFile
{
public:
    // The lock goes on the parent folder, because removing a file changes the folder that holds it
    // and not the file. An object of this class has to be declared after the QTemporaryDir, so
    // that it is destroyed first and the folder can be cleaned up.
    explicit UnremovableFile(const QString &path)
        : m_written(writeFile(path))
        , m_lock(QFileInfo(path).absolutePath())
    {
    }
    // Locking may not be possible on a given machine, so tests ask this first and skip instead of
    // failing.
    bool isValid() const { return m_written && m_lock.isLocked(); }

private:
    // Members are initialised in the order of their declaration. The file has to be written before
    // its folder is locked, so this one must stay first.
    bool m_written;
    KarvoTest::LockedDirectory m_lock;
};

} // namespace

class TstFileUtilsTree : public QObject
{
    Q_OBJECT

private slots:
    void removeDirectory_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("threaded");

        // Eight fixtures in two modes give 16 rows, named like "link cycle, threaded", so both
        // removal functions face the same trees.
        for (const bool threaded : { false, true }) {
            const char *mode = threaded ? "threaded" : "plain";
            for (const char *fixture : { "nested with hidden", "read-only file",
                                         "link out of the tree", "link to outside directory",
                                         "dangling link", "link cycle", "link given", "parent missing" }) {
                QTest::addRow("%s, %s", fixture, mode) << QString::fromLatin1(fixture) << threaded;
            }
        }
    }

    // The tree goes, everything a link points to stays; a tree whose
    // folder is gone is no error.
    void removeDirectory()
    {
        QFETCH(QString, fixture);
        QFETCH(bool, threaded);

        QTemporaryDir dir;
        // One fixture puts the tree a level deeper, so that its parent can be deleted later
        // without touching the outside folder.
        const QString top = dir.filePath(fixture == QLatin1String("parent missing") ? QStringLiteral("missing/top")
                                                                                   : QStringLiteral("top"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        // No parent folder is made beforehand here or below, so writeFile() has to create the
        // missing ones.
        QVERIFY(writeFile(outside + QLatin1String("/kept.txt"), "kept"));
        QVERIFY(writeFile(top + QLatin1String("/a/b/file.txt")));

        if (fixture == QLatin1String("nested with hidden")) {
            QVERIFY(writeFile(top + QLatin1String("/.hidden/.file")));
            QVERIFY(writeFile(top + QLatin1String("/a/.dotfile")));
        } else if (fixture == QLatin1String("read-only file")) {
            const QString file = top + QLatin1String("/a/readonly.txt");
            QVERIFY(writeFile(file));
            // On Unix, removing a file needs write access to its folder, not to the file, so a
            // read-only file must go like any other.
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadUser));
        } else if (fixture == QLatin1String("link out of the tree")) {
            QVERIFY(QFile::link(outside + QLatin1String("/kept.txt"), top + QLatin1String("/a/link.txt")));
        } else if (fixture == QLatin1String("link to outside directory")) {
            QVERIFY(QFile::link(outside, top + QLatin1String("/a/outside")));
        } else if (fixture == QLatin1String("dangling link")) {
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), top + QLatin1String("/dangling")));
        } else if (fixture == QLatin1String("link cycle")) {
            // The link leads from inside the tree back to its top. A removal that followed it
            // would walk in circles.
            QVERIFY(QFile::link(top, top + QLatin1String("/a/b/up")));
        } else if (fixture == QLatin1String("link given")) {
            // The path given is itself a link to a directory. Only the link may go, so the real
            // tree is removed first to make room for it.
            QVERIFY(QDir(top).removeRecursively());
            QVERIFY(QFile::link(outside, top));
        } else if (fixture == QLatin1String("parent missing")) {
            // Deletes "missing" together with the tree in it, so the path to remove has no parent
            // folder any more.
            QVERIFY(QDir(QFileInfo(top).path()).removeRecursively());
        }

        if (threaded)
            Karvo::removeDirectoryThreaded(top);
        else
            Karvo::removeDirectory(top);

        // exists() follows links and is false for a dangling one, so a link left at this path
        // would go unnoticed without the second test.
        QVERIFY(!QFileInfo::exists(top) && !QFileInfo(top).isSymLink());
        QCOMPARE(listTree(outside), QStringList(QStringLiteral("kept.txt")));
        QCOMPARE(readFile(outside + QLatin1String("/kept.txt")), QByteArray("kept"));
    }

    // The test passes when neither call throws: an empty path is no error in either mode.
    void removeDirectoryEmptyPath()
    {
        Karvo::removeDirectory(QString());
        Karvo::removeDirectoryThreaded(QString());
    }

    void removeDirectoryFailure_data()
    {
        QTest::addColumn<bool>("threaded");
        QTest::newRow("plain") << false;
        QTest::newRow("threaded") << true;
    }

    // The first failure stops the removal and names the file.
    void removeDirectoryFailure()
    {
        QFETCH(bool, threaded);

        QTemporaryDir dir;
        const QString top = dir.filePath(QStringLiteral("top"));
        const QString stuck = top + QLatin1String("/stuck/file.txt");
        UnremovableFile unremovable(stuck);
        if (!unremovable.isValid())
            QSKIP("Cannot make a file that resists removal here.");

        try {
            if (threaded)
                Karvo::removeDirectoryThreaded(top);
            else
                Karvo::removeDirectory(top);
            QFAIL("No error for a file that cannot be removed.");
        } catch (const Karvo::Error &error) {
            // The path in the message must be that of the file deep in the tree, not the top that
            // was passed in. The system's own reason after the colon is left open.
            QVERIFY2(error.message().startsWith(QStringLiteral("Cannot remove file \"%1\": ").arg(stuck)),
                     qPrintable(error.message()));
        }
        // Shows that the file really resisted, so the error did not come from a removal that had
        // worked.
        QVERIFY(QFileInfo::exists(stuck));
    }

    // With errors ignored every failure is one warning, and the rest goes.
    void removeDirectoryIgnoringErrors()
    {
        QTemporaryDir dir;
        const QString top = dir.filePath(QStringLiteral("top"));
        const QString stuck = top + QLatin1String("/stuck/file.txt");
        QVERIFY(writeFile(top + QLatin1String("/other/file.txt")));
        QVERIFY(writeFile(top + QLatin1String("/top.txt")));
        UnremovableFile unremovable(stuck);
        if (!unremovable.isValid())
            QSKIP("Cannot make a file that resists removal here.");

        // One stuck file leads to three warnings: one for the file, one for "stuck" and one for
        // the top, since neither folder is empty. Each expected message is used up by one warning,
        // and a missing one fails the test.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^Cannot remove file \"%1\": .+$")
                .arg(QRegularExpression::escape(stuck))));
        for (const QString &directory : { top + QLatin1String("/stuck"), top }) {
            QTest::ignoreMessage(QtWarningMsg,
                QRegularExpression(QStringLiteral("^Cannot remove directory \"%1\": .+$")
                    .arg(QRegularExpression::escape(directory))));
        }
        Karvo::removeDirectory(top, true);

        // "other" and "top.txt" are gone, which shows that the removal went on past the failure.
        // Only the stuck file and its folder are left below the top.
        QCOMPARE(listTree(top), QStringList({ QStringLiteral("stuck"), QStringLiteral("stuck/file.txt") }));
    }

    // Each row gives the mode for the probe program, its exit code, the lines on its standard
    // output, a text to find on its error output, and the paths left below the top.
    void treeRemovalStaysOnItsFileSystem_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("output");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QStringList>("left");

        // %1 the top of the tree, %2 the folder mounted in it.
        const QString otherFileSystem = QStringLiteral("Cannot remove directory \"%2\": Another file system is "
            "mounted there.");
        // The complete tree. The throwing modes must leave all six entries, so the mount has to be
        // found before the first file is removed.
        const QStringList everything = { QStringLiteral("a"), QStringLiteral("a/file.txt"), QStringLiteral("deep"),
            QStringLiteral("deep/er"), QStringLiteral("deep/er/mnt"), QStringLiteral("deep/file.txt") };
        // What has to remain when the rest is removed: the mount point and the folders above it,
        // which cannot go while they hold it.
        const QStringList mountAndParents = { QStringLiteral("deep"), QStringLiteral("deep/er"),
            QStringLiteral("deep/er/mnt") };
        QTest::newRow("plain") << "plain" << 1 << QStringList(QStringLiteral("error: ") + otherFileSystem)
                               << QString() << everything;
        QTest::newRow("threaded") << "threaded" << 1 << QStringList(QStringLiteral("error: ") + otherFileSystem)
                                  << QString() << everything;
        QTest::newRow("ignoring errors") << "ignoring" << 0 << QStringList() << otherFileSystem << mountAndParents;
        // Two lines are expected in this order: first the folder that stayed, then the error for
        // the top, which is not empty because of it.
        QTest::newRow("Mkdir undo with forceremoval") << "mkdir" << 1 << QStringList({ QStringLiteral("left: %2"),
            QStringLiteral("error: Cannot remove directory \"%1\": Directory not empty") }) << QString()
            << mountAndParents;
    }

    // No removal of a tree enters a folder mounted in it: what is mounted
    // there stays, the folder stays and is a failure, thrown before anything
    // goes or named once everything else went.
    void treeRemovalStaysOnItsFileSystem()
    {
        QFETCH(QString, mode);
        QFETCH(int, exitCode);
        QFETCH(QStringList, output);
        QFETCH(QString, warning);
        QFETCH(QStringList, left);
        // The function returns the reason why mounting is not possible here, or an empty string.
        // The reason becomes the text of the skip.
        const QString noNamespace = noMountNamespace();
        if (!noNamespace.isEmpty())
            QSKIP(qPrintable(noNamespace));

        QTemporaryDir dir;
        const QString top = dir.filePath(QStringLiteral("top"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        const QString mountPoint = top + QLatin1String("/deep/er/mnt");
        QVERIFY(writeFile(outside + QLatin1String("/precious.txt"), "precious"));
        QVERIFY(writeFile(outside + QLatin1String("/sub/.hidden"), "hidden"));
        QVERIFY(writeFile(top + QLatin1String("/a/file.txt")));
        QVERIFY(writeFile(top + QLatin1String("/deep/file.txt")));
        QVERIFY(QDir().mkpath(mountPoint));

        // The removal runs in a separate program, and its mount is not visible to this process:
        // the lists compared below show deep/er/mnt without anything in it.
        const ProgramRun run = runRemovalProbe(mode, top, outside, mountPoint);

        // The mounted content is checked through its original folder, hidden file included, before
        // the result of the program is looked at.
        QCOMPARE(listTree(outside), QStringList({ QStringLiteral("precious.txt"), QStringLiteral("sub"),
            QStringLiteral("sub/.hidden") }));
        QCOMPARE(readFile(outside + QLatin1String("/precious.txt")), QByteArray("precious"));
        // QVERIFY2 instead of QCOMPARE, so that a wrong exit code comes with everything the
        // program wrote.
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
        // Uses replace() and not arg(), because arg() fills the lowest marker present: a text with
        // only %2 would receive the top instead of the mount point. The text is taken by value
        // since replace() changes it in place.
        const auto filled = [&top, &mountPoint](QString text) {
            return text.replace(QLatin1String("%1"), top).replace(QLatin1String("%2"), mountPoint);
        };
        for (QString &line : output)
            line = filled(line);
        // Empty parts are skipped so that the newline at the end adds no entry. A row with an
        // empty list therefore expects no output at all.
        QCOMPARE(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), output);
        // A row without a warning demands nothing of the error output, since any text contains an
        // empty one.
        QVERIFY2(run.err.contains(filled(warning)), qPrintable(run.err));
        QCOMPARE(listTree(top), left);
    }

    void removeFilesIsNotRecursive()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file"))));
        QVERIFY(writeFile(dir.filePath(QStringLiteral(".hidden"))));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("sub/file"))));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("sub")), dir.filePath(QStringLiteral("link"))));

        Karvo::removeFiles(dir.path());

        // The file, the hidden file and the link to the folder are gone. "sub" and its file stay,
        // so the link was removed without being followed.
        QCOMPARE(listTree(dir.path()), QStringList({ QStringLiteral("sub"), QStringLiteral("sub/file") }));
    }

    void copyDirectoryContents()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        // Neither "new" nor "target" exists, so the copy has to create the whole path.
        const QString target = dir.filePath(QStringLiteral("new/target"));
        QVERIFY(writeFile(source + QLatin1String("/top.txt"), "top"));
        QVERIFY(writeFile(source + QLatin1String("/v1/file.txt"), "v1"));
        // Hidden entries are not copied. listTree() shows hidden names, so their absence from the
        // list below is a real result.
        QVERIFY(writeFile(source + QLatin1String("/.hidden/file.txt")));
        QVERIFY(writeFile(source + QLatin1String("/.hidden.txt")));
        QVERIFY(QFile::link(source + QLatin1String("/v1"), source + QLatin1String("/latest")));
        QVERIFY(QFile::link(source, source + QLatin1String("/v1/cycle")));

        Karvo::copyDirectoryContents(source, target);

        // Links to directories are copied as links, never walked.
        QCOMPARE(listTree(target), QStringList({ QStringLiteral("latest"), QStringLiteral("top.txt"),
            QStringLiteral("v1"), QStringLiteral("v1/cycle"), QStringLiteral("v1/file.txt") }));
        QCOMPARE(readFile(target + QLatin1String("/v1/file.txt")), QByteArray("v1"));
        // The copied link still holds the absolute path into the source, not one adjusted to the
        // target.
        QCOMPARE(QFileInfo(target + QLatin1String("/latest")).symLinkTarget(), source + QLatin1String("/v1"));
        QCOMPARE(QFileInfo(target + QLatin1String("/v1/cycle")).symLinkTarget(), source);
    }

    // A relative link keeps its text; a graph of links is not multiplied.
    void copyDirectoryContentsLinkGraph()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        QVERIFY(writeFile(source + QLatin1String("/d0/file.txt")));
        // Each folder from d1 to d11 gets two links to the one before it. Following them would
        // double the work at each level, up to 2048 ways from d11 down to d0.
        for (int i = 1; i < 12; ++i) {
            const QString level = source + QStringLiteral("/d%1").arg(i);
            QVERIFY(QDir().mkpath(level));
            // The link text is relative to the folder that holds the link, so source/d1/a leads to
            // source/d0.
            QVERIFY(QFile::link(QStringLiteral("../d%1").arg(i - 1), level + QLatin1String("/a")));
            QVERIFY(QFile::link(QStringLiteral("../d%1").arg(i - 1), level + QLatin1String("/b")));
        }
        const QString target = dir.filePath(QStringLiteral("target"));

        Karvo::copyDirectoryContents(source, target);

        // d0 and its file are 2 entries, and each of the 11 other folders adds itself and two
        // links, which makes 35.
        QCOMPARE(listTree(target).size(), 2 + 11 * 3);
        char text[64];
        // symLinkTarget() would return an absolute path, so the stored text is read directly.
        // readlink() writes no terminating zero, hence the length is passed on when the QByteArray
        // is made.
        const ssize_t length = ::readlink(QFile::encodeName(target + QLatin1String("/d11/b")).constData(),
                                          text, sizeof text);
        QCOMPARE(QByteArray(text, int(length)), QByteArray("../d10"));
    }

    void copyDirectoryIntoItself()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("a/file.txt"))));

        // The target lies inside the source and appears while the source is copied. The list below
        // has no "copy" entry, so the copy must not pick up its own output.
        Karvo::copyDirectoryContents(dir.path(), dir.filePath(QStringLiteral("copy")));

        QCOMPARE(listTree(dir.filePath(QStringLiteral("copy"))),
                 QStringList({ QStringLiteral("a"), QStringLiteral("a/file.txt") }));
    }

    void copyDirectoryContentsFailures()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath(QStringLiteral("source"));
        QVERIFY(writeFile(source + QLatin1String("/file.txt"), "new"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("target/file.txt")), "old"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("blocker"))));

        const QString target = dir.filePath(QStringLiteral("target"));
        try {
            Karvo::copyDirectoryContents(source, target);
            QFAIL("No error for an existing target file.");
        } catch (const Karvo::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Cannot copy file from \"%1\" to \"%2\": Destination file exists")
                .arg(source + QLatin1String("/file.txt"), target + QLatin1String("/file.txt")));
        }
        // The error alone is not enough: the existing file must also keep its old content.
        QCOMPARE(readFile(target + QLatin1String("/file.txt")), QByteArray("old"));

        // "blocker" is a regular file, so no folder can be made below it, and the error names the
        // complete target path.
        const QString blocked = dir.filePath(QStringLiteral("blocker/target"));
        try {
            Karvo::copyDirectoryContents(source, blocked);
            QFAIL("No error for a target below a file.");
        } catch (const Karvo::Error &error) {
            QCOMPARE(error.message(), QStringLiteral("Cannot create directory \"%1\".").arg(blocked));
        }
    }

    // Moving a directory's contents into one of its own subdirectories.
    void moveDirectoryContentsIntoSubdirectory()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        // The fixture has a plain file, a folder to be moved, the target with a file of its own, a
        // link back to the root and a link leading out.
        QVERIFY(writeFile(root + QLatin1String("/a.txt"), "a"));
        QVERIFY(writeFile(root + QLatin1String("/other/b.txt"), "b"));
        QVERIFY(writeFile(root + QLatin1String("/sub/c.txt"), "c"));
        QVERIFY(QFile::link(root, root + QLatin1String("/other/cycle")));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        QVERIFY(writeFile(outside + QLatin1String("/kept.txt"), "kept"));
        QVERIFY(QFile::link(outside, root + QLatin1String("/outside")));

        Karvo::moveDirectoryContents(root, root + QLatin1String("/sub"));

        // Links move as links: nothing they point to moves with them.
        QCOMPARE(listTree(root), QStringList({ QStringLiteral("other"), QStringLiteral("sub"),
            QStringLiteral("sub/a.txt"), QStringLiteral("sub/c.txt"), QStringLiteral("sub/other"),
            QStringLiteral("sub/other/b.txt"), QStringLiteral("sub/other/cycle"),
            QStringLiteral("sub/outside") }));
        QCOMPARE(readFile(root + QLatin1String("/sub/other/b.txt")), QByteArray("b"));
        QCOMPARE(QFileInfo(root + QLatin1String("/sub/outside")).symLinkTarget(), outside);
        QCOMPARE(listTree(outside), QStringList(QStringLiteral("kept.txt")));
    }

    void moveDirectoryContentsExistingTarget()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("source/file.txt")), "new"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("target/file.txt")), "old"));
        const QString source = dir.filePath(QStringLiteral("source/file.txt"));
        const QString target = dir.filePath(QStringLiteral("target/file.txt"));
        try {
            Karvo::moveDirectoryContents(dir.filePath(QStringLiteral("source")), dir.filePath(QStringLiteral("target")));
            QFAIL("No error for an existing target file.");
        } catch (const Karvo::Error &error) {
            QVERIFY2(error.message().startsWith(QStringLiteral("Cannot move file from \"%1\" to \"%2\": ")
                .arg(source, target)), qPrintable(error.message()));
        }
        // After the failed move both files are unchanged: the source is not lost and the target is
        // not overwritten.
        QCOMPARE(readFile(source), QByteArray("new"));
        QCOMPARE(readFile(target), QByteArray("old"));
    }

    void tempPathDeleter()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("file"));
        const QString tree = dir.filePath(QStringLiteral("tree"));
        const QString link = dir.filePath(QStringLiteral("link"));
        const QString kept = dir.filePath(QStringLiteral("kept"));
        const QString released = dir.filePath(QStringLiteral("released"));
        QVERIFY(writeFile(file));
        QVERIFY(writeFile(tree + QLatin1String("/sub/file")));
        QVERIFY(writeFile(kept + QLatin1String("/file")));
        QVERIFY(writeFile(released));
        // The deleter gets this link but not the folder "kept" behind it, so the end of the test
        // shows whether a link is followed.
        QVERIFY(QFile::link(kept, link));
        {
            // The inner block ends the life of the deleter, whose destructor removes what it still
            // holds before the last comparison.
            Karvo::TempPathDeleter deleter(file);
            deleter.add(QStringList({ tree, link, dir.filePath(QStringLiteral("missing")) }));
            deleter.add(released);

            // A path that was added is deleted at once and dropped from the list.
            deleter.releaseAndDelete(released);
            QVERIFY(!QFileInfo::exists(released));
            // This path was never added, so the call must not delete it.
            deleter.releaseAndDelete(kept);
            QVERIFY(QFileInfo::exists(kept));

            QStringList paths = deleter.paths();
            // The order of paths() is not part of the test, so the list is sorted before it is
            // compared.
            paths.sort();
            QCOMPARE(paths, QStringList({ file, link, dir.filePath(QStringLiteral("missing")), tree }));
        }
        // File, tree and link are gone, the missing path caused no error, and "kept" with its file
        // survived the removal of the link.
        QCOMPARE(listTree(dir.path()), QStringList({ QStringLiteral("kept"), QStringLiteral("kept/file") }));
    }

    // A failure is logged, never thrown, and the other paths still go.
    void tempPathDeleterFailure()
    {
        QTemporaryDir dir;
        const QString stuck = dir.filePath(QStringLiteral("tree/stuck/file.txt"));
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(writeFile(other));
        UnremovableFile unremovable(stuck);
        if (!unremovable.isValid())
            QSKIP("Cannot make a file that resists removal here.");

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
            "releaseAndDelete.* Exception caught: \"Cannot remove file .*file\\.txt.*")));
        // The path with the stuck file is given before the other one, and a single call has to
        // deal with both.
        Karvo::TempPathDeleter deleter(QStringList({ dir.filePath(QStringLiteral("tree")), other }));
        deleter.releaseAndDeleteAll();
        // The list is empty even though one removal failed, so a failed path is not kept for
        // another try.
        QVERIFY(deleter.paths().isEmpty());
        QVERIFY(!QFileInfo::exists(other));
    }
};

KARVO_TEST(TstFileUtilsTree)
#include "tst_fileutils_tree.moc"
