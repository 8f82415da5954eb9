#include "archiveinstaller.h"
#include "archivetables.h"
#include "entrystate.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "testregistry.h"

#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;
using KarvoTest::operationXml;
using KarvoTest::readFile;
using KarvoTest::warningLines;
using KarvoTest::writeFile;

namespace {

// Ends a run that waits for ever; an install of the whole product takes
// some seconds.
constexpr int RunWait = 300000;
const QString scTool = QStringLiteral("linkedtool");
// What the installer itself keeps in its target besides the product.
const QStringList scOwnFiles = KarvoTest::toolOwnFiles(scTool);
// Where icons go for root.
const QString scIcons = QStringLiteral("/usr/local/share/icons");
// The kinds of step with which one component changes a file that another
// one copies in place.
const QStringList scCrossKinds = { QStringLiteral("append"), QStringLiteral("prepend"), QStringLiteral("settings"),
                                   QStringLiteral("globalconfig"), QStringLiteral("desktop") };

// The steps that make a file, each with the file it makes. "over" ones
// replace a file of root's outside the target.
const QStringList scMakers = { QStringLiteral("copy"), QStringLiteral("copyover"), QStringLiteral("move"),
                               QStringLiteral("moveover"), QStringLiteral("simplemove"), QStringLiteral("copydir"),
                               QStringLiteral("extract"), QStringLiteral("link"), QStringLiteral("settings"),
                               QStringLiteral("globalconfig"), QStringLiteral("desktop"), QStringLiteral("icons"),
                               QStringLiteral("license") };
// The later steps that change it.
const QStringList scEditors = { QStringLiteral("replace"), QStringLiteral("linereplace"), QStringLiteral("settings"),
                                QStringLiteral("globalconfig"), QStringLiteral("append"), QStringLiteral("prepend"),
                                QStringLiteral("sed"), QStringLiteral("rename") };
// Those that apply to a local repository's catalogue, which is no settings
// file.
const QStringList scLocalRepositoryEditors = { QStringLiteral("replace"), QStringLiteral("linereplace"),
                                               QStringLiteral("append"), QStringLiteral("prepend"),
                                               QStringLiteral("sed"), QStringLiteral("rename") };

// A file as the product ships it: a value to fill in.
QByteArray shipped(const QByteArray &version)
{
    return "[g]\nk=TEMPLATE\nv=" + version + "\n";
}

// Every component of the product, the one that holds a pair's licence
// included. A "-" in a name would start a version.
QStringList componentNames()
{
    QStringList names;
    for (const QString &maker : scMakers) {
        for (const QString &editor : scEditors) {
            names.append(maker + QLatin1Char('.') + editor);
            if (maker == QLatin1String("license"))
                names.append(names.last() + QStringLiteral(".text"));
        }
    }
    return names;
}

// The paths that a list of extracted files names; the identities kept after
// them differ from one installation to the next.
QString listedPaths(const QString &listFile)
{
    QFile file(listFile);
    QStringList paths;
    if (file.open(QIODevice::ReadOnly)) {
        QDataStream in(&file);
        in.setVersion(QDataStream::Qt_6_4);
        in >> paths;
    }
    return QStringLiteral("list ") + paths.join(QLatin1Char(','));
}

// One line per entry below folder, by its path from there: its kind and
// content as KarvoTest::entryState() tells them, and its mode. The six
// random characters of a backup's name read "XXXXXX".
QStringList describeEntries(const QString &folder, const QStringList &skipped = QStringList())
{
    static const QRegularExpression backup(QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString relative = QDir(folder).relativeFilePath(path);
        if (skipped.contains(relative))
            continue;
        struct stat status {};
        ::lstat(QFile::encodeName(path).constData(), &status);
        relative.replace(backup, QStringLiteral(".XXXXXX"));
        const bool list = relative.startsWith(QLatin1String("installerResources/")) && S_ISREG(status.st_mode);
        entries.append(relative + QLatin1Char(' ') + (list ? listedPaths(path) : KarvoTest::entryState(path))
                       + QLatin1Char(' ') + QString::number(status.st_mode, 8));
    }
    entries.sort();
    return entries;
}

// The lines of a run's output in which an undo leaves something, or fails.
QStringList undoWarnings(const QString &output)
{
    static const QRegularExpression warning(QStringLiteral(
        "has changed since|is not the|stays|Cannot (undo|restore|remove|delete|move|find)|had some problems"));
    return output.split(QLatin1Char('\n')).filter(warning);
}

// The same for a run after the one that installed, but for what a Move over
// a file of root's says there: the backup of the file it replaced went at
// the end of the run that made it.
QStringList laterUndoWarnings(const QString &output)
{
    static const QRegularExpression lostBackup(QStringLiteral(
        "Cannot restore the earlier \"[^\"]*/outside/moveover\\.[a-z]+\\.conf\": its backup \"[^\"]*\" no longer exists\\.$"));
    QStringList warnings = undoWarnings(output);
    warnings.erase(std::remove_if(warnings.begin(), warnings.end(),
                                  [](const QString &line) { return lostBackup.match(line).hasMatch(); }),
                   warnings.end());
    return warnings;
}

// The roads on which a plugin's steps build on its host's files, each in a
// folder of its own: the host ships <road>/h/f.txt and <road>/h/f.ini (an
// ini file), and an empty <road>/h/empty, its version their content; the
// plugin ships <road>/p/own.txt, and <road>/p/tpl/f.txt to copy over the
// host's folder. On "extract" the plugin's archive ships <road>/h/f.txt
// itself.
const QStringList scHostRoads = { QStringLiteral("mkdir"), QStringLiteral("rmdirmove"), QStringLiteral("rmdir"),
                                  QStringLiteral("delete"), QStringLiteral("simplemove"), QStringLiteral("append"),
                                  QStringLiteral("prepend"), QStringLiteral("replace"), QStringLiteral("linereplace"),
                                  QStringLiteral("settings"), QStringLiteral("globalconfig"), QStringLiteral("copy"),
                                  QStringLiteral("move"), QStringLiteral("simplemoveover"), QStringLiteral("copydir"),
                                  QStringLiteral("desktop"), QStringLiteral("extract") };

// The roads whose plugin steps keep what they replace or change of the
// host's beyond their run: a Copy, Move, SimpleMoveFile, CopyDirectory or
// Delete drops it at the end of its run, and Replace and LineReplace keep
// their edit at their undo.
const QStringList scKeepingRoads = { QStringLiteral("mkdir"), QStringLiteral("rmdirmove"), QStringLiteral("rmdir"),
                                     QStringLiteral("simplemove"), QStringLiteral("append"), QStringLiteral("prepend"),
                                     QStringLiteral("settings"), QStringLiteral("globalconfig"),
                                     QStringLiteral("desktop") };

// The host's ini file of the version.
QByteArray hostIni(const QByteArray &version)
{
    return "[g]\nv=" + version + "\n";
}

// The host's steps on the road: on "mkdir" a folder it makes, and a copy of
// its file in it.
QByteArray hostSteps(const QString &road)
{
    const QString at = QStringLiteral("@TargetDir@/") + road;
    if (road != QLatin1String("mkdir"))
        return QByteArray();
    return operationXml(QStringLiteral("Mkdir"), { at + QStringLiteral("/conf") })
        + operationXml(QStringLiteral("Copy"), { at + QStringLiteral("/h/f.txt"), at + QStringLiteral("/conf/host.conf") });
}

// The plugin's steps on the road, on the host's files.
QByteArray pluginSteps(const QString &road)
{
    const QString at = QStringLiteral("@TargetDir@/") + road;
    const QString hostFile = at + QStringLiteral("/h/f.txt");
    const QString hostIniFile = at + QStringLiteral("/h/f.ini");
    const QString own = at + QStringLiteral("/p/own.txt");
    if (road == QLatin1String("mkdir"))
        return operationXml(QStringLiteral("AppendFile"), { at + QStringLiteral("/conf/host.conf"), QStringLiteral("plug=1\n") });
    const QByteArray rmdir = operationXml(QStringLiteral("Rmdir"), { at + QStringLiteral("/h/empty") });
    if (road == QLatin1String("rmdirmove"))
        return rmdir + operationXml(QStringLiteral("Move"), { hostFile, at + QStringLiteral("/p/f.txt") });
    if (road == QLatin1String("rmdir"))
        return rmdir;
    if (road == QLatin1String("delete"))
        return operationXml(QStringLiteral("Delete"), { hostFile });
    if (road == QLatin1String("simplemove"))
        return operationXml(QStringLiteral("SimpleMoveFile"), { hostFile, at + QStringLiteral("/p/f.txt") });
    if (road == QLatin1String("append"))
        return operationXml(QStringLiteral("AppendFile"), { hostFile, QStringLiteral("plug=1\n") });
    if (road == QLatin1String("prepend"))
        return operationXml(QStringLiteral("PrependFile"), { hostFile, QStringLiteral("plug=1\n") });
    if (road == QLatin1String("replace"))
        return operationXml(QStringLiteral("Replace"), { hostFile, QStringLiteral("."), QStringLiteral("_") });
    if (road == QLatin1String("linereplace"))
        return operationXml(QStringLiteral("LineReplace"), { hostFile, QStringLiteral("1"), QStringLiteral("plug") });
    if (road == QLatin1String("settings")) {
        return operationXml(QStringLiteral("Settings"), { QStringLiteral("path=") + hostIniFile,
            QStringLiteral("method=set"), QStringLiteral("key=g/k"), QStringLiteral("value=plug") });
    }
    if (road == QLatin1String("globalconfig"))
        return operationXml(QStringLiteral("GlobalConfig"), { hostIniFile, QStringLiteral("g/k"), QStringLiteral("plug") });
    if (road == QLatin1String("copy"))
        return operationXml(QStringLiteral("Copy"), { own, hostFile });
    if (road == QLatin1String("move"))
        return operationXml(QStringLiteral("Move"), { own, hostFile });
    if (road == QLatin1String("simplemoveover"))
        return operationXml(QStringLiteral("SimpleMoveFile"), { own, hostFile });
    if (road == QLatin1String("copydir")) {
        return operationXml(QStringLiteral("CopyDirectory"), { at + QStringLiteral("/p/tpl/"), at + QStringLiteral("/h/"),
                                                              QStringLiteral("forceOverwrite") });
    }
    if (road == QLatin1String("extract"))
        return QByteArray();
    return operationXml(QStringLiteral("CreateDesktopEntry"), { hostFile, QStringLiteral("k=plug") });
}

} // namespace

// A product whose components each make a file by one step and change it by
// a later one: a template copied and filled in, a link's file edited, a
// setting written and rewritten, a file rewritten by a command. Each pair of
// steps is the installation's own work, so a rollback, a removal and an
// update leave nothing of it, and say nothing of a change since. Where the
// first step replaced a file of root's outside the target, a rollback puts
// that file back as it was.
class tst_OwnSteps : public QObject
{
    Q_OBJECT

private:
    // Runs program with the arguments in the work folder's home; its exit
    // code, -1 when it did not end in time.
    int run(const QString &work, const QString &program, const QStringList &arguments, QString *output)
    {
        QProcess process;
        const QStringList command = m_runAs + QStringList(program) + arguments;
        KarvoTest::startTool(&process, command.first(), work + QStringLiteral("/home"), command.mid(1));
        return KarvoTest::finishRun(&process, RunWait, output);
    }

    // Installs the components from repository into work's target.
    int install(const QString &work, const QString &repository, const QStringList &components, QString *output)
    {
        return run(work, m_installer, QStringList { QStringLiteral("--root"), work + QStringLiteral("/target"),
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
            QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
            QStringLiteral("install") } + components, output);
    }

    // Runs the maintenance tool of work's target.
    int tool(const QString &work, const QStringList &arguments, QString *output)
    {
        return run(work, work + QStringLiteral("/target/") + scTool, arguments, output);
    }

    // A work folder with the files of root's that the "over" pairs replace,
    // beside the target.
    QString workFolder(const QString &name)
    {
        const QString work = m_root.filePath(name);
        for (const QString &editor : scEditors) {
            for (const char *maker : { "copyover", "moveover" }) {
                const QString id = QLatin1String(maker) + QLatin1Char('.') + editor;
                writeFile(work + QStringLiteral("/outside/") + id + QStringLiteral(".conf"),
                          "root's own " + id.toUtf8());
            }
        }
        QDir().mkpath(work + QStringLiteral("/home"));
        return work;
    }

    // The product as it stands after a rollback: the files outside as root
    // had them, the icons gone.
    void verifyNothingLeft(const QString &work, const QStringList &outsideBefore, const QString &output)
    {
        QCOMPARE(describeEntries(work + QStringLiteral("/outside")), outsideBefore);
        QCOMPARE(describeIcons(), QStringList());
        QCOMPARE(undoWarnings(output), QStringList());
    }

    // The product as it stands after a removal in a later run: nothing it
    // made, outside either; the files of root's that it replaced went with
    // the run that replaced them.
    void verifyNothingLeftLater(const QString &work, const QString &output)
    {
        QCOMPARE(describeEntries(work + QStringLiteral("/outside")), QStringList());
        QCOMPARE(describeIcons(), QStringList());
        QCOMPARE(laterUndoWarnings(output), QStringList());
    }

    // Every made file after the install: filled in.
    void verifyFilledIn(const QString &work)
    {
        for (const QString &maker : scMakers) {
            for (const QString &editor : scEditors) {
                const QString path = madePath(maker, maker + QLatin1Char('.') + editor)
                    .replace(QStringLiteral("@TargetDir@"), work + QStringLiteral("/target"));
                const QByteArray content = readFile(path);
                QVERIFY2(content.contains("filled") || content.contains("appended"),
                         qPrintable(path + QStringLiteral(": ") + QString::fromUtf8(content)));
            }
        }
    }

    // Every entry below the icon pairs' folders.
    QStringList describeIcons() const
    {
        QStringList entries;
        const QStringList folders = QDir(scIcons).entryList({ m_iconPrefix + QLatin1Char('*') }, QDir::AllEntries);
        for (const QString &folder : folders) {
            entries << folder;
            for (const QString &entry : describeEntries(scIcons + QLatin1Char('/') + folder))
                entries << folder + QLatin1Char('/') + entry;
        }
        return entries;
    }

    // What the product is in work's target, outside it and among the icons,
    // with work's path left out.
    QStringList snapshot(const QString &work) const
    {
        return (describeEntries(work + QStringLiteral("/target"), scOwnFiles)
                + describeEntries(work + QStringLiteral("/outside")) + describeIcons())
            .replaceInStrings(work, QStringLiteral("<work>"));
    }

    // The path the maker makes for the pair id.
    QString madePath(const QString &maker, const QString &id) const
    {
        if (maker.endsWith(QLatin1String("over")))
            return QStringLiteral("@TargetDir@/../outside/") + id + QStringLiteral(".conf");
        if (maker == QLatin1String("copydir"))
            return QStringLiteral("@TargetDir@/etc/") + id + QStringLiteral("/app.conf");
        if (maker == QLatin1String("link"))
            return QStringLiteral("@TargetDir@/etc/") + id + QStringLiteral(".lnk");
        if (maker == QLatin1String("settings") || maker == QLatin1String("globalconfig"))
            return QStringLiteral("@TargetDir@/etc/") + id + QStringLiteral(".ini");
        if (maker == QLatin1String("desktop"))
            return QStringLiteral("@TargetDir@/etc/") + id + QStringLiteral(".desktop");
        if (maker == QLatin1String("icons"))
            return scIcons + QLatin1Char('/') + m_iconPrefix + id + QStringLiteral("/apps/") + id
                + QStringLiteral(".svg");
        if (maker == QLatin1String("license"))
            return QStringLiteral("@TargetDir@/Licenses/") + id + QStringLiteral(".txt");
        return QStringLiteral("@TargetDir@/etc/") + id + QStringLiteral(".conf");
    }

    // What the pair's archive holds, every folder listed.
    QList<FixtureEntry> pairEntries(const QString &maker, const QString &id, const QByteArray &version) const
    {
        QList<FixtureEntry> entries { dir(QStringLiteral("etc")), dir(QStringLiteral("doc")),
                                      file(QStringLiteral("doc/") + id, version) };
        if (maker == QLatin1String("copydir")) {
            entries << dir(QStringLiteral("etc/") + id) << dir(QStringLiteral("tpl"))
                    << dir(QStringLiteral("tpl/") + id)
                    << file(QStringLiteral("tpl/") + id + QStringLiteral("/app.conf"), shipped(version));
        } else if (maker == QLatin1String("extract") || maker == QLatin1String("link")) {
            entries << file(QStringLiteral("etc/") + id + QStringLiteral(".conf"), shipped(version));
        } else if (maker == QLatin1String("icons")) {
            const QString icons = QStringLiteral("icons-") + id;
            const QString folder = icons + QLatin1Char('/') + m_iconPrefix + id;
            entries << dir(icons) << dir(folder) << dir(folder + QStringLiteral("/apps"))
                    << file(folder + QStringLiteral("/apps/") + id + QStringLiteral(".svg"), shipped(version));
        } else if (maker.startsWith(QLatin1String("copy")) || maker.contains(QLatin1String("move"))) {
            entries << dir(QStringLiteral("tpl"))
                    << file(QStringLiteral("tpl/") + id + QStringLiteral(".in"), shipped(version));
        }
        return entries;
    }

    // The step that makes the pair's file.
    static QByteArray makerStep(const QString &maker, const QString &id, const QString &path)
    {
        const QString source = QStringLiteral("@TargetDir@/tpl/") + id + QStringLiteral(".in");
        if (maker.startsWith(QLatin1String("copy")) && maker != QLatin1String("copydir"))
            return operationXml(QStringLiteral("Copy"), { source, path });
        if (maker.startsWith(QLatin1String("move")))
            return operationXml(QStringLiteral("Move"), { source, path });
        if (maker == QLatin1String("simplemove"))
            return operationXml(QStringLiteral("SimpleMoveFile"), { source, path });
        if (maker == QLatin1String("copydir")) {
            return operationXml(QStringLiteral("CopyDirectory"),
                                { QStringLiteral("@TargetDir@/tpl/") + id + QLatin1Char('/'),
                                  QStringLiteral("@TargetDir@/etc/") + id + QLatin1Char('/') });
        }
        if (maker == QLatin1String("link")) {
            return operationXml(QStringLiteral("CreateLink"),
                                { path, QStringLiteral("@TargetDir@/etc/") + id + QStringLiteral(".conf") });
        }
        if (maker == QLatin1String("settings")) {
            return operationXml(QStringLiteral("Settings"),
                                { QStringLiteral("path=") + path, QStringLiteral("method=set"),
                                  QStringLiteral("key=g/k"), QStringLiteral("value=TEMPLATE") });
        }
        if (maker == QLatin1String("globalconfig"))
            return operationXml(QStringLiteral("GlobalConfig"),
                                { path, QStringLiteral("g/k"), QStringLiteral("TEMPLATE") });
        if (maker == QLatin1String("desktop"))
            return operationXml(QStringLiteral("CreateDesktopEntry"), { path, QStringLiteral("k=TEMPLATE") });
        if (maker == QLatin1String("icons"))
            return operationXml(QStringLiteral("InstallIcons"), { QStringLiteral("@TargetDir@/icons-") + id });
        // The archive's own extraction, or the licence, made it.
        return QByteArray();
    }

    // The later step that changes the file at path; a line replaced starts
    // with lineStart.
    QByteArray editorStep(const QString &editor, const QString &path, const QString &lineStart = QStringLiteral("k="),
                          const QString &line = QStringLiteral("k=filled")) const
    {
        if (editor == QLatin1String("replace"))
            return operationXml(QStringLiteral("Replace"),
                                { path, QStringLiteral("TEMPLATE"), QStringLiteral("filled") });
        if (editor == QLatin1String("linereplace"))
            return operationXml(QStringLiteral("LineReplace"), { path, lineStart, line });
        if (editor == QLatin1String("settings")) {
            return operationXml(QStringLiteral("Settings"),
                                { QStringLiteral("path=") + path, QStringLiteral("method=set"),
                                  QStringLiteral("key=g/k"), QStringLiteral("value=filled") });
        }
        if (editor == QLatin1String("globalconfig"))
            return operationXml(QStringLiteral("GlobalConfig"),
                                { path, QStringLiteral("g/k"), QStringLiteral("filled") });
        if (editor == QLatin1String("append"))
            return operationXml(QStringLiteral("AppendFile"), { path, QStringLiteral("appended=1\n") });
        if (editor == QLatin1String("prepend"))
            return operationXml(QStringLiteral("PrependFile"), { path, QStringLiteral("; filled\n") });
        if (editor == QLatin1String("sed"))
            return operationXml(QStringLiteral("Execute"),
                                { m_sed, QStringLiteral("-i"), QStringLiteral("s/TEMPLATE/filled/"), path });
        // A new file renamed over the old one.
        return operationXml(QStringLiteral("Execute"), { QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("printf '[g]\\nk=filled\\n' > \"$0.new\" && mv -f \"$0.new\" \"$0\""), path });
    }

    // A repository being written: its components' archives, and their
    // entries for the catalogue.
    struct Catalogue
    {
        QString folder;
        QByteArray version;
        QByteArray packages;

        // Adds the component whose archive holds entries; body goes into
        // its catalogue entry.
        QString add(const QString &name, const QList<FixtureEntry> &entries, const QByteArray &body,
                    const QByteArray &dependencies = QByteArray())
        {
            const QString archive = folder + QLatin1Char('/') + name + QStringLiteral("/1.0data.tar.gz");
            const QString renamed = folder + QLatin1Char('/') + name + QLatin1Char('/') + QLatin1String(version)
                + QStringLiteral("data.tar.gz");
            QString error = KarvoTest::writeArchiveComponent(folder, name, entries);
            if (error.isEmpty() && version != "1.0"
                    && (!QFile::rename(archive, renamed)
                        || !QFile::rename(archive + QStringLiteral(".sha1"), renamed + QStringLiteral(".sha1")))) {
                error = QStringLiteral("Cannot rename ") + archive;
            }
            packages += KarvoTest::archivePackageUpdate(name.toUtf8(), dependencies)
                .replace("<Version>1.0</Version>", "<Version>" + version + "</Version>")
                .replace("</PackageUpdate>", body + "</PackageUpdate>");
            return error;
        }

        // Adds a component whose step fails after those of the components it
        // depends on.
        QString addFailing(const QString &name, const QStringList &dependencies)
        {
            return add(name, { dir(QStringLiteral("doc")), file(QStringLiteral("doc/") + name, version) },
                "<Operations>" + operationXml(QStringLiteral("Copy"), { QStringLiteral("@TargetDir@/missing"),
                                                                       QStringLiteral("@TargetDir@/never") })
                    + "</Operations>",
                dependencies.join(QLatin1Char(',')).toUtf8());
        }

        QString write() const
        {
            if (writeFile(folder + QStringLiteral("/Updates.xml"), "<Updates><ApplicationName>{AnyApplication}"
                    "</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>" + packages + "</Updates>")) {
                return QString();
            }
            return QStringLiteral("Cannot write the catalogue in ") + folder;
        }
    };

    // Writes the product's repository of the version into folder; with a
    // component "failing", whose step fails after every other component's,
    // when failing is set.
    QString writeRepository(const QString &folder, const QByteArray &version, bool failing)
    {
        Catalogue catalogue { folder, version, QByteArray() };
        for (const QString &maker : scMakers) {
            for (const QString &editor : scEditors) {
                const QString id = maker + QLatin1Char('.') + editor;
                const QString path = madePath(maker, id);
                QByteArray dependencies;
                if (maker == QLatin1String("license")) {
                    const QString text = id + QStringLiteral(".text");
                    const QString meta = folder + QLatin1Char('/') + text + QLatin1Char('/') + QLatin1String(version)
                        + QStringLiteral("meta.7z");
                    QDir().mkpath(QFileInfo(meta).path());
                    QString error = writeFixtureArchive(meta,
                        { file(text + QLatin1Char('/') + id + QStringLiteral(".txt"), shipped(version)) });
                    if (error.isEmpty()) {
                        error = catalogue.add(text,
                            { dir(QStringLiteral("doc")), file(QStringLiteral("doc/") + text, version) },
                            "<Licenses><License name=\"" + id.toUtf8() + "\" file=\"" + id.toUtf8()
                                + ".txt\"/></Licenses>");
                    }
                    if (!error.isEmpty())
                        return error;
                    dependencies = text.toUtf8();
                }
                const QString error = catalogue.add(id, pairEntries(maker, id, version),
                    "<Operations>" + makerStep(maker, id, path) + editorStep(editor, path) + "</Operations>",
                    dependencies);
                if (!error.isEmpty())
                    return error;
            }
        }
        const QString error = failing ? catalogue.addFailing(QStringLiteral("failing"), componentNames()) : QString();
        return error.isEmpty() ? catalogue.write() : error;
    }

    // Writes into folder the components that each make a local repository
    // and change its catalogue, and "localfailing" after them.
    QString writeLocalRepositories(const QString &folder)
    {
        Catalogue catalogue { folder, "1.0", QByteArray() };
        for (const QString &editor : scLocalRepositoryEditors) {
            const QString id = QStringLiteral("localrepository.") + editor;
            const QString error = catalogue.add(id, { dir(QStringLiteral("doc")), file(QStringLiteral("doc/") + id) },
                "<Description>TEMPLATE</Description><Operations>"
                    + operationXml(QStringLiteral("CreateLocalRepository"),
                                   { QStringLiteral("@InstallerFilePath@"), QStringLiteral("@TargetDir@/") + id })
                    + editorStep(editor, QStringLiteral("@TargetDir@/") + id + QStringLiteral("/Updates.xml"),
                                 QStringLiteral("<Description>"), QStringLiteral("<Description>filled</Description>"))
                    + "</Operations>");
            if (!error.isEmpty())
                return error;
        }
        const QString error = catalogue.addFailing(QStringLiteral("localfailing"), localRepositoryComponents());
        return error.isEmpty() ? catalogue.write() : error;
    }

    // Writes into folder "cross.main", of the version, which copies its
    // file share/main/README, holding readme, to a file for each kind of
    // step in scCrossKinds, and one component of version 1.0 per kind that
    // depends on it and changes that file with a step of the kind.
    QString writeCrossRepository(const QString &folder, const QByteArray &version, const QByteArray &readme) const
    {
        Catalogue catalogue { folder, version, QByteArray() };
        QByteArray copies;
        for (const QString &kind : scCrossKinds) {
            copies += operationXml(QStringLiteral("Copy"), { QStringLiteral("@TargetDir@/share/main/README"),
                                                            crossPath(kind) });
        }
        QString error = catalogue.add(QStringLiteral("cross.main"),
            { dir(QStringLiteral("share")), dir(QStringLiteral("share/main")), dir(QStringLiteral("etc")),
              file(QStringLiteral("share/main/README"), readme) },
            "<Operations>" + copies + "</Operations>");
        catalogue.version = "1.0";
        for (const QString &kind : scCrossKinds) {
            const QString name = QStringLiteral("cross.") + kind;
            const QByteArray step = kind == QLatin1String("desktop") ? makerStep(kind, name, crossPath(kind))
                                                                    : editorStep(kind, crossPath(kind));
            if (error.isEmpty()) {
                error = catalogue.add(name, { dir(QStringLiteral("doc")), file(QStringLiteral("doc/") + name) },
                                      "<Operations>" + step + "</Operations>", "cross.main");
            }
        }
        return error.isEmpty() ? catalogue.write() : error;
    }

    // Writes into folder each road's host and its plugin, which depends on
    // it, of the version.
    QString writeHostRepository(const QString &folder, const QByteArray &version) const
    {
        Catalogue catalogue { folder, version, QByteArray() };
        for (const QString &road : scHostRoads) {
            const QByteArray host = hostSteps(road);
            QString error = catalogue.add(road + QStringLiteral(".host"),
                { dir(road), dir(road + QStringLiteral("/h")), file(road + QStringLiteral("/h/f.txt"), version),
                  file(road + QStringLiteral("/h/f.ini"), hostIni(version)), dir(road + QStringLiteral("/h/empty")) },
                host.isEmpty() ? QByteArray() : "<Operations>" + host + "</Operations>");
            QList<FixtureEntry> pluginEntries { dir(road), dir(road + QStringLiteral("/p")),
                                                dir(road + QStringLiteral("/p/tpl")),
                                                file(road + QStringLiteral("/p/own.txt"), "plug " + version),
                                                file(road + QStringLiteral("/p/tpl/f.txt"), "plug " + version) };
            if (road == QLatin1String("extract"))
                pluginEntries << dir(road + QStringLiteral("/h")) << file(road + QStringLiteral("/h/f.txt"), "plug " + version);
            const QByteArray plugin = pluginSteps(road);
            if (error.isEmpty()) {
                error = catalogue.add(road + QStringLiteral(".plug"), pluginEntries,
                    plugin.isEmpty() ? QByteArray() : "<Operations>" + plugin + "</Operations>",
                    road.toUtf8() + ".host");
            }
            if (!error.isEmpty())
                return error;
        }
        return catalogue.write();
    }

    static QString crossPath(const QString &kind)
    {
        return QStringLiteral("@TargetDir@/etc/cross-") + kind + QStringLiteral(".conf");
    }

    static QStringList crossComponents()
    {
        QStringList names;
        for (const QString &kind : scCrossKinds)
            names.append(QStringLiteral("cross.") + kind);
        return names;
    }

    static QStringList localRepositoryComponents()
    {
        QStringList names;
        for (const QString &editor : scLocalRepositoryEditors)
            names.append(QStringLiteral("localrepository.") + editor);
        return names;
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("The product's icons go to a folder of root's.");
        m_sed = QStandardPaths::findExecutable(QStringLiteral("sed"));
        QVERIFY(!m_sed.isEmpty());
        QVERIFY(m_root.isValid());
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));
        QString reason;
        m_asNobody = KarvoTest::ordinaryUserCommand(&reason);
        m_iconPrefix = QStringLiteral("tolvane-test-") + QUuid::createUuid().toString(QUuid::Id128).left(12)
            + QLatin1Char('.');
        m_repository = m_root.filePath(QStringLiteral("repository"));
        m_updateRepository = m_root.filePath(QStringLiteral("update-repository"));
        QCOMPARE(writeRepository(m_repository, "1.0", true), QString());
        QCOMPARE(writeRepository(m_updateRepository, "2.0", false), QString());
        m_hostRepository = m_root.filePath(QStringLiteral("host-repository"));
        m_hostUpdateRepository = m_root.filePath(QStringLiteral("host-update-repository"));
        QCOMPARE(writeHostRepository(m_hostRepository, "1.0"), QString());
        QCOMPARE(writeHostRepository(m_hostUpdateRepository, "2.0"), QString());
    }

    // A component after all others fails: the rollback leaves nothing.
    void rollback()
    {
        const QString work = workFolder(QStringLiteral("rollback"));
        const QStringList outsideBefore = describeEntries(work + QStringLiteral("/outside"));
        QString output;
        const int exitCode = install(work, m_repository, { QStringLiteral("failing") }, &output);
        QVERIFY2(exitCode > 0, qPrintable(output.right(3000)));
        QVERIFY2(output.contains(QStringLiteral("Cannot copy a non-existent file")), qPrintable(output.right(3000)));
        QVERIFY2(!QFileInfo::exists(work + QStringLiteral("/target")),
                 qPrintable(describeEntries(work + QStringLiteral("/target")).join(QLatin1Char('\n'))));
        verifyNothingLeft(work, outsideBefore, output);
    }

    // The removal of every component leaves the installer's own files.
    void remove()
    {
        const QString work = workFolder(QStringLiteral("remove"));
        const QStringList outsideBefore = describeEntries(work + QStringLiteral("/outside"));
        QString output;
        QVERIFY2(install(work, m_repository, componentNames(), &output) == 0, qPrintable(output.right(3000)));
        verifyFilledIn(work);
        QVERIFY(describeEntries(work + QStringLiteral("/outside")) != outsideBefore);

        const int exitCode = tool(work, QStringList { QStringLiteral("--confirm-command"), QStringLiteral("remove") }
                                  + componentNames(), &output);
        QVERIFY2(exitCode == 0, qPrintable(output.right(3000)));
        QCOMPARE(describeEntries(work + QStringLiteral("/target"), scOwnFiles), QStringList());
        verifyNothingLeftLater(work, output);
    }

    // An update from 1.0 to 2.0 leaves what a fresh install of 2.0 makes,
    // and nothing of 1.0.
    void update()
    {
        const QString fresh = workFolder(QStringLiteral("fresh"));
        QString output;
        QVERIFY2(install(fresh, m_updateRepository, componentNames(), &output) == 0, qPrintable(output.right(3000)));
        const QStringList expected = snapshot(fresh);
        QVERIFY2(tool(fresh, { QStringLiteral("--confirm-command"), QStringLiteral("purge") }, &output) == 0,
                 qPrintable(output.right(3000)));
        verifyNothingLeftLater(fresh, output);

        const QString work = workFolder(QStringLiteral("update"));
        QVERIFY2(install(work, m_repository, componentNames(), &output) == 0, qPrintable(output.right(3000)));
        const int exitCode = tool(work, { QStringLiteral("--set-temp-repository"),
                                          QUrl::fromLocalFile(m_updateRepository).toString(),
                                          QStringLiteral("--confirm-command"), QStringLiteral("update") }, &output);
        QVERIFY2(exitCode == 0, qPrintable(output.right(3000)));
        QCOMPARE(laterUndoWarnings(output), QStringList());
        QCOMPARE(snapshot(work), expected);
        QVERIFY(readFile(work + QStringLiteral("/target/components.xml")).contains("<Version>2.0</Version>"));

        QVERIFY2(tool(work, { QStringLiteral("--confirm-command"), QStringLiteral("purge") }, &output) == 0,
                 qPrintable(output.right(3000)));
        verifyNothingLeftLater(work, output);
    }

    // One component copies a file that others change; an update of that
    // one alone gives a new file, which the removal of the others leaves as
    // the update made it, without a word.
    void crossComponentRemove()
    {
        const QByteArray updated("[g]\nk=filled\nv=2.0\n");
        const QString repository = m_root.filePath(QStringLiteral("cross-repository"));
        const QString updateRepository = m_root.filePath(QStringLiteral("cross-update-repository"));
        QCOMPARE(writeCrossRepository(repository, "1.0", shipped("1.0")), QString());
        QCOMPARE(writeCrossRepository(updateRepository, "2.0", updated), QString());
        const QString work = workFolder(QStringLiteral("cross"));
        QString output;
        QVERIFY2(install(work, repository, crossComponents(), &output) == 0, qPrintable(output.right(3000)));

        QVERIFY2(tool(work, QStringList { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(updateRepository).toString(),
                              QStringLiteral("--confirm-command"), QStringLiteral("update") }, &output) == 0,
                 qPrintable(output.right(3000)));
        QCOMPARE(undoWarnings(output), QStringList());
        QVERIFY2(tool(work, QStringList { QStringLiteral("--confirm-command"), QStringLiteral("remove") }
                                + crossComponents(), &output) == 0,
                 qPrintable(output.right(3000)));
        QCOMPARE(undoWarnings(output), QStringList());
        QStringList expected;
        for (const QString &kind : scCrossKinds) {
            const QString path = crossPath(kind).replace(QStringLiteral("@TargetDir@"), work + QStringLiteral("/target"));
            QCOMPARE(readFile(path), updated);
            expected.append(QFileInfo(path).fileName() + QStringLiteral(" file ") + QString::fromLatin1(updated.toHex())
                            + QStringLiteral(" 100644"));
        }
        expected.sort();
        QCOMPARE(describeEntries(work + QStringLiteral("/target/etc")), expected);
    }

    void hostUpdate_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("together"); // the plugin updated with its host
        QTest::addColumn<bool>("ordinary"); // installed by an ordinary user in a folder of theirs

        for (const bool ordinary : { false, true }) {
            const char *user = ordinary ? "ordinary user" : "root";
            for (const QString &road : scHostRoads)
                QTest::addRow("%s, %s", qPrintable(road), user) << road << false << ordinary;
            // Updated together, the plugin's step works on the host's new
            // files again; only where it keeps what it replaces beyond its
            // run can its removal give them back. The update and a purge
            // end well and say nothing on every road.
            for (const QString &road : scHostRoads)
                QTest::addRow("%s, updated together, %s", qPrintable(road), user) << road << true << ordinary;
        }
    }

    // A plugin's steps build on its host's files: the host's update, the
    // plugin's removal and a purge after them end well and say nothing,
    // the host's new files staying until the purge, which leaves nothing.
    void hostUpdate()
    {
        QFETCH(QString, road);
        QFETCH(bool, together);
        QFETCH(bool, ordinary);

        if (ordinary && m_asNobody.isEmpty())
            QSKIP("No ordinary user to run as.");
        const QString work = m_root.filePath(QStringLiteral("host-%1-%2-%3").arg(road).arg(int(together))
                                                 .arg(int(ordinary)));
        QVERIFY(QDir().mkpath(work + QStringLiteral("/home")));
        QString reason;
        if (ordinary) {
            QVERIFY2(KarvoTest::giveToOrdinaryUser(work, &reason), qPrintable(reason));
            QVERIFY2(KarvoTest::giveToOrdinaryUser(work + QStringLiteral("/home"), &reason), qPrintable(reason));
            m_runAs = m_asNobody;
        }
        const auto asRoot = qScopeGuard([this] { m_runAs.clear(); });
        const QString host = road + QStringLiteral(".host");
        const QString plugin = road + QStringLiteral(".plug");
        const QString at = work + QStringLiteral("/target/") + road;
        QString output;
        QVERIFY2(install(work, m_hostRepository, { host, plugin }, &output) == 0, qPrintable(output.right(3000)));

        QVERIFY2(tool(work, QStringList { QStringLiteral("--set-temp-repository"),
                              QUrl::fromLocalFile(m_hostUpdateRepository).toString(),
                              QStringLiteral("--confirm-command"), QStringLiteral("update") }
                                + (together ? QStringList() : QStringList(host)), &output) == 0,
                 qPrintable(output.right(3000)));
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        const QByteArray record = readFile(work + QStringLiteral("/target/components.xml"));
        QVERIFY2(record.count("<Version>2.0</Version>") == (together ? 2 : 1), record.constData());

        if (!together || scKeepingRoads.contains(road)) {
            removePlugin(work, plugin, at, road);
            if (QTest::currentTestFailed())
                return;
        }

        QVERIFY2(tool(work, { QStringLiteral("--confirm-command"), QStringLiteral("purge") }, &output) == 0,
                 qPrintable(output.right(3000)));
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QVERIFY2(!QFileInfo::exists(work + QStringLiteral("/target")),
                 qPrintable(describeEntries(work + QStringLiteral("/target")).join(QLatin1Char('\n'))));
    }

private:
    // The plugin's removal after the host's update: it ends well, says
    // nothing and leaves the host's files as the update made them.
    void removePlugin(const QString &work, const QString &plugin, const QString &at, const QString &road)
    {
        QString output;
        QVERIFY2(tool(work, { QStringLiteral("--confirm-command"), QStringLiteral("remove"), plugin }, &output) == 0,
                 qPrintable(output.right(3000)));
        QVERIFY2(warningLines(output).isEmpty(), qPrintable(warningLines(output).join(QLatin1Char('\n'))));
        QVERIFY(!readFile(work + QStringLiteral("/target/components.xml")).contains(plugin.toUtf8()));
        QCOMPARE(readFile(at + QStringLiteral("/h/f.txt")), QByteArray("2.0"));
        QCOMPARE(readFile(at + QStringLiteral("/h/f.ini")), hostIni("2.0"));
        QVERIFY(QFileInfo(at + QStringLiteral("/h/empty")).isDir());
        // Nothing else, no backup of the host's earlier files either.
        QCOMPARE(QDir(at + QStringLiteral("/h")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                               | QDir::NoDotAndDotDot),
                 QStringList({ QStringLiteral("empty"), QStringLiteral("f.ini"), QStringLiteral("f.txt") }));
        if (road == QLatin1String("mkdir"))
            QCOMPARE(readFile(at + QStringLiteral("/conf/host.conf")), QByteArray("2.0"));
        QCOMPARE(describeEntries(at + QStringLiteral("/p")), QStringList());
    }

private slots:

    void pluginRemovedAlone_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("warning"); // %1 the host's file

        QTest::newRow("delete") << "delete" << "Cannot restore \"%1\": no backup of it was kept.";
        QTest::newRow("move") << "move" << "Cannot restore the earlier \"%1\": its backup \"";
    }

    // Without an update of its host, the removal of a plugin whose step
    // deleted or replaced a host's file cannot give that file back, and says
    // so once: the host stays without it.
    void pluginRemovedAlone()
    {
        QFETCH(QString, road);
        QFETCH(QString, warning);

        const QString work = m_root.filePath(QStringLiteral("alone-") + road);
        QVERIFY(QDir().mkpath(work + QStringLiteral("/home")));
        const QString plugin = road + QStringLiteral(".plug");
        const QString hostFile = work + QStringLiteral("/target/") + road + QStringLiteral("/h/f.txt");
        QString output;
        QVERIFY2(install(work, m_hostRepository, { road + QStringLiteral(".host"), plugin }, &output) == 0,
                 qPrintable(output.right(3000)));
        QVERIFY2(tool(work, { QStringLiteral("--confirm-command"), QStringLiteral("remove"), plugin }, &output) == 0,
                 qPrintable(output.right(3000)));
        const QStringList warnings = warningLines(output);
        QVERIFY2(warnings.size() == 1 && warnings.constFirst().contains(warning.arg(hostFile)),
                 qPrintable(warnings.join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(hostFile));
    }

    // The steps of an offline installer that make a local repository and
    // then change its catalogue: a rollback and a removal leave nothing.
    // (An update runs no offline installer, where the step works.)
    void localRepository()
    {
        const QString repository = m_root.filePath(QStringLiteral("local-repository"));
        QCOMPARE(writeLocalRepositories(repository), QString());
        const QString work = workFolder(QStringLiteral("local"));
        const QString offline = work + QStringLiteral("/offline");
        QString output;
        QVERIFY2(run(work, m_installer, QStringList { QStringLiteral("--root"), offline,
                     QStringLiteral("--offline-installer-name"), QStringLiteral("product"),
                     QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
                     QStringLiteral("--confirm-command"), QStringLiteral("create-offline"),
                     QStringLiteral("localfailing") } + localRepositoryComponents(), &output) == 0,
                 qPrintable(output.right(3000)));
        const QString installer = offline + QStringLiteral("/product");
        const QStringList install { QStringLiteral("--root"), work + QStringLiteral("/target"),
                                    QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
                                    QStringLiteral("install") };

        QVERIFY2(run(work, installer, install + QStringList(QStringLiteral("localfailing")), &output) > 0,
                 qPrintable(output.right(3000)));
        QVERIFY2(!QFileInfo::exists(work + QStringLiteral("/target")),
                 qPrintable(describeEntries(work + QStringLiteral("/target")).join(QLatin1Char('\n'))));
        QCOMPARE(undoWarnings(output), QStringList());

        QVERIFY2(run(work, installer, install + localRepositoryComponents(), &output) == 0,
                 qPrintable(output.right(3000)));
        for (const QString &name : localRepositoryComponents()) {
            const QString catalogue = work + QStringLiteral("/target/") + name + QStringLiteral("/Updates.xml");
            const QByteArray content = readFile(catalogue);
            QVERIFY2(content.contains("<Description>filled</Description>") || content.contains("appended=1")
                         || content.startsWith("; filled") || content == "[g]\nk=filled\n",
                     qPrintable(catalogue));
        }
        QVERIFY2(tool(work, QStringList { QStringLiteral("--confirm-command"), QStringLiteral("remove") }
                          + localRepositoryComponents(), &output) == 0,
                 qPrintable(output.right(3000)));
        QCOMPARE(describeEntries(work + QStringLiteral("/target"), scOwnFiles), QStringList());
        QCOMPARE(undoWarnings(output), QStringList());
    }

private:
    QTemporaryDir m_root;
    QString m_installer;
    QString m_sed;
    // Each icon pair's folder among the icons is this and the pair's name.
    QString m_iconPrefix;
    QString m_repository;
    QString m_updateRepository;
    QString m_hostRepository;
    QString m_hostUpdateRepository;
    // The command that runs an ordinary user's programs, and the one before
    // the programs the test runs now.
    QStringList m_asNobody;
    QStringList m_runAs;
};

KARVO_TEST(tst_OwnSteps)

#include "tst_ownsteps.moc"
