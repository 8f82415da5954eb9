/*
 * Drives a built installer and the maintenance tool it leaves in the target as separate processes,
 * and compares the user's files before and after a failed install, a removal or a purge. A row's
 * steps become catalogue XML, install() packs them into a package and repository and runs the
 * installer on it, and the row then checks exit code, log text and the state of the tree. The
 * installer is built once before the rows and shared by them, while each row works in a folder of
 * its own. Rows that need a second user go through a command prefix found at the start and are
 * skipped without one. Fixtures come first, then a snapshot, then the run, because the snapshot is
 * what the end state is held against.
 */
#include "exampleinstaller.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>
#include <utility>

using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

// Names the package in the source folder, on the installer's command line and for the tool's
// remove command, so the three have to agree. The same text is spelled out again in the log line
// below.
const QString scPackage = QStringLiteral("org.tolvane.steps");
// The log line of the rollback's undo of a step.
const QString scUndone = QStringLiteral("undo org.tolvane.steps operation: ");

// One operation of a catalogue entry.
QByteArray operation(const QString &name, const QStringList &arguments)
{
    // Only the arguments are escaped; the name goes in as it is. operation("Move", {"a&b", "c"})
    // gives <Operation name="Move"><Argument>a&amp;b</Argument><Argument>c</Argument></Operation>.
    // othersEntriesPutBack() reads the name back from between the first pair of quotes, so name
    // has to stay the first attribute.
    QByteArray xml = "<Operation name=\"" + name.toUtf8() + "\">";
    for (const QString &argument : arguments)
        xml += "<Argument>" + argument.toHtmlEscaped().toUtf8() + "</Argument>";
    return xml + "</Operation>";
}

// The permission bits of the entry itself: lstat does not follow a link. A failure gives
// mode_t(-1), which no real result can equal because those are masked to 07777, so a missing file
// fails a comparison even with mode 0.
mode_t modeOf(const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}

// The file's content, or "(none)" when there is no file.
QByteArray contentOrNone(const QString &path)
{
    // Keeps a missing file apart from an empty one. The existence check follows links, so a
    // dangling link counts as no file.
    return QFileInfo::exists(path) ? readFile(path) : QByteArrayLiteral("(none)");
}

} // namespace

// Installs by the built installer of a package whose catalogue names steps
// on the user's own files. Where the last step fails, the run rolls back
// and the user's files are as they were.
class tst_OperationRollback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Nothing below works without the folder: it holds the installer, the replaced HOME and
        // the folders of all rows.
        QVERIFY(m_dir.isValid());
        // The ordinary user reaches the installer and every row's folder.
        QVERIFY(::chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
        // Read before the next line overwrites it, for cleanupTestCase() to put back. Programs
        // started from here inherit the new HOME, so what they write there lands in the temporary
        // folder; runs as the ordinary user get another HOME from install().
        m_home = qEnvironmentVariable("HOME");
        qputenv("HOME", m_dir.filePath(QStringLiteral("home")).toLocal8Bit());
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("installer"), exampleConfig()));
        // An empty result means that this machine offers no way to run as the ordinary user;
        // m_noNobody then holds the reason that the rows print when they skip.
        m_asNobody = KarvoTest::ordinaryUserCommand(&m_noNobody);
    }

    void cleanupTestCase()
    {
        // The environment belongs to the whole process, so the change would outlast this class if
        // it were left.
        qputenv("HOME", m_home.toLocal8Bit());
    }

    // As the ordinary user, on a file of the user's that cannot be backed
    // up: the step fails with the backup's error and changes nothing, and
    // the rollback keeps the file.
    void fileWithoutBackup_data()
    {
        // The modes are plain int because the columns are read back by that exact type;
        // fileWithoutBackup() turns them into mode_t. In reason, %1 stands for the file and %2 for
        // its folder.
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<QString>("reason");

        const QString unreadable = QStringLiteral("Permission denied");
        // Mode 0200 is the telling case: an append needs no read access and could go through, but
        // the content cannot be read for a backup, so nothing could be put back later.
        QTest::newRow("append to a write-only file") << "AppendFile" << 0200 << 0755 << unreadable;
        QTest::newRow("append to a file without rights") << "AppendFile" << 0 << 0755 << unreadable;
        QTest::newRow("prepend to a write-only file") << "PrependFile" << 0200 << 0755 << unreadable;
        QTest::newRow("prepend to a file without rights") << "PrependFile" << 0 << 0755 << unreadable;
        // Here the file can be read and written by its owner, and it is the folder's mode 0555
        // that stops the backup from being created beside it. The message therefore names the
        // folder and not the file.
        QTest::newRow("append in a read-only folder") << "AppendFile" << 0644 << 0555
            << QStringLiteral("Cannot create a file in \"%2\": Permission denied");
    }

    void fileWithoutBackup()
    {
        // Root passes over permission bits, so these rows would show nothing without a real
        // ordinary user.
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));
        QFETCH(QString, name);
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        QFETCH(QString, reason);

        const QString work = workFolder();
        const QString docs = work + QStringLiteral("/docs");
        const QString file = docs + QStringLiteral("/wo.log");
        const QByteArray bytes("the user's log\n");
        QVERIFY(writeFile(file, bytes));
        QVERIFY(QDir().mkpath(work + QStringLiteral("/home")));
        // The fixtures were made by the test's own user. The work folder is handed over too, since
        // the installer has to create its target in it, and home, since install() puts HOME and
        // the cache there.
        for (const QString &path : { work, work + QStringLiteral("/home"), docs, file })
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        // Set explicitly and after the files exist: a mode given at creation would be cut by the
        // umask, and the row needs these exact bits for the comparison at the end.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(fileMode)) == 0);
        QVERIFY(::chmod(QFile::encodeName(docs).constData(), mode_t(folderMode)) == 0);

        // install() adds a failing step by default, so a non-zero exit alone does not show that
        // the backup was the cause. The message check at the end of this test does that.
        const ProgramRun run = install(work, operation(name, { file, QStringLiteral("installer's text\n") }),
            m_asNobody);
        QVERIFY2(run.finished && run.exitCode != 0, qPrintable(output(run)));
        QVERIFY2(output(run).contains(scUndone + name), qPrintable(output(run)));
        // Read by the test's own process and not by the ordinary user, so mode 0 or 0200 on the
        // file does not get in the way.
        QCOMPARE(readFile(file), bytes);
        QCOMPARE(modeOf(file), mode_t(fileMode));
        // The single name also shows that no half-made backup was left beside the file.
        QCOMPARE(entriesOf(docs), QStringList(QStringLiteral("wo.log")));
        // Filled with replace() because most reasons hold no placeholder, which arg() would warn
        // about. For the read-only folder the result reads: Cannot backup file "<docs>/wo.log":
        // Cannot create a file in "<docs>": Permission denied.
        const QString message = QStringLiteral("Cannot backup file \"%1\": ").arg(file)
            + QString(reason).replace(QStringLiteral("%1"), file).replace(QStringLiteral("%2"), docs);
        QVERIFY2(output(run).contains(message), qPrintable(output(run)));
    }

    // The step works on the file that a link names; the rollback puts that
    // file back and leaves the link as it was.
    void throughLink_data()
    {
        // Both steps rewrite a file's content, one at its end and one at its start, and have to
        // treat a link alike.
        QTest::addColumn<QString>("name");
        QTest::newRow("append") << "AppendFile";
        QTest::newRow("prepend") << "PrependFile";
    }

    void throughLink()
    {
        QFETCH(QString, name);

        const QString work = workFolder();
        // The link and its file lie in different folders, so that a step that replaced the link,
        // or left its backup beside the wrong one of the two, shows up in one of the listings
        // below.
        const QString link = work + QStringLiteral("/docs/lk");
        const QString kept = work + QStringLiteral("/outside/keep.txt");
        const QByteArray bytes("the user's own text\n");
        QVERIFY(writeFile(kept, bytes));
        QVERIFY(QDir().mkpath(work + QStringLiteral("/docs")));
        QVERIFY(QFile::link(kept, link));

        // The step itself is expected to succeed here; it is the failing step added by install()
        // that sets off the rollback.
        const ProgramRun run = install(work, operation(name, { link, QStringLiteral("installer's text\n") }));
        QVERIFY2(run.finished && run.exitCode != 0, qPrintable(output(run)));
        QVERIFY2(output(run).contains(scUndone + name), qPrintable(output(run)));
        // For an entry that is no longer a link the target is empty, so this fails if the rollback
        // wrote a plain file in the link's place.
        QCOMPARE(QFileInfo(link).symLinkTarget(), kept);
        QCOMPARE(readFile(kept), bytes);
        QCOMPARE(entriesOf(work + QStringLiteral("/docs")), QStringList(QStringLiteral("lk")));
        QCOMPARE(entriesOf(work + QStringLiteral("/outside")), QStringList(QStringLiteral("keep.txt")));
    }

    // "set" keeps the value it replaces: the rollback and the removal of the
    // installation put it back, and a settings file that was there stays.
    // One the installation made goes with it.
    void settingsValue_data()
    {
        // An empty initial means that there is no settings file at first, not that there is an
        // empty one. rolledBack chooses the ending: a failing step after the install, or a good
        // install followed by a purge.
        QTest::addColumn<QByteArray>("initial");
        QTest::addColumn<bool>("rolledBack");

        // With k as the sole key, taking it out instead of restoring it would leave an empty group
        // or file, which the row with a second key could not show.
        const QByteArray onlyKey("[g]\nk=USERVAL\n");
        QTest::newRow("only key rolled back") << onlyKey << true;
        QTest::newRow("beside another key rolled back") << QByteArray("[g]\nk=USERVAL\nother=1\n") << true;
        QTest::newRow("only key uninstalled") << onlyKey << false;
        QTest::newRow("new file uninstalled") << QByteArray() << false;
    }

    void settingsValue()
    {
        QFETCH(QByteArray, initial);
        QFETCH(bool, rolledBack);

        const QString work = workFolder();
        const QString file = work + QStringLiteral("/docs/s.ini");
        // Without a file the folder still has to be there, because the last check wants it to
        // outlive the file that the installation made.
        if (initial.isEmpty())
            QVERIFY(QDir().mkpath(work + QStringLiteral("/docs")));
        else
            QVERIFY(writeFile(file, initial));

        // rolledBack is passed as install()'s failing flag. That is why the exit code has to be
        // non-zero exactly when it is true, and why the undo line may appear in the log only then.
        const ProgramRun run = install(work, operation(QStringLiteral("Settings"), { QStringLiteral("path=") + file,
            QStringLiteral("method=set"), QStringLiteral("key=g/k"), QStringLiteral("value=NEW") }), {}, rolledBack);
        QVERIFY2(run.finished && (run.exitCode != 0) == rolledBack, qPrintable(output(run)));
        QCOMPARE(output(run).contains(scUndone + QStringLiteral("Settings")), rolledBack);
        if (!rolledBack) {
            // Shows that the value was really set; otherwise the comparison after the purge would
            // also hold for a step that did nothing.
            QVERIFY(readFile(file).contains("k=NEW\n"));
            const ProgramRun purge = runProgram(work + QStringLiteral("/target/commandtool"),
                { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
            QVERIFY2(purge.finished && purge.exitCode == 0, qPrintable(output(purge)));
        }
        // The whole file is compared byte for byte, so a rewrite that changed spacing or dropped
        // the group would fail although the value was right.
        QCOMPARE(contentOrNone(file), initial.isEmpty() ? QByteArray("(none)") : initial);
        QVERIFY(QFileInfo(work + QStringLiteral("/docs")).isDir());
    }

    // A step that cannot be done as asked, or whose later step fails, leaves
    // every entry it found as it was: folders with the user's files, files
    // whose backup cannot be made, links with their text, FIFOs, sockets and
    // device nodes.
    void entriesKept_data()
    {
        // steps holds the operation's name followed by its arguments, written relative to the
        // row's files folder. %1 in message stands for that folder.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("message");

        // File names on the usual Linux file systems end at 255 bytes. 252 leaves room for the
        // name itself but not for a longer backup name: a dot and six characters, as the backups
        // in pub/ are matched further down, would make 259.
        const QString longName = QString(252, QLatin1Char('n'));
        const auto step = [](const QString &name, const QStringList &arguments) {
            // The name goes in front; entriesKept() takes it off with first() and the rest with
            // mid(1).
            return QStringList{ name } + arguments;
        };
        // The trailing slash makes app/ the folder to copy into, so the destination is app/tree,
        // where the fixture has a folder with a user's file in it.
        QTest::newRow("Copy onto a folder") << step(QStringLiteral("Copy"), { "bin/tree", "app/" })
            << "Cannot replace \"%1/app/tree\": it is a directory.";
        QTest::newRow("Move onto a folder") << step(QStringLiteral("Move"), { "bin/tree", "app/tree" })
            << "Cannot replace \"%1/app/tree\": it is a directory.";
        // The destination exists, so the row shows that it is still there when the source turns
        // out to be missing.
        QTest::newRow("Move of a missing source") << step(QStringLiteral("Move"), { "app/missing.ini", "app/src.txt" })
            << "Cannot copy file \"%1/app/missing.ini\" to \"%1/app/src.txt\"";
        QTest::newRow("Copy without a backup") << step(QStringLiteral("Copy"), { "bin/tree", "app/" + longName })
            << "Cannot backup file \"%1/app/" + longName + "\".";
        QTest::newRow("Move without a backup") << step(QStringLiteral("Move"), { "bin/tree", "app/" + longName })
            << "Cannot backup file \"%1/app/" + longName + "\".";
        // Source and destination are one file, so moving the destination aside first would take
        // the source away with it.
        QTest::newRow("Move onto itself") << step(QStringLiteral("Move"), { "app/src.txt", "app/src.txt" })
            << "\"%1/app/src.txt\" and \"%1/app/src.txt\" are the same file.";
        QTest::newRow("Copy onto itself") << step(QStringLiteral("Copy"), { "app/src.txt", "app/" })
            << "\"%1/app/src.txt\" and \"%1/app/src.txt\" are the same file.";
        QTest::newRow("Delete of a folder") << step(QStringLiteral("Delete"), { "d" })
            << "Cannot delete \"%1/d\": it is a directory.";
        QTest::newRow("Mkdir on a dangling link") << step(QStringLiteral("Mkdir"), { "dangling" })
            << "\"%1/dangling\" is a link that leads to no folder.";
        // These deletes are expected to work, unlike the rows above. The message comes from the
        // failing Copy that install() adds, and so proves that the run got past the Delete before
        // it rolled back.
        for (const char *entry : { "lib/cur.txt", "lib/current", "lib/loop", "lib/dangling", "special/fifo",
                                   "special/socket", "special/null" }) {
            // The step that follows fails.
            QTest::newRow(QByteArray("Delete of ") + entry) << step(QStringLiteral("Delete"), { entry })
                << "Cannot copy a non-existent file";
        }
    }

    void entriesKept()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, message);

        const QString work = workFolder();
        const QString files = work + QStringLiteral("/files");
        // The same tree is made for every row. In it app/tree is a folder while bin/tree is a
        // file, which gives the folder rows their clash.
        QVERIFY(writeFile(files + QStringLiteral("/app/tree/userdir/user-file"), "the user's file\n"));
        QVERIFY(writeFile(files + QStringLiteral("/bin/tree"), "shipped tree\n"));
        QVERIFY(writeFile(files + QStringLiteral("/app/src.txt"), "shipped source\n"));
        QVERIFY(writeFile(files + QStringLiteral("/app/") + QString(252, QLatin1Char('n')), "long\n"));
        QVERIFY(writeFile(files + QStringLiteral("/lib/v1/shipped.txt"), "version 1\n"));
        QVERIFY(writeFile(files + QStringLiteral("/d/sub/s.txt"), "in a folder\n"));
        QVERIFY(QDir().mkpath(files + QStringLiteral("/special")));
        // Each pair is the link's text and the link's place. The text is stored as given and is
        // resolved from the link's own folder: lib/cur.txt leads to lib/v1/shipped.txt, lib/loop
        // to itself, and lib/dangling and dangling to nothing.
        for (const auto &[text, link] : { std::pair("v1/shipped.txt", "lib/cur.txt"), std::pair("v1", "lib/current"),
                                          std::pair("loop", "lib/loop"), std::pair("v2/x", "lib/dangling"),
                                          std::pair("missing", "dangling") }) {
            QVERIFY(::symlink(text, QFile::encodeName(files + QLatin1Char('/') + QLatin1String(link)).constData()) == 0);
        }
        const QByteArray special = QFile::encodeName(files + QStringLiteral("/special/"));
        // The FIFO and the nodes cannot be restored by copying content: reading a FIFO with no
        // writer blocks, and a device has none to keep. Making the character device needs root; 1
        // and 3 are the numbers of the null device on Linux.
        QVERIFY(::mkfifo(special + "fifo", 0640) == 0);
        QVERIFY(::mknod(special + "socket", S_IFSOCK | 0640, 0) == 0);
        QVERIFY(::mknod(special + "null", S_IFCHR | 0666, makedev(1, 3)) == 0);
        // Taken once the fixture is complete and before the run; it lists names, types, modes,
        // contents and link texts.
        const QStringList before = treeOf(files);

        // Each argument of these rows is a path, so all get the folder in front. Plain joining
        // keeps the trailing slash of app/, which decides how Copy reads it.
        QStringList arguments = steps.mid(1);
        for (QString &argument : arguments)
            argument = files + QLatin1Char('/') + argument;
        const ProgramRun run = install(work, operation(steps.first(), arguments));
        QVERIFY2(run.finished && run.exitCode != 0, qPrintable(output(run)));
        // Also fails on an entry too many, such as a backup that stayed behind.
        QCOMPARE(treeOf(files), before);
        QVERIFY2(output(run).contains(QString(message).replace(QStringLiteral("%1"), files)), qPrintable(output(run)));
        // The undo line is wanted for every row, so a step that failed by itself has to be undone
        // as well, not just the steps that had succeeded before it.
        QVERIFY2(output(run).contains(scUndone + steps.first()), qPrintable(output(run)));
    }

    // Root installs steps on files in pub/, a folder every user can change;
    // user 65534 then swaps what they wrote or backed up, and root purges.
    // Nothing outside pub/ is changed, and nothing of the other user's is
    // moved out of it.
    void otherUserBetweenInstallAndPurge_data()
    {
        // before and between are shell commands run as user 65534 in the files folder, ahead of
        // the install and between install and purge. A row with before and no between is one whose
        // install has to be refused; the test derives that from the two strings.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("pubMode");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("between");

        // Makes the written file a link to the tool in bin/, then puts other content in each
        // backup, recognised by a dot and six characters after the name. An undo that trusted
        // either name would write through the link or restore the planted text.
        const QString linkTool = QStringLiteral("rm -f pub/%1 && ln -s ../bin/hello pub/%1 && "
                                                "for b in pub/%1.??????; do rm -f $b && echo script > $b; done");
        QTest::newRow("AppendFile file made a link and backup replaced")
            << QStringList{ "AppendFile", "pub/notes.txt", "more" } << 0777 << QString()
            << linkTool.arg(QStringLiteral("notes.txt"));
        QTest::newRow("PrependFile file made a link and backup replaced")
            << QStringList{ "PrependFile", "pub/notes.txt", "more" } << 0777 << QString()
            << linkTool.arg(QStringLiteral("notes.txt"));
        // Mode 01777 adds the sticky bit. The file belongs to the other user and is open to all,
        // so root's append has to be refused even though root could do it.
        QTest::newRow("AppendFile on the other user's file in a sticky folder")
            << QStringList{ "AppendFile", "pub/log.txt", "more" } << 01777
            << QStringLiteral("echo log > pub/log.txt && chmod 0777 pub/log.txt") << QString();
        // The moved file is replaced by another of the same name; taking that back to app/ would
        // bring the other user's content into root's folder.
        QTest::newRow("Move moved file replaced")
            << QStringList{ "Move", "app/src2.txt", "pub/moved.txt" } << 0777 << QString()
            << QStringLiteral("rm pub/moved.txt && echo script > pub/moved.txt");
        // A second name for root's secret.txt: appending to pub/notes.txt would change the file in
        // app/ through it, as both names share one content.
        QTest::newRow("AppendFile on a second name of another file")
            << QStringList{ "AppendFile", "pub/notes.txt", "more" } << 0777
            << QStringLiteral("rm pub/notes.txt && ln app/secret.txt pub/notes.txt") << QString();
        QTest::newRow("PrependFile on a second name of another file")
            << QStringList{ "PrependFile", "pub/notes.txt", "more" } << 0777
            << QStringLiteral("rm pub/notes.txt && ln app/secret.txt pub/notes.txt") << QString();
    }

    void otherUserBetweenInstallAndPurge()
    {
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));
        QFETCH(QStringList, steps);
        QFETCH(int, pubMode);
        QFETCH(QString, before);
        QFETCH(QString, between);

        const QString work = workFolder();
        const QString files = work + QStringLiteral("/files");
        QVERIFY(writeFile(files + QStringLiteral("/bin/hello"), "the tool\n"));
        QVERIFY(writeFile(files + QStringLiteral("/app/src2.txt"), "shipped\n"));
        QVERIFY(writeFile(files + QStringLiteral("/app/secret.txt"), "root's own\n"));
        QVERIFY(writeFile(files + QStringLiteral("/pub/notes.txt"), "notes\n"));
        // Set after the folder exists, since the umask would cut the write bits for others, and
        // chmod sets the sticky bit reliably.
        QVERIFY(::chmod(QFile::encodeName(files + QStringLiteral("/pub")).constData(), mode_t(pubMode)) == 0);
        // Made just for the rows that link to root's file, and kept to the end of the function so
        // that the setting is put back on every return, also the early ones of the check macros.
        std::optional<HardLinkRule> hardLinks;
        // With the kernel's rule on, a user may not link to a file of another owner that it cannot
        // both read and write, and the row's command would fail before the installer is tried.
        if (before.contains(QLatin1String("ln app"))) {
            hardLinks.emplace();
            if (!hardLinks->isOff())
                QSKIP("fs.protected_hardlinks is on and cannot be turned off here.");
        }
        if (!before.isEmpty())
            QVERIFY2(asNobody(files, before), qPrintable(before));
        // Covers app/ and bin/ only; pub/ is the other user's to change, so its state proves
        // nothing.
        const QStringList outside = treeOf(files + QStringLiteral("/app")) + treeOf(files + QStringLiteral("/bin"));

        // The first argument is a path for each step used here. The second is one just for Move;
        // for AppendFile and PrependFile it is text and has to stay untouched.
        QStringList arguments = steps.mid(1);
        arguments[0] = files + QLatin1Char('/') + arguments[0];
        if (steps.first() == QLatin1String("Move"))
            arguments[1] = files + QLatin1Char('/') + arguments[1];
        const ProgramRun run = install(work, operation(steps.first(), arguments), {}, false);
        // For example, the sticky folder row has a before and no between, so it is refused; the
        // first row has only a between, so its install has to succeed and the purge is what is
        // tested.
        const bool refused = !before.isEmpty() && between.isEmpty();
        QVERIFY2(run.finished && (run.exitCode != 0) == refused, qPrintable(output(run)));
        if (!between.isEmpty())
            QVERIFY2(asNobody(files, between), qPrintable(between));

        ProgramRun purge;
        // After a refused install there is nothing to purge, and the unused run is not looked at
        // below.
        if (!refused) {
            purge = runProgram(work + QStringLiteral("/target/commandtool"),
                { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
            QVERIFY2(purge.finished && purge.exitCode == 0, qPrintable(output(purge)));
        }
        // The install moved src2.txt away and the purge must not bring the replaced file back, so
        // its line leaves the expected list. It has to match treeOf()'s form exactly, mode 644 and
        // final newline included, or nothing is removed.
        QStringList expected = outside;
        if (steps.first() == QLatin1String("Move"))
            expected.removeAll(QStringLiteral("/src2.txt 100644 shipped\n"));
        QCOMPARE(treeOf(files + QStringLiteral("/app")) + treeOf(files + QStringLiteral("/bin")), expected);
        // Leaving the files alone is not enough: the purge also has to say that it found them
        // changed.
        if (!refused)
            QVERIFY2(output(purge).contains(QLatin1String("has changed since")), qPrintable(output(purge)));
    }

    // Root's steps would take another user's entries out of pub/, a folder
    // every user can change, or write in their place: the run is refused and
    // its rollback puts each back with its owner, group, mode and content,
    // the very file with its second name. Another user's entry in the place
    // of one the run wrote stays at a purge. Run by an ordinary user on
    // root's entries, the undo says what it cannot give back. before and
    // between run as the other one of the two, in pub/.
    void othersEntriesPutBack_data()
    {
        // @P@ stands for the open folder and @T@ for the install target, both unknown until the
        // row runs. expected is written in the form of ownedEntriesOf().
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<bool>("byOrdinaryUser");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("ending"); // "rollback", "remove" or "purge"
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("warning");

        const QByteArray entry = operation(QStringLiteral("CreateDesktopEntry"),
            { QStringLiteral("@P@/e.desktop"), QStringLiteral("Name=x") });
        // Makes a file with a second hard link. The link count of 2 tells the very file from a
        // copy: one put back by copying would have the right content and mode but a count of 1,
        // and the other name would drop to 1 as well.
        const QString twoNames = QStringLiteral("printf theirs > %1 && chmod 640 %1 && ln %1 %2");
        // Reads as name, owner and group, type and mode in octal, number of names, content. 100640
        // is a regular file of mode 640; printf writes no newline, so none follows the text.
        const QStringList entryAsItWas{ "/e.desktop 65534:65534 100640 2 theirs", "/e2.desktop 65534:65534 100640 2 theirs" };
        QTest::newRow("CreateDesktopEntry over an entry of the other user then rollback")
            << entry << false << twoNames.arg(QStringLiteral("e.desktop"), QStringLiteral("e2.desktop")) << QString()
            << QStringLiteral("rollback") << entryAsItWas << QString();
        QTest::newRow("CreateDesktopEntry replaced by the other user then purge")
            << entry << false << QString() << QStringLiteral("rm e.desktop && printf mine > e.desktop && chmod 600 e.desktop")
            << QStringLiteral("purge") << QStringList{ "/e.desktop 65534:65534 100600 1 mine" }
            << QStringLiteral("\"@P@/e.desktop\" has changed since the installation wrote it; the undo leaves it as it is.");

        // The destination lies in the install target, so the file leaves the open folder
        // altogether before the failing step brings it back.
        const QByteArray move = operation(QStringLiteral("Move"),
            { QStringLiteral("@P@/f.txt"), QStringLiteral("@T@/moved.txt") });
        const QString moveBefore = twoNames.arg(QStringLiteral("f.txt"), QStringLiteral("f2.txt"));
        QTest::newRow("Move out of the open folder then rollback") << move << false << moveBefore << QString()
            << QStringLiteral("rollback")
            << QStringList{ "/f.txt 65534:65534 100640 2 theirs", "/f2.txt 65534:65534 100640 2 theirs" } << QString();

        // Both ends belong to the other user: the rollback has to return the source to its place
        // and the entry that it displaced to its own.
        QTest::newRow("SimpleMoveFile onto an entry of the other user then rollback")
            << operation(QStringLiteral("SimpleMoveFile"), { QStringLiteral("@P@/s.txt"), QStringLiteral("@P@/t.txt") })
            << false << QStringLiteral("printf src > s.txt && chmod 600 s.txt && ") + twoNames.arg(
                   QStringLiteral("t.txt"), QStringLiteral("t2.txt")) << QString() << QStringLiteral("rollback")
            << QStringList{ "/s.txt 65534:65534 100600 1 src", "/t.txt 65534:65534 100640 2 theirs",
                            "/t2.txt 65534:65534 100640 2 theirs" } << QString();

        const QByteArray rmdir = operation(QStringLiteral("Rmdir"), { QStringLiteral("@P@/box") });
        // The same folder has to come back both when a later step fails and when a finished
        // installation is purged. 41777 is a directory with the sticky bit, 2 is the usual count
        // of an empty folder, and the line ends in a space because a folder has no content.
        for (const QString &ending : { QStringLiteral("rollback"), QStringLiteral("purge") }) {
            QTest::newRow(qPrintable(QStringLiteral("Rmdir of an open folder of the other user then ") + ending))
                << rmdir << false << QStringLiteral("mkdir box && chmod 1777 box") << QString() << ending
                << QStringList{ "/box 65534:65534 41777 2 " } << QString();
        }
        // The open folder has no sticky bit, so the ordinary user may remove root's box from it.
        // Creating it again makes that user the owner, and without root's rights it cannot be
        // handed back; the mode is still restored.
        QTest::newRow("Rmdir of a folder of root by an ordinary user then rollback")
            << rmdir << true << QStringLiteral("mkdir box && chmod 755 box") << QString() << QStringLiteral("rollback")
            << QStringList{ "/box 65534:65534 40755 2 " }
            << QStringLiteral("\"@P@/box\" is put back as user 65534 and group 65534: it cannot be given back to user 0 "
                              "and group 0 (Operation not permitted).");
    }

    void othersEntriesPutBack()
    {
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));
        QFETCH(QByteArray, steps);
        QFETCH(bool, byOrdinaryUser);
        QFETCH(QString, before);
        QFETCH(QString, between);
        QFETCH(QString, ending);
        QFETCH(QStringList, expected);
        QFETCH(QString, warning);

        const QString work = workFolder();
        const QString pub = work + QStringLiteral("/pub");
        const QString target = work + QStringLiteral("/target");
        QVERIFY(QDir().mkpath(pub));
        QVERIFY(::chmod(QFile::encodeName(pub).constData(), 0777) == 0);
        // The installer runs as user 65534 here and needs to create its target in work and its
        // cache in home. pub keeps its owner, as its mode lets the ordinary user in.
        if (byOrdinaryUser) {
            QVERIFY(QDir().mkpath(work + QStringLiteral("/home")));
            for (const QString &path : { work, work + QStringLiteral("/home") })
                QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
        }
        // The other side of the pair: user 65534 when root installs, and the test's own user when
        // the ordinary user does. env runs a command unchanged, which gives both cases a prefix
        // with at least one word.
        const QStringList other = byOrdinaryUser ? QStringList{ QStringLiteral("env") } : m_asNobody;
        // The word after the script becomes $0 in sh -c, so the folder reaches cd as data and
        // needs no quoting in the script. The && keeps the script from running anywhere else if cd
        // fails.
        const auto runAsOther = [&](const QString &script) {
            const ProgramRun run = runProgram(other.first(), other.mid(1) + QStringList{ QStringLiteral("/bin/sh"),
                QStringLiteral("-c"), QStringLiteral("cd \"$0\" && ") + script, pub });
            return run.finished && run.exitCode == 0;
        };
        QVERIFY2(before.isEmpty() || runAsOther(before), qPrintable(before));

        const bool rollback = ending == QLatin1String("rollback");
        // replace() changes steps in place, so it holds real paths from here on. These go in after
        // operation() has escaped its arguments, and workFolder() makes the row's name part of
        // them, so the names of such rows must stay free of & and <.
        const ProgramRun run = install(work, steps.replace("@P@", QFile::encodeName(pub))
            .replace("@T@", QFile::encodeName(target)), byOrdinaryUser ? m_asNobody : QStringList(), rollback);
        QVERIFY2(run.finished && (run.exitCode != 0) == rollback, qPrintable(output(run)));
        // Cutting the XML at its quotes gives the operation's name as part 1: <Operation
        // name="Move"> splits into <Operation name=, Move and the rest.
        QVERIFY2(!rollback || output(run).contains(scUndone + QString::fromUtf8(steps).section(QLatin1Char('"'), 1, 1)),
                 qPrintable(output(run)));
        // The run whose log has to hold the warning: the install itself when it rolled back, or
        // the tool's run that replaces it below.
        ProgramRun undone = run;
        if (!rollback) {
            if (!between.isEmpty())
                QVERIFY2(runAsOther(between), qPrintable(between));
            QStringList arguments{ QStringLiteral("--confirm-command"), ending };
            // A removal names the package, while a purge is called without one.
            if (ending == QLatin1String("remove"))
                arguments.append(scPackage);
            undone = runProgram(target + QStringLiteral("/commandtool"), arguments);
            QVERIFY2(undone.finished && undone.exitCode == 0, qPrintable(output(undone)));
        }
        QCOMPARE(ownedEntriesOf(pub), expected);
        if (!warning.isEmpty()) {
            QVERIFY2(output(undone).contains(QString(warning).replace(QStringLiteral("@P@"), pub)),
                     qPrintable(output(undone)));
        }
    }

    // Steps on a tree of the user's: one that would copy a folder onto
    // itself, copies into a folder that was there, moves onto a link, moves
    // a missing file, or makes a link with new folders. After the rollback,
    // or after an install and a purge, the tree is as it was.
    void treeSteps_data()
    {
        // @D@ stands for the row's docs folder. rolledBack picks a failing step or an install
        // followed by a purge, as in settingsValue().
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<bool>("rolledBack");

        const auto step = [](const char *name, const QStringList &arguments) {
            return operation(QLatin1String(name), arguments);
        };
        // Source and destination are the same folder and overwriting is asked for, so a copy that
        // first cleared each destination would lose its own source.
        QTest::newRow("CopyDirectory onto itself")
            << step("CopyDirectory", { "@D@/d/", "@D@/d/", "forceOverwrite" }) << true;
        // emp is there before the install, so the undo has to empty it again and yet keep it; this
        // row and the next check that for both endings.
        QTest::newRow("CopyDirectory into a folder that was there and rolled back")
            << step("CopyDirectory", { "@D@/src/", "@D@/emp/" }) << true;
        QTest::newRow("CopyDirectory into a folder that was there and purged")
            << step("CopyDirectory", { "@D@/src/", "@D@/emp/" }) << false;
        // The folders new and new/deeper do not exist at first, so the undo has to take them away
        // along with the link.
        QTest::newRow("CreateLink with new folders") << step("CreateLink", { "@D@/new/deeper/l", "@D@/g.txt" })
                                                     << true;
        QTest::newRow("SimpleMoveFile onto a link to a file") << step("SimpleMoveFile", { "@D@/f.txt", "@D@/lf" })
                                                             << true;
        QTest::newRow("SimpleMoveFile onto a dangling link") << step("SimpleMoveFile", { "@D@/f.txt", "@D@/dl" })
                                                            << true;
        // ls leads to f.txt itself, so treating the link's target as the file to replace would
        // destroy what is being moved.
        QTest::newRow("SimpleMoveFile onto a link to its source")
            << step("SimpleMoveFile", { "@D@/f.txt", "@D@/ls" }) << true;
        QTest::newRow("SimpleMoveFile of a missing file") << step("SimpleMoveFile", { "@D@/missing", "@D@/g.txt" })
                                                         << true;
    }

    void treeSteps()
    {
        QFETCH(QByteArray, steps);
        QFETCH(bool, rolledBack);

        const QString work = workFolder();
        const QString docs = work + QStringLiteral("/docs");
        QVERIFY(writeFile(docs + QStringLiteral("/d/f.txt"), "f"));
        QVERIFY(writeFile(docs + QStringLiteral("/d/sub/g.txt"), "dg"));
        QVERIFY(writeFile(docs + QStringLiteral("/src/a.txt"), "a"));
        QVERIFY(writeFile(docs + QStringLiteral("/src/b.txt"), "b"));
        QVERIFY(QDir().mkpath(docs + QStringLiteral("/emp")));
        QVERIFY(writeFile(docs + QStringLiteral("/f.txt"), "moved"));
        QVERIFY(writeFile(docs + QStringLiteral("/g.txt"), "g"));
        // The link texts are relative and resolve inside docs: lf to g.txt, dl to nothing, ls to
        // f.txt. treeOf() records the text, so a link put back with an absolute path would be
        // noticed.
        QVERIFY(QFile::link(QStringLiteral("g.txt"), docs + QStringLiteral("/lf")));
        QVERIFY(QFile::link(QStringLiteral("none/missing"), docs + QStringLiteral("/dl")));
        QVERIFY(QFile::link(QStringLiteral("f.txt"), docs + QStringLiteral("/ls")));
        const QStringList before = treeOf(docs);

        const ProgramRun run = install(work, steps.replace("@D@", QFile::encodeName(docs)), {}, rolledBack);
        QVERIFY2(run.finished && (run.exitCode != 0) == rolledBack, qPrintable(output(run)));
        if (!rolledBack) {
            // Guards against a row that passes because the install changed nothing.
            QVERIFY(treeOf(docs) != before);
            const ProgramRun purge = runProgram(work + QStringLiteral("/target/commandtool"),
                { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
            QVERIFY2(purge.finished && purge.exitCode == 0, qPrintable(output(purge)));
        }
        QCOMPARE(treeOf(docs), before);
    }

    // A step moved a file of the user's; before the package is removed, an
    // entry stands where the file came from. The removal goes on as it does
    // after a Move that cannot copy its file back: both entries stay where
    // they are, the run fails saying why, and the step stays stored.
    void undoCannotPutBack_data()
    {
        QTest::addColumn<QString>("entry"); // the shell command that puts it at the source, in docs

        // An ordinary file, a filled folder and a link each block the way back in their own
        // manner; the link leads to an existing file, which a move that followed it would
        // overwrite.
        QTest::newRow("a file at the source") << "echo other > f.txt";
        QTest::newRow("a folder at the source") << "mkdir f.txt && echo other > f.txt/in";
        QTest::newRow("a link at the source") << "ln -s g.txt f.txt";
    }

    void undoCannotPutBack()
    {
        QFETCH(QString, entry);

        const QString work = workFolder();
        const QString docs = work + QStringLiteral("/docs");
        QVERIFY(writeFile(docs + QStringLiteral("/f.txt"), "moved"));
        QVERIFY(writeFile(docs + QStringLiteral("/g.txt"), "g"));
        // This install has to succeed and leave the file as moved.txt, since the undo under test
        // is that of a later removal.
        const ProgramRun run = install(work, operation(QStringLiteral("SimpleMoveFile"),
            { docs + QStringLiteral("/f.txt"), docs + QStringLiteral("/moved.txt") }), {}, false);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
        // Run as the test's own user, so no second user is needed and the test is not skipped
        // without one.
        QProcess shell;
        shell.setWorkingDirectory(docs);
        shell.start(QStringLiteral("sh"), { QStringLiteral("-c"), entry });
        QVERIFY(shell.waitForFinished() && shell.exitCode() == 0);
        // Taken after the blocking entry is in place: the expected end is moved.txt and that entry
        // side by side, not the tree from before the install.
        const QStringList before = treeOf(docs);

        const ProgramRun remove = runProgram(work + QStringLiteral("/target/commandtool"),
            { QStringLiteral("--confirm-command"), QStringLiteral("remove"), scPackage });
        // The exact code 1 sets a reported failure apart from a crash or another kind of exit.
        QVERIFY2(remove.finished && remove.exitCode == 1, qPrintable(output(remove)));
        QVERIFY2(output(remove).contains(QStringLiteral("Error during removal process:\nCannot move file \"%1/moved.txt\" "
                                                         "to \"%1/f.txt\": File exists").arg(docs)),
                 qPrintable(output(remove)));
        QVERIFY2(output(remove).contains(QStringLiteral("1 operation(s) could not be undone and stay stored for the "
                                                         "next removal, the first of them \"SimpleMoveFile\"")),
                 qPrintable(output(remove)));
        // The tool's data file still has to name the step, or the next removal would have nothing
        // to retry.
        QVERIFY(readFile(work + QStringLiteral("/target/commandtool.dat")).contains("SimpleMoveFile"));
        QCOMPARE(treeOf(docs), before);
    }

    // Root's step puts an entry into a folder of an open one; another user
    // swaps that folder for one of its own, with an entry of the same name.
    // The purge leaves the other user's folder as it is, and moves nothing
    // of it into root's folder.
    void swappedOpenFolder_data()
    {
        // @D@ is root's docs folder and @P@ the open one. planted creates, in the new box, an
        // entry of the very name that the step had put into the old one, so a purge that goes by
        // path alone would take it for its own.
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<QString>("planted");

        QTest::newRow("SimpleMoveFile") << operation(QStringLiteral("SimpleMoveFile"),
            { QStringLiteral("@D@/src.txt"), QStringLiteral("@P@/box/moved.txt") })
                                        << QStringLiteral("echo other > box/moved.txt");
        QTest::newRow("CopyDirectory") << operation(QStringLiteral("CopyDirectory"),
            { QStringLiteral("@D@/tree/"), QStringLiteral("@P@/box/") })
                                       << QStringLiteral("echo other > box/c.txt");
        QTest::newRow("CreateLink") << operation(QStringLiteral("CreateLink"),
            { QStringLiteral("@P@/box/l"), QStringLiteral("@D@/src.txt") })
                                    << QStringLiteral("ln -s elsewhere box/l");
    }

    void swappedOpenFolder()
    {
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));
        QFETCH(QByteArray, steps);
        QFETCH(QString, planted);

        const QString work = workFolder();
        const QString docs = work + QStringLiteral("/docs");
        const QString pub = work + QStringLiteral("/pub");
        QVERIFY(writeFile(docs + QStringLiteral("/src.txt"), "root's"));
        QVERIFY(writeFile(docs + QStringLiteral("/tree/c.txt"), "root's"));
        // box is made by root inside the folder that is opened next; it is the opened parent, not
        // box itself, that allows the swap.
        QVERIFY(QDir().mkpath(pub + QStringLiteral("/box")));
        QVERIFY(::chmod(QFile::encodeName(pub).constData(), 0777) == 0);

        const ProgramRun run = install(work, steps.replace("@D@", QFile::encodeName(docs))
            .replace("@P@", QFile::encodeName(pub)), {}, false);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
        // Renaming within one open folder without the sticky bit needs write access to that folder
        // only, so root's box can be set aside as gone with the installed entry still in it. The
        // path is passed as $0, as in othersEntriesPutBack().
        const ProgramRun swap = runProgram(m_asNobody.first(), m_asNobody.mid(1) + QStringList{
            QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("cd \"$0\" && mv box gone && mkdir box && ") + planted, pub });
        QVERIFY2(swap.finished && swap.exitCode == 0, qPrintable(output(swap)));
        // Both snapshots follow the swap, so they show what the purge finds. For SimpleMoveFile
        // docs has already lost src.txt, and it has to stay without it instead of receiving the
        // planted file.
        const QStringList othersBefore = treeOf(pub + QStringLiteral("/box"));
        const QStringList docsBefore = treeOf(docs);

        const ProgramRun purge = runProgram(work + QStringLiteral("/target/commandtool"),
            { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
        QVERIFY2(purge.finished && purge.exitCode == 0, qPrintable(output(purge)));
        QCOMPARE(treeOf(pub + QStringLiteral("/box")), othersBefore);
        QCOMPARE(treeOf(docs), docsBefore);
    }

private:
    // Turns fs.protected_hardlinks off while it lives, where it can.
    class HardLinkRule
    {
    public:
        // The setting holds for the whole machine and not just for this process, hence the
        // restoring destructor. If the file cannot be opened for writing, m_off stays false and
        // the caller skips.
        HardLinkRule() : m_file(QStringLiteral("/proc/sys/fs/protected_hardlinks"))
        {
            if (m_file.open(QIODevice::ReadWrite)) {
                m_before = m_file.readAll().trimmed();
                // Reading has moved the position to the end, and the new value has to be written
                // at the start.
                m_file.seek(0);
                // A value already at 0 is not written again. Otherwise both bytes have to be taken
                // and flush() has to succeed, since until then they may sit in QFile's buffer and
                // a refusal by the kernel would go unseen.
                m_off = m_before == "0" || (m_file.write("0\n") == 2 && m_file.flush());
            }
        }
        ~HardLinkRule()
        {
            // Writes only if the constructor changed the value. m_file is destroyed after this
            // body and passes the buffered text on when it closes.
            if (m_off && m_before != "0") {
                m_file.seek(0);
                m_file.write(m_before + '\n');
            }
        }
        bool isOff() const { return m_off; }

    private:
        QFile m_file;
        QByteArray m_before;
        bool m_off = false;
    };

    // Runs the shell command in folder as user 65534.
    bool asNobody(const QString &folder, const QString &command) const
    {
        QProcess process;
        process.setWorkingDirectory(folder);
        // The prefix has to be non-empty, so callers skip first when it is not.
        process.start(m_asNobody.first(), m_asNobody.mid(1) + QStringList{ QStringLiteral("sh"), QStringLiteral("-c"),
                                                                           command });
        // A command that cannot start or outlasts the default wait gives false, as does a crash,
        // for which the exit code would mean nothing.
        return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // Every entry below path: its name, type and mode, and the content of a
    // file or the text of a link. Nothing but files is opened.
    static QStringList treeOf(const QString &path)
    {
        QStringList entries;
        // Hidden takes in names with a leading dot; System takes in FIFOs, sockets, devices and
        // links that lead nowhere, which would be passed over without it. Links to folders are
        // listed but not entered, so a link cannot lead the walk out of the tree.
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString entry = it.next();
            struct stat status {};
            if (::lstat(QFile::encodeName(entry).constData(), &status) != 0)
                continue;
            // The path is cut off so that lists compare by relative name, and the mode is octal
            // with the type in front: /app/src.txt with mode 644 gives "/app/src.txt 100644
            // shipped source" and the file's newline.
            QString line = entry.mid(path.size()) + QStringLiteral(" %1").arg(status.st_mode, 0, 8);
            if (S_ISLNK(status.st_mode)) {
                // readlink adds no end mark, so the text is cut to the length it returns. A
                // failure returns -1, which is raised to 0 and gives an empty text.
                QByteArray text(4096, Qt::Uninitialized);
                const ssize_t length = ::readlink(QFile::encodeName(entry).constData(), text.data(), size_t(text.size()));
                line += QStringLiteral(" -> ") + QFile::decodeName(text.left(int(qMax<ssize_t>(length, 0))));
            } else if (S_ISREG(status.st_mode)) {
                line += QLatin1Char(' ') + QString::fromUtf8(readFile(entry));
            } else if (S_ISCHR(status.st_mode)) {
                // The device number, so that a node put back under the right name but for another
                // device is noticed.
                line += QStringLiteral(" %1").arg(quint64(status.st_rdev));
            }
            entries.append(line);
        }
        // The iterator promises no order, and the lists are compared element by element.
        entries.sort();
        return entries;
    }

    // The entries in path: name, owner and group, mode, number of names, and
    // a file's content.
    static QStringList ownedEntriesOf(const QString &path)
    {
        // Looks at one level only, and adds what treeOf() leaves out: owner, group and number of
        // names.
        QStringList entries;
        const QStringList names = entriesOf(path);
        for (const QString &name : names) {
            const QString entry = path + QLatin1Char('/') + name;
            struct stat status {};
            if (::lstat(QFile::encodeName(entry).constData(), &status) != 0)
                continue;
            // Anything but a regular file ends in an empty content, which leaves the space after
            // the count in place; the expected lines for folders end in that space.
            entries.append(QStringLiteral("/%1 %2:%3 %4 %5 %6").arg(name).arg(status.st_uid).arg(status.st_gid)
                .arg(status.st_mode, 0, 8).arg(quint64(status.st_nlink))
                .arg(S_ISREG(status.st_mode) ? QString::fromUtf8(readFile(entry)) : QString()));
        }
        entries.sort();
        return entries;
    }

    // A folder for the running row, reachable by the ordinary user.
    QString workFolder() const
    {
        // Built from the running test and row, so it may be called only while a row runs, and row
        // names have to differ within a test. The row "CreateLink with new folders" gets
        // treeSteps-CreateLink-with-new-folders.
        const QString folder = m_dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(QTest::currentTestFunction()),
            QLatin1String(QTest::currentDataTag())).replace(QLatin1Char(' '), QLatin1Char('-')));
        QDir().mkpath(folder);
        return folder;
    }

    // Installs into <work>/target the package whose catalogue names the
    // steps, followed by one that fails when failing is set; through the
    // command asNobody when it is given.
    ProgramRun install(const QString &work, const QByteArray &steps, const QStringList &asNobody = {},
        bool failing = true) const
    {
        QByteArray operations = steps;
        // The source is a path that no row creates, so this Copy cannot succeed, and it comes last
        // so that the row's own steps have been done by then.
        if (failing) {
            operations += operation(QStringLiteral("Copy"), { work + QStringLiteral("/missing"),
                work + QStringLiteral("/never") });
        }
        const QString packages = work + QStringLiteral("/packages");
        const QString repository = work + QStringLiteral("/repository");
        if (!KarvoTest::writeSourcePackage(packages, scPackage,
                "<Default>true</Default><Operations>" + operations + "</Operations>")) {
            return ProgramRun();
        }
        try {
            KarvoTest::generateRepository(packages, repository);
        } catch (const Karvo::Error &error) {
            // Logged here because the returned run has no output of its own to show what went
            // wrong; the caller just sees a run that fails its checks.
            qWarning().noquote() << error.message();
            return ProgramRun();
        }

        const QString installer = m_dir.filePath(QStringLiteral("installer"));
        const QStringList arguments{ QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
            QStringLiteral("--root"), work + QStringLiteral("/target"), QStringLiteral("--accept-licenses"),
            QStringLiteral("--confirm-command"), QStringLiteral("install"), scPackage };
        // Runs as the test's own user, with the HOME set in initTestCase().
        if (asNobody.isEmpty())
            return runProgram(installer, arguments);
        // The caller has to have made this folder and given it to the ordinary user. HOME is set
        // by env after the switch of user, so the prefix cannot replace it, and the cache goes
        // there too instead of to a place shared with other runs.
        const QString home = work + QStringLiteral("/home");
        return runProgram(asNobody.first(), asNobody.mid(1) + QStringList{ QStringLiteral("env"),
            QStringLiteral("HOME=") + home, installer, QStringLiteral("--cache-path"), home + QStringLiteral("/cache") }
            + arguments);
    }

    // Removes itself with everything below it when the test object goes.
    QTemporaryDir m_dir;
    QString m_home;
    // The program and leading arguments that run a command as user 65534; empty when there is
    // none, and then m_noNobody says why.
    QStringList m_asNobody;
    QString m_noNobody;
};

KARVO_TEST(tst_OperationRollback)

#include "tst_operationrollback.moc"
