/*
 * Runs a real installer as root against targets that a second user can change, or is changing at
 * that moment, and checks both the refusal text and that nothing was written where it should not
 * be. initTestCase builds two repositories, one of archive components and one of scripted ones,
 * and finds the tools for acting as the other user; the remaining tests depend on what it stores
 * in the members. A typical test prepares folders, starts a Python helper under the other user,
 * waits for the line that says it is in place, runs install() and then compares folder listings,
 * output and exit code. The last test covers targets that must still work.
 */
#include "archiveinstaller.h"
#include "archivetables.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "rootgroupuser.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <common/errors.h>

#include <memory>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;

namespace {

// Folders are handed to this user by number and the expected refusals name it, so the command in
// m_asNobody has to run as the same user.
constexpr uid_t Nobody = 65534;
// The swap races the unpacking and one run could miss the moment, so each row is repeated this
// often.
constexpr int Tries = 3;
// Enough files to keep the unpacking going while the swapper looks at the target about once a
// millisecond.
constexpr int BigEntries = 10000;
// Generous: an install of the small component takes a second or two.
constexpr int InstallWait = 120000;

// Exchanges the target with the link beside it once the target holds its
// first entry, as the owner of their folder may.
const char scSwapper[] = R"(
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
target, beside = sys.argv[1].encode(), sys.argv[2].encode()
print('ready', flush=True)
while True:
    try:
        if os.listdir(target):
            break
    except OSError:
        pass
    time.sleep(0.001)
if libc.renameat2(-100, target, -100, beside, 2) != 0:
    sys.exit(4)
print('swapped', flush=True)
time.sleep(600)
)";

// Plants a link or a folder of its own at a level once the installer has
// paused before making it.
const char scPlanter[] = R"(
import os, sys, time
marker, secret, level, what = sys.argv[1:5]
print('ready', flush=True)
while not os.path.exists(marker):
    time.sleep(0.001)
if what == 'link':
    os.symlink(secret, level)
else:
    os.mkdir(level)
print('planted', flush=True)
time.sleep(600)
)";

// A component without an archive that makes a folder and writes a file.
const QByteArray scNoArchiveScript = R"(function Component() {}
Component.prototype.createOperations = function() {
    component.createOperations();
    component.addOperation("Mkdir", "@TargetDir@/made");
    component.addOperation("AppendFile", "@TargetDir@/made/notes.txt", "appended");
}
)";

// A component whose archive goes beside the target, into "foreign".
const QByteArray scBesideScript = R"(function Component() {}
Component.prototype.createOperationsForArchive = function(archive) {
    component.addOperation("Extract", archive, "@TargetDir@/../foreign/x");
    return true;
}
)";

// Holds an exclusive lock on the folder, which reading it allows.
const char scLockHolder[] = R"(
import fcntl, os, sys, time
descriptor = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(descriptor, fcntl.LOCK_EX)
print('locked', flush=True)
time.sleep(600)
)";

// What stands at the target before the install: nothing, an empty folder, or already the link.
enum class Swap { NewTarget, ExistingTarget, PlantedLink };
// How the user who swaps may change the target's parent.
enum class Changer { Owner, AclGrant, RootGroupMember };

// Uses lchown so that a link changes hands itself; chown would follow it and give away the secret
// folder. The user's number also serves as the group.
bool chownTo(const QString &path, uid_t user)
{
    return ::lchown(QFile::encodeName(path).constData(), user, user) == 0;
}

// chmod sets the exact bits, sticky bit included, whereas the mode given on creation would be cut
// by the umask.
bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Yields uid_t(-1) when the path cannot be examined, which matches neither root nor Nobody, so a
// missing file fails the comparison. A link is reported with its own owner.
uid_t ownerOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_uid : uid_t(-1);
}

// Opens dir to everyone and makes in it "secret", a folder only root may
// enter, holding one file; its path, empty when that fails.
QString makeSecretFolder(const QString &dir)
{
    const QString secret = dir + QStringLiteral("/secret");
    // QTemporaryDir makes its folder for the owner alone, so it is opened first or the other user
    // could not reach anything below it. Writing the file also has to create the secret folder,
    // which is closed last.
    if (!setMode(dir, 0755) || !KarvoTest::writeFile(secret + QStringLiteral("/keep"), "keep")
            || !setMode(secret, 0700)) {
        return QString();
    }
    return secret;
}

// Builds the wording that the refusals use for a user, such as "user nobody", or "user 65534"
// where the system has no entry for the number.
QString userText(uid_t user)
{
    // The entry lives in storage that the next lookup may overwrite, so the name is copied out at
    // once.
    const passwd *entry = ::getpwuid(user);
    return QStringLiteral("user ") + (entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(user));
}

// Reads one line for each arrival of data, which suits helpers that print a line and then go
// quiet. The 30 seconds apply to each wait, not to the whole; a timeout or the end of the process
// gives false.
bool waitForLine(QProcess *process, const QByteArray &line)
{
    while (process->waitForReadyRead(30000)) {
        if (process->readLine().trimmed() == line)
            return true;
    }
    return false;
}

// Does nothing to a process that has ended or never started, so guards may call it in any case.
// Waiting after the kill reaps the process before its QProcess is destroyed.
void stop(QProcess *process)
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished();
    }
}

} // namespace

// Lets the enums travel through test data columns and QFETCH. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Swap)
Q_DECLARE_METATYPE(Changer)

// An installation with administrator rights writes through no folder that
// another user can change, and no lock that another user holds keeps it
// waiting; installs into folders of root's, or of the user's own, go on as
// before.
class tst_AdministeredExtraction : public QObject
{
    Q_OBJECT

private:
    // Runs the installer until it ends; its exit code, -1 when it did not
    // end in time, with its output in output.
    int install(const QString &target, const QString &component, const QString &home,
                QString *output, const QStringList &command = QStringList(),
                const QString &repository = QString())
    {
        QProcess process;
        // The command lets a test run the installer through another program: as another user, or
        // under env with extra variables. An empty repository stands for m_repository.
        KarvoTest::startInstall(&process, m_installer, home, target,
                                repository.isEmpty() ? m_repository : repository, component,
                                command);
        const bool finished = process.waitForFinished(InstallWait);
        // Ends an installer that ran out of time, so that the output read next is complete and a
        // blocked run leaves no process behind.
        stop(&process);
        *output = QString::fromLocal8Bit(process.readAll());
        // A crash or a timeout gives -1, which cannot be taken for the codes 0, 1 and 3 that the
        // tests expect.
        return finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Gives a folder below m_root, so it goes away with it. Repeated attempts of one test share
    // their home.
    QString home(const QString &name)
    {
        return m_root.filePath(QStringLiteral("home-") + name);
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase skips the tests of the whole class, so the checks for required
        // tools come before the costly fixtures.
        QString reason;
        m_asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        // The system's, which the ordinary user can run.
        m_python = QStandardPaths::findExecutable(QStringLiteral("python3"),
            { QStringLiteral("/usr/bin"), QStringLiteral("/bin") });
        if (m_python.isEmpty())
            QSKIP("The swaps and locks of the ordinary user need the system's python3.");
        // May stay empty; just the ACL row of swappedTarget needs it, and skips itself then.
        m_setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));

        m_repository = m_root.filePath(QStringLiteral("repository"));
        QList<FixtureEntry> big;
        // Pads the number to five digits, so 7 becomes f00007 and the last entry is f09999; no
        // name occurs twice.
        for (int i = 0; i < BigEntries; ++i)
            big.append(file(QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0')), "x"));
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("big"), big), QString());
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("small"),
                     { file(QStringLiteral("small.txt"), "small") }), QString());
        // Its one file lies in "shared", the folder that foreignFolderInside gives to the other
        // user beforehand.
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("nested"),
                     { file(QStringLiteral("shared/x"), "nested") }), QString());
        // The index has to name each of the three components written above, or the installer could
        // not be asked for them.
        QVERIFY(KarvoTest::writeFile(m_repository + QStringLiteral("/Updates.xml"),
            "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
            "<ApplicationVersion>1.0</ApplicationVersion>"
            + KarvoTest::archivePackageUpdate("big") + KarvoTest::archivePackageUpdate("small")
            + KarvoTest::archivePackageUpdate("nested") + "</Updates>"));

        // The scripted components start as source packages and pass through the repository
        // generator into a repository of their own, so tests that install them must pass
        // m_scriptRepository.
        const QString packages = m_root.filePath(QStringLiteral("script-packages"));
        QVERIFY(KarvoTest::writeFile(packages + QStringLiteral("/noarchive/meta/package.xml"),
            "<?xml version=\"1.0\"?>\n<Package><DisplayName>noarchive</DisplayName>"
            "<Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate>"
            "<Script>noarchive.qs</Script></Package>\n"));
        QVERIFY(KarvoTest::writeFile(packages + QStringLiteral("/noarchive/meta/noarchive.qs"),
                                     scNoArchiveScript));
        QVERIFY(KarvoTest::writeSourcePackage(packages, QStringLiteral("beside"),
            "<Script>beside.qs</Script>", { { QStringLiteral("beside.qs"), scBesideScript } }));
        m_scriptRepository = m_root.filePath(QStringLiteral("script-repository"));
        // The generator reports failure by throwing, and an exception must not leave a test slot;
        // it becomes an ordinary test failure with its message.
        try {
            KarvoTest::generateRepository(packages, m_scriptRepository);
        } catch (const Karvo::Error &error) {
            QFAIL(qPrintable(error.message()));
        }
    }

    void swappedTarget_data()
    {
        // The owner rows go through the three starting states of the target; the other two ways to
        // change the parent are tried with a new target alone.
        QTest::addColumn<Swap>("swap");
        QTest::addColumn<Changer>("changer");
        QTest::newRow("new target swapped while unpacking") << Swap::NewTarget << Changer::Owner;
        QTest::newRow("existing target swapped while unpacking") << Swap::ExistingTarget
                                                                 << Changer::Owner;
        QTest::newRow("link planted before the install") << Swap::PlantedLink << Changer::Owner;
        QTest::newRow("ACL grant, new target swapped while unpacking") << Swap::NewTarget
                                                                       << Changer::AclGrant;
        QTest::newRow("member of root's group, new target swapped while unpacking")
            << Swap::NewTarget << Changer::RootGroupMember;
    }

    // Root installs into <p>/Prod while a user who can change <p> exchanges
    // Prod with a link to a folder that only root may enter: its owner, a
    // user an ACL lets write, or a member of root's group where <p> is
    // root's and writable by its group.
    void swappedTarget()
    {
        QFETCH(Swap, swap);
        QFETCH(Changer, changer);

        // These defaults serve both the owner and the ACL rows, where Nobody does the swapping.
        // The group row replaces all three.
        QStringList asChanger = m_asNobody;
        uid_t changerUser = Nobody;
        QString changerText = userText(Nobody);
        std::unique_ptr<KarvoTest::RootGroupUser> member;
        if (changer == Changer::RootGroupMember) {
            // Held until the function returns, because each attempt runs its swapper through this
            // member's command.
            member = std::make_unique<KarvoTest::RootGroupUser>(
                KarvoTest::RootGroupUser::Membership::PrimaryGroup);
            if (!member->isValid())
                QSKIP(qPrintable(member->failure()));
            asChanger = member->command();
            changerUser = member->uid();
            // Here the refusal is expected to name the group, since the write permission of root's
            // group is what opens the parent.
            changerText = QStringLiteral("group ") + QString::fromLocal8Bit(::getgrgid(0)->gr_name);
        }
        if (changer == Changer::AclGrant && m_setfacl.isEmpty())
            QSKIP("The ACL row needs setfacl (Debian's acl).");

        // Each attempt starts over in a new folder, and the first failed check ends the test.
        for (int attempt = 0; attempt < Tries; ++attempt) {
            QTemporaryDir dir(m_root.filePath(QStringLiteral("swap-XXXXXX")));
            const QString secret = makeSecretFolder(dir.path());
            QVERIFY(!secret.isEmpty());
            const QString parent = dir.filePath(QStringLiteral("p"));
            QVERIFY(QDir().mkpath(parent));
            if (changer == Changer::Owner)
                QVERIFY(chownTo(parent, Nobody));
            if (changer == Changer::AclGrant) {
                // The mode leaves writing to root, so the ACL entry alone opens the folder. It
                // must be set before the entry is added: a later chmod would rewrite the ACL mask
                // and take the write permission away again.
                QVERIFY(setMode(parent, 0755));
                QCOMPARE(QProcess::execute(m_setfacl, { QStringLiteral("-m"),
                    QStringLiteral("u:%1:rwx").arg(Nobody), parent }), 0);
            }
            // The parent stays root's; the second 7 is what lets the group exchange names in it.
            if (changer == Changer::RootGroupMember)
                QVERIFY(setMode(parent, 0775));
            const QString target = parent + QStringLiteral("/Prod");
            const QString beside = parent + QStringLiteral("/elsewhere");
            // A planted link takes the target's own name. Otherwise it waits beside it, since an
            // exchange needs both names to exist.
            const QString link = swap == Swap::PlantedLink ? target : beside;
            QVERIFY(QFile::link(secret, link));
            QVERIFY(chownTo(link, changerUser));
            if (swap == Swap::ExistingTarget)
                QVERIFY(QDir().mkpath(target));
            // Taken once the setup is complete and before the swapper starts, so the parent's
            // listing already holds the link and any existing target.
            const QStringList secretBefore = describeTree(secret);
            const QStringList parentBefore = describeTree(parent);

            QProcess swapper;
            // Declared after the process, so it runs before the process is destroyed, also when a
            // failed check returns early. The helper would otherwise sleep on for ten minutes.
            const auto stopSwapper = qScopeGuard([&swapper] { stop(&swapper); });
            // With a planted link the exchange is already done, so no helper is needed.
            if (swap != Swap::PlantedLink) {
                swapper.start(asChanger.first(), asChanger.mid(1) + QStringList {
                    m_python, QStringLiteral("-c"), QString::fromLatin1(scSwapper),
                    target, beside });
                // Without this wait the install could be over before Python has started to watch.
                QVERIFY(waitForLine(&swapper, "ready"));
            }

            QString output;
            const int exitCode = install(target, QStringLiteral("big"),
                                         home(QStringLiteral("swap")), &output);
            // Comparing the counts first makes a failure show how many entries came through.
            QCOMPARE(describeTree(secret).size(), secretBefore.size());
            QCOMPARE(describeTree(secret), secretBefore);
            // An unchanged parent means that no Prod was created or filled. With no first entry to
            // see, the swapper does not swap either.
            QCOMPARE(describeTree(parent), parentBefore);
            const QString refusal = QStringLiteral("Cannot install into \"%1\": \"%2\" can be "
                "changed by %3.").arg(target, parent, changerText);
            QVERIFY2(output.contains(refusal), qPrintable(output.right(2000)));
            // Refusing the target itself ends with 1, unlike a failed operation, which ends with 3
            // in the tests below.
            QCOMPARE(exitCode, 1);
        }
    }

    // The owner of a folder inside the target may not have root write
    // through it.
    void foreignFolderInside()
    {
        // The target is root's and just the folder in it is foreign, so the refusal has to come
        // from the extraction and name the entry "shared/x".
        const QString target = m_root.filePath(QStringLiteral("inside"));
        const QString shared = target + QStringLiteral("/shared");
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(chownTo(shared, Nobody));

        QString output;
        const int exitCode = install(target, QStringLiteral("nested"), home(QStringLiteral("inside")),
                                     &output);
        QCOMPARE(describeTree(shared), QStringList());
        const QString refusal = QStringLiteral("Cannot extract \"shared/x\": \"%1\" can be changed "
                                               "by %2.").arg(shared, userText(Nobody));
        QVERIFY2(output.contains(refusal), qPrintable(output.right(2000)));
        // Nothing is read after the refusal without naming what it reads.
        QVERIFY2(!output.contains(QStringLiteral("\"\"")), qPrintable(output.right(2000)));
        // A failed operation asks whether to retry, which the run declines.
        QCOMPARE(exitCode, 3);
    }

    // A lock on the target that another user holds never delays the install.
    void foreignLock()
    {
        const QString target = m_root.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(target));
        // The other user must be able to open the folder for reading, which is enough to take the
        // lock.
        QVERIFY(setMode(target, 0755));
        QProcess holder;
        const auto stopHolder = qScopeGuard([&holder] { stop(&holder); });
        holder.start(m_asNobody.first(), m_asNobody.mid(1) + QStringList {
            m_python, QStringLiteral("-c"), QString::fromLatin1(scLockHolder), target });
        QVERIFY(waitForLine(&holder, "locked"));

        QString output;
        // An installer that waited for the lock would run into the time limit and give -1 here.
        QCOMPARE(install(target, QStringLiteral("small"), home(QStringLiteral("locked")), &output), 0);
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/small.txt")), QByteArray("small"));
        // The holder keeps the lock until it ends, so finding it still running shows that the lock
        // was held during the whole install.
        QCOMPARE(holder.state(), QProcess::Running);
    }

    void plantedMissingLevel_data()
    {
        QTest::addColumn<QString>("component");
        // Passed on to the planter script, which makes a link for "link" and a folder for anything
        // else.
        QTest::addColumn<QString>("plant");
        QTest::newRow("link, without an archive") << QStringLiteral("noarchive") << QStringLiteral("link");
        QTest::newRow("link, with an archive") << QStringLiteral("small") << QStringLiteral("link");
        QTest::newRow("folder, without an archive") << QStringLiteral("noarchive")
                                                    << QStringLiteral("folder");
    }

    // Root makes the missing levels of a target in a sticky folder, as /tmp
    // is, while the ordinary user plants the first of them: a link to a
    // folder only root may enter, or a folder of that user's. The shim holds
    // root's first creation of that level until the plant stands.
    void plantedMissingLevel()
    {
        // The steps are forced into one order: the planter reports ready, the installer reaches
        // the level and the shim creates the marker, the planter sees it and plants, the shim sees
        // the plant and lets the mkdir go on.
        QFETCH(QString, component);
        QFETCH(QString, plant);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("plant-XXXXXX")));
        const QString secret = makeSecretFolder(dir.path());
        QVERIFY(!secret.isEmpty());
        const QString sticky = dir.filePath(QStringLiteral("sticky"));
        QVERIFY(QDir().mkpath(sticky));
        // Anyone may create names here, but the sticky bit keeps users from renaming or removing
        // what belongs to others.
        QVERIFY(setMode(sticky, 01777));
        // The shim pauses at the first path that has this name as a component, so it must not
        // occur elsewhere; twelve random hex digits see to that.
        const QString name = QStringLiteral("planted-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString level = sticky + QLatin1Char('/') + name;
        // Two levels are missing, the planted one and Prod below it, so the installer has to
        // create the parent as well.
        const QString target = level + QStringLiteral("/Prod");
        const QString marker = dir.filePath(QStringLiteral("paused"));
        const QStringList secretBefore = describeTree(secret);

        QProcess planter;
        const auto stopPlanter = qScopeGuard([&planter] { stop(&planter); });
        planter.start(m_asNobody.first(), m_asNobody.mid(1) + QStringList { m_python,
            QStringLiteral("-c"), QString::fromLatin1(scPlanter), marker, secret, level, plant });
        QVERIFY(waitForLine(&planter, "ready"));

        QString output;
        // Running through env gives the variables to the installer without changing the test's own
        // environment. MKDIR_PAUSE_SHIM must be a string literal, because it is joined to the text
        // before it at compile time.
        const int exitCode = install(target, component, home(QStringLiteral("plant")), &output,
            { QStringLiteral("env"), QStringLiteral("LD_PRELOAD=" MKDIR_PAUSE_SHIM),
              QStringLiteral("MKDIR_PAUSE_NAME=") + name, QStringLiteral("MKDIR_PAUSE_MARKER=") + marker,
              QStringLiteral("MKDIR_PAUSE_UNTIL=") + level },
            component == QLatin1String("noarchive") ? m_scriptRepository : m_repository);
        // Without the marker there was no pause and no race, and the checks below would say
        // nothing about a plant made in between.
        QVERIFY2(QFileInfo::exists(marker), qPrintable(QStringLiteral("The installer never paused "
            "before making the level:\n") + output.right(2000)));
        QCOMPARE(describeTree(secret), secretBefore);
        // A planted folder must stay empty. For a link the listing of the secret folder above
        // covers this.
        if (plant == QLatin1String("folder"))
            QCOMPARE(describeTree(level), QStringList());
        // The folder blamed is the planted level, not the target below it.
        const QString refusal = QStringLiteral("Cannot install into \"%1\": \"%2\" can be changed "
                                               "by %3.").arg(target, level, userText(Nobody));
        QVERIFY2(output.contains(refusal), qPrintable(output.right(2000)));
        QCOMPARE(exitCode, 1);
    }

    // The extraction refuses a folder beside the target that another user
    // owns; what follows reads nothing without naming it.
    void foreignExtractionTarget()
    {
        QTemporaryDir dir(m_root.filePath(QStringLiteral("beside-XXXXXX")));
        // Leaves writing to root, so that the only folder another user can change is the one given
        // away below.
        QVERIFY(setMode(dir.path(), 0755));
        const QString foreign = dir.filePath(QStringLiteral("foreign"));
        QVERIFY(QDir().mkpath(foreign));
        QVERIFY(chownTo(foreign, Nobody));
        // Must be a direct child of dir: the component's script extracts to "../foreign/x" seen
        // from the target, which leads to the folder made above.
        const QString target = dir.filePath(QStringLiteral("target"));

        QString output;
        const int exitCode = install(target, QStringLiteral("beside"), home(QStringLiteral("beside")),
                                     &output, QStringList(), m_scriptRepository);
        QCOMPARE(describeTree(foreign), QStringList());
        // The message quotes the destination as the script wrote it, with "..", but names the
        // offending folder by its plain path.
        const QString refusal = QStringLiteral("Cannot install into \"%1\": \"%2\" can be changed "
            "by %3.").arg(target + QStringLiteral("/../foreign/x"), foreign, userText(Nobody));
        QVERIFY2(output.contains(refusal), qPrintable(output.right(2000)));
        // Collects the lines with an empty pair of quotes, so a failure shows just those and not
        // the whole output.
        const QStringList unnamed = output.split(QLatin1Char('\n')).filter(QStringLiteral("\"\""));
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));
        // A failed operation asks whether to retry, which the run declines.
        QCOMPARE(exitCode, 3);
    }

    void allowedTargets_data()
    {
        QTest::addColumn<QString>("base"); // empty for this test's folder
        QTest::addColumn<QString>("target"); // below base
        QTest::addColumn<QString>("component");
        QTest::addColumn<bool>("asNobody");
        // Some rows write into real system folders, so the name must not meet an existing one. The
        // rows share it, which works because each removes its folder before the next runs.
        const QString unique = QStringLiteral("tolvane-test-")
            + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QTest::newRow("below /opt") << QStringLiteral("/opt") << unique << QStringLiteral("small")
                                    << false;
        QTest::newRow("below /usr/local") << QStringLiteral("/usr/local") << unique
                                          << QStringLiteral("small") << false;
        QTest::newRow("new folder below /root") << QStringLiteral("/root") << unique
                                                << QStringLiteral("small") << false;
        QTest::newRow("two new levels below /tmp") << QStringLiteral("/tmp") << unique
            + QStringLiteral("/Prod") << QStringLiteral("small") << false;
        QTest::newRow("two new levels below /tmp, no archive") << QStringLiteral("/tmp") << unique
            + QStringLiteral("/Prod") << QStringLiteral("noarchive") << false;
        QTest::newRow("new folder below a sticky folder") << QString() << QStringLiteral("sticky/new")
                                                          << QStringLiteral("small") << false;
        QTest::newRow("the ordinary user's own folder") << QString() << QStringLiteral("own/Prod")
                                                        << QStringLiteral("small") << true;
    }

    void allowedTargets()
    {
        QFETCH(QString, base);
        QFETCH(QString, target);
        QFETCH(QString, component);
        QFETCH(bool, asNobody);

        // Not every system has all of these folders; a missing one skips its row.
        if (!base.isEmpty() && !QFileInfo(base).isDir())
            QSKIP(qPrintable(QStringLiteral("There is no %1 here.").arg(base)));
        // The topmost folder that the install creates: for "name/Prod" below /tmp this is
        // "/tmp/name", so that cleaning up leaves no empty level behind. It must be worked out
        // before target is made absolute.
        const QString made = (base.isEmpty() ? m_root.path() : base) + QLatin1Char('/')
            + target.section(QLatin1Char('/'), 0, 0);
        // Set up before anything is created, so a failed check cleans up too. Rows with an empty
        // base lie in m_root, which removes itself.
        const auto removeMade = qScopeGuard([&] {
            if (!base.isEmpty())
                QDir(made).removeRecursively();
        });
        // Both folders are prepared for every row, whether it uses them or not; mkpath also
        // succeeds when they exist already.
        const QString sticky = m_root.filePath(QStringLiteral("sticky"));
        QVERIFY(QDir().mkpath(sticky));
        QVERIFY(setMode(sticky, 01777));
        const QString own = m_root.filePath(QStringLiteral("own"));
        QVERIFY(QDir().mkpath(own));
        QVERIFY(chownTo(own, Nobody));
        // From here on target is absolute: "sticky/new" becomes that path below m_root.
        target = (base.isEmpty() ? m_root.path() : base) + QLatin1Char('/') + target;
        // A new home for each row, because one row runs as the other user, who could not write
        // into a home left by root.
        QTemporaryDir runHome(m_root.filePath(QStringLiteral("home-XXXXXX")));
        if (asNobody)
            QVERIFY(chownTo(runHome.path(), Nobody));

        QString output;
        const bool noArchive = component == QLatin1String("noarchive");
        const int exitCode = install(target, component, runHome.path(), &output,
                                     asNobody ? m_asNobody : QStringList(),
                                     noArchive ? m_scriptRepository : m_repository);
        QVERIFY2(exitCode == 0, qPrintable(output.right(2000)));
        // The scripted component leaves made/notes.txt, the archive one small.txt directly in the
        // target.
        const QString written = target + (noArchive ? QStringLiteral("/made/notes.txt")
                                                    : QStringLiteral("/small.txt"));
        QCOMPARE(KarvoTest::readFile(written), noArchive ? QByteArray("appended")
                                                         : QByteArray("small"));
        // The file must belong to whoever ran the installer; a missing file gives a value that
        // matches neither.
        QCOMPARE(ownerOf(written), asNobody ? Nobody : uid_t(0));
    }

private:
    QTemporaryDir m_root;
    // Program and leading arguments that run a command as the ordinary user; tests append the
    // rest.
    QStringList m_asNobody;
    QString m_installer;
    QString m_repository;
    // Holds "noarchive" and "beside"; the other components are in m_repository.
    QString m_scriptRepository;
    QString m_python;
    QString m_setfacl;
};

KARVO_TEST(tst_AdministeredExtraction)

#include "tst_administeredextraction.moc"
