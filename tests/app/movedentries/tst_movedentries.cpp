#include "archiveinstaller.h"
#include "archivetables.h"
#include "entrystate.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;
using KarvoTest::operationXml;
using KarvoTest::ownedEntries;
using KarvoTest::readFile;
using KarvoTest::warningLines;
using KarvoTest::writeFile;

namespace {

// An install or a removal of the small components takes a second or two.
constexpr int RunWait = 180000;
const QString scTool = QStringLiteral("linkedtool");
// Where icons go for root.
const QString scIcons = QStringLiteral("/usr/local/share/icons");

// Whether the one line of output that names path, in quotes, is the warning
// that names the entries of other users a run left.
bool namedOnce(const QString &output, const QString &path)
{
    const QStringList naming = output.split(QLatin1Char('\n')).filter(QLatin1Char('"') + path + QLatin1Char('"'));
    return naming.size() == 1 && naming.first().contains(QLatin1String("of other users left in place"));
}

// Those lines but for the failure a row provokes.
QStringList otherWarnings(const QString &output)
{
    QStringList lines = warningLines(output);
    lines.removeIf([](const QString &line) {
        return line.contains(QLatin1String("/missing")) || line.contains(QLatin1String("(fails."));
    });
    return lines;
}

} // namespace

// Root installs a product whose folders ops/o (0777) and ops/s (1777) are
// open to everyone, and whose steps move files from there into the part
// that only root may write. Another user's files there are never taken:
// SimpleMoveFile fails and is rolled back, InstallIcons installs the
// product's own icons and leaves the rest where it stands. The product's
// own folders that an undo makes again get back their owner and mode, and
// the folders its steps make are open to everyone whatever the umask.
class tst_MovedEntries : public QObject
{
    Q_OBJECT

private:
    int run(const QStringList &command, QString *output)
    {
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess process;
        KarvoTest::startTool(&process, command.first(), home.path(), command.mid(1));
        return KarvoTest::finishRun(&process, RunWait, output);
    }

    // Installs base into target with the installer.
    int installBase(const QString &target, QString *output)
    {
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess process;
        KarvoTest::startInstall(&process, m_installer, home.path(), target, m_repository, QStringLiteral("base"));
        return KarvoTest::finishRun(&process, RunWait, output);
    }

    // Runs the maintenance tool of target with the arguments.
    int tool(const QString &target, const QStringList &arguments, QString *output)
    {
        return run(QStringList(target + QLatin1Char('/') + scTool) + arguments, output);
    }

    // Installs the component into target with its maintenance tool.
    int toolInstall(const QString &target, const QString &component, QString *output)
    {
        return tool(target, { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(m_repository).toString(),
                              QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                              QStringLiteral("install"), component }, output);
    }

    bool isInstalled(const QString &target, const QString &component)
    {
        QString output;
        return tool(target, { QStringLiteral("list") }, &output) == 0
            && output.contains(QStringLiteral("name=\"%1\"").arg(component));
    }

    // A fresh target with base installed.
    QString baseTarget()
    {
        const QString target = m_root.filePath(QStringLiteral("row%1/Prod").arg(++m_rows));
        QString output;
        if (installBase(target, &output) != 0) {
            qWarning().noquote() << output.right(2000);
            return QString();
        }
        return target;
    }

    // The other user's entries in target outside its open folders.
    QStringList othersEntriesOutside(const QString &target, const QStringList &openFolders) const
    {
        QStringList found;
        QDirIterator it(target, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat status {};
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_uid != 65534)
                continue;
            bool inOpen = false;
            for (const QString &folder : openFolders)
                inOpen = inOpen || path.startsWith(target + QLatin1Char('/') + folder + QLatin1Char('/'));
            if (!inOpen)
                found.append(path);
        }
        return found;
    }

    // Writes the repository: base, which ships the open folders, the
    // templates' folders and the icon trees, and the components whose steps
    // move from there; each of those also with a component after it whose
    // step fails.
    QString writeRepository()
    {
        const QString o = m_iconPrefix + QLatin1Char('o');
        const QString s = m_iconPrefix + QLatin1Char('s');
        QByteArray packages;
        QString error = KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("base"), {
            dir(QStringLiteral("ops")), dir(QStringLiteral("ops/o"), 0777), dir(QStringLiteral("ops/s"), 01777),
            dir(QStringLiteral("ops/priv"), 0700), file(QStringLiteral("ops/priv/secret.txt"), "root-only", 0600),
            dir(QStringLiteral("app")), file(QStringLiteral("app/keep.txt"), "keep"),
            dir(QStringLiteral("Licenses"), 0777), file(QStringLiteral("Licenses/README"), "readme"),
            dir(QStringLiteral("ops/o/icons"), 0777), dir(QStringLiteral("ops/o/icons/") + o, 0777),
            dir(QStringLiteral("ops/o/icons/") + o + QStringLiteral("/apps"), 0700),
            file(QStringLiteral("ops/o/icons/") + o + QStringLiteral("/apps/prod.png"), "icon o"),
            dir(QStringLiteral("ops/s/icons"), 01777), dir(QStringLiteral("ops/s/icons/") + s, 01777),
            dir(QStringLiteral("ops/s/icons/") + s + QStringLiteral("/apps")),
            file(QStringLiteral("ops/s/icons/") + s + QStringLiteral("/apps/prod.png"), "icon s") });
        packages += KarvoTest::archivePackageUpdate("base");

        const auto add = [&](const QString &name, const QByteArray &body, const QByteArray &dependency) {
            if (error.isEmpty()) {
                error = KarvoTest::writeArchiveComponent(m_repository, name,
                    { file(QStringLiteral("doc/") + name, "doc") });
            }
            packages += KarvoTest::archivePackageUpdate(name.toUtf8(), dependency)
                .replace("</PackageUpdate>", body + "</PackageUpdate>");
            const QByteArray fails = "<Operations>"
                + operationXml(QStringLiteral("Copy"), { QStringLiteral("@TargetDir@/missing"),
                                                         QStringLiteral("@TargetDir@/never") })
                + "</Operations>";
            packages += KarvoTest::archivePackageUpdate("fails." + name.toUtf8(), name.toUtf8())
                .replace("</PackageUpdate>", fails + "</PackageUpdate>");
            if (error.isEmpty()) {
                error = KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("fails.") + name,
                    { file(QStringLiteral("doc/fails.") + name, "doc") });
            }
        };
        const auto steps = [](const QString &name, const QStringList &arguments) {
            return "<Operations>" + operationXml(name, arguments) + "</Operations>";
        };
        add(QStringLiteral("smoveapp"), steps(QStringLiteral("SimpleMoveFile"),
            { QStringLiteral("@TargetDir@/ops/o/s.txt"), QStringLiteral("@TargetDir@/app/s.txt") }), "base");
        add(QStringLiteral("smovepriv"), steps(QStringLiteral("SimpleMoveFile"),
            { QStringLiteral("@TargetDir@/ops/o/sm2-src.txt"), QStringLiteral("@TargetDir@/ops/priv/sm2.txt") }),
            "base");
        add(QStringLiteral("smovesticky"), steps(QStringLiteral("SimpleMoveFile"),
            { QStringLiteral("@TargetDir@/ops/s/sm3-src.txt"), QStringLiteral("@TargetDir@/ops/priv/sm3.txt") }),
            "base");
        add(QStringLiteral("iconso"), steps(QStringLiteral("InstallIcons"),
            { QStringLiteral("@TargetDir@/ops/o/icons") }), "base");
        add(QStringLiteral("iconss"), steps(QStringLiteral("InstallIcons"),
            { QStringLiteral("@TargetDir@/ops/s/icons") }), "base");
        // Steps that make folders for everyone, from a tree whose archive
        // lists no folder.
        const QString m = m_iconPrefix + QLatin1Char('m');
        packages += KarvoTest::archivePackageUpdate("formany", "base").replace("</PackageUpdate>", "<Operations>"
            + operationXml(QStringLiteral("Mkdir"), { QStringLiteral("@TargetDir@/share/lumen/plugins") })
            + operationXml(QStringLiteral("InstallIcons"), { QStringLiteral("@TargetDir@/mk/icons") })
            + operationXml(QStringLiteral("CreateLink"), { QStringLiteral("@TargetDir@/links/sub/f.txt"),
                                                           QStringLiteral("@TargetDir@/deep/a/f.txt") })
            + operationXml(QStringLiteral("Mkdir"), { QStringLiteral("@TargetDir@/copied") })
            + operationXml(QStringLiteral("CopyDirectory"), { QStringLiteral("@TargetDir@/deep/"),
                                                              QStringLiteral("@TargetDir@/copied/") })
            + "</Operations></PackageUpdate>");
        if (error.isEmpty()) {
            error = KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("formany"), {
                file(QStringLiteral("deep/a/f.txt")),
                file(QStringLiteral("mk/icons/") + m + QStringLiteral("/48x48/apps/prod.png"), "icon m") });
        }
        // The licence's text comes with the component's meta archive.
        if (error.isEmpty() && QDir().mkpath(m_repository + QStringLiteral("/lic"))) {
            error = writeFixtureArchive(m_repository + QStringLiteral("/lic/1.0meta.7z"),
                                        { file(QStringLiteral("lic/lic.txt"), "licence") });
        }
        add(QStringLiteral("lic"), "<Licenses><License name=\"lic\" file=\"lic.txt\"/></Licenses>", "base");
        if (!error.isEmpty())
            return error;
        if (!writeFile(m_repository + QStringLiteral("/Updates.xml"), "<Updates><ApplicationName>{AnyApplication}"
                "</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>" + packages + "</Updates>")) {
            return QStringLiteral("Cannot write the catalogue in ") + m_repository;
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        QString reason;
        m_asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));
        m_iconsExisted = QFileInfo::exists(scIcons);
        m_iconPrefix = QStringLiteral("tolvane-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12)
            + QLatin1Char('.');
        m_repository = m_root.filePath(QStringLiteral("repository"));
        QCOMPARE(writeRepository(), QString());
    }

    // The rows leave their installations in place: the system's icon
    // folder that the first of them made goes once empty.
    void cleanupTestCase()
    {
        if (!m_iconsExisted)
            QDir().rmdir(scIcons);
    }

    // The icons a row installed, also where it failed.
    void cleanup()
    {
        for (const char *folder : { "o", "s", "m" })
            QDir(scIcons + QLatin1Char('/') + m_iconPrefix + QLatin1String(folder)).removeRecursively();
    }

    void othersFileNotMoved_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("plant"); // run by the other user in the target; empty: root's own file

        QTest::newRow("the product's own file, into app/") << "smoveapp" << "ops/o/s.txt" << "app/s.txt" << QString();
        QTest::newRow("another user's file, into app/")
            << "smoveapp" << "ops/o/s.txt" << "app/s.txt" << "printf theirs > ops/o/s.txt && chmod 0666 ops/o/s.txt";
        QTest::newRow("another user's file, into ops/priv/")
            << "smovepriv" << "ops/o/sm2-src.txt" << "ops/priv/sm2.txt" << "printf theirs > ops/o/sm2-src.txt";
        QTest::newRow("a second name of another user's file, into ops/priv/")
            << "smovepriv" << "ops/o/sm2-src.txt" << "ops/priv/sm2.txt"
            << "mkdir ops/o/mine && printf theirs > ops/o/mine/t.txt && ln ops/o/mine/t.txt ops/o/sm2-src.txt";
        QTest::newRow("another user's file in a sticky folder, into ops/priv/")
            << "smovesticky" << "ops/s/sm3-src.txt" << "ops/priv/sm3.txt" << "printf theirs > ops/s/sm3-src.txt";
    }

    // SimpleMoveFile moves the product's own file, and never another user's
    // file, or a second name of one, into the folders only root may write:
    // the step fails before it moves anything, the component is rolled back,
    // their file stays where it was, as it was, never renamed, and so does
    // root's file at the target.
    void othersFileNotMoved()
    {
        QFETCH(QString, component);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(QString, plant);

        const QString prod = baseTarget();
        QVERIFY(!prod.isEmpty());
        const QString sourcePath = prod + QLatin1Char('/') + source;
        const QString targetPath = prod + QLatin1Char('/') + target;
        if (plant.isEmpty())
            QVERIFY(writeFile(sourcePath, "own"));
        else
            QCOMPARE(KarvoTest::runShellAs(m_asNobody, QStringLiteral("cd \"$0\" && ") + plant, { prod }), 0);
        const QStringList openBefore = ownedEntries(prod + QStringLiteral("/ops/o"))
            + ownedEntries(prod + QStringLiteral("/ops/s"));
        const QString targetFolder = QFileInfo(targetPath).path();
        if (!plant.isEmpty())
            QVERIFY(writeFile(targetPath, "kept"));
        const QStringList before { KarvoTest::entryIdentity(sourcePath), KarvoTest::entryIdentity(targetPath) };
        const auto entriesOf = [](const QString &folder) {
            return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        };
        const QStringList targetFolderBefore = entriesOf(targetFolder);

        QString output;
        const int exitCode = toolInstall(prod, component, &output);
        if (plant.isEmpty()) {
            QVERIFY2(exitCode == 0, qPrintable(output.right(2000)));
            QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
            QCOMPARE(readFile(targetPath), QByteArray("own"));
            QVERIFY(!QFileInfo::exists(sourcePath));
            QVERIFY2(tool(prod, { QStringLiteral("--confirm-command"), QStringLiteral("remove"), component },
                          &output) == 0, qPrintable(output.right(2000)));
            QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
            QCOMPARE(readFile(sourcePath), QByteArray("own"));
            QVERIFY(!QFileInfo::exists(targetPath));
            return;
        }
        QVERIFY2(exitCode > 0, qPrintable(output.right(2000)));
        QVERIFY2(output.contains(QStringLiteral("Cannot move file \"%1\" to \"%2\": it is another user's file")
                                     .arg(sourcePath, targetPath)),
                 qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QCOMPARE(ownedEntries(prod + QStringLiteral("/ops/o")) + ownedEntries(prod + QStringLiteral("/ops/s")),
                 openBefore);
        QCOMPARE((QStringList { KarvoTest::entryIdentity(sourcePath), KarvoTest::entryIdentity(targetPath) }), before);
        QCOMPARE(entriesOf(targetFolder), targetFolderBefore);
        QCOMPARE(othersEntriesOutside(prod, { QStringLiteral("ops/o"), QStringLiteral("ops/s") }), QStringList());
        QVERIFY(!isInstalled(prod, component));
    }

    void othersIconsLeft_data()
    {
        QTest::addColumn<bool>("rollback");

        QTest::newRow("installed and removed") << false;
        QTest::newRow("rolled back") << true;
    }

    // Another user's file, folder and link among the product's icons in the
    // open folder: InstallIcons installs the product's icon and leaves
    // theirs where they stand, named; its undo puts the product's icon back
    // in a folder with the mode it had, and theirs are as they were.
    void othersIconsLeft()
    {
        QFETCH(bool, rollback);

        const QString prod = baseTarget();
        QVERIFY(!prod.isEmpty());
        const QString source = prod + QStringLiteral("/ops/o/icons");
        const QString folder = source + QLatin1Char('/') + m_iconPrefix + QLatin1Char('o');
        QCOMPARE(KarvoTest::runShellAs(m_asNobody, QStringLiteral("cd \"$0\" && printf '#!/bin/sh\\n' > planted.sh "
            "&& chmod 0755 planted.sh && mkdir theirs && printf theirs > theirs/x.png "
            "&& ln -s ../../../priv/secret.txt evil.png"), { folder }), 0);
        const QStringList before = ownedEntries(source);
        const QString installed = scIcons + QLatin1Char('/') + m_iconPrefix + QLatin1Char('o');

        QString output;
        if (rollback) {
            QVERIFY2(toolInstall(prod, QStringLiteral("fails.iconso"), &output) > 0, qPrintable(output.right(2000)));
            QVERIFY(!isInstalled(prod, QStringLiteral("iconso")));
        } else {
            QVERIFY2(toolInstall(prod, QStringLiteral("iconso"), &output) == 0, qPrintable(output.right(2000)));
            QStringList installedEntries;
            for (const QString &entry : ownedEntries(installed))
                installedEntries << entry.section(QLatin1Char(' '), 0, 1).mid(installed.size());
            QCOMPARE(installedEntries, (QStringList { QStringLiteral(" 0"), QStringLiteral("/apps 0"),
                                                      QStringLiteral("/apps/prod.png 0") }));
            QCOMPARE(readFile(installed + QStringLiteral("/apps/prod.png")), QByteArray("icon o"));
            for (const char *name : { "planted.sh", "theirs", "evil.png" }) {
                QVERIFY2(output.contains(folder + QLatin1Char('/') + QLatin1String(name)),
                         qPrintable(warningLines(output).join(QLatin1Char('\n'))));
            }
            QCOMPARE(ownedEntries(folder), QStringList({
                QStringLiteral("%1 0 777 folder").arg(folder),
                QStringLiteral("%1/evil.png 65534 777 link to %2/ops/priv/secret.txt").arg(folder, prod),
                QStringLiteral("%1/planted.sh 65534 755 file 23212f62696e2f73680a").arg(folder),
                QStringLiteral("%1/theirs 65534 755 folder").arg(folder),
                QStringLiteral("%1/theirs/x.png 65534 644 file 746865697273").arg(folder) }));
            QVERIFY2(tool(prod, { QStringLiteral("--confirm-command"), QStringLiteral("remove"),
                                  QStringLiteral("iconso") }, &output) == 0,
                     qPrintable(output.right(2000)));
        }
        QCOMPARE(ownedEntries(source), before);
        QVERIFY(!QFileInfo::exists(installed));
        QCOMPARE(othersEntriesOutside(prod, { QStringLiteral("ops/o") }), QStringList());
    }

    void folderModes_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("rollback");
        QTest::addColumn<QString>("removedFirst"); // the product's own file that the row removes first

        for (const bool rollback : { false, true }) {
            const char *how = rollback ? "rolled back" : "removed";
            QTest::addRow("icons from an open folder, %s", how) << "iconso" << "ops/o/icons" << rollback << QString();
            QTest::addRow("icons from a sticky folder, %s", how) << "iconss" << "ops/s/icons" << rollback << QString();
            QTest::addRow("licence in an open folder, %s", how) << "lic" << "Licenses" << rollback << QString();
            QTest::addRow("licence in a shipped empty folder, %s", how) << "lic" << "Licenses" << rollback
                                                                       << "Licenses/README";
        }
    }

    // The product's own road: a component's icons from its open folders, or
    // its licence in an open licence folder that the product ships, empty
    // or not, removed or rolled back. The folders are as they were, each
    // with its owner and mode (0777, 1777 and 0700 among them), and no run
    // warns.
    void folderModes()
    {
        QFETCH(QString, component);
        QFETCH(QString, folder);
        QFETCH(bool, rollback);
        QFETCH(QString, removedFirst);

        const QString prod = baseTarget();
        QVERIFY(!prod.isEmpty());
        if (!removedFirst.isEmpty())
            QVERIFY(QFile::remove(prod + QLatin1Char('/') + removedFirst));
        const QString watched = prod + QLatin1Char('/') + folder;
        const QStringList before = ownedEntries(watched);

        QString output;
        if (rollback) {
            QVERIFY2(toolInstall(prod, QStringLiteral("fails.") + component, &output) > 0,
                     qPrintable(output.right(2000)));
            QVERIFY2(otherWarnings(output).isEmpty(), qPrintable(otherWarnings(output).join(QLatin1Char('\n'))));
        } else {
            QVERIFY2(toolInstall(prod, component, &output) == 0, qPrintable(output.right(2000)));
            QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
            if (component == QLatin1String("lic"))
                QCOMPARE(ownedEntries(watched).first(), before.first());
            QVERIFY2(tool(prod, { QStringLiteral("--confirm-command"), QStringLiteral("remove"), component },
                          &output) == 0,
                     qPrintable(output.right(2000)));
            QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        }
        QCOMPARE(ownedEntries(watched), before);
    }

    void iconsCannotGoBack_data()
    {
        QTest::addColumn<QString>("command");

        QTest::newRow("remove") << "remove";
        QTest::newRow("purge") << "purge";
    }

    // Another user's folder where InstallIcons took the product's icons
    // from: the icons cannot go back, and leave the system's icon folder all
    // the same. Their folder stays as it is, named; the run ends well.
    void iconsCannotGoBack()
    {
        QFETCH(QString, command);

        const QString prod = baseTarget();
        QVERIFY(!prod.isEmpty());
        QString output;
        QVERIFY2(toolInstall(prod, QStringLiteral("iconso"), &output) == 0, qPrintable(output.right(2000)));
        const QString installed = scIcons + QLatin1Char('/') + m_iconPrefix + QLatin1Char('o');
        QCOMPARE(readFile(installed + QStringLiteral("/apps/prod.png")), QByteArray("icon o"));
        const QString source = prod + QStringLiteral("/ops/o/icons");
        QVERIFY(!QFileInfo::exists(source));
        QCOMPARE(KarvoTest::runShellAs(m_asNobody, QStringLiteral("mkdir -p \"$0\" && printf theirs > \"$0/prod.png\""),
                                       { source + QLatin1Char('/') + m_iconPrefix + QStringLiteral("o/apps") }), 0);
        const QStringList planted = ownedEntries(source);

        const QStringList arguments = command == QLatin1String("remove")
            ? QStringList { QStringLiteral("--confirm-command"), command, QStringLiteral("iconso") }
            : QStringList { QStringLiteral("--confirm-command"), command };
        QVERIFY2(tool(prod, arguments, &output) == 0, qPrintable(output.right(2000)));
        QVERIFY2(!QFileInfo::exists(installed), qPrintable(ownedEntries(installed).join(QLatin1Char('\n'))));
        QCOMPARE(ownedEntries(source), planted);
        QVERIFY2(namedOnce(output, source), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        if (command == QLatin1String("remove"))
            QVERIFY(!isInstalled(prod, QStringLiteral("iconso")));
    }

    void iconsFolderMadeAgain_data()
    {
        QTest::addColumn<QString>("plant"); // run by the other user in ops/o/icons/<folder>/apps

        QTest::newRow("their folders") << QString();
        QTest::newRow("their folders and icon") << QStringLiteral("printf theirs > prod.png");
    }

    // Once the icons went back into the open folder with their component's
    // removal, another user sets the product's icon folder aside and makes
    // it again as theirs. A purge removes the product's own and leaves
    // theirs, whose folder it names once, as an entry inside the
    // installation.
    void iconsFolderMadeAgain()
    {
        QFETCH(QString, plant);

        const QString prod = baseTarget();
        QVERIFY(!prod.isEmpty());
        QString output;
        QVERIFY2(toolInstall(prod, QStringLiteral("iconso"), &output) == 0, qPrintable(output.right(2000)));
        QVERIFY2(tool(prod, { QStringLiteral("--confirm-command"), QStringLiteral("remove"), QStringLiteral("iconso") },
                      &output) == 0, qPrintable(output.right(2000)));
        const QString source = prod + QStringLiteral("/ops/o/icons");
        const QString apps = source + QLatin1Char('/') + m_iconPrefix + QStringLiteral("o/apps");
        QCOMPARE(readFile(apps + QStringLiteral("/prod.png")), QByteArray("icon o"));
        QCOMPARE(KarvoTest::runShellAs(m_asNobody, QStringLiteral("mv \"$0\" \"$0.gone\" && mkdir -p \"$1\" && cd \"$1\"")
                                           + (plant.isEmpty() ? QString() : QStringLiteral(" && ") + plant),
                                       { source, apps }), 0);
        const QStringList planted = ownedEntries(source);

        QVERIFY2(tool(prod, { QStringLiteral("--confirm-command"), QStringLiteral("purge") }, &output) == 0,
                 qPrintable(output.right(2000)));
        QCOMPARE(ownedEntries(source), planted);
        QVERIFY(!QFileInfo::exists(source + QStringLiteral(".gone")));
        QVERIFY2(!output.contains(QStringLiteral("outside the installation")), qPrintable(output.right(2000)));
        QVERIFY2(namedOnce(output, source), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
    }

    // Under a umask that keeps others out, the folders that steps make for
    // the installation still get rwxr-xr-x, as the target does: Mkdir's,
    // the icon folders, a link's folders, a copied tree's and the folders
    // an archive's entries need.
    void foldersForEveryone()
    {
        const QString prod = baseTarget();
        QVERIFY(!prod.isEmpty());
        QString output;
        const mode_t mask = ::umask(077);
        const int exitCode = toolInstall(prod, QStringLiteral("formany"), &output);
        ::umask(mask);
        QVERIFY2(exitCode == 0, qPrintable(output.right(2000)));
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));

        const QString icons = scIcons + QLatin1Char('/') + m_iconPrefix + QLatin1Char('m');
        QCOMPARE(readFile(icons + QStringLiteral("/48x48/apps/prod.png")), QByteArray("icon m"));
        QStringList folders { icons, icons + QStringLiteral("/48x48"), icons + QStringLiteral("/48x48/apps") };
        for (const char *folder : { "share", "share/lumen", "share/lumen/plugins", "deep", "deep/a", "links",
                                    "links/sub", "copied", "copied/a",
                                    "installerResources/formany" }) {
            folders.append(prod + QLatin1Char('/') + QLatin1String(folder));
        }
        QStringList notOpen;
        for (const QString &folder : std::as_const(folders)) {
            struct stat status {};
            if (::lstat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode)
                    || (status.st_mode & 07777) != 0755) {
                notOpen.append(QStringLiteral("%1 %2").arg(folder).arg(status.st_mode & 07777, 0, 8));
            }
        }
        QVERIFY2(notOpen.isEmpty(), qPrintable(notOpen.join(QLatin1Char('\n'))));
    }

private:
    QTemporaryDir m_root;
    QStringList m_asNobody;
    QString m_installer;
    QString m_repository;
    // Each icon tree's folder among the icons is this and "o" or "s".
    QString m_iconPrefix;
    bool m_iconsExisted = true;
    int m_rows = 0;
};

KARVO_TEST(tst_MovedEntries)

#include "tst_movedentries.moc"
