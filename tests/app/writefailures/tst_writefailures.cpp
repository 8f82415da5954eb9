#include "archiveinstaller.h"
#include "archivetables.h"
#include "entrystate.h"
#include "fixturefiles.h"
#include "immutablefolder.h"
#include "ordinaryuser.h"
#include "sleeper.h"
#include "testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;
using KarvoTest::operationXml;
using KarvoTest::readFile;
using KarvoTest::warningLines;

namespace {

// Ends a run that waits for ever; an install of a few small components
// takes some seconds.
constexpr int RunWait = 180000;
const QString scTool = QStringLiteral("linkedtool");

// A catalogue entry of the component with the steps after its archive.
QByteArray packageWithSteps(const QByteArray &name, const QByteArray &steps,
                            const QByteArray &dependencies = QByteArray())
{
    return KarvoTest::archivePackageUpdate(name, dependencies)
        .replace("</PackageUpdate>", "<Operations>" + steps + "</Operations></PackageUpdate>");
}

bool writeCatalogue(const QString &repository, const QByteArray &packages)
{
    return KarvoTest::writeFile(repository + QStringLiteral("/Updates.xml"),
        "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
        "<ApplicationVersion>1.0</ApplicationVersion>" + packages + "</Updates>");
}

QStringList settingsStep(const QString &path, const QString &key, const QString &value)
{
    return { QStringLiteral("path=") + path, QStringLiteral("method=set"), QStringLiteral("key=") + key,
             QStringLiteral("value=") + value };
}

// The value of key in the settings file, invalid for none.
QVariant settingsValue(const QString &file, const QString &key)
{
    return QSettings(file, QSettings::IniFormat).value(key);
}

} // namespace

// Runs of the built program where a write fails or is refused. An undo of
// a settings step that cannot write its file fails the run and stays stored
// for the next removal, which then ends it; another user's entry in its
// place stays, named once. A step refused in another user's folder says
// why, and its rollback says nothing of a change never made. A removal or a
// purge whose temporary folder cannot take what it stages there fails
// before it changes anything, naming the file. A link that cannot be made,
// and a process that cannot be stopped, fail saying why.
class tst_WriteFailures : public QObject
{
    Q_OBJECT

private:
    // Runs program with the arguments in a home of its own below m_root,
    // with the extra environment; its exit code, -1 when it did not end in
    // time.
    int run(const QString &program, const QStringList &arguments, QString *output,
            const QProcessEnvironment &extra = QProcessEnvironment())
    {
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess process;
        KarvoTest::startTool(&process, program, home.path(), arguments, extra);
        return KarvoTest::finishRun(&process, RunWait, output);
    }

    // Installs the components from the repository into target.
    int install(const QString &target, const QStringList &components, QString *output,
                const QProcessEnvironment &extra = QProcessEnvironment())
    {
        return run(m_installer, QStringList { QStringLiteral("--root"), target, QStringLiteral("--accept-licenses"),
                                              QStringLiteral("--confirm-command"), QStringLiteral("--auto-answer"),
                                              QStringLiteral("OverwriteTargetDirectory=Yes") }
                       + repositoryOption() + QStringList(QStringLiteral("install")) + components,
                   output, extra);
    }

    // Runs target's maintenance tool, confirmed, with the repository given,
    // through the command before it when there is one.
    int tool(const QString &target, const QStringList &arguments, QString *output,
             const QStringList &command = QStringList())
    {
        const QStringList all = command + QStringList(target + QLatin1Char('/') + scTool) + repositoryOption()
            + QStringList(QStringLiteral("--confirm-command")) + arguments;
        return run(all.first(), all.mid(1), output);
    }

    // Installs the plugin "pluga", with its host, below folder; the target,
    // empty when the install failed.
    QString installedPlugin(const KarvoTest::ImmutableFolder &folder, QString *output)
    {
        const QString target = folder.path() + QStringLiteral("/Prod");
        return install(target, { QStringLiteral("pluga") }, output) == 0 ? target : QString();
    }

    bool lists(const QString &target, const QString &component)
    {
        QString output;
        return tool(target, { QStringLiteral("list") }, &output) == 0
            && output.contains(QStringLiteral("name=\"%1\"").arg(component));
    }

    QStringList repositoryOption() const
    {
        return { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(m_repository).toString() };
    }

private slots:
    void initTestCase()
    {
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));
        m_asNobody = KarvoTest::ordinaryUserCommand(&m_noNobody);

        // A host whose plugins write their keys into its settings files,
        // one that it ships and one that its own step makes; a product that
        // opens pub/ to every user, with steps on its settings file and a
        // link there; steps on a settings file in the home folder.
        m_repository = m_root.filePath(QStringLiteral("repository"));
        const QString conf = QStringLiteral("@TargetDir@/conf/");
        const QString lumen = conf + QStringLiteral("lumen.ini");
        const QString global = conf + QStringLiteral("global.ini");
        const QString pub = QStringLiteral("@TargetDir@/pub/conf.ini");
        const QString home = QStringLiteral("@HomeDir@/g.ini");
        const struct {
            const char *name;
            QList<FixtureEntry> entries;
            QByteArray steps;
            QByteArray dependencies;
        } components[] = {
            { "lumen", { file(QStringLiteral("conf/lumen.ini"), "[host]\nname=Lumen\n"),
                         file(QStringLiteral("share/readme.txt"), "readme") },
              operationXml(QStringLiteral("GlobalConfig"),
                           { global, QStringLiteral("host/name"), QStringLiteral("Lumen") }),
              QByteArray() },
            { "pluga", { file(QStringLiteral("pluga/a.txt"), "a") },
              operationXml(QStringLiteral("Settings"), settingsStep(lumen, QStringLiteral("plugins/a"),
                                                                    QStringLiteral("1.0.0")))
                  + operationXml(QStringLiteral("GlobalConfig"), { global, QStringLiteral("plugins/a"),
                                                                   QStringLiteral("1.0.0") }),
              "lumen" },
            { "plugb", { file(QStringLiteral("plugb/b.txt"), "b") },
              operationXml(QStringLiteral("Settings"), settingsStep(lumen, QStringLiteral("plugins/b"),
                                                                    QStringLiteral("1.0.0"))),
              "lumen" },
            { "opendirs", { dir(QStringLiteral("pub"), 0777), file(QStringLiteral("pub/conf.ini"), "[g]\nk=old\n") },
              QByteArray(), QByteArray() },
            { "pubsettings", { file(QStringLiteral("pubsettings/r.txt"), "r") },
              operationXml(QStringLiteral("Settings"), settingsStep(pub, QStringLiteral("g/k"), QStringLiteral("NEW"))),
              "opendirs" },
            { "pubglobal", { file(QStringLiteral("pubglobal/r.txt"), "r") },
              operationXml(QStringLiteral("GlobalConfig"), { pub, QStringLiteral("g/k"), QStringLiteral("NEW") }),
              "opendirs" },
            { "linker", { file(QStringLiteral("linker/r.txt"), "r") },
              operationXml(QStringLiteral("CreateLink"), { QStringLiteral("@TargetDir@/pub/x"), pub }), "opendirs" },
            { "homesettings", { file(QStringLiteral("homesettings/r.txt"), "r") },
              operationXml(QStringLiteral("Settings"), settingsStep(home, QStringLiteral("grp/key"),
                                                                    QStringLiteral("new"))),
              QByteArray() },
            { "bigsettings", { file(QStringLiteral("conf/big.ini"), "[big]\nv=" + QByteArray(300 * 1024, 'x') + "\n") },
              operationXml(QStringLiteral("Settings"), settingsStep(QStringLiteral("@TargetDir@/conf/big.ini"),
                                                                    QStringLiteral("g/k"), QStringLiteral("v"))),
              QByteArray() },
            // A copied tree, and a component that writes into its file,
            // makes its link again and its folder.
            { "copier", { dir(QStringLiteral("tpl")), file(QStringLiteral("tpl/f.txt"), "f"),
                          file(QStringLiteral("tpl/s.txt"), "s\n"), symlink(QStringLiteral("tpl/l"), QStringLiteral("s.txt")),
                          dir(QStringLiteral("tpl/sub")) },
              operationXml(QStringLiteral("Mkdir"), { QStringLiteral("@TargetDir@/out") })
                  + operationXml(QStringLiteral("CopyDirectory"), { QStringLiteral("@TargetDir@/tpl/"),
                                                                   QStringLiteral("@TargetDir@/out/") }),
              QByteArray() },
            { "cotaker", { file(QStringLiteral("cotaker/r.txt"), "r") },
              operationXml(QStringLiteral("AppendFile"), { QStringLiteral("@TargetDir@/out/s.txt"), QStringLiteral("t\n") })
                  + operationXml(QStringLiteral("CreateLink"), { QStringLiteral("@TargetDir@/out/l"),
                                                                QStringLiteral("@TargetDir@/out/s.txt") })
                  + operationXml(QStringLiteral("Mkdir"), { QStringLiteral("@TargetDir@/out/sub") }),
              QByteArray() },
            { "homeglobal", { file(QStringLiteral("homeglobal/r.txt"), "r") },
              operationXml(QStringLiteral("GlobalConfig"), { home, QStringLiteral("grp/key"), QStringLiteral("new") }),
              QByteArray() },
        };
        QByteArray packages;
        for (const auto &component : components) {
            QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QLatin1String(component.name), component.entries),
                     QString());
            packages += packageWithSteps(component.name, component.steps, component.dependencies);
        }
        QVERIFY(writeCatalogue(m_repository, packages));
    }

    void unwritableSettingsFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("file");

        QTest::newRow("Settings") << QStringLiteral("Settings") << QStringLiteral("conf/lumen.ini");
        QTest::newRow("GlobalConfig") << QStringLiteral("GlobalConfig") << QStringLiteral("conf/global.ini");
    }

    // A plugin's settings step whose file cannot be written (immutable):
    // its removal fails naming the file, and the plugin stays recorded with
    // the step; once the file can be written, the next removal takes its
    // key out, and says nothing.
    void unwritableSettingsFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, file);

        const KarvoTest::ImmutableFolder folder(m_root.path());
        if (!folder.isValid())
            QSKIP(qPrintable(folder.failure()));
        QString output;
        const QString target = installedPlugin(folder, &output);
        QVERIFY2(!target.isEmpty(), KarvoTest::failureLines(output).constData());
        const QString path = target + QLatin1Char('/') + file;
        QCOMPARE(settingsValue(path, QStringLiteral("plugins/a")), QVariant(QStringLiteral("1.0.0")));
        QVERIFY(KarvoTest::setImmutableFlag(path, true));
        const auto writable = qScopeGuard([&path] { KarvoTest::setImmutableFlag(path, false); });

        QVERIFY2(tool(target, { QStringLiteral("remove"), QStringLiteral("pluga") }, &output) > 0,
                 qPrintable(output.right(3000)));
        QVERIFY2(output.contains(QStringLiteral("could not be undone and stay stored for the next removal, the first "
                                                "of them \"%1\": Cannot undo the change of \"%2\": ").arg(kind, path)),
                 qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QVERIFY(lists(target, QStringLiteral("pluga")));
        QCOMPARE(settingsValue(path, QStringLiteral("plugins/a")), QVariant(QStringLiteral("1.0.0")));

        QVERIFY(KarvoTest::setImmutableFlag(path, false));
        QVERIFY2(tool(target, { QStringLiteral("remove"), QStringLiteral("pluga") }, &output) == 0,
                 qPrintable(output.right(3000)));
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QVERIFY(!lists(target, QStringLiteral("pluga")));
        QVERIFY(lists(target, QStringLiteral("lumen")));
        for (const char *name : { "conf/lumen.ini", "conf/global.ini" }) {
            const QString settings = target + QLatin1Char('/') + QLatin1String(name);
            QVERIFY2(!settingsValue(settings, QStringLiteral("plugins/a")).isValid(), qPrintable(settings));
        }
    }

    // A purge in a product whose settings folder cannot be changed
    // (immutable) fails, and each of its words on what the system refused
    // names the file; once the folder can be changed, the next purge ends
    // the installation.
    void unwritableSettingsFolderAtPurge()
    {
        const KarvoTest::ImmutableFolder folder(m_root.path());
        if (!folder.isValid())
            QSKIP(qPrintable(folder.failure()));
        QString output;
        const QString target = installedPlugin(folder, &output);
        QVERIFY2(!target.isEmpty(), KarvoTest::failureLines(output).constData());
        const QString conf = target + QStringLiteral("/conf");
        QVERIFY(KarvoTest::setImmutableFlag(conf, true));
        const auto writable = qScopeGuard([&conf] { KarvoTest::setImmutableFlag(conf, false); });

        QVERIFY2(tool(target, { QStringLiteral("purge") }, &output) > 0, qPrintable(output.right(3000)));
        QVERIFY2(output.contains(QStringLiteral("Cannot undo the change of \"%1/global.ini\": ").arg(conf)),
                 qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        const QString refusal = qt_error_string(EPERM);
        for (const QString &line : warningLines(output)) {
            if (line.contains(refusal))
                QVERIFY2(line.contains(conf + QLatin1Char('/')), qPrintable(line));
        }

        QVERIFY(KarvoTest::setImmutableFlag(conf, false));
        QVERIFY2(tool(target, { QStringLiteral("purge") }, &output) == 0, qPrintable(output.right(3000)));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describeTree(target).join(QLatin1Char('\n'))));
    }

    // A step whose undo fails stays, and keeps holding the file, the link
    // and the folder it shares with another component: that component's
    // removal leaves them. Once the step can be undone, its removal takes
    // its copies.
    void failedUndoKeepsShared()
    {
        const KarvoTest::ImmutableFolder folder(m_root.path());
        if (!folder.isValid())
            QSKIP(qPrintable(folder.failure()));
        const QString target = folder.path() + QStringLiteral("/Prod");
        QString output;
        QVERIFY2(install(target, { QStringLiteral("copier") }, &output) == 0, KarvoTest::failureLines(output).constData());
        QVERIFY2(tool(target, { QStringLiteral("install"), QStringLiteral("cotaker") }, &output) == 0,
                 KarvoTest::failureLines(output).constData());
        const QString out = target + QStringLiteral("/out");
        QCOMPARE(readFile(out + QStringLiteral("/s.txt")), QByteArray("s\nt\n"));
        const QString stuck = out + QStringLiteral("/f.txt");
        QVERIFY(KarvoTest::setImmutableFlag(stuck, true));
        const auto writable = qScopeGuard([&stuck] { KarvoTest::setImmutableFlag(stuck, false); });

        QVERIFY2(tool(target, { QStringLiteral("remove"), QStringLiteral("copier") }, &output) > 0,
                 qPrintable(output.right(3000)));
        QVERIFY(lists(target, QStringLiteral("copier")));
        QVERIFY2(tool(target, { QStringLiteral("remove"), QStringLiteral("cotaker") }, &output) == 0,
                 qPrintable(output.right(3000)));
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QCOMPARE(readFile(out + QStringLiteral("/s.txt")), QByteArray("s\n"));
        QVERIFY(QFileInfo(out + QStringLiteral("/l")).isSymLink());
        QVERIFY(QFileInfo(out + QStringLiteral("/sub")).isDir());

        QVERIFY(KarvoTest::setImmutableFlag(stuck, false));
        QVERIFY2(tool(target, { QStringLiteral("remove"), QStringLiteral("copier") }, &output) == 0,
                 qPrintable(output.right(3000)));
        for (const char *copy : { "f.txt", "s.txt", "l" }) {
            const QFileInfo info(out + QLatin1Char('/') + QLatin1String(copy));
            QVERIFY2(!info.exists() && !info.isSymLink(), copy);
        }
    }

    void refusedInOthersFolder_data()
    {
        QTest::addColumn<QString>("component");

        QTest::newRow("Settings") << QStringLiteral("homesettings");
        QTest::newRow("GlobalConfig") << QStringLiteral("homeglobal");
    }

    // Root installs with a home folder of another user's, who holds a
    // settings file there: the step is refused saying why, and the rollback
    // says nothing of a change it never made. Their file is as it was.
    void refusedInOthersFolder()
    {
        QFETCH(QString, component);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("home-XXXXXX")));
        const QString home = dir.filePath(QStringLiteral("theirs"));
        const QString settings = home + QStringLiteral("/g.ini");
        QVERIFY(KarvoTest::writeFile(settings, "[grp]\nkey=theirs\n"));
        QString reason;
        for (const QString &path : { home, settings }) {
            if (!KarvoTest::giveToOrdinaryUser(path, &reason))
                QSKIP(qPrintable(reason));
        }
        const QString before = KarvoTest::entryIdentity(settings) + KarvoTest::entryIdentity(home);
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home);

        QString output;
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QVERIFY2(install(target, { component }, &output, environment) > 0, qPrintable(output.right(3000)));
        const QStringList said = warningLines(output);
        const QString refusal = QStringLiteral("Cannot write settings file \"%1\": \"%2\" belongs to user ")
            .arg(settings, home);
        QVERIFY2(!said.filter(settings).isEmpty(), qPrintable(output.right(3000)));
        for (const QString &line : said.filter(settings))
            QVERIFY2(line.contains(refusal), qPrintable(line));
        for (const char *untrue : { "Cannot create directory", "has changed since", "Cannot undo the change" })
            QVERIFY2(!output.contains(QLatin1String(untrue)), qPrintable(said.join(QLatin1Char('\n'))));
        QCOMPARE(KarvoTest::entryIdentity(settings) + KarvoTest::entryIdentity(home), before);
        QVERIFY(!QFileInfo::exists(target + QLatin1Char('/') + component));
    }

    void fullTemporaryFolder_data()
    {
        QTest::addColumn<QStringList>("components");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("roomLeft"); // in KiB
        QTest::addColumn<QString>("said"); // before the name of the file in the temporary folder

        const QStringList plugins { QStringLiteral("pluga"), QStringLiteral("plugb") };
        const QStringList remove = QStringList(QStringLiteral("remove")) + plugins;
        const QString probe = QStringLiteral("Cannot write the temporary file ");
        QTest::newRow("remove, full") << plugins << remove << 0 << QString();
        QTest::newRow("remove, nearly full") << plugins << remove << 16 << probe;
        QTest::newRow("purge, full") << plugins << QStringList(QStringLiteral("purge")) << 0 << QString();
        QTest::newRow("purge, nearly full") << plugins << QStringList(QStringLiteral("purge")) << 16 << probe;
        // Room for the tool's own files, not for what the undo of a step on
        // a large settings file stages.
        QTest::newRow("remove, a settings file larger than the room") << QStringList(QStringLiteral("bigsettings"))
            << QStringList { QStringLiteral("remove"), QStringLiteral("bigsettings") } << 256 << probe;
    }

    // A removal or a purge whose temporary folder is full, or too full for
    // what it stages there, fails before it changes anything, naming the
    // file it could not write there: the components stay installed with
    // their files and settings.
    void fullTemporaryFolder()
    {
        QFETCH(QStringList, components);
        QFETCH(QStringList, command);
        QFETCH(int, roomLeft);
        QFETCH(QString, said);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("full-XXXXXX")));
        const QString temporary = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporary));
        // A file system of 1 MiB, filled but for the room left, in a mount
        // namespace of the run's own.
        const QStringList full { QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
            QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$0\" && "
                           "{ head -c $((1024 * (1024 - %1))) /dev/zero > \"$0/fill\" || true; } && "
                           "TMPDIR=\"$0\" exec \"$@\"").arg(roomLeft), temporary };
        QString output;
        if (run(full.first(), full.mid(1) + QStringList(QStringLiteral("true")), &output) != 0)
            QSKIP(qPrintable(QStringLiteral("No small file system can be mounted here: ") + output));

        const QString target = dir.filePath(QStringLiteral("Prod"));
        QVERIFY2(install(target, components, &output) == 0, KarvoTest::failureLines(output).constData());
        const QStringList before = describeTree(target, QStringLiteral("InstallationLog.txt"));

        QVERIFY2(tool(target, command, &output, full) > 0, qPrintable(output.right(3000)));
        QVERIFY2(output.contains(QStringLiteral("%1\"%2/").arg(said, temporary))
                     && output.contains(qt_error_string(ENOSPC)),
                 qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QCOMPARE(describeTree(target, QStringLiteral("InstallationLog.txt")), before);
        for (const QString &component : components)
            QVERIFY(lists(target, component));
    }

    void othersEntryAtUndo_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QStringList>("command");

        for (const char *component : { "pubsettings", "pubglobal" }) {
            const QString name = QLatin1String(component);
            QTest::addRow("%s, remove", component) << name << QStringList { QStringLiteral("remove"), name };
            QTest::addRow("%s, purge", component) << name << QStringList(QStringLiteral("purge"));
        }
    }

    // Another user put a link of theirs, to a settings file of theirs, in
    // the place of the product's settings file in a folder it opens to
    // every user: the undo of a settings step there leaves it, and the run
    // names it in one warning and ends well.
    void othersEntryAtUndo()
    {
        QFETCH(QString, component);
        QFETCH(QStringList, command);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));

        QTemporaryDir dir(m_root.filePath(QStringLiteral("others-XXXXXX")));
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QString output;
        QVERIFY2(install(target, { component }, &output) == 0, KarvoTest::failureLines(output).constData());
        const QString pub = target + QStringLiteral("/pub");
        QCOMPARE(KarvoTest::runShellAs(m_asNobody, QStringLiteral("cd \"$0\" && rm -f conf.ini && "
                                                                  "printf '[g]\\nk=NEW\\n' > mine.ini && "
                                                                  "ln -s mine.ini conf.ini"), { pub }), 0);
        const auto theirEntries = [&pub] {
            return KarvoTest::entryIdentity(pub + QStringLiteral("/conf.ini"))
                + KarvoTest::entryIdentity(pub + QStringLiteral("/mine.ini"));
        };
        const QString theirs = theirEntries();

        QVERIFY2(tool(target, command, &output) == 0, qPrintable(output.right(3000)));
        const QStringList said = warningLines(output);
        const QStringList named = said.filter(QStringLiteral("left in place"));
        QVERIFY2(named.size() == 1 && named.first().contains(QStringLiteral("\"%1/conf.ini\"").arg(pub)),
                 qPrintable(said.join(QLatin1Char('\n'))));
        QVERIFY2(said.filter(QStringLiteral("Cannot undo")).isEmpty(), qPrintable(said.join(QLatin1Char('\n'))));
        // Where the settings step alone is undone, that warning is all.
        if (command.first() == QLatin1String("remove"))
            QVERIFY2(said.size() == 1, qPrintable(said.join(QLatin1Char('\n'))));
        QCOMPARE(theirEntries(), theirs);
        QVERIFY(command.first() == QLatin1String("purge") || !lists(target, component));
    }

    void entryAtLinkPath_data()
    {
        QTest::addColumn<QString>("plant"); // run in pub/, as the other user when theirs
        QTest::addColumn<bool>("theirs");
        QTest::addColumn<QString>("reason");

        const QString others = QStringLiteral("Cannot change \"@Pub@/x\": it belongs to another user.");
        QTest::newRow("another user's file") << QStringLiteral("echo mine > x") << true << others;
        QTest::newRow("another user's link elsewhere") << QStringLiteral("ln -s mine.txt x") << true << others;
        QTest::newRow("another user's FIFO") << QStringLiteral("mkfifo x") << true << others;
        QTest::newRow("root's own link elsewhere")
            << QStringLiteral("ln -s /nonexistent x") << false
            << QStringLiteral("\"@Pub@/x\" is a link to \"/nonexistent\" already.");
        QTest::newRow("root's own file") << QStringLiteral("echo own > x") << false
                                         << QStringLiteral("\"@Pub@/x\" exists already.");
    }

    // CreateLink where an entry stands at the link's path already, the
    // user's own or another user's: the step fails saying what stands
    // there, and the entry stays as it was.
    void entryAtLinkPath()
    {
        QFETCH(QString, plant);
        QFETCH(bool, theirs);
        QFETCH(QString, reason);
        if (theirs && m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));

        QTemporaryDir dir(m_root.filePath(QStringLiteral("link-XXXXXX")));
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QString output;
        QVERIFY2(install(target, { QStringLiteral("opendirs") }, &output) == 0,
                 KarvoTest::failureLines(output).constData());
        const QString pub = target + QStringLiteral("/pub");
        const QString script = QStringLiteral("cd \"$0\" && ") + plant;
        if (theirs) {
            QCOMPARE(KarvoTest::runShellAs(m_asNobody, script, { pub }), 0);
        } else {
            QProcess shell;
            shell.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script, pub });
            QVERIFY(shell.waitForFinished() && shell.exitCode() == 0);
        }
        const QString entry = KarvoTest::entryIdentity(pub + QStringLiteral("/x"));

        QVERIFY2(tool(target, { QStringLiteral("install"), QStringLiteral("linker") }, &output) > 0,
                 qPrintable(output.right(3000)));
        QVERIFY2(output.contains(QStringLiteral("Cannot create link from \"%1/x\" to \"%1/conf.ini\". %2")
                                     .arg(pub, QString(reason).replace(QStringLiteral("@Pub@"), pub))),
                 qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QCOMPARE(KarvoTest::entryIdentity(pub + QStringLiteral("/x")), entry);
        QVERIFY(!lists(target, QStringLiteral("linker")));
    }

    // An ordinary user's installer whose step is to stop a program of
    // root's: the step fails saying which program it could not stop, and
    // the program runs on.
    void stopRefused()
    {
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));
        KarvoTest::Sleeper sleeper;
        QVERIFY(sleeper.start());
        const QString program = sleeper.copy().path();

        QTemporaryDir dir(m_root.filePath(QStringLiteral("stop-XXXXXX")));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QCOMPARE(KarvoTest::writeArchiveComponent(repository, QStringLiteral("stopper"),
                                                  { file(QStringLiteral("stopper/r.txt"), "r") }),
                 QString());
        QVERIFY(writeCatalogue(repository, packageWithSteps("stopper",
            operationXml(QStringLiteral("StopProcessForUpdate"), { program }))));
        const QString home = dir.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        for (const QString &path : { dir.path(), home })
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);

        QProcess installer;
        KarvoTest::startInstall(&installer, m_installer, home, dir.filePath(QStringLiteral("Prod")), repository,
                                QStringLiteral("stopper"), m_asNobody);
        QString output;
        QVERIFY2(KarvoTest::finishRun(&installer, RunWait, &output) > 0, qPrintable(output.right(3000)));
        QVERIFY2(output.contains(QStringLiteral("Could not terminate process \"%1\"").arg(program)),
                 qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QCOMPARE(sleeper.process().state(), QProcess::Running);
    }

private:
    QTemporaryDir m_root;
    QString m_installer;
    QString m_repository;
    QStringList m_asNobody;
    QString m_noNobody;
};

KARVO_TEST(tst_WriteFailures)

#include "tst_writefailures.moc"
