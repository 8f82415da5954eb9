/*
 * Runs OwnershipCheck on real folders as root, in two data-driven tests. One gives a folder an
 * owner, a mode and perhaps an ACL, settles who belongs to root's group, and compares the exact
 * refusal text. The other has a two-level target made and reads back the type, owner and mode of
 * both levels. initTestCase comes first and skips the whole class without effective user id 0 or
 * setfacl, so the tests can rely on chown working and on the path kept in m_setfacl.
 */
#include "rootgrouplock.h"
#include "rootgroupuser.h"
#include "testregistry.h"

#include <common/confinement/ownershipcheck.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

using KarvoTest::RootGroupUser;

namespace {

// Serves as a user id in "u:" entries and as a group id in "g:" entries. ACLs are set by number,
// so neither id needs a name on the machine.
constexpr uid_t Nobody = 65534;

// How root's group gets a member for a row. None takes a RootGroupLock; the other two create a
// RootGroupUser with the matching membership.
enum class RootGroupMember { None, PrimaryGroup, GroupEntry };

QString userName(uid_t user)
{
    // The entry lies in storage that a later lookup may overwrite, so the name is copied at once.
    // An id without an account gives its digits.
    const passwd *entry = ::getpwuid(user);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(user);
}

QString groupName(gid_t group)
{
    // The parameter hides the type of the same name, so the struct keyword is needed here.
    const struct group *entry = ::getgrgid(group);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(group);
}

} // namespace

// Lets addColumn and QFETCH carry the enum in a QVariant. The macro specializes a Qt template, so
// it stands outside the anonymous namespace.
Q_DECLARE_METATYPE(RootGroupMember)

// With administrator rights, a folder on the way that another user can
// change is refused, whether the mode, an ACL or a member of root's group
// lets them.
class tst_OwnershipCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("The check judges folders only with administrator rights.");
        m_setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
        if (m_setfacl.isEmpty())
            QSKIP("The ACL rows need setfacl (Debian's acl).");
    }

    void changedBy_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("acl"); // for setfacl -m, empty for none
        QTest::addColumn<RootGroupMember>("member");
        QTest::addColumn<uid_t>("user"); // whom the work is done for
        QTest::addColumn<QString>("changer"); // empty when the folder passes

        // Names are looked up rather than written out, since systems name the same id differently
        // and the error text is compared whole.
        const QString nobody = QStringLiteral("user ") + userName(Nobody);
        const QString nogroup = QStringLiteral("group ") + groupName(Nobody);
        const QString rootGroup = QStringLiteral("group ") + groupName(0);
        const auto none = RootGroupMember::None;
        QTest::newRow("mode 0755") << 0755 << QString() << none << uid_t(0) << QString();
        // No mask is given, so setfacl computes one as the union of the group and named entries:
        // r-x and rwx give rwx, and the entry takes full effect.
        QTest::newRow("ACL: another user may write") << 0755 << QStringLiteral("u:%1:rwx").arg(Nobody)
            << none << uid_t(0) << nobody;
        QTest::newRow("ACL: another user may read") << 0755 << QStringLiteral("u:%1:rx").arg(Nobody)
            << none << uid_t(0) << QString();
        // The mask caps named entries: rwx under r-x leaves r-x, so this user cannot write.
        QTest::newRow("ACL: another user's write masked") << 0755
            << QStringLiteral("u:%1:rwx,m::rx").arg(Nobody) << none << uid_t(0) << QString();
        // The same ACL as in the refused row above, but the work is done for that very user, so
        // the folder passes.
        QTest::newRow("ACL: the user worked for may write") << 0755
            << QStringLiteral("u:%1:rwx").arg(Nobody) << none << Nobody << QString();
        QTest::newRow("ACL: root may write") << 0755 << QStringLiteral("u:0:rwx") << none << uid_t(0)
            << QString();
        QTest::newRow("ACL: another group may write") << 0755 << QStringLiteral("g:%1:rwx").arg(Nobody)
            << none << uid_t(0) << nogroup;
        QTest::newRow("ACL: root's group may write") << 0755 << QStringLiteral("g:0:rwx") << none
            << uid_t(0) << QString();
        // The ACL of the row before, now refused: write access for root's group matters once the
        // group has a member besides root.
        QTest::newRow("ACL: root's group with a member may write") << 0755
            << QStringLiteral("g:0:rwx") << RootGroupMember::GroupEntry << uid_t(0) << rootGroup;
        QTest::newRow("mode 0775, root's group alone") << 0775 << QString() << none << uid_t(0)
            << QString();
        QTest::newRow("mode 0775, a member in root's group entry") << 0775 << QString()
            << RootGroupMember::GroupEntry << uid_t(0) << rootGroup;
        QTest::newRow("mode 0775, an account whose group is root's") << 0775 << QString()
            << RootGroupMember::PrimaryGroup << uid_t(0) << rootGroup;
        // "g::" changes the owning group's own entry. With no named entries there is no mask, so
        // the folder ends up with mode 0775.
        QTest::newRow("ACL: owning group may write, root's group alone") << 0755
            << QStringLiteral("g::rwx") << none << uid_t(0) << QString();
        QTest::newRow("ACL: owning group may write, with a member") << 0755 << QStringLiteral("g::rwx")
            << RootGroupMember::PrimaryGroup << uid_t(0) << rootGroup;
    }

    // <dir>/p, root's, is judged on the way to <dir>/p/Prod.
    void changedBy()
    {
        QFETCH(int, mode);
        QFETCH(QString, acl);
        QFETCH(RootGroupMember, member);
        QFETCH(uid_t, user);
        QFETCH(QString, changer);

        // Both are declared at function level so that whichever is filled outlives the check at
        // the end. A failed RootGroupUser skips just this row.
        std::optional<KarvoTest::RootGroupLock> aloneInRootGroup;
        std::unique_ptr<RootGroupUser> rootGroupUser;
        if (member == RootGroupMember::None) {
            aloneInRootGroup.emplace();
        } else {
            rootGroupUser = std::make_unique<RootGroupUser>(member == RootGroupMember::PrimaryGroup
                ? RootGroupUser::Membership::PrimaryGroup : RootGroupUser::Membership::GroupEntry);
            if (!rootGroupUser->isValid())
                QSKIP(qPrintable(rootGroupUser->failure()));
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString parent = dir.filePath(QStringLiteral("p"));
        QVERIFY(QDir().mkdir(parent));
        // A new folder can take its group from a setgid parent and loses mode bits to the umask,
        // so owner, group and mode are set explicitly.
        QVERIFY(::chown(QFile::encodeName(parent).constData(), 0, 0) == 0);
        QVERIFY(::chmod(QFile::encodeName(parent).constData(), mode_t(mode)) == 0);
        // The ACL goes on last. A chmod after it would set the mask from the group bits, and 0755
        // would cut a named rwx entry to r-x.
        if (!acl.isEmpty()) {
            QCOMPARE(QProcess::execute(m_setfacl, { QStringLiteral("-m"), acl, parent }), 0);
        }

        // The target itself is never made; the message names it first and then the parent that was
        // found changeable.
        const QString target = parent + QStringLiteral("/Prod");
        const QString expected = changer.isEmpty() ? QString()
            : QStringLiteral("Cannot install into \"%1\": \"%2\" can be changed by %3.")
                  .arg(target, parent, changer);
        QCOMPARE(Karvo::OwnershipCheck::administeredTargetError(target, user), expected);
    }

    void createTarget_data()
    {
        QTest::addColumn<QString>("file"); // made below <dir> first, empty for none
        QTest::addColumn<QString>("error"); // %1 for <dir>, empty when the target is made

        QTest::newRow("two new levels") << QString() << QString();
        QTest::newRow("a file where a level goes") << QStringLiteral("new")
            << QStringLiteral("Cannot create directory \"%1/new/Prod\": Not a directory");
    }

    // <dir>/new/Prod is made, each level root's and writable by root alone
    // whatever the umask.
    void createTarget()
    {
        QFETCH(QString, file);
        QFETCH(QString, error);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Opening for writing creates the empty file, and the temporary QFile closes it at the end
        // of the statement.
        if (!file.isEmpty())
            QVERIFY(QFile(dir.filePath(file)).open(QIODevice::WriteOnly));
        const QString target = dir.filePath(QStringLiteral("new/Prod"));
        // With a umask of 0 nothing trims the modes asked for, so a level made with 0777 would
        // show. The old value is put back before the comparisons, because a failing one returns at
        // once and the umask is process-wide.
        const mode_t umask = ::umask(0);
        const QString result = Karvo::OwnershipCheck::createTarget(target, 0);
        ::umask(umask);

        QCOMPARE(result, error.isEmpty() ? QString() : error.arg(dir.path()));
        if (!error.isEmpty())
            return;
        // lstat does not follow links, so a link to a folder in place of a level fails the S_ISDIR
        // test.
        for (const QString &level : { dir.filePath(QStringLiteral("new")), target }) {
            struct stat status;
            QVERIFY(::lstat(QFile::encodeName(level).constData(), &status) == 0);
            QVERIFY(S_ISDIR(status.st_mode));
            QCOMPARE(status.st_uid, uid_t(0));
            // The mask 07777 keeps the set-id and sticky bits in the comparison: 02755 would fail
            // too.
            QCOMPARE(status.st_mode & 07777, mode_t(0755));
        }
    }

private:
    QString m_setfacl;
};

KARVO_TEST(tst_OwnershipCheck)

#include "tst_ownershipcheck.moc"
