#include "archiveinstaller.h"
#include "archivetables.h"
#include "entrystate.h"
#include "fixturefiles.h"
#include "helperrun.h"
#include "httptestserver.h"
#include "ordinaryuser.h"
#include "programrun.h"
#include "testregistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;
using KarvoTest::failureLines;

namespace {

constexpr uid_t Nobody = 65534;
// Generous: an install or a purge of the small components takes a second or two.
constexpr int RunWait = 180000;
constexpr int RaceTries = 2;

const QString scTool = QStringLiteral("linkedtool");
// The installer's own files at the top of its target.
const QStringList scOwnFiles = { scTool, scTool + QStringLiteral(".dat"), scTool + QStringLiteral(".ini"),
                                 QStringLiteral("network.xml"), QStringLiteral("components.xml") };
const QString scLog = QStringLiteral("InstallationLog.txt");

QString shim()
{
    return QStringLiteral(TOLVANE_BINARY_DIR "/tests/testlib/fsshim/libfsshim.so");
}

// The command that runs a program as if the system had no openat2.
QStringList withoutOpenat2()
{
    return { QStringLiteral("env"), QStringLiteral("LD_PRELOAD=") + shim(),
             QStringLiteral("TOLVANE_SHIM_NO_OPENAT2=1") };
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool chownTo(const QString &path, uid_t user)
{
    return ::lchown(QFile::encodeName(path).constData(), user, user) == 0;
}

// A component of archive entries whose script adds what createOperations
// holds, after the component's own operations; its catalogue entry.
QByteArray writeScriptedComponent(const QString &repository, const QString &name,
                                  const QList<FixtureEntry> &entries, const QByteArray &createOperations,
                                  const QByteArray &dependencies = QByteArray())
{
    if (!KarvoTest::writeArchiveComponent(repository, name, entries).isEmpty())
        return QByteArray();
    const QByteArray script = "function Component() {}\n"
        "Component.prototype.createOperations = function() {\n"
        "    component.createOperations();\n" + createOperations + "}\n";
    if (!writeFixtureArchive(repository + QLatin1Char('/') + name + QStringLiteral("/1.0meta.7z"),
                             { file(name + QStringLiteral("/script.qs"), script) }).isEmpty()) {
        return QByteArray();
    }
    return KarvoTest::archivePackageUpdate(name.toUtf8(), dependencies)
        .replace("</PackageUpdate>", "<Script>script.qs</Script></PackageUpdate>");
}

// The components that each add one operation, or register one path, below
// pub/box, the folder that another user swaps for a link.
// The archive that Extract unpacks lies outside the target, at archive.
QList<std::pair<QString, QByteArray>> operationComponents(const QString &archive = QString())
{
    const auto operation = [](const QByteArray &arguments) {
        return "    component.addOperation(" + arguments + ");\n";
    };
    return {
        { QStringLiteral("opcopy"), operation("\"Copy\", \"@TargetDir@/app/src.txt\", \"@TargetDir@/pub/box/copied.txt\"") },
        { QStringLiteral("opcopyfrom"), operation("\"Copy\", \"@TargetDir@/pub/box/f.txt\", \"@TargetDir@/app/copy.txt\"") },
        { QStringLiteral("opcopyout"),
          operation("\"Copy\", \"@TargetDir@/pub/box/f.txt\", \"@TargetDir@/pub/copyout.txt\"") },
        { QStringLiteral("opmove"), operation("\"Move\", \"@TargetDir@/app/src2.txt\", \"@TargetDir@/pub/box/moved.txt\"") },
        { QStringLiteral("opdelete"), operation("\"Delete\", \"@TargetDir@/pub/box/f.txt\"") },
        { QStringLiteral("opmkdir"), operation("\"Mkdir\", \"@TargetDir@/pub/box/d\"") },
        { QStringLiteral("oprmdir"), operation("\"Rmdir\", \"@TargetDir@/pub/box/empty\"") },
        { QStringLiteral("opappendfile"), operation("\"AppendFile\", \"@TargetDir@/pub/box/appended.txt\", \"more\"") },
        { QStringLiteral("opprependfile"), operation("\"PrependFile\", \"@TargetDir@/pub/box/prepended.txt\", \"more\"") },
        { QStringLiteral("opwipe"), "    component.registerPathForUninstallation(\"@TargetDir@/pub/box/w\", true);\n" },
        { QStringLiteral("opsimplemove"),
          operation("\"SimpleMoveFile\", \"@TargetDir@/app/src3.txt\", \"@TargetDir@/pub/box/smoved.txt\"") },
        { QStringLiteral("opsimplemovefrom"),
          operation("\"SimpleMoveFile\", \"@TargetDir@/pub/box/f.txt\", \"@TargetDir@/app/smoved.txt\"") },
        { QStringLiteral("opcopydir"),
          operation("\"CopyDirectory\", \"@TargetDir@/app/tree/\", \"@TargetDir@/pub/box/\", \"forceOverwrite\"") },
        { QStringLiteral("opcopydirfrom"),
          operation("\"CopyDirectory\", \"@TargetDir@/pub/box/\", \"@TargetDir@/app/boxcopy/\"") },
        { QStringLiteral("opreplace"), operation("\"Replace\", \"@TargetDir@/pub/box/conf.txt\", \"only\", \"new\"") },
        { QStringLiteral("oplinereplace"),
          operation("\"LineReplace\", \"@TargetDir@/pub/box/conf.txt\", \"root\", \"new\"") },
        { QStringLiteral("oplink"), operation("\"CreateLink\", \"@TargetDir@/pub/box/l\", \"@TargetDir@/app\"") },
        { QStringLiteral("opextract"),
          operation("\"Extract\", \"" + QFile::encodeName(archive) + "\", \"@TargetDir@/pub/box/x\"") },
        { QStringLiteral("opsettings"), operation("\"Settings\", \"path=@TargetDir@/pub/box/s.ini\", \"method=set\", "
                                                  "\"key=k\", \"value=v\"") },
        { QStringLiteral("opglobalconfig"), operation("\"GlobalConfig\", \"@TargetDir@/pub/box/g.ini\", \"k\", \"v\"") },
        { QStringLiteral("opdesktopentry"),
          operation("\"CreateDesktopEntry\", \"@TargetDir@/pub/box/e.desktop\", \"Name=x\"") },
        { QStringLiteral("opshortcut"),
          operation("\"CreateShortcut\", \"@TargetDir@/app/src.txt\", \"@TargetDir@/pub/box/sc/link\"") },
        { QStringLiteral("opicons"), operation("\"InstallIcons\", \"@TargetDir@/pub/box/icons\"") },
    };
}

// A component whose 7z archive ships keep.txt holding the version in
// pubu/sub/, below pubu/ of the mode, and lists the file before its folders
// as the builder does; its catalogue entry.
QByteArray writeOpenFolderComponent(const QString &repository, const QString &name, int mode,
                                    const QByteArray &version)
{
    const QString archive = repository + QLatin1Char('/') + name + QLatin1Char('/') + QString::fromLatin1(version)
        + QStringLiteral("data.7z");
    QDir().mkpath(QFileInfo(archive).path());
    if (!writeFixtureArchive(archive, { file(QStringLiteral("pubu/sub/keep.txt"), version),
                                        dir(QStringLiteral("pubu"), mode), dir(QStringLiteral("pubu/sub")) }).isEmpty()
            || !KarvoTest::writeFile(archive + QStringLiteral(".sha1"),
                   QCryptographicHash::hash(KarvoTest::readFile(archive), QCryptographicHash::Sha1).toHex())) {
        return QByteArray();
    }
    return KarvoTest::archivePackageUpdate(name.toUtf8()).replace("data.tar.gz", "data.7z")
        .replace("<Version>1.0</Version>", "<Version>" + version + "</Version>");
}

// The entry at path, a link itself: its type, owner and content or text.
QString entryAt(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("none");
    QString detail;
    if (S_ISLNK(status.st_mode))
        detail = QStringLiteral("link ") + QFile::symLinkTarget(path);
    else if (S_ISREG(status.st_mode))
        detail = QStringLiteral("file ") + QString::fromUtf8(KarvoTest::readFile(path));
    else if (S_ISDIR(status.st_mode))
        detail = QStringLiteral("dir ") + QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(','));
    else
        detail = QStringLiteral("other %1").arg(status.st_mode & S_IFMT, 0, 8);
    return QStringLiteral("%1 of %2").arg(detail).arg(status.st_uid);
}

// The entries below folder that hold secret, or are links to its file at
// secretPath: files by their content, links by their text.
QStringList holdersOf(const QString &folder, const QByteArray &secret, const QString &secretPath)
{
    QStringList holders;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        if ((S_ISLNK(status.st_mode) && QFile::symLinkTarget(path) == secretPath)
                || (S_ISREG(status.st_mode) && KarvoTest::readFile(path).contains(secret))) {
            holders.append(path);
        }
    }
    return holders;
}

// The row's folder, open to the other user, with a folder "victim" in it
// that only root may enter, holding "secret"; false when they cannot be made.
bool layOutVictim(const QTemporaryDir &dir, QString *victim)
{
    *victim = dir.filePath(QStringLiteral("victim"));
    return setMode(dir.path(), 0755) && KarvoTest::writeFile(*victim + QStringLiteral("/secret"), "root-only")
        && setMode(*victim, 0700);
}

int modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Runs the process until it ends; its exit code, -1 when it did not end in
// time, with its output in output.
int finish(QProcess *process, QString *output)
{
    const bool finished = process->waitForFinished(RunWait);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished();
    }
    *output = QString::fromLocal8Bit(process->readAll());
    return finished && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

} // namespace

// Everything the installer writes or removes on its own account stays in
// its target, whatever links an archive brings and whatever another user
// does to a folder the installation made public; installs and purges of
// ordinary targets go on as before.
class tst_Confinement : public QObject
{
    Q_OBJECT

private:
    int install(const QString &target, const QString &component, QString *output,
                const QStringList &command = QStringList())
    {
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        if (command.contains(m_asNobody.value(0)))
            chownTo(home.path(), Nobody);
        QProcess process;
        KarvoTest::startInstall(&process, m_installer, home.path(), target, m_repository, component, command);
        return finish(&process, output);
    }

    // Starts the install of component into target with the shim holding it
    // at the pause that setting names until resume exists; whether it got
    // there, with its output so far in output when not.
    bool startHeldInstall(QProcess *process, const QTemporaryDir &home, const QString &target,
                          const QString &component, const QString &setting, const QString &resume, QString *output)
    {
        const QString paused = resume + QStringLiteral(".paused");
        KarvoTest::startInstall(process, m_installer, home.path(), target, m_repository, component,
            { QStringLiteral("env"), QStringLiteral("LD_PRELOAD=") + shim(), setting,
              QStringLiteral("TOLVANE_SHIM_PAUSED=") + paused, QStringLiteral("TOLVANE_SHIM_RESUME=") + resume });
        QTest::qWaitFor([&] {
            return QFileInfo::exists(paused) || process->state() == QProcess::NotRunning;
        }, RunWait);
        if (QFileInfo::exists(paused))
            return true;
        *output = QString::fromLocal8Bit(process->readAll());
        return false;
    }

    // Starts the maintenance tool of target to purge it, with its home,
    // temporary and XDG folders in a folder of its own, and the extra
    // environment.
    void startPurge(QProcess *process, const QTemporaryDir &home, const QString &target,
                    const QStringList &command = QStringList(),
                    const QProcessEnvironment &extra = QProcessEnvironment())
    {
        startTool(process, home, target, { QStringLiteral("--confirm-command"), QStringLiteral("purge") },
                  command, extra);
    }

    // Starts the maintenance tool of target with the arguments, as
    // startPurge() does.
    void startTool(QProcess *process, const QTemporaryDir &home, const QString &target,
                   const QStringList &arguments, const QStringList &command = QStringList(),
                   const QProcessEnvironment &extra = QProcessEnvironment())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "HOME", "TMPDIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" }) {
            const QString path = home.filePath(QLatin1String(name));
            QDir().mkpath(path);
            if (command.contains(m_asNobody.value(0)))
                chownTo(path, Nobody);
            environment.insert(QLatin1String(name), path);
        }
        environment.insert(extra);
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(home.path());
        process->setProcessChannelMode(QProcess::MergedChannels);
        const QStringList all = command + QStringList(target + QLatin1Char('/') + scTool) + arguments;
        process->start(all.first(), all.mid(1));
        process->closeWriteChannel();
    }

    // Runs the maintenance tool of target with the arguments until it ends,
    // as startTool() starts it; its exit code, with its output in output.
    int runTool(const QTemporaryDir &home, const QString &target, const QStringList &arguments, QString *output)
    {
        QProcess process;
        startTool(&process, home, target, arguments);
        return finish(&process, output);
    }

    // Whether the list of the maintenance tool of target names the component,
    // in the version when one is given.
    bool lists(const QTemporaryDir &home, const QString &target, const QString &component,
               const QString &version = QString())
    {
        QString output;
        if (runTool(home, target, { QStringLiteral("list") }, &output) != 0)
            return false;
        return output.contains(QStringLiteral("name=\"%1\"").arg(component))
            && (version.isEmpty() || output.contains(QStringLiteral("version=\"%1\"").arg(version)));
    }

    int purge(const QString &target, QString *output, const QStringList &command = QStringList())
    {
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        if (!command.isEmpty())
            chownTo(home.path(), Nobody);
        QProcess process;
        startPurge(&process, home, target, command);
        return finish(&process, output);
    }

    // Each file outside holds "ORIGINAL" again, and the folder outside is
    // empty, all owned by owner; the tree outside as it then is.
    QStringList resetOutside(uid_t owner = 0)
    {
        QDir(m_outside).removeRecursively();
        QStringList paths { m_outside, m_outside + QStringLiteral("/folder") };
        QDir().mkpath(paths.last());
        for (const QString &name : scOwnFiles + QStringList(scLog)) {
            paths.append(m_outside + QLatin1Char('/') + name);
            KarvoTest::writeFile(paths.last(), "ORIGINAL");
        }
        for (const QString &path : std::as_const(paths))
            chownTo(path, owner);
        return describeTree(m_outside);
    }

    // The ordinary user, whose home root's install used, adds the component
    // to root's installation at target through the privileged helper, with
    // the wizard; the run's exit code, with its output and the helper's.
    int addThroughHelper(const QTemporaryDir &dir, const QTemporaryDir &home, const QString &target,
                         const QString &component, QString *output)
    {
        const QString script = dir.filePath(QStringLiteral("control.qs"));
        if (runProgram(QStringLiteral("chown"), { QStringLiteral("-R"), QStringLiteral("%1:%1").arg(Nobody),
                                                  home.path() }).exitCode != 0
                || !KarvoTest::writeFile(script, KarvoTest::wizardScript(component, QString()))) {
            *output = QStringLiteral("Cannot give the home to the ordinary user or write the control script.");
            return -1;
        }
        return KarvoTest::runThroughHelper(dir.path(), m_asNobody, [&](QProcess *process, const QStringList &command) {
            startTool(process, home, target, { QStringLiteral("--start-package-manager"), QStringLiteral("--verbose"),
                QStringLiteral("--script"), script, QStringLiteral("--set-temp-repository"),
                QUrl::fromLocalFile(m_repository).toString() }, command);
        }, output);
    }

    // A command run as the ordinary user; its exit code.
    int asNobody(const QString &script, const QStringList &arguments)
    {
        return KarvoTest::runShellAs(m_asNobody, script, arguments);
    }

    // A file only root may read, in a folder only root may enter, in work;
    // its path. It holds m_secret.
    QString writeSecret(const QTemporaryDir &work)
    {
        const QString victim = work.filePath(QStringLiteral("victim"));
        const QString secretPath = victim + QStringLiteral("/secret");
        if (!KarvoTest::writeFile(secretPath, m_secret) || !setMode(secretPath, 0600) || !setMode(victim, 0700))
            return QString();
        return secretPath;
    }

    // Writes into repository the component "licensed", whose licence is
    // "license.txt", with a meta archive of metaEntries: its own, or the
    // repository's single one when single; the checksums right. An error
    // text, empty on success.
    static QString writeLicensedRepository(const QString &repository, bool single,
                                           const QList<FixtureEntry> &metaEntries)
    {
        const QString error = KarvoTest::writeArchiveComponent(repository, QStringLiteral("licensed"),
                                                               { file(QStringLiteral("licensed/readme.txt"), "r") });
        const QString metaName = single ? QStringLiteral("2024-01-01-0000_meta.7z")
                                        : QStringLiteral("licensed/1.0meta.7z");
        const QString metaArchive = repository + QLatin1Char('/') + metaName;
        if (!error.isEmpty())
            return error;
        const QString archiveError = writeFixtureArchive(metaArchive, metaEntries);
        if (!archiveError.isEmpty())
            return archiveError;
        const QByteArray sha1 = QCryptographicHash::hash(KarvoTest::readFile(metaArchive),
                                                         QCryptographicHash::Sha1).toHex();
        const QByteArray entry = KarvoTest::archivePackageUpdate("licensed").replace("</PackageUpdate>",
            "<Licenses><License name=\"Terms\" file=\"license.txt\"/></Licenses><SHA1>" + sha1
                + "</SHA1></PackageUpdate>");
        const QByteArray singleArchive = "<SHA1>" + sha1 + "</SHA1><MetadataName>" + metaName.toUtf8()
            + "</MetadataName>";
        if (!KarvoTest::writeFile(repository + QStringLiteral("/Updates.xml"),
                "<Updates><ApplicationName>{AnyApplication}</ApplicationName><ApplicationVersion>1.0"
                "</ApplicationVersion>" + (single ? singleArchive : QByteArray()) + entry + "</Updates>")) {
            return QStringLiteral("Cannot write the catalogue in ") + repository;
        }
        return QString();
    }

    static QStringList installArguments(const QString &target)
    {
        return { QStringLiteral("--root"), target, QStringLiteral("install"), QStringLiteral("licensed") };
    }

    // Those that make the offline installer "product" in folder.
    static QStringList offlineArguments(const QString &folder)
    {
        return { QStringLiteral("--root"), folder, QStringLiteral("--offline-installer-name"),
                 QStringLiteral("product"), QStringLiteral("create-offline"), QStringLiteral("licensed") };
    }

    // Runs the installer in home with the arguments, the server's repository
    // "/repo" and the cache; its exit code, with its output in output.
    int runInstaller(const QTemporaryDir &home, const KarvoTest::HttpTestServer &server, const QString &cache,
                     const QStringList &arguments, QString *output)
    {
        QProcess process;
        KarvoTest::startTool(&process, m_installer, home.path(),
                             QStringList { QStringLiteral("--cache-path"), cache,
                                           QStringLiteral("--set-temp-repository"), server.url(QStringLiteral("/repo")),
                                           QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command") }
                                 + arguments);
        return KarvoTest::finishRun(&process, RunWait, output);
    }

private slots:
    // The rows leave their installations in place: the system's icon
    // folder that the first of them made goes once empty.
    void cleanupTestCase()
    {
        if (!m_iconsExisted)
            QDir().rmdir(QStringLiteral("/usr/local/share/icons"));
    }

    void initTestCase()
    {
        QString reason;
        m_asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));
        m_iconsExisted = QFileInfo::exists(QStringLiteral("/usr/local/share/icons"));
        m_outside = m_root.filePath(QStringLiteral("outside"));

        m_repository = m_root.filePath(QStringLiteral("repository"));
        QList<FixtureEntry> ownFiles { file(QStringLiteral("evil/readme.txt"), "readme") };
        for (const QString &name : scOwnFiles + QStringList(scLog))
            ownFiles.append(symlink(name, m_outside + QLatin1Char('/') + name));
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("ownfiles"), ownFiles), QString());
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("resources"),
                     { file(QStringLiteral("evil/readme.txt"), "readme"),
                       symlink(QStringLiteral("installerResources"), m_outside + QStringLiteral("/folder")) }),
                 QString());
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("public"),
                     { dir(QStringLiteral("pub"), 0777), file(QStringLiteral("pub/readme.txt"), "readme"),
                       file(QStringLiteral("app/file.txt"), "app") }), QString());
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("shipped"),
                     { file(QStringLiteral("real/file.txt"), "real"), symlink(QStringLiteral("lib"), QStringLiteral("real")),
                       symlink(QStringLiteral("out"), m_outside + QStringLiteral("/folder")) }), QString());
        const QString innerArchive = m_root.filePath(QStringLiteral("inner.tar"));
        QCOMPARE(writeFixtureArchive(innerArchive, { file(QStringLiteral("e.txt"), "e") }), QString());
        QByteArray scripted = writeScriptedComponent(m_repository, QStringLiteral("boxed"),
            { dir(QStringLiteral("pub"), 0777), dir(QStringLiteral("pub/box")), file(QStringLiteral("pub/box/f.txt"), "f"),
              file(QStringLiteral("pub/box/prepended.txt"), "p"),
              dir(QStringLiteral("pub/box/empty")), file(QStringLiteral("pub/box/w/f.txt"), "w"),
              file(QStringLiteral("pub/box/conf.txt"), "only"), file(QStringLiteral("app/src.txt"), "src"),
              file(QStringLiteral("app/src2.txt"), "src2"), file(QStringLiteral("app/src3.txt"), "src3"),
              file(QStringLiteral("app/tree/cd.txt"), "cd"), dir(QStringLiteral("app/boxcopy")),
              file(QStringLiteral("pub/box/icons/logo.png"), "icon") },
            QByteArray());
        for (const auto &[name, operations] : operationComponents(innerArchive)) {
            scripted += writeScriptedComponent(m_repository, name, { file(name + QStringLiteral("/readme.txt"), "r") },
                                               operations, "boxed");
        }
        scripted += writeScriptedComponent(m_repository, QStringLiteral("opmoveopen"),
            { dir(QStringLiteral("pub"), 0777), file(QStringLiteral("pub/moving.txt"), "m"),
              file(QStringLiteral("app/keep.txt"), "k") },
            "    component.addOperation(\"SimpleMoveFile\", \"@TargetDir@/pub/moving.txt\", "
            "\"@TargetDir@/app/smoved.txt\");\n");
        scripted += writeScriptedComponent(m_repository, QStringLiteral("linkedlib"),
            { file(QStringLiteral("lib/v1/shipped.txt"), "v1"), symlink(QStringLiteral("lib/current"), QStringLiteral("v1")),
              file(QStringLiteral("app/src.txt"), "src") },
            "    component.addOperation(\"Copy\", \"@TargetDir@/app/src.txt\", \"@TargetDir@/lib/current/x\");\n");
        const auto baseEntries = [](const QByteArray &version) {
            return QList<FixtureEntry> { dir(QStringLiteral("pub"), 0777), dir(QStringLiteral("pub/box")),
                                         file(QStringLiteral("pub/box/f.txt"), version),
                                         file(QStringLiteral("pub/notes.txt"), version),
                                         symlink(QStringLiteral("pub/current"), QStringLiteral("box")),
                                         hardlink(QStringLiteral("pub/box/second.txt"), QStringLiteral("pub/box/f.txt")),
                                         file(QStringLiteral("app/file.txt"), version) };
        };
        // Extract's undo: folders the archive does not list, and the target
        // folder of a script's Extract below pub/ and its parents.
        const QList<FixtureEntry> unlisted { file(QStringLiteral("x/sub/f.txt"), "f"),
                                             file(QStringLiteral("kept/sub/g.txt"), "g") };
        const QByteArray failing = "    component.addOperation(\"Copy\", \"@TargetDir@/missing\", \"@TargetDir@/never\");\n";
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("unlisted"), unlisted), QString());
        scripted += writeScriptedComponent(m_repository, QStringLiteral("unlistedfails"), unlisted, failing);
        for (const auto &[name, folder] : { std::pair("extracted", "pub/t"), std::pair("extracteddeep", "pub/a/t") }) {
            const QByteArray extract = "    component.addOperation(\"Extract\", \"" + QFile::encodeName(innerArchive)
                + "\", \"@TargetDir@/" + folder + "\");\n";
            for (const bool fails : { false, true }) {
                const QString component = QLatin1String(name) + (fails ? QStringLiteral("fails") : QString());
                scripted += writeScriptedComponent(m_repository, component,
                    { file(component + QStringLiteral("/readme.txt"), "r") }, extract + (fails ? failing : QByteArray()),
                    "public");
            }
        }
        // An Extract step of an archive inside the installation into pub/x,
        // and one into pub/xd, which the product opens to every user.
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("innerbase"),
                     { dir(QStringLiteral("pub"), 0777), dir(QStringLiteral("pub/xd"), 0777),
                       file(QStringLiteral("app/inner.tar"), KarvoTest::readFile(innerArchive)) }), QString());
        scripted += KarvoTest::archivePackageUpdate("innerbase");
        for (const auto &[name, folder] : { std::pair("innerextract", "x"), std::pair("innerextractopen", "xd") }) {
            const QString component = QLatin1String(name);
            scripted += writeScriptedComponent(m_repository, component,
                { file(component + QStringLiteral("/readme.txt"), "r") },
                "    component.addOperation(\"Extract\", \"@TargetDir@/app/inner.tar\", \"@TargetDir@/pub/"
                    + QByteArray(folder) + "\");\n",
                "innerbase");
        }
        // An InstallIcons step whose source folder the product opens to
        // every user; the icons go to a folder of the test's own below the
        // system's icon folder.
        m_iconFolder = QStringLiteral("tolvane-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("iconsbase"),
                     { dir(QStringLiteral("pub"), 0777), dir(QStringLiteral("pub/icons"), 0777),
                       file(QStringLiteral("pub/icons/") + m_iconFolder + QStringLiteral("/prod.png"), "icon") }),
                 QString());
        scripted += KarvoTest::archivePackageUpdate("iconsbase");
        scripted += writeScriptedComponent(m_repository, QStringLiteral("iconsopen"),
            { file(QStringLiteral("iconsopen/readme.txt"), "r") },
            "    component.addOperation(\"InstallIcons\", \"@TargetDir@/pub/icons\");\n", "iconsbase");
        // An AppendFile step on pub/notes.txt, which keeps its earlier content
        // beside it, in an installation with root's bin/hello; once more for
        // a component that needs administrator rights.
        const QList<FixtureEntry> notes { dir(QStringLiteral("pub"), 0777),
                                          file(QStringLiteral("pub/notes.txt"), "notes\n"),
                                          file(QStringLiteral("bin/hello"), "hello", 0755) };
        const QByteArray appendNotes = "    component.addOperation(\"AppendFile\", \"@TargetDir@/pub/notes.txt\", "
                                       "\"more\\n\");\n";
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("notesbase"), notes), QString());
        scripted += KarvoTest::archivePackageUpdate("notesbase");
        for (const QString &name : { QStringLiteral("notes"), QStringLiteral("notesadmin") }) {
            const QByteArray entry = writeScriptedComponent(m_repository, name,
                { file(name + QStringLiteral("/readme.txt"), "r") }, appendNotes, "notesbase");
            scripted += name == QLatin1String("notes") ? entry : QByteArray(entry)
                .replace("</PackageUpdate>", "<RequiresAdminRights>true</RequiresAdminRights></PackageUpdate>");
        }
        scripted += writeScriptedComponent(m_repository, QStringLiteral("notesprepend"),
            { file(QStringLiteral("notesprepend/readme.txt"), "r") },
            "    component.addOperation(\"PrependFile\", \"@TargetDir@/pub/notes.txt\", \"first\\n\");\n", "notesbase");
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("base"), baseEntries("1.0")), QString());
        m_updateRepository = m_root.filePath(QStringLiteral("update-repository"));
        QCOMPARE(KarvoTest::writeArchiveComponent(m_updateRepository, QStringLiteral("base"), baseEntries("2.0")),
                 QString());
        const QString updateArchive = m_updateRepository + QStringLiteral("/base/1.0data.tar.gz");
        QVERIFY(QFile::rename(updateArchive, m_updateRepository + QStringLiteral("/base/2.0data.tar.gz")));
        QVERIFY(QFile::rename(updateArchive + QStringLiteral(".sha1"),
                              m_updateRepository + QStringLiteral("/base/2.0data.tar.gz.sha1")));
        QByteArray openFolders;
        QByteArray openFolderUpdates;
        for (const auto &[name, mode] : { std::pair("openu", 0777), std::pair("stickyu", 01777) }) {
            openFolders += writeOpenFolderComponent(m_repository, QLatin1String(name), mode, "1.0");
            openFolderUpdates += writeOpenFolderComponent(m_updateRepository, QLatin1String(name), mode, "2.0");
        }
        QVERIFY(!openFolders.isEmpty() && !openFolderUpdates.isEmpty());
        QVERIFY(KarvoTest::writeFile(m_updateRepository + QStringLiteral("/Updates.xml"),
            "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
            "<ApplicationVersion>1.0</ApplicationVersion>"
            + KarvoTest::archivePackageUpdate("base").replace("<Version>1.0</Version>", "<Version>2.0</Version>")
            + openFolderUpdates + "</Updates>"));
        QVERIFY(KarvoTest::writeFile(m_repository + QStringLiteral("/Updates.xml"),
            "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
            "<ApplicationVersion>1.0</ApplicationVersion>"
            + KarvoTest::archivePackageUpdate("ownfiles") + KarvoTest::archivePackageUpdate("resources")
            + KarvoTest::archivePackageUpdate("public") + KarvoTest::archivePackageUpdate("shipped")
            + KarvoTest::archivePackageUpdate("base") + KarvoTest::archivePackageUpdate("unlisted")
            + openFolders + scripted + "</Updates>"));
    }

    void linkedMetaFiles_data()
    {
        QTest::addColumn<bool>("single"); // the repository's one meta archive, else the component's own

        QTest::newRow("component's meta archive") << false;
        QTest::newRow("repository's single meta archive") << true;
    }

    // A meta archive, served over HTTP with its checksum right, whose
    // licence is a link to a file only root may read: neither an install
    // nor an offline installer made from the repository holds the file's
    // content, and the cache keeps no link to it; both runs fail and say why.
    void linkedMetaFiles()
    {
        QFETCH(bool, single);

        QTemporaryDir work(m_root.filePath(QStringLiteral("meta-XXXXXX")));
        const QString secretPath = writeSecret(work);
        const QString repository = work.filePath(QStringLiteral("repository"));
        QCOMPARE(writeLicensedRepository(repository, single,
                                         { dir(QStringLiteral("licensed")),
                                           symlink(QStringLiteral("licensed/license.txt"), secretPath) }),
                 QString());
        KarvoTest::HttpTestServer server;
        QVERIFY(KarvoTest::serveFolder(server, repository, "/repo",
                                       [](const QByteArray &, KarvoTest::HttpTestServer::Route &) {}));

        const QString cache = work.filePath(QStringLiteral("cache"));
        const QString target = work.filePath(QStringLiteral("Prod"));
        const QString offline = work.filePath(QStringLiteral("offline"));
        for (const QStringList &arguments : { installArguments(target), offlineArguments(offline) }) {
            QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
            QString output;
            const int exitCode = runInstaller(home, server, cache, arguments, &output);
            QVERIFY2(exitCode > 0, qPrintable(output.right(3000)));
            QVERIFY2(output.contains(QStringLiteral("Cannot extract \"licensed/license.txt\": meta data holds no "
                                                    "symbolic links.")), qPrintable(output.right(3000)));
            for (const QString &folder : { target, offline, cache, home.path() })
                QCOMPARE(holdersOf(folder, m_secret, secretPath), QStringList());
        }
        QCOMPARE(KarvoTest::readFile(secretPath), m_secret);
    }

    // A cache that an earlier version left with a link among a component's
    // meta files: the licence's link makes the cached item invalid, so that
    // it is fetched again; another link is left out of an offline installer.
    void linkInCachedMetaFiles()
    {
        QTemporaryDir work(m_root.filePath(QStringLiteral("meta-XXXXXX")));
        const QString secretPath = writeSecret(work);
        const QString repository = work.filePath(QStringLiteral("repository"));
        QCOMPARE(writeLicensedRepository(repository, false,
                                         { dir(QStringLiteral("licensed")),
                                           file(QStringLiteral("licensed/license.txt"), "the terms") }),
                 QString());
        KarvoTest::HttpTestServer server;
        QVERIFY(KarvoTest::serveFolder(server, repository, "/repo",
                                       [](const QByteArray &, KarvoTest::HttpTestServer::Route &) {}));
        const QString cache = work.filePath(QStringLiteral("cache"));
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QString output;
        QVERIFY2(runInstaller(home, server, cache, installArguments(work.filePath(QStringLiteral("first"))),
                              &output) == 0, qPrintable(output.right(3000)));
        QDirIterator cached(cache, { QStringLiteral("license.txt") }, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(cached.hasNext());
        const QString license = cached.next();
        QVERIFY(QFile::remove(license) && QFile::link(secretPath, license));
        // The marker an earlier version wrote for what the link led to.
        QVERIFY(KarvoTest::writeFile(QFileInfo(license).absolutePath() + QLatin1Char('/')
            + QString::fromLatin1(QCryptographicHash::hash(m_secret, QCryptographicHash::Sha1).toHex())
            + QStringLiteral(".sha1"), QByteArray()));

        const QString target = work.filePath(QStringLiteral("Prod"));
        QVERIFY2(runInstaller(home, server, cache, installArguments(target), &output) == 0,
                 qPrintable(output.right(3000)));
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/Licenses/license.txt")), QByteArray("the terms"));
        QCOMPARE(holdersOf(cache, m_secret, secretPath), QStringList());

        QDirIterator again(cache, { QStringLiteral("license.txt") }, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(again.hasNext());
        QVERIFY(QFile::link(secretPath, QFileInfo(again.next()).absolutePath() + QStringLiteral("/notes.txt")));
        const QString offline = work.filePath(QStringLiteral("offline"));
        QVERIFY2(runInstaller(home, server, cache, offlineArguments(offline), &output) == 0,
                 qPrintable(output.right(3000)));
        QVERIFY(QFileInfo(offline + QStringLiteral("/product")).isFile());
        for (const QString &folder : { target, offline })
            QCOMPARE(holdersOf(folder, m_secret, secretPath), QStringList());
    }

    void archiveLinksAtOwnFiles_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QStringList>("command");

        for (const char *how : { "", ", without openat2", ", as the ordinary user" }) {
            QStringList command;
            if (how == QLatin1String(", without openat2"))
                command = withoutOpenat2();
            else if (*how)
                command = m_asNobody;
            QTest::addRow("links at the record, tool, settings and log%s", how) << "ownfiles" << command;
            QTest::addRow("link at installerResources%s", how) << "resources" << command;
        }
    }

    // An install of an archive whose links stand where the installer writes
    // its own files and point to files of the installing user outside the
    // target. Nothing outside changes: a file's link is replaced by the
    // file, the log's is refused, and so is the folder of the extracted-file
    // lists, which fails the install.
    void archiveLinksAtOwnFiles()
    {
        QFETCH(QString, component);
        QFETCH(QStringList, command);

        const bool asNobody = command.contains(m_asNobody.value(0));
        const QStringList outsideBefore = resetOutside(asNobody ? Nobody : 0);
        QTemporaryDir dir(m_root.filePath(QStringLiteral("own-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        if (asNobody)
            QVERIFY(chownTo(dir.path(), Nobody));
        const QString target = dir.filePath(QStringLiteral("Prod"));

        QString output;
        const int exitCode = install(target, component, &output, command);

        QCOMPARE(describeTree(m_outside), outsideBefore);
        if (component == QLatin1String("resources")) {
            QVERIFY2(exitCode != 0, qPrintable(output.right(600)));
            QVERIFY2(output.contains(QStringLiteral("Cannot write the list of extracted files \"%1/installerResources/"
                "resources/1.0data.tar.txt\": A link on the way leads out of \"%1\".").arg(target)),
                qPrintable(output.right(600)));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/evil/readme.txt")));
            return;
        }
        QVERIFY2(exitCode == 0, failureLines(output).constData());
        for (const QString &name : scOwnFiles) {
            const QFileInfo written(target + QLatin1Char('/') + name);
            QVERIFY2(written.isFile() && !written.isSymLink(), qPrintable(name));
        }
        QVERIFY(KarvoTest::readFile(target + QStringLiteral("/components.xml")).contains("<Name>ownfiles</Name>"));
        QCOMPARE(modeOf(target + QLatin1Char('/') + scTool), 0755);
        QVERIFY(QFileInfo(target + QLatin1Char('/') + scLog).isSymLink());
        QVERIFY2(output.contains(QStringLiteral("Cannot write the installation log to \"%1/%2\"").arg(target, scLog)),
                 qPrintable(output.right(600)));
    }

    // Root purges an installation with a folder every user may change. While
    // the purge removes the whole target, another user swaps the folders the
    // product made there for links to a folder only root may enter; the
    // purge never follows the links, and leaves them, as the other user's.
    void purgeRace()
    {
        for (int attempt = 0; attempt < RaceTries; ++attempt) {
            QTemporaryDir dir(m_root.filePath(QStringLiteral("race-XXXXXX")));
            QVERIFY(setMode(dir.path(), 0755));
            const QString victim = dir.filePath(QStringLiteral("victim"));
            for (const char *name : { "one", "two", "three" })
                QVERIFY(KarvoTest::writeFile(victim + QLatin1Char('/') + QLatin1String(name), "secret"));
            QVERIFY(setMode(victim, 0700));
            const QStringList victimBefore = describeTree(victim);
            const QString target = dir.filePath(QStringLiteral("Prod"));
            QString output;
            QCOMPARE(install(target, QStringLiteral("public"), &output), 0);
            const QString pub = target + QStringLiteral("/pub");
            QCOMPARE(modeOf(pub), 0777);

            // The product's marker in pub and in each of its folders, which
            // every user may change too, whatever order a listing gives them in.
            QCOMPARE(KarvoTest::runShellAs({ QStringLiteral("env") }, QStringLiteral("cd \"$0\" && for i in 00 01 02 03 "
                "04 05 06 07 08 09 10 11 12 13 14 15; do mkdir -m 0777 u$i && touch u$i/a u$i/b u$i/marker || exit 1; "
                "done && touch marker"), { pub }), 0);

            // The purge's removal of the whole target waits at the first marker
            // it reaches, with pub listed; its undo of the target's "Mkdir"
            // cannot remove a marker and stops early, as when the other user
            // took a file away, so every folder in pub is still there.
            const QString paused = dir.filePath(QStringLiteral("paused"));
            const QString resume = dir.filePath(QStringLiteral("resume"));
            QProcessEnvironment extra;
            extra.insert(QStringLiteral("LD_PRELOAD"), shim());
            extra.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_NAME"), QStringLiteral("marker"));
            extra.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_THREAD"), QStringLiteral("RemoveDirectory"));
            extra.insert(QStringLiteral("TOLVANE_SHIM_PAUSED"), paused);
            extra.insert(QStringLiteral("TOLVANE_SHIM_RESUME"), resume);
            QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
            QProcess process;
            startPurge(&process, home, target, QStringList(), extra);
            QVERIFY(QTest::qWaitFor([&] {
                return QFileInfo::exists(paused) || process.state() == QProcess::NotRunning;
            }, RunWait));
            QVERIFY2(QFileInfo::exists(paused), qPrintable(QString::fromLocal8Bit(process.readAll())));

            QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && for d in u*; do rm -rf \"$d\" && ln -s \"$1\" \"$d\" "
                "|| exit 1; done"), { pub, victim }), 0);
            QVERIFY(KarvoTest::writeFile(resume, QByteArray()));
            const int exitCode = finish(&process, &output);

            QCOMPARE(describeTree(victim), victimBefore);
            QVERIFY2(exitCode == 0, failureLines(output).constData());
            QVERIFY2(output.contains(QStringLiteral("16 entry(ies) of other users left in place, with the folders that "
                                                    "hold them: \"%1/u00\"").arg(pub)), failureLines(output).constData());
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                     QStringList(QStringLiteral("pub")));
            const QStringList left = QDir(pub).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                         | QDir::NoDotAndDotDot);
            QCOMPARE(left.size(), 16);
            for (const QString &name : left)
                QCOMPARE(entryAt(pub + QLatin1Char('/') + name), QStringLiteral("link %1 of %2").arg(victim).arg(Nobody));
        }
    }

    // Root installs a component that moves a file of its open folder into
    // the installation. Between the look at the file and the move, another
    // user swaps it for a folder of its own: the folder goes back, the step
    // fails, and nothing of the user's stays in the installation.
    void moveRace()
    {
        QTemporaryDir dir(m_root.filePath(QStringLiteral("moverace-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        const QString resume = dir.filePath(QStringLiteral("resume"));
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess process;
        QString output;
        QVERIFY2(startHeldInstall(&process, home, target, QStringLiteral("opmoveopen"),
                                  QStringLiteral("TOLVANE_SHIM_PAUSE_RENAME=moving.txt"), resume, &output),
                 qPrintable(output));

        const QString pub = target + QStringLiteral("/pub");
        QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && mv moving.txt gone.txt && mkdir moving.txt "
                                         "&& touch moving.txt/mine"), { pub }), 0);
        const QStringList before = KarvoTest::ownedEntries(pub + QStringLiteral("/moving.txt"));
        QVERIFY(KarvoTest::writeFile(resume, QByteArray()));
        const int exitCode = finish(&process, &output);

        QVERIFY2(exitCode > 0, qPrintable(output.right(600)));
        QVERIFY2(output.contains(QStringLiteral("it is not a regular file")), failureLines(output).constData());
        QCOMPARE(KarvoTest::ownedEntries(pub + QStringLiteral("/moving.txt")), before);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/app/smoved.txt")));
    }

    void operationsBelowSwappedFolder_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<bool>("atPurge");
        QTest::addColumn<bool>("victimInside"); // in the target, beside pub/

        for (const auto &[name, operations] : operationComponents()) {
            QTest::addRow("%s, undone at purge", qPrintable(name)) << name << true << false;
            if (name == QLatin1String("opwipe"))
                continue;
            QTest::addRow("%s, performed by the tool", qPrintable(name)) << name << false << false;
            QTest::addRow("%s, performed by the tool, folder in the target", qPrintable(name)) << name << false << true;
        }
    }

    // Root's operations below a folder of pub/ that another user swaps for a
    // link to a folder only root may enter: after the install, before the
    // purge undoes them, or before the maintenance tool installs the
    // component that performs them. The folder lies outside the target, or
    // in it beside pub/. Nothing in the root-only folder is made, changed,
    // renamed or removed, and none of its bytes reach the rest of the target.
    void operationsBelowSwappedFolder()
    {
        QFETCH(QString, component);
        QFETCH(bool, atPurge);
        QFETCH(bool, victimInside);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("ops-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        const QString victim = victimInside ? target + QStringLiteral("/keep") : dir.filePath(QStringLiteral("victim"));
        const QString vroot = victim + QStringLiteral("/vroot");
        const auto layOutVictim = [&] {
            for (const char *name : { "f.txt", "copied.txt", "moved.txt", "appended.txt", "prepended.txt", "w/file",
                                      "w/sub/secret", "smoved.txt", "cd.txt", "conf.txt", "x/e.txt", "s.ini",
                                      "g.ini", "e.desktop", "sc/link", "icons/logo.png" }) {
                QVERIFY(KarvoTest::writeFile(vroot + QLatin1Char('/') + QLatin1String(name), "root-only"));
            }
            // An empty folder and a link where an undo would remove them,
            // none where it would make them; the other way round where the
            // tool performs.
            QVERIFY(QDir(vroot).mkdir(atPurge ? QStringLiteral("d") : QStringLiteral("empty")));
            if (atPurge)
                QVERIFY(QFile::link(QStringLiteral("root-only"), vroot + QStringLiteral("/l")));
            QVERIFY(setMode(victim, 0700));
        };
        if (!victimInside)
            layOutVictim();
        QString output;
        QVERIFY2(install(target, atPurge ? component : QStringLiteral("boxed"), &output) == 0,
                 failureLines(output).constData());
        if (victimInside)
            layOutVictim();
        const QStringList victimBefore = describeTree(victim);

        QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && mv box gone && ln -s \"$1\" box"),
                          { target + QStringLiteral("/pub"), vroot }), 0);
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess process;
        if (atPurge) {
            startPurge(&process, home, target);
        } else {
            startTool(&process, home, target, { QStringLiteral("--set-temp-repository"),
                QUrl::fromLocalFile(m_repository).toString(), QStringLiteral("--accept-licenses"),
                QStringLiteral("--confirm-command"), QStringLiteral("install"), component });
        }
        const int exitCode = finish(&process, &output);

        QCOMPARE(describeTree(victim), victimBefore);
        QVERIFY2(exitCode >= 0, qPrintable(output.right(600)));
        QDirIterator it(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(path.startsWith(victim + QLatin1Char('/')) || KarvoTest::readFile(path) != "root-only",
                     qPrintable(path));
        }
    }

    // A script's extraction below pub/ runs beside the archive that makes
    // pub/ open to every user. Held after it has made its levels while the
    // other archive opens pub/, it still unpacks there, and the purge takes
    // it all.
    void extractionBelowFolderOpenedMeanwhile()
    {
        QTemporaryDir dir(m_root.filePath(QStringLiteral("opened-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        const QString resume = dir.filePath(QStringLiteral("resume"));
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess process;
        QString output;
        QVERIFY2(startHeldInstall(&process, home, target, QStringLiteral("opextract"),
                                  QStringLiteral("TOLVANE_SHIM_PAUSE_CREATE=x"), resume, &output),
                 qPrintable(output));
        QVERIFY(QTest::qWaitFor([&] {
            return modeOf(target + QStringLiteral("/pub")) == 0777 || process.state() == QProcess::NotRunning;
        }, RunWait));
        QVERIFY(KarvoTest::writeFile(resume, QByteArray()));
        const int exitCode = finish(&process, &output);

        QVERIFY2(exitCode == 0, failureLines(output).constData());
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/pub/box/x/e.txt")), QByteArray("e"));
        QCOMPARE(modeOf(target + QStringLiteral("/pub")), 0777);

        QProcess purge;
        startPurge(&purge, home, target);
        QVERIFY2(finish(&purge, &output) == 0, failureLines(output).constData());
        QVERIFY2(!QFileInfo::exists(target), qPrintable(output.right(600)));
    }

    void operationsBelowOthersFolder_data()
    {
        QTest::addColumn<QString>("component");

        // Left out: the steps that only read there, or write elsewhere.
        const QStringList elsewhere { QStringLiteral("opcopyfrom"), QStringLiteral("opcopyout"),
                                      QStringLiteral("opcopydirfrom"), QStringLiteral("opwipe"),
                                      QStringLiteral("opicons") };
        for (const auto &[name, operations] : operationComponents()) {
            if (!elsewhere.contains(name))
                QTest::addRow("%s", qPrintable(name)) << name;
        }
    }

    // Another user swaps pub/box for a folder of its own, with files of the
    // names the steps use. Root's maintenance tool then installs a component
    // whose step writes, makes, moves or removes below it: the step fails,
    // the component is rolled back, and the other user's folder is as it
    // was.
    void operationsBelowOthersFolder()
    {
        QFETCH(QString, component);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("others-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QString output;
        QVERIFY2(install(target, QStringLiteral("boxed"), &output) == 0, failureLines(output).constData());
        QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && mv box gone && mkdir box box/empty && for f in f.txt "
                                         "prepended.txt conf.txt; do echo only > box/$f || exit 1; done"),
                          { target + QStringLiteral("/pub") }), 0);
        const QString box = target + QStringLiteral("/pub/box");
        const QStringList before = KarvoTest::ownedEntries(box);

        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        const int exitCode = runTool(home, target, { QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(m_repository).toString(), QStringLiteral("--accept-licenses"),
            QStringLiteral("--confirm-command"), QStringLiteral("install"), component }, &output);

        QCOMPARE(KarvoTest::ownedEntries(box), before);
        QVERIFY2(exitCode > 0, qPrintable(output.right(600)));
        // A step that would take their file into the installation refuses
        // the file, and names it, before it comes to their folder.
        const QString refusal = component == QLatin1String("opsimplemovefrom")
            ? QStringLiteral("\"%1/f.txt\" to \"%2/app/smoved.txt\": it is another user's file").arg(box, target)
            : QStringLiteral("\"%1\" belongs to user ").arg(box);
        QVERIFY2(output.contains(refusal), failureLines(output).constData());
        QVERIFY(!lists(home, target, component));
    }

    void untouchedInstallations_data()
    {
        QTest::addColumn<QString>("component");

        QTest::newRow("a copy through a shipped link inside") << QStringLiteral("linkedlib");
        for (const auto &[name, operations] : operationComponents())
            QTest::addRow("%s", qPrintable(name)) << name;
    }

    // Without another user the operations do their work, links a component
    // ships inside the target are followed, and the purge removes the target
    // whole.
    void untouchedInstallations()
    {
        QFETCH(QString, component);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("plain-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QString output;
        QVERIFY2(install(target, component, &output) == 0, failureLines(output).constData());
        if (component == QLatin1String("linkedlib")) {
            QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/lib/v1/x")), QByteArray("src"));
            QCOMPARE(QFileInfo(target + QStringLiteral("/lib/current")).symLinkTarget(),
                     target + QStringLiteral("/lib/v1"));
        } else if (component == QLatin1String("opappendfile")) {
            QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/pub/box/appended.txt")), QByteArray("more"));
        } else if (component == QLatin1String("opcopydir")) {
            QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/pub/box/cd.txt")), QByteArray("cd"));
        } else if (component == QLatin1String("opreplace")) {
            QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/pub/box/conf.txt")), QByteArray("new"));
        } else if (component == QLatin1String("oplink")) {
            QCOMPARE(QFileInfo(target + QStringLiteral("/pub/box/l")).symLinkTarget(), target + QStringLiteral("/app"));
        } else if (component == QLatin1String("opmove")) {
            QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/pub/box/moved.txt")), QByteArray("src2"));
            QVERIFY(!QFileInfo::exists(target + QStringLiteral("/app/src2.txt")));
        }
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QVERIFY2(runTool(home, target, { QStringLiteral("--verbose"), QStringLiteral("--confirm-command"),
                                         QStringLiteral("purge") }, &output) == 0,
                 failureLines(output).constData());
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describeTree(target).join(QLatin1Char('\n'))));
        // No file inside, gone with a wiped folder, is taken for one outside.
        QVERIFY2(!output.contains(QLatin1String("lies outside the installation")), qPrintable(output.right(600)));
    }

    void updateOfOpenFolder_data()
    {
        QTest::addColumn<QString>("plant"); // run by the other user in pub/, with $1 the root-only folder
        QTest::addColumn<QString>("theirs"); // below pub/, where the update meets their entry; empty: nowhere

        QTest::newRow("no other user") << QString() << QString();
        QTest::newRow("another user's link for pub/box") << QStringLiteral("mv box gone && ln -s \"$1\" box")
                                                         << QStringLiteral("box");
        QTest::newRow("another user's link for a file")
            << QStringLiteral("rm -f notes.txt && ln -s \"$1/secret\" notes.txt") << QStringLiteral("notes.txt");
        QTest::newRow("another user's link for a shipped link") << QStringLiteral("rm current && ln -s \"$1\" current")
                                                                << QStringLiteral("current");
        QTest::newRow("another user's link beside") << QStringLiteral("ln -s \"$1\" more") << QString();
        QTest::newRow("another user's folder for a shipped link") << QStringLiteral("rm current && mkdir current")
                                                                  << QStringLiteral("current");
        QTest::newRow("another user's folder for a file")
            << QStringLiteral("rm notes.txt && mkdir notes.txt && touch notes.txt/mine") << QStringLiteral("notes.txt");
    }

    // An update of a product that ships a folder every user may write in
    // works as its first install did. Another user's links there are never
    // followed; where the new archive meets their entry, the update neither
    // replaces nor writes into it but fails naming it, and leaves the
    // component removed, as a failed update does.
    void updateOfOpenFolder()
    {
        QFETCH(QString, plant);
        QFETCH(QString, theirs);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("update-XXXXXX")));
        QString victim;
        QVERIFY(layOutVictim(dir, &victim));
        const QStringList victimBefore = describeTree(victim);
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QString output;
        QVERIFY2(install(target, QStringLiteral("base"), &output) == 0, failureLines(output).constData());
        // What the product itself keeps in its open folder.
        QVERIFY(KarvoTest::writeFile(target + QStringLiteral("/pub/log.txt"), "log"));
        if (!plant.isEmpty())
            QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && ") + plant, { target + QStringLiteral("/pub"), victim }), 0);
        const QString entry = target + QStringLiteral("/pub/") + theirs;
        const QString entryBefore = entryAt(entry);

        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        const int exitCode = runTool(home, target, { QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(m_updateRepository).toString(), QStringLiteral("--confirm-command"),
            QStringLiteral("update") }, &output);

        QCOMPARE(describeTree(victim), victimBefore);
        QCOMPARE(modeOf(target + QStringLiteral("/pub")), 0777);
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/pub/log.txt")), QByteArray("log"));
        if (!theirs.isEmpty()) {
            QVERIFY2(exitCode > 0, qPrintable(output.right(600)));
            QVERIFY2(output.contains(QStringLiteral("Cannot change \"%1\": it belongs to another user.").arg(entry)),
                     failureLines(output).constData());
            QCOMPARE(entryAt(entry), entryBefore);
            QVERIFY(!lists(home, target, QStringLiteral("base")));
            return;
        }
        QVERIFY2(exitCode == 0, failureLines(output).constData());
        QVERIFY(lists(home, target, QStringLiteral("base"), QStringLiteral("2.0")));
        for (const char *name : { "pub/box/f.txt", "pub/box/second.txt", "pub/current/f.txt", "pub/notes.txt",
                                  "app/file.txt" }) {
            const QString path = target + QLatin1Char('/') + QLatin1String(name);
            QVERIFY2(!QFileInfo(path).isSymLink() && QFileInfo(path).canonicalFilePath().startsWith(target), name);
            QCOMPARE(KarvoTest::readFile(path), QByteArray("2.0"));
        }
    }

    // An update whose archive writes below pub/box, which another user has
    // swapped for a folder of its own: nothing is written there, the update
    // fails naming it, and no link of the user's is followed.
    void updateBelowOthersFolder()
    {
        QTemporaryDir dir(m_root.filePath(QStringLiteral("update-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QString output;
        QVERIFY2(install(target, QStringLiteral("base"), &output) == 0, failureLines(output).constData());
        QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && mv box gone && mkdir box && touch box/mine"),
                          { target + QStringLiteral("/pub") }), 0);
        const QString box = target + QStringLiteral("/pub/box");
        const QStringList before = KarvoTest::ownedEntries(box);

        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        const int exitCode = runTool(home, target, { QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(m_updateRepository).toString(), QStringLiteral("--confirm-command"),
            QStringLiteral("update") }, &output);

        QCOMPARE(KarvoTest::ownedEntries(box), before);
        QVERIFY2(exitCode > 0, qPrintable(output.right(600)));
        QVERIFY2(output.contains(QStringLiteral("Cannot change \"%1\": it belongs to another user.").arg(box)),
                 failureLines(output).constData());
        QCOMPARE(modeOf(target + QStringLiteral("/pub")), 0777);
    }

    // An archive of a component extracted into a folder below the open
    // folder of another, installed before it: the folder is made and the
    // archive written beneath the installation, and the purge removes both.
    void extractionBelowOpenFolder()
    {
        QTemporaryDir dir(m_root.filePath(QStringLiteral("below-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QString output;
        QVERIFY2(install(target, QStringLiteral("boxed"), &output) == 0, failureLines(output).constData());
        QCOMPARE(modeOf(target + QStringLiteral("/pub")), 0777);

        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QVERIFY2(runTool(home, target, { QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(m_repository).toString(), QStringLiteral("--confirm-command"),
            QStringLiteral("install"), QStringLiteral("opextract") }, &output) == 0,
                 failureLines(output).constData());
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/pub/box/x/e.txt")), QByteArray("e"));

        QVERIFY2(purge(target, &output) == 0, failureLines(output).constData());
        QVERIFY2(!QFileInfo::exists(target), qPrintable(describeTree(target).join(QLatin1Char('\n'))));
    }

    // A product that ships an open folder, removed with the user's file left
    // there, installs again through its maintenance tool.
    void reinstallOfOpenFolder()
    {
        QTemporaryDir dir(m_root.filePath(QStringLiteral("reinstall-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QString output;
        QVERIFY2(install(target, QStringLiteral("base"), &output) == 0, failureLines(output).constData());
        QVERIFY(KarvoTest::writeFile(target + QStringLiteral("/pub/log.txt"), "log"));

        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        const QStringList repository { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(m_repository).toString() };
        for (const QString &command : { QStringLiteral("remove"), QStringLiteral("install") }) {
            QProcess process;
            startTool(&process, home, target,
                      repository + QStringList { QStringLiteral("--confirm-command"), command, QStringLiteral("base") });
            QVERIFY2(finish(&process, &output) == 0, qPrintable(command + QLatin1Char(' ') + output.right(500)));
        }
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/pub/box/f.txt")), QByteArray("1.0"));
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/pub/log.txt")), QByteArray("log"));
        QCOMPARE(modeOf(target + QStringLiteral("/pub")), 0777);
    }

    void subfolderOfOpenFolder_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("plant"); // run by the other user in pubu/, with $1 the root-only folder

        const std::pair<const char *, const char *> plants[] = {
            { "no other user", "" },
            { "another user's file", "echo mine > mine" },
            { "another user's FIFO", "mkfifo mine" },
            { "another user's link to a file", "ln -s \"$1/secret\" mine" },
            { "another user's link to a folder", "ln -s \"$1\" mine" },
            { "another user's dangling link", "ln -s nowhere mine" },
            { "another user's folder", "mkdir mine && touch mine/f" },
            { "another user's socket", "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"mine\")'" },
        };
        for (const auto &[component, mode] : { std::pair("openu", 0777), std::pair("stickyu", 01777) }) {
            for (const auto &[name, plant] : plants) {
                QTest::addRow("%o, %s", mode, name) << QString::fromLatin1(component) << mode
                                                     << QString::fromLatin1(plant);
            }
        }
    }

    // A component that ships a folder below its open folder, in an archive
    // that lists the folder's file before the folders, is updated, then
    // removed and installed again, whatever another user put in the open
    // folder; the other user's entry stays as it is.
    void subfolderOfOpenFolder()
    {
        QFETCH(QString, component);
        QFETCH(int, mode);
        QFETCH(QString, plant);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("subfolder-XXXXXX")));
        QString victim;
        QVERIFY(layOutVictim(dir, &victim));
        const QStringList victimBefore = describeTree(victim);
        const QString target = dir.filePath(QStringLiteral("Prod"));
        const QString pubu = target + QStringLiteral("/pubu");
        QString output;
        QVERIFY2(install(target, component, &output) == 0, failureLines(output).constData());
        QCOMPARE(modeOf(pubu), mode);
        if (!plant.isEmpty())
            QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && ") + plant, { pubu, victim }), 0);
        const QString planted = entryAt(pubu + QStringLiteral("/mine"));

        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        const QStringList repository { QStringLiteral("--set-temp-repository"),
                                       QUrl::fromLocalFile(m_updateRepository).toString() };
        const QList<QStringList> commands { { QStringLiteral("update") }, { QStringLiteral("remove"), component },
                                            { QStringLiteral("install"), component } };
        for (const QStringList &command : commands) {
            QVERIFY2(runTool(home, target, repository + QStringList(QStringLiteral("--confirm-command")) + command,
                             &output) == 0,
                     qPrintable(command.first() + QLatin1Char('\n') + QString::fromLocal8Bit(failureLines(output))));
            if (command.first() == QLatin1String("remove")) {
                // Nothing of the component's is left, and the other user's entry stays.
                QCOMPARE(QFileInfo::exists(pubu), !plant.isEmpty());
                QCOMPARE(QDir(pubu).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                         plant.isEmpty() ? QStringList() : QStringList { QStringLiteral("mine") });
                continue;
            }
            QVERIFY(lists(home, target, component, QStringLiteral("2.0")));
            QCOMPARE(KarvoTest::readFile(pubu + QStringLiteral("/sub/keep.txt")), QByteArray("2.0"));
        }
        QCOMPARE(modeOf(pubu), mode);
        QCOMPARE(entryAt(pubu + QStringLiteral("/mine")), planted);
        QCOMPARE(describeTree(victim), victimBefore);
    }

    void unlistedFolders_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<bool>("removed"); // by the maintenance tool, else rolled back

        QTest::newRow("removed") << QStringLiteral("unlisted") << true;
        QTest::newRow("rolled back") << QStringLiteral("unlistedfails") << false;
    }

    // An archive that lists files but not their folders: the undo of its
    // extraction removes the folders it made for them, and keeps the folder
    // that was there before.
    void unlistedFolders()
    {
        QFETCH(QString, component);
        QFETCH(bool, removed);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("unlisted-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QVERIFY(QDir().mkpath(target + QStringLiteral("/kept")));
        QString output;
        QVERIFY2(install(target, QStringLiteral("public"), &output) == 0, failureLines(output).constData());
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        const QStringList repository { QStringLiteral("--set-temp-repository"),
                                       QUrl::fromLocalFile(m_repository).toString() };
        const int exitCode = runTool(home, target, repository + QStringList { QStringLiteral("--confirm-command"),
                                                                             QStringLiteral("install"), component },
                                     &output);
        if (removed) {
            QVERIFY2(exitCode == 0, failureLines(output).constData());
            QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/x/sub/f.txt")), QByteArray("f"));
            QVERIFY2(runTool(home, target, repository + QStringList { QStringLiteral("--confirm-command"),
                                                                      QStringLiteral("remove"), component },
                             &output) == 0, failureLines(output).constData());
        } else {
            QVERIFY2(exitCode != 0, qPrintable(output.right(600)));
        }
        QVERIFY2(!QFileInfo::exists(target + QStringLiteral("/x")), qPrintable(describeTree(target).join(QLatin1Char('\n'))));
        QCOMPARE(entryAt(target + QStringLiteral("/kept")), QStringLiteral("dir  of 0"));
    }

    void extractionUndoInOpenFolder_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("before"); // run in pub/ before the component's install, as root with "root: "
        QTest::addColumn<QString>("after"); // run by the other user in pub/ after it, followed by its removal
        QTest::addColumn<QString>("entry"); // what is left of the other user's, below pub/

        const QString failing = QStringLiteral("extractedfails");
        const QString deepFailing = QStringLiteral("extracteddeepfails");
        QTest::newRow("rolled back, root's file at the target's path")
            << failing << QStringLiteral("root: echo root > t") << QString() << QStringLiteral("t");
        QTest::newRow("rolled back, another user's file at the target's path")
            << failing << QStringLiteral("echo mine > t") << QString() << QStringLiteral("t");
        QTest::newRow("rolled back, another user's FIFO at the target's path")
            << failing << QStringLiteral("mkfifo t") << QString() << QStringLiteral("t");
        QTest::newRow("rolled back, another user's link at the target's path")
            << failing << QStringLiteral("ln -s \"$1/secret\" t") << QString() << QStringLiteral("t");
        QTest::newRow("rolled back, another user's hard link at the target's path")
            << failing << QStringLiteral("echo mine > mine && ln mine t") << QString() << QStringLiteral("t");
        QTest::newRow("rolled back, another user's folder at the target's path")
            << failing << QStringLiteral("mkdir t") << QString() << QStringLiteral("t");
        QTest::newRow("rolled back, another user's file at a parent's path")
            << deepFailing << QStringLiteral("echo mine > a") << QString() << QStringLiteral("a");
        QTest::newRow("rolled back, another user's folder at a parent's path")
            << deepFailing << QStringLiteral("mkdir a") << QString() << QStringLiteral("a");

        const QString extracted = QStringLiteral("extracted");
        const QString deep = QStringLiteral("extracteddeep");
        QTest::newRow("removed, another user's file at the target's path")
            << extracted << QString() << QStringLiteral("mv t gone && echo mine > t") << QStringLiteral("t");
        QTest::newRow("removed, another user's FIFO at the target's path")
            << extracted << QString() << QStringLiteral("mv t gone && mkfifo t") << QStringLiteral("t");
        QTest::newRow("removed, another user's link at the target's path")
            << extracted << QString() << QStringLiteral("mv t gone && ln -s \"$1/secret\" t") << QStringLiteral("t");
        QTest::newRow("removed, another user's dangling link at the target's path")
            << extracted << QString() << QStringLiteral("mv t gone && ln -s nowhere t") << QStringLiteral("t");
        QTest::newRow("removed, another user's hard link at the target's path")
            << extracted << QString() << QStringLiteral("mv t gone && echo mine > mine && ln mine t")
            << QStringLiteral("t");
        QTest::newRow("removed, another user's empty folder at the target's path")
            << extracted << QString() << QStringLiteral("mv t gone && mkdir t") << QStringLiteral("t");
        QTest::newRow("removed, another user's file at a parent's path")
            << deep << QString() << QStringLiteral("mv a gone && echo mine > a") << QStringLiteral("a");
        QTest::newRow("removed, another user's empty folder at a parent's path")
            << deep << QString() << QStringLiteral("mv a gone && mkdir a") << QStringLiteral("a");
    }

    // A script's Extract into a folder below pub/, which every user can
    // change: its undo at a rollback or at the component's removal removes
    // what the extraction made and nothing that stands in its place, nor
    // what was there before it.
    void extractionUndoInOpenFolder()
    {
        QFETCH(QString, component);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, entry);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("undo-XXXXXX")));
        QString victim;
        QVERIFY(layOutVictim(dir, &victim));
        const QStringList victimBefore = describeTree(victim);
        const QString target = dir.filePath(QStringLiteral("Prod"));
        const QString pub = target + QStringLiteral("/pub");
        QString output;
        QVERIFY2(install(target, QStringLiteral("public"), &output) == 0, failureLines(output).constData());
        static const QString asRoot = QStringLiteral("root: ");
        if (before.startsWith(asRoot)) {
            QCOMPARE(KarvoTest::runShellAs({ QStringLiteral("env") }, QStringLiteral("cd \"$0\" && ") + before.mid(asRoot.size()),
                                           { pub, victim }), 0);
        } else if (!before.isEmpty()) {
            QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && ") + before, { pub, victim }), 0);
        }
        const QString planted = entryAt(pub + QLatin1Char('/') + entry);

        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        const QStringList repository { QStringLiteral("--set-temp-repository"),
                                       QUrl::fromLocalFile(m_repository).toString() };
        const int exitCode = runTool(home, target, repository + QStringList { QStringLiteral("--confirm-command"),
                                                                             QStringLiteral("install"), component },
                                     &output);
        QString expected = planted;
        if (after.isEmpty()) {
            QVERIFY2(exitCode != 0, qPrintable(output.right(600)));
        } else {
            QVERIFY2(exitCode == 0, failureLines(output).constData());
            QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && ") + after, { pub, victim }), 0);
            expected = entryAt(pub + QLatin1Char('/') + entry);
            QVERIFY2(runTool(home, target, repository + QStringList { QStringLiteral("--confirm-command"),
                                                                      QStringLiteral("remove"), component },
                             &output) == 0, failureLines(output).constData());
        }
        QCOMPARE(entryAt(pub + QLatin1Char('/') + entry), expected);
        QCOMPARE(describeTree(victim), victimBefore);
        QVERIFY(lists(home, target, QStringLiteral("public")));
        QVERIFY(!lists(home, target, component));
    }

    // The ordinary user's wizard gains rights through its privileged helper,
    // started through a stand-in for pkexec, and copies a file that the same
    // user has made a link to a root-only file outside the target: in root's
    // installation that link is another user's, the helper never follows it,
    // and the secret reaches no file.
    void copyThroughHelper()
    {
        QTemporaryDir dir(m_root.filePath(QStringLiteral("helper-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        // Root installs in a home that the ordinary user then takes over,
        // cache and all.
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess installer;
        KarvoTest::startInstall(&installer, m_installer, home.path(), target, m_repository, QStringLiteral("boxed"));
        QString output;
        QVERIFY2(finish(&installer, &output) == 0, failureLines(output).constData());
        QCOMPARE(runProgram(QStringLiteral("chown"), { QStringLiteral("-R"), QStringLiteral("%1:%1").arg(Nobody),
                                                       home.path() }).exitCode, 0);
        const QString secret = dir.filePath(QStringLiteral("victim/secret.txt"));
        QVERIFY(KarvoTest::writeFile(secret, "root-only"));
        QVERIFY(setMode(secret, 0600));
        QVERIFY(setMode(QFileInfo(secret).path(), 0700));
        const QStringList secretBefore = describeTree(QFileInfo(secret).path());
        QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && mv box gone && mkdir box && ln -s \"$1\" box/f.txt"),
                          { target + QStringLiteral("/pub"), secret }), 0);

        // Only the wizard gains rights: it adds the component, and a failed
        // step is canceled.
        const QString script = dir.filePath(QStringLiteral("control.qs"));
        QVERIFY(KarvoTest::writeFile(script, KarvoTest::wizardScript(QStringLiteral("opcopyout"), QString())));
        const int exitCode = KarvoTest::runThroughHelper(dir.path(), m_asNobody, [&](QProcess *process, const QStringList &command) {
            startTool(process, home, target, { QStringLiteral("--start-package-manager"), QStringLiteral("--verbose"),
                QStringLiteral("--script"), script, QStringLiteral("--set-temp-repository"),
                QUrl::fromLocalFile(m_repository).toString() }, command);
        }, &output);

        QVERIFY2(exitCode > 0, qPrintable(output.right(600)));
        QVERIFY2(output.contains(QStringLiteral("/pub/copyout.txt\": Permission denied")),
                 qPrintable(output.right(600)));
        QCOMPARE(describeTree(QFileInfo(secret).path()), secretBefore);
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/pub/copyout.txt")));
        QDirIterator it(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(it.fileInfo().isSymLink() || KarvoTest::readFile(path) != "root-only", qPrintable(path));
        }
    }

    void removeThroughHelper_data()
    {
        QTest::addColumn<bool>("ownInstallation");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("backupTheirs");

        QTest::newRow("root's, untouched") << false << false << false;
        QTest::newRow("root's, notes a link to bin/hello") << false << true << false;
        QTest::newRow("root's, the kept content theirs") << false << false << true;
        QTest::newRow("root's, both") << false << true << true;
        QTest::newRow("the user's own, untouched") << true << false << false;
    }

    // The ordinary user, whom the stand-in for pkexec lets run the
    // maintenance tool with administrator rights, removes the component of
    // root's installation whose AppendFile step changed pub/notes.txt and
    // kept its earlier content beside it, after making pub/notes.txt a link
    // to root's bin/hello, or putting a file of theirs in place of that
    // content: neither is taken for the installation's own, and bin/hello
    // stays as it was; the earlier content, where it is still the
    // installation's own, goes. Untouched, the removal puts the earlier
    // content back without a warning, also of the user's own installation
    // that the user installed through the helper.
    void removeThroughHelper()
    {
        QFETCH(bool, ownInstallation);
        QFETCH(bool, linked);
        QFETCH(bool, backupTheirs);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("helper-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        if (ownInstallation)
            QVERIFY(chownTo(dir.path(), Nobody));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        const QString component = ownInstallation ? QStringLiteral("notesadmin") : QStringLiteral("notes");
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        // The wizard, not a command, gains rights.
        const QString script = dir.filePath(QStringLiteral("control.qs"));
        const QStringList repository { QStringLiteral("--set-temp-repository"),
                                       QUrl::fromLocalFile(m_repository).toString() };
        QString output;
        if (ownInstallation) {
            QVERIFY(chownTo(home.path(), Nobody));
            QVERIFY(KarvoTest::writeFile(script, KarvoTest::wizardScript(component, QString(), target)));
            const int installed = KarvoTest::runThroughHelper(dir.path(), m_asNobody, [&](QProcess *process, const QStringList &command) {
                KarvoTest::startTool(process, command.first(), home.path(), command.mid(1)
                    + QStringList { m_installer, QStringLiteral("--script"), script } + repository);
            }, &output);
            QVERIFY2(installed == 0, qPrintable(output.right(1500)));
        } else {
            QProcess installer;
            KarvoTest::startInstall(&installer, m_installer, home.path(), target, m_repository, component);
            QVERIFY2(finish(&installer, &output) == 0, qPrintable(output.right(600)));
            QCOMPARE(runProgram(QStringLiteral("chown"), { QStringLiteral("-R"), QStringLiteral("%1:%1").arg(Nobody),
                                                           home.path() }).exitCode, 0);
        }
        const QString pub = target + QStringLiteral("/pub");
        const QString notes = pub + QStringLiteral("/notes.txt");
        const QString hello = target + QStringLiteral("/bin/hello");
        const QStringList kept = QDir(pub).entryList({ QStringLiteral("notes.txt.*") }, QDir::Files);
        QCOMPARE(kept.size(), 1);
        const QString backup = pub + QLatin1Char('/') + kept.first();
        const QString helloBefore = entryAt(hello);
        if (linked)
            QCOMPARE(asNobody(QStringLiteral("rm \"$0\" && ln -s ../bin/hello \"$0\""), { notes }), 0);
        if (backupTheirs)
            QCOMPARE(asNobody(QStringLiteral("rm \"$0\" && printf THEIRS > \"$0\""), { backup }), 0);
        const QString notesBefore = entryAt(notes);
        const QString backupBefore = entryAt(backup);

        // The user removes from their own installation without rights.
        QVERIFY(KarvoTest::writeFile(script, KarvoTest::wizardScript(QString(), component)));
        const QStringList removing = QStringList { QStringLiteral("--start-package-manager"), QStringLiteral("--script"),
                                                   script } + repository;
        QProcessEnvironment offscreen;
        offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess remover;
        if (ownInstallation)
            startTool(&remover, home, target, removing, m_asNobody, offscreen);
        const int exitCode = ownInstallation ? finish(&remover, &output)
            : KarvoTest::runThroughHelper(dir.path(), m_asNobody, [&](QProcess *process, const QStringList &command) {
                  startTool(process, home, target, removing, command);
              }, &output);
        QVERIFY2(exitCode == 0, qPrintable(output.right(1500)));
        QCOMPARE(entryAt(hello), helloBefore);
        if (linked || backupTheirs) {
            QCOMPARE(entryAt(notes), notesBefore);
            // The installation's own earlier content goes with the undo.
            QCOMPARE(entryAt(backup), backupTheirs ? backupBefore : QStringLiteral("none"));
        } else {
            QCOMPARE(entryAt(notes).section(QStringLiteral(" of "), 0, 0), QStringLiteral("file notes\n"));
            QVERIFY(!QFileInfo::exists(backup));
            QVERIFY2(!output.contains(QStringLiteral("changed since")), qPrintable(output.right(1500)));
        }
        QDirIterator it(target, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(it.fileInfo().isSymLink() || it.fileInfo().ownerId() != 0
                         || !KarvoTest::readFile(path).contains("THEIRS"), qPrintable(path));
        }
    }

    void secondNameThroughHelper_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<bool>("atUndo");
        QTest::addColumn<int>("mode");

        // A file of root's that every user may write the user may give a
        // second name; any other, only where the system lets them (as if
        // fs.protected_hardlinks were off), which root does here for them.
        QTest::newRow("AppendFile, a file every user may write") << QStringLiteral("notes") << false << 0666;
        QTest::newRow("PrependFile, a private file") << QStringLiteral("notesprepend") << false << 0600;
        QTest::newRow("AppendFile's undo, a private file") << QStringLiteral("notes") << true << 0600;
        QTest::newRow("PrependFile's undo, a file every user may write") << QStringLiteral("notesprepend") << true << 0666;
    }

    // The ordinary user puts in the place of pub/notes.txt, in the folder
    // that root's installation opens to every user, a second name of root's
    // file outside the installation, and then adds (or removes) through the
    // privileged helper the component whose step appends or prepends to
    // pub/notes.txt: root's file keeps its content, mode and owner; the add
    // is refused naming the entry, and the removal leaves it, named in one
    // warning.
    void secondNameThroughHelper()
    {
        QFETCH(QString, component);
        QFETCH(bool, atUndo);
        QFETCH(int, mode);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("helper-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString roots = dir.filePath(QStringLiteral("roots/file.txt"));
        QVERIFY(KarvoTest::writeFile(roots, "root's own\n"));
        QVERIFY(setMode(roots, mode_t(mode)));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess installer;
        KarvoTest::startInstall(&installer, m_installer, home.path(), target, m_repository,
                                atUndo ? component : QStringLiteral("notesbase"));
        QString output;
        QVERIFY2(finish(&installer, &output) == 0, failureLines(output).constData());
        QCOMPARE(runProgram(QStringLiteral("chown"), { QStringLiteral("-R"), QStringLiteral("%1:%1").arg(Nobody),
                                                       home.path() }).exitCode, 0);
        const QString notes = target + QStringLiteral("/pub/notes.txt");
        const QString link = QStringLiteral("rm -f \"$0\" && ln \"$1\" \"$0\"");
        if (mode == 0666)
            QCOMPARE(asNobody(link, { notes, roots }), 0);
        else
            QCOMPARE(runProgram(QStringLiteral("sh"), { QStringLiteral("-c"), link, notes, roots }).exitCode, 0);
        const QString rootsBefore = entryAt(roots);

        const QString script = dir.filePath(QStringLiteral("control.qs"));
        QVERIFY(KarvoTest::writeFile(script, atUndo ? KarvoTest::wizardScript(QString(), component)
                                                    : KarvoTest::wizardScript(component, QString())));
        // A refusal is said in the wizard's box, and with --verbose here too.
        QStringList arguments { QStringLiteral("--start-package-manager"), QStringLiteral("--script"), script,
                                QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(m_repository).toString() };
        if (!atUndo)
            arguments.append(QStringLiteral("--verbose"));
        const int exitCode = KarvoTest::runThroughHelper(dir.path(), m_asNobody, [&](QProcess *process, const QStringList &command) {
            startTool(process, home, target, arguments, command);
        }, &output);

        QCOMPARE(entryAt(roots), rootsBefore);
        QCOMPARE(modeOf(roots), mode);
        QCOMPARE(QFileInfo(roots).ownerId(), uint(0));
        QCOMPARE(QFileInfo(notes).size(), QFileInfo(roots).size());
        const QString named = QStringLiteral("\"%1\"").arg(notes);
        if (atUndo) {
            QVERIFY2(exitCode == 0, qPrintable(output.right(1500)));
            QVERIFY(!lists(home, target, component));
            const QStringList warnings = output.split(QLatin1Char('\n')).filter(named);
            QVERIFY2(warnings.size() == 1, qPrintable(output.right(1500)));
            QVERIFY2(!output.contains(QStringLiteral("Cannot")), qPrintable(output.right(1500)));
        } else {
            QVERIFY2(exitCode > 0, qPrintable(output.right(1500)));
            QVERIFY2(output.contains(named), qPrintable(output.right(1500)));
            QVERIFY(!lists(home, target, component));
        }
    }

    void socketFolderThroughHelper_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<int>("tmpdirLength");

        QTest::newRow("nothing planted") << QString() << 0;
        QTest::newRow("nothing planted, a 104-byte TMPDIR") << QString() << 104;
        // The socket's folder and its name (a UUID) add 50 bytes.
        QTest::newRow("nothing planted, a socket path of 107 bytes") << QString() << 57;
        QTest::newRow("a hard link to root's file") << QStringLiteral("ln -f \"$roots\" \"$lock\"") << 0;
        QTest::newRow("a link to root's file") << QStringLiteral("ln -sf \"$roots\" \"$lock\"") << 0;
        QTest::newRow("a hard link to their own file")
            << QStringLiteral("printf mine > \"$lock.mine\" && chmod 0600 \"$lock.mine\" && ln -f \"$lock.mine\" \"$lock\"")
            << 0;
    }

    // The ordinary user adds a component to root's installation through the
    // privileged helper, after putting in the place of the lock that the
    // helper shares with them a link to a file of root's that they may
    // write, or a second name of a file of theirs: root's file stays root's
    // and as it was, and the helper refuses the lock, naming it. With nothing
    // planted the component goes in without a warning, also with a TMPDIR
    // too long for a socket's address, and with one where the socket's path
    // takes all of its 107 bytes.
    void socketFolderThroughHelper()
    {
        QFETCH(QString, plant);
        QFETCH(int, tmpdirLength);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("helper-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString rootsFile = dir.filePath(QStringLiteral("roots.txt"));
        QVERIFY(KarvoTest::writeFile(rootsFile, "root's"));
        QVERIFY(setMode(rootsFile, 0666));
        const QString rootsBefore = entryAt(rootsFile);
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess installer;
        KarvoTest::startInstall(&installer, m_installer, home.path(), target, m_repository, QStringLiteral("public"));
        QString output;
        QVERIFY2(finish(&installer, &output) == 0, failureLines(output).constData());
        QCOMPARE(runProgram(QStringLiteral("chown"), { QStringLiteral("-R"), QStringLiteral("%1:%1").arg(Nobody),
                                                       home.path() }).exitCode, 0);
        const QString script = dir.filePath(QStringLiteral("control.qs"));
        QVERIFY(KarvoTest::writeFile(script, KarvoTest::wizardScript(QStringLiteral("unlisted"), QString())));
        QProcessEnvironment extra;
        if (tmpdirLength > 0) {
            QVERIFY2(home.path().size() + 2 <= tmpdirLength, qPrintable(home.path()));
            const QString tmpdir = home.path() + QLatin1Char('/')
                + QString(tmpdirLength - home.path().size() - 1, QLatin1Char('t'));
            QVERIFY(QDir().mkpath(tmpdir) && chownTo(tmpdir, Nobody));
            extra.insert(QStringLiteral("TMPDIR"), tmpdir);
        }

        const QString beforeServer = plant.isEmpty() ? QString()
            : QStringLiteral("lock=\"$(dirname \"$0\")/extraction.lock\" && roots='%1' && %2").arg(rootsFile, plant);
        const int exitCode = KarvoTest::runThroughHelper(dir.path(), m_asNobody, [&](QProcess *process, const QStringList &command) {
            startTool(process, home, target, { QStringLiteral("--start-package-manager"), QStringLiteral("--script"),
                script, QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(m_repository).toString() },
                command, extra);
        }, &output, beforeServer);

        QCOMPARE(entryAt(rootsFile), rootsBefore);
        QCOMPARE(modeOf(rootsFile), 0666);
        if (plant.isEmpty()) {
            QVERIFY2(exitCode == 0, qPrintable(output.right(1500)));
            QCOMPARE(entryAt(target + QStringLiteral("/x/sub/f.txt")), QStringLiteral("file f of 0"));
            QVERIFY2(!output.contains(QStringLiteral("arning")), qPrintable(output.right(1500)));
            return;
        }
        QVERIFY2(exitCode > 0, qPrintable(output.right(1500)));
        QVERIFY2(output.contains(QStringLiteral("/extraction.lock\" is not")), qPrintable(output.right(1500)));
    }

    void extractionThroughHelper_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("extracted");

        QTest::newRow("from outside into pub/t") << "public" << "extracted" << "pub/t/e.txt";
        QTest::newRow("from outside into pub/a/t") << "public" << "extracteddeep" << "pub/a/t/e.txt";
        QTest::newRow("from app/inner.tar into pub/x") << "innerbase" << "innerextract" << "pub/x/e.txt";
    }

    // The ordinary user adds, through the privileged helper, a component
    // whose Extract step unpacks into the folder that root's installation
    // opens to every user: it works as root's own install does.
    void extractionThroughHelper()
    {
        QFETCH(QString, base);
        QFETCH(QString, component);
        QFETCH(QString, extracted);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("helper-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess installer;
        KarvoTest::startInstall(&installer, m_installer, home.path(), target, m_repository, base);
        QString output;
        QVERIFY2(finish(&installer, &output) == 0, failureLines(output).constData());
        const int exitCode = addThroughHelper(dir, home, target, component, &output);

        QVERIFY2(exitCode == 0, qPrintable(output.right(1500)));
        QVERIFY2(!output.contains(QStringLiteral("arning")), qPrintable(output.right(1500)));
        QVERIFY(lists(home, target, component));
        QCOMPARE(entryAt(target + QLatin1Char('/') + extracted), QStringLiteral("file e of 0"));
    }

    void othersEntriesThroughHelper_data()
    {
        QTest::addColumn<bool>("throughHelper");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("entry"); // below the target, where the ordinary user puts theirs
        QTest::addColumn<QString>("plant"); // run by them at the entry as $0, with root's file as $1

        const QString extracted = QStringLiteral("pub/xd/e.txt");
        const struct {
            const char *kind;
            const char *plant;
        } plants[] = {
            { "file", "echo mine > \"$0\"" },
            { "link", "ln -s \"$1\" \"$0\"" },
            { "FIFO", "mkfifo \"$0\"" },
            { "folder", "mkdir -m 0700 \"$0\" && echo mine > \"$0/mine.txt\"" },
        };
        for (const bool throughHelper : { false, true }) {
            const char *how = throughHelper ? "through the helper" : "as root";
            for (const auto &plant : plants) {
                QTest::addRow("Extract over their %s, %s", plant.kind, how) << throughHelper << "innerbase"
                    << "innerextractopen" << extracted << QString::fromLatin1(plant.plant);
            }
            QTest::addRow("InstallIcons beside their link, %s", how) << throughHelper << "iconsbase" << "iconsopen"
                << "pub/icons/theirs.png" << QStringLiteral("ln -s \"$1\" \"$0\"");
        }
    }

    // The ordinary user puts an entry of theirs in a folder that root's
    // installation opens to every user, then they (through the privileged
    // helper) or root add a component whose step meets it. Extract refuses
    // it, naming it once, and the run is rolled back: it stays as it was and
    // nothing is set aside. InstallIcons leaves their link where it stands
    // and names it by its owner, as root and through the helper alike.
    void othersEntriesThroughHelper()
    {
        QFETCH(bool, throughHelper);
        QFETCH(QString, base);
        QFETCH(QString, component);
        QFETCH(QString, entry);
        QFETCH(QString, plant);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("helper-XXXXXX")));
        QVERIFY(setMode(dir.path(), 0755));
        const QString rootsFile = dir.filePath(QStringLiteral("roots.txt"));
        QVERIFY(KarvoTest::writeFile(rootsFile, "root's"));
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess installer;
        KarvoTest::startInstall(&installer, m_installer, home.path(), target, m_repository, base);
        QString output;
        QVERIFY2(finish(&installer, &output) == 0, failureLines(output).constData());
        const QString icons = QStringLiteral("/usr/local/share/icons/") + m_iconFolder;
        const auto removeIcons = qScopeGuard([&icons] { QDir(icons).removeRecursively(); });
        const QString theirs = target + QLatin1Char('/') + entry;
        QCOMPARE(asNobody(plant, { theirs, rootsFile }), 0);
        const QString theirsBefore = entryAt(theirs);
        const int theirsMode = modeOf(theirs);

        const int exitCode = throughHelper ? addThroughHelper(dir, home, target, component, &output)
            : runTool(home, target, { QStringLiteral("--set-temp-repository"),
                                      QUrl::fromLocalFile(m_repository).toString(),
                                      QStringLiteral("--confirm-command"), QStringLiteral("install"), component },
                      &output);

        QCOMPARE(entryAt(theirs), theirsBefore);
        QCOMPARE(modeOf(theirs), theirsMode);
        QCOMPARE(entryAt(rootsFile), QStringLiteral("file root's of 0"));
        const QStringList naming = output.split(QLatin1Char('\n')).filter(QLatin1Char('"') + theirs + QLatin1Char('"'));
        if (component == QLatin1String("iconsopen")) {
            QVERIFY2(exitCode == 0, qPrintable(output.right(1500)));
            QVERIFY2(naming.size() == 1 && naming.first().endsWith(QStringLiteral("\"%1\" belongs to user nobody and "
                                                                                  "stays where it is.").arg(theirs)),
                     qPrintable(output.right(1500)));
            QCOMPARE(entryAt(icons + QStringLiteral("/prod.png")), QStringLiteral("file icon of 0"));
            return;
        }
        // Every line that names it gives the step's refusal.
        QVERIFY2(exitCode > 0, qPrintable(output.right(1500)));
        const QString refusal = QStringLiteral("Cannot change \"%1\": it belongs to another user.").arg(theirs);
        QVERIFY2(!naming.isEmpty() && naming.filter(refusal).size() == naming.size(),
                 qPrintable(output.right(1500)));
        QVERIFY2(QDir(QFileInfo(theirs).path()).entryList({ QStringLiteral("*.tmpUpdate*") },
                     QDir::AllEntries | QDir::System | QDir::Hidden).isEmpty(), qPrintable(output.right(1500)));
        QVERIFY(!lists(home, target, component));
    }

    void ordinaryTargets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("asNobody");

        const QString name = QStringLiteral("tolvane-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        QTest::newRow("below /opt") << QStringLiteral("/opt/") + name << false;
        QTest::newRow("below /usr/local") << QStringLiteral("/usr/local/") + name << false;
        QTest::newRow("new folder below /root") << QStringLiteral("/root/") + name << false;
        QTest::newRow("new folder below /tmp") << QStringLiteral("/tmp/") + name << false;
        QTest::newRow("the ordinary user's own folder") << QStringLiteral("own/Prod") << true;
    }

    // Installs of a component that ships links, and purges, into the folders
    // where root and an ordinary user install: the links stay links, and the
    // purge removes the installation whole, never what a link points to.
    void ordinaryTargets()
    {
        QFETCH(QString, target);
        QFETCH(bool, asNobody);

        const QStringList outsideBefore = resetOutside();
        QTemporaryDir ownParent(m_root.filePath(QStringLiteral("own-XXXXXX")));
        if (asNobody) {
            QVERIFY(chownTo(ownParent.path(), Nobody));
            target = ownParent.filePath(target.section(QLatin1Char('/'), -1));
        } else if (!QFileInfo(QFileInfo(target).path()).isDir()) {
            QSKIP(qPrintable(QFileInfo(target).path() + QStringLiteral(" does not exist here.")));
        }
        const auto removeTarget = qScopeGuard([&target] { QDir(target).removeRecursively(); });
        const QStringList command = asNobody ? m_asNobody : QStringList();

        QString output;
        QVERIFY2(install(target, QStringLiteral("shipped"), &output, command) == 0, failureLines(output).constData());
        QCOMPARE(QFileInfo(target + QStringLiteral("/lib")).symLinkTarget(), target + QStringLiteral("/real"));
        QCOMPARE(QFileInfo(target + QStringLiteral("/out")).symLinkTarget(), m_outside + QStringLiteral("/folder"));
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/lib/file.txt")), QByteArray("real"));
        for (const QString &name : scOwnFiles)
            QVERIFY2(QFileInfo(target + QLatin1Char('/') + name).isFile(), qPrintable(name));

        QVERIFY2(purge(target, &output, command) == 0, failureLines(output).constData());
        QVERIFY(!QFileInfo::exists(target) && !QFileInfo(target).isSymLink());
        QCOMPARE(describeTree(m_outside), outsideBefore);
    }

private:
    QTemporaryDir m_root;
    QStringList m_asNobody;
    QString m_installer;
    QString m_repository;
    QString m_updateRepository;
    QString m_outside;
    const QByteArray m_secret = "root-only " + QUuid::createUuid().toByteArray();
    // The folder below the system's icon folder where InstallIcons puts the
    // test's icons.
    QString m_iconFolder;
    bool m_iconsExisted = true;
};

KARVO_TEST(tst_Confinement)

#include "tst_confinement.moc"
