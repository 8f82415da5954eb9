/*
 * Runs the InstallIcons operation on real folders and checks the files, the errors and the values
 * it stores. Each test sets up its own XdgEnvironment, performs the operation and often undoes it,
 * either on the same object or on one made by KarvoTest::rebuilt(), which stands for a later run.
 * Perform and undo are tied together by three stored lists: the icons moved, the icons backed up
 * and the folders made. A successful undo is expected to empty them, so a copy for a second undo
 * must be rebuilt before the first one.
 */
#include "fifowait.h"
#include "fixturefiles.h"
#include "logcapture.h"
#include "ordinaryuser.h"
#include "operationsfixture.h"
#include "rebuiltoperation.h"
#include "testregistry.h"
#include "xdgenvironment.h"

#include <common/confinement/confineddirectory.h>
#include <operations/installiconsoperation.h>

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrentRun>

#include <sys/stat.h>
#include <unistd.h>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::tree;
using KarvoTest::writeFile;
using ZvUpdater::UpdateOperation;

// A flat list of pairs, source path and then installed path, so two icons give four entries. Undo
// reads the pairs to move each icon back.
static const QString filesKey = QStringLiteral("files");
// Also flat pairs: the path of the icon that was in the way, then the path of its backup, which is
// the first path followed by ".tmp." and more.
static const QString backupFilesKey = QStringLiteral("backupfiles");
// Folders made while the icons were moved, innermost first, so that undo can remove a folder
// before its parent. Folders that were there before are not in it.
static const QString createdKey = QStringLiteral("createddirectories");

class tst_InstallIconsOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The operations have to be registered before createOperation() can look one up by name.
        KarvoTest::initOperations();
        m_core = std::make_unique<KarvoTest::UnprivilegedCore>();
        // A failure here makes Qt Test skip the test functions, so none of them runs with a core
        // that has more rights than it expects.
        QVERIFY(!m_core->get()->hasAdminRights());
    }

    void cleanupTestCase()
    {
        // Lets the core go once the last test is over instead of leaving it to the destructor of
        // the test object. The operations that used it were local to their tests and are gone by
        // now.
        m_core.reset();
    }

    // The icon tree moves into the icon folder, renamed after the vendor;
    // the undo of a later run moves it back and removes the folders made.
    void install_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("vendor");
        QTest::addColumn<QString>("installed");

        // The vendor replaces the part of the file name before the first dash: "app-logo.png" with
        // "acme" becomes "acme-logo.png". The folder "apps" keeps its name.
        QTest::newRow("prefix replaces up to the dash") << "apps/app-logo.png" << "acme" << "apps/acme-logo.png";
        QTest::newRow("without prefix") << "apps/app-logo.png" << "" << "apps/app-logo.png";
        // Without a dash the whole base name is replaced and the suffix stays.
        QTest::newRow("no dash") << "logo.png" << "acme" << "acme.png";
        // The cut is at the first of two dashes, so "-b-c.tar.png" follows the vendor unchanged.
        QTest::newRow("first dash, whole suffix") << "a-b-c.tar.png" << "acme" << "acme-b-c.tar.png";
        // Neither dash nor suffix: the dot before the empty suffix is still written, giving
        // "acme.". The two nested folders also make this the row with two entries in the list of
        // made folders.
        QTest::newRow("no suffix") << "hicolor/48x48/README" << "acme" << "hicolor/48x48/acme.";
    }

    void install()
    {
        QFETCH(QString, source);
        QFETCH(QString, vendor);
        QFETCH(QString, installed);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        // Fixes where the icons go: the operation is expected to use "icons" beneath this data
        // home.
        environment.setDataHome(environment.path(QStringLiteral("data")));
        const QString sourceDir = environment.path(QStringLiteral("icons"));
        QVERIFY(writeFile(sourceDir + QLatin1Char('/') + source, "icon"));
        // A hidden folder in the source must be walked as well. Its counterpart is made in the
        // icon folder below, so one folder is merged into an existing one while "apps" or
        // "hicolor" is new.
        QVERIFY(writeFile(sourceDir + QStringLiteral("/.hidden/x.png"), "hidden"));
        const QString iconDir = environment.path(QStringLiteral("data/icons"));
        QVERIFY(QDir().mkpath(iconDir + QStringLiteral("/.hidden")));

        QStringList arguments { sourceDir };
        if (!vendor.isEmpty())
            arguments.append(vendor);
        const auto operation = createOperation(QStringLiteral("InstallIcons"), arguments, m_core->get());
        // The operation is held as an UpdateOperation, so its signal is reached by a cast to
        // QObject and by its signature as text. The spy must exist before performOperation(),
        // which emits the signal.
        QSignalSpy announced(dynamic_cast<QObject *>(operation.get()), SIGNAL(outputTextChanged(QString)));
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        QCOMPARE(operation->value(QStringLiteral("directory")).toString(), iconDir);
        QCOMPARE(readFile(iconDir + QLatin1Char('/') + installed), QByteArray("icon"));
        // "x.png" has no dash, so a vendor replaces its whole base name: "acme" gives "acme.png".
        const QString hiddenIcon = vendor.isEmpty() ? QStringLiteral("x.png") : vendor + QStringLiteral(".png");
        QCOMPARE(readFile(iconDir + QStringLiteral("/.hidden/") + hiddenIcon), QByteArray("hidden"));
        // The icons are moved, not copied, and the emptied source folder goes with them.
        QVERIFY(!QFileInfo::exists(sourceDir));

        // Announced before renaming, folders too; an existing folder is not
        // recorded.
        QStringList texts;
        for (const QList<QVariant> &arguments : std::as_const(announced))
            texts.append(arguments.at(0).toString());
        QVERIFY(texts.contains(iconDir + QLatin1Char('/') + source));
        QVERIFY(texts.contains(iconDir + QStringLiteral("/.hidden")));
        QStringList madeFolders;
        // Climbs from the icon's folder to the top: "hicolor/48x48/README" gives "hicolor/48x48",
        // then "hicolor", and stops at ".". An icon at the top, such as "logo.png", gives no
        // folder.
        for (QString folder = QFileInfo(source).path(); folder != QLatin1String("."); folder = QFileInfo(folder).path())
            madeFolders.append(iconDir + QLatin1Char('/') + folder);
        QCOMPARE(operation->value(createdKey).toStringList(), madeFolders);
        // Two icons, the one from the row and the hidden one, with two paths each.
        QCOMPARE(operation->value(filesKey).toStringList().size(), 4);

        // The undo runs on another object, so it has to find all it needs in the stored values and
        // not in members that perform filled.
        const auto later = KarvoTest::rebuilt(*operation, m_core->get());
        QVERIFY(later->undoOperation());
        QCOMPARE(readFile(sourceDir + QLatin1Char('/') + source), QByteArray("icon"));
        QCOMPARE(readFile(sourceDir + QStringLiteral("/.hidden/x.png")), QByteArray("hidden"));
        // Only the folder that was there before the install remains; tree() marks folders with a
        // trailing slash.
        QCOMPARE(tree(iconDir), QStringList(QStringLiteral(".hidden/")));
        for (const QString &key : { filesKey, backupFilesKey, createdKey })
            QVERIFY2(later->value(key).toStringList().isEmpty(), qPrintable(key));
    }

    // The undo of a later run removes the folders that choosing the icon
    // folder made, once empty; those there before stay.
    void madeIconFolder_data()
    {
        // A path within the environment to create beforehand, or empty for none. The other column
        // is what tree() lists beneath the data home after the undo.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("left");

        QTest::newRow("all made") << QString() << QStringList();
        // Lists nothing, like the row above, although here the data home itself must survive. The
        // separate check that the folder exists tells the two rows apart.
        QTest::newRow("data home there before") << QStringLiteral("d1") << QStringList();
        QTest::newRow("icon folder there before") << QStringLiteral("d1/icons") << QStringList(QStringLiteral("icons/"));
    }

    void madeIconFolder()
    {
        QFETCH(QString, before);
        QFETCH(QStringList, left);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString dataHome = environment.path(QStringLiteral("d1"));
        environment.setDataHome(dataHome);
        if (!before.isEmpty())
            QVERIFY(QDir().mkpath(environment.path(before)));
        const QString sourceDir = environment.path(QStringLiteral("icons"));
        QVERIFY(writeFile(sourceDir + QStringLiteral("/apps/logo.png"), "icon"));

        const auto operation = createOperation(QStringLiteral("InstallIcons"), { sourceDir }, m_core->get());
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(dataHome + QStringLiteral("/icons/apps/logo.png")), QByteArray("icon"));

        const auto later = KarvoTest::rebuilt(*operation, m_core->get());
        // Opened after performOperation(), so the final check sees warnings from the undo alone.
        // Keeping a folder that was there before must not cause one.
        const KarvoTest::LogCapture log;
        QVERIFY(later->undoOperation());
        QCOMPARE(readFile(sourceDir + QStringLiteral("/apps/logo.png")), QByteArray("icon"));
        QCOMPARE(QFileInfo::exists(dataHome), !before.isEmpty());
        QCOMPARE(tree(dataHome), left);
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()), QStringList());
    }

    // An icon that cannot leave the icon folder fails the undo, which keeps
    // it for the next undo; that one moves it back.
    void iconThatCannotLeave()
    {
        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString sourceDir = environment.path(QStringLiteral("icons"));
        const QString folder = environment.homeData(QStringLiteral("icons/apps"));
        QVERIFY(writeFile(sourceDir + QStringLiteral("/apps/logo.png"), "icon"));
        const auto operation = createOperation(QStringLiteral("InstallIcons"), { sourceDir }, m_core->get());
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        // The immutable flag on a folder stops entries from being removed or added, even by root,
        // which ordinary mode bits would not. The result is false if chattr cannot be started,
        // does not finish in time, crashes or reports an error.
        const auto chattr = [&folder](const char *flag) {
            QProcess process;
            process.start(QStringLiteral("chattr"), { QLatin1String(flag), folder });
            return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit
                && process.exitCode() == 0;
        };
        // Clears the flag on each way out, including a failed check. Being declared after the
        // environment, the guard runs before the environment is destroyed, while the folder can
        // still be unlocked.
        const auto unlock = qScopeGuard([&chattr] { chattr("-i"); });
        if (!chattr("+i"))
            QSKIP("The file system here has no immutable flag.");

        QVERIFY(!operation->undoOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        QVERIFY2(operation->errorString().startsWith(QStringLiteral("Cannot remove the icon \"%1/logo.png\": ")
            .arg(folder)), qPrintable(operation->errorString()));
        QCOMPARE(readFile(folder + QStringLiteral("/logo.png")), QByteArray("icon"));

        // Cleared here and not left to the guard, because the second undo has to succeed within
        // this test.
        QVERIFY(chattr("-i"));
        // Rebuilt after the failed undo, so it can move the icon back only if that undo kept the
        // pair in its list.
        const auto later = KarvoTest::rebuilt(*operation, m_core->get());
        QVERIFY2(later->undoOperation(), qPrintable(later->errorString()));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/logo.png")));
        QCOMPARE(readFile(sourceDir + QStringLiteral("/apps/logo.png")), QByteArray("icon"));
    }

    // An icon in the way is backed up beside itself and restored by undo; a
    // second undo finds the backup gone and keeps the restored icon.
    void replaceAndRestore()
    {
        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString sourceDir = environment.path(QStringLiteral("icons"));
        // With the vendor "acme", "logo.png" is installed as "acme.png", so the old icon has to
        // lie under the new name to be in the way.
        const QString installed = environment.homeData(QStringLiteral("icons/acme.png"));
        QVERIFY(writeFile(sourceDir + QStringLiteral("/logo.png"), "new"));
        QVERIFY(writeFile(installed, "old"));

        const auto operation = createOperation(QStringLiteral("InstallIcons"), { sourceDir, QStringLiteral("acme") });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(installed), QByteArray("new"));
        const QStringList backups = operation->value(backupFilesKey).toStringList();
        // One replaced icon makes one pair.
        QCOMPARE(backups.size(), 2);
        QCOMPARE(backups.at(0), installed);
        QVERIFY(backups.at(1).startsWith(installed + QStringLiteral(".tmp.")));
        QCOMPARE(readFile(backups.at(1)), QByteArray("old"));

        // Must be rebuilt before the undo below, which empties the lists. This copy still names
        // the backup and the moved icon after both have gone back.
        const auto second = KarvoTest::rebuilt(*operation);
        QVERIFY(operation->undoOperation());
        QCOMPARE(readFile(installed), QByteArray("old"));
        QCOMPARE(readFile(sourceDir + QStringLiteral("/logo.png")), QByteArray("new"));
        QVERIFY(!QFileInfo::exists(backups.at(1)));

        // The installed path now holds the restored "old" icon. Following the stored pair blindly
        // would move it over "new" in the source folder, so both contents are checked again.
        QVERIFY(second->undoOperation());
        QCOMPARE(readFile(installed), QByteArray("old"));
        QCOMPARE(readFile(sourceDir + QStringLiteral("/logo.png")), QByteArray("new"));
    }

    // The icon replaced, another user's, comes back as the very file, with
    // its owner, mode and second name; an icon moved back into its source
    // folder gets the group and mode it had there.
    void restoresOwnersAndModes_data()
    {
        // Chooses which object undoes the install: the one that performed it, or one rebuilt from
        // its stored values.
        QTest::addColumn<bool>("later");
        QTest::newRow("rolled back") << false;
        QTest::newRow("undone later") << true;
    }

    void restoresOwnersAndModes()
    {
        QFETCH(bool, later);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString sourceIcon = environment.path(QStringLiteral("icons/logo.png"));
        const QString installed = environment.homeData(QStringLiteral("icons/logo.png"));
        // A second hard link to the old icon. It shows whether the very file comes back: a copy
        // would have another inode and a link count of 1 instead of 2.
        const QString secondName = environment.homeData(QStringLiteral("icons/second.png"));
        QVERIFY(writeFile(sourceIcon, "new"));
        QVERIFY(writeFile(installed, "old"));
        QString reason;
        // Giving a file to another user takes rights that the test may not have, in which case the
        // test is skipped with the reason.
        if (!KarvoTest::giveToOrdinaryUser(installed, &reason))
            QSKIP(qPrintable(reason));
        // A group and a mode chosen to stand out, so that an icon put back with the defaults of a
        // new file would be noticed.
        QCOMPARE(::lchown(QFile::encodeName(sourceIcon).constData(), ::geteuid(), 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(sourceIcon).constData(), 0604), 0);
        QCOMPARE(::chmod(QFile::encodeName(installed).constData(), 0640), 0);
        QCOMPARE(::link(QFile::encodeName(installed).constData(), QFile::encodeName(secondName).constData()), 0);
        // Gives owner, group, octal mode, link count and inode as one text, such as "0:65534 604 1
        // 1234". The mask drops the file type from the mode, lstat() does not follow a link, and a
        // path that cannot be read gives an empty text.
        const auto status = [](const QString &path) {
            struct stat entry {};
            return ::lstat(QFile::encodeName(path).constData(), &entry) == 0
                ? QStringLiteral("%1:%2 %3 %4 %5").arg(entry.st_uid).arg(entry.st_gid).arg(entry.st_mode & 07777, 0, 8)
                      .arg(entry.st_nlink).arg(quint64(entry.st_ino))
                : QString();
        };
        const QString installedBefore = status(installed);
        // Keeps the first three fields, "0:65534 604 1" in that example, and leaves out the inode:
        // the icon moved back need not be the same file, unlike the one restored from its backup.
        const QString sourceBefore = status(sourceIcon).section(QLatin1Char(' '), 0, 2);

        const auto operation = createOperation(QStringLiteral("InstallIcons"),
            { environment.path(QStringLiteral("icons")) });
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readFile(installed), QByteArray("new"));
        const auto rebuilt = KarvoTest::rebuilt(*operation);
        QVERIFY((later ? rebuilt.get() : operation.get())->undoOperation());

        // Compares the inode and the link count too, so this passes only if the old file itself is
        // back under its name.
        QCOMPARE(status(installed), installedBefore);
        QCOMPARE(readFile(secondName), QByteArray("old"));
        QCOMPARE(status(sourceIcon).section(QLatin1Char(' '), 0, 2), sourceBefore);
        QCOMPARE(readFile(sourceIcon), QByteArray("new"));
        // Just the two names from the start may be left, so a forgotten backup would fail here.
        QCOMPARE(tree(environment.homeData(QStringLiteral("icons"))),
                 QStringList({ QStringLiteral("logo.png"), QStringLiteral("second.png") }));
    }

    // A FIFO in the tree, or a link to one, is left alone; a link to an
    // icon elsewhere is installed as the icon.
    void specialFilesAreNotOpened()
    {
        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        environment.setDataHome(environment.path(QStringLiteral("data")));
        const QString sourceDir = environment.path(QStringLiteral("icons"));
        QVERIFY(writeFile(sourceDir + QStringLiteral("/apps/logo.png"), "icon"));
        const QByteArray fifo = QFile::encodeName(sourceDir + QStringLiteral("/apps/pipe.png"));
        // Opening a FIFO for reading blocks until someone opens it for writing, so a walk that
        // opened this entry would hang.
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        // The target is relative and is resolved from the folder of the link, so it names the FIFO
        // beside it.
        QVERIFY(QFile::link(QStringLiteral("pipe.png"), sourceDir + QStringLiteral("/apps/to-pipe.png")));
        const QString elsewhere = environment.path(QStringLiteral("logo.png"));
        QVERIFY(writeFile(elsewhere, "linked"));
        QVERIFY(QFile::link(elsewhere, sourceDir + QStringLiteral("/apps/to-logo.png")));

        const auto operation = createOperation(QStringLiteral("InstallIcons"), { sourceDir }, m_core->get());
        // Runs on another thread so that a blocked open does not hang the test function, which
        // watches the future and reports the hang instead.
        QFuture<bool> performed = QtConcurrent::run([&operation] { return operation->performOperation(); });
        QVERIFY2(KarvoTest::endsWithoutTheFifo(performed, fifo), "InstallIcons blocked on a FIFO");
        QVERIFY2(performed.result(), qPrintable(operation->errorString()));

        const QString iconDir = environment.path(QStringLiteral("data/icons/apps"));
        // Neither the FIFO nor the link to it arrives, while the link to an icon is installed
        // under the name of the link.
        QCOMPARE(tree(iconDir), (QStringList { QStringLiteral("logo.png"), QStringLiteral("to-logo.png") }));
        QCOMPARE(readFile(iconDir + QStringLiteral("/to-logo.png")), QByteArray("linked"));
    }

    // A failure halfway puts every icon back, whatever the walk's order.
    void failureHalfway()
    {
        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString sourceDir = environment.path(QStringLiteral("icons"));
        const QString iconDir = environment.homeData(QStringLiteral("icons"));
        // Each icon takes a different path: "a.png" replaces an old icon and needs a backup,
        // "sub/c.png" needs a new folder, and "z.png" meets the folder that makes the run fail.
        QVERIFY(writeFile(sourceDir + QStringLiteral("/a.png"), "new a"));
        QVERIFY(writeFile(sourceDir + QStringLiteral("/sub/c.png"), "c"));
        QVERIFY(writeFile(sourceDir + QStringLiteral("/z.png"), "z"));
        QVERIFY(writeFile(iconDir + QStringLiteral("/a.png"), "old a"));
        // A folder where an icon goes cannot be backed up.
        QVERIFY(QDir().mkpath(iconDir + QStringLiteral("/z.png/inside")));
        const QStringList before = tree(iconDir);

        const auto operation = createOperation(QStringLiteral("InstallIcons"), { sourceDir });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        QVERIFY2(operation->errorString().startsWith(
            QStringLiteral("Cannot backup file \"%1\": ").arg(iconDir + QStringLiteral("/z.png"))),
            qPrintable(operation->errorString()));

        // No undo is called here: performOperation() itself has to put everything back before it
        // returns false. The listing would also show a leftover backup or the folder "sub".
        QCOMPARE(tree(iconDir), before);
        QCOMPARE(readFile(iconDir + QStringLiteral("/a.png")), QByteArray("old a"));
        QCOMPARE(tree(sourceDir), (QStringList { QStringLiteral("a.png"), QStringLiteral("sub/"),
            QStringLiteral("sub/c.png"), QStringLiteral("z.png") }));
        QCOMPARE(readFile(sourceDir + QStringLiteral("/a.png")), QByteArray("new a"));
        // Empty lists mean that a later undo finds nothing from the failed run to move.
        for (const QString &key : { filesKey, backupFilesKey, createdKey })
            QVERIFY2(operation->value(key).toStringList().isEmpty(), qPrintable(key));
    }

    // A cancelled run stops the walk at the next entry; perform succeeds and
    // the values list exactly what was moved.
    void cancel()
    {
        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString sourceDir = environment.path(QStringLiteral("icons"));
        // Each file holds its own name, so the pairs can be checked below without knowing the
        // order of the walk.
        for (const char *name : { "1.png", "2.png", "3.png", "4.png" })
            QVERIFY(writeFile(sourceDir + QLatin1Char('/') + QLatin1String(name), name));

        // Cancelling changes the core, so this test uses one of its own and not the shared one. It
        // is declared before the operation, which holds a pointer to it and is therefore destroyed
        // first.
        const auto core = KarvoTest::createInstallerCore();
        auto operation = std::make_unique<Karvo::InstallIconsOperation>(core.get());
        operation->setArguments({ sourceDir });
        int announced = 0;
        // The lambda runs directly inside the emitting call, so the core is cancelled while the
        // second icon is being announced. That icon is still moved and the third is not: two pairs
        // make four entries, and two files stay in the source.
        QObject::connect(operation.get(), &Karvo::InstallIconsOperation::outputTextChanged, [&] {
            if (++announced == 2)
                core->setCanceled();
        });
        QVERIFY(operation->performOperation());
        const QStringList files = operation->value(filesKey).toStringList();
        QCOMPARE(files.size(), 4);
        // Steps over pairs: the even entry is the source, which must be gone, and the next one is
        // the installed icon, which holds the name of its source.
        for (int i = 0; i < files.size(); i += 2) {
            QVERIFY(!QFileInfo::exists(files.at(i)));
            QCOMPARE(readFile(files.at(i + 1)), QFileInfo(files.at(i)).fileName().toUtf8());
        }
        QCOMPARE(QDir(sourceDir).entryList(QDir::Files).size(), 2);
    }

    void arguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");

        // The rows fill in the number of arguments given, 0 or 3, both outside the accepted range
        // of 1 to 2.
        const QString count = QStringLiteral("Invalid arguments in InstallIcons: %1 arguments given, 1 or 2 arguments "
            "expected in the form: <source path> [vendor prefix].");
        QTest::newRow("none") << QStringList() << 1 << count.arg(0);
        QTest::newRow("three") << QStringList { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") } << 1
                               << count.arg(3);
        // A list with one empty string, not an empty list. The count is accepted, so the refusal
        // comes from the check on the path itself.
        QTest::newRow("empty source") << QStringList(QString()) << 1
                                      << QStringLiteral("Invalid Argument: source directory must not be empty.");
    }

    void arguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, error);
        QFETCH(QString, text);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const auto operation = createOperation(QStringLiteral("InstallIcons"), arguments);
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), error);
        QCOMPARE(operation->errorString(), text);
    }

    // A source that is not a folder is refused with its reason, and a file
    // there stays.
    void sourceThatIsNoFolder_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("reason");

        // An empty entry takes neither branch of the test, so nothing is created at the source
        // path.
        QTest::newRow("missing") << QString() << QStringLiteral("It does not exist.");
        QTest::newRow("regular file") << QStringLiteral("file") << QStringLiteral("It is not a directory.");
        // The link is judged by what it leads to, and is refused with the same reason as a plain
        // file.
        QTest::newRow("link to a file") << QStringLiteral("link") << QStringLiteral("It is not a directory.");
    }

    void sourceThatIsNoFolder()
    {
        QFETCH(QString, entry);
        QFETCH(QString, reason);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString source = environment.path(QStringLiteral("icons"));
        const QString file = environment.path(QStringLiteral("file.png"));
        QVERIFY(writeFile(file, "icon"));
        if (entry == QLatin1String("file"))
            QVERIFY(writeFile(source, "icon"));
        else if (entry == QLatin1String("link"))
            QVERIFY(QFile::link(file, source));
        // Taken over the whole environment once the setup is done, so a data or icon folder left
        // by the refused run would show in the comparison.
        const QStringList before = tree(environment.path(QString()));

        const auto operation = createOperation(QStringLiteral("InstallIcons"), { source });
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
        QCOMPARE(operation->errorString(), QStringLiteral("Cannot read the source directory \"%1\": %2")
                                               .arg(source, reason));
        // Undo after a refused run must succeed although nothing was moved.
        QVERIFY(operation->undoOperation());
        QCOMPARE(tree(environment.path(QString())), before);
        QCOMPARE(readFile(file), QByteArray("icon"));
    }

    // As root, with the source in a folder of the installation that another
    // user can change: a source folder of another user's is not read, a
    // link in the source that leads out of the installation is not read,
    // and the undo moves icons back only into a folder of root's beneath
    // the installation, never through a link out nor into another user's
    // folder put in its place.
    void sourceInOpenFolder_data()
    {
        QTest::addColumn<QString>("swap");
        // Says when the swap happens: before performOperation(), which must then refuse the
        // source, or between perform and undo.
        QTest::addColumn<bool>("beforeUndo");

        QTest::newRow("another user's source") << "own folder" << false;
        // This value matches neither special case in plant(), so the folder stays root's and the
        // link inside it is the sole reason to refuse.
        QTest::newRow("link out in the source") << "link in source" << false;
        QTest::newRow("another user's folder at undo") << "own folder" << true;
        QTest::newRow("link out at undo") << "link" << true;
    }

    void sourceInOpenFolder()
    {
        QFETCH(QString, swap);
        QFETCH(bool, beforeUndo);
        if (::geteuid() != 0)
            QSKIP("Needs root, who gives folders to another user.");

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        environment.setDataHome(environment.path(QStringLiteral("data")));
        const QString target = environment.path(QStringLiteral("T"));
        const QString pub = target + QStringLiteral("/pub");
        const QString source = pub + QStringLiteral("/icons");
        const QString outside = environment.path(QStringLiteral("outside"));
        QVERIFY(writeFile(outside + QStringLiteral("/secret.png"), "root-only"));
        QVERIFY(writeFile(source + QStringLiteral("/apps/logo.png"), "logo"));
        // Mode 0777 without the sticky bit lets any user rename or replace the entries of this
        // folder, whoever owns them. That is how the source can come to be another's.
        QCOMPARE(::chmod(QFile::encodeName(pub).constData(), 0777), 0);
        QCOMPARE(::chmod(QFile::encodeName(outside).constData(), 0700), 0);
        const QStringList outsideBefore = tree(outside);
        // This setting is static and outlives the test, so the guard below resets it for the tests
        // that follow, also when a check fails.
        Karvo::ConfinedDirectory::setInstallationDirectory(target);
        const auto forget = qScopeGuard([] { Karvo::ConfinedDirectory::setInstallationDirectory(QString()); });

        // What the other user puts at the source: a folder of its own that
        // holds an icon and a link to root's file, or a link out.
        const auto plant = [&](const QString &what) {
            if (what == QLatin1String("link"))
                return QFile::link(outside, source);
            const bool made = writeFile(source + QStringLiteral("/apps/theirs.png"), "theirs")
                && QFile::link(outside + QStringLiteral("/secret.png"), source + QStringLiteral("/apps/secret.png"));
            if (what == QLatin1String("own folder")) {
                // The folders change owner but the files in them do not, so the refusal has to
                // come from who owns the folder.
                for (const QString &path : { source, source + QStringLiteral("/apps") })
                    ::chown(QFile::encodeName(path).constData(), 65534, 65534);
            }
            return made;
        };
        const QString iconDir = environment.path(QStringLiteral("data/icons"));
        const auto operation = createOperation(QStringLiteral("InstallIcons"), { source });
        if (beforeUndo) {
            QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
            QCOMPARE(readFile(iconDir + QStringLiteral("/apps/logo.png")), QByteArray("logo"));
            // Perform must have removed the source folder, or plant() could not put a link under
            // that name.
            QVERIFY(!QFileInfo::exists(source));
            QVERIFY(plant(swap));
            const KarvoTest::LogCapture log;
            const auto undone = KarvoTest::rebuilt(*operation);
            QVERIFY(undone->undoOperation());
            // Their folder is left for the run to name with the others it
            // leaves; a link out is no one's to name.
            const QStringList warned = log.texts(QtWarningMsg, KarvoTest::installLogCategory());
            // The two swaps are reported in different ways: a link gives one warning and no path
            // left over, the other user's folder gives no warning but is listed by
            // pathsNotRemoved().
            QCOMPARE(warned, swap == QLatin1String("link")
                ? QStringList(QStringLiteral("Cannot move the icons back into \"%1\": it is not the folder they came "
                                             "from.").arg(source))
                : QStringList());
            QCOMPARE(undone->pathsNotRemoved(), swap == QLatin1String("link") ? QStringList() : QStringList(source));
            // The icon leaves the icon folder all the same.
            QCOMPARE(tree(iconDir), QStringList());
            // The icon must not land in the other user's folder. For the link, the comparison of
            // the outside folder below covers the same point.
            if (swap == QLatin1String("own folder"))
                QVERIFY(!QFileInfo::exists(source + QStringLiteral("/apps/logo.png")));
        } else {
            QVERIFY(plant(swap));
            QVERIFY(!operation->performOperation());
            QCOMPARE(operation->error(), int(UpdateOperation::OperationFailed));
            QVERIFY(operation->undoOperation());
            QCOMPARE(tree(iconDir), QStringList());
            // After the refusal the icon is still in its source and the icon folder is empty, so
            // nothing was moved halfway.
            QCOMPARE(readFile(source + QStringLiteral("/apps/logo.png")), QByteArray("logo"));
        }
        // Holds for all four rows: nothing was taken from the outside folder through a link and
        // nothing was moved into it.
        QCOMPARE(tree(outside), outsideBefore);
        QCOMPARE(readFile(outside + QStringLiteral("/secret.png")), QByteArray("root-only"));
    }

    // An unpaired last entry is left alone with a warning; the pairs before
    // it are undone.
    void oddList()
    {
        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        const QString installed = environment.path(QStringLiteral("installed.png"));
        // Its folder "source" is never created here, so the undo has to make it before the icon
        // can go back.
        const QString source = environment.path(QStringLiteral("source/icon.png"));
        const QString stray = environment.path(QStringLiteral("stray.png"));
        QVERIFY(writeFile(installed, "icon"));
        QVERIFY(writeFile(stray, "stray"));
        const auto operation = createOperation(QStringLiteral("InstallIcons"), { environment.path(QStringLiteral("source")) });
        // Sets the list by hand instead of performing. The first two entries form a pair, and
        // "stray.png" at index 2 has no partner to say where it belongs.
        operation->setValue(filesKey, QStringList { source, installed, stray });

        const KarvoTest::LogCapture log;
        QVERIFY(operation->undoOperation());
        QCOMPARE(readFile(source), QByteArray("icon"));
        QVERIFY(!QFileInfo::exists(installed));
        QCOMPARE(readFile(stray), QByteArray("stray"));
        QVERIFY(operation->value(filesKey).toStringList().isEmpty());
        // One warning for the unpaired entry, and none for the pair that was undone.
        QCOMPARE(log.texts(QtWarningMsg, KarvoTest::installLogCategory()).size(), 1);
    }

private:
    // Given as a plain pointer to the operations that must run without admin rights, and to those
    // rebuilt from them, so it has to outlive them. Made in initTestCase() and released in
    // cleanupTestCase().
    std::unique_ptr<KarvoTest::UnprivilegedCore> m_core;
};

KARVO_TEST(tst_InstallIconsOperation)

#include "tst_installiconsoperation.moc"
