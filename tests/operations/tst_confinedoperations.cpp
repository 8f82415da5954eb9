/*
 * Runs operations by name against a scratch installation T and checks that they write nowhere they
 * should not. Each data function lists argument templates in which @T@ stands for the
 * installation; the test function builds the folders, names T as the installation directory, fills
 * in the paths, and then performs and undoes the operation. Listings taken beforehand are compared
 * afterwards, so a stray change shows even when the operation reports success. The installation
 * directory is state of the whole process, so a scope guard clears it when each test function
 * ends.
 */
#include "archivefixture.h"
#include "entrystate.h"
#include "fixturefiles.h"
#include "heldrights.h"
#include "operationsfixture.h"
#include "rebuiltoperation.h"
#include "testregistry.h"

#include <common/confinement/confineddirectory.h>

#include <QDirIterator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::tree;
using KarvoTest::writeFile;

namespace {

// Differs from what the test writes inside the installation, so finding it in a file there proves
// that the file was read from outside.
const QByteArray scOutsideContent = "outside's own";

// The entries below path with their contents, links not followed.
QStringList contents(const QString &path)
{
    QStringList entries = tree(path);
    // A file "f" becomes "f outside's own", so a changed content shows as well as a changed name.
    // The entry of a link already carries its target, so the path built from it names no file and
    // the entry stays as it is.
    for (QString &entry : entries) {
        const QFileInfo info(path + QLatin1Char('/') + entry);
        if (info.isFile() && !info.isSymLink())
            entry += QLatin1Char(' ') + QString::fromUtf8(readFile(info.filePath()));
    }
    return entries;
}

} // namespace

// Operations whose paths lie in a folder of the installation that another
// user can change, which they swap for a link out of the installation: before
// the perform (a maintenance tool's install) or between perform and undo (a
// later purge). Nothing outside is made, changed, renamed or removed, and no
// file of the folder outside is read into the installation.
class tst_ConfinedOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    // Each row names the operation, its arguments and whether the folder is swapped before the
    // undo or already before the perform.
    void swappedFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("beforeUndo");

        // At undo only where the undo acts on the folder: Replace and
        // LineReplace change nothing then. The folder outside holds files
        // named like the operation's, except "g", which an undo would make.
        const auto row = [](const char *name, const char *operation, bool beforeUndo, const QStringList &arguments) {
            QTest::newRow(name) << QString::fromLatin1(operation) << arguments << beforeUndo;
        };
        // The folder pub/d has no "moved" when the perform runs, but the folder outside has one.
        // An undo that followed the link would take that file away and put it at app/file.
        const QStringList moveInto { QStringLiteral("@T@/app/file"), QStringLiteral("@T@/pub/d/moved") };
        row("SimpleMoveFile into, at perform", "SimpleMoveFile", false, moveInto);
        row("SimpleMoveFile into, at undo", "SimpleMoveFile", true, moveInto);
        row("SimpleMoveFile out of, at perform", "SimpleMoveFile", false,
            { QStringLiteral("@T@/pub/d/f"), QStringLiteral("@T@/app/f") });
        // The perform takes "g" out to app/g. The undo would bring it back to pub/d/g, which after
        // the swap is a new "g" in the folder outside, and the listing would show it.
        row("SimpleMoveFile out of, at undo", "SimpleMoveFile", true,
            { QStringLiteral("@T@/pub/d/g"), QStringLiteral("@T@/app/g") });
        // The source holds a.txt and sub/b.txt, names that also exist outside, so a copy through
        // the link would overwrite those files and an undo through it would delete them.
        const QStringList copyInto { QStringLiteral("@T@/app/src/"), QStringLiteral("@T@/pub/d/"),
                                     QStringLiteral("forceOverwrite") };
        row("CopyDirectory into, at perform", "CopyDirectory", false, copyInto);
        row("CopyDirectory into, at undo", "CopyDirectory", true, copyInto);
        // Here the source is a folder of the Qt resources instead of one on disk.
        row("CopyDirectory of resources into, at perform", "CopyDirectory", false,
            { QStringLiteral(":/qt/etc/"), QStringLiteral("@T@/pub/d/") });
        // The swapped folder is the source here, so nothing would change outside. The fault to
        // catch is that outside files land in app/copy, which the search at the end of
        // swappedFolder() looks for.
        row("CopyDirectory out of, at perform", "CopyDirectory", false,
            { QStringLiteral("@T@/pub/d/"), QStringLiteral("@T@/app/copy/") });
        row("Replace", "Replace", false, { QStringLiteral("@T@/pub/d/conf"), QStringLiteral("old"),
                                           QStringLiteral("new") });
        row("AppendFile, at perform", "AppendFile", false, { QStringLiteral("@T@/pub/d/conf"), QStringLiteral("new") });
        row("PrependFile, at perform", "PrependFile", false, { QStringLiteral("@T@/pub/d/conf"), QStringLiteral("new") });
        row("LineReplace", "LineReplace", false, { QStringLiteral("@T@/pub/d/conf"), QStringLiteral("key="),
                                                   QStringLiteral("key=new") });
        row("CreateLink, at perform", "CreateLink", false, { QStringLiteral("@T@/pub/d/newlink"),
                                                             QStringLiteral("@T@/app") });
        // The perform makes pub/d/l as a link. The folder outside has a link of the same name,
        // which an undo through the swapped folder would remove.
        row("CreateLink, at undo", "CreateLink", true, { QStringLiteral("@T@/pub/d/l"), QStringLiteral("@T@/app") });
        const QStringList settings { QStringLiteral("path=@T@/pub/d/conf"), QStringLiteral("method=set"),
                                     QStringLiteral("key=k"), QStringLiteral("value=v") };
        row("Settings, at perform", "Settings", false, settings);
        row("Settings, at undo", "Settings", true, settings);
        const QStringList globalConfig { QStringLiteral("@T@/pub/d/conf"), QStringLiteral("k"), QStringLiteral("v") };
        row("GlobalConfig, at perform", "GlobalConfig", false, globalConfig);
        row("GlobalConfig, at undo", "GlobalConfig", true, globalConfig);
        row("CreateDesktopEntry, at perform", "CreateDesktopEntry", false,
            { QStringLiteral("@T@/pub/d/f"), QStringLiteral("Name=x") });
        // Uses "moved" where the row for the perform uses "f": the name is free inside the
        // installation, so the perform makes a new file, while the undo meets the outside file of
        // that name.
        row("CreateDesktopEntry, at undo", "CreateDesktopEntry", true,
            { QStringLiteral("@T@/pub/d/moved"), QStringLiteral("Name=x") });
        row("CreateShortcut, at perform", "CreateShortcut", false,
            { QStringLiteral("@T@/app/file"), QStringLiteral("@T@/pub/d/f") });
        row("CreateShortcut, at undo", "CreateShortcut", true,
            { QStringLiteral("@T@/app/file"), QStringLiteral("@T@/pub/d/moved") });
    }

    // Builds two folders with the same file names, replaces the inner one by a link to the outer
    // one at the chosen moment, and compares the outer one before and after.
    void swappedFolder()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(bool, beforeUndo);

        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("T"));
        const QString outside = root.filePath(QStringLiteral("outside"));
        const QString folder = target + QStringLiteral("/pub/d");
        // Inside, the files hold "key=old", which gives Replace and LineReplace something to
        // match. Outside, they hold the marker content.
        for (const QString &base : { folder, outside }) {
            const QByteArray content = base == outside ? scOutsideContent : QByteArray("key=old");
            for (const char *file : { "/f", "/moved", "/conf", "/a.txt", "/sub/b.txt" })
                QVERIFY(writeFile(base + QLatin1String(file), content));
        }
        // A link without a target outside, for the CreateLink undo. It shows in the listing by its
        // text, so its loss is noticed although it leads nowhere.
        QVERIFY(QFile::link(QStringLiteral("/nonexistent"), outside + QStringLiteral("/l")));
        // From here the two folders differ: "moved" exists only outside and "g" only inside, as
        // the rows for the undo need it.
        QVERIFY(QFile::remove(folder + QStringLiteral("/moved")));
        QVERIFY(writeFile(folder + QStringLiteral("/g"), "key=old"));
        QVERIFY(writeFile(target + QStringLiteral("/app/file"), "app's"));
        QVERIFY(writeFile(target + QStringLiteral("/app/src/a.txt"), "app's"));
        QVERIFY(writeFile(target + QStringLiteral("/app/src/sub/b.txt"), "app's"));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/app/copy")));
        // Taken after the last change to the folder outside and before the operation is made, so
        // any difference later comes from the operation.
        const QStringList outsideBefore = contents(outside);

        Karvo::ConfinedDirectory::setInstallationDirectory(target);
        const auto forget = qScopeGuard([] { Karvo::ConfinedDirectory::setInstallationDirectory(QString()); });
        // Moves the real folder aside to pub/gone and puts a link to the outside folder under its
        // name, so the operation's paths stay the same text but lead elsewhere. The result is
        // false if either step fails.
        const auto swap = [&] {
            return QFile::rename(folder, target + QStringLiteral("/pub/gone")) && QFile::link(outside, folder);
        };
        // The placeholders must be filled in before the operation is made, since it is given the
        // finished list.
        arguments.replaceInStrings(QStringLiteral("@T@"), target);
        const auto operation = createOperation(name, arguments);
        QVERIFY(operation);

        if (beforeUndo) {
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            QVERIFY(swap());
            // The result is not checked: the undo may report a failure or pass over the file, as
            // long as the folder outside stays as it was.
            operation->undoOperation();
        } else {
            QVERIFY(swap());
            QVERIFY(!operation->performOperation());
            // The text of the error is checked too, so that a perform failing for another reason,
            // such as a missing file, does not pass for a refusal.
            QVERIFY2(operation->errorString().contains(QStringLiteral("A link on the way leads out of \"%1\".")
                                                           .arg(target)),
                     qPrintable(operation->errorString()));
            // An undo after a failed perform must leave the folder outside alone as well.
            operation->undoOperation();
        }

        QCOMPARE(contents(outside), outsideBefore);
        // The iterator does not enter linked directories, so the swapped folder itself is not
        // searched, but pub/gone and app are. A link to a file is let through, because reading it
        // would show its target's content and not a copy made in the installation.
        QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            QVERIFY2(it.fileInfo().isSymLink() || readFile(file) != scOutsideContent, qPrintable(file));
        }
    }

    void othersFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("throughServer");

        // @T@ the installation, @A@ an archive outside it; pub/t belongs to
        // the other user and holds its file f and its empty folder e.
        // The server extracts by itself, refusing an open folder on the way.
        const auto row = [](const char *name, const QStringList &arguments) {
            // The row name doubles as the operation name. Each operation runs in this process, and
            // all but Extract run a second time through the server, as in "Copy, through the
            // privileged server".
            QTest::newRow(name) << QString::fromLatin1(name) << arguments << false;
            if (qstrcmp(name, "Extract") != 0) {
                QTest::addRow("%s, through the privileged server", name) << QString::fromLatin1(name) << arguments
                                                                        << true;
            }
        };
        row("Copy", { QStringLiteral("@T@/app/file"), QStringLiteral("@T@/pub/t/copied") });
        row("Move", { QStringLiteral("@T@/app/file"), QStringLiteral("@T@/pub/t/moved") });
        row("Delete", { QStringLiteral("@T@/pub/t/f") });
        // The folder "d" does not exist yet, so the refusal has to come from pub/t, the nearest
        // folder that does. The same goes for "sc" in the CreateShortcut row.
        row("Mkdir", { QStringLiteral("@T@/pub/t/d/deeper") });
        row("Rmdir", { QStringLiteral("@T@/pub/t/e") });
        row("AppendFile", { QStringLiteral("@T@/pub/t/appended"), QStringLiteral("more") });
        row("PrependFile", { QStringLiteral("@T@/pub/t/f"), QStringLiteral("more") });
        row("Extract", { QStringLiteral("@A@"), QStringLiteral("@T@/pub/t/x") });
        row("CopyDirectory", { QStringLiteral("@T@/app/src/"), QStringLiteral("@T@/pub/t/"),
                               QStringLiteral("forceOverwrite") });
        row("SimpleMoveFile", { QStringLiteral("@T@/app/file"), QStringLiteral("@T@/pub/t/moved") });
        row("Settings", { QStringLiteral("path=@T@/pub/t/s.ini"), QStringLiteral("method=set"),
                          QStringLiteral("key=k"), QStringLiteral("value=v") });
        row("GlobalConfig", { QStringLiteral("@T@/pub/t/g.ini"), QStringLiteral("k"), QStringLiteral("v") });
        row("CreateDesktopEntry", { QStringLiteral("@T@/pub/t/e.desktop"), QStringLiteral("Name=x") });
        // The search text is the whole content of the other user's file, so both replacing
        // operations have something to change and cannot end early for want of a match.
        row("Replace", { QStringLiteral("@T@/pub/t/f"), QStringLiteral("theirs"), QStringLiteral("new") });
        row("LineReplace", { QStringLiteral("@T@/pub/t/f"), QStringLiteral("theirs"), QStringLiteral("new") });
        row("CreateLink", { QStringLiteral("@T@/pub/t/l"), QStringLiteral("@T@/app/file") });
        row("CreateShortcut", { QStringLiteral("@T@/app/file"), QStringLiteral("@T@/pub/t/sc/link") });
        // app/file is plain text and not an installer, yet the error expected is still the one
        // about the folder's owner.
        row("CreateLocalRepository", { QStringLiteral("@T@/app/file"), QStringLiteral("@T@/pub/t/repository") });
    }

    // As root, or with rights held through the privileged server, every
    // step that writes below a folder of another user in the installation's
    // open folder fails with the reason and writes nothing there, and its
    // undo changes nothing there either.
    void othersFolder()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(bool, throughServer);

        // Giving files to another user with chown needs root, so the test is skipped for other
        // users, the rows through the server included.
        if (::geteuid() != 0)
            QSKIP("Another user's folder needs administrator rights to make.");
        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("T"));
        const QString folder = target + QStringLiteral("/pub/t");
        QVERIFY(writeFile(folder + QStringLiteral("/f"), "theirs"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/e")));
        QVERIFY(writeFile(target + QStringLiteral("/app/file"), "app's"));
        QVERIFY(writeFile(target + QStringLiteral("/app/src/sub/b.txt"), "app's"));
        const QString archive = root.filePath(QStringLiteral("a.tar"));
        QCOMPARE(writeFixtureArchive(archive, { FixtureEntry { FixtureEntry::File, QStringLiteral("e.txt"),
                                                               QString(), "e" } }), QString());
        // chmod sets the mode exactly, whatever the umask, and makes pub writable for everybody.
        // The folder app next to it keeps its normal mode.
        QVERIFY(::chmod(QFile::encodeName(target + QStringLiteral("/pub")).constData(), 0777) == 0);
        // The empty string stands for the folder itself. The ownership changes last, after the
        // files in it have been written.
        for (const char *entry : { "", "/f", "/e" })
            QVERIFY(::chown(QFile::encodeName(folder + QLatin1String(entry)).constData(), 65534, 65534) == 0);
        // Taken after the chown, so that the comparisons start from the folder as the other user
        // owns it. The app folder is recorded too, because Move and SimpleMoveFile take their
        // source from it.
        const QStringList before = KarvoTest::ownedEntries(folder);
        const QStringList appBefore = KarvoTest::ownedEntries(target + QStringLiteral("/app"));

        Karvo::ConfinedDirectory::setInstallationDirectory(target);
        const auto forget = qScopeGuard([] { Karvo::ConfinedDirectory::setInstallationDirectory(QString()); });
        // An installer's core, as in a run; a local repository asks an
        // offline installer's, and goes without one.
        const auto core = KarvoTest::createInstallerCore({ { QStringLiteral("TargetDir"), target } });
        // Held in an optional so that the rights are taken just for the rows through the server.
        // It stays in scope to the end, so the undo runs with the same rights as the perform.
        std::optional<KarvoTest::HeldRights> held;
        if (throughServer) {
            held.emplace();
            QVERIFY2(held->isValid(), qPrintable(held->errorString()));
        }
        arguments.replaceInStrings(QStringLiteral("@T@"), target).replaceInStrings(QStringLiteral("@A@"), archive);
        const auto operation = createOperation(name, arguments,
                                               name == QLatin1String("CreateLocalRepository") ? nullptr : core.get());
        QVERIFY(operation);
        // The listing was taken before this call, so the comparison after the perform covers what
        // the backup does as well.
        operation->backup();
        QVERIFY(!operation->performOperation());
        // The error must name pub/t itself and not the file below it. The text is cut before the
        // user, so the check does not depend on how the user is written.
        QVERIFY2(operation->errorString().contains(QStringLiteral("\"%1\" belongs to user ").arg(folder)),
                 qPrintable(operation->errorString()));
        QCOMPARE(KarvoTest::ownedEntries(folder), before);

        // The result is not checked, only the effect: an undo of a step that never happened must
        // not remove or restore anything in the folder.
        operation->undoOperation();
        QCOMPARE(KarvoTest::ownedEntries(folder), before);
        // The source files must still be there at the end: a refused Move, for example, may not
        // cost the installation its app/file.
        QCOMPARE(KarvoTest::ownedEntries(target + QStringLiteral("/app")), appBefore);
    }

    // A link that the product shipped and that stays in the installation,
    // relative or absolute, is followed as before.
    void shippedLinkInside_data()
    {
        // "made" is a path below lib/v1 and "content" is what it must hold after the perform.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("made");
        QTest::addColumn<QByteArray>("content");

        // Each operation runs once through lib/current, a relative link, and once through
        // lib/absolute; both lead to lib/v1.
        for (const char *link : { "current", "absolute" }) {
            const QString folder = QStringLiteral("@T@/lib/") + QLatin1String(link);
            QTest::addRow("SimpleMoveFile through %s", link) << "SimpleMoveFile"
                << QStringList { QStringLiteral("@T@/app/file"), folder + QStringLiteral("/moved") } << "moved"
                << QByteArray("app's");
            QTest::addRow("CopyDirectory through %s", link) << "CopyDirectory"
                << QStringList { QStringLiteral("@T@/app/src/"), folder + QLatin1Char('/') } << "sub/b.txt"
                << QByteArray("app's");
            QTest::addRow("Replace through %s", link) << "Replace"
                << QStringList { folder + QStringLiteral("/conf"), QStringLiteral("old"), QStringLiteral("new") }
                << "conf" << QByteArray("key=new");
            // The link made here leads to app/file, so reading it yields that file's content,
            // "app's".
            QTest::addRow("CreateLink through %s", link) << "CreateLink"
                << QStringList { folder + QStringLiteral("/l"), QStringLiteral("@T@/app/file") } << "l"
                << QByteArray("app's");
        }
    }

    void shippedLinkInside()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QString, made);
        QFETCH(QByteArray, content);

        QTemporaryDir root;
        const QString target = root.filePath(QStringLiteral("T"));
        const QString v1 = target + QStringLiteral("/lib/v1");
        QVERIFY(writeFile(v1 + QStringLiteral("/conf"), "key=old"));
        // The target "v1" is relative to lib, where the link lies, while the next link holds the
        // full path. Both end inside T, unlike the swapped folder of the first test.
        QVERIFY(QFile::link(QStringLiteral("v1"), target + QStringLiteral("/lib/current")));
        QVERIFY(QFile::link(v1, target + QStringLiteral("/lib/absolute")));
        QVERIFY(writeFile(target + QStringLiteral("/app/file"), "app's"));
        QVERIFY(writeFile(target + QStringLiteral("/app/src/sub/b.txt"), "app's"));

        Karvo::ConfinedDirectory::setInstallationDirectory(target);
        const auto forget = qScopeGuard([] { Karvo::ConfinedDirectory::setInstallationDirectory(QString()); });
        arguments.replaceInStrings(QStringLiteral("@T@"), target);
        const auto operation = createOperation(name, arguments);
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        // Read through v1 and not through the link, which shows that the file arrived in the real
        // folder.
        QCOMPARE(readFile(v1 + QLatin1Char('/') + made), content);
        // The link must survive: an operation that put a real folder in its place could still
        // produce the right content elsewhere.
        QVERIFY(QFileInfo(target + QStringLiteral("/lib/current")).isSymLink());

        // The undo runs on the operation that rebuilt() returns for the performed one, not on the
        // performed object itself.
        QVERIFY2(KarvoTest::rebuilt(*operation)->undoOperation(), qPrintable(operation->errorString()));
        // Replace edits conf, which was there before the perform, so it must not vanish. The other
        // operations made their entry, so the undo has to take it away.
        if (name != QLatin1String("Replace"))
            QVERIFY(!QFileInfo::exists(v1 + QLatin1Char('/') + made));
    }
};

KARVO_TEST(tst_ConfinedOperations)

#include "tst_confinedoperations.moc"
