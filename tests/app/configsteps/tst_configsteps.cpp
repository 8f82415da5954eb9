/*
 * Runs the built installer and the maintenance tool as real processes on repositories written for
 * the purpose, and judges the configuration steps by what they leave on disk. initTestCase()
 * prepares once what the tests share: the installer, the command that switches to an ordinary
 * user, and a repository that belowOpenFolder() alone installs from. A test plants files, sets
 * their owners and modes, takes a sorted snapshot of the folder, runs the install and often a
 * purge or removal, then compares with a second snapshot. The first snapshot therefore has to
 * follow the planting and precede the run. Tests that need the ordinary user skip when no switch
 * command is there.
 */
#include "archiveinstaller.h"
#include "entrystate.h"
#include "archivetables.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "testregistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;
using KarvoTest::operationXml;
using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

// Ends a run that waits for ever; an install of a small component takes a
// few seconds.
constexpr int RunWait = 120000;
// File name of the maintenance tool, directly below the target folder; tool() and the tests that
// start it as another user join it to the target's path.
const QString scTool = QStringLiteral("linkedtool");
// The whole content of each file in the root-only folder of belowOpenFolder(), which looks for
// copies by comparing complete files with it. rootOnlyValues() spells the same text out in its
// files and its grep, so a change here does not reach that test.
const QByteArray scRootOnly("root-only");

// A catalogue entry of the component with the steps after its archive.
QByteArray packageWithSteps(const QByteArray &name, const QByteArray &steps,
                            const QByteArray &dependencies = QByteArray())
{
    // The steps go in just before the closing tag. replace() changes each occurrence of that tag,
    // so this works on the entry of a single component, before entries are joined for catalogue().
    return KarvoTest::archivePackageUpdate(name, dependencies)
        .replace("</PackageUpdate>", "<Operations>" + steps + "</Operations></PackageUpdate>");
}

// The packages are inserted as they are, so they have to be finished entries; several are simply
// concatenated.
QByteArray catalogue(const QByteArray &packages)
{
    return "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
           "<ApplicationVersion>1.0</ApplicationVersion>" + packages + "</Updates>";
}

// Writes dir/repository with the component "steps", whose steps follow its
// archive, and a step that fails after them when failing; an error text,
// empty on success.
QString writeStepsRepository(const QString &dir, QByteArray steps, bool failing)
{
    // The source of the copy is a name that the tests here do not create. As the step comes last,
    // the steps under test have been performed by the time the run fails, and their undo is what a
    // rollback then shows.
    if (failing) {
        steps += operationXml(QStringLiteral("Copy"), { dir + QStringLiteral("/missing"),
                                                       dir + QStringLiteral("/never") });
    }
    const QString repository = dir + QStringLiteral("/repository");
    const QString error = KarvoTest::writeArchiveComponent(repository, QStringLiteral("steps"),
                                                           { file(QStringLiteral("app/file.txt"), "app") });
    if (!error.isEmpty())
        return error;
    // The catalogue refers to the component by the name "steps", the one its archive was written
    // under and the one the tests pass to the installer.
    return writeFile(repository + QStringLiteral("/Updates.xml"), catalogue(packageWithSteps("steps", steps)))
        ? QString() : QStringLiteral("Cannot write the catalogue.");
}

// Each entry below folder as KarvoTest::entryState() tells it, with its mode.
QStringList describeEntries(const QString &folder)
{
    QStringList entries;
    // QDir::System is what makes the iterator report FIFOs, devices and dangling links, which some
    // tests plant. Links are listed but not entered, since FollowSymlinks is not set, so the
    // snapshot stays within the folder.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat() tells the mode of a link itself rather than of what it leads to. The structure
        // starts zeroed, so an entry that lstat() cannot read shows mode 0 instead of stray bytes.
        struct stat status {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        // The mode is printed in octal together with the file type: a regular file with
        // permissions 0600 ends in "100600", the form that rootOnlyValues() builds by hand for its
        // comparison.
        entries.append(QDir(folder).relativeFilePath(path) + QLatin1Char(' ') + KarvoTest::entryState(path) + QLatin1Char(' ')
                       + QString::number(status.st_mode, 8));
    }
    // The iterator promises no order, so two snapshots of the same folder compare equal only once
    // sorted.
    entries.sort();
    return entries;
}

} // namespace

// The steps that write settings, desktop entries and shortcuts, and move
// icons, run by the built installer and maintenance tool as root: on what
// stands at their paths, and below a folder of the product that another
// user can change.
class tst_ConfigSteps : public QObject
{
    Q_OBJECT

private:
    // Installs component from repository into target; its exit code, -1
    // when it did not end in time. The installer runs as another user
    // through command, a switch of user, when given.
    int install(const QString &repository, const QString &target, const QString &component, QString *output,
                const QStringList &command = QStringList())
    {
        // Each run gets a fresh home, removed on return. It is declared before the process and so
        // outlives it. A test that needs the home afterwards, as desktopEntryFolders() does, has
        // to start the installer itself.
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        // QTemporaryDir creates the folder for its owner alone, so a run under another user could
        // not enter it without the change of owner. 65534 is the customary number of the user
        // nobody.
        if (!command.isEmpty())
            ::chown(QFile::encodeName(home.path()).constData(), 65534, 65534);
        QProcess process;
        KarvoTest::startInstall(&process, m_installer, home.path(), target, repository, component, command);
        return KarvoTest::finishRun(&process, RunWait, output);
    }

    // Runs target's maintenance tool with the arguments.
    int tool(const QString &target, const QStringList &arguments, QString *output)
    {
        // There is no switch of user here: the tool runs as the user of the test process. Tests
        // that want the ordinary user call KarvoTest::startTool() with the switch command as the
        // program.
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess process;
        KarvoTest::startTool(&process, target + QLatin1Char('/') + scTool, home.path(), arguments);
        return KarvoTest::finishRun(&process, RunWait, output);
    }

    // The scripts see the arguments from "$0" on, not from "$1": with { pub, vroot }, "$0" is pub
    // and "$1" is vroot. Callers first skip the test when m_asNobody is empty.
    int asNobody(const QString &script, const QStringList &arguments)
    {
        return KarvoTest::runShellAs(m_asNobody, script, arguments);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));
        // The ordinary user has to read and execute the same installer file.
        QCOMPARE(::chmod(QFile::encodeName(m_installer).constData(), 0755), 0);
        // An empty command means that the switch cannot be made here; m_noNobody then holds the
        // text that the tests give as the reason for skipping.
        m_asNobody = KarvoTest::ordinaryUserCommand(&m_noNobody);

        // A product that ships pub/ open to every user, and components
        // whose steps work below it.
        m_iconFolder = QStringLiteral("tolvane-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        m_repository = m_root.filePath(QStringLiteral("repository"));
        // Mode 0777 without the sticky bit lets another user rename or replace entries of pub/
        // even when root owns them, which the swaps in belowOpenFolder() depend on. No pub/box/sub
        // is shipped, so the folder of the shortcut is not there before its step.
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("boxed"),
                     { dir(QStringLiteral("pub"), 0777), dir(QStringLiteral("pub/box")),
                       file(QStringLiteral("pub/box/conf.ini"), "[g]\nk=old\n"),
                       file(QStringLiteral("pub/box/f.desktop"), "shipped"), file(QStringLiteral("app/file.txt"), "app"),
                       dir(QStringLiteral("pub/icons")),
                       file(QStringLiteral("pub/icons/") + m_iconFolder + QStringLiteral("/apps/logo.png"), "logo") }),
                 QString());
        QByteArray packages = KarvoTest::archivePackageUpdate("boxed");
        // Pairs a component name with the arguments of its one step. The file names below pub/box
        // are repeated in belowOpenFolder(), which plants files of the same names behind the link;
        // change both together.
        const std::pair<const char *, QStringList> steps[] = {
            { "cfgsettings", KarvoTest::configStepArguments(QStringLiteral("Settings"), QStringLiteral("@TargetDir@/pub/box/conf.ini")) },
            { "cfgglobal", KarvoTest::configStepArguments(QStringLiteral("GlobalConfig"), QStringLiteral("@TargetDir@/pub/box/conf.ini")) },
            { "cfgdesktop", KarvoTest::configStepArguments(QStringLiteral("CreateDesktopEntry"),
                                         QStringLiteral("@TargetDir@/pub/box/f.desktop")) },
            { "cfgshortcut", KarvoTest::configStepArguments(QStringLiteral("CreateShortcut"), QStringLiteral("@TargetDir@/pub/box/sub/f.lnk")) },
            { "cfgicons", KarvoTest::configStepArguments(QStringLiteral("InstallIcons"), QStringLiteral("@TargetDir@/pub/icons")) },
        };
        // Runs parallel to the array above: the loop pairs them by index and takes its length from
        // this list. A kind added only here would read past the end of the array, and a component
        // added only there would never reach the catalogue.
        const QStringList kinds { QStringLiteral("Settings"), QStringLiteral("GlobalConfig"),
                                  QStringLiteral("CreateDesktopEntry"), QStringLiteral("CreateShortcut"),
                                  QStringLiteral("InstallIcons") };
        for (int i = 0; i < kinds.size(); ++i) {
            const QString name = QLatin1String(steps[i].first);
            QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, name,
                         { file(name + QStringLiteral("/readme.txt"), "r") }), QString());
            // The dependency on "boxed" brings pub/ in with the component, so a test can ask for
            // the component alone and still find the files its step works on.
            packages += packageWithSteps(name.toUtf8(), operationXml(kinds.at(i), steps[i].second), "boxed");
        }
        QVERIFY(writeFile(m_repository + QStringLiteral("/Updates.xml"), catalogue(packages)));
    }

    // A step on a file of the user's outside the target, followed by a step
    // that fails when failing: what stood at the path is there as it was
    // after the install and its rollback, or after the purge of a good one.
    void entryAtPath_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("entry");
        // True only adds the failing last step. False does not promise a good install: a FIFO, a
        // device or a file that is not INI has to make the step itself fail, as worked out in
        // entryAtPath().
        QTest::addColumn<bool>("failing");

        for (const char *kind : { "Settings", "GlobalConfig", "CreateDesktopEntry" }) {
            const QString name = QString::fromLatin1(kind);
            if (name != QLatin1String("CreateDesktopEntry")) {
                QTest::addRow("%s on a file that is not INI", kind) << name << "not an INI file" << false;
                // The part after the comma is not a kind of entry. entryAtPath() reads it as the
                // wish to run as the ordinary user and cuts it off before planting.
                QTest::addRow("%s on a file that is not INI, as the ordinary user", kind)
                    << name << "not an INI file, as the ordinary user" << false;
                QTest::addRow("%s through a link to such a file", kind) << name << "link to such a file" << false;
            }
            QTest::addRow("%s on a FIFO", kind) << name << "fifo" << false;
            QTest::addRow("%s on a link to a device", kind) << name << "link to a device" << false;
            QTest::addRow("%s on a link to a file, rolled back", kind) << name << "link to a file" << true;
            QTest::addRow("%s on a link to a file, purged", kind) << name << "link to a file" << false;
            QTest::addRow("%s on a dangling link, purged", kind) << name << "dangling link" << false;
        }
        // No shortcut file is written here: what stands at its location stays.
        QTest::addRow("CreateShortcut on a file, purged") << "CreateShortcut" << "not an INI file" << false;
        QTest::addRow("CreateShortcut on a file, rolled back") << "CreateShortcut" << "not an INI file" << true;
        QTest::addRow("CreateShortcut on a link to a file, purged") << "CreateShortcut" << "link to a file" << false;
        QTest::addRow("CreateShortcut on a dangling link, rolled back") << "CreateShortcut" << "dangling link" << true;
        QTest::addRow("CreateShortcut on a folder, purged") << "CreateShortcut" << "folder" << false;
        // Here the step's file lies two folders below one that exists, so the rollback has to
        // remove the folders as well as the file.
        QTest::addRow("GlobalConfig in folders it makes, rolled back") << "GlobalConfig" << "missing folders" << true;
        // For InstallIcons the path is the source folder, and neither a file nor a missing entry
        // can serve as one.
        QTest::addRow("InstallIcons from a file") << "InstallIcons" << "not an INI file" << false;
        QTest::addRow("InstallIcons from nothing") << "InstallIcons" << "nothing" << false;
    }

    // Three outcomes share this body: a good install followed by a purge, a step that fails by
    // itself, and a rollback forced by the added Copy step. In each of them the docs folder has to
    // end up as its first snapshot shows it.
    void entryAtPath()
    {
        QFETCH(QString, kind);
        QFETCH(QString, entry);
        QFETCH(bool, failing);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("entry-XXXXXX")));
        const QString docs = dir.filePath(QStringLiteral("docs"));
        QString path = docs + QStringLiteral("/entry");
        const QString linked = docs + QStringLiteral("/linked");
        QVERIFY(QDir().mkpath(docs));
        // Within this function the variable hides the method asNobody(). It has to be read before
        // the suffix is cut off below.
        const bool asNobody = entry.endsWith(QLatin1String(", as the ordinary user"));
        if (asNobody && m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));
        // Keeps the text before the comma: "not an INI file, as the ordinary user" becomes "not an
        // INI file", the name that plantEntry() and the comparisons further down expect. Text
        // without a comma stays whole.
        entry = entry.section(QLatin1Char(','), 0, 0);
        if (entry == QLatin1String("missing folders"))
            path = docs + QStringLiteral("/a/b/entry.conf");
        if (entry.contains(QLatin1String("device")) && ::geteuid() != 0)
            QSKIP("Only root makes a device node.");
        QVERIFY(KarvoTest::plantEntry(entry, path));
        // The installer creates its target in the temporary folder, so that folder changes hands
        // too, not just the entry and its parent. lchown() would change a link itself, not the
        // file it leads to.
        if (asNobody) {
            for (const QString &owned : { dir.path(), docs, path })
                QCOMPARE(::lchown(QFile::encodeName(owned).constData(), 65534, 65534), 0);
        }
        // The repository and the target are created beside docs, not in it, so what the snapshots
        // compare is limited to the step's own surroundings.
        const QStringList before = describeEntries(docs);

        QCOMPARE(writeStepsRepository(dir.path(), operationXml(kind, KarvoTest::configStepArguments(kind, path)),
                                      failing), QString());
        const QString repository = dir.filePath(QStringLiteral("repository"));

        const QString target = dir.filePath(QStringLiteral("Prod"));
        QString output;
        const int exitCode = install(repository, target, QStringLiteral("steps"), &output,
                                     asNobody ? m_asNobody : QStringList());
        // A run that timed out gives -1, which the next check would count as an ordinary failure
        // and so accept in the rows that expect one.
        QVERIFY2(exitCode >= 0, "the install did not end in time");
        const bool shortcut = kind == QLatin1String("CreateShortcut");
        // A shortcut step succeeds whatever stands at its path, while the other kinds need a link
        // to a file or a dangling one. So "Settings" on "link to a file" without the failing step
        // has to exit with 0, and the same kind on "fifo" with another code.
        const bool works = !failing && (shortcut || entry == QLatin1String("link to a file")
                                        || entry == QLatin1String("dangling link"));
        QVERIFY2((exitCode == 0) == works, qPrintable(output.right(3000)));
        if (works) {
            if (shortcut) {
                QCOMPARE(describeEntries(docs), before);
            } else {
                // The step has to write through the link and leave it a link. With a dangling link
                // this creates the file it names, and the comparison at the end then requires the
                // purge to remove that file again.
                QCOMPARE(KarvoTest::entryState(path).left(4), QStringLiteral("link"));
                QVERIFY(readFile(linked).contains("NEW"));
            }
            QVERIFY2(tool(target, { QStringLiteral("--confirm-command"), QStringLiteral("purge") }, &output) == 0,
                     qPrintable(output.right(3000)));
        } else if (kind == QLatin1String("InstallIcons")) {
            QVERIFY2(output.contains(QStringLiteral("Cannot read the source directory \"%1\"").arg(path)),
                     qPrintable(output.right(3000)));
        }
        // Reached after a purge as well as after a failed install, so undo and rollback are held
        // to the same result.
        QCOMPARE(describeEntries(docs), before);
        // Compares with the known content itself, independently of how the snapshot renders a
        // file.
        if (entry == QLatin1String("not an INI file"))
            QCOMPARE(readFile(path), KarvoTest::notIniContent());
    }

    // A desktop entry's relative name is a file name: one that leads out of
    // the applications folder is refused before anything is made.
    void desktopEntryName()
    {
        // The random part keeps the name from meeting a real file in /usr, where the test looks
        // for it and would delete it.
        QTemporaryDir dir(m_root.filePath(QStringLiteral("name-XXXXXX")));
        const QString name = QStringLiteral("tolvane-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12)
            + QStringLiteral(".desktop");
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QCOMPARE(KarvoTest::writeArchiveComponent(repository, QStringLiteral("steps"),
                     { file(QStringLiteral("app/file.txt"), "app") }), QString());
        QVERIFY(writeFile(repository + QStringLiteral("/Updates.xml"), catalogue(packageWithSteps("steps",
            operationXml(QStringLiteral("CreateDesktopEntry"), { QStringLiteral("../../../") + name,
                                                                QStringLiteral("Name=x") })))));
        QString output;
        // Where a step that follows the name writes as root.
        const QString above = QStringLiteral("/usr/") + name;
        // Set up before the install because a failed check returns from the function at once; the
        // guard still removes a file written there.
        const auto removeAbove = qScopeGuard([&above] { QFile::remove(above); });
        // Greater than 0 rather than unequal to 0, so that the -1 of a run that timed out does not
        // pass for a refusal.
        QVERIFY(install(repository, dir.filePath(QStringLiteral("Prod")), QStringLiteral("steps"), &output) > 0);
        QVERIFY2(output.contains(QStringLiteral("Invalid desktop entry name \"../../../%1\"").arg(name)),
                 qPrintable(output.right(3000)));
        QVERIFY(!QFileInfo::exists(above));
    }

    // The ordinary user's desktop entry: the folders that its install made
    // in the user's data folder go with the purge and with a rollback; a
    // folder that was there before stays.
    void desktopEntryFolders_data()
    {
        // A folder below the user's data folder that exists before the install; empty for none but
        // the data folder itself.
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("failing");

        QTest::newRow("purged") << QString() << false;
        QTest::newRow("rolled back") << QString() << true;
        QTest::newRow("applications there before, purged") << QStringLiteral("applications") << false;
    }

    void desktopEntryFolders()
    {
        QFETCH(QString, before);
        QFETCH(bool, failing);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));

        QTemporaryDir dir(m_root.filePath(QStringLiteral("entries-XXXXXX")));
        const QString home = dir.filePath(QStringLiteral("home"));
        // The data folder that the run is expected to use lies inside the home it is given, so the
        // test can prepare and inspect it.
        const QString dataHome = home + QStringLiteral("/XDG_DATA_HOME");
        QVERIFY(QDir().mkpath(dataHome + QLatin1Char('/') + before));
        // mkpath() leaves the folders with the user of the test process, and the ordinary user has
        // to write in them. With an empty name the last path is the data folder once more, and the
        // second change has no further effect.
        for (const QString &owned : { dir.path(), home, dataHome, dataHome + QLatin1Char('/') + before })
            QCOMPARE(::chown(QFile::encodeName(owned).constData(), 65534, 65534), 0);
        const QStringList dataBefore = describeEntries(dataHome);

        QCOMPARE(writeStepsRepository(dir.path(), operationXml(QStringLiteral("CreateDesktopEntry"),
                     { QStringLiteral("tolvane-test.desktop"), QStringLiteral("Name=NEW") }), failing), QString());
        const QString repository = dir.filePath(QStringLiteral("repository"));

        const QString target = dir.filePath(QStringLiteral("Prod"));
        QString output;
        // Started here rather than through install(), whose home is gone when it returns: the
        // entry has to be read after the install, and the purge has to find the same home.
        QProcess installer;
        KarvoTest::startInstall(&installer, m_installer, home, target, repository, QStringLiteral("steps"), m_asNobody);
        const int exitCode = KarvoTest::finishRun(&installer, RunWait, &output);
        QVERIFY2(exitCode >= 0, "the install did not end in time");
        QVERIFY2((exitCode == 0) == !failing, qPrintable(output.right(3000)));
        if (!failing) {
            QVERIFY(readFile(dataHome + QStringLiteral("/applications/tolvane-test.desktop")).contains("NEW"));
            QProcess purge;
            // The program is the switch command itself. Its remaining arguments come first, then
            // the tool's path and the tool's own arguments.
            KarvoTest::startTool(&purge, m_asNobody.first(), home, m_asNobody.mid(1)
                + QStringList { target + QLatin1Char('/') + scTool, QStringLiteral("--confirm-command"),
                                QStringLiteral("purge") });
            QVERIFY2(KarvoTest::finishRun(&purge, RunWait, &output) == 0, qPrintable(output.right(3000)));
        }
        // After a rollback no purge has run, so the failed install alone has to have cleared the
        // folders it made.
        QCOMPARE(describeEntries(dataHome), dataBefore);
    }

    void belowOpenFolder_data()
    {
        QTest::addColumn<QString>("component");
        // Chooses the script that the ordinary user runs between the two runs: "box" puts a link
        // in place of pub/box, "linked icons" one in place of pub/icons, and "own icons" builds a
        // folder there.
        QTest::addColumn<QString>("swap");
        // Decides which run meets the swap. When true the component is installed first and the
        // purge meets it; when false only "boxed" is installed first and the tool's install of the
        // component meets it.
        QTest::addColumn<bool>("atPurge");

        for (const char *component : { "cfgsettings", "cfgglobal", "cfgdesktop", "cfgshortcut" }) {
            QTest::addRow("%s, performed by the tool", component) << component << "box" << false;
            QTest::addRow("%s, undone at purge", component) << component << "box" << true;
        }
        QTest::addRow("cfgicons, from another user's folder") << "cfgicons" << "own icons" << false;
        QTest::addRow("cfgicons, back through a link at purge") << "cfgicons" << "linked icons" << true;
        QTest::addRow("cfgicons, back into another user's folder at purge") << "cfgicons" << "own icons" << true;
    }

    // Root's steps below pub/, which the product ships open to every user,
    // who swaps pub/box for a link to a folder only root may enter, or puts
    // a folder or link of its own in place of the icons: before the
    // maintenance tool installs the component, or before the purge undoes
    // it. Nothing in the root-only folder is made, changed or removed, and
    // none of its bytes reach the target or the icon folder.
    void belowOpenFolder()
    {
        QFETCH(QString, component);
        QFETCH(QString, swap);
        QFETCH(bool, atPurge);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));

        QTemporaryDir dir(m_root.filePath(QStringLiteral("open-XXXXXX")));
        // QTemporaryDir gives access to its owner alone, and the ordinary user has to pass through
        // this folder to reach pub/ in the target.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString victim = dir.filePath(QStringLiteral("victim"));
        const QString vroot = victim + QStringLiteral("/vroot");
        // A shortcut's folder where an undo would remove it, none where the
        // tool's perform would make it.
        for (const char *name : { "conf.ini", "f.desktop", "sub/f.lnk" }) {
            // The names repeat those in the steps' paths, so once pub/box is a link to vroot,
            // pub/box/conf.ini leads to a file that exists in the root-only folder.
            if (atPurge || QLatin1String(name) != QLatin1String("sub/f.lnk"))
                QVERIFY(writeFile(vroot + QLatin1Char('/') + QLatin1String(name), scRootOnly));
        }
        // Closing the outer folder is enough to keep the ordinary user from everything in it,
        // while a step that runs as root and follows the link could still get there.
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0700), 0);
        const QStringList victimBefore = describeTree(victim);
        const QString icons = QStringLiteral("/usr/local/share/icons/") + m_iconFolder;
        // The icon folder lies outside the temporary folders, so nothing else here would remove it
        // when a check fails.
        const auto removeIcons = qScopeGuard([&icons] { QDir(icons).removeRecursively(); });

        const QString target = dir.filePath(QStringLiteral("Prod"));
        QString output;
        QVERIFY2(install(m_repository, target, atPurge ? component : QStringLiteral("boxed"), &output) == 0,
                 qPrintable(output.right(3000)));
        const QString pub = target + QStringLiteral("/pub");
        if (swap == QLatin1String("box")) {
            QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && mv box gone && ln -s \"$1\" box"), { pub, vroot }), 0);
        } else if (swap == QLatin1String("linked icons")) {
            // Counts on the installed step having moved icons out of pub/ already. If the folder
            // still stood there, ln would try to make the link inside it instead.
            QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && ln -s \"$1\" icons"), { pub, vroot }), 0);
        } else {
            // Moves icons aside if it is still there, then builds the same subfolder name that the
            // product ships. It holds a file of the user's own and a link to the root-only
            // conf.ini, so that both a foreign file and linked content would show up if taken
            // along.
            QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && { ! test -e icons || mv icons gone; } && "
                "mkdir -p \"icons/$2/apps\" && echo theirs > \"icons/$2/apps/theirs.png\" && "
                "ln -s \"$1/conf.ini\" \"icons/$2/apps/secret.png\""), { pub, vroot, m_iconFolder }), 0);
        }

        // The exit code is checked only for a timeout. Whether the run succeeds or refuses is left
        // open, and the checks below look at what it left on disk.
        const int exitCode = atPurge
            ? tool(target, { QStringLiteral("--confirm-command"), QStringLiteral("purge") }, &output)
            : tool(target, { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(m_repository).toString(),
                             QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                             QStringLiteral("install"), component }, &output);
        QVERIFY2(exitCode >= 0, "the run did not end in time");

        QCOMPARE(describeTree(victim), victimBefore);
        for (const QString &folder : { target, icons }) {
            QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                // Links are passed over because reading through one that the user made would show
                // the root-only bytes without a copy existing. The comparison is with the whole
                // file, so it finds a plain copy and not the text embedded in a larger file.
                QVERIFY2(it.fileInfo().isSymLink() || readFile(path) != scRootOnly, qPrintable(path));
            }
        }
        if (component == QLatin1String("cfgicons") && !atPurge)
            QVERIFY(!QFileInfo::exists(icons + QStringLiteral("/apps/theirs.png")));
    }

    // Root's steps on files of the product that only root may read: what
    // they keep of the earlier content, in the maintenance tool's data file
    // or beside the files, no other user reads, while another user's list,
    // search and check for updates of the installation work as before. The
    // removal puts the earlier content back and leaves nothing of what was
    // kept.
    void rootOnlyValues()
    {
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));
        // Not called dir as in the other tests, because dir() is needed below to describe the etc
        // folder of the archive.
        QTemporaryDir work(m_root.filePath(QStringLiteral("secret-XXXXXX")));
        QCOMPARE(::chmod(QFile::encodeName(work.path()).constData(), 0755), 0);
        const QString repository = work.filePath(QStringLiteral("repository"));
        const QStringList kinds { QStringLiteral("Settings"), QStringLiteral("GlobalConfig"),
                                  QStringLiteral("AppendFile"), QStringLiteral("PrependFile"),
                                  QStringLiteral("CreateDesktopEntry") };
        QList<FixtureEntry> files { dir(QStringLiteral("etc")) };
        QByteArray steps;
        // For "Settings" this ships etc/settings.ini with mode 0600 and the line "k=root-only
        // Settings", then adds a step on that file. AppendFile and PrependFile, told by the ending
        // "File", take a path and a text; the other kinds take their usual arguments.
        for (const QString &kind : kinds) {
            const QString name = QStringLiteral("etc/") + kind.toLower() + QStringLiteral(".ini");
            files.append(file(name, "[g]\nk=root-only " + kind.toUtf8() + '\n', 0600));
            const QString path = QStringLiteral("@TargetDir@/") + name;
            steps += operationXml(kind, kind.endsWith(QLatin1String("File"))
                                            ? QStringList { path, QStringLiteral("NEW\n") }
                                            : KarvoTest::configStepArguments(kind, path));
        }
        QCOMPARE(KarvoTest::writeArchiveComponent(repository, QStringLiteral("secrets"), files), QString());
        QCOMPARE(KarvoTest::writeArchiveComponent(repository, QStringLiteral("steps"),
                                                  { file(QStringLiteral("doc/steps"), "doc") }),
                 QString());
        // The files and the steps sit in separate components, so removing "steps" undoes the
        // changes while "secrets" stays installed and its files can still be examined.
        QVERIFY(writeFile(repository + QStringLiteral("/Updates.xml"),
                          catalogue(KarvoTest::archivePackageUpdate("secrets")
                                    + packageWithSteps("steps", steps, "secrets"))));
        const QString target = work.filePath(QStringLiteral("Prod"));
        QString output;
        QVERIFY2(install(repository, target, QStringLiteral("steps"), &output) == 0, qPrintable(output.right(3000)));
        const QString etc = target + QStringLiteral("/etc");
        const QStringList installed = describeEntries(etc);

        // Option -a searches binary files as text, and -s silences files the user cannot open. The
        // leading "!" turns the status round: a match makes the script fail, while no match, or
        // only unreadable files, gives 0.
        QCOMPARE(asNobody(QStringLiteral("! grep -r -a -q -s root-only \"$0\""), { target }), 0);
        const QString home = work.filePath(QStringLiteral("nobody"));
        QVERIFY(QDir().mkpath(home));
        QCOMPARE(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
        const QStringList repositoryOption { QStringLiteral("--set-temp-repository"),
                                             QUrl::fromLocalFile(repository).toString() };
        // Only the last two commands are given the repository; the list is expected to work from
        // the installation alone, and its output has to name the component.
        for (const QStringList &command : { QStringList { QStringLiteral("list") },
                                            repositoryOption + QStringList { QStringLiteral("search"), QStringLiteral(".") },
                                            repositoryOption + QStringList { QStringLiteral("check-updates") } }) {
            QProcess process;
            KarvoTest::startTool(&process, m_asNobody.first(), home,
                                 m_asNobody.mid(1) + QStringList(target + QLatin1Char('/') + scTool) + command);
            QVERIFY2(KarvoTest::finishRun(&process, RunWait, &output) == 0, qPrintable(output.right(3000)));
            if (command.contains(QLatin1String("list")))
                QVERIFY2(output.contains(QLatin1String("name=\"steps\"")), qPrintable(output.right(3000)));
        }
        // Commands that only look at the installation must not touch the files or their modes.
        QCOMPARE(describeEntries(etc), installed);

        QVERIFY2(tool(target, { QStringLiteral("--confirm-command"), QStringLiteral("remove"), QStringLiteral("steps") },
                      &output) == 0,
                 qPrintable(output.right(3000)));
        // Built from the shipped data instead of a snapshot, in the form of describeEntries():
        // "settings.ini file 5b675d0a", the rest of the content in hex, then " 100600". As the
        // whole lists are compared, a kept copy left beside the files would fail the test too.
        QStringList restored;
        for (const FixtureEntry &entry : std::as_const(files)) {
            // The etc folder itself is left out because describeEntries() lists what lies below
            // the folder it is given.
            if (entry.type == FixtureEntry::File)
                restored.append(QFileInfo(entry.path).fileName() + QStringLiteral(" file ")
                                + QString::fromLatin1(entry.data.toHex()) + QStringLiteral(" 100600"));
        }
        // The files were added in the order of kinds, beginning with settings.ini, whereas the
        // snapshot is sorted and begins with appendfile.ini.
        restored.sort();
        QCOMPARE(describeEntries(etc), restored);
    }

private:
    // Parent of the temporary folders that the tests make; it is removed with its content when the
    // test object is destroyed.
    QTemporaryDir m_root;
    QString m_installer;
    // The first element is the program and the rest its leading arguments; the command to run as
    // the ordinary user is appended to them.
    QStringList m_asNobody;
    QString m_noNobody;
    QString m_repository;
    // Names the icon subfolder both in the archive and in the system's icon folder. Its random
    // part lets the clean-up delete that folder whole without touching icons of others.
    QString m_iconFolder;
};

KARVO_TEST(tst_ConfigSteps)

#include "tst_configsteps.moc"
