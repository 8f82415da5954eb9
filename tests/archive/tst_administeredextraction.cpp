#include "archiveinstaller.h"
#include "archivetables.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "rootgroupuser.h"
#include "testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;

namespace {

constexpr uid_t Nobody = 65534;
constexpr int Tries = 3;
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

// Holds an exclusive lock on the folder, which reading it allows.
const char scLockHolder[] = R"(
import fcntl, os, sys, time
descriptor = os.open(sys.argv[1], os.O_RDONLY)
fcntl.flock(descriptor, fcntl.LOCK_EX)
print('locked', flush=True)
time.sleep(600)
)";

enum class Swap { NewTarget, ExistingTarget, PlantedLink };
// How the user who swaps may change the target's parent.
enum class Changer { Owner, AclGrant, RootGroupMember };

bool chownTo(const QString &path, uid_t user)
{
    return ::lchown(QFile::encodeName(path).constData(), user, user) == 0;
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

uid_t ownerOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_uid : uid_t(-1);
}

QString userText(uid_t user)
{
    const passwd *entry = ::getpwuid(user);
    return QStringLiteral("user ") + (entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(user));
}

bool waitForLine(QProcess *process, const QByteArray &line)
{
    while (process->waitForReadyRead(30000)) {
        if (process->readLine().trimmed() == line)
            return true;
    }
    return false;
}

void stop(QProcess *process)
{
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished();
    }
}

} // namespace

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
                QString *output, const QStringList &command = QStringList())
    {
        QProcess process;
        KarvoTest::startInstall(&process, m_installer, home, target, m_repository, component,
                                command);
        const bool finished = process.waitForFinished(InstallWait);
        stop(&process);
        *output = QString::fromLocal8Bit(process.readAll());
        return finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString home(const QString &name)
    {
        return m_root.filePath(QStringLiteral("home-") + name);
    }

private slots:
    void initTestCase()
    {
        QString reason;
        m_asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        // The system's, which the ordinary user can run.
        m_python = QStandardPaths::findExecutable(QStringLiteral("python3"),
            { QStringLiteral("/usr/bin"), QStringLiteral("/bin") });
        if (m_python.isEmpty())
            QSKIP("The swaps and locks of the ordinary user need the system's python3.");
        m_setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
        QVERIFY(m_root.isValid());
        QVERIFY(setMode(m_root.path(), 0755));

        const QString installerDir = m_root.filePath(QStringLiteral("installer"));
        QVERIFY(QDir().mkpath(installerDir));
        QVERIFY(KarvoTest::writeOnlineInstaller(installerDir, &m_installer));
        QVERIFY(setMode(m_installer, 0755));

        m_repository = m_root.filePath(QStringLiteral("repository"));
        QList<FixtureEntry> big;
        for (int i = 0; i < BigEntries; ++i)
            big.append(file(QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0')), "x"));
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("big"), big), QString());
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("small"),
                     { file(QStringLiteral("small.txt"), "small") }), QString());
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("nested"),
                     { file(QStringLiteral("shared/x"), "nested") }), QString());
        QVERIFY(KarvoTest::writeFile(m_repository + QStringLiteral("/Updates.xml"),
            "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
            "<ApplicationVersion>1.0</ApplicationVersion>"
            + KarvoTest::archivePackageUpdate("big") + KarvoTest::archivePackageUpdate("small")
            + KarvoTest::archivePackageUpdate("nested") + "</Updates>"));
    }

    void swappedTarget_data()
    {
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

        QStringList asChanger = m_asNobody;
        uid_t changerUser = Nobody;
        QString changerText = userText(Nobody);
        std::unique_ptr<KarvoTest::RootGroupUser> member;
        if (changer == Changer::RootGroupMember) {
            member = std::make_unique<KarvoTest::RootGroupUser>(
                KarvoTest::RootGroupUser::Membership::PrimaryGroup);
            if (!member->isValid())
                QSKIP(qPrintable(member->failure()));
            asChanger = member->command();
            changerUser = member->uid();
            changerText = QStringLiteral("group ") + QString::fromLocal8Bit(::getgrgid(0)->gr_name);
        }
        if (changer == Changer::AclGrant && m_setfacl.isEmpty())
            QSKIP("The ACL row needs setfacl (Debian's acl).");

        for (int attempt = 0; attempt < Tries; ++attempt) {
            QTemporaryDir dir(m_root.filePath(QStringLiteral("swap-XXXXXX")));
            QVERIFY(setMode(dir.path(), 0755));
            const QString secret = dir.filePath(QStringLiteral("secret"));
            QVERIFY(KarvoTest::writeFile(secret + QStringLiteral("/keep"), "keep"));
            QVERIFY(setMode(secret, 0700));
            const QString parent = dir.filePath(QStringLiteral("p"));
            QVERIFY(QDir().mkpath(parent));
            if (changer == Changer::Owner)
                QVERIFY(chownTo(parent, Nobody));
            if (changer == Changer::AclGrant) {
                QVERIFY(setMode(parent, 0755));
                QCOMPARE(QProcess::execute(m_setfacl, { QStringLiteral("-m"),
                    QStringLiteral("u:%1:rwx").arg(Nobody), parent }), 0);
            }
            if (changer == Changer::RootGroupMember)
                QVERIFY(setMode(parent, 0775));
            const QString target = parent + QStringLiteral("/Prod");
            const QString beside = parent + QStringLiteral("/elsewhere");
            const QString link = swap == Swap::PlantedLink ? target : beside;
            QVERIFY(QFile::link(secret, link));
            QVERIFY(chownTo(link, changerUser));
            if (swap == Swap::ExistingTarget)
                QVERIFY(QDir().mkpath(target));
            const QStringList secretBefore = describeTree(secret);
            const QStringList parentBefore = describeTree(parent);

            QProcess swapper;
            const auto stopSwapper = qScopeGuard([&swapper] { stop(&swapper); });
            if (swap != Swap::PlantedLink) {
                swapper.start(asChanger.first(), asChanger.mid(1) + QStringList {
                    m_python, QStringLiteral("-c"), QString::fromLatin1(scSwapper),
                    target, beside });
                QVERIFY(waitForLine(&swapper, "ready"));
            }

            QString output;
            const int exitCode = install(target, QStringLiteral("big"),
                                         home(QStringLiteral("swap")), &output);
            QCOMPARE(describeTree(secret).size(), secretBefore.size());
            QCOMPARE(describeTree(secret), secretBefore);
            QCOMPARE(describeTree(parent), parentBefore);
            const QString refusal = QStringLiteral("Cannot install into \"%1\": \"%2\" can be "
                "changed by %3.").arg(target, parent, changerText);
            QVERIFY2(output.contains(refusal), qPrintable(output.right(2000)));
            QCOMPARE(exitCode, 1);
        }
    }

    // The owner of a folder inside the target may not have root write
    // through it.
    void foreignFolderInside()
    {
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
        // A failed operation asks whether to retry, which the run declines.
        QCOMPARE(exitCode, 3);
    }

    // A lock on the target that another user holds never delays the install.
    void foreignLock()
    {
        const QString target = m_root.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(setMode(target, 0755));
        QProcess holder;
        const auto stopHolder = qScopeGuard([&holder] { stop(&holder); });
        holder.start(m_asNobody.first(), m_asNobody.mid(1) + QStringList {
            m_python, QStringLiteral("-c"), QString::fromLatin1(scLockHolder), target });
        QVERIFY(waitForLine(&holder, "locked"));

        QString output;
        QCOMPARE(install(target, QStringLiteral("small"), home(QStringLiteral("locked")), &output), 0);
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/small.txt")), QByteArray("small"));
        QCOMPARE(holder.state(), QProcess::Running);
    }

    void allowedTargets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("asNobody");
        QTest::newRow("below /opt") << QStringLiteral("/opt/tolvane-test-")
                + QUuid::createUuid().toString(QUuid::Id128).left(12) << false;
        QTest::newRow("new folder below a sticky folder") << QStringLiteral("sticky/new") << false;
        QTest::newRow("the ordinary user's own folder") << QStringLiteral("own/Prod") << true;
    }

    // Relative targets lie in this test's folder.
    void allowedTargets()
    {
        QFETCH(QString, target);
        QFETCH(bool, asNobody);

        const bool inOpt = target.startsWith(QLatin1String("/opt/"));
        if (inOpt && !QFileInfo(QStringLiteral("/opt")).isDir())
            QSKIP("There is no /opt here.");
        const auto removeOpt = qScopeGuard([&] {
            if (inOpt)
                QDir(target).removeRecursively();
        });
        const QString sticky = m_root.filePath(QStringLiteral("sticky"));
        QVERIFY(QDir().mkpath(sticky));
        QVERIFY(setMode(sticky, 01777));
        const QString own = m_root.filePath(QStringLiteral("own"));
        QVERIFY(QDir().mkpath(own));
        QVERIFY(chownTo(own, Nobody));
        if (!inOpt)
            target = m_root.filePath(target);
        QTemporaryDir runHome(m_root.filePath(QStringLiteral("home-XXXXXX")));
        if (asNobody)
            QVERIFY(chownTo(runHome.path(), Nobody));

        QString output;
        const int exitCode = install(target, QStringLiteral("small"), runHome.path(), &output,
                                     asNobody ? m_asNobody : QStringList());
        QVERIFY2(exitCode == 0, qPrintable(output.right(2000)));
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/small.txt")), QByteArray("small"));
        QCOMPARE(ownerOf(target + QStringLiteral("/small.txt")), asNobody ? Nobody : uid_t(0));
    }

private:
    QTemporaryDir m_root;
    QStringList m_asNobody;
    QString m_installer;
    QString m_repository;
    QString m_python;
    QString m_setfacl;
};

KARVO_TEST(tst_AdministeredExtraction)

#include "tst_administeredextraction.moc"
