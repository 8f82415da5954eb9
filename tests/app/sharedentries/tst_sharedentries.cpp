#include "archiveinstaller.h"
#include "archivetables.h"
#include "entrystate.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "programrun.h"
#include "repositorywriter.h"
#include "testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;
using KarvoTest::failureLines;
using KarvoTest::operationXml;
using KarvoTest::readFile;
using KarvoTest::RepositoryWriter;
using KarvoTest::warningLines;

namespace {

// An install, update or removal of the small components takes a second or
// two.
constexpr int RunWait = 180000;
const QString scTool = QStringLiteral("linkedtool");
const QString scHost = QStringLiteral("lumen");
// The plugins that ship a file into the host's plugins/ and nothing else
// the host has.
const QStringList scFolderPlugins = { QStringLiteral("pluga"), QStringLiteral("plugc"), QStringLiteral("plugd") };

// Every entry below folder but the installer's own files, by its path from
// there.
QStringList entriesBelow(const QString &folder)
{
    return KarvoTest::productEntries(folder, scTool);
}

// The entry at path, a link itself: its inode, owner and what it is; the
// same text only for the very entry, as it was.
QString identityOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("nothing");
    return QStringLiteral("%1 %2 %3").arg(quint64(status.st_ino)).arg(status.st_uid)
        .arg(KarvoTest::entryState(path));
}

// The steps that set the key to the value in the host's settings files,
// conf/lumen.ini and conf/global.ini.
QByteArray settingSteps(const QString &key, const QString &value)
{
    return operationXml(QStringLiteral("Settings"), { QStringLiteral("path=@TargetDir@/conf/lumen.ini"),
            QStringLiteral("method=set"), QStringLiteral("key=") + key, QStringLiteral("value=") + value })
        + operationXml(QStringLiteral("GlobalConfig"), { QStringLiteral("@TargetDir@/conf/global.ini"), key, value });
}

} // namespace

// A host and its plugins share paths: the host's archive ships the folder
// its plugins' archives fill, a plugin writes a licence of the host's name
// and its keys into the host's settings files, a plugin deletes a file of
// the host's with each of its versions. A shared path stays until the last
// component that holds it goes, a licence the plugin replaced comes back
// with the host's text, and the updates and removals say nothing. Steps
// whose made entries the user deleted have nothing to undo and say
// nothing; another user's entry in the product's open licence folder is
// left and named once.
class tst_SharedEntries : public QObject
{
    Q_OBJECT

private:
    // Runs program with the arguments, as the row's user, in the work
    // folder's home; its exit code, -1 when it did not end in time.
    int run(const QString &work, const QString &program, const QStringList &arguments, QString *output)
    {
        QProcess process;
        const QStringList command = m_runAs + QStringList(program) + arguments;
        KarvoTest::startTool(&process, command.first(), work + QStringLiteral("/home"), command.mid(1));
        return KarvoTest::finishRun(&process, RunWait, output);
    }

    // Installs the components from the first repository into work's target.
    int install(const QString &work, const QStringList &components, QString *output)
    {
        return run(work, m_installer, QStringList { QStringLiteral("--root"), work + QStringLiteral("/target"),
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
            QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(m_repository).toString(),
            QStringLiteral("install") } + components, output);
    }

    // Runs the maintenance tool of work's target with the repository of the
    // version ("1.0" or "2.0") and the arguments, confirmed.
    int tool(const QString &work, const QString &version, const QStringList &arguments, QString *output)
    {
        const QString repository = version == QLatin1String("2.0") ? m_updates : m_repository;
        return run(work, work + QStringLiteral("/target/") + scTool, QStringList {
            QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command") } + arguments, output);
    }

    // A work folder for the row, given to the ordinary user when it runs as
    // one; empty when the row cannot run.
    QString workFolder(const QString &name, bool ordinary)
    {
        m_runAs.clear();
        if (ordinary && m_asNobody.isEmpty())
            return QString();
        const QString work = m_root.filePath(name);
        QDir().mkpath(work + QStringLiteral("/home"));
        QString reason;
        if (ordinary) {
            if (!KarvoTest::giveToOrdinaryUser(work, &reason) || !KarvoTest::giveToOrdinaryUser(work
                    + QStringLiteral("/home"), &reason)) {
                qWarning().noquote() << reason;
                return QString();
            }
            m_runAs = m_asNobody;
        }
        return work;
    }

    // Where the icons of work's installation go.
    QString iconFolder(const QString &work) const
    {
        return m_runAs.isEmpty() ? QStringLiteral("/usr/local/share/icons")
                                 : work + QStringLiteral("/home/XDG_DATA_HOME/icons");
    }

    // Makes the runs that follow see a folder of work's, empty at first, as
    // /usr/local/share, where root's runs put icons and desktop entries: a
    // machine where nothing has been put there yet. An ordinary user's runs
    // put them into their own XDG_DATA_HOME, which starts empty. That
    // folder; empty when root's runs cannot have a view of their own.
    QString systemShare(const QString &work)
    {
        if (!m_runAs.isEmpty())
            return work + QStringLiteral("/home/XDG_DATA_HOME");
        if (!noMountNamespace().isEmpty())
            return QString();
        const QString share = work + QStringLiteral("/share");
        QDir().mkpath(share);
        m_runAs = QStringList { QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                                QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("mount --bind \"$0\" /usr/local/share && exec \"$@\""), share };
        return share;
    }

    // Installs the components named in each entry of runs, one run each, the
    // first by the installer; every run ends well and says nothing.
    void installRuns(const QString &work, const QStringList &runs)
    {
        QString output;
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const QStringList components = runs.at(i).split(QLatin1Char(' '));
            const int exitCode = i == 0 ? install(work, components, &output)
                : tool(work, QStringLiteral("1.0"), QStringList(QStringLiteral("install")) + components, &output);
            QVERIFY2(exitCode == 0, failureLines(output).constData());
            QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        }
    }

    // Removes the components named in removed in one run, which ends well
    // and says nothing.
    void removeRun(const QString &work, const QString &removed)
    {
        QString output;
        QVERIFY2(tool(work, QStringLiteral("1.0"), QStringList(QStringLiteral("remove")) + removed.split(QLatin1Char(' ')),
                      &output) == 0, failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
    }

    static void addOrderRows(const char *first, const char *second)
    {
        const QString both = QLatin1String(first) + QLatin1Char(' ') + QLatin1String(second);
        for (const bool ordinary : { false, true }) {
            const char *user = ordinary ? "ordinary user" : "root";
            QTest::addRow("%s removed first, %s", first, user)
                << QStringList { QLatin1String(first), QLatin1String(second) }
                << QStringList { QLatin1String(first), QLatin1String(second) } << ordinary;
            QTest::addRow("%s removed first, %s", second, user)
                << QStringList { QLatin1String(first), QLatin1String(second) }
                << QStringList { QLatin1String(second), QLatin1String(first) } << ordinary;
            QTest::addRow("both in one run, %s", user) << QStringList(both) << QStringList(both) << ordinary;
        }
    }

    static void addUserRows(const char *name)
    {
        QTest::addRow("%s, root", name) << false;
        QTest::addRow("%s, ordinary user", name) << true;
    }

    // The steps of the component "made", each making an entry that the user
    // deletes afterwards; the icons go to a folder of the test's own.
    QByteArray madeSteps() const
    {
        const QString at = QStringLiteral("@TargetDir@/");
        return operationXml(QStringLiteral("Mkdir"), { at + QStringLiteral("mkdir/sub") })
            + operationXml(QStringLiteral("Copy"), { at + QStringLiteral("tpl/x.txt"),
                                                    at + QStringLiteral("copied.txt") })
            + operationXml(QStringLiteral("Move"), { at + QStringLiteral("tpl/x2.txt"),
                                                    at + QStringLiteral("moved2.txt") })
            + operationXml(QStringLiteral("SimpleMoveFile"),
                           { at + QStringLiteral("f/move.txt"), at + QStringLiteral("moved.txt") })
            + operationXml(QStringLiteral("CopyDirectory"), { at + QStringLiteral("tpl/d/"),
                                                             at + QStringLiteral("copydir/") })
            + operationXml(QStringLiteral("CreateDesktopEntry"), { at + QStringLiteral("made.desktop"),
                                                                  QStringLiteral("Name=made") })
            + operationXml(QStringLiteral("Settings"), { QStringLiteral("path=") + at + QStringLiteral("conf/made.ini"),
                QStringLiteral("method=set"), QStringLiteral("key=g/k"), QStringLiteral("value=v") })
            + operationXml(QStringLiteral("GlobalConfig"), { at + QStringLiteral("global/made.ini"),
                QStringLiteral("g/k"), QStringLiteral("v") })
            + operationXml(QStringLiteral("AppendFile"), { at + QStringLiteral("appended.txt"),
                                                          QStringLiteral("line\n") })
            + operationXml(QStringLiteral("CreateLink"), { at + QStringLiteral("made.lnk"),
                                                          at + QStringLiteral("tpl/x.txt") })
            + operationXml(QStringLiteral("InstallIcons"), { at + QStringLiteral("icons") });
    }

private slots:
    void initTestCase()
    {
        QString reason;
        m_asNobody = KarvoTest::ordinaryUserCommand(&reason);
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));
        m_iconPrefix = QStringLiteral("tolvane-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        m_repository = m_root.filePath(QStringLiteral("repository"));
        m_updates = m_root.filePath(QStringLiteral("updates"));
        for (const QByteArray &version : { QByteArray("1.0"), QByteArray("2.0") }) {
            RepositoryWriter catalogue { version == "1.0" ? m_repository : m_updates, version, QByteArray() };
            const QString at = QStringLiteral("@TargetDir@/");
            // The host ships an empty plugins/, a readme and a template that
            // it copies and fills in, and writes its licence and its
            // settings files.
            const QString conf = at + QStringLiteral("share/lumen.conf");
            QCOMPARE(catalogue.add(scHost, { dir(QStringLiteral("plugins")), dir(QStringLiteral("share")),
                                             file(QStringLiteral("share/readme.txt"), "readme " + version),
                                             file(QStringLiteral("share/lumen.conf.in"), "name=@NAME@\n") },
                operationXml(QStringLiteral("Copy"), { conf + QStringLiteral(".in"), conf })
                    + operationXml(QStringLiteral("Replace"), { conf, QStringLiteral("@NAME@"), scHost })
                    + settingSteps(QStringLiteral("host/version"), QString::fromLatin1(version)),
                QByteArray(), QStringLiteral("license.txt")), QString());
            // A plugin that adds a line to the host's filled-in template and
            // its keys to the host's settings files, and writes a licence of
            // the host's name.
            QCOMPARE(catalogue.add(QStringLiteral("pluga"), { dir(QStringLiteral("plugins")),
                                                              file(QStringLiteral("plugins/a.so"), version) },
                operationXml(QStringLiteral("AppendFile"), { conf, QStringLiteral("plugin=a\n") })
                    + settingSteps(QStringLiteral("plugins/a"), QStringLiteral("1.0.0")),
                scHost.toUtf8(), QStringLiteral("license.txt")), QString());
            // A plugin whose every version deletes the host's readme.
            QCOMPARE(catalogue.add(QStringLiteral("plugb"), { dir(QStringLiteral("plugins")),
                                                              file(QStringLiteral("plugins/b.so"), version) },
                operationXml(QStringLiteral("Delete"), { at + QStringLiteral("share/readme.txt") }), scHost.toUtf8()),
                QString());
            for (const char *name : { "plugc", "plugd" }) {
                QCOMPARE(catalogue.add(QLatin1String(name), { dir(QStringLiteral("plugins")),
                    file(QStringLiteral("plugins/") + QLatin1String(name) + QStringLiteral(".so"), version) },
                    QByteArray(), scHost.toUtf8()), QString());
            }
            // Every step that makes an entry, for the user to delete.
            const QString icons = QStringLiteral("icons/") + m_iconPrefix;
            QCOMPARE(catalogue.add(QStringLiteral("made"), {
                dir(QStringLiteral("f")), file(QStringLiteral("f/move.txt"), "move"), dir(QStringLiteral("tpl")),
                file(QStringLiteral("tpl/x.txt"), "x"), file(QStringLiteral("tpl/x2.txt"), "x2"),
                dir(QStringLiteral("tpl/d")), file(QStringLiteral("tpl/d/y.txt"), "y"), dir(QStringLiteral("copydir")),
                file(QStringLiteral("extracted.txt"), "extracted"), dir(QStringLiteral("icons")), dir(icons),
                dir(icons + QStringLiteral("/apps")), file(icons + QStringLiteral("/apps/made.png"), "icon") },
                madeSteps(), QByteArray(), QStringLiteral("made-license.txt")), QString());
            // A product that opens its licence folder to every user.
            QCOMPARE(catalogue.add(QStringLiteral("base"), { dir(QStringLiteral("Licenses"), 0777),
                                                             file(QStringLiteral("Licenses/README"), "readme") },
                                   QByteArray()), QString());
            QCOMPARE(catalogue.add(QStringLiteral("oplicense"), { file(QStringLiteral("doc/oplicense"), version) },
                                   QByteArray(), "base", QStringLiteral("license.txt")), QString());
            // Two components that each put icons into one folder tree of the
            // system's icons and a desktop entry beside the system's others.
            for (const char *name : { "iconsa", "iconsb" }) {
                const QString source = QStringLiteral("icons-") + QLatin1String(name);
                const QString apps = source + QStringLiteral("/hicolor/48x48/apps");
                QCOMPARE(catalogue.add(QLatin1String(name),
                    { dir(source), dir(source + QStringLiteral("/hicolor")), dir(source + QStringLiteral("/hicolor/48x48")),
                      dir(apps), file(apps + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"), name) },
                    operationXml(QStringLiteral("InstallIcons"), { at + source })
                        + operationXml(QStringLiteral("CreateDesktopEntry"),
                                       { m_iconPrefix + QLatin1String(name) + QStringLiteral(".desktop"),
                                         QStringLiteral("Name=") + QLatin1String(name) })), QString());
            }
            // A host that ships a list file and a folder, and two components,
            // independent of it, that write into the list; two that make one
            // folder below another.
            QCOMPARE(catalogue.add(QStringLiteral("lister"), { dir(QStringLiteral("etc")),
                                                               file(QStringLiteral("etc/list"), "# list\n") },
                                   QByteArray()), QString());
            QCOMPARE(catalogue.add(QStringLiteral("appender"), { file(QStringLiteral("doc/appender"), version) },
                operationXml(QStringLiteral("AppendFile"), { at + QStringLiteral("etc/list"), QStringLiteral("b\n") })),
                QString());
            QCOMPARE(catalogue.add(QStringLiteral("prepender"), { file(QStringLiteral("doc/prepender"), version) },
                operationXml(QStringLiteral("PrependFile"), { at + QStringLiteral("etc/list"), QStringLiteral("p\n") })),
                QString());
            for (const char *name : { "mkdira", "mkdirb" }) {
                QCOMPARE(catalogue.add(QLatin1String(name), { file(QStringLiteral("doc/") + QLatin1String(name), version) },
                    operationXml(QStringLiteral("Mkdir"), { at + QStringLiteral("cache/shared") })), QString());
            }
            // A component whose folder goes whole at its removal, and one
            // that ships a file, a link and a folder into it.
            QCOMPARE(catalogue.add(QStringLiteral("wiper"), { dir(QStringLiteral("data")),
                                                              file(QStringLiteral("data/w.txt"), version) },
                QByteArray(), QByteArray(), QString(),
                "    component.registerPathForUninstallation(\"@TargetDir@/data\", true);\n"), QString());
            QCOMPARE(catalogue.add(QStringLiteral("keeper"), { dir(QStringLiteral("data")),
                                                               file(QStringLiteral("data/k.txt"), version),
                                                               symlink(QStringLiteral("data/kl"), QStringLiteral("k.txt")),
                                                               dir(QStringLiteral("data/kd")) },
                QByteArray()), QString());
            QCOMPARE(catalogue.write(), QString());
        }
    }

    void cleanup()
    {
        m_runAs.clear();
        QDir(QStringLiteral("/usr/local/share/icons/") + m_iconPrefix).removeRecursively();
    }

    void deletedEntries_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("ordinary");

        for (const char *command : { "remove", "purge" }) {
            QTest::addRow("%s, root", command) << QString::fromLatin1(command) << false;
            QTest::addRow("%s, ordinary user", command) << QString::fromLatin1(command) << true;
        }
    }

    // The user deletes what each step made or moved (a moved file, copies,
    // a made folder, settings files, a desktop entry, a link, an icon, a
    // licence, an extracted file): the removal and the purge have nothing
    // to undo there, end well, say nothing and leave nothing.
    void deletedEntries()
    {
        QFETCH(QString, command);
        QFETCH(bool, ordinary);

        const QString work = workFolder(QStringLiteral("deleted-%1-%2").arg(command).arg(int(ordinary)), ordinary);
        if (work.isEmpty())
            QSKIP("No ordinary user to run as.");
        QString output;
        QVERIFY2(install(work, { QStringLiteral("made") }, &output) == 0, failureLines(output).constData());
        const QString target = work + QStringLiteral("/target/");
        const QString icons = iconFolder(work) + QLatin1Char('/') + m_iconPrefix;
        QVERIFY2(QFileInfo::exists(icons + QStringLiteral("/apps/made.png")), qPrintable(icons));
        for (const QString &made : { QStringLiteral("mkdir"), QStringLiteral("copied.txt"),
                                     QStringLiteral("moved2.txt"), QStringLiteral("moved.txt"),
                                     QStringLiteral("copydir/y.txt"), QStringLiteral("made.desktop"),
                                     QStringLiteral("conf/made.ini"), QStringLiteral("global/made.ini"),
                                     QStringLiteral("appended.txt"), QStringLiteral("made.lnk"),
                                     QStringLiteral("Licenses/made-license.txt"), QStringLiteral("extracted.txt") }) {
            const QFileInfo info(target + made);
            QVERIFY2(info.exists() || info.isSymLink(), qPrintable(made));
            QVERIFY2(info.isDir() && !info.isSymLink() ? QDir(info.filePath()).removeRecursively()
                                                       : QFile::remove(info.filePath()), qPrintable(made));
        }
        QVERIFY(QFile::remove(icons + QStringLiteral("/apps/made.png")));

        const QStringList arguments = command == QLatin1String("purge")
            ? QStringList(command) : QStringList { command, QStringLiteral("made") };
        const int exitCode = tool(work, QStringLiteral("1.0"), arguments, &output);
        QVERIFY2(exitCode == 0, failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        if (command == QLatin1String("purge"))
            QVERIFY2(!QFileInfo::exists(target), qPrintable(entriesBelow(target).join(QLatin1Char(' '))));
        else
            QCOMPARE(entriesBelow(target), QStringList());
        QVERIFY2(!QFileInfo::exists(icons), qPrintable(icons));
    }

    void sharedLicence_data()
    {
        QTest::addColumn<bool>("ordinary");
        addUserRows("plugin installed by the tool");
    }

    // The plugin's licence of the host's name replaces the host's text;
    // its removal gives the host's text back and keeps the licence folder,
    // which the purge takes.
    void sharedLicence()
    {
        QFETCH(bool, ordinary);

        const QString work = workFolder(QStringLiteral("licence-%1").arg(int(ordinary)), ordinary);
        if (work.isEmpty())
            QSKIP("No ordinary user to run as.");
        const QString licence = work + QStringLiteral("/target/Licenses/license.txt");
        QString output;
        QVERIFY2(install(work, { scHost }, &output) == 0, failureLines(output).constData());
        QCOMPARE(readFile(licence), RepositoryWriter::licenceText(scHost, "1.0"));
        const QStringList installPlugin { QStringLiteral("install"), QStringLiteral("pluga") };
        QVERIFY2(tool(work, QStringLiteral("1.0"), installPlugin, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QCOMPARE(readFile(licence), RepositoryWriter::licenceText(QStringLiteral("pluga"), "1.0"));

        QVERIFY2(tool(work, QStringLiteral("1.0"), { QStringLiteral("remove"), QStringLiteral("pluga") }, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QCOMPARE(readFile(licence), RepositoryWriter::licenceText(scHost, "1.0"));

        QVERIFY2(tool(work, QStringLiteral("1.0"), { QStringLiteral("purge") }, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(work + QStringLiteral("/target")));
    }

    void shippedFolder_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("ordinary");

        for (const char *road : { "one by one", "all at once", "after a host update" }) {
            QTest::addRow("%s, root", road) << QString::fromLatin1(road) << false;
            QTest::addRow("%s, ordinary user", road) << QString::fromLatin1(road) << true;
        }
    }

    // Every archive's list names the plugins/ that the host ships: the
    // removal of the plugins leaves it to the host, whose removal takes it.
    void shippedFolder()
    {
        QFETCH(QString, road);
        QFETCH(bool, ordinary);

        const QString work = workFolder(QStringLiteral("folder-%1-%2").arg(road).arg(int(ordinary)), ordinary);
        if (work.isEmpty())
            QSKIP("No ordinary user to run as.");
        const QString plugins = work + QStringLiteral("/target/plugins");
        QString output;
        QVERIFY2(install(work, { scHost }, &output) == 0, failureLines(output).constData());
        const QStringList installPlugins = QStringList(QStringLiteral("install")) + scFolderPlugins;
        QVERIFY2(tool(work, QStringLiteral("1.0"), installPlugins, &output) == 0,
                 failureLines(output).constData());
        QCOMPARE(QDir(plugins).entryList(QDir::Files), QStringList({ QStringLiteral("a.so"), QStringLiteral("plugc.so"),
                                                                     QStringLiteral("plugd.so") }));
        if (road == QLatin1String("after a host update")) {
            QVERIFY2(tool(work, QStringLiteral("2.0"), { QStringLiteral("update"), scHost }, &output) == 0,
                     failureLines(output).constData());
            QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        }
        const QList<QStringList> removals = road == QLatin1String("one by one")
            ? QList<QStringList> { { scFolderPlugins.at(0) }, { scFolderPlugins.at(1) }, { scFolderPlugins.at(2) } }
            : QList<QStringList> { scFolderPlugins };
        for (const QStringList &removed : removals) {
            QVERIFY2(tool(work, QStringLiteral("1.0"), QStringList(QStringLiteral("remove")) + removed, &output) == 0,
                     failureLines(output).constData());
            QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
            QVERIFY2(QFileInfo(plugins).isDir(), qPrintable(removed.join(QLatin1Char(' '))));
        }
        QCOMPARE(QDir(plugins).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());

        QVERIFY2(tool(work, QStringLiteral("1.0"), { QStringLiteral("remove"), scHost }, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QCOMPARE(entriesBelow(work + QStringLiteral("/target")), QStringList());
    }

    void updateThenRemove_data()
    {
        QTest::addColumn<bool>("ordinary");
        addUserRows("host updated alone");
    }

    // The host's settings files, which its plugin's keys kept while the host
    // was updated, stay the installation's: the removal of the host with its
    // plugin takes them and their folder.
    void updateThenRemove()
    {
        QFETCH(bool, ordinary);

        const QString work = workFolder(QStringLiteral("update-remove-%1").arg(int(ordinary)), ordinary);
        if (work.isEmpty())
            QSKIP("No ordinary user to run as.");
        QString output;
        QVERIFY2(install(work, { scHost, QStringLiteral("pluga") }, &output) == 0, failureLines(output).constData());
        QVERIFY2(tool(work, QStringLiteral("2.0"), { QStringLiteral("update"), scHost }, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        const QByteArray settings = readFile(work + QStringLiteral("/target/conf/lumen.ini"));
        QVERIFY2(settings.contains("version=2.0") && settings.contains("a=1.0.0"), settings.constData());

        QVERIFY2(tool(work, QStringLiteral("2.0"), { QStringLiteral("remove"), scHost }, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QCOMPARE(entriesBelow(work + QStringLiteral("/target")), QStringList());
    }

    void pluginOwnUpdate_data()
    {
        QTest::addColumn<bool>("ordinary");
        addUserRows("plugin updated alone");
    }

    // Each version of the plugin deletes the host's readme: its own update
    // says nothing of what its undo cannot put back, since its new version
    // deletes that again.
    void pluginOwnUpdate()
    {
        QFETCH(bool, ordinary);

        const QString work = workFolder(QStringLiteral("plugin-update-%1").arg(int(ordinary)), ordinary);
        if (work.isEmpty())
            QSKIP("No ordinary user to run as.");
        const QString readme = work + QStringLiteral("/target/share/readme.txt");
        QString output;
        QVERIFY2(install(work, { scHost, QStringLiteral("plugb") }, &output) == 0, failureLines(output).constData());
        QVERIFY(!QFileInfo::exists(readme));
        QVERIFY2(tool(work, QStringLiteral("2.0"), { QStringLiteral("update"), QStringLiteral("plugb") }, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(readme));
        static const QRegularExpression updated(QStringLiteral("<Name>plugb</Name>(?:(?!</Package>).)*<Version>2.0<"),
                                                QRegularExpression::DotMatchesEverythingOption);
        QVERIFY(updated.match(QString::fromUtf8(readFile(work + QStringLiteral("/target/components.xml")))).hasMatch());
    }

    void everydayRoad_data()
    {
        QTest::addColumn<bool>("ordinary");
        addUserRows("host and plugin");
    }

    // A product's every day: the host and its plugin installed, the host
    // updated alone, the plugin removed (the host's licence is back), a
    // file the user deleted, and a purge. Every run ends well, silently.
    void everydayRoad()
    {
        QFETCH(bool, ordinary);

        const QString work = workFolder(QStringLiteral("everyday-%1").arg(int(ordinary)), ordinary);
        if (work.isEmpty())
            QSKIP("No ordinary user to run as.");
        const QString target = work + QStringLiteral("/target");
        const QString conf = target + QStringLiteral("/share/lumen.conf");
        const QString licence = target + QStringLiteral("/Licenses/license.txt");
        QString output;
        const auto said = [&output] { return warningLines(output).join(QLatin1Char('\n')).toLocal8Bit(); };
        QVERIFY2(install(work, { scHost }, &output) == 0, failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), said().constData());
        QCOMPARE(readFile(conf), QByteArray("name=lumen\n"));
        QVERIFY2(tool(work, QStringLiteral("1.0"), { QStringLiteral("install"), QStringLiteral("pluga") }, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), said().constData());
        QCOMPARE(readFile(conf), QByteArray("name=lumen\nplugin=a\n"));

        QVERIFY2(tool(work, QStringLiteral("2.0"), { QStringLiteral("update"), scHost }, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), said().constData());
        QCOMPARE(readFile(target + QStringLiteral("/share/readme.txt")), QByteArray("readme 2.0"));

        QVERIFY2(tool(work, QStringLiteral("2.0"), { QStringLiteral("remove"), QStringLiteral("pluga") }, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), said().constData());
        QCOMPARE(readFile(licence), RepositoryWriter::licenceText(scHost, "2.0"));
        QCOMPARE(readFile(conf), QByteArray("name=lumen\n"));
        QVERIFY(QFileInfo(target + QStringLiteral("/plugins")).isDir());
        const QByteArray settings = readFile(target + QStringLiteral("/conf/lumen.ini"));
        QVERIFY2(settings.contains("version=2.0") && !settings.contains("a=1.0.0"), settings.constData());

        QVERIFY(QFile::remove(target + QStringLiteral("/share/readme.txt")));
        QVERIFY2(tool(work, QStringLiteral("2.0"), { QStringLiteral("purge") }, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), said().constData());
        QVERIFY2(!QFileInfo::exists(target), qPrintable(entriesBelow(target).join(QLatin1Char(' '))));
    }

    void othersLicence_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("plant"); // run by the other user on the licence, as $p

        for (const char *command : { "remove", "purge", "update" }) {
            QTest::addRow("%s, another user's file", command) << command
                << QStringLiteral("rm -f \"$p\" && printf theirs > \"$p\"");
            QTest::addRow("%s, another user's FIFO", command) << command
                << QStringLiteral("rm -f \"$p\" && mkfifo \"$p\"");
            QTest::addRow("%s, another user's link", command) << command
                << QStringLiteral("rm -f \"$p\" && ln -s README \"$p\"");
        }
    }

    // Root installs a licence into the product's open licence folder, where
    // another user puts an entry of theirs in its place: the removal and
    // the purge leave it and name it once; the update refuses to replace
    // it, naming it.
    void othersLicence()
    {
        QFETCH(QString, command);
        QFETCH(QString, plant);

        if (m_asNobody.isEmpty())
            QSKIP("No ordinary user to run as.");
        const QString work = workFolder(QStringLiteral("others-licence-%1").arg(++m_rows), false);
        const QString licence = work + QStringLiteral("/target/Licenses/license.txt");
        QString output;
        QVERIFY2(install(work, { QStringLiteral("oplicense") }, &output) == 0, failureLines(output).constData());
        QCOMPARE(readFile(licence), RepositoryWriter::licenceText(QStringLiteral("oplicense"), "1.0"));
        QCOMPARE(KarvoTest::runShellAs(m_asNobody, QStringLiteral("p=\"$0\"; ") + plant, { licence }), 0);
        const QString planted = identityOf(licence);
        QVERIFY2(planted.section(QLatin1Char(' '), 1, 1) == QLatin1String("65534"), qPrintable(planted));

        const bool update = command == QLatin1String("update");
        const QStringList arguments = update ? QStringList { command, QStringLiteral("oplicense") }
            : command == QLatin1String("purge") ? QStringList(command)
                                                : QStringList { command, QStringLiteral("oplicense") };
        const int exitCode = tool(work, update ? QStringLiteral("2.0") : QStringLiteral("1.0"), arguments, &output);
        QCOMPARE(identityOf(licence), planted);
        const QStringList naming = warningLines(output).filter(licence);
        if (update) {
            // The error of the refused step, as the run reports every one.
            QVERIFY2(exitCode != 0, failureLines(output).constData());
            QVERIFY2(!naming.isEmpty() && naming.filter(QStringLiteral("belongs to another user")) == naming,
                     qPrintable(naming.join(QLatin1Char('\n'))));
            return;
        }
        QVERIFY2(naming.size() == 1, qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QVERIFY2(exitCode == 0, failureLines(output).constData());
        QCOMPARE(warningLines(output), naming);
        QVERIFY2(naming.constFirst().contains(QLatin1String("of other users left in place")),
                 qPrintable(naming.constFirst()));
    }

    void systemFolders_data()
    {
        QTest::addColumn<QStringList>("installs"); // one run each
        QTest::addColumn<QStringList>("removals"); // one run each
        QTest::addColumn<bool>("ordinary");

        addOrderRows("iconsa", "iconsb");
    }

    // On a machine where the system's icons and desktop entries folders do
    // not exist yet, the first component makes them and the second puts its
    // own there too, in the icons' shared folder tree: each stays while a
    // component has its entries there, every removal says nothing, and the
    // last takes them, whichever goes last.
    void systemFolders()
    {
        QFETCH(QStringList, installs);
        QFETCH(QStringList, removals);
        QFETCH(bool, ordinary);

        const QString work = workFolder(QStringLiteral("system-%1").arg(++m_rows), ordinary);
        if (work.isEmpty())
            QSKIP("No ordinary user to run as.");
        const QString share = systemShare(work);
        if (share.isEmpty())
            QSKIP(qPrintable(noMountNamespace()));
        const auto entriesOf = [this, &share](const QString &component) {
            return QStringList { share + QStringLiteral("/icons/hicolor/48x48/apps/") + component + QStringLiteral(".png"),
                                 share + QStringLiteral("/applications/") + m_iconPrefix + component
                                     + QStringLiteral(".desktop") };
        };
        installRuns(work, installs);
        QStringList installed { QStringLiteral("iconsa"), QStringLiteral("iconsb") };
        for (const QString &component : std::as_const(installed)) {
            for (const QString &entry : entriesOf(component))
                QVERIFY2(QFileInfo::exists(entry), qPrintable(entry));
        }
        for (const QString &removed : removals) {
            removeRun(work, removed);
            for (const QString &component : removed.split(QLatin1Char(' ')))
                installed.removeOne(component);
            for (const QString &component : std::as_const(installed)) {
                for (const QString &entry : entriesOf(component))
                    QVERIFY2(QFileInfo::exists(entry), qPrintable(entry));
            }
        }
        QCOMPARE(entriesBelow(share), QStringList());
    }

    void probeBesideAnotherRun_data()
    {
        QTest::addColumn<bool>("ordinary");
        addUserRows("icons folder");
    }

    // Another run probes the icons folder at the same time: its probe file
    // appears there just before this run makes its own. The icons still go
    // to that folder, and the other run's file stays as it is.
    void probeBesideAnotherRun()
    {
        QFETCH(bool, ordinary);

        const QString work = workFolder(QStringLiteral("probe-%1").arg(++m_rows), ordinary);
        if (work.isEmpty())
            QSKIP("No ordinary user to run as.");
        const QString share = systemShare(work);
        if (share.isEmpty())
            QSKIP(qPrintable(noMountNamespace()));
        const QString paused = work + QStringLiteral("/paused");
        QProcessEnvironment shim;
        shim.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TOLVANE_BINARY_DIR "/tests/testlib/fsshim/libfsshim.so"));
        shim.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_CREATE"), QStringLiteral("tmpfile*"));
        shim.insert(QStringLiteral("TOLVANE_SHIM_PAUSED"), paused);
        shim.insert(QStringLiteral("TOLVANE_SHIM_RESUME"), work + QStringLiteral("/resume"));

        QProcess process;
        const QStringList command = m_runAs + QStringList { m_installer, QStringLiteral("--root"),
            work + QStringLiteral("/target"), QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
            QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(m_repository).toString(),
            QStringLiteral("install"), QStringLiteral("iconsa") };
        KarvoTest::startTool(&process, command.first(), work + QStringLiteral("/home"), command.mid(1), shim);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(paused) || process.state() == QProcess::NotRunning, RunWait);
        QVERIFY2(QFileInfo::exists(paused), process.readAll().right(3000).constData());
        const QString othersProbe = share + QStringLiteral("/icons/tmpfile");
        QVERIFY(KarvoTest::writeFile(othersProbe, "other run"));
        QVERIFY(KarvoTest::writeFile(work + QStringLiteral("/resume"), QByteArray()));
        QString output;
        QVERIFY2(KarvoTest::finishRun(&process, RunWait, &output) == 0, failureLines(output).constData());
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        const QString icon = share + QStringLiteral("/icons/hicolor/48x48/apps/iconsa.png");
        QVERIFY2(QFileInfo::exists(icon), qPrintable(entriesBelow(work + QStringLiteral("/home")).join(QLatin1Char(' '))));
        QCOMPARE(readFile(othersProbe), QByteArray("other run"));
    }

    void writtenHostFile_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QByteArray>("written"); // the list with both components'
        QTest::addColumn<bool>("hostFirst");
        QTest::addColumn<bool>("ordinary");

        for (const bool ordinary : { false, true }) {
            const char *user = ordinary ? "ordinary user" : "root";
            for (const bool hostFirst : { true, false }) {
                const char *order = hostFirst ? "host removed first" : "writer removed first";
                QTest::addRow("append, %s, %s", order, user) << QStringLiteral("appender")
                    << QByteArray("# list\nb\n") << hostFirst << ordinary;
                QTest::addRow("prepend, %s, %s", order, user) << QStringLiteral("prepender")
                    << QByteArray("p\n# list\n") << hostFirst << ordinary;
            }
        }
    }

    // The host ships etc/list and a component that does not depend on it
    // writes a line into it. The file stays with its line while that
    // component is installed, also once the host is gone, which takes its
    // own line; the last of them takes it and its folder, with every backup
    // of it. No run says a word.
    void writtenHostFile()
    {
        QFETCH(QString, writer);
        QFETCH(QByteArray, written);
        QFETCH(bool, hostFirst);
        QFETCH(bool, ordinary);

        const QString work = workFolder(QStringLiteral("written-%1").arg(++m_rows), ordinary);
        if (work.isEmpty())
            QSKIP("No ordinary user to run as.");
        const QString target = work + QStringLiteral("/target");
        const QString list = target + QStringLiteral("/etc/list");
        installRuns(work, { QStringLiteral("lister"), writer });
        QCOMPARE(readFile(list), written);

        removeRun(work, hostFirst ? QStringLiteral("lister") : writer);
        QCOMPARE(readFile(list), hostFirst ? QByteArray(written).replace("# list\n", "") : QByteArray("# list\n"));
        if (!hostFirst)
            QCOMPARE(entriesBelow(target + QStringLiteral("/etc")), QStringList(QStringLiteral("list")));
        removeRun(work, hostFirst ? writer : QStringLiteral("lister"));
        QCOMPARE(entriesBelow(target), QStringList());
    }

    void sharedMkdirParent_data()
    {
        QTest::addColumn<QStringList>("installs"); // one run each
        QTest::addColumn<QStringList>("removals"); // one run each
        QTest::addColumn<bool>("ordinary");

        addOrderRows("mkdira", "mkdirb");
    }

    // Two components make the same folder below a folder that the first
    // makes too: both stay while either is installed, and the last removal
    // takes both, whichever goes last.
    void sharedMkdirParent()
    {
        QFETCH(QStringList, installs);
        QFETCH(QStringList, removals);
        QFETCH(bool, ordinary);

        const QString work = workFolder(QStringLiteral("mkdir-%1").arg(++m_rows), ordinary);
        if (work.isEmpty())
            QSKIP("No ordinary user to run as.");
        const QString target = work + QStringLiteral("/target");
        installRuns(work, installs);
        for (const QString &removed : removals) {
            QVERIFY(QFileInfo(target + QStringLiteral("/cache/shared")).isDir());
            removeRun(work, removed);
        }
        QVERIFY2(entriesBelow(target).isEmpty(), qPrintable(entriesBelow(target).join(QLatin1Char(' '))));
    }

    void wipedFolder_data()
    {
        QTest::addColumn<bool>("ordinary");
        addUserRows("held entries in a wiped folder");
    }

    // A component's folder goes whole at its removal, but for the entries
    // that another installed component ships there: its file, link and
    // folder stay, and go with that component.
    void wipedFolder()
    {
        QFETCH(bool, ordinary);

        const QString work = workFolder(QStringLiteral("wiped-%1").arg(++m_rows), ordinary);
        if (work.isEmpty())
            QSKIP("No ordinary user to run as.");
        const QString target = work + QStringLiteral("/target");
        installRuns(work, { QStringLiteral("wiper"), QStringLiteral("keeper") });
        removeRun(work, QStringLiteral("wiper"));
        QCOMPARE(entriesBelow(target + QStringLiteral("/data")).join(QLatin1Char(' ')), QStringLiteral("k.txt kd kl"));
        removeRun(work, QStringLiteral("keeper"));
        QCOMPARE(entriesBelow(target), QStringList());
    }

private:
    QTemporaryDir m_root;
    QString m_installer;
    QString m_repository;
    QString m_updates;
    // The icons' folder is named after this, made for the test run.
    QString m_iconPrefix;
    // The command that runs an ordinary user's programs, and the one before
    // the programs the test runs now.
    QStringList m_asNobody;
    QStringList m_runAs;
    int m_rows = 0;
};

KARVO_TEST(tst_SharedEntries)

#include "tst_sharedentries.moc"
