#include "fixturefiles.h"
#include "operationsfixture.h"
#include "rebuiltoperation.h"
#include "testregistry.h"
#include "xdgenvironment.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using KarvoTest::createOperation;
using KarvoTest::readFile;
using KarvoTest::writeFile;

namespace {

// The owner, group and mode of the entry at path; empty when nothing is there.
QString ownership(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QString();
    return QStringLiteral("%1:%2:%3").arg(status.st_uid).arg(status.st_gid).arg(status.st_mode & 07777, 0, 8);
}

// Gives the folder at path the mode, and, where this process may, a group of
// its own, so that what is made again shows that it got them back.
bool prepareFolder(const QString &path, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    if (::geteuid() == 0 && ::chown(name.constData(), 0, 65534) != 0)
        return false;
    return ::chmod(name.constData(), mode) == 0;
}

} // namespace

// The product's own folders keep their owner, group and mode through a step
// and its undo: a folder that an undo makes again gets those it had, and a
// step that writes into an existing folder leaves them. Open (0777), sticky
// (1777) and private (0700) folders, at a rollback in the run that performed
// and at the undo of a later run.
class tst_RestoredFolders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    void folderModes_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("later");

        for (const char *operation : { "InstallIcons", "SimpleMoveFile", "Move", "Rmdir", "License" }) {
            for (const int mode : { 0777, 01777, 0700 }) {
                for (const bool later : { false, true }) {
                    // A rollback of Move finds the source kept in its folder,
                    // which stays.
                    if (!later && qstrcmp(operation, "Move") == 0)
                        continue;
                    QTest::addRow("%s, %o, %s", operation, mode, later ? "undone later" : "rolled back")
                        << QString::fromLatin1(operation) << mode << later;
                }
            }
        }
    }

    void folderModes()
    {
        QFETCH(QString, operation);
        QFETCH(int, mode);
        QFETCH(bool, later);

        const KarvoTest::XdgEnvironment environment;
        QVERIFY(environment.isValid());
        environment.setDataHome(environment.path(QStringLiteral("data")));
        const QString ops = environment.path(QStringLiteral("ops"));
        // Only the licence reads a core; without one the icons go below the
        // data home, as for a user.
        std::unique_ptr<Karvo::PackageManagerCore> licenseCore;
        if (operation == QLatin1String("License"))
            licenseCore = KarvoTest::createInstallerCore({ { QStringLiteral("TargetDir"), ops } });
        Karvo::PackageManagerCore *const core = licenseCore.get();

        // The folders the row watches, each made with the mode.
        QStringList folders;
        QStringList arguments;
        if (operation == QLatin1String("InstallIcons")) {
            QVERIFY(writeFile(ops + QStringLiteral("/icons/apps/logo.png"), "icon"));
            folders << ops + QStringLiteral("/icons") << ops + QStringLiteral("/icons/apps");
            arguments << folders.first();
        } else if (operation == QLatin1String("SimpleMoveFile") || operation == QLatin1String("Move")) {
            QVERIFY(writeFile(ops + QStringLiteral("/tpl/f.in"), "template"));
            folders << ops + QStringLiteral("/tpl");
            arguments << ops + QStringLiteral("/tpl/f.in") << ops + QStringLiteral("/f.conf");
        } else if (operation == QLatin1String("Rmdir")) {
            QVERIFY(QDir().mkpath(ops + QStringLiteral("/empty")));
            folders << ops + QStringLiteral("/empty");
            arguments << folders.first();
        } else {
            QVERIFY(writeFile(ops + QStringLiteral("/Licenses/README"), "readme"));
            folders << ops + QStringLiteral("/Licenses");
        }
        QStringList before;
        for (const QString &folder : std::as_const(folders)) {
            QVERIFY(prepareFolder(folder, mode_t(mode)));
            before << ownership(folder);
        }

        auto step = createOperation(operation, arguments, core);
        if (operation == QLatin1String("License"))
            step->setValue(QStringLiteral("licenses"), QVariantMap { { QStringLiteral("a.txt"), QStringLiteral("a") } });
        step->backup();
        QVERIFY2(step->performOperation(), qPrintable(step->errorString()));
        if (operation == QLatin1String("License"))
            QCOMPARE(ownership(folders.first()), before.first());
        // Another component's undo took the source's folder once it was empty.
        if (operation == QLatin1String("SimpleMoveFile") || operation == QLatin1String("Move")) {
            if (later)
                step = KarvoTest::rebuilt(*step, core);
            QVERIFY(QDir().rmdir(folders.first()));
        } else if (later) {
            // The licence's undo works from the folder it recorded, which the
            // saved form would otherwise take as one below this program's.
            if (core)
                core->setValue(QStringLiteral("TargetDir"), QStringLiteral("/nonexistent"));
            step = KarvoTest::rebuilt(*step, core);
        }
        for (const QString &folder : std::as_const(folders)) {
            if (operation != QLatin1String("License"))
                QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
        }

        QVERIFY2(step->undoOperation(), qPrintable(step->errorString()));
        QStringList after;
        for (const QString &folder : std::as_const(folders))
            after << ownership(folder);
        QCOMPARE(after, before);
        if (operation == QLatin1String("InstallIcons"))
            QCOMPARE(readFile(ops + QStringLiteral("/icons/apps/logo.png")), QByteArray("icon"));
        else if (operation == QLatin1String("SimpleMoveFile") || operation == QLatin1String("Move"))
            QCOMPARE(readFile(ops + QStringLiteral("/tpl/f.in")), QByteArray("template"));
        else if (operation == QLatin1String("License"))
            QCOMPARE(KarvoTest::tree(folders.first()), QStringList(QStringLiteral("README")));
    }
};

KARVO_TEST(tst_RestoredFolders)

#include "tst_restoredfolders.moc"
