#include "archiveinstaller.h"
#include "archivetables.h"
#include "entrystate.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "testregistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;
using KarvoTest::failureLines;

namespace {

// Generous: an install, update or purge of the small components takes a
// second or two.
constexpr int RunWait = 180000;
const QString scTool = QStringLiteral("linkedtool");
const QStringList scSuffixes = { QStringLiteral("tar.gz"), QStringLiteral("zip"), QStringLiteral("7z") };

// The paths below ops/ where the failing component ships an entry of each
// kind: a file, a link, a hard link, a listed folder, a folder it does not
// list, and a file in the sticky folder.
const QStringList scShippedPaths = { QStringLiteral("o/f.txt"), QStringLiteral("o/l"), QStringLiteral("o/h"),
                                     QStringLiteral("o/d"), QStringLiteral("o/u"), QStringLiteral("s/f.txt") };

// The steps that write, replace or remove an entry at ops/o/x (the licence
// step at Licenses/x), each by the component "step" and its name, which
// ships ops/src.txt and ops/tree/x.
const QList<std::pair<QString, QByteArray>> scSteps = {
    { QStringLiteral("append"), "\"AppendFile\", \"@TargetDir@/ops/o/x\", \"more\"" },
    { QStringLiteral("prepend"), "\"PrependFile\", \"@TargetDir@/ops/o/x\", \"more\"" },
    { QStringLiteral("settings"),
      "\"Settings\", \"path=@TargetDir@/ops/o/x\", \"method=set\", \"key=k\", \"value=v\"" },
    { QStringLiteral("globalconfig"), "\"GlobalConfig\", \"@TargetDir@/ops/o/x\", \"k\", \"v\"" },
    { QStringLiteral("replace"), "\"Replace\", \"@TargetDir@/ops/o/x\", \"mine\", \"ours\"" },
    { QStringLiteral("linereplace"), "\"LineReplace\", \"@TargetDir@/ops/o/x\", \"mine\", \"ours\"" },
    { QStringLiteral("copy"), "\"Copy\", \"@TargetDir@/ops/src.txt\", \"@TargetDir@/ops/o/x\"" },
    { QStringLiteral("move"), "\"Move\", \"@TargetDir@/ops/src.txt\", \"@TargetDir@/ops/o/x\"" },
    { QStringLiteral("movefrom"), "\"Move\", \"@TargetDir@/ops/o/x\", \"@TargetDir@/ops/moved.txt\"" },
    { QStringLiteral("simplemove"), "\"SimpleMoveFile\", \"@TargetDir@/ops/src.txt\", \"@TargetDir@/ops/o/x\"" },
    { QStringLiteral("copydir"),
      "\"CopyDirectory\", \"@TargetDir@/ops/tree/\", \"@TargetDir@/ops/o/\", \"forceOverwrite\"" },
    { QStringLiteral("desktop"), "\"CreateDesktopEntry\", \"@TargetDir@/ops/o/x\", \"Name=x\"" },
    { QStringLiteral("license"), QByteArray() },
    { QStringLiteral("extract"), "\"Extract\", \"@TargetDir@/ops/inner.tar\", \"@TargetDir@/ops/o\"" },
    { QStringLiteral("delete"), "\"Delete\", \"@TargetDir@/ops/o/x\"" },
    { QStringLiteral("rmdir"), "\"Rmdir\", \"@TargetDir@/ops/o/x\"" },
};

// What another user puts at a path in an open folder: a file, a link, a
// second name of a file of theirs, a FIFO or a folder only they may enter.
const QList<std::pair<const char *, QString>> scPlants = {
    { "file", QStringLiteral("echo mine > x") },
    { "link", QStringLiteral("echo mine > mine.txt && ln -s mine.txt x") },
    { "hard link", QStringLiteral("echo mine > mine.txt && ln mine.txt x") },
    { "FIFO", QStringLiteral("mkfifo x") },
    { "folder", QStringLiteral("mkdir -m 0700 x && echo mine > x/mine.txt") },
};

// What replaces the installation's own file at path below the folder the
// script runs in: another user's entry of the kind ("file", "link" to $1,
// "FIFO" or "folder").
QString replacedBy(const QString &kind, const QString &path)
{
    const QString replace = QStringLiteral("rm -f %1 && ").arg(path);
    if (kind == QLatin1String("link"))
        return replace + QStringLiteral("ln -s \"$1\" %1").arg(path);
    if (kind == QLatin1String("FIFO"))
        return replace + QStringLiteral("mkfifo %1").arg(path);
    if (kind == QLatin1String("folder"))
        return replace + QStringLiteral("mkdir -m 0700 %1 && echo mine > %1/mine.txt").arg(path);
    return replace + QStringLiteral("echo mine > %1").arg(path);
}

// The lines of output that name path, in quotes.
QStringList linesNaming(const QString &output, const QString &path)
{
    return output.split(QLatin1Char('\n')).filter(QLatin1Char('"') + path + QLatin1Char('"'));
}

// Whether the run's one failure is a step's refusal of another user's entry
// at path: every line that names path gives that refusal (the failed step's
// log line and the question after it), and no other word names it.
bool refusedOnly(const QString &output, const QString &path)
{
    const QStringList naming = linesNaming(output, path);
    const QString refusal = QStringLiteral("Cannot change \"%1\": it belongs to another user.").arg(path);
    return !naming.isEmpty() && std::all_of(naming.cbegin(), naming.cend(), [&refusal](const QString &line) {
        return line.contains(refusal);
    });
}

// The component name for an archive suffix: a "-" or "." would start a version.
QString suffixName(const QString &suffix)
{
    return QString(suffix).remove(QLatin1Char('.'));
}

// Writes the component's archive "<version>data.<suffix>" with its checksum,
// and its meta archive when it has a script that adds createOperations;
// its catalogue entry, empty when a file cannot be written.
QByteArray writeComponent(const QString &repository, const QString &name, const QByteArray &version,
                          const QString &suffix, const QList<FixtureEntry> &entries,
                          const QByteArray &createOperations = QByteArray(),
                          const QByteArray &dependencies = QByteArray())
{
    const QString folder = repository + QLatin1Char('/') + name + QLatin1Char('/');
    const QString archive = folder + QString::fromLatin1(version) + QStringLiteral("data.") + suffix;
    QDir().mkpath(folder);
    if (!writeFixtureArchive(archive, entries).isEmpty()
            || !KarvoTest::writeFile(archive + QStringLiteral(".sha1"),
                   QCryptographicHash::hash(KarvoTest::readFile(archive), QCryptographicHash::Sha1).toHex())) {
        return QByteArray();
    }
    QByteArray entry = KarvoTest::archivePackageUpdate(name.toUtf8(), dependencies)
        .replace("data.tar.gz", "data." + suffix.toUtf8())
        .replace("<Version>1.0</Version>", "<Version>" + version + "</Version>");
    if (createOperations.isEmpty())
        return entry;
    const QByteArray script = "function Component() {}\n"
        "Component.prototype.createOperations = function() {\n"
        "    component.createOperations();\n" + createOperations + "}\n";
    if (!writeFixtureArchive(folder + QString::fromLatin1(version) + QStringLiteral("meta.7z"),
                             { file(name + QStringLiteral("/script.qs"), script) }).isEmpty()) {
        return QByteArray();
    }
    return entry.replace("</PackageUpdate>", "<Script>script.qs</Script></PackageUpdate>");
}

bool writeCatalogue(const QString &repository, const QByteArray &packages)
{
    return KarvoTest::writeFile(repository + QStringLiteral("/Updates.xml"),
        "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
        "<ApplicationVersion>1.0</ApplicationVersion>" + packages + "</Updates>");
}

// The entries of the failing component's archive, one of each kind at the
// shipped paths.
QList<FixtureEntry> shippedEntries()
{
    return { file(QStringLiteral("ops/o/f.txt"), "2.0"), symlink(QStringLiteral("ops/o/l"), QStringLiteral("f.txt")),
             hardlink(QStringLiteral("ops/o/h"), QStringLiteral("ops/o/f.txt")), dir(QStringLiteral("ops/o/d")),
             file(QStringLiteral("ops/o/d/g.txt"), "2.0"), file(QStringLiteral("ops/o/u/g.txt"), "2.0"),
             file(QStringLiteral("ops/s/f.txt"), "2.0") };
}

// Version 2.0 of a component that ships ops/o/v2nd/x/f.txt, its folders
// listed in the order given.
QList<FixtureEntry> unlistedFolderEntries(const QString &order)
{
    const FixtureEntry shipped = file(QStringLiteral("ops/o/v2nd/x/f.txt"), "2.0");
    const QList<FixtureEntry> folders { dir(QStringLiteral("ops/o/v2nd")), dir(QStringLiteral("ops/o/v2nd/x")) };
    if (order == QLatin1String("folders first"))
        return folders + QList<FixtureEntry> { shipped };
    if (order == QLatin1String("folders after"))
        return QList<FixtureEntry> { shipped } + folders;
    return { shipped };
}

const QStringList scOrders = { QStringLiteral("no folder entries"), QStringLiteral("folders first"),
                               QStringLiteral("folders after") };

QString unlistedName(const QString &suffix, const QString &order)
{
    return QStringLiteral("unlisted%1%2").arg(suffixName(suffix)).arg(scOrders.indexOf(order));
}

// The entry at path, a link itself: its inode, owner, mode and what it is;
// the same text only for the very entry, as it was.
QString identityOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("nothing");
    return QStringLiteral("%1 %2 %3 %4").arg(quint64(status.st_ino)).arg(status.st_uid)
        .arg(status.st_mode & 07777, 0, 8).arg(KarvoTest::entryState(path));
}

// Every entry below folder, by its path from there, with identityOf().
QStringList treeOf(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        entries.append(QDir(folder).relativeFilePath(path) + QLatin1Char(' ') + identityOf(path));
    }
    entries.sort();
    return entries;
}

} // namespace

// Another user's entries in the folders that a product opens to every user:
// a rollback of the run brings back what an extraction replaced, as the
// very entries; an update makes its folders whatever the other user put in
// their way and whatever order the archive lists them in; a purge leaves
// the other user's entries and names them.
class tst_OthersEntries : public QObject
{
    Q_OBJECT

private:
    // Runs the installer to install component from repository into target;
    // its exit code, -1 when it did not end in time, with its output.
    int install(const QString &target, const QString &repository, const QString &component, QString *output)
    {
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess process;
        KarvoTest::startInstall(&process, m_installer, home.path(), target, repository, component);
        return KarvoTest::finishRun(&process, RunWait, output);
    }

    // Runs the maintenance tool of target with the arguments, confirmed and
    // with the repository given.
    int runTool(const QString &target, const QString &repository, const QStringList &arguments, QString *output)
    {
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QProcess process;
        KarvoTest::startTool(&process, target + QLatin1Char('/') + scTool, home.path(),
                             QStringList { QStringLiteral("--set-temp-repository"),
                                           QUrl::fromLocalFile(repository).toString(),
                                           QStringLiteral("--confirm-command") } + arguments);
        return KarvoTest::finishRun(&process, RunWait, output);
    }

    // Whether the maintenance tool of target lists the component in the version.
    bool lists(const QString &target, const QString &component, const QString &version)
    {
        QString output;
        return runTool(target, m_repository, { QStringLiteral("list") }, &output) == 0
            && output.contains(QStringLiteral("name=\"%1\"").arg(component))
            && output.contains(QStringLiteral("version=\"%1\"").arg(version));
    }

    int asNobody(const QString &script, const QStringList &arguments)
    {
        return KarvoTest::runShellAs(m_asNobody, script, arguments);
    }

    // Installs component from the first repository into a target in the
    // row's folder, with a folder "victim" beside it that only root may
    // enter; the target's path, empty when that fails, with the reason in
    // output.
    QString installed(const QTemporaryDir &dir, const QString &component, QString *output)
    {
        m_victim = dir.filePath(QStringLiteral("victim"));
        if (::chmod(QFile::encodeName(dir.path()).constData(), 0755) != 0
                || !KarvoTest::writeFile(m_victim + QStringLiteral("/secret"), "root-only")
                || ::chmod(QFile::encodeName(m_victim).constData(), 0700) != 0) {
            *output = QStringLiteral("Cannot lay out ") + dir.path();
            return QString();
        }
        const QString target = dir.filePath(QStringLiteral("Prod"));
        return install(target, m_repository, component, output) == 0 ? target : QString();
    }

private slots:
    void initTestCase()
    {
        QString reason;
        m_asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));

        // ops/o is open to every user, ops/s too, with the sticky bit.
        const QByteArray failing = "    component.addOperation(\"Copy\", \"@TargetDir@/missing\", \"@TargetDir@/never\");\n";
        const QByteArray wipe = "    component.registerPathForUninstallation(\"@TargetDir@/ops/o/w\", true);\n";
        // The archive that the extraction step unpacks holds x.
        const QString inner = m_root.filePath(QStringLiteral("inner.tar"));
        QCOMPARE(writeFixtureArchive(inner, { file(QStringLiteral("x"), "ours") }), QString());
        const QList<FixtureEntry> openFolders { dir(QStringLiteral("ops")), dir(QStringLiteral("ops/o"), 0777),
                                                dir(QStringLiteral("ops/s"), 01777),
                                                file(QStringLiteral("ops/readme.txt"), "readme"),
                                                file(QStringLiteral("ops/inner.tar"), KarvoTest::readFile(inner)) };
        const QList<FixtureEntry> first { file(QStringLiteral("ops/o/v1.txt"), "1.0") };
        m_repository = m_root.filePath(QStringLiteral("repository"));
        m_updates = m_root.filePath(QStringLiteral("updates"));
        QByteArray packages = writeComponent(m_repository, QStringLiteral("opendirs"), "1.0", QStringLiteral("tar.gz"),
                                             openFolders);
        QByteArray updates = packages;
        packages += writeComponent(m_repository, QStringLiteral("wiped"), "1.0", QStringLiteral("tar.gz"),
                                   { dir(QStringLiteral("ops/o/w"), 0777), file(QStringLiteral("ops/o/w/f.txt"), "w") },
                                   wipe, "opendirs");
        // Steps whose undo puts back or removes where the other user may
        // put an entry of theirs.
        packages += writeComponent(m_repository, QStringLiteral("undosimplemove"), "1.0", QStringLiteral("tar.gz"),
                                   { file(QStringLiteral("ops/o/sm.txt"), "sm") },
                                   "    component.addOperation(\"SimpleMoveFile\", \"@TargetDir@/ops/o/sm.txt\", "
                                   "\"@TargetDir@/sm.txt\");\n", "opendirs");
        packages += writeComponent(m_repository, QStringLiteral("undormdir"), "1.0", QStringLiteral("tar.gz"),
                                   { dir(QStringLiteral("ops/s/emptydir")) },
                                   "    component.addOperation(\"Rmdir\", \"@TargetDir@/ops/s/emptydir\");\n",
                                   "opendirs");
        // Both versions ship ops/o/e.txt.
        packages += writeComponent(m_repository, QStringLiteral("extracted"), "1.0", QStringLiteral("tar.gz"),
                                   { file(QStringLiteral("ops/o/e.txt"), "1.0") }, QByteArray(), "opendirs");
        updates += writeComponent(m_updates, QStringLiteral("extracted"), "2.0", QStringLiteral("tar.gz"),
                                  { file(QStringLiteral("ops/o/e.txt"), "2.0") }, QByteArray(), "opendirs");
        packages += writeComponent(m_repository, QStringLiteral("undocopydir"), "1.0", QStringLiteral("tar.gz"),
                                   { dir(QStringLiteral("tpl")), file(QStringLiteral("tpl/f.txt"), "ct") },
                                   "    component.addOperation(\"Mkdir\", \"@TargetDir@/ops/o/ct\");\n"
                                   "    component.addOperation(\"CopyDirectory\", \"@TargetDir@/tpl/\", "
                                   "\"@TargetDir@/ops/o/ct/\");\n", "opendirs");
        for (const QString &suffix : scSuffixes) {
            const QString ships = QStringLiteral("ships") + suffixName(suffix);
            packages += writeComponent(m_repository, ships, "1.0", suffix, first, QByteArray(), "opendirs");
            updates += writeComponent(m_updates, ships, "2.0", suffix, shippedEntries(), failing, "opendirs");
            for (const QString &order : scOrders) {
                const QString unlisted = unlistedName(suffix, order);
                packages += writeComponent(m_repository, unlisted, "1.0", suffix, first, QByteArray(), "opendirs");
                updates += writeComponent(m_updates, unlisted, "2.0", suffix, unlistedFolderEntries(order),
                                          QByteArray(), "opendirs");
            }
        }
        for (const auto &[name, step] : scSteps) {
            const QString component = QStringLiteral("step") + name;
            const QList<FixtureEntry> source { file(QStringLiteral("ops/src.txt"), "ours"),
                                               file(QStringLiteral("ops/tree/x"), "ours") };
            if (!step.isEmpty()) {
                packages += writeComponent(m_repository, component, "1.0", QStringLiteral("tar.gz"), source,
                                           "    component.addOperation(" + step + ");\n", "opendirs");
                continue;
            }
            // The licence step writes the file its meta archive holds.
            packages += writeComponent(m_repository, component, "1.0", QStringLiteral("tar.gz"),
                                       source + QList<FixtureEntry> { dir(QStringLiteral("Licenses"), 0777) },
                                       QByteArray(), "opendirs")
                .replace("</PackageUpdate>", "<Licenses><License name=\"Terms\" file=\"x\"/></Licenses>"
                                             "</PackageUpdate>");
            QVERIFY(writeFixtureArchive(m_repository + QLatin1Char('/') + component + QStringLiteral("/1.0meta.7z"),
                                        { file(component + QStringLiteral("/x"), "our terms") }).isEmpty());
        }
        QVERIFY(!packages.contains("<PackageUpdate></PackageUpdate>"));
        QVERIFY(writeCatalogue(m_repository, packages));
        QVERIFY(writeCatalogue(m_updates, updates));
    }

    void extractionLeavesOthersEntries_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("update");   // of 1.0, else an install
        QTest::addColumn<QString>("plant"); // run by the other user in ops/ for each path as $p, with $1 the victim

        const QString asFile = QStringLiteral("echo mine > $p");
        const QString asFolderLink = QStringLiteral("ln -s \"$1\" $p");
        for (const QString &suffix : scSuffixes) {
            for (const bool update : { false, true }) {
                const char *how = update ? "update" : "install";
                QTest::addRow("%s, %s, another user's files", how, qPrintable(suffix)) << suffix << update << asFile;
                QTest::addRow("%s, %s, another user's links to a folder", how, qPrintable(suffix))
                    << suffix << update << asFolderLink;
            }
        }
        const QString tar = scSuffixes.first();
        QTest::newRow("install, tar.gz, another user's links to a file")
            << tar << false << QStringLiteral("ln -s \"$1/secret\" $p");
        QTest::newRow("install, tar.gz, another user's dangling links") << tar << false << QStringLiteral("ln -s nowhere $p");
        QTest::newRow("install, tar.gz, another user's FIFOs") << tar << false << QStringLiteral("mkfifo $p");
        QTest::newRow("install, tar.gz, another user's hard links")
            << tar << false << QStringLiteral("echo mine > $p.mine && ln $p.mine $p");
        QTest::newRow("install, tar.gz, another user's folders")
            << tar << false << QStringLiteral("mkdir -m 0700 $p && echo mine > $p/mine");
    }

    // A component whose archive ships an entry of each kind where another
    // user put entries of theirs in the product's open folders: the
    // extraction neither replaces nor writes into them, nor sets them
    // aside; the run fails naming one of them, once, and leaves the tree
    // as it was.
    void extractionLeavesOthersEntries()
    {
        QFETCH(QString, suffix);
        QFETCH(bool, update);
        QFETCH(QString, plant);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("extract-XXXXXX")));
        const QString component = QStringLiteral("ships") + suffixName(suffix);
        QString output;
        const QString target = installed(dir, update ? component : QStringLiteral("opendirs"), &output);
        QVERIFY2(!target.isEmpty(), failureLines(output).constData());
        const QString ops = target + QStringLiteral("/ops");
        QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && for p in ") + scShippedPaths.join(QLatin1Char(' '))
                              + QStringLiteral("; do ") + plant + QStringLiteral(" || exit 1; done"),
                          { ops, m_victim }), 0);
        QStringList before = treeOf(ops);
        // What the failed update removes with the component's earlier version.
        before.removeIf([](const QString &line) { return line.startsWith(QLatin1String("o/v1.txt ")); });
        const QStringList victimBefore = describeTree(m_victim);

        const int exitCode = runTool(target, m_updates,
                                     update ? QStringList { QStringLiteral("update") }
                                            : QStringList { QStringLiteral("install"), component },
                                     &output);

        QVERIFY2(exitCode > 0, failureLines(output).constData());
        const QRegularExpression refusal(QStringLiteral("Cannot change \"(%1/[^\"]+)\": it belongs to another user\\.")
                                             .arg(QRegularExpression::escape(ops)));
        const QString named = refusal.match(output).captured(1);
        QVERIFY2(scShippedPaths.contains(named.mid(ops.size() + 1)), failureLines(output).constData());
        QVERIFY2(refusedOnly(output, named), qPrintable(linesNaming(output, named).join(QLatin1Char('\n'))));
        QCOMPARE(treeOf(ops), before);
        QCOMPARE(describeTree(m_victim), victimBefore);
        QVERIFY(!lists(target, component, QStringLiteral("2.0")));
    }

    void updateOverOthersEntry_data()
    {
        QTest::addColumn<QString>("kind");

        for (const char *kind : { "file", "link", "FIFO", "folder" })
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }

    // Another user put an entry of theirs in place of a file that the
    // installed component's archive wrote and that its update ships again:
    // the undo of 1.0 leaves it, the extraction of 2.0 refuses it, and the
    // run, named once for it, is rolled back. Their entry stays as it was,
    // nothing is set aside, and the component is left removed, as a failed
    // update leaves it.
    void updateOverOthersEntry()
    {
        QFETCH(QString, kind);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("update-XXXXXX")));
        QString output;
        const QString target = installed(dir, QStringLiteral("extracted"), &output);
        QVERIFY2(!target.isEmpty(), failureLines(output).constData());
        const QString ops = target + QStringLiteral("/ops");
        QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && ") + replacedBy(kind, QStringLiteral("o/e.txt")),
                          { ops, m_victim }), 0);
        const QStringList before = treeOf(ops);

        const int exitCode = runTool(target, m_updates, { QStringLiteral("update") }, &output);

        QVERIFY2(exitCode > 0, failureLines(output).constData());
        const QString entry = ops + QStringLiteral("/o/e.txt");
        QVERIFY2(refusedOnly(output, entry), qPrintable(linesNaming(output, entry).join(QLatin1Char('\n'))));
        QCOMPARE(treeOf(ops), before);
        QVERIFY(!lists(target, QStringLiteral("extracted"), QStringLiteral("1.0")));
    }

    void unlistedFolderOfOthers_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("update"); // of 1.0, else an install of 2.0

        for (const QString &suffix : scSuffixes) {
            for (const QString &order : scOrders)
                QTest::addRow("update, %s, %s", qPrintable(suffix), qPrintable(order)) << suffix << order << true;
            QTest::addRow("install, %s, %s", qPrintable(suffix), qPrintable(scOrders.first()))
                << suffix << scOrders.first() << false;
        }
    }

    // Version 2.0 ships ops/o/v2nd/x/f.txt, in every order of its folders,
    // listed or not; another user made ops/o/v2nd a link to a folder only
    // root may enter. The link stays where it is, nothing is written
    // through it, and the run fails naming it.
    void unlistedFolderOfOthers()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, order);
        QFETCH(bool, update);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("unlisted-XXXXXX")));
        const QString component = unlistedName(suffix, order);
        QString output;
        const QString target = installed(dir, update ? component : QStringLiteral("opendirs"), &output);
        QVERIFY2(!target.isEmpty(), failureLines(output).constData());
        QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && ln -s \"$1\" v2nd"), { target + QStringLiteral("/ops/o"), m_victim }),
                 0);
        const QString link = target + QStringLiteral("/ops/o/v2nd");
        const QString linkBefore = identityOf(link);
        const QStringList victimBefore = describeTree(m_victim);

        const int exitCode = runTool(target, m_updates,
                                     update ? QStringList { QStringLiteral("update") }
                                            : QStringList { QStringLiteral("install"), component },
                                     &output);

        QVERIFY2(exitCode > 0, failureLines(output).constData());
        QVERIFY2(refusedOnly(output, link), failureLines(output).constData());
        QCOMPARE(identityOf(link), linkBefore);
        QCOMPARE(describeTree(m_victim), victimBefore);
        QVERIFY(!lists(target, component, QStringLiteral("2.0")));
        QVERIFY2(QDir(target + QStringLiteral("/ops/o")).entryList({ QStringLiteral("*.tmpUpdate*") },
                     QDir::AllEntries | QDir::System | QDir::Hidden).isEmpty(), failureLines(output).constData());
    }

    void stepsLeaveOthersEntries_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("plant"); // run by the other user in the open folder, at x

        // Every kind where the step removes or unpacks, else files and links.
        for (const auto &[name, step] : scSteps) {
            const bool everyKind = name == QLatin1String("rmdir") || name == QLatin1String("extract")
                || name == QLatin1String("delete");
            for (const auto &[kind, plant] : scPlants) {
                const bool fileOrLink = qstrcmp(kind, "FIFO") != 0 && qstrcmp(kind, "folder") != 0;
                if (everyKind || fileOrLink)
                    QTest::addRow("%s, another user's %s", qPrintable(name), kind) << name << plant;
            }
        }
    }

    // Another user put an entry of theirs at a step's path in a folder the
    // product opens to every user, before root installs the step's
    // component. A step that would write into, replace or take it (an
    // extraction of an archive that holds it among them) fails naming it
    // once, and the run rolls back; a Delete or an Rmdir leaves it, names it
    // once, and the run goes on. Their entries stay as they were.
    void stepsLeaveOthersEntries()
    {
        QFETCH(QString, step);
        QFETCH(QString, plant);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("steps-XXXXXX")));
        QString output;
        const QString target = installed(dir, QStringLiteral("opendirs"), &output);
        QVERIFY2(!target.isEmpty(), qPrintable(output.right(3000)));
        const bool license = step == QLatin1String("license");
        const QString folder = target + (license ? QStringLiteral("/Licenses") : QStringLiteral("/ops/o"));
        QVERIFY(QDir().mkpath(folder) && ::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && ") + plant, { folder }), 0);
        const QStringList before = treeOf(target + QStringLiteral("/ops")) + treeOf(folder);
        const QString component = QStringLiteral("step") + step;

        const int exitCode = runTool(target, m_repository, { QStringLiteral("--accept-licenses"),
                                                             QStringLiteral("install"), component }, &output);

        const QString entry = folder + QStringLiteral("/x");
        const QStringList named = linesNaming(output, entry);
        if (step == QLatin1String("delete") || step == QLatin1String("rmdir")) {
            QVERIFY2(exitCode == 0, failureLines(output).constData());
            QVERIFY2(named.size() == 1 && named.first().endsWith(QStringLiteral("\"%1\" belongs to another user and is "
                                                                                "left as it is.").arg(entry)),
                     qPrintable(named.join(QLatin1Char('\n'))));
            QVERIFY(lists(target, component, QStringLiteral("1.0")));
        } else {
            QVERIFY2(exitCode > 0, qPrintable(output.right(3000)));
            QVERIFY2(refusedOnly(output, entry), qPrintable(named.join(QLatin1Char('\n'))));
            QVERIFY(!lists(target, component, QStringLiteral("1.0")));
        }
        // Without what the step's component ships.
        const auto shipped = [](const QString &line) {
            return line.startsWith(QLatin1String("src.txt ")) || line.startsWith(QLatin1String("tree"));
        };
        QStringList after = treeOf(target + QStringLiteral("/ops")) + treeOf(folder);
        after.removeIf(shipped);
        QCOMPARE(after, before);
    }

    void removalLeavesOthersEntries_data()
    {
        QTest::addColumn<QString>("component");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("plant"); // run by the other user in ops/, with $1 the victim
        QTest::addColumn<QStringList>("left"); // the other user's entries, below ops/

        QTest::newRow("purge, no other user") << QStringLiteral("opendirs") << QStringList(QStringLiteral("purge"))
                                              << QString() << QStringList();
        QTest::newRow("purge, another user's entries") << QStringLiteral("opendirs")
            << QStringList(QStringLiteral("purge"))
            << QStringLiteral("mkdir o/mine && echo mine > o/mine/f && echo mine2 > s/mine2.txt && ln -s \"$1\" o/minelink")
            << QStringList { QStringLiteral("o/mine"), QStringLiteral("o/minelink"), QStringLiteral("s/mine2.txt") };
        QTest::newRow("purge, another user's file in a wiped folder") << QStringLiteral("wiped")
            << QStringList(QStringLiteral("purge")) << QStringLiteral("echo mine > o/w/theirs.txt")
            << QStringList(QStringLiteral("o/w/theirs.txt"));
        QTest::newRow("remove, another user's file in a wiped folder") << QStringLiteral("wiped")
            << QStringList { QStringLiteral("remove"), QStringLiteral("wiped") }
            << QStringLiteral("echo mine > o/w/theirs.txt") << QStringList(QStringLiteral("o/w/theirs.txt"));

        // Where an undo would put back or remove.
        const struct {
            const char *name;
            const char *component;
            const char *plant;
            const char *left;
        } undoPlaces[] = {
            { "their file where SimpleMoveFile moved from", "undosimplemove", "echo mine > o/sm.txt", "o/sm.txt" },
            { "their link where SimpleMoveFile moved from", "undosimplemove", "ln -s \"$1\" o/sm.txt", "o/sm.txt" },
            { "their folder where Rmdir removed", "undormdir", "mkdir s/emptydir && echo mine > s/emptydir/f",
              "s/emptydir" },
            { "their link where Rmdir removed", "undormdir", "ln -s \"$1\" s/emptydir", "s/emptydir" },
            { "their link for the folder Mkdir made and CopyDirectory filled", "undocopydir", "mv o/ct o/ct.moved && ln -s \"$1\" o/ct",
              "o/ct" },
        };
        for (const auto &place : undoPlaces) {
            const QString component = QString::fromLatin1(place.component);
            for (const char *command : { "remove", "purge" }) {
                QTest::addRow("%s, %s", command, place.name) << component
                    << (qstrcmp(command, "remove") == 0 ? QStringList { QStringLiteral("remove"), component }
                                                        : QStringList(QStringLiteral("purge")))
                    << QString::fromLatin1(place.plant) << QStringList(QString::fromLatin1(place.left));
            }
        }

        // Where an undo finds another user's entry in place of what its
        // step made: an extracted file, or the file a step wrote at ops/o/x.
        QList<std::tuple<QString, QString, QString, QString>> madeFiles; // component, path below ops/, kind, by
        for (const char *kind : { "file", "link", "FIFO", "folder" })
            madeFiles.append({ QStringLiteral("extracted"), QStringLiteral("o/e.txt"), QLatin1String(kind),
                               QStringLiteral("an extraction") });
        for (const char *step : { "append", "copy", "move", "simplemove", "copydir", "desktop" }) {
            madeFiles.append({ QStringLiteral("step") + QLatin1String(step), QStringLiteral("o/x"),
                               QStringLiteral("file"), QLatin1String(step) });
        }
        for (const auto &[component, path, kind, by] : std::as_const(madeFiles)) {
            for (const char *command : { "remove", "purge" }) {
                QTest::addRow("%s, their %s in place of a file of %s", command, qPrintable(kind), qPrintable(by))
                    << component
                    << (qstrcmp(command, "remove") == 0 ? QStringList { QStringLiteral("remove"), component }
                                                        : QStringList(QStringLiteral("purge")))
                    << replacedBy(kind, path) << QStringList(path);
            }
        }
        // An update whose undo of 1.0 finds their file in place of one that
        // 2.0 no longer ships.
        QTest::newRow("update, their file in place of a file the update drops")
            << unlistedName(scSuffixes.first(), scOrders.first()) << QStringList(QStringLiteral("update"))
            << replacedBy(QStringLiteral("file"), QStringLiteral("o/v1.txt")) << QStringList(QStringLiteral("o/v1.txt"));
    }

    // A purge, or a removal or update of a component that wipes a folder or
    // whose undo finds another user's entry where it puts back or removes,
    // removes what the installation made and leaves another user's entries,
    // with the folders that hold them, as they are; it succeeds and names
    // each entry it left in one warning, and nowhere else.
    void removalLeavesOthersEntries()
    {
        QFETCH(QString, component);
        QFETCH(QStringList, command);
        QFETCH(QString, plant);
        QFETCH(QStringList, left);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("purge-XXXXXX")));
        QString output;
        const QString target = installed(dir, component, &output);
        QVERIFY2(!target.isEmpty(), failureLines(output).constData());
        const QString ops = target + QStringLiteral("/ops");
        if (!plant.isEmpty())
            QCOMPARE(asNobody(QStringLiteral("cd \"$0\" && ") + plant, { ops, m_victim }), 0);
        QStringList theirs;
        for (const QString &entry : std::as_const(left)) {
            theirs.append(treeOf(ops).filter(QRegularExpression(QStringLiteral("^%1( |/)")
                .arg(QRegularExpression::escape(entry)))));
        }
        const QStringList victimBefore = describeTree(m_victim);

        const bool update = command.first() == QLatin1String("update");
        const int exitCode = runTool(target, update ? m_updates : m_repository, command, &output);

        QVERIFY2(exitCode == 0, failureLines(output).constData());
        QCOMPARE(describeTree(m_victim), victimBefore);
        QStringList named;
        for (const QString &entry : std::as_const(left)) {
            named.append(QStringLiteral("\"%1/%2\"").arg(ops, entry));
            const QStringList naming = linesNaming(output, ops + QLatin1Char('/') + entry).filter(QStringLiteral("Warning"));
            QVERIFY2(naming.size() == 1, qPrintable(naming.join(QLatin1Char('\n'))));
        }
        const QStringList warnings = output.split(QLatin1Char('\n')).filter(QStringLiteral("left in place"));
        if (left.isEmpty()) {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        } else {
            QVERIFY2(warnings.size() == 1, failureLines(output).constData());
            QVERIFY2(warnings.first().endsWith(QStringLiteral("%1 entry(ies) of other users left in place, with the "
                         "folders that hold them: %2.").arg(left.size()).arg(named.join(QStringLiteral(", ")))),
                     qPrintable(warnings.first()));
        }
        if (command.first() != QLatin1String("purge")) {
            QVERIFY(update ? lists(target, component, QStringLiteral("2.0"))
                           : !lists(target, component, QStringLiteral("1.0")));
            if (component == QLatin1String("wiped")) {
                QVERIFY(!QFileInfo::exists(ops + QStringLiteral("/o/w/f.txt")));
                QCOMPARE(treeOf(ops).filter(QStringLiteral("o/w/")), theirs);
                return;
            }
            QStringList stayed;
            for (const QString &entry : std::as_const(left)) {
                stayed.append(treeOf(ops).filter(QRegularExpression(QStringLiteral("^%1( |/)")
                    .arg(QRegularExpression::escape(entry)))));
            }
            QCOMPARE(stayed, theirs);
            return;
        }
        QVERIFY2(output.contains(QStringLiteral("Removal completed successfully.")), failureLines(output).constData());
        if (left.isEmpty()) {
            QVERIFY2(!QFileInfo::exists(target), qPrintable(treeOf(target).join(QLatin1Char('\n'))));
            return;
        }
        // Nothing but the other user's entries and the folders that hold them.
        QStringList holding;
        for (const QString &entry : std::as_const(left)) {
            for (QString folder = QFileInfo(entry).path(); folder != QLatin1String("."); folder = QFileInfo(folder).path())
                holding.append(folder + QLatin1Char(' ') + identityOf(ops + QLatin1Char('/') + folder));
        }
        holding.removeDuplicates();
        QStringList expected = theirs + holding;
        expected.sort();
        QCOMPARE(treeOf(ops), expected);
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList(QStringLiteral("ops")));
    }

private:
    QTemporaryDir m_root;
    QStringList m_asNobody;
    QString m_installer;
    QString m_repository;
    QString m_updates;
    QString m_victim;
};

KARVO_TEST(tst_OthersEntries)

#include "tst_othersentries.moc"
