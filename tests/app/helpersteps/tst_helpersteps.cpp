#include "archiveinstaller.h"
#include "archivetables.h"
#include "entrystate.h"
#include "fixturefiles.h"
#include "helperrun.h"
#include "ordinaryuser.h"
#include "programrun.h"
#include "testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

using namespace ArchiveTables;
using KarvoTest::failureLines;

namespace {

constexpr uid_t Nobody = 65534;
// Generous: an install or a removal of the small components takes a second or two.
constexpr int RunWait = 180000;
const QString scTool = QStringLiteral("linkedtool");

// How a row's component goes in and out: root runs the maintenance tool
// itself, or the ordinary user's wizard gains rights through the privileged
// helper.
enum class Way { Root, Helper, HelperThenRoot };

// The steps, each the one step of a component of that name that needs
// "base", which opens pubw/ to every user.
const QList<std::pair<QString, QByteArray>> scSteps = {
    { QStringLiteral("smoveto"), "\"SimpleMoveFile\", \"@TargetDir@/app/src3.txt\", \"@TargetDir@/pubw/smoved.txt\"" },
    { QStringLiteral("smovefrom"), "\"SimpleMoveFile\", \"@TargetDir@/pubw/smfrom.txt\", \"@TargetDir@/app/smfrom.txt\"" },
    { QStringLiteral("moveto"), "\"Move\", \"@TargetDir@/app/src2.txt\", \"@TargetDir@/pubw/moved.txt\"" },
    { QStringLiteral("movefrom"), "\"Move\", \"@TargetDir@/pubw/mfrom.txt\", \"@TargetDir@/app/mfrom.txt\"" },
    { QStringLiteral("copy"), "\"Copy\", \"@TargetDir@/app/src.txt\", \"@TargetDir@/pubw/copied.txt\"" },
    { QStringLiteral("copyover"), "\"Copy\", \"@TargetDir@/app/src.txt\", \"@TargetDir@/pubw/over.txt\"" },
    { QStringLiteral("append"), "\"AppendFile\", \"@TargetDir@/pubw/append.txt\", \"more\\n\"" },
    { QStringLiteral("prepend"), "\"PrependFile\", \"@TargetDir@/pubw/prepend.txt\", \"more\\n\"" },
    { QStringLiteral("appendnew"), "\"AppendFile\", \"@TargetDir@/pubw/appendnew.txt\", \"more\\n\"" },
    { QStringLiteral("desktop"), "\"CreateDesktopEntry\", \"@TargetDir@/pubw/e.desktop\", \"Name=x\"" },
    { QStringLiteral("settings"), "\"Settings\", \"path=@TargetDir@/pubw/s.ini\", \"method=set\", \"key=k\", "
                                  "\"value=v\"" },
    { QStringLiteral("globalconfig"), "\"GlobalConfig\", \"@TargetDir@/pubw/g.ini\", \"k\", \"v\"" },
    { QStringLiteral("replace"), "\"Replace\", \"@TargetDir@/pubw/conf.txt\", \"only\", \"new\"" },
    { QStringLiteral("linereplace"), "\"LineReplace\", \"@TargetDir@/pubw/conf.txt\", \"only\", \"new\"" },
    { QStringLiteral("extract"), "\"Extract\", \"@TargetDir@/app/inner.tar\", \"@TargetDir@/pubw\"" },
};

// What another user, or root for them, puts at $0 in place of what stands
// there; $1 is a file only root may read, $2 a file of root's outside the
// installation.
const QString scTheirLink = QStringLiteral("rm -f \"$0\" && ln -s \"$1\" \"$0\"");
const QString scTheirFolder = QStringLiteral("rm -f \"$0\" && mkdir -m 0700 \"$0\" && echo mine > \"$0/mine.txt\"");
const QString scTheirFile = QStringLiteral("rm -f \"$0\" && echo mine > \"$0\"");
const QString scSecondName = QStringLiteral("rm -f \"$0\" && ln \"$2\" \"$0\"");

const char *wayName(Way way)
{
    switch (way) {
    case Way::Root:
        return "as root";
    case Way::Helper:
        return "through the helper";
    case Way::HelperThenRoot:
        return "through the helper, removed by root";
    }
    return "";
}

// The entry at path, a link itself: what it is, and its owner.
QString entryAt(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("none");
    return QStringLiteral("%1 of %2").arg(KarvoTest::entryState(path)).arg(status.st_uid);
}

int linkCount(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_nlink) : -1;
}

// The lines of output that name path, in quotes.
QStringList linesNaming(const QString &output, const QString &path)
{
    return output.split(QLatin1Char('\n')).filter(QLatin1Char('"') + path + QLatin1Char('"'));
}

// The entries in target's app/ and pubw/ named like a file set aside beside
// another: a name, a dot and six characters.
QStringList setAside(const QString &target)
{
    static const QRegularExpression beside(QStringLiteral("\\.[A-Za-z0-9]{6}$"));
    QStringList found;
    for (const char *folder : { "app", "pubw" }) {
        found += QDir(target + QLatin1Char('/') + QLatin1String(folder))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).filter(beside);
    }
    return found;
}

} // namespace

Q_DECLARE_METATYPE(Way)

// Steps that meet another user's entry, or a second name of root's file, in
// a folder a product opens to every user, done by root's own run and by the
// ordinary user's run through the privileged helper: both decide alike, on
// perform and on undo.
class tst_HelperSteps : public QObject
{
    Q_OBJECT

private:
    // Runs the maintenance tool of target as root with the arguments, the
    // repository given and confirmed; its exit code, with its output.
    int runTool(const QTemporaryDir &home, const QString &target, const QStringList &arguments, QString *output)
    {
        QProcess process;
        KarvoTest::startTool(&process, target + QLatin1Char('/') + scTool, home.path(),
                             QStringList { QStringLiteral("--set-temp-repository"),
                                           QUrl::fromLocalFile(m_repository).toString(),
                                           QStringLiteral("--confirm-command") } + arguments);
        return KarvoTest::finishRun(&process, RunWait, output);
    }

    // The ordinary user's wizard adds select to, or removes deselect from,
    // root's installation at target through the privileged helper; with
    // verbose, what its boxes say goes to the output too.
    int changeThroughHelper(const QTemporaryDir &dir, const QTemporaryDir &home, const QString &target,
                            const QString &select, const QString &deselect, QString *output, bool verbose = false)
    {
        const QString script = dir.filePath(QStringLiteral("control.qs"));
        if (!KarvoTest::writeFile(script, KarvoTest::wizardScript(select, deselect))) {
            *output = QStringLiteral("Cannot write the control script.");
            return -1;
        }
        return KarvoTest::runThroughHelper(dir.path(), m_asNobody, [&](QProcess *process, const QStringList &command) {
            KarvoTest::startTool(process, command.first(), home.path(), command.mid(1)
                + QStringList { target + QLatin1Char('/') + scTool, QStringLiteral("--start-package-manager"),
                                QStringLiteral("--script"), script, QStringLiteral("--set-temp-repository"),
                                QUrl::fromLocalFile(m_repository).toString() }
                + (verbose ? QStringList(QStringLiteral("--verbose")) : QStringList()));
        }, output);
    }

    // Adds component to target the row's way.
    int add(Way way, const QTemporaryDir &dir, const QTemporaryDir &home, const QString &target,
            const QString &component, QString *output)
    {
        return way == Way::Root ? runTool(home, target, { QStringLiteral("install"), component }, output)
                                : changeThroughHelper(dir, home, target, component, QString(), output, true);
    }

    int remove(Way way, const QTemporaryDir &dir, const QTemporaryDir &home, const QString &target,
               const QString &component, QString *output)
    {
        return way == Way::Helper ? changeThroughHelper(dir, home, target, QString(), component, output)
                                  : runTool(home, target, { QStringLiteral("remove"), component }, output);
    }

    // Whether the maintenance tool of target lists the component.
    bool lists(const QTemporaryDir &home, const QString &target, const QString &component)
    {
        QString output;
        return runTool(home, target, { QStringLiteral("list") }, &output) == 0
            && output.contains(QStringLiteral("name=\"%1\"").arg(component));
    }

    // Root installs the base component into the row's folder, whose home
    // the ordinary user then takes over, with a folder only root may enter
    // holding a secret file (m_secret) and a file of root's (m_roots) beside
    // the target; the target's path, empty when that fails, with the reason
    // in output.
    QString installedBase(const QTemporaryDir &dir, const QTemporaryDir &home, QString *output)
    {
        m_secret = dir.filePath(QStringLiteral("victim/secret.txt"));
        m_roots = dir.filePath(QStringLiteral("roots/file.txt"));
        if (::chmod(QFile::encodeName(dir.path()).constData(), 0755) != 0
                || !KarvoTest::writeFile(m_secret, "root-only") || !KarvoTest::writeFile(m_roots, "root's\n")
                || ::chmod(QFile::encodeName(m_secret).constData(), 0600) != 0
                || ::chmod(QFile::encodeName(QFileInfo(m_secret).path()).constData(), 0700) != 0) {
            *output = QStringLiteral("Cannot lay out ") + dir.path();
            return QString();
        }
        const QString target = dir.filePath(QStringLiteral("Prod"));
        QProcess installer;
        KarvoTest::startInstall(&installer, m_installer, home.path(), target, m_repository, QStringLiteral("base"));
        if (KarvoTest::finishRun(&installer, RunWait, output) != 0
                || runProgram(QStringLiteral("chown"), { QStringLiteral("-R"), QStringLiteral("%1:%1").arg(Nobody),
                                                         home.path() }).exitCode != 0) {
            return QString();
        }
        return target;
    }

    // Runs script at path, as the ordinary user unless it makes a second
    // name of root's file: only root may do that here, as if the system let
    // every user link a file they cannot write.
    int plant(const QString &script, const QString &path)
    {
        const QStringList arguments { path, m_secret, m_roots };
        if (script == scSecondName) {
            return runProgram(QStringLiteral("sh"), QStringList { QStringLiteral("-c"), script } + arguments)
                .exitCode;
        }
        return KarvoTest::runShellAs(m_asNobody, script, arguments);
    }

private slots:
    void initTestCase()
    {
        QString reason;
        m_asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        QVERIFY(KarvoTest::writeSharedInstaller(m_root.path(), &m_installer));
        m_repository = m_root.filePath(QStringLiteral("repository"));
        const QString inner = m_root.filePath(QStringLiteral("inner.tar"));
        QCOMPARE(writeFixtureArchive(inner, { file(QStringLiteral("e.txt"), "e") }), QString());
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("base"),
                     { dir(QStringLiteral("pubw"), 0777), file(QStringLiteral("pubw/append.txt"), "notes\n"),
                       file(QStringLiteral("pubw/prepend.txt"), "notes\n"),
                       file(QStringLiteral("pubw/conf.txt"), "only\n"), file(QStringLiteral("pubw/smfrom.txt"), "smfrom"),
                       file(QStringLiteral("pubw/mfrom.txt"), "mfrom"), file(QStringLiteral("pubw/over.txt"), "over"),
                       file(QStringLiteral("app/src.txt"), "src"),
                       file(QStringLiteral("app/src2.txt"), "src2"), file(QStringLiteral("app/src3.txt"), "src3"),
                       file(QStringLiteral("app/inner.tar"), KarvoTest::readFile(inner)) }),
                 QString());
        QByteArray packages = KarvoTest::archivePackageUpdate("base");
        for (const auto &[name, step] : scSteps) {
            QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, name,
                                                      { file(name + QStringLiteral("/readme.txt"), "r") }),
                     QString());
            const QByteArray script = "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(" + step + ");\n}\n";
            QCOMPARE(writeFixtureArchive(m_repository + QLatin1Char('/') + name + QStringLiteral("/1.0meta.7z"),
                                         { file(name + QStringLiteral("/script.qs"), script) }), QString());
            packages += KarvoTest::archivePackageUpdate(name.toUtf8(), "base")
                .replace("</PackageUpdate>", "<Script>script.qs</Script></PackageUpdate>");
        }
        // A list that one component ships and another, which does not need
        // it, adds a line to.
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("shiplist"),
                                                  { file(QStringLiteral("app/list.txt"), "# list\n") }),
                 QString());
        packages += KarvoTest::archivePackageUpdate("shiplist", "base");
        QCOMPARE(KarvoTest::writeArchiveComponent(m_repository, QStringLiteral("appendlist"),
                                                  { file(QStringLiteral("appendlist/readme.txt"), "r") }),
                 QString());
        packages += KarvoTest::archivePackageUpdate("appendlist", "base").replace("</PackageUpdate>",
            "<Operations>" + KarvoTest::operationXml(QStringLiteral("AppendFile"),
                { QStringLiteral("@TargetDir@/app/list.txt"), QStringLiteral("more\n") }) + "</Operations></PackageUpdate>");
        QVERIFY(KarvoTest::writeFile(m_repository + QStringLiteral("/Updates.xml"),
            "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
            "<ApplicationVersion>1.0</ApplicationVersion>" + packages + "</Updates>"));
    }

    void undoLeavesWhatIsNotItsOwn_data()
    {
        QTest::addColumn<Way>("way");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("entry"); // below the target, where the step wrote or moved
        QTest::addColumn<QString>("plant");

        const struct {
            const char *component;
            const char *entry;
            const char *what;
            QString plant;
        } rows[] = {
            { "smoveto", "pubw/smoved.txt", "their link", scTheirLink },
            { "smoveto", "pubw/smoved.txt", "their folder", scTheirFolder },
            { "smoveto", "pubw/smoved.txt", "their file", scTheirFile },
            { "moveto", "pubw/moved.txt", "their file", scTheirFile },
            { "copyover", "pubw/over.txt", "their file", scTheirFile },
            { "append", "pubw/append.txt", "their link", scTheirLink },
            { "prepend", "pubw/prepend.txt", "their link", scTheirLink },
            { "copy", "pubw/copied.txt", "a second name of root's file", scSecondName },
            { "appendnew", "pubw/appendnew.txt", "a second name of root's file", scSecondName },
            { "desktop", "pubw/e.desktop", "a second name of root's file", scSecondName },
            { "settings", "pubw/s.ini", "a second name of root's file", scSecondName },
            { "globalconfig", "pubw/g.ini", "a second name of root's file", scSecondName },
        };
        for (const Way way : { Way::Root, Way::Helper }) {
            for (const auto &row : rows) {
                QTest::addRow("%s, %s, %s", row.component, row.what, wayName(way))
                    << way << QString::fromLatin1(row.component) << QString::fromLatin1(row.entry) << row.plant;
            }
        }
        QTest::addRow("smoveto, their link, %s", wayName(Way::HelperThenRoot))
            << Way::HelperThenRoot << QStringLiteral("smoveto") << QStringLiteral("pubw/smoved.txt") << scTheirLink;
    }

    // After a component's step wrote or moved a file into the folder that
    // root's installation opens to every user, another user puts an entry
    // of theirs there, or root's file gets a second name there; then the
    // component is removed. Root's own run and the ordinary user's run
    // through the privileged helper decide alike: the entry stays where it
    // is, as it was, named in one line; nothing of theirs goes into app/,
    // nothing is left beside the files, and the removal ends well.
    void undoLeavesWhatIsNotItsOwn()
    {
        QFETCH(Way, way);
        QFETCH(QString, component);
        QFETCH(QString, entry);
        QFETCH(QString, plant);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("undo-XXXXXX")));
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QString output;
        const QString target = installedBase(dir, home, &output);
        QVERIFY2(!target.isEmpty(), failureLines(output).constData());
        QVERIFY2(add(way, dir, home, target, component, &output) == 0, qPrintable(output.right(1500)));
        const QString path = target + QLatin1Char('/') + entry;
        // Only the earlier content of a file a step writes into waits for
        // its undo.
        QStringList kept = setAside(target);
        kept.removeIf([&path](const QString &name) { return name.startsWith(QFileInfo(path).fileName() + '.'); });
        QVERIFY2(kept.isEmpty(), qPrintable(kept.join(QLatin1Char(' '))));
        QCOMPARE(this->plant(plant, path), 0);
        const QString before = KarvoTest::entryIdentity(path);
        const QString rootsBefore = KarvoTest::entryIdentity(m_roots);

        const int exitCode = remove(way, dir, home, target, component, &output);

        QVERIFY2(exitCode == 0, qPrintable(output.right(1500)));
        QCOMPARE(KarvoTest::entryIdentity(path), before);
        QCOMPARE(KarvoTest::entryIdentity(m_roots), rootsBefore);
        QCOMPARE(KarvoTest::readFile(m_secret), QByteArray("root-only"));
        QVERIFY2(linesNaming(output, path).size() == 1, qPrintable(output.right(1500)));
        QVERIFY(!lists(home, target, component));
        QVERIFY2(setAside(target).isEmpty(), qPrintable(setAside(target).join(QLatin1Char(' '))));
        // Nothing of theirs stands where a file was moved from.
        for (const char *moved : { "app/src2.txt", "app/src3.txt" }) {
            const QString source = target + QLatin1Char('/') + QLatin1String(moved);
            QVERIFY2(!QFileInfo::exists(source) || entryAt(source).endsWith(QStringLiteral(" of 0")),
                     qPrintable(entryAt(source)));
        }
        if (component == QLatin1String("smoveto"))
            QCOMPARE(entryAt(target + QStringLiteral("/app/src3.txt")), QStringLiteral("none"));
    }

    void shippedListLeavesAddedLine_data()
    {
        QTest::addColumn<Way>("way");
        for (const Way way : { Way::Root, Way::Helper })
            QTest::newRow(wayName(way)) << way;
    }

    // The component that ships the list goes while the one that added a
    // line to it stays: root's own run and the ordinary user's run through
    // the privileged helper leave the line alone in the list, with its
    // owner and mode; the line goes with its component.
    void shippedListLeavesAddedLine()
    {
        QFETCH(Way, way);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("list-XXXXXX")));
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QString output;
        const QString target = installedBase(dir, home, &output);
        QVERIFY2(!target.isEmpty(), failureLines(output).constData());
        for (const char *component : { "shiplist", "appendlist" })
            QVERIFY2(add(way, dir, home, target, QLatin1String(component), &output) == 0, qPrintable(output.right(1500)));
        const QString list = target + QStringLiteral("/app/list.txt");
        QCOMPARE(KarvoTest::readFile(list), QByteArray("# list\nmore\n"));
        const auto ownerAndMode = [&list]() {
            struct stat status {};
            ::lstat(QFile::encodeName(list).constData(), &status);
            return QStringLiteral("%1 %2").arg(status.st_uid).arg(status.st_mode, 0, 8);
        };
        const QString before = ownerAndMode();

        QVERIFY2(remove(way, dir, home, target, QStringLiteral("shiplist"), &output) == 0,
                 qPrintable(output.right(1500)));
        QVERIFY2(KarvoTest::warningLines(output).isEmpty(), qPrintable(output.right(1500)));
        QCOMPARE(KarvoTest::readFile(list), QByteArray("more\n"));
        QCOMPARE(ownerAndMode(), before);
        QVERIFY2(remove(way, dir, home, target, QStringLiteral("appendlist"), &output) == 0,
                 qPrintable(output.right(1500)));
        QCOMPARE(entryAt(list), QStringLiteral("none"));
        QVERIFY2(setAside(target).isEmpty(), qPrintable(setAside(target).join(QLatin1Char(' '))));
    }

    void secondNameRefused_data()
    {
        QTest::addColumn<Way>("way");
        QTest::addColumn<QString>("component");
        QTest::addColumn<QString>("entry");

        const std::pair<const char *, const char *> rows[] = {
            { "replace", "pubw/conf.txt" }, { "linereplace", "pubw/conf.txt" }, { "desktop", "pubw/e.desktop" },
            { "extract", "pubw/e.txt" }, { "movefrom", "pubw/mfrom.txt" }, { "smovefrom", "pubw/smfrom.txt" },
            { "moveto", "pubw/moved.txt" }, { "smoveto", "pubw/smoved.txt" },
        };
        for (const Way way : { Way::Root, Way::Helper }) {
            for (const auto &[component, entry] : rows) {
                QTest::addRow("%s, %s", component, wayName(way))
                    << way << QString::fromLatin1(component) << QString::fromLatin1(entry);
            }
        }
    }

    // Root's file gets a second name at a step's path in the folder that
    // root's installation opens to every user (as any user may where the
    // system lets them link files they cannot write); then root, or the
    // ordinary user through the privileged helper, adds the step's
    // component. The step refuses the entry, naming it, the run is rolled
    // back, and root's file keeps its names and content.
    void secondNameRefused()
    {
        QFETCH(Way, way);
        QFETCH(QString, component);
        QFETCH(QString, entry);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("perform-XXXXXX")));
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QString output;
        const QString target = installedBase(dir, home, &output);
        QVERIFY2(!target.isEmpty(), failureLines(output).constData());
        const QString path = target + QLatin1Char('/') + entry;
        QCOMPARE(plant(scSecondName, path), 0);
        const QString rootsBefore = KarvoTest::entryIdentity(m_roots);

        const int exitCode = add(way, dir, home, target, component, &output);

        QVERIFY2(exitCode > 0, qPrintable(output.right(1500)));
        QVERIFY2(!linesNaming(output, path).isEmpty(), qPrintable(output.right(1500)));
        QCOMPARE(KarvoTest::entryIdentity(m_roots), rootsBefore);
        QCOMPARE(linkCount(m_roots), 2);
        QCOMPARE(KarvoTest::entryIdentity(path).section(QLatin1Char(' '), 0, 0),
                 KarvoTest::entryIdentity(m_roots).section(QLatin1Char(' '), 0, 0));
        QVERIFY(!lists(home, target, component));
        QVERIFY2(setAside(target).isEmpty(), qPrintable(setAside(target).join(QLatin1Char(' '))));
    }

    void othersCacheLeft_data()
    {
        QTest::addColumn<QString>("plant"); // run by the other user in their home, $0

        QTest::newRow("their cache with its items") << QStringLiteral("mkdir -p \"$0/cache/ozterra\" && "
            "echo '{}' > \"$0/cache/ozterra/manifest.json\" && mkdir \"$0/cache/ozterra/item\"");
        QTest::newRow("their home without the cache") << QString();
        QTest::newRow("their link as the cache") << QStringLiteral("mkdir -p \"$0/elsewhere\" && "
            "ln -s elsewhere \"$0/cache\"");
    }

    // The installation's record names a cache folder in another user's home,
    // as it does after that user installed through the privileged helper;
    // root's maintenance tool then installs a component with a cache of its
    // own: it neither reads nor writes the other user's, says once which it
    // keeps, and ends well.
    void othersCacheLeft()
    {
        QFETCH(QString, plant);

        QTemporaryDir dir(m_root.filePath(QStringLiteral("cache-XXXXXX")));
        QTemporaryDir home(m_root.filePath(QStringLiteral("home-XXXXXX")));
        QString output;
        const QString target = installedBase(dir, home, &output);
        QVERIFY2(!target.isEmpty(), failureLines(output).constData());
        const QString theirs = dir.filePath(QStringLiteral("theirs"));
        QVERIFY(QDir().mkpath(theirs) && ::chown(QFile::encodeName(theirs).constData(), Nobody, Nobody) == 0);
        if (!plant.isEmpty())
            QCOMPARE(KarvoTest::runShellAs(m_asNobody, plant, { theirs }), 0);
        const QString network = target + QStringLiteral("/network.xml");
        QByteArray record = KarvoTest::readFile(network);
        const qsizetype start = record.indexOf("<LocalCachePath>") + qsizetype(qstrlen("<LocalCachePath>"));
        const qsizetype end = record.indexOf("</LocalCachePath>");
        QVERIFY2(start > 0 && end > start, record.constData());
        const QString recorded = theirs + QStringLiteral("/cache/ozterra");
        QVERIFY(KarvoTest::writeFile(network, record.replace(start, end - start, QFile::encodeName(recorded))));
        const QStringList theirsBefore = KarvoTest::ownedEntries(theirs);
        QTemporaryDir rootsHome(m_root.filePath(QStringLiteral("home-XXXXXX")));

        const int exitCode = runTool(rootsHome, target, { QStringLiteral("install"), QStringLiteral("copy") }, &output);

        QVERIFY2(exitCode == 0, qPrintable(output.right(1500)));
        QCOMPARE(KarvoTest::ownedEntries(theirs), theirsBefore);
        QVERIFY2(output.count(QStringLiteral("\"%1\"").arg(recorded)) == 1, qPrintable(output.right(1500)));
        QVERIFY2(KarvoTest::warningLines(output).isEmpty(), qPrintable(output.right(1500)));
        QVERIFY(QFileInfo::exists(rootsHome.filePath(QStringLiteral("XDG_CACHE_HOME/ozterra"))));
        QVERIFY(lists(rootsHome, target, QStringLiteral("copy")));
    }

private:
    QTemporaryDir m_root;
    QStringList m_asNobody;
    QString m_installer;
    QString m_repository;
    // The row's file only root may read, and its file of root's.
    QString m_secret;
    QString m_roots;
};

KARVO_TEST(tst_HelperSteps)

#include "tst_helpersteps.moc"
