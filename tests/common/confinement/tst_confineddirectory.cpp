/*
 * Exercises a directory-confined file API on real temporary trees, checking both what the calls
 * answer and what is left on disk. Qt Test feeds the rows of a "_data" slot to the slot of the
 * same name, which builds the tree, makes a ConfinedDirectory on it and compares result, error
 * text and surrounding entries. In several tables an empty expected value marks a call that has to
 * fail. Slots that need a second user's files skip themselves unless run as root. The last slot
 * starts this same program again for five of the others. Trees are not shared between slots, and
 * the process-wide held entries are released when their slot ends.
 */
#include "entrystate.h"
#include "fixturefiles.h"
#include "programrun.h"
#include "testregistry.h"

#include <common/confinement/confineddirectory.h>
#include <common/confinement/heldentries.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using Karvo::ConfinedDirectory;
using KarvoTest::readFile;
using KarvoTest::writeFile;

// Lets Place be a column type: Qt Test keeps row values by meta-type, and QFETCH needs the type
// registered to hand them back. The macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(Karvo::ConfinedDirectory::Place)

namespace {

// Stands for "another user" throughout, as owner and as group in the chown calls. The number is
// used directly, so an account with it need not exist.
constexpr uid_t Nobody = 65534;

// Lays out the row's fixture in dir: "root" is the directory the calls are
// confined to, "outside" holds "kept.txt" and "folder/kept.txt".
bool layOut(const QString &dir, const QString &fixture)
{
    // Both trees are siblings in the row's temporary directory, so "../outside" seen from root
    // leads to the outside one.
    const QString root = dir + QStringLiteral("/root");
    const QString outside = dir + QStringLiteral("/outside");
    // The helper is relied on to make missing parent folders, as nothing creates "outside" before
    // this. "inner" is made for all fixtures, so that a link to it has somewhere to lead.
    if (!writeFile(outside + QStringLiteral("/kept.txt"), "kept")
            || !writeFile(outside + QStringLiteral("/folder/kept.txt"), "kept")
            || !QDir().mkpath(root + QStringLiteral("/inner"))) {
        return false;
    }
    // The target is stored exactly as given and symlink() does not check it, which is what makes
    // dangling and looping links possible. A relative target is resolved from the link's own
    // folder, here root.
    const auto link = [&root](const QString &target, const QString &name) {
        return ::symlink(QFile::encodeName(target).constData(),
                         QFile::encodeName(root + QLatin1Char('/') + name).constData()) == 0;
    };
    if (fixture == QLatin1String("file"))
        return writeFile(root + QStringLiteral("/record"), "old");
    if (fixture == QLatin1String("link to a file outside"))
        return link(outside + QStringLiteral("/kept.txt"), QStringLiteral("record"));
    if (fixture == QLatin1String("link to a folder outside"))
        return link(outside + QStringLiteral("/folder"), QStringLiteral("record"));
    // The link dangles when this returns: "inner/x" is not made here, and readAndCopy writes it
    // afterwards.
    if (fixture == QLatin1String("link to a file inside"))
        return link(QStringLiteral("inner/x"), QStringLiteral("record"));
    if (fixture == QLatin1String("dangling link"))
        return link(QStringLiteral("nowhere"), QStringLiteral("record"));
    if (fixture == QLatin1String("relative link inside"))
        return link(QStringLiteral("inner"), QStringLiteral("sub"));
    if (fixture == QLatin1String("absolute link inside"))
        return link(root + QStringLiteral("/inner"), QStringLiteral("sub"));
    // Read from root, "../outside/folder" is the outside folder, so "sub/record" would land as
    // "outside/folder/record" if the link were followed.
    if (fixture == QLatin1String("relative link out"))
        return link(QStringLiteral("../outside/folder"), QStringLiteral("sub"));
    if (fixture == QLatin1String("absolute link out"))
        return link(outside + QStringLiteral("/folder"), QStringLiteral("sub"));
    // The link names itself, so resolving it runs until the system gives up with ELOOP.
    if (fixture == QLatin1String("link loop"))
        return link(QStringLiteral("sub"), QStringLiteral("sub"));
    // mkpath makes "record" a folder that is not empty, so it can be neither replaced by a file
    // nor removed as an empty directory.
    if (fixture == QLatin1String("folder"))
        return QDir().mkpath(root + QStringLiteral("/record/inside"));
    // Opening a FIFO can block until the other end is opened, so a call that treated it as a plain
    // file might hang the test instead of failing it.
    if (fixture == QLatin1String("fifo"))
        return ::mkfifo(QFile::encodeName(root + QStringLiteral("/record")).constData(), 0600) == 0;
    // A fixture name that matches none of the cases gives false, so a misspelt row fails at its
    // QVERIFY instead of running on a bare tree.
    return fixture == QLatin1String("nothing");
}

// The error text of a row: %1 the directory, %2 the path.
QString filled(QString error, const QString &root, const QString &path)
{
    // The path is cleaned because a row may climb: with root "/tmp/d/root", the target
    // "/tmp/d/root/../outside/new" is expected in the message as "/tmp/d/outside/new". Texts
    // without placeholders, such as "Is a directory", come back unchanged.
    return error.replace(QLatin1String("%1"), root).replace(QLatin1String("%2"), QDir::cleanPath(path));
}

// Why nothing is written below folder, which belongs to the other user.
QString othersFolderRefusal(const QString &folder)
{
    // getpwuid() gives null when the number has no account, and the number itself then stands in
    // for the name. Passing both values to one arg() call fills them in a single pass, so a "%2"
    // inside the folder's path would not be filled in turn.
    return QStringLiteral("\"%1\" belongs to user %2, and nothing is written below it.")
        .arg(folder, QString::fromLocal8Bit(::getpwuid(Nobody) ? ::getpwuid(Nobody)->pw_name : "65534"));
}

int modeOf(const QString &path)
{
    // lstat() reports a link's own mode and not that of its target. The mask drops the file type
    // and keeps permissions with the setuid, setgid and sticky bits: a regular file's 0100640
    // becomes 0640. A failed lookup gives -1, which cannot equal a masked mode.
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

} // namespace

// Every call stays beneath the directory: links on the way count only
// while they stay inside, a link at the end is replaced or refused, and
// nothing outside changes.
class tst_ConfinedDirectory : public QObject
{
    Q_OBJECT

private slots:
    void writeAndAppend_data()
    {
        QTest::addColumn<bool>("append");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("path");
        // Where the data lands, relative to root; empty when the call fails.
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("error");

        const QString out = QStringLiteral("A link on the way leads out of \"%1\".");
        const QString refused = QStringLiteral("\"%2\" is a symbolic link.");
        // The loop adds eleven rows for write and the same eleven for append, so the two calls are
        // held to the same rules except where a link stands at the end of the path.
        for (const bool append : { false, true }) {
            const char *call = append ? "append" : "write";
            // Writing replaces a link at the path, appending refuses it.
            const auto atLink = [append](const char *written) {
                // An empty string tells the test that the call has to fail, so the append rows for
                // these links carry the error text that the write rows leave empty.
                return append ? QString() : QString::fromLatin1(written);
            };
            QTest::addRow("%s, new file", call) << append << "nothing" << "record" << "record" << QString();
            QTest::addRow("%s, file there", call) << append << "file" << "record" << "record" << QString();
            for (const char *link : { "link to a file outside", "link to a folder outside", "dangling link" }) {
                QTest::addRow("%s, %s", call, link) << append << link << "record" << atLink("record")
                                                    << (append ? refused : QString());
            }
            for (const char *link : { "relative link inside", "absolute link inside" }) {
                // The path goes in through "sub" but the data is looked for under "inner", the
                // link's real target, which shows that the link was followed and not replaced by a
                // folder.
                QTest::addRow("%s, through a %s", call, link) << append << link << "sub/record" << "inner/record"
                                                              << QString();
            }
            for (const char *link : { "relative link out", "absolute link out" })
                QTest::addRow("%s, through a %s", call, link) << append << link << "sub/record" << QString() << out;
            // The wording is the system's message for ELOOP, so it is compared without
            // placeholders and in the untranslated English form.
            QTest::addRow("%s, through a link loop", call) << append << "link loop" << "sub/record" << QString()
                                                           << QStringLiteral("Too many levels of symbolic links");
            // No link is involved here: the path's own ".." steps lead out, and that has an error
            // text of its own, different from the one for a link leading out.
            QTest::addRow("%s, outside the directory", call) << append << "nothing" << "../outside/new" << QString()
                                                             << QStringLiteral("\"%2\" lies outside \"%1\".");
        }
        QTest::newRow("write, folder at the path") << false << "folder" << "record" << QString()
                                                   << QStringLiteral("Is a directory");
        // Row for append alone, which opens the entry that is there, whereas write puts a new file
        // in its place.
        QTest::newRow("append, FIFO at the path") << true << "fifo" << "record" << QString()
                                                  << QStringLiteral("\"%2\" is not a regular file.");
    }

    // A file replaced in one rename, as the record is, or opened to append
    // to it, as the installation log is.
    void writeAndAppend()
    {
        QFETCH(bool, append);
        QFETCH(QString, fixture);
        QFETCH(QString, path);
        QFETCH(QString, written);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), fixture));
        const QString root = dir.filePath(QStringLiteral("root"));
        const QString target = root + QLatin1Char('/') + path;
        // Built after layOut(), so root exists with all its links by the time it is handed over.
        const ConfinedDirectory directory(root);

        QString reason;
        // These three flags make 0640: 0400 and 0200 for the owner, 0040 for the group. The mode
        // is checked below against that number.
        const QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ReadGroup;
        const bool ok = append ? directory.appendToFile(target, "new", permissions, &reason)
                               : directory.writeFile(target, "new", permissions, &reason);

        // The outside tree is checked before the test splits into failure and success, so a call
        // that reports an error after having written through a link is caught as well.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("outside/kept.txt"))), QByteArray("kept"));
        QCOMPARE(QDir(dir.filePath(QStringLiteral("outside/folder"))).entryList(QDir::NoDotAndDotDot
                     | QDir::AllEntries), QStringList(QStringLiteral("kept.txt")));
        // Failure rows end here, after comparing the text. The file system's state was already
        // checked above.
        if (written.isEmpty()) {
            QVERIFY(!ok);
            QCOMPARE(reason, filled(error, root, target));
            return;
        }
        QVERIFY2(ok, qPrintable(reason));
        const QString landed = root + QLatin1Char('/') + written;
        // Has to be asked separately, because reading the content below would follow a link and
        // could give the right bytes from the wrong file.
        QVERIFY(!QFileInfo(landed).isSymLink());
        // "oldnew" is expected in one row, where append finds the fixture's "old". Appending to a
        // missing file gives just "new", and write replaces "old" altogether.
        QCOMPARE(readFile(landed), append && fixture == QLatin1String("file") ? "oldnew" : "new");
        // Holds for the file that was there before too: both calls have to leave it with the
        // permissions asked for, whatever mode the fixture gave it.
        QCOMPARE(modeOf(landed), 0640);
        // The listing below is for write, which puts a new file in place and could leave a
        // temporary one behind. It includes hidden and system entries, so a dotted name or a
        // dangling link would show, and leaves out folders, since "inner" stands beside "record"
        // in root.
        if (append)
            return;
        // Nothing but the file itself is left beside it.
        QCOMPARE(QDir(QFileInfo(landed).path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList(QFileInfo(landed).fileName()));
    }

    void makeDirectory_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("path");
        // Where the folder has to appear, relative to root. Empty means that the call has to fail.
        QTest::addColumn<QString>("made");

        QTest::newRow("new levels") << "nothing" << "a/b/c" << "a/b/c";
        // The link counts as an existing level: "a" and "b" are made inside "inner", and "sub"
        // stays a link.
        QTest::newRow("through a link inside") << "relative link inside" << "sub/a/b" << "inner/a/b";
        QTest::newRow("through a link out") << "relative link out" << "sub/a/b" << QString();
        QTest::newRow("through an absolute link out") << "absolute link out" << "sub/a" << QString();
    }

    void makeDirectory()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, path);
        QFETCH(QString, made);

        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), fixture));
        const QString root = dir.filePath(QStringLiteral("root"));
        const ConfinedDirectory directory(root);

        QString reason;
        // One comparison covers both outcomes, since a row expects success exactly when it names a
        // folder. The error text is not compared here.
        QCOMPARE(directory.makeDirectory(root + QLatin1Char('/') + path, &reason), !made.isEmpty());
        if (!made.isEmpty())
            QVERIFY(QFileInfo(root + QLatin1Char('/') + made).isDir());
        // Run for successful rows too. In the row for the relative link out, following "sub" would
        // leave an "a" beside "kept.txt".
        QCOMPARE(QDir(dir.filePath(QStringLiteral("outside/folder"))).entryList(QDir::NoDotAndDotDot
                     | QDir::AllEntries), QStringList(QStringLiteral("kept.txt")));
    }

    void readAndCopy_data()
    {
        // "linked" and "content" are judged apart, since finding where a path leads and copying
        // what is there can end differently. The FIFO and the missing file both have a "linked"
        // value but no content: the path is allowed, yet there is no regular file to copy.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("path");
        // What a link at the path leads to, relative to root; empty when refused.
        QTest::addColumn<QString>("linked");
        // The copy's content; empty when the copy fails with the error.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");

        const QString out = QStringLiteral("A link on the way leads out of \"%1\".");
        QTest::newRow("file") << "file" << "record" << "record" << QByteArray("old") << QString();
        // A link at the end of the path is resolved, so "record" becomes "inner/x". In the next
        // rows the link is on the way, and "sub/x" comes back as it was given.
        QTest::newRow("link to a file inside") << "link to a file inside" << "record" << "inner/x"
                                               << QByteArray("inner") << QString();
        for (const char *link : { "relative link inside", "absolute link inside" }) {
            QTest::addRow("through a %s", link) << link << "sub/x" << "sub/x" << QByteArray("inner") << QString();
        }
        // Both calls have to fail with the same text here, so the one error column serves both
        // comparisons.
        QTest::newRow("link to a file outside") << "link to a file outside" << "record" << QString() << QByteArray()
                                                << out;
        for (const char *link : { "relative link out", "absolute link out" })
            QTest::addRow("through a %s", link) << link << "sub/kept.txt" << QString() << QByteArray() << out;
        QTest::newRow("FIFO") << "fifo" << "record" << "record" << QByteArray()
                              << QStringLiteral("\"%2\" is not a regular file.");
        QTest::newRow("nothing") << "nothing" << "record" << "record" << QByteArray()
                                 << QStringLiteral("No such file or directory");
    }

    // A file read beneath the directory, as a copy's source is: a link is
    // followed only while it stays inside, and nothing outside is read.
    void readAndCopy()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, path);
        QFETCH(QString, linked);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), fixture));
        const QString root = dir.filePath(QStringLiteral("root"));
        // Written after layOut(), to give the link to "inner/x" a target and the rows that go
        // through "sub" a file to read.
        QVERIFY(writeFile(root + QStringLiteral("/inner/x"), "inner"));
        const QString source = root + QLatin1Char('/') + path;
        const QString copy = root + QStringLiteral("/copy");
        const ConfinedDirectory directory(root);

        QString reason;
        const QString followed = directory.linkedPath(source, &reason);
        // The expected value is an absolute path below root. A refusal gives an empty string,
        // which compares equal to a null one.
        QCOMPARE(followed, linked.isEmpty() ? QString() : root + QLatin1Char('/') + linked);
        if (linked.isEmpty())
            QCOMPARE(reason, filled(error, root, source));
        // Cleared so that the comparison after the copy sees the text of that call and not a
        // leftover from linkedPath().
        reason.clear();
        const bool copied = directory.copyFile(source, copy, &reason);
        // A failed copy must also leave no file at its destination, not even an empty one.
        if (content.isEmpty()) {
            QVERIFY(!copied);
            QCOMPARE(reason, filled(error, root, source));
            QVERIFY(!QFileInfo::exists(copy));
            return;
        }
        QVERIFY2(copied, qPrintable(reason));
        QCOMPARE(readFile(copy), content);
        QVERIFY(!QFileInfo(copy).isSymLink());
        // The first copy is still there, so repeating the call shows that copyFile() refuses an
        // existing destination instead of overwriting it. Other tests have to remove the copy
        // between calls for this reason.
        QVERIFY(!directory.copyFile(source, copy, &reason));
        QCOMPARE(reason, QStringLiteral("File exists"));
    }

    // Renames, links and removals never reach through a link, at the end of
    // the path or on its way.
    void entryCalls()
    {
        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), QStringLiteral("relative link out")));
        const QString root = dir.filePath(QStringLiteral("root"));
        const QString outside = dir.filePath(QStringLiteral("outside"));
        // The tree now has two links out: "sub" to a folder, used for links on the way, and "link"
        // to a file, used for links at the end of a path.
        QVERIFY(QFile::link(outside + QStringLiteral("/kept.txt"), root + QStringLiteral("/link")));
        QVERIFY(KarvoTest::writeFile(root + QStringLiteral("/file"), "file"));
        const ConfinedDirectory directory(root);
        const int keptMode = modeOf(outside + QStringLiteral("/kept.txt"));
        QString reason;

        // The five calls here have to fail. Each names something that exists, or a free name in a
        // real folder, once the link is followed, so a plain path-based call could reach outside.
        // Only the last call's text is compared.
        QVERIFY(!directory.removeFile(root + QStringLiteral("/sub/kept.txt"), &reason));
        QVERIFY(!directory.rename(root + QStringLiteral("/file"), root + QStringLiteral("/sub/moved"), &reason));
        QVERIFY(!directory.link(root + QStringLiteral("/sub/kept.txt"), root + QStringLiteral("/second"), &reason));
        QVERIFY(!directory.removeEmptyDirectory(root + QStringLiteral("/sub"), &reason));
        // chmod() follows links, so without the refusal this would change the outside file. Its
        // mode was taken beforehand and is compared below.
        QVERIFY(!directory.setPermissions(root + QStringLiteral("/link"), QFileDevice::ReadOwner, &reason));
        QCOMPARE(reason, QStringLiteral("\"%1\" is a symbolic link.").arg(root + QStringLiteral("/link")));
        QCOMPARE(modeOf(outside + QStringLiteral("/kept.txt")), keptMode);

        // The hard link is made to the symbolic link itself, so "second" is a symbolic link too
        // and not a second name of the outside file. This has to come before the rename, which
        // puts a regular file at "link".
        QVERIFY2(directory.link(root + QStringLiteral("/link"), root + QStringLiteral("/second"), &reason),
                 qPrintable(reason));
        QVERIFY(QFileInfo(root + QStringLiteral("/second")).isSymLink());
        // Renaming onto a link replaces the link and leaves its target alone, which the entry type
        // and the outside content confirm below.
        QVERIFY2(directory.rename(root + QStringLiteral("/file"), root + QStringLiteral("/link"), &reason),
                 qPrintable(reason));
        QVERIFY2(directory.removeFile(root + QStringLiteral("/second"), &reason), qPrintable(reason));
        QCOMPARE(directory.entryType(root + QStringLiteral("/link")), ConfinedDirectory::EntryType::File);
        // Still a link, so the refused removeEmptyDirectory() did not take it away either.
        QCOMPARE(directory.entryType(root + QStringLiteral("/sub")), ConfinedDirectory::EntryType::SymbolicLink);
        QCOMPARE(readFile(outside + QStringLiteral("/kept.txt")), QByteArray("kept"));
        QCOMPARE(readFile(outside + QStringLiteral("/folder/kept.txt")), QByteArray("kept"));
    }

    void linksOfOtherUsers_data()
    {
        QTest::addColumn<int>("folderMode");
        // Owners are streamed as uid_t(0) in the rows because Qt Test checks a value's type
        // against its column, and a plain 0 is an int.
        QTest::addColumn<uid_t>("folderOwner");
        QTest::addColumn<QString>("acl"); // for setfacl -m on the folder, empty for none
        QTest::addColumn<uid_t>("linkOwner");
        QTest::addColumn<bool>("followed");

        // Becomes "u:65534:rwx", an entry that gives this one user write access beside the
        // ordinary mode bits.
        const QString nobodyWrites = QStringLiteral("u:%1:rwx").arg(Nobody);
        QTest::newRow("open folder, another user's link") << 0777 << uid_t(0) << QString() << Nobody << false;
        // The sticky bit limits who may remove or rename entries, but others can still add their
        // own, so a link of theirs is as little to be relied on as in an open folder.
        QTest::newRow("sticky folder, another user's link") << 01777 << uid_t(0) << QString() << Nobody << false;
        QTest::newRow("another user's folder, its owner's link") << 0755 << Nobody << QString() << Nobody << false;
        QTest::newRow("ACL lets another user write, its link") << 0755 << uid_t(0) << nobodyWrites << Nobody
                                                               << false;
        QTest::newRow("open folder, root's link") << 0777 << uid_t(0) << QString() << uid_t(0) << true;
        QTest::newRow("sticky folder, root's link") << 01777 << uid_t(0) << QString() << uid_t(0) << true;
        // The counterpart to the refused rows: the link belongs to the other user, but the folder
        // is closed to that user's changes, so it is followed. The link's owner alone does not
        // decide.
        QTest::newRow("root's closed folder, another user's link") << 0755 << uid_t(0) << QString() << Nobody
                                                                    << true;
    }

    // A link that lies in a folder another user can change, and that neither
    // root nor the running user owns, is not followed, on the way or at the
    // end of a path, for reads and writes; root's links there are.
    void linksOfOtherUsers()
    {
        QFETCH(int, folderMode);
        QFETCH(uid_t, folderOwner);
        QFETCH(QString, acl);
        QFETCH(uid_t, linkOwner);
        QFETCH(bool, followed);

        // Giving files to another user needs root, so other runs skip every row, including those
        // where root owns everything.
        if (::geteuid() != 0)
            QSKIP("Links and folders of another user need administrator rights to make.");
        const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
        if (!acl.isEmpty() && setfacl.isEmpty())
            QSKIP("The ACL row needs setfacl (Debian's acl).");
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        const QString inner = root + QStringLiteral("/inner");
        const QString pub = root + QStringLiteral("/pub");
        QVERIFY(writeFile(inner + QStringLiteral("/x"), "inner"));
        QVERIFY(QDir().mkpath(pub));
        // "way" leads to a folder and "end" to a file, so the same rule is tested for a link in
        // the middle of a path and for one at its end. Both targets are relative to "pub" and stay
        // beneath root, so a refusal here cannot come from leaving the directory.
        for (const auto &[text, name] : { std::pair { "../inner", "way" }, std::pair { "../inner/x", "end" } }) {
            const QByteArray link = QFile::encodeName(pub + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(::symlink(text, link.constData()) == 0);
            // lchown() changes the link itself, where chown() would follow it and change "inner"
            // or its file.
            QVERIFY(::lchown(link.constData(), linkOwner, linkOwner) == 0);
        }
        QVERIFY(::chown(QFile::encodeName(pub).constData(), folderOwner, folderOwner) == 0);
        // chmod() sets the exact mode, free of the umask that applied when the folder was made, so
        // 0777 really is open to others.
        QVERIFY(::chmod(QFile::encodeName(pub).constData(), mode_t(folderMode)) == 0);
        // Has to follow the chmod(): once a folder has an ACL, its group bits act as the mask, and
        // setting 0755 afterwards would cut the user's entry back to read and search.
        if (!acl.isEmpty())
            QCOMPARE(QProcess::execute(setfacl, { QStringLiteral("-m"), acl, pub }), 0);
        const QStringList innerBefore = QDir(inner).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        const ConfinedDirectory directory(root);
        const QString refusal = QStringLiteral("Permission denied");
        // Nothing is written below another user's folder, whatever its links.
        const QString writeRefusal = folderOwner == 0 ? refusal : othersFolderRefusal(pub);

        QString reason;
        QCOMPARE(directory.linkedPath(pub + QStringLiteral("/end"), &reason), followed ? inner + QStringLiteral("/x")
                                                                                       : QString());
        // On success the text has to stay empty too, so a call may not leave a message behind when
        // it worked.
        QCOMPARE(reason, followed ? QString() : refusal);
        for (const char *source : { "/end", "/way/x" }) {
            const QString copy = root + QStringLiteral("/copy");
            // copyFile() refuses an existing destination, so the copy made from "/end" has to go
            // before "/way/x" is tried.
            QFile::remove(copy);
            reason.clear();
            QCOMPARE(directory.copyFile(pub + QLatin1String(source), copy, &reason), followed);
            QCOMPARE(reason, followed ? QString() : refusal);
            // Relies on readFile() giving nothing for a missing file, which is what a refused copy
            // leaves.
            QCOMPARE(readFile(copy), followed ? QByteArray("inner") : QByteArray());
        }
        reason.clear();
        QCOMPARE(directory.writeFile(pub + QStringLiteral("/way/written"), "new", QFileDevice::ReadOwner, &reason),
                 followed);
        QCOMPARE(directory.makeDirectory(pub + QStringLiteral("/way/made"), &reason), followed);
        // In the followed rows this removes the real "inner/x", so it has to stay after the copies
        // that read it. It is also the last of the three writing calls, and its text is the one
        // compared below.
        QCOMPARE(directory.removeFile(pub + QStringLiteral("/way/x"), &reason), followed);
        if (!followed) {
            QCOMPARE(reason, writeRefusal);
            // Compared with the listing taken before the calls: neither "written" nor "made" may
            // have appeared, and "x" has to be there still.
            QCOMPARE(QDir(inner).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), innerBefore);
            QCOMPARE(readFile(inner + QStringLiteral("/x")), QByteArray("inner"));
        }
        // The links themselves stay the installer's to see, and to remove
        // from a folder that is not another user's.
        QCOMPARE(directory.entryType(pub + QStringLiteral("/end")), ConfinedDirectory::EntryType::SymbolicLink);
        // Removal goes by the owner of the folder and not of the link: it works in an open or
        // sticky folder of root's even for the other user's link, and fails in the other user's
        // own folder.
        QCOMPARE(directory.removeFile(pub + QStringLiteral("/end"), &reason), folderOwner == 0);
    }

    void writesBelowOthersFolder_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QString>("path"); // below root

        // Three ways to the same other user's folder "pub/t": directly, through root's link
        // "pub/l", and through root's own folder "sub" below it. The expected refusal names
        // "pub/t" in all three.
        const QStringList files { QStringLiteral("pub/t/new"), QStringLiteral("pub/l/new"),
                                  QStringLiteral("pub/t/sub/new") };
        for (const QString &path : files) {
            for (const char *call : { "writeFile", "createFile", "openFileBeside", "copyFile into", "rename into",
                                      "link into", "createSymbolicLink", "makeDirectory", "makeDirectory, one level" }) {
                QTest::addRow("%s %s", call, qPrintable(path)) << call << path;
            }
        }
        // These calls need an entry that exists, so they use the file "f" from the fixture instead
        // of a new name.
        for (const char *call : { "appendToFile", "openFile for writing", "setPermissions", "removeFile",
                                  "rename out of" }) {
            QTest::addRow("%s pub/t/f", call) << call << "pub/t/f";
        }
        // Both "d" and "e" are missing, so this covers making several levels at once, where the
        // first one already has to be refused.
        QTest::newRow("makeDirectory pub/t/d/e") << "makeDirectory" << "pub/t/d/e";
        QTest::newRow("removeEmptyDirectory pub/t/e") << "removeEmptyDirectory" << "pub/t/e";
        QTest::newRow("removeTree pub/t/sub") << "removeTree" << "pub/t/sub";
    }

    // With administrator rights nothing is made, changed, renamed or removed
    // below a folder that belongs to another user than root and the user the
    // run acts for: directly in it, in a folder of root's below it, or
    // through root's link to it. A run for that user writes there.
    void writesBelowOthersFolder()
    {
        QFETCH(QString, call);
        QFETCH(QString, path);

        if (::geteuid() != 0)
            QSKIP("Another user's folder needs administrator rights to make.");
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        const QString folder = root + QStringLiteral("/pub/t");
        QVERIFY(writeFile(folder + QStringLiteral("/f"), "theirs"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/e")));
        QVERIFY(writeFile(folder + QStringLiteral("/sub/g"), "root's"));
        QVERIFY(writeFile(root + QStringLiteral("/app/src"), "src"));
        // The stored target is "t", read from "pub", so the link leads to "pub/t". It belongs to
        // root and is therefore followed, and the refusal has to come from the folder behind it.
        QVERIFY(QFile::link(QStringLiteral("t"), root + QStringLiteral("/pub/l")));
        // "pub" is open to everyone but owned by root. The refusal has to name "pub/t", so an open
        // mode alone must not count as another user's folder.
        QVERIFY(::chmod(QFile::encodeName(root + QStringLiteral("/pub")).constData(), 0777) == 0);
        // The empty name stands for the folder itself. "sub" and "sub/g" are left out on purpose
        // for the rows: they stay root's, though they lie below the other user's folder.
        for (const char *name : { "", "/f", "/e" })
            QVERIFY(::chown(QFile::encodeName(folder + QLatin1String(name)).constData(), Nobody, Nobody) == 0);
        // Taken once the owners are set, so the comparison after the refused call starts from the
        // finished fixture.
        const QStringList before = KarvoTest::ownedEntries(folder);

        // Takes the directory as an argument so that the very same call can be made twice, first
        // without a user and then for the folder's owner. The row's text picks the branch, and a
        // text that matches none ends at removeTree().
        const auto run = [&](const ConfinedDirectory &directory, QString *reason) {
            const QString at = root + QLatin1Char('/') + path;
            const QString source = root + QStringLiteral("/app/src");
            QFile file;
            QString name;
            if (call == QLatin1String("writeFile"))
                return directory.writeFile(at, "new", QFileDevice::ReadOwner, reason);
            if (call == QLatin1String("createFile"))
                return directory.createFile(at, reason);
            if (call == QLatin1String("openFileBeside"))
                return directory.openFileBeside(&file, at, &name, reason);
            if (call == QLatin1String("copyFile into"))
                return directory.copyFile(source, at, reason);
            if (call == QLatin1String("rename into"))
                return directory.rename(source, at, reason);
            if (call == QLatin1String("link into"))
                return directory.link(source, at, reason);
            if (call == QLatin1String("createSymbolicLink"))
                return directory.createSymbolicLink("../app/src", at, reason);
            if (call == QLatin1String("makeDirectory"))
                return directory.makeDirectory(at, reason);
            // Passes false as the last argument, which is the single difference from the branch
            // above it.
            if (call == QLatin1String("makeDirectory, one level"))
                return directory.makeDirectory(at, reason, false);
            if (call == QLatin1String("appendToFile"))
                return directory.appendToFile(at, "more", QFileDevice::ReadOwner, reason);
            if (call == QLatin1String("openFile for writing"))
                return directory.openFile(&file, at, QIODevice::ReadWrite, {}, reason);
            if (call == QLatin1String("setPermissions"))
                return directory.setPermissions(at, QFileDevice::ReadOwner, reason);
            if (call == QLatin1String("removeFile"))
                return directory.removeFile(at, reason);
            if (call == QLatin1String("rename out of"))
                return directory.rename(at, root + QStringLiteral("/app/moved"), reason);
            if (call == QLatin1String("removeEmptyDirectory"))
                return directory.removeEmptyDirectory(at, reason);
            // removeTree() reports failures through a callback instead of a text pointer, so the
            // callback copies its message to where the other branches leave theirs.
            return directory.removeTree(at, true, [reason](ConfinedDirectory::RemovalFailure, const QString &,
                                                           const QString &why) {
                *reason = why;
                return false;
            });
        };

        QString reason;
        // The refused call comes first and has to change nothing, because the call after it works
        // on the same tree and needs its source and target untouched.
        QVERIFY(!run(ConfinedDirectory(root), &reason));
        QCOMPARE(reason, othersFolderRefusal(folder));
        QCOMPARE(KarvoTest::ownedEntries(folder), before);
        // Matters for the rename and link rows: the source lies outside the refused folder and
        // could be lost if a rename got halfway.
        QCOMPARE(readFile(root + QStringLiteral("/app/src")), QByteArray("src"));

        reason.clear();
        // Names the folder's owner as the user the run acts for. Success here shows that the first
        // refusal came from ownership and not from a mistake in the fixture.
        QVERIFY2(run(ConfinedDirectory(root, Nobody), &reason), qPrintable(reason));
    }

    // Reading below another user's folder stays possible.
    void readsBelowOthersFolder()
    {
        if (::geteuid() != 0)
            QSKIP("Another user's folder needs administrator rights to make.");
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        const QString folder = root + QStringLiteral("/t");
        QVERIFY(writeFile(folder + QStringLiteral("/f"), "theirs"));
        // Just the folder changes hands and "f" stays root's, so what is tested is the folder's
        // owner and not the file's.
        QVERIFY(::chown(QFile::encodeName(folder).constData(), Nobody, Nobody) == 0);
        const ConfinedDirectory directory(root);

        QString reason;
        QCOMPARE(directory.entryType(folder + QStringLiteral("/f")), ConfinedDirectory::EntryType::File);
        QFile file;
        QVERIFY2(directory.openFile(&file, folder + QStringLiteral("/f"), QIODevice::ReadOnly, {}, &reason),
                 qPrintable(reason));
        QCOMPARE(file.readAll(), QByteArray("theirs"));
        // The destination lies directly in root, outside the other user's folder, so the copy
        // reads there but writes elsewhere.
        QVERIFY2(directory.copyFile(folder + QStringLiteral("/f"), root + QStringLiteral("/copy"), &reason),
                 qPrintable(reason));
        QCOMPARE(readFile(root + QStringLiteral("/copy")), QByteArray("theirs"));
    }

    void ownEntries_data()
    {
        // These texts are taken apart by the test: an ending of "link" or "file" picks what is
        // made, and a start of "other's" gives it to the other user. "nothing", "chown" and
        // "other's way" are handled on their own.
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<bool>("held"); // by another installed step
        QTest::addColumn<bool>("own");
        QTest::addColumn<ConfinedDirectory::Place>("place");

        using Place = ConfinedDirectory::Place;
        QTest::newRow("the recorded file") << "nothing" << true << false << true << Place::AsLeft;
        QTest::newRow("rewritten in place by another user") << "chown" << true << false << false << Place::Others;
        QTest::newRow("replaced by a new file of root's") << "root's file" << true << false << true << Place::Refilled;
        QTest::newRow("replaced by a link of root's") << "root's link" << true << false << true << Place::Refilled;
        QTest::newRow("replaced by another user's file") << "other's file" << true << false << false << Place::Others;
        QTest::newRow("replaced by another user's link") << "other's link" << true << false << false << Place::Others;
        // An empty place counts differently by record: with one, the recorded entry is gone and
        // the answer is false; without one, as in the later row, nothing contradicts ownership and
        // it is true.
        QTest::newRow("removed") << "removed" << true << false << false << Place::Empty;
        QTest::newRow("nothing recorded, root's file") << "nothing" << false << false << true << Place::AsLeft;
        QTest::newRow("nothing recorded, another user's file")
            << "other's file" << false << false << false << Place::Others;
        QTest::newRow("nothing recorded, removed") << "removed" << false << false << true << Place::Empty;
        QTest::newRow("its folder another user's link out") << "other's way" << true << false << false << Place::Others;
        // Being held turns AsLeft into Shared and leaves the other places as they were: the held
        // rows below still expect Refilled, Others and Empty. Whether the entry is the
        // installation's own does not depend on it.
        QTest::newRow("the recorded file, held") << "nothing" << true << true << true << Place::Shared;
        QTest::newRow("nothing recorded, root's file, held") << "nothing" << false << true << true << Place::Shared;
        QTest::newRow("replaced by a new file of root's, held")
            << "root's file" << true << true << true << Place::Refilled;
        QTest::newRow("replaced by another user's file, held")
            << "other's file" << true << true << false << Place::Others;
        QTest::newRow("removed, held") << "removed" << true << true << false << Place::Empty;
    }

    // An entry is the installation's own when it is the one recorded, or
    // when root, the user the run works for, owns it: a later step of the
    // installation may have put a new one in its place. Another user's is
    // not, by path or on an open descriptor, nor is an entry whose way
    // another user's link blocks. Its place tells which of them stands
    // there, and whether another installed step holds it as it was left.
    void ownEntries()
    {
        QFETCH(QString, then);
        QFETCH(bool, recorded);
        QFETCH(bool, held);
        QFETCH(bool, own);
        QFETCH(ConfinedDirectory::Place, place);

        if (::geteuid() != 0)
            QSKIP("Entries of another user need administrator rights to make.");
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("f"));
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(writeFile(path, "made"));
        const ConfinedDirectory directory(dir.path());
        // Taken before the entry is changed, as the later answers compare against it. An empty
        // identity stands for nothing recorded.
        const QString identity = recorded ? directory.entryIdentity(path) : QString();
        QVERIFY(!directory.entryIdentity(path).isEmpty());

        if (then == QLatin1String("chown")) {
            // The file stays the same one under the same name and only its owner changes, so
            // matching the record by itself is not enough to count as own.
            QVERIFY(::chown(QFile::encodeName(path).constData(), Nobody, Nobody) == 0);
        } else if (then == QLatin1String("other's way")) {
            // The recorded file is left untouched, and the path asked about is changed to one that
            // runs through the other user's link to the file system's root.
            const QString way = dir.filePath(QStringLiteral("way"));
            QVERIFY(QFile::link(QDir::rootPath(), way));
            QVERIFY(::lchown(QFile::encodeName(way).constData(), Nobody, Nobody) == 0);
            path = way + QStringLiteral("/f");
        } else if (then != QLatin1String("nothing")) {
            if (then.endsWith(QLatin1String("link")))
                QVERIFY(QFile::link(QStringLiteral("elsewhere"), other));
            else if (then.endsWith(QLatin1String("file")))
                QVERIFY(writeFile(other, "new"));
            if (then.startsWith(QLatin1String("other's")))
                QVERIFY(::lchown(QFile::encodeName(other).constData(), Nobody, Nobody) == 0);
            // The replacement was made beside the old entry while that still existed, so the two
            // cannot share an inode number. Removing first and creating afterwards could reuse the
            // number and make the new file look like the recorded one.
            QVERIFY(QFile::remove(path));
            if (then != QLatin1String("removed"))
                QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
        }

        // Its address alone serves as the holder's key; the value is not used.
        const int holder = 0;
        if (held)
            Karvo::HeldEntries::instance().hold(&holder, { { path }, {} });
        // Runs on every way out, including the early return of a failed QCOMPARE. Otherwise the
        // process-wide instance would keep the address of a variable that is gone, and later rows
        // would start with an entry still held.
        const auto release = qScopeGuard([&holder] { Karvo::HeldEntries::instance().release(&holder); });
        QCOMPARE(directory.isOwnEntry(path, identity), own);
        QCOMPARE(directory.placeOf(path, identity), place);
        // isFile() follows links, so links are ruled out separately: opening one would give a
        // descriptor for its target and not for the entry.
        if (QFileInfo(path).isFile() && !QFileInfo(path).isSymLink()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The descriptor has to give the same answer as the path did.
            QCOMPARE(directory.isOwnFile(file.handle(), identity), own);
        }
    }

    // The same calls where the system has no openat2: the walk one level at
    // a time gives the same answers.
    void withoutOpenat2()
    {
        // Starts from the current environment so that the child finds its libraries and settings
        // as usual. The additions reach the child alone, and this process goes on without the
        // preloaded library.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"),
                           QStringLiteral(TOLVANE_BINARY_DIR "/tests/testlib/fsshim/libfsshim.so"));
        environment.insert(QStringLiteral("TOLVANE_SHIM_NO_OPENAT2"), QStringLiteral("1"));
        // The program starts itself with the slots named one by one. This slot must stay out of
        // the list, or each child would start another. A new slot that should also run this way
        // has to be added here.
        const ProgramRun run = runProgram(QCoreApplication::applicationFilePath(),
            { QStringLiteral("-class"), QStringLiteral("tst_ConfinedDirectory"), QStringLiteral("writeAndAppend"),
              QStringLiteral("makeDirectory"), QStringLiteral("readAndCopy"), QStringLiteral("entryCalls"),
              QStringLiteral("linksOfOtherUsers") },
            120000, environment);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.out + run.err));
        // Exit code 0 alone would also fit a child that ran no tests, so the summary line that Qt
        // Test prints has to be in the output as well.
        QVERIFY2(run.out.contains(QLatin1String("Totals: ")), qPrintable(run.out));
    }
};

// The class is declared in a source file, so the moc output has to be included below it; without
// that its meta-object, through which Qt Test finds the slots, would be missing at link time.
KARVO_TEST(tst_ConfinedDirectory)

#include "tst_confineddirectory.moc"
