/*
 * Drives installers and the maintenance tools they leave behind as child processes, and judges a
 * run by its exit code, its output and what is on disk afterwards. initTestCase builds the shared
 * installers once into one temporary folder, and path() finds them there by name. The tests
 * prepare or damage a tree, run the program on it, and read the tree back through text searches of
 * components.xml, listings or snapshots taken before and after. runMounted and leftBelowMount
 * belong together: the first prints a listing after a marker, the second parses it. HOME points
 * into the temporary folder until cleanupTestCase puts it back.
 */
#include "exampleinstaller.h"
#include "fixturefiles.h"
#include "measuredrun.h"
#include "ordinaryuser.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Separates what the program said from the listing that runMounted prints after it. Callers cut at
// the last occurrence, so the part before it is the program's output and the part after it is
// md5sum lines. The text stands between single quotes in a shell command and so must hold no
// single quote itself.
const QString scLeftMarker = QStringLiteral("--- left below the mount:");

using Packages = QMap<QString, QByteArray>;

// The names in the installation's record of installed components, sorted.
QStringList recordedNames(const QString &root)
{
    // The record is searched as text and not parsed as XML, so a damaged or hand-edited record
    // still yields the names it holds. A name listed twice comes back twice, which makes a
    // comparison with the expected list fail.
    QStringList names;
    const QRegularExpression name(QStringLiteral("<Name>([^<]*)</Name>"));
    auto matches = name.globalMatch(QString::fromUtf8(KarvoTest::readFile(root + QStringLiteral("/components.xml"))));
    while (matches.hasNext())
        names.append(matches.next().captured(1));
    // Callers compare with a literal list, so the order of the record must not matter. The
    // expected lists have to be in ascending order themselves, as in "org.t.nc", "org.t.uses".
    names.sort();
    return names;
}

// The packages whose data file is in the installation, sorted.
QStringList namesOnDisk(const QString &root)
{
    // Relies on the test packages each placing a file named after the package, with ".txt" added,
    // directly in the installation's folder. Compared beside recordedNames, it shows a component
    // that is recorded without its file, or a file left without its record.
    QStringList names;
    for (const QString &file : QDir(root).entryList({ QStringLiteral("*.txt") }, QDir::Files)) {
        // The log of the runs lies in the same folder with the same suffix and belongs to no
        // package. For the others the last four characters go: "org.t.app.txt" gives "org.t.app".
        if (file != QLatin1String("InstallationLog.txt"))
            names.append(file.chopped(4));
    }
    names.sort();
    return names;
}

// Each installed component with its version, as "name version", sorted.
QStringList recordedVersions(const QString &root)
{
    QStringList versions;
    // The lazy middle part crosses line ends and stops at the first version after a name, so each
    // name is paired with its own version. A greedy one would pair the first name with the last
    // version of the record. A name has to come before its version in an entry for this to hold.
    const QRegularExpression package(QStringLiteral("<Name>([^<]*)</Name>[\\s\\S]*?<Version>([^<]*)</Version>"));
    auto matches = package.globalMatch(QString::fromUtf8(KarvoTest::readFile(root + QStringLiteral("/components.xml"))));
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        versions.append(match.captured(1) + QLatin1Char(' ') + match.captured(2));
    }
    versions.sort();
    return versions;
}

// A package folder as KarvoTest::writeSourcePackage writes it, of the given
// version.
bool writeVersionedPackage(const QString &root, const QString &name, const QByteArray &version,
    const QByteArray &body = QByteArray())
{
    // The package is first written with version 1.0 and its package.xml is then rewritten with the
    // wanted number. For version "1.0" the replacement changes nothing. The body must not hold the
    // same version element, since each occurrence in the file is replaced.
    if (!KarvoTest::writeSourcePackage(root, name, body))
        return false;
    const QString packageXml = root + QLatin1Char('/') + name + QStringLiteral("/meta/package.xml");
    return KarvoTest::writeFile(packageXml, KarvoTest::readFile(packageXml).replace(
        "<Version>1.0</Version>", "<Version>" + version + "</Version>"));
}

} // namespace

// Installs of the example product made by the built installer, then worked
// on by the maintenance tool that the installation holds.
class tst_MaintenanceRuns : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before the first test and runs none of them when a check in here fails, so
    // the tests can take the installers for granted. What may be lacking on a machine, mounts and
    // a second user, is recorded as a reason to skip and does not fail the class.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The child processes inherit HOME, so what they keep in the home folder lands below the
        // temporary folder and not in that of whoever runs the tests. The redirection comes before
        // the first installer is built. purgeOfAnotherFolder also uses it for its Desktop folder.
        m_home = qEnvironmentVariable("HOME");
        qputenv("HOME", m_dir.filePath(QStringLiteral("home")).toLocal8Bit());
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("removing"), exampleConfig()));
        // Differs from "removing" in one setting: after a purge by the tool of this installer the
        // target folder itself is still there, while the tool of "removing" takes the folder with
        // it. Tests choose between the two by name to cover both ends of a purge.
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("keeping"),
            exampleConfig(QStringLiteral("<RemoveTargetDir>false</RemoveTargetDir>"))));
        // The tool is called "my.tool" here, so its companion files carry a name with two dots,
        // such as "my.tool.ini". The rows that use it show that the whole name is kept when those
        // files are written, taken back or removed.
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("dotted"),
            exampleConfig(QStringLiteral("<RemoveTargetDir>false</RemoveTargetDir>"))
                .replace(QStringLiteral("commandtool"), QStringLiteral("my.tool"))));

        // A component that makes and registers a folder, and one after it
        // whose last operation fails.
        const QString failingPackages = path(QStringLiteral("failing-packages"));
        // The script first calls the component's own createOperations, which adds the steps for
        // its data, and then adds the folder. Registering the path for uninstallation gives a
        // rollback a second reason to look at "projects", a folder that the user may have had
        // before.
        QVERIFY(KarvoTest::writeSourcePackage(failingPackages, QStringLiteral("org.tolvane.keeper"),
            "<Default>true</Default><Script>keeper.qs</Script>", { { QStringLiteral("keeper.qs"),
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Mkdir\", \"@TargetDir@/projects\");\n"
                "    component.registerPathForUninstallation(\"@TargetDir@/projects\", true);\n"
                "}\n" } }));
        // The dependency makes keeper install first, so its folder exists when this component
        // fails. Two folders are made before the copy of a file that is not there: "made/deeper"
        // is new on both levels, while "projects/empty-sub" may be the user's, and then only "new"
        // below it is the installer's to take back.
        QVERIFY(KarvoTest::writeSourcePackage(failingPackages, QStringLiteral("org.tolvane.failing"),
            "<Default>true</Default><Dependencies>org.tolvane.keeper</Dependencies><Script>failing.qs</Script>",
            { { QStringLiteral("failing.qs"),
                "function Component() {}\n"
                "Component.prototype.createOperations = function() {\n"
                "    component.createOperations();\n"
                "    component.addOperation(\"Mkdir\", \"@TargetDir@/made/deeper\");\n"
                "    component.addOperation(\"Mkdir\", \"@TargetDir@/projects/empty-sub/new\");\n"
                "    component.addOperation(\"Copy\", \"@TargetDir@/no-such-file\", \"@TargetDir@/copied\");\n"
                "}\n" } }));
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("failing"), exampleConfig(), failingPackages));

        // Tries once what runMounted does later: a shell in a mount namespace of its own mounts a
        // tmpfs over the temporary folder, which the shell receives as "$0". The mount ends with
        // the namespace, so the installers built above are still there afterwards.
        const ProgramRun probe = runProgram(QStringLiteral("unshare"), { QStringLiteral("--mount"),
            QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("mount -t tmpfs tmpfs \"$0\""),
            m_dir.path() });
        // A non-empty text is the signal to skip for the tests that mount something, and it
        // doubles as the reason they print. The output of the failed probe goes into it, so that a
        // skipped run tells what the system refused.
        if (probe.exitCode != 0)
            m_noMount = QStringLiteral("No mount namespace of its own: ") + output(probe);
        // The result is a program followed by its arguments, to be put before the command that the
        // other user shall run. otherUsersCheck skips when the list is empty and prints m_noNobody
        // as the reason.
        m_asNobody = KarvoTest::ordinaryUserCommand(&m_noNobody);
    }

    void cleanupTestCase()
    {
        // The folder that HOME names until now is deleted with m_dir, so code that runs later in
        // this process must not still find it in the environment.
        qputenv("HOME", m_home.toLocal8Bit());
    }

    // The rows vary the letter case of the value and the element that carries it. They differ in
    // nothing else, so a row that fails alone points at how its spelling is read.
    void essentialUpdate_data()
    {
        QTest::addColumn<QByteArray>("flag");

        QTest::newRow("Essential True") << QByteArray("<Essential>True</Essential>");
        QTest::newRow("Essential TRUE") << QByteArray("<Essential>TRUE</Essential>");
        QTest::newRow("ForcedUpdate True") << QByteArray("<ForcedUpdate>True</ForcedUpdate>");
    }

    // However the catalogue writes it, an essential update is installed.
    void essentialUpdate()
    {
        QFETCH(QByteArray, flag);

        const QString root = installed(QStringLiteral("removing"));
        QVERIFY(!root.isEmpty());
        const QString packages = m_dir.filePath(QStringLiteral("essential-packages-") + QLatin1String(QTest::currentDataTag()));
        // The example's packages are copied before their version is changed, because the folder
        // they come from serves other tests as well. The copy carries the row's tag in its name,
        // which keeps the rows' repositories apart.
        QVERIFY(copyContents(scExample + QStringLiteral("/packages"), packages));
        const QString packageXml = packages + QStringLiteral("/org.tolvane.example/meta/package.xml");
        // Raises the version and puts the flag right behind it in one replacement. Without the
        // higher version the repository would offer what is installed already, and there would be
        // no update for the flag to act on.
        QVERIFY(KarvoTest::writeFile(packageXml, KarvoTest::readFile(packageXml).replace(
            "<Version>1.0.0</Version>", "<Version>2.0.0</Version>" + flag)));
        const QString repository = packages + QStringLiteral("-repository");
        KarvoTest::generateRepository(packages, repository);

        const ProgramRun run = runProgram(root + QStringLiteral("/commandtool"), { QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(repository).toString(), QStringLiteral("--confirm-command"), QStringLiteral("update") });
        QVERIFY2(output(run).contains(QStringLiteral("Essential components updated successfully.")), qPrintable(output(run)));
        // A run that installed an essential update does not end with 0. The commandRoad row that
        // updates to an essential version expects the same 6, so the two have to be changed
        // together.
        QCOMPARE(run.exitCode, 6);
        QVERIFY(KarvoTest::readFile(root + QStringLiteral("/components.xml")).contains("<Version>2.0.0</Version>"));
    }

    void givenTargetDirIgnored_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("removedFromInstallation");

        QTest::newRow("purge") << QStringList{ "purge" } << "";
        QTest::newRow("remove") << QStringList{ "remove", "org.tolvane.manual" } << "doc/README.txt";
    }

    // A maintenance tool works on the installation it belongs to, never on
    // a folder named on its command line.
    void givenTargetDirIgnored()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, removedFromInstallation);

        const QString root = installed(QStringLiteral("removing"));
        QVERIFY(!root.isEmpty());
        // The value ends at the end of the word, not at a later "=".
        const QString other = m_dir.filePath(QStringLiteral("other-") + QLatin1String(QTest::currentDataTag())
            + QStringLiteral("=b"));
        // The decoy holds files under names that a real installation uses, the record and the tool
        // among them. A tool that followed the command line would find something here to delete or
        // rewrite, and the comparison of the two snapshots would show it.
        for (const QString &name : { QStringLiteral("keep.txt"), QStringLiteral("doc/README.txt"),
                 QStringLiteral("bin/hello"), QStringLiteral("components.xml"), QStringLiteral("commandtool"),
                 QStringLiteral("commandtool.dat") }) {
            QVERIFY(KarvoTest::writeFile(other + QLatin1Char('/') + name, "the user's own " + name.toUtf8()));
        }
        const QMap<QString, QByteArray> before = filesBelow(other);

        const QString given = QStringLiteral("TargetDir=") + other;
        // The folder is given as the last word, behind the command and its names, where it could
        // be taken for one more component to remove. The run has to end with 0 and name the whole
        // word as ignored, the part after the second equals sign included.
        const ProgramRun run = runProgram(root + QStringLiteral("/commandtool"),
            QStringList{ QStringLiteral("--confirm-command") } + command + QStringList{ given });
        QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
        QVERIFY2(output(run).contains(QStringLiteral("Ignoring \"%1\"").arg(given)), qPrintable(output(run)));
        QCOMPARE(filesBelow(other), before);
        // Proves that the command did its work on the tool's own installation and did not simply
        // do nothing: a purge leaves no root, a removal takes the file named by the row.
        if (removedFromInstallation.isEmpty())
            QVERIFY(!QFileInfo::exists(root));
        else
            QVERIFY(!QFileInfo::exists(root + QLatin1Char('/') + removedFromInstallation));
    }

    void purgeRemovesTheTool_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<QString>("renamedTo");

        QTest::newRow("dotted name") << "dotted" << "my.tool" << "";
        QTest::newRow("renamed tool") << "keeping" << "commandtool" << "renamed-tool";
    }

    // The target directory stays, as configured; the tool that runs and the
    // data file it was started with go with everything else.
    void purgeRemovesTheTool()
    {
        QFETCH(QString, installer);
        QFETCH(QString, toolName);
        QFETCH(QString, renamedTo);

        const QString root = installed(installer);
        QVERIFY(!root.isEmpty());
        QString tool = root + QLatin1Char('/') + toolName;
        QVERIFY(QFileInfo::exists(tool));
        // Only the program file is renamed; its data file keeps the name it was installed under.
        // The tool has to remember which data file it was started with, since its present name no
        // longer leads there, and the empty listing below shows that both are gone.
        if (!renamedTo.isEmpty()) {
            QVERIFY(QFile::rename(tool, root + QLatin1Char('/') + renamedTo));
            tool = root + QLatin1Char('/') + renamedTo;
        }

        const ProgramRun run = runProgram(tool, { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
        QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
        QCOMPARE(entriesOf(root), QStringList());
    }

    void rootWithDotDot_data()
    {
        QTest::addColumn<bool>("installationThere");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("through a missing folder") << false << 0 << "";
        QTest::newRow("onto an installation") << true << 1 << "The directory you selected already exists and "
            "contains an installation. Choose a different target for installation.";
    }

    // Every check and every step of the installation works on the cleaned
    // path; the missing folder on the way is never made.
    void rootWithDotDot()
    {
        QFETCH(bool, installationThere);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        const QString base = m_dir.filePath(QStringLiteral("dots-") + QLatin1String(QTest::currentDataTag()));
        // The given path goes through "nx", which nobody has made. As the system resolves it,
        // "nx/.." fails while "nx" is missing, so an installer that worked on the raw path would
        // have to create it. Cleaned, "dots-row/nx/../t3" is "dots-row/t3".
        const QString cleaned = base + QStringLiteral("/t3");
        // A file of the tool's name is enough for the installer to take the folder for an
        // installation; its contents do not matter. The refusal must come before the first write,
        // so the snapshot of the folder has to match afterwards.
        if (installationThere)
            QVERIFY(KarvoTest::writeFile(cleaned + QStringLiteral("/commandtool"), "an installed tool"));
        const QMap<QString, QByteArray> before = filesBelow(cleaned);

        const ProgramRun run = installExample(path(QStringLiteral("removing")), base + QStringLiteral("/nx/../t3"));
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.out.right(2000)));
        QVERIFY2(run.out.contains(message), qPrintable(run.out.right(2000)));
        QVERIFY(!QFileInfo::exists(base + QStringLiteral("/nx")));
        if (installationThere) {
            QCOMPARE(filesBelow(cleaned), before);
        } else {
            QVERIFY(QFileInfo::exists(cleaned + QStringLiteral("/bin/hello")));
            QVERIFY(QFileInfo::exists(cleaned + QStringLiteral("/commandtool")));
        }
    }

    void fileNotRemoved_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("lastLine");

        // For the purges the sentence about what stayed has to be the very last line. After a
        // removal of one component more lines may follow it, so that row asks only that the
        // sentence is there.
        QTest::newRow("purge") << "removing" << QStringList{ "purge" } << true;
        QTest::newRow("purge keeping the target") << "keeping" << QStringList{ "purge" } << true;
        // The maintenance tool's data is written after the removal.
        QTest::newRow("remove") << "removing" << QStringList{ "remove", "org.tolvane.manual" } << false;
    }

    // A file that cannot be deleted fails the run once it has done all it
    // can: the record no longer lists the component, and the removal's last
    // word names what stayed.
    void fileNotRemoved()
    {
        // The obstacle is a read-only mount, which also stops the superuser from deleting.
        // Permission bits would not, so without a mount namespace this case cannot be set up and
        // the test is skipped.
        if (!m_noMount.isEmpty())
            QSKIP(qPrintable(m_noMount));
        QFETCH(QString, installer);
        QFETCH(QStringList, command);
        QFETCH(bool, lastLine);

        const QString root = installed(installer);
        QVERIFY(!root.isEmpty());
        // The folder is bound onto itself first because only a mount point can be remounted, and
        // the remount then makes this one folder read-only while its surroundings stay writable.
        // So the tool can delete all else, rewrite its record and still fail on the one file below
        // "doc".
        const ProgramRun run = runMounted(root, QStringLiteral("mount --bind \"$0/doc\" \"$0/doc\" "
            "&& mount -o remount,ro,bind \"$0/doc\""), root + QStringLiteral("/commandtool"),
            QStringList{ QStringLiteral("--confirm-command") } + command);
        QVERIFY2(run.exitCode == 1, qPrintable(output(run)));
        const QString lastWord = QStringLiteral("1 file(s) could not be removed, the first of them \"%1/doc/README.txt\".")
            .arg(root);
        // The listing after the marker would otherwise supply the last lines, and it names the
        // same README file. Cutting it off leaves the tool's own words to be searched.
        const QStringList lines = outputLines(run.out.left(run.out.lastIndexOf(scLeftMarker)));
        // Searches from the end and compares only the end of a line, since a line may carry
        // something before its message. The iterator that comes back tells both things asked for:
        // end means never said, and the first reverse position means it was the last word.
        const auto said = std::find_if(lines.crbegin(), lines.crend(), [&lastWord](const QString &line) {
            return line.endsWith(lastWord);
        });
        QVERIFY2(said != lines.crend(), qPrintable(run.out.right(2000)));
        QVERIFY2(!lastLine || said == lines.crbegin(), qPrintable(run.out.right(2000)));
        // The check runs outside the namespace, where the read-only mount never existed. It sees
        // the file in the real folder, so it confirms that the file truly stayed and not merely
        // that the mount hid it.
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/doc/README.txt")));
        QVERIFY(!KarvoTest::readFile(root + QStringLiteral("/components.xml")).contains("org.tolvane.manual"));
    }

    void purgeOfAnotherFolder_data()
    {
        QTest::addColumn<bool>("copied");
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("reason"); // %1 the record

        QTest::newRow("tool copied into a folder of the user's") << true << QByteArray()
            << "The file %1 does not exist.";
        // The broken record is one line of 19 characters, ten for the first tag and nine for the
        // second, and both elements are still open when it ends. That is where the expected
        // position "1, 19" comes from; another text here needs another column.
        QTest::newRow("record that cannot be read") << false << QByteArray("<Packages><Package>")
            << "Parse error in %1 at 1, 19: Premature end of document.";
    }

    // A purge removes its folder as a whole only when the folder is the
    // installation: its record of installed components is there and was
    // read. Otherwise the folder stays with the user's files, the tool's own
    // files go, and the run fails naming the folder.
    void purgeOfAnotherFolder()
    {
        QFETCH(bool, copied);
        QFETCH(QByteArray, record);
        QFETCH(QString, reason);

        const QString root = installed(QStringLiteral("removing"));
        QVERIFY(!root.isEmpty());
        QString folder = root;
        if (copied) {
            folder = m_dir.filePath(QStringLiteral("home/Desktop"));
            // The tool, its data and its settings are copied, but components.xml is not. The tool
            // therefore starts normally in the user's folder and finds no record there, while the
            // true installation stays intact beside it.
            for (const QString &name : { QStringLiteral("commandtool"), QStringLiteral("commandtool.dat"),
                     QStringLiteral("commandtool.ini") }) {
                QVERIFY(QDir().mkpath(folder));
                QVERIFY(QFile::copy(root + QLatin1Char('/') + name, folder + QLatin1Char('/') + name));
            }
        } else {
            QVERIFY(KarvoTest::writeFile(root + QStringLiteral("/components.xml"), record));
        }
        QVERIFY(KarvoTest::writeFile(folder + QStringLiteral("/notes.txt"), "the user's notes"));

        const ProgramRun run = runProgram(folder + QStringLiteral("/commandtool"),
            { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
        QVERIFY2(run.exitCode == 1, qPrintable(output(run)));
        // The reason has a placeholder of its own for the record, which is filled before the
        // reason goes into the sentence. The two-argument form then replaces both places in one
        // pass, so nothing inside the inserted folder name is taken for another placeholder.
        const QString lastWord = QStringLiteral("The folder \"%1\" was left in place: no record of installed "
            "components could be read there. %2").arg(folder, reason.arg(folder + QStringLiteral("/components.xml")));
        const QStringList lines = outputLines(run.out);
        QVERIFY2(!lines.isEmpty() && lines.last().endsWith(lastWord), qPrintable(run.out.right(2000)));
        QCOMPARE(KarvoTest::readFile(folder + QStringLiteral("/notes.txt")), QByteArray("the user's notes"));
        // The tool's own files go in both rows, even though the folder is left alone. This
        // separates the two duties of a purge: removing itself, which it can do, and removing the
        // folder, for which it has no proof.
        for (const QString &name : { QStringLiteral("commandtool"), QStringLiteral("commandtool.dat"),
                 QStringLiteral("commandtool.ini") }) {
            QVERIFY2(!QFileInfo::exists(folder + QLatin1Char('/') + name), qPrintable(name));
        }
        // The copy must act on its own folder alone. The installation it was copied from keeps its
        // program and its tool, although the copied data came from there.
        if (copied) {
            QVERIFY(QFileInfo::exists(root + QStringLiteral("/bin/hello")));
            QVERIFY(QFileInfo::exists(root + QStringLiteral("/commandtool")));
        }
    }

    void purgeOfUnmatchedEntry_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");

        // The rows edit the record by replacing one piece of text. Emptied, misleading or missing
        // names leave the entry without a match among the stored operations, while the data of the
        // manual is still installed and must still go with the purge.
        const QByteArray docs = "<Name>org.tolvane.manual</Name>";
        QTest::newRow("name emptied") << "removing" << docs << QByteArray("<Name></Name>");
        QTest::newRow("name leading out") << "removing" << docs << QByteArray("<Name>../../outside</Name>");
        QTest::newRow("absolute name") << "removing" << docs << QByteArray("<Name>/outside</Name>");
        QTest::newRow("name removed") << "removing" << docs << QByteArray();
        // Replacing the closing tag by a whole entry plus the closing tag appends a component that
        // was never installed. The other entries stay as they are, so this row adds a mismatch
        // without taking a match away.
        QTest::newRow("entry of no stored operation") << "removing" << QByteArray("</Packages>")
            << QByteArray("<Package><Name>org.tolvane.gone</Name><Version>1.0.0</Version></Package></Packages>");
        QTest::newRow("name emptied in a target kept") << "keeping" << docs << QByteArray("<Name></Name>");
    }

    // A record entry that no stored operation names has nothing to undo:
    // the purge removes all else and the entry with the record, and says
    // it succeeded. Nothing outside the installation is touched.
    void purgeOfUnmatchedEntry()
    {
        QFETCH(QString, installer);
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);

        const QString root = installed(installer);
        QVERIFY(!root.isEmpty());
        const QString record = root + QStringLiteral("/components.xml");
        QByteArray entries = KarvoTest::readFile(record);
        // A replacement that finds nothing changes nothing and would let the test pass on an
        // untouched record. This check makes sure that the text the row wants to alter is really
        // there.
        QVERIFY(entries.contains(before));
        QVERIFY(KarvoTest::writeFile(record, entries.replace(before, after)));
        QVERIFY(KarvoTest::writeFile(root + QStringLiteral("/notes.txt"), "the user's notes"));
        const QString outside = m_dir.filePath(QStringLiteral("outside"));
        QVERIFY(KarvoTest::writeFile(outside, "outside"));

        const ProgramRun run = runProgram(root + QStringLiteral("/commandtool"),
            { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
        QVERIFY2(run.exitCode == 0, qPrintable(output(run).right(3000)));
        QVERIFY2(!output(run).contains(QStringLiteral("aborted")), qPrintable(output(run).right(3000)));
        // The user's notes show the difference between the two installers: where the target is
        // kept, they are all that stays in it, and where it is removed, the folder goes with them.
        // The record counts as readable here, so the purge may take the folder as a whole.
        if (installer == QLatin1String("keeping")) {
            QCOMPARE(entriesOf(root), QStringList(QStringLiteral("notes.txt")));
        } else {
            QVERIFY(!QFileInfo::exists(root));
        }
        QCOMPARE(KarvoTest::readFile(outside), QByteArray("outside"));
    }

    void unreadableRecord_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("exitCode");

        // The file's name occurs twice in the sentence, and one call of arg() fills both places.
        // The settings rows expect exit code 0 and the data row 1, which is the difference between
        // a file the tool can do without and one it cannot.
        const QString tooLarge = QStringLiteral("Cannot read \"%1\": The file \"%1\" is larger than 256 MiB.");
        QTest::newRow("settings file of 1 GiB") << "commandtool.ini" << "large" << tooLarge << 0;
        QTest::newRow("network file of 1 GiB") << "network.xml" << "large" << tooLarge << 0;
        QTest::newRow("settings file a FIFO") << "commandtool.ini" << "fifo"
            << "Cannot read \"%1\": \"%1\" is not a regular file." << 0;
        QTest::newRow("data file a FIFO") << "commandtool.dat" << "fifo"
            << "Cannot open file \"%1\" for reading: \"%1\" is not a regular file." << 1;
    }

    // A settings record the tool cannot read within the bound of records is
    // passed over with its reason; the tool works on, in bounded memory. Its
    // data, which it cannot work without, fails the run with the reason.
    void unreadableRecord()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, said);
        QFETCH(int, exitCode);

        const QString root = installed(QStringLiteral("removing"));
        QVERIFY(!root.isEmpty());
        const QString record = root + QLatin1Char('/') + name;
        QVERIFY(QFile::remove(record));
        if (kind == QLatin1String("fifo")) {
            // Opening a FIFO for reading waits until somebody opens it for writing, and nobody
            // does here. A tool that opened it without looking at its type would hang, which the
            // time limit of the measured run turns into a failure.
            QVERIFY(::mkfifo(QFile::encodeName(record).constData(), 0644) == 0);
        } else {
            QVERIFY(KarvoTest::writeFile(record, QByteArray()));
            // Shifting 1 by 30 gives 1073741824 bytes, 1024 MiB, four times the bound of 256 MiB
            // named in the message. Growing an empty file this way writes no data, so the file is
            // large to a reader and costs next to no disk space.
            QVERIFY(QFile::resize(record, qint64(1) << 30));
        }

        const MeasuredRun measured = runMeasured(root + QStringLiteral("/commandtool"),
            { QStringLiteral("list") }, 60);
        const ProgramRun &run = measured.run;
        QVERIFY(run.finished && !measured.timedOut);
        QVERIFY2(run.exitCode == exitCode, qPrintable(output(run).right(2000)));
        QCOMPARE(run.out.contains(QStringLiteral("org.tolvane.example")), exitCode == 0);
        // Once means that the reason is neither lost nor repeated by each part of the tool that
        // wanted the file. The component is listed in exactly those rows where the run succeeds,
        // which the check before this one ties to the exit code.
        QVERIFY2(output(run).count(said.arg(record)) == 1, qPrintable(output(run).right(2000)));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // 200 MiB lies below the bound of 256 MiB, so a tool that read up to the bound before
        // giving up would be caught as well as one that read the whole file. A peak of zero would
        // mean that nothing was measured. Sanitizers need memory of their own, so their builds
        // leave this check out.
        QVERIFY2(measured.peakKiB > 0 && measured.peakKiB < 200 * 1024,
                 qPrintable(QString::number(measured.peakKiB)));
#endif
    }

    void damagedData_data()
    {
        QTest::addColumn<QString>("place");

        // The places are relative to "tool/bin". The second one leads to
        // "tool/Resources/installer.dat", beside the tool's folder, while an intact data file lies
        // next to the tool. Damage there has to fail the run all the same.
        QTest::newRow("truncated data file") << "commandtool.dat";
        QTest::newRow("installer data beside the tool's folder") << "../Resources/installer.dat";
    }

    // Data that the tool reads and cannot find its marker in fails the run,
    // naming the file.
    void damagedData()
    {
        QFETCH(QString, place);

        const QString root = installed(QStringLiteral("removing"));
        QVERIFY(!root.isEmpty());
        // The tool alone in a folder of its own, so that nothing else finds
        // data beside its folder.
        const QString folder = root + QStringLiteral("/tool/bin");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(root + QStringLiteral("/commandtool"), folder + QStringLiteral("/commandtool")));
        QVERIFY(QFile::copy(root + QStringLiteral("/commandtool.dat"), folder + QStringLiteral("/commandtool.dat")));
        // The message names the file by its cleaned path, so the expected path is cleaned as well:
        // "tool/bin/../Resources/installer.dat" becomes "tool/Resources/installer.dat".
        const QString data = QDir::cleanPath(folder + QLatin1Char('/') + place);
        // Two bytes are too few to hold a marker, and they give the "2.00 bytes" in the expected
        // sentence. For the first row this overwrites the data file copied just before, so the
        // copying has to come first.
        QVERIFY(KarvoTest::writeFile(data, "ab"));

        const ProgramRun run = runProgram(folder + QStringLiteral("/commandtool"), { QStringLiteral("list") });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        // Compares the whole output and not a part of it: the sentence about the damaged file is
        // the single line the run may print. A second error that follows from the first would fail
        // the test.
        QCOMPARE(outputLines(output(run)), QStringList{ QStringLiteral("The installer data in \"%1\" is damaged: "
            "No marker found, stopped after 2.00 bytes.").arg(data) });
    }

    void unreadableComponentsRecord_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("reason"); // %1 the record

        const QString notRegular = QStringLiteral("Cannot open %1: \"%1\" is not a regular file.");
        QTest::newRow("FIFO") << "fifo" << notRegular;
        QTest::newRow("link to /dev/zero") << "zero" << notRegular;
        QTest::newRow("sparse file over 256 MiB") << "large"
            << "Cannot open %1: The file \"%1\" is larger than 256 MiB.";
        QTest::newRow("broken XML") << "broken" << "Parse error in %1 at 1, 19: Premature end of document.";
    }

    // A record of installed components the tool cannot read fails each
    // command that needs it, saying once why, and nothing changes but the
    // installation's log of its runs.
    void unreadableComponentsRecord()
    {
        QFETCH(QString, form);
        QFETCH(QString, reason);

        const QString root = installed(QStringLiteral("removing"));
        QVERIFY(!root.isEmpty());
        const QString record = root + QStringLiteral("/components.xml");
        QVERIFY(QFile::remove(record));
        if (form == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(QFile::encodeName(record).constData(), 0644) == 0);
        } else if (form == QLatin1String("zero")) {
            // The record becomes a symbolic link to a device that never stops delivering bytes.
            // Judged by the link alone it looks harmless, so the type has to be that of the file
            // behind it, and the check has to come before reading.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), record));
        } else if (form == QLatin1String("large")) {
            QVERIFY(KarvoTest::writeFile(record, QByteArray()));
            // One byte over the bound, 268435457 bytes, so the row tests the limit itself and not
            // just a very large file. As with the settings file, growing the file writes no data.
            QVERIFY(QFile::resize(record, 256 * 1024 * 1024 + 1));
        } else {
            QVERIFY(KarvoTest::writeFile(record, "<Packages><Package>"));
        }
        const QString log = QStringLiteral("/InstallationLog.txt");
        // The snapshot describes entries through lstat and opens nothing but regular files of
        // moderate size, so the FIFO and the device behind the link cannot block the test itself.
        // The log is left out because each run may add to it.
        QMap<QString, QByteArray> before = stateBelow(root);
        before.remove(log);
        const QString why = reason.arg(record);
        // The full message contains the reason. Counting the reason once below therefore means
        // that the message is there and that the reason does not turn up a second time in some
        // other line.
        const QString said = QStringLiteral("Failure to read packages from %1. %2").arg(record, why);

        const QList<QStringList> commands = { { QStringLiteral("list") }, { QStringLiteral("check-updates") },
            { QStringLiteral("update") }, { QStringLiteral("remove"), QStringLiteral("org.tolvane.manual") },
            { QStringLiteral("install"), QStringLiteral("org.tolvane.manual") },
            { QStringLiteral("search"), QStringLiteral(".") } };
        // The commands run one after another in the same installation and are compared with the
        // one snapshot taken before the first. That works because none of them may change
        // anything, so each starts from the state that the first one found.
        for (const QStringList &command : commands) {
            const ProgramRun run = runProgram(root + QStringLiteral("/commandtool"), QStringList{
                QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
                QStringLiteral("--confirm-command") } + command);
            const QString text = command.first() + QStringLiteral(": ") + output(run).right(2000);
            QVERIFY2(run.finished && run.exitCode == 1, qPrintable(text));
            QVERIFY2(output(run).count(why) == 1 && output(run).contains(said), qPrintable(text));
            // A list or a search that could not read the record must not print a partial or empty
            // result as if it were an answer.
            QVERIFY2(!run.out.contains(QStringLiteral("<package ")), qPrintable(text));
            QMap<QString, QByteArray> after = stateBelow(root);
            after.remove(log);
            QCOMPARE(after, before);
        }
    }

    void otherUsersCheck_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("homeOfItsOwn");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");

        QTest::newRow("list") << QStringList{ "list" } << true << 0 << "<package name=\"org.tolvane.example\"";
        QTest::newRow("check-updates") << QStringList{ "check-updates" } << true << 0
            << "<update name=\"Example application\" version=\"2.0.0\"";
        QTest::newRow("search") << QStringList{ "search", "." } << true << 0 << "name=\"org.tolvane.example\"";
        // In these two rows the home folder stays the superuser's, so the other user cannot make a
        // cache folder in it. The "%1" stands for the cache folder expected there and is filled in
        // once the home folder is known.
        QTest::newRow("check-updates without a cache folder of its own") << QStringList{ "check-updates" }
            << false << 1 << "Cannot create directory \"%1/";
        QTest::newRow("search without a cache folder of its own") << QStringList{ "search", "." }
            << false << 1 << "Cannot create directory \"%1/";
    }

    // An ordinary user checks for updates of a product that root installed:
    // the cache folder root's run recorded is root's, so the user's own
    // default folder serves without a word, and the record keeps root's.
    void otherUsersCheck()
    {
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(m_noNobody));
        QFETCH(QStringList, command);
        QFETCH(bool, homeOfItsOwn);
        QFETCH(int, exitCode);
        QFETCH(QString, said);

        // A separate folder is needed because QTemporaryDir makes its folder accessible to its
        // owner alone, and m_dir is therefore closed to the other user. This one is opened for
        // reading and passing through, so that the tool, the repository and the home folder below
        // it can be reached.
        QTemporaryDir shared;
        QVERIFY(shared.isValid());
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 0755) == 0);
        const QString root = shared.filePath(QStringLiteral("opt/product"));
        const QString rootsCache = m_dir.filePath(QStringLiteral("roots-cache"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set for the installation only, so that the installation's record names a cache folder
        // below m_dir, a place the other user cannot enter. The check of network.xml makes sure
        // that the path was really recorded; without it the later run would prove nothing.
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), rootsCache);
        const ProgramRun install = runProgram(path(QStringLiteral("removing")), exampleInstallArguments(root),
            60000, environment);
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        const QByteArray network = KarvoTest::readFile(root + QStringLiteral("/network.xml"));
        QVERIFY2(network.contains("<LocalCachePath>" + rootsCache.toUtf8() + '/'), network.constData());

        // A second repository offers the example application as 2.0.0 while 1.0.0 is installed.
        // The check for updates then has something to report, and its row can tell a true answer
        // from a run that found nothing to say.
        const QString packages = shared.filePath(QStringLiteral("packages"));
        QVERIFY(copyContents(scExample + QStringLiteral("/packages"), packages));
        const QString packageXml = packages + QStringLiteral("/org.tolvane.example/meta/package.xml");
        QVERIFY(KarvoTest::writeFile(packageXml, KarvoTest::readFile(packageXml).replace(
            "<Version>1.0.0</Version>", "<Version>2.0.0</Version>")));
        const QString repository = shared.filePath(QStringLiteral("repository"));
        KarvoTest::generateRepository(packages, repository);

        const QString home = shared.filePath(QStringLiteral("nobody"));
        const QString temp = shared.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(temp));
        // The folder was made by the superuser, and this hands it to the other user in the rows
        // that need it writable. The same ids are fixed here, so they have to fit the user that
        // the prepared command switches to.
        if (homeOfItsOwn)
            QVERIFY(::chown(QFile::encodeName(home).constData(), 65534, 65534) == 0);
        // The usual mode of a shared temporary folder: all may create files, and the sticky bit
        // lets each remove only their own. The tool gets it as TMPDIR, so that a failure in the
        // rows without a cache folder comes from the cache and not from temporary files.
        QVERIFY(::chmod(QFile::encodeName(temp).constData(), 01777) == 0);

        // The list starts with the program that changes the user, and its remaining words go
        // before the command. The env in between drops an inherited XDG_CACHE_HOME, so that the
        // default cache folder below the given HOME is the one that counts.
        const ProgramRun run = runProgram(m_asNobody.first(), m_asNobody.mid(1) + QStringList{
            QStringLiteral("env"), QStringLiteral("-u"), QStringLiteral("XDG_CACHE_HOME"),
            QStringLiteral("HOME=") + home, QStringLiteral("TMPDIR=") + temp, root + QStringLiteral("/commandtool"),
            QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString() } + command);
        const QString ownCache = home + QStringLiteral("/.cache/ozterra");
        QVERIFY2(run.exitCode == exitCode, qPrintable(output(run).right(3000)));
        // Nothing of it to act on: the log it cannot add to is passed over.
        if (exitCode == 0)
            QVERIFY2(!output(run).contains(QStringLiteral("Warning:")), qPrintable(output(run).right(3000)));
        // The replacement changes the expected text in place, and the check of the cache line
        // further down uses the filled-in form. Moving this line below that block would leave "%1"
        // in the text it looks for.
        QVERIFY2(output(run).contains(said.replace(QStringLiteral("%1"), ownCache)),
                 qPrintable(output(run).right(3000)));
        // A cache folder that cannot be made is said once, with the way out.
        if (exitCode != 0) {
            // Picks out the lines about the cache, so the complaint can be checked as a whole: one
            // line, beginning with the folder that failed and ending with the option that helps.
            // Other lines of the failed run are not judged here.
            const QStringList cacheLines = outputLines(output(run)).filter(QStringLiteral("for cache"));
            QVERIFY2(cacheLines.size() == 1 && cacheLines.first().contains(said) && cacheLines.first().endsWith(
                QStringLiteral("\" for cache. Choose another folder for the cache with the option --cp.")),
                qPrintable(output(run).right(3000)));
        }
        // The superuser's cache folder is of no use to this user and must not show up in the
        // output. The record has to keep it nonetheless, since the next run by the superuser reads
        // its cache folder from there.
        QVERIFY2(!output(run).contains(rootsCache), qPrintable(output(run).right(3000)));
        QCOMPARE(QFileInfo::exists(ownCache), homeOfItsOwn);
        QCOMPARE(KarvoTest::readFile(root + QStringLiteral("/network.xml")), network);
    }

    // Steps that products take: a template copied and filled in, a shipped
    // file deleted, one moved over another, one with a second name moved. A
    // later undo cannot put back what the deleting and moving steps took,
    // but each of those files is one its component ships, which goes with
    // it: a removal of the components, and a purge, which removes the
    // folder with all of it, say nothing.
    void purgeSaysNoWarning()
    {
        const QString packages = path(QStringLiteral("daily-packages"));
        // Keys are component names and values are the script lines added after each component's
        // own operations. The paths name a folder after the component, which works because the
        // data is written below "data/" and the same name further down.
        const QMap<QString, QByteArray> steps{
            { QStringLiteral("daily.template"),
              "component.addOperation(\"Copy\", \"@TargetDir@/daily.template/template.conf\", "
              "\"@TargetDir@/daily.template/app.conf\");\n"
              "component.addOperation(\"Replace\", \"@TargetDir@/daily.template/app.conf\", \"TEMPLATE\", "
              "\"daily\");\n" },
            { QStringLiteral("daily.delete"),
              "component.addOperation(\"Delete\", \"@TargetDir@/daily.delete/unwanted.txt\");\n" },
            { QStringLiteral("daily.moveover"),
              "component.addOperation(\"Move\", \"@TargetDir@/daily.moveover/template.conf\", "
              "\"@TargetDir@/daily.moveover/unwanted.txt\");\n" },
            { QStringLiteral("daily.othername"),
              "component.addOperation(\"Execute\", \"/bin/ln\", \"@TargetDir@/daily.othername/template.conf\", "
              "\"@TargetDir@/daily.othername/other.conf\", \"UNDOEXECUTE\", \"/bin/rm\", "
              "\"@TargetDir@/daily.othername/other.conf\");\n"
              "component.addOperation(\"Move\", \"@TargetDir@/daily.othername/template.conf\", "
              "\"@TargetDir@/daily.othername/app.conf\");\n" },
        };
        for (auto it = steps.cbegin(); it != steps.cend(); ++it) {
            QVERIFY(KarvoTest::writeSourcePackage(packages, it.key(), "<Default>true</Default><Script>steps.qs</Script>",
                { { QStringLiteral("steps.qs"), "function Component() {}\n"
                    "Component.prototype.createOperations = function() {\n"
                    "    component.createOperations();\n" + it.value() + "}\n" } }));
            // The name occurs twice, once for the package and once for a folder inside its data,
            // so that the files install into "daily.delete/" and the like instead of the root of
            // the target. Each component then owns a folder whose absence can be checked.
            const QString data = packages + QLatin1Char('/') + it.key() + QStringLiteral("/data/") + it.key();
            QVERIFY(KarvoTest::writeFile(data + QStringLiteral("/template.conf"), "name=TEMPLATE\n"));
            QVERIFY(KarvoTest::writeFile(data + QStringLiteral("/unwanted.txt"), "unwanted\n"));
        }
        const QString repository = path(QStringLiteral("daily-repository"));
        KarvoTest::generateRepository(packages, repository);
        // Gives a null string on success and the run's output otherwise. Comparing the result with
        // a null string puts the whole output into the failure message. A warning counts as a
        // failure here already, so that the later runs start from an installation made without
        // one.
        const auto install = [&](const QString &root) {
            const ProgramRun run = runProgram(path(QStringLiteral("removing")), { QStringLiteral("--set-temp-repository"),
                QUrl::fromLocalFile(repository).toString(), QStringLiteral("--root"), root,
                QStringLiteral("--confirm-command"), QStringLiteral("install") });
            return run.exitCode == 0 && !output(run).contains(QStringLiteral("Warning:")) ? QString() : output(run);
        };

        const QString removed = path(QStringLiteral("daily-removed"));
        QCOMPARE(install(removed), QString());
        // The copied file has to read "daily" where the template read "TEMPLATE". This shows that
        // the steps really ran, since a removal that says nothing would mean little after steps
        // that had not.
        QCOMPARE(KarvoTest::readFile(removed + QStringLiteral("/daily.template/app.conf")), QByteArray("name=daily\n"));
        const ProgramRun remove = runProgram(removed + QStringLiteral("/commandtool"),
            QStringList{ QStringLiteral("--confirm-command"), QStringLiteral("remove") } + steps.keys());
        QVERIFY2(remove.exitCode == 0, qPrintable(output(remove)));
        QVERIFY2(!output(remove).contains(QStringLiteral("Warning:")), qPrintable(output(remove)));
        for (const QString &component : steps.keys())
            QVERIFY2(!QFileInfo::exists(removed + QLatin1Char('/') + component), qPrintable(component));

        // A second installation is needed because the removal emptied the first of its components.
        // A purge undoes the same steps on another road, and both have to be silent.
        const QString purged = path(QStringLiteral("daily-purged"));
        QCOMPARE(install(purged), QString());
        const ProgramRun purge = runProgram(purged + QStringLiteral("/commandtool"),
            { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
        QVERIFY2(purge.exitCode == 0, qPrintable(output(purge)));
        QVERIFY2(!output(purge).contains(QStringLiteral("Warning:")), qPrintable(output(purge)));
        QVERIFY(!QFileInfo::exists(purged));
    }

    void purgeKeepsMountedFolder_data()
    {
        QTest::addColumn<QString>("setup");

        // The shell gets the installation as "$0", and "%1" is replaced by the folder outside. The
        // first row shows the outside folder itself within the installation, so that deleting
        // there would destroy the user's file; the second puts a copy on a file system of its own.
        QTest::newRow("folder bound from elsewhere") << "mount --bind \"%1\" \"$0/mnt\"";
        QTest::newRow("another file system") << "mount -t tmpfs tmpfs \"$0/mnt\" "
            "&& cp \"%1/precious.txt\" \"$0/mnt/\"";
    }

    // A purge never enters a folder mounted in the installation: the folder
    // and what it holds stay, all else goes, and the run fails naming it.
    void purgeKeepsMountedFolder()
    {
        if (!m_noMount.isEmpty())
            QSKIP(qPrintable(m_noMount));
        QFETCH(QString, setup);

        const QString root = installed(QStringLiteral("removing"));
        QVERIFY(!root.isEmpty());
        // The mount point has to exist before the setup runs. It belongs to no component, so a
        // purge would normally take it along with the rest of the folder, and only the mount gives
        // a reason to leave it.
        QVERIFY(QDir().mkpath(root + QStringLiteral("/mnt")));
        const QString outside = root + QStringLiteral("-outside");
        QVERIFY(KarvoTest::writeFile(outside + QStringLiteral("/precious.txt"), "precious\n"));

        const ProgramRun run = runMounted(root, setup.arg(outside), root + QStringLiteral("/commandtool"),
            { QStringLiteral("--confirm-command"), QStringLiteral("purge") });
        QVERIFY2(run.exitCode == 1, qPrintable(output(run)));
        const QString lastWord = QStringLiteral("1 folder(s) could not be removed, the first of them \"%1/mnt\".")
            .arg(root);
        const QStringList lines = outputLines(run.out.left(run.out.lastIndexOf(scLeftMarker)));
        QVERIFY2(!lines.isEmpty() && lines.last().endsWith(lastWord), qPrintable(run.out.right(2000)));
        // The tmpfs of the second row vanishes with the namespace, so what stayed can only be
        // learnt from the listing made inside it. Both the names and the sums are checked: exactly
        // one file is left, and its contents are unchanged.
        const QMap<QString, QByteArray> left = leftBelowMount(run, root);
        QCOMPARE(left.keys(), QStringList(QStringLiteral("/mnt/precious.txt")));
        QCOMPARE(left.first(), QCryptographicHash::hash("precious\n", QCryptographicHash::Md5).toHex());
        // Looks at the outside folder after the namespace has ended. In the row that binds it into
        // the installation this is the same file the purge came close to, so its survival is the
        // point of the test.
        QCOMPARE(KarvoTest::readFile(outside + QStringLiteral("/precious.txt")), QByteArray("precious\n"));
    }

    void targetNotWritable_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("failure");

        // Room for the components, not for the maintenance tool.
        QTest::newRow("full disk") << "mount -t tmpfs -o size=4m tmpfs \"$0\" && echo kept > \"$0/keep.txt\""
            << "Error writing Maintenance Tool: .*: No space left on device$";
        // The file is written while the tmpfs is still writable and the remount follows, so the
        // volume holds something to lose. The superuser can write despite permission bits but not
        // to a read-only file system, which gives the system's reason expected here.
        QTest::newRow("read-only") << "mount -t tmpfs tmpfs \"$0\" && echo kept > \"$0/keep.txt\" "
            "&& mount -o remount,ro \"$0\"" << "Cannot create directory \"%1\": Read-only file system$";
    }

    // An installation that the system refuses to write fails with the
    // system's reason; the volume keeps what it held, and of the run only
    // its log stays.
    void targetNotWritable()
    {
        if (!m_noMount.isEmpty())
            QSKIP(qPrintable(m_noMount));
        QFETCH(QString, setup);
        QFETCH(QString, failure);

        const QString volume = m_dir.filePath(QStringLiteral("volume-") + QLatin1String(QTest::currentDataTag()))
            .replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(QDir().mkpath(volume));
        // The target lies one level below the mount point. The volume with its file can then be
        // told apart from what the installer made, and the paths in the listing start with "/app".
        const QString target = volume + QStringLiteral("/app");
        // The check of free space would stop the full disk before the first write.
        const ProgramRun run = runMounted(volume, setup, path(QStringLiteral("removing")),
            QStringList{ QStringLiteral("--no-size-checking") } + exampleInstallArguments(target));
        const QString said = run.out.left(run.out.lastIndexOf(scLeftMarker)) + run.err;
        QVERIFY2(run.exitCode != 0, qPrintable(said.right(900)));
        // The path goes into a regular expression and is escaped, since a dot or another special
        // character in it would otherwise match too much or fail. With the multiline option the
        // closing "$" stands for the end of a line, so the system's reason has to end the line.
        const QRegularExpression expected(failure.replace(QStringLiteral("%1"), QRegularExpression::escape(target)),
            QRegularExpression::MultilineOption);
        QVERIFY2(said.contains(expected), qPrintable(said.right(900)));

        const QMap<QString, QByteArray> left = leftBelowMount(run, volume);
        QCOMPARE(left.value(QStringLiteral("/keep.txt")), QCryptographicHash::hash("kept\n", QCryptographicHash::Md5).toHex());
        // Checks every file that is left against the two that are allowed, instead of asking for
        // both. On the read-only volume the target cannot be made, so no log is there, and the
        // same loop serves for both rows.
        for (const QString &file : left.keys()) {
            QVERIFY2(file == QLatin1String("/keep.txt") || file == QLatin1String("/app/InstallationLog.txt"),
                qPrintable(file));
        }
    }

    void failedInstall_data()
    {
        QTest::addColumn<bool>("folderThere");

        QTest::newRow("into the user's folder") << true;
        QTest::newRow("into a new folder") << false;
    }

    // An installation that fails in an operation, after the target's
    // folder was made and some folders in it, leaves the target as it was:
    // the folders it made go, those the user made stay, empty or not.
    void failedInstall()
    {
        QFETCH(bool, folderThere);

        const QString root = m_dir.filePath(QStringLiteral("failed-") + QLatin1String(QTest::currentDataTag()))
            .replace(QLatin1Char(' '), QLatin1Char('-'));
        if (folderThere) {
            QVERIFY(KarvoTest::writeFile(root + QStringLiteral("/user.txt"), "the user's own"));
            QVERIFY(QDir().mkpath(root + QStringLiteral("/my-empty-dir")));
            QVERIFY(QDir().mkpath(root + QStringLiteral("/projects/empty-sub")));
            // Mode 0700 is stricter than a newly made folder usually gets. If the installer opened
            // the target to others, or removed it and made it anew, the comparison of permissions
            // after the run would tell.
            QVERIFY(QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const QMap<QString, QByteArray> before = entriesBelow(root);

        // The arguments are spelt out because this installer has a repository of its own. The
        // prepared answer settles the question about a target that exists already, which the row
        // with the user's folder raises, so that the run gets as far as the failing operation.
        const ProgramRun run = runProgram(path(QStringLiteral("failing")), { QStringLiteral("--auto-answer"),
            QStringLiteral("OverwriteTargetDirectory=Yes"), QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(path(QStringLiteral("repository-failing"))).toString(), QStringLiteral("--root"), root,
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install") });
        // The failed operation is answered by default: the run is canceled.
        QVERIFY2(run.exitCode == 3, qPrintable(output(run).right(2000)));
        QVERIFY2(run.out.contains(QStringLiteral("Installation aborted!")), qPrintable(run.out.right(2000)));

        QCOMPARE(QFileInfo::exists(root), folderThere);
        // Qt reports the rights of the owner and those of the current user as separate flags. The
        // latter depend on who runs the test, so they are masked out, and what remains has to be
        // the three owner rights with none for the group or others.
        if (folderThere)
            QCOMPARE(QFileInfo(root).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QMap<QString, QByteArray> after = entriesBelow(root);
        // The names are compared before the contents, so that a failure first shows which entry
        // was left over or is missing. The second comparison then covers changes to entries that
        // are still there.
        QCOMPARE(after.keys(), before.keys());
        QCOMPARE(after, before);
    }

    void failedToolWrite_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("folder"); // in the place of one of the tool's files
        QTest::addColumn<QString>("settingsFile");

        // A folder standing where the tool wants to write a file makes the write fail, for the
        // superuser as well. The rows choose different files, so the writing breaks off at
        // different points, with other files made already that have to be taken back.
        QTest::newRow("network file a folder") << "dotted" << "network.xml" << "";
        QTest::newRow("the user's file at the settings file's name") << "dotted" << "network.xml" << "my.tool.ini";
        // The rollback then undoes the target's folder too.
        QTest::newRow("network file a folder in a target removed on uninstallation") << "removing" << "network.xml"
                                                                                     << "";
        for (const char *file : { "commandtool.ini", "commandtool.dat" })
            QTest::addRow("%s a folder", file) << "removing" << QString::fromLatin1(file) << "";
    }

    // When the maintenance tool cannot be written, the writer takes back
    // every file it made and puts back what it replaced; the rollback then
    // leaves the folder as it was, apart from the log of the failed run.
    void failedToolWrite()
    {
        QFETCH(QString, installer);
        QFETCH(QString, folder);
        QFETCH(QString, settingsFile);

        const QString root = m_dir.filePath(QStringLiteral("tool-write-") + QLatin1String(QTest::currentDataTag()))
            .replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + folder));
        if (!settingsFile.isEmpty())
            QVERIFY(KarvoTest::writeFile(root + QLatin1Char('/') + settingsFile, "the user's own settings"));
        const QMap<QString, QByteArray> before = entriesBelow(root);

        const ProgramRun run = runProgram(path(installer), QStringList{ QStringLiteral("--auto-answer"),
            QStringLiteral("OverwriteTargetDirectory=Yes") } + exampleInstallArguments(root));
        QVERIFY2(run.exitCode == 1, qPrintable(output(run).right(2000)));
        QVERIFY2(run.out.contains(QStringLiteral("Cannot write the maintenance tool.")), qPrintable(run.out.right(2000)));

        QMap<QString, QByteArray> after = entriesBelow(root);
        // Requires that the log is there before leaving it out: remove() returns how many entries
        // went. All else below the root has to be as it was before, the obstructing folder and the
        // user's settings file included.
        QVERIFY(after.remove(QStringLiteral("/InstallationLog.txt")) == 1);
        QCOMPARE(after.keys(), before.keys());
        QCOMPARE(after, before);
    }

    void commandRoad_data()
    {
        QTest::addColumn<Packages>("packages");
        // Versions 2.0 of some packages, with more of their package.xml, in
        // the repository the maintenance tool reads.
        QTest::addColumn<Packages>("updates");
        // Each step: "installer" or "tool", then the command and its names.
        QTest::addColumn<QList<QStringList>>("steps");
        // Has to hold one code for each step, since the loop in the test reads it by the step's
        // index. The codes of the earlier steps are checked as well, so a row cannot reach its
        // last command from a failed start.
        QTest::addColumn<QList<int>>("exitCodes");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("message");

        const Packages notCheckable{ { "org.t.nc", "<Checkable>false</Checkable>" },
            { "org.t.uses", "<Dependencies>org.t.nc</Dependencies>" }, { "org.t.other", "" } };
        QTest::newRow("remove beside a component that is not checkable") << notCheckable << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.uses", "org.t.other" },
                                   { "tool", "remove", "org.t.other" } }
            << QList<int>{ 0, 0 } << QStringList{ "org.t.nc", "org.t.uses" } << "";
        const Packages plain{ { "org.t.app", "" }, { "org.t.other", "" } };
        // Installs version 1.0 of both, updates to 2.0, where org.t.app is essential, and then
        // removes the other. The middle step ends with 6 because of the essential update. The
        // removal must neither be refused nor take the essential component along.
        QTest::newRow("remove beside an essential version after its update") << plain
            << Packages{ { "org.t.app", "<Essential>true</Essential>" }, { "org.t.other", "" } }
            << QList<QStringList>{ { "installer", "install", "org.t.app", "org.t.other" },
                                   { "tool", "update" }, { "tool", "remove", "org.t.other" } }
            << QList<int>{ 0, 6, 0 } << QStringList{ "org.t.app" } << "";

        // The requirement follows the name after a colon and is compared with the version the
        // repository offers. The packages are version 1.0, so ">=1.0" is met here, ">=2.0" in the
        // next row is not, and "<=1.0" selects the installed one for removal.
        QTest::newRow("install with a version requirement") << plain << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.app:>=1.0" } }
            << QList<int>{ 0 } << QStringList{ "org.t.app" } << "";
        QTest::newRow("install with a version requirement none meets") << plain << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.app:>=2.0" } }
            << QList<int>{ 1 } << QStringList() << "Cannot select org.t.app:>=2.0. Component(s) not found.";
        QTest::newRow("remove with a version requirement") << plain << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.app", "org.t.other" },
                                   { "tool", "remove", "org.t.app:<=1.0" } }
            << QList<int>{ 0, 0 } << QStringList{ "org.t.other" } << "";

        // The child follows "a" without being named: installing "a" brings it, removing "a" takes
        // it, and removing something else leaves both. The three rows below cover these in turn.
        const Packages automaticChild{ { "a", "" }, { "a.docs", "<AutoDependOn>a</AutoDependOn>" }, { "other", "" } };
        QTest::newRow("install of a parent with an automatic child") << automaticChild << Packages()
            << QList<QStringList>{ { "installer", "install", "a" } }
            << QList<int>{ 0 } << QStringList{ "a", "a.docs" } << "Components installed successfully";
        QTest::newRow("remove beside a parent with an automatic child") << automaticChild << Packages()
            << QList<QStringList>{ { "installer", "install", "a", "other" }, { "tool", "remove", "other" } }
            << QList<int>{ 0, 0 } << QStringList{ "a", "a.docs" } << "";
        QTest::newRow("remove of a parent with an automatic child") << automaticChild << Packages()
            << QList<QStringList>{ { "installer", "install", "a", "other" }, { "tool", "remove", "a" } }
            << QList<int>{ 0, 0 } << QStringList{ "other" } << "";

        // "a" needs "c", and "b" follows "a". Removing "c" therefore takes "a", and with it "b",
        // so nothing is left. Removing "a" takes "b" only, and "c" stays, since it was a
        // dependency and needs neither of them.
        const Packages chain{ { "c", "" }, { "a", "<Dependencies>c</Dependencies>" },
            { "b", "<AutoDependOn>a</AutoDependOn>" } };
        QTest::newRow("remove of what a dependant's automatic dependant followed") << chain << Packages()
            << QList<QStringList>{ { "installer", "install", "a" }, { "tool", "remove", "c" } }
            << QList<int>{ 0, 0 } << QStringList() << "Components autodependency \"a\" removed:";
        QTest::newRow("remove of what an automatic dependant followed") << chain << Packages()
            << QList<QStringList>{ { "installer", "install", "a" }, { "tool", "remove", "a" } }
            << QList<int>{ 0, 0 } << QStringList{ "c" } << "";

        // Forced installations switched off, a forced component goes with
        // its dependants.
        const Packages forced{ { "prod.core", "<ForcedInstallation>true</ForcedInstallation>" },
            { "prod.docs", "<Dependencies>prod.core</Dependencies>" }, { "prod.other", "" } };
        // Both spellings of the option go before the command. Without it the same removal is
        // refused, as the row about the forced component further down shows; with it "prod.docs"
        // goes along because it needs "prod.core", and "prod.other" stays.
        for (const char *option : { "--nf", "--no-force-installations" }) {
            QTest::addRow("remove of a forced component with %s", option) << forced << Packages()
                << QList<QStringList>{ { "installer", "install", "prod.docs", "prod.other" },
                                       { "tool", option, "remove", "prod.core" } }
                << QList<int>{ 0, 0 } << QStringList{ "prod.other" } << "Components uninstalled successfully";
        }

        // A command that did nothing of what it was asked fails; one that
        // finds everything as asked already has nothing to do.
        const Packages virtualDependency{ { "v", "<Virtual>true</Virtual>" },
            { "uses", "<Dependencies>v</Dependencies>" } };
        QTest::newRow("remove of a forced component") << forced << Packages()
            << QList<QStringList>{ { "installer", "install", "prod.docs" }, { "tool", "remove", "prod.core" } }
            << QList<int>{ 0, 1 } << QStringList{ "prod.core", "prod.docs" }
            << "Cannot uninstall ForcedInstallation component prod.core";
        // "a.docs" was installed only because "a" is there, and a removal that left "a" behind
        // would leave the pair incomplete. The refusal names the component that holds it, and both
        // stay.
        QTest::newRow("remove of an automatic dependency") << automaticChild << Packages()
            << QList<QStringList>{ { "installer", "install", "a" }, { "tool", "remove", "a.docs" } }
            << QList<int>{ 0, 1 } << QStringList{ "a", "a.docs" }
            << "Cannot uninstall component a.docs because it is added as auto dependency to a";
        QTest::newRow("remove of a hidden virtual component") << virtualDependency << Packages()
            << QList<QStringList>{ { "installer", "install", "uses" }, { "tool", "remove", "v" } }
            << QList<int>{ 0, 1 } << QStringList{ "uses", "v" } << "Cannot uninstall virtual component v";
        // The same removal as in the row before, with the option that shows virtual components.
        // The component can now be named, and "uses" goes with it because it needs it, so the
        // installation ends up empty.
        QTest::newRow("remove of a shown virtual component") << virtualDependency << Packages()
            << QList<QStringList>{ { "installer", "install", "uses" }, { "tool", "--sv", "remove", "v" } }
            << QList<int>{ 0, 0 } << QStringList() << "Components uninstalled successfully";
        QTest::newRow("remove of an unknown name") << plain << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.app" }, { "tool", "remove", "org.t.none" } }
            << QList<int>{ 0, 1 } << QStringList{ "org.t.app" }
            << "Cannot uninstall component org.t.none. Component not found in install tree.";
        QTest::newRow("remove of a name not installed") << plain << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.app" }, { "tool", "remove", "org.t.other" } }
            << QList<int>{ 0, 1 } << QStringList{ "org.t.app" }
            << "Cannot uninstall component org.t.other. Component not found in install tree.";
        QTest::newRow("remove without names") << plain << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.app" }, { "tool", "remove" } }
            << QList<int>{ 0, 1 } << QStringList{ "org.t.app" } << "No components selected for uninstallation.";
        // A removal does what it can: org.t.other goes although the name before it is unknown, and
        // the exit code still tells that the request was not met in full. The message names only
        // what was left.
        QTest::newRow("remove of an unknown and a known name") << plain << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.app", "org.t.other" },
                                   { "tool", "remove", "org.t.none", "org.t.other" } }
            << QList<int>{ 0, 1 } << QStringList{ "org.t.app" } << "Components not uninstalled: org.t.none.";
        QTest::newRow("install of an unknown name") << plain << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.none" } }
            << QList<int>{ 1 } << QStringList() << "Cannot select org.t.none. Component(s) not found.";
        QTest::newRow("install of an unknown name by the tool") << plain << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.app" }, { "tool", "install", "org.t.none" } }
            << QList<int>{ 0, 1 } << QStringList{ "org.t.app" } << "Cannot select org.t.none. Component(s) not found.";
        QTest::newRow("install of a virtual component") << virtualDependency << Packages()
            << QList<QStringList>{ { "installer", "install", "v" } }
            << QList<int>{ 1 } << QStringList() << "Cannot install v. Component is virtual.";
        // The request is met already, and the run ends with 3, not with 0 or 1. The last row
        // expects the same for an update when none is offered, which sets both apart from names
        // that could not be acted on.
        QTest::newRow("install of an installed component") << plain << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.app" }, { "tool", "install", "org.t.app" } }
            << QList<int>{ 0, 3 } << QStringList{ "org.t.app" } << "Components already installed.";
        QTest::newRow("update of a name not installed") << plain
            << Packages{ { "org.t.app", "" }, { "org.t.other", "" } }
            << QList<QStringList>{ { "installer", "install", "org.t.app" }, { "tool", "update", "org.t.other" } }
            << QList<int>{ 0, 1 } << QStringList{ "org.t.app" }
            << "Cannot update component org.t.other. Component is not installed.";
        QTest::newRow("update without an update") << plain << Packages()
            << QList<QStringList>{ { "installer", "install", "org.t.app" }, { "tool", "update", "org.t.app" } }
            << QList<int>{ 0, 3 } << QStringList{ "org.t.app" } << "No updates available.";
    }

    // Each command installs or removes what it names and what that needs,
    // and keeps every other installed component.
    void commandRoad()
    {
        QFETCH(Packages, packages);
        QFETCH(Packages, updates);
        QFETCH(QList<QStringList>, steps);
        QFETCH(QList<int>, exitCodes);
        QFETCH(QStringList, installed);
        QFETCH(QString, message);

        const QString row = QStringLiteral("selection-")
            + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString source = m_dir.filePath(row + QStringLiteral("-packages"));
        for (auto it = packages.cbegin(); it != packages.cend(); ++it)
            QVERIFY(KarvoTest::writeSourcePackage(source, it.key(), it.value()));
        const QString repository = m_dir.filePath(row + QStringLiteral("-repository"));
        KarvoTest::generateRepository(source, repository);
        // The tool reads the repository of the installer unless the row has updates. In that case
        // a second repository is built from a full copy of the packages, so that those without an
        // update are offered at their old version instead of disappearing.
        QString newer = repository;
        if (!updates.isEmpty()) {
            const QString updated = source + QStringLiteral("-updated");
            QVERIFY(copyContents(source, updated));
            for (auto it = updates.cbegin(); it != updates.cend(); ++it) {
                const QString packageXml = updated + QLatin1Char('/') + it.key() + QStringLiteral("/meta/package.xml");
                QVERIFY(KarvoTest::writeFile(packageXml, KarvoTest::readFile(packageXml).replace(
                    "<Version>1.0</Version>", "<Version>2.0</Version>" + it.value())));
            }
            newer = repository + QStringLiteral("-updated");
            KarvoTest::generateRepository(updated, newer);
        }

        const QString root = m_dir.filePath(row + QStringLiteral("-root"));
        QString said;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            // The first word chooses the program and is taken off, and the rest goes to it
            // unchanged, options before the command included. For {"tool", "--sv", "remove", "v"}
            // the tool receives its last three words after the repository arguments.
            QStringList step = steps.at(i);
            const bool installer = step.takeFirst() == QLatin1String("installer");
            const QString program = installer ? path(QStringLiteral("removing"))
                                              : root + QStringLiteral("/commandtool");
            QStringList arguments{ QStringLiteral("--set-temp-repository"),
                QUrl::fromLocalFile(installer ? repository : newer).toString(), QStringLiteral("--confirm-command") };
            if (installer)
                arguments += QStringList{ QStringLiteral("--root"), root };
            const ProgramRun run = runProgram(program, arguments + step);
            // Overwritten by each step, so after the loop it holds what the last command said. A
            // row's message is therefore checked against its last step only.
            said = output(run);
            QVERIFY2(run.exitCode == exitCodes.at(i), qPrintable(step.join(QLatin1Char(' ')) + QStringLiteral(": ") + said));
        }
        // The record and the files are compared with the same list, since a component counts as
        // installed only when both agree. Rows whose installation fails expect an empty list from
        // both, with no record and no data file in the target.
        QCOMPARE(recordedNames(root), installed);
        QCOMPARE(namesOnDisk(root), installed);
        QVERIFY2(said.contains(message), qPrintable(said));
    }

    void breakingUpdate_data()
    {
        // The body of cli 2.0 in the newer repository; none: cli stays 1.0.
        QTest::addColumn<QByteArray>("cliUpdate");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QStringList>("versions");

        // The state before the command, which is also the state after a refusal. Rows that expect
        // it go on to the checks of the refusal message and of the untouched folder.
        const QStringList unchanged{ "cli 1.0", "core 1.0", "gui 1.0" };
        QTest::newRow("update of what needs the newer dependency") << QByteArray()
            << QStringList{ "update", "gui" } << unchanged;
        QTest::newRow("update of the dependency") << QByteArray() << QStringList{ "update", "core" } << unchanged;
        QTest::newRow("update of everything") << QByteArray() << QStringList{ "update" } << unchanged;
        QTest::newRow("install of what needs the newer dependency") << QByteArray()
            << QStringList{ "install", "addon" } << unchanged;
        // "&gt;=" is the escaped form of ">=" inside package.xml. The new cli accepts core 2.0,
        // and naming gui alone is enough to bring all three to 2.0: gui pulls core, and core can
        // only move when cli moves with it.
        QTest::newRow("the dependant's own update accepts it")
            << QByteArray("<Dependencies>core:&gt;=2.0</Dependencies>") << QStringList{ "update", "gui" }
            << QStringList{ "cli 2.0", "core 2.0", "gui 2.0" };
        QTest::newRow("the dependant's own update rejects it too")
            << QByteArray("<Dependencies>core:&lt;2.0</Dependencies>") << QStringList{ "update", "gui" } << unchanged;
    }

    // cli needs core 1.0 exactly, gui 2.0 and addon need core 2.0: a run
    // that would take core to 2.0 under cli fails before it changes
    // anything, naming both, unless cli's own update goes along and accepts
    // core 2.0; cli can then still be removed.
    void breakingUpdate()
    {
        QFETCH(QByteArray, cliUpdate);
        QFETCH(QStringList, command);
        QFETCH(QStringList, versions);

        const QString row = m_dir.filePath(QStringLiteral("breaking-")
            + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
        // The first installation comes from its own repository with version 1.0 of all three. The
        // second repository is built afterwards under the same prefix, so each row has both and
        // shares neither with another row.
        const QString root = installedWithExactDependency(row);
        QVERIFY(!root.isEmpty());
        const QString second = row + QStringLiteral("-packages-2");
        QVERIFY(writeVersionedPackage(second, QStringLiteral("core"), "2.0"));
        // Without an update, cli is offered as it is installed, with its exact requirement, so the
        // new repository gives no way out. With one, version 2.0 carries the requirement that the
        // row supplies, which either accepts core 2.0 or rejects it.
        QVERIFY(cliUpdate.isEmpty()
            ? writeVersionedPackage(second, QStringLiteral("cli"), "1.0", "<Dependencies>core:1.0</Dependencies>")
            : writeVersionedPackage(second, QStringLiteral("cli"), "2.0", cliUpdate));
        QVERIFY(writeVersionedPackage(second, QStringLiteral("gui"), "2.0", "<Dependencies>core:&gt;=2.0</Dependencies>"));
        QVERIFY(writeVersionedPackage(second, QStringLiteral("addon"), "1.0", "<Dependencies>core:&gt;=2.0</Dependencies>"));
        KarvoTest::generateRepository(second, row + QStringLiteral("-repository-2"));
        QMap<QString, QByteArray> before = entriesBelow(root);
        before.remove(QStringLiteral("/InstallationLog.txt"));

        const ProgramRun run = runProgram(root + QStringLiteral("/commandtool"), QStringList{
            QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(row + QStringLiteral("-repository-2")).toString(),
            QStringLiteral("--confirm-command") } + command);
        const QString refusal = QStringLiteral("Cannot update \"core\" to version 2.0: the installed component \"cli\" "
            "depends on \"core:1.0\".");
        QCOMPARE(recordedVersions(root), versions);
        // An expected core 2.0 marks the rows in which the update is allowed. They end here,
        // because the rest of the test is about a refusal and about the installation it has to
        // leave untouched.
        if (versions.contains(QStringLiteral("core 2.0"))) {
            QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
            QVERIFY2(!output(run).contains(QStringLiteral("Warning")), qPrintable(output(run)));
            return;
        }
        QVERIFY2(run.exitCode == 1, qPrintable(output(run)));
        QVERIFY2(output(run).count(refusal) == 1, qPrintable(output(run)));
        QMap<QString, QByteArray> after = entriesBelow(root);
        after.remove(QStringLiteral("/InstallationLog.txt"));
        // Shows that the refusal came before the first change: not just the versions but all
        // entries below the folder are as before, apart from the log. A run that updated core and
        // then rolled it back could leave traces here.
        QCOMPARE(after, before);

        // After the refusal the installation still has to be workable. Removing cli takes away the
        // component with the exact requirement and must not disturb the two that stay.
        const ProgramRun removal = runProgram(root + QStringLiteral("/commandtool"),
            { QStringLiteral("--confirm-command"), QStringLiteral("remove"), QStringLiteral("cli") });
        QVERIFY2(removal.exitCode == 0, qPrintable(output(removal)));
        QCOMPARE(recordedVersions(root), (QStringList{ "core 1.0", "gui 1.0" }));
    }

    void removalAfterBrokenRequirement_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QStringList>("installed");

        QTest::newRow("the component whose requirement broke") << "cli" << QStringList{ "core", "gui" };
        QTest::newRow("a component beside it") << "gui" << QStringList{ "cli", "core" };
        QTest::newRow("the dependency") << "core" << QStringList();
    }

    // An installation whose core an earlier version updated under cli's
    // exact requirement: a removal fails for no requirement of a component
    // it keeps.
    void removalAfterBrokenRequirement()
    {
        QFETCH(QString, removed);
        QFETCH(QStringList, installed);

        const QString root = installedWithExactDependency(m_dir.filePath(QStringLiteral("broken-")
            + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'))));
        QVERIFY(!root.isEmpty());
        const QString record = root + QStringLiteral("/components.xml");
        QString text = QString::fromUtf8(KarvoTest::readFile(record));
        // Captures only the digits of core's version, so that their position can be used to
        // replace just those. A plain replacement of "1.0" would change the versions of cli and
        // gui as well.
        const QRegularExpressionMatch core = QRegularExpression(
            QStringLiteral("<Name>core</Name>[\\s\\S]*?<Version>(1\\.0)</Version>")).match(text);
        QVERIFY(core.hasMatch());
        // The record is edited by hand because the tool refuses to make such an update itself, as
        // breakingUpdate shows. The comparison that follows makes sure that core alone moved to
        // 2.0 while cli still asks for 1.0 exactly.
        text.replace(core.capturedStart(1), core.capturedLength(1), QStringLiteral("2.0"));
        QVERIFY(KarvoTest::writeFile(record, text.toUtf8()));
        QCOMPARE(recordedVersions(root), (QStringList{ "cli 1.0", "core 2.0", "gui 1.0" }));

        const ProgramRun run = runProgram(root + QStringLiteral("/commandtool"),
            { QStringLiteral("--confirm-command"), QStringLiteral("remove"), removed });
        QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
        QVERIFY2(!output(run).contains(QStringLiteral("Warning")), qPrintable(output(run)));
        // The expected lists follow from the dependencies and not from versions: cli and gui each
        // go alone, while removing core takes both of them along. No warning may mention the
        // requirement that no longer holds.
        QCOMPARE(recordedNames(root), installed);
        QCOMPARE(namesOnDisk(root), installed);
    }

    void unreachableRepository_data()
    {
        QTest::addColumn<QStringList>("command");

        QTest::newRow("update") << QStringList{ "update" };
        QTest::newRow("update of a name") << QStringList{ "update", "org.t.app" };
        QTest::newRow("check-updates") << QStringList{ "check-updates" };
    }

    // A repository that cannot be reached leaves the updates unknown: the
    // run fails and says why, in one sentence.
    void unreachableRepository()
    {
        QFETCH(QStringList, command);

        const QString root = m_dir.filePath(QStringLiteral("unreachable-root"));
        // The rows share one installation, made by whichever row runs first. This is possible
        // because none of the commands can change it while the repository is out of reach, and a
        // row can still be run on its own.
        if (!QFileInfo::exists(root)) {
            const QString source = m_dir.filePath(QStringLiteral("unreachable-packages"));
            QVERIFY(KarvoTest::writeSourcePackage(source, QStringLiteral("org.t.app")));
            const QString repository = m_dir.filePath(QStringLiteral("unreachable-repository"));
            KarvoTest::generateRepository(source, repository);
            const ProgramRun install = runProgram(path(QStringLiteral("removing")),
                { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
                  QStringLiteral("--root"), root, QStringLiteral("--confirm-command"), QStringLiteral("install"),
                  QStringLiteral("org.t.app") });
            QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        }

        // The repository address is a local port on which no server is expected, so the connection
        // is refused at once. The test needs no network and does not wait for a timeout, and the
        // expected reason is the same on each machine.
        const ProgramRun run = runProgram(root + QStringLiteral("/commandtool"),
            QStringList{ QStringLiteral("--set-temp-repository"), QStringLiteral("http://127.0.0.1:1/none"),
                         QStringLiteral("--confirm-command") } + command);
        QVERIFY(run.finished);
        const QString said = output(run);
        // The dot does not match a line end and "$" means the end of a line here, so the match is
        // the complaint to the end of its own line. Checking how it ends shows that the reason is
        // in the same sentence.
        const QRegularExpressionMatch line = QRegularExpression(QStringLiteral("Cannot retrieve remote tree .*$"),
            QRegularExpression::MultilineOption).match(said);
        QVERIFY2(line.hasMatch(), qPrintable(said));
        QVERIFY2(line.captured().endsWith(QLatin1String("Connection refused.")), qPrintable(line.captured()));
        // With no repository read, nothing is known about updates. Saying that there are none
        // would be a wrong answer, and an exit code of 0 or 3 would hand that answer on to a
        // script.
        QVERIFY2(!said.contains(QStringLiteral("No updates available")), qPrintable(said));
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(recordedNames(root), QStringList{ QStringLiteral("org.t.app") });
    }

    void severalNames_data()
    {
        // "installer" into a new folder, or "tool" of an installation of
        // p.core, p.cli, p.tool, p.other and p.extra, with what they bring
        // along (p.auto follows p.cli, p.tool needs the hidden virtual
        // p.virt, p.forced is forced).
        QTest::addColumn<QString>("program");
        // The repositories, by name: "base", "extra" (only p.extra),
        // "newer" (p.core and p.other 2.0) and "unreadable".
        QTest::addColumn<QStringList>("repositories");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<int>("exitCode");
        // Each component with its version afterwards; what the installation
        // holds at first when nothing changed.
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("said");

        const QStringList none;
        const QStringList base{ "base" };
        const QStringList whole{ "p.auto 1.0", "p.cli 1.0", "p.core 1.0", "p.extra 1.0", "p.forced 1.0",
                                 "p.other 1.0", "p.tool 1.0", "p.virt 1.0" };
        // The expected state after a removal is written as what is missing from the full
        // installation. For example, without({ "p.other" }) leaves seven of the eight entries. A
        // name that is not in the list would change nothing.
        const auto without = [&whole](const QStringList &names) {
            QStringList left = whole;
            for (const QString &name : names)
                left.removeAll(name + QStringLiteral(" 1.0"));
            return left;
        };
        // Only p.core moves to 2.0, although the newer repository offers p.other as 2.0 too. The
        // rows that use this name p.core in their update, so they also show that an update of
        // given names leaves the others alone.
        const auto newerCore = [&whole] {
            QStringList versions = whole;
            versions.replaceInStrings(QStringLiteral("p.core 1.0"), QStringLiteral("p.core 2.0"));
            return versions;
        };

        // An install and an offline build refuse the whole selection, naming
        // each name that stopped them.
        QTest::newRow("install, unknown") << "installer" << base << QStringList{ "install", "p.core", "p.nope" }
            << 1 << none << QStringList{ "Cannot select p.nope. Component(s) not found." };
        QTest::newRow("install, virtual") << "installer" << base << QStringList{ "install", "p.tool", "p.virt" }
            << 1 << none << QStringList{ "Cannot install p.virt. Component is virtual." };
        QTest::newRow("install, automatic") << "installer" << base << QStringList{ "install", "p.tool", "p.auto" }
            << 1 << none << QStringList{ "Cannot install component p.auto. Component is installed only as automatic "
                                         "dependency to p.cli." };
        QTest::newRow("install, offered only by an unreadable repository") << "installer"
            << QStringList{ "base", "unreadable" } << QStringList{ "install", "p.tool", "p.extra" } << 1 << none
            << QStringList{ "Cannot select p.extra. Component(s) not found.", "Cannot retrieve remote tree "
                            "http://127.0.0.1:1/none: Network error" };
        QTest::newRow("create-offline, unknown") << "installer" << base
            << QStringList{ "create-offline", "p.core", "p.nope" } << 1 << none
            << QStringList{ "Cannot select p.nope. Component(s) not found." };
        QTest::newRow("create-offline, virtual") << "installer" << base
            << QStringList{ "create-offline", "p.tool", "p.virt" } << 1 << none
            << QStringList{ "Cannot install p.virt. Component is virtual." };
        // p.spare could be installed and was not yet, so it shows whether the tool did a part of
        // the request. It must stay away, since an install takes all the names or none.
        QTest::newRow("install by the tool, virtual") << "tool" << base
            << QStringList{ "install", "p.spare", "p.virt" } << 1 << whole
            << QStringList{ "Cannot install p.virt. Component is virtual." };

        // A removal and an update do the others and fail naming each name
        // they left.
        QTest::newRow("remove, unknown") << "tool" << base << QStringList{ "remove", "p.cli", "p.nope" } << 1
            << without({ "p.cli", "p.auto" }) << QStringList{ "Cannot uninstall component p.nope. Component not "
                                                              "found in install tree.", "Components not uninstalled: p.nope." };
        QTest::newRow("remove, not installed") << "tool" << base << QStringList{ "remove", "p.cli", "p.spare" } << 1
            << without({ "p.cli", "p.auto" }) << QStringList{ "Components not uninstalled: p.spare." };
        QTest::newRow("remove, forced") << "tool" << base << QStringList{ "remove", "p.cli", "p.forced" } << 1
            << without({ "p.cli", "p.auto" }) << QStringList{ "Cannot uninstall ForcedInstallation component p.forced",
                                                              "Components not uninstalled: p.forced." };
        // p.auto is held by p.cli, which stays here. removalSaysWhatItDoes has the counterpart:
        // there p.cli goes as well, and naming p.auto is no longer refused.
        QTest::newRow("remove, automatic") << "tool" << base << QStringList{ "remove", "p.other", "p.auto" } << 1
            << without({ "p.other" }) << QStringList{ "Cannot uninstall component p.auto because it is added as auto "
                                                      "dependency to p.cli", "Components not uninstalled: p.auto." };
        QTest::newRow("remove, hidden virtual") << "tool" << base << QStringList{ "remove", "p.other", "p.virt" }
            << 1 << without({ "p.other" }) << QStringList{ "Cannot uninstall virtual component p.virt",
                                                           "Components not uninstalled: p.virt." };
        QTest::newRow("remove, several left") << "tool" << base
            << QStringList{ "remove", "p.nope", "p.other", "p.forced" } << 1 << without({ "p.other" })
            << QStringList{ "Components not uninstalled: p.nope, p.forced." };
        QTest::newRow("remove, nothing removable") << "tool" << base << QStringList{ "remove", "p.nope", "p.forced" }
            << 1 << whole << QStringList{ "Components not uninstalled: p.nope, p.forced." };
        QTest::newRow("update, unknown") << "tool" << QStringList{ "newer" }
            << QStringList{ "update", "p.core", "p.nope" } << 1 << newerCore()
            << QStringList{ "Cannot update component p.nope. Component is not installed.",
                            "Components not updated: p.nope." };
        QTest::newRow("update, not installed") << "tool" << QStringList{ "newer" }
            << QStringList{ "update", "p.core", "p.spare" } << 1 << newerCore()
            << QStringList{ "Components not updated: p.spare." };
        QTest::newRow("update, offered only by an unreadable repository") << "tool"
            << QStringList{ "newer", "unreadable" } << QStringList{ "update", "p.core", "p.extra" } << 1 << newerCore()
            << QStringList{ "Cannot update component p.extra. No repository that could be read offers it.",
                            "Components not updated: p.extra." };
        // p.tool is offered at the version that is installed, so there is nothing to do for it.
        // The unknown name still decides the outcome: the run fails with 1 instead of ending as
        // one without updates.
        QTest::newRow("update, nothing to update but a name left") << "tool" << QStringList{ "newer" }
            << QStringList{ "update", "p.tool", "p.nope" } << 1 << whole
            << QStringList{ "Components not updated: p.nope." };
    }

    // One rule for several names: an install or an offline build that
    // cannot take one of them does nothing and fails; a removal or an update
    // does the others, then fails naming what it left.
    void severalNames()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, repositories);
        QFETCH(QStringList, command);
        QFETCH(int, exitCode);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, said);

        QVERIFY(writeNamesProduct());
        const QString root = m_dir.filePath(QStringLiteral("names-") + rowFolderName());
        // Each installation holds a copy of the program.
        const auto removeRoot = qScopeGuard([&root] { QDir(root).removeRecursively(); });
        QStringList arguments{ QStringLiteral("--confirm-command") };
        if (program == QLatin1String("tool")) {
            QVERIFY(installNamesProduct(root));
        } else {
            // The name for an offline installer is passed for the install rows too, so that all
            // rows run by the installer share their arguments. It gives create-offline a place
            // below the root, where the check for a missing root would see it.
            arguments += QStringList{ QStringLiteral("--root"), root, QStringLiteral("--offline-installer-name"),
                QStringLiteral("offline") };
        }
        QStringList urls;
        for (const QString &repository : std::as_const(repositories)) {
            // The unreadable repository is a local port without a server. The addresses are joined
            // by commas below, so a readable repository and an unreadable one reach the program in
            // a single argument.
            urls.append(repository == QLatin1String("unreadable") ? QStringLiteral("http://127.0.0.1:1/none")
                : QUrl::fromLocalFile(path(QStringLiteral("names-repository-") + repository)).toString());
        }
        arguments += QStringList{ QStringLiteral("--set-temp-repository"), urls.join(QLatin1Char(',')) };

        const ProgramRun run = runProgram(program == QLatin1String("tool") ? root + QStringLiteral("/namestool")
                                                                            : path(QStringLiteral("names")),
            arguments + command);
        const QString text = output(run);
        QVERIFY2(run.exitCode == exitCode, qPrintable(text));
        QCOMPARE(recordedVersions(root), installed);
        // A refused selection must leave no trace, not even an empty target folder. For the rows
        // of the tool the comparison of the recorded versions covers this instead, since their
        // folder existed before.
        if (program == QLatin1String("installer"))
            QVERIFY2(!QFileInfo::exists(root), qPrintable(entriesOf(root).join(QLatin1Char(' '))));
        for (const QString &text : std::as_const(said))
            QVERIFY2(output(run).contains(text), qPrintable(output(run)));
        // Every refusal comes before the verdict, and no success is claimed.
        const qsizetype verdict = text.indexOf(QStringLiteral("Components not "));
        for (const QString &claim : { QStringLiteral("successfully"), QStringLiteral("Created installer") })
            QVERIFY2(!text.contains(claim), qPrintable(text));
        // A position below zero means that the run gave no such verdict, as for the refused
        // installs. Otherwise the row's first text has to come no later than the verdict. The two
        // positions are equal when that text is the verdict itself, so equality is allowed.
        QVERIFY2(verdict < 0 || text.indexOf(said.constFirst()) <= verdict, qPrintable(text));
    }

    // A name may be refused only if what holds it stays. Here the request itself removes the
    // holder, so the whole selection has to be worked out before a name is judged, and the order
    // in which the names are given must not matter.
    void removalSaysWhatItDoes()
    {
        QVERIFY(writeNamesProduct());
        const QString root = m_dir.filePath(QStringLiteral("names-dependants"));
        const auto removeRoot = qScopeGuard([&root] { QDir(root).removeRecursively(); });
        QVERIFY(installNamesProduct(root));
        const ProgramRun run = runProgram(root + QStringLiteral("/namestool"), { QStringLiteral("--confirm-command"),
            QStringLiteral("remove"), QStringLiteral("p.core"), QStringLiteral("p.auto") });
        // p.auto goes with p.cli, which goes with p.core: no word of a refusal.
        QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
        QVERIFY2(!output(run).contains(QStringLiteral("Warning")), qPrintable(output(run)));
        QCOMPARE(recordedVersions(root), (QStringList{ "p.extra 1.0", "p.forced 1.0", "p.other 1.0", "p.tool 1.0",
                                                       "p.virt 1.0" }));
    }

    void canceledUpdateWithAutomaticDependency_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QStringList>("installed");

        QTest::newRow("remove the automatic dependency") << QStringList{ "remove", "p.auto" }
            << QStringList{ "p.extra 1.0", "p.forced 1.0", "p.other 1.0", "p.tool 1.0", "p.virt 1.0" };
        // Naming p.core and p.cli restores what the canceled update took. p.auto is still
        // installed and follows p.cli, so the result has to be the full installation again, all at
        // version 1.0 from the base repository.
        QTest::newRow("install what the update removed") << QStringList{ "install", "p.core", "p.cli" }
            << QStringList{ "p.auto 1.0", "p.cli 1.0", "p.core 1.0", "p.extra 1.0", "p.forced 1.0", "p.other 1.0",
                            "p.tool 1.0", "p.virt 1.0" };
        QTest::newRow("purge") << QStringList{ "purge" } << QStringList();
    }

    // An update of p.core and p.cli canceled while p.cli 2.0 installs
    // leaves both removed and p.auto, which follows p.cli, installed: p.auto
    // can then be removed, goes with a purge, and installing the two again
    // brings the installation back whole.
    void canceledUpdateWithAutomaticDependency()
    {
        QFETCH(QStringList, command);
        QFETCH(QStringList, installed);

        QVERIFY(writeNamesProduct());
        const QString root = m_dir.filePath(QStringLiteral("canceled-") + rowFolderName());
        const auto removeRoot = qScopeGuard([&root] { QDir(root).removeRecursively(); });
        QVERIFY(installNamesProduct(root));
        const QString held = path(QStringLiteral("names-held"));
        const QString resume = path(QStringLiteral("names-resume"));
        // The rows share these two signal files, and both have to be gone before the update
        // starts. A leftover "held" would end the wait at once, and a leftover "resume" would let
        // the step pass without stopping.
        QFile::remove(held);
        QFile::remove(resume);
        // A program the cancel did not end goes on here.
        const auto resumed = qScopeGuard([&resume] { KarvoTest::writeFile(resume); });

        QProcess update;
        update.setProcessChannelMode(QProcess::MergedChannels);
        startAsFromShell(&update, root + QStringLiteral("/namestool"), { QStringLiteral("--confirm-command"),
            QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(path(QStringLiteral("names-repository-held"))).toString(), QStringLiteral("update"),
            QStringLiteral("p.core"), QStringLiteral("p.cli") });
        QString text;
        // Waits until the held step reports that it runs, or until the update has ended by itself.
        // The second look at the file tells these apart: an update that ended without reaching the
        // step is a failure, and the output gathered on the way is shown for it.
        QVERIFY2(QTest::qWaitFor([&] {
            text += QString::fromLocal8Bit(update.readAll());
            return QFileInfo::exists(held) || update.state() == QProcess::NotRunning;
        }, 120000) && QFileInfo::exists(held), qPrintable(text));
        // The signal comes while p.cli 2.0 is in the middle of its step, after p.core 2.0. The run
        // has to answer it by an orderly cancel with exit code 3, and not by dying from the
        // signal.
        QCOMPARE(::kill(pid_t(update.processId()), SIGTERM), 0);
        QVERIFY2(finishProgram(&update, &text, 120000) == 3, qPrintable(text));
        // The old versions were taken out before the new ones went in, and the cancel takes the
        // new ones back. So both p.core and p.cli are missing, while p.auto is still recorded
        // although p.cli, which it follows, is gone.
        QCOMPARE(recordedVersions(root), (QStringList{ "p.auto 1.0", "p.extra 1.0", "p.forced 1.0", "p.other 1.0",
                                                       "p.tool 1.0", "p.virt 1.0" }));

        const ProgramRun run = runProgram(root + QStringLiteral("/namestool"), QStringList{
            QStringLiteral("--confirm-command"), QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(path(QStringLiteral("names-repository-base"))).toString() } + command);
        QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
        QVERIFY2(!output(run).contains(QStringLiteral("Warning")), qPrintable(output(run)));
        QCOMPARE(recordedVersions(root), installed);
        // The names on disk are compared with the recorded versions stripped of their number,
        // "p.tool 1.0" becoming "p.tool". The list is copied first because the replacement changes
        // the list it is called on.
        QCOMPARE(namesOnDisk(root), QStringList(installed).replaceInStrings(QStringLiteral(" 1.0"), QString()));
    }

    // An absolute name would lead out of the target folder. The run has to refuse it before it
    // makes anything, so neither the target nor the folder named in the path may exist afterwards.
    void offlineInstallerAtAnAbsolutePath()
    {
        QVERIFY(writeNamesProduct());
        const QString root = m_dir.filePath(QStringLiteral("offline-root"));
        const QString absolute = m_dir.filePath(QStringLiteral("elsewhere/offline"));
        const ProgramRun run = runProgram(path(QStringLiteral("names")), { QStringLiteral("--root"), root,
            QStringLiteral("--offline-installer-name"), absolute, QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(path(QStringLiteral("names-repository-base"))).toString(),
            QStringLiteral("--confirm-command"), QStringLiteral("create-offline"), QStringLiteral("p.core") });
        QVERIFY2(run.exitCode == 1, qPrintable(output(run)));
        QVERIFY2(output(run).contains(QStringLiteral("Cannot create the offline installer at \"%1\": the "
            "installer's name is an absolute path.").arg(absolute)), qPrintable(output(run)));
        QVERIFY(!QFileInfo::exists(root));
        QVERIFY(!QFileInfo::exists(QFileInfo(absolute).path()));
    }

private:
    // Installers, repositories and the packages that several tests share lie directly in the
    // temporary folder. Their names must therefore differ across the whole class and not just
    // within one test.
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // A fresh installation by the named installer, in a folder named after
    // the running test row; empty when the installation failed.
    // Every entry below the folder by its path from it: its type, mode,
    // size and change time, and a regular file's MD5 sum. Nothing is
    // opened but regular files.
    static QMap<QString, QByteArray> stateBelow(const QString &folder)
    {
        QMap<QString, QByteArray> entries;
        // Hidden and system entries are asked for explicitly. Without the latter, FIFOs and links
        // that lead nowhere would be left out, and these are what some tests put in place of the
        // record. Links to folders are not followed.
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat status {};
            // Describes a link itself and not what it points to, so a record linked to a device
            // stays a link in the snapshot. An entry that vanished between listing and looking is
            // noted instead of being dropped.
            if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
                entries.insert(path.mid(folder.size()), "gone");
                continue;
            }
            // The mode is written in octal with the type bits, so a plain file of mode 0644 begins
            // with "100644" and a FIFO differs from it in its first digits. The nanoseconds are
            // not padded, which is enough because the text is only compared for equality.
            QByteArray state = QByteArray::number(status.st_mode, 8) + ' ' + QByteArray::number(qint64(status.st_size))
                + ' ' + QByteArray::number(qint64(status.st_mtim.tv_sec)) + '.'
                + QByteArray::number(qint64(status.st_mtim.tv_nsec));
            // Files of 16 MiB or more are compared by mode, size and time alone. This keeps the
            // record of more than 256 MiB from being read for each of the commands it is tested
            // with.
            if (S_ISREG(status.st_mode) && status.st_size < 16 * 1024 * 1024) {
                QFile file(path);
                state += ' ' + (file.open(QIODevice::ReadOnly)
                    ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex() : "unreadable");
            }
            entries.insert(path.mid(folder.size()), state);
        }
        return entries;
    }

    // core 1.0, cli 1.0 that needs core 1.0 exactly and gui 1.0 that needs
    // any core, installed from a repository of their own into the folder
    // named by the prefix and "-root"; empty when the installation failed.
    QString installedWithExactDependency(const QString &prefix)
    {
        const QString packages = prefix + QStringLiteral("-packages-1");
        const QString repository = prefix + QStringLiteral("-repository-1");
        if (!writeVersionedPackage(packages, QStringLiteral("core"), "1.0")
                || !writeVersionedPackage(packages, QStringLiteral("cli"), "1.0", "<Dependencies>core:1.0</Dependencies>")
                || !writeVersionedPackage(packages, QStringLiteral("gui"), "1.0", "<Dependencies>core</Dependencies>")) {
            return QString();
        }
        KarvoTest::generateRepository(packages, repository);
        const QString root = prefix + QStringLiteral("-root");
        // Only gui and cli are named; core comes as their dependency and not by request. Version
        // 1.0 of core satisfies both the exact requirement and the open one.
        const ProgramRun run = runProgram(path(QStringLiteral("removing")), { QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(repository).toString(), QStringLiteral("--root"), root,
            QStringLiteral("--confirm-command"), QStringLiteral("install"), QStringLiteral("gui"), QStringLiteral("cli") });
        if (run.exitCode != 0) {
            // The callers check merely that the returned path is not empty, so the output of a
            // failed installation is printed here, where it is still at hand.
            qWarning().noquote() << output(run);
            return QString();
        }
        return root;
    }

    // The running row's tag as a folder name: a run refuses a target with a comma.
    static QString rowFolderName()
    {
        // A run of other characters becomes a single dash, so "install, unknown" gives
        // "install-unknown". Two tags that differ only in punctuation would share a folder, so the
        // tags have to differ in letters or digits.
        static const QRegularExpression other(QStringLiteral("[^A-Za-z0-9]+"));
        return QString::fromLatin1(QTest::currentDataTag()).replace(other, QStringLiteral("-"));
    }

    // The product of the several-names rows, written once: its installer
    // "names", and the repositories "names-repository-" and base (p.core,
    // p.cli that needs it, p.auto that follows p.cli, the hidden virtual
    // p.virt that p.tool needs, the forced p.forced, p.other and p.spare),
    // extra (p.extra alone), newer (p.core and p.other 2.0) and held (p.core
    // 2.0, and p.cli 2.0 whose step waits until the file "names-resume"
    // exists, once it has made "names-held").
    bool writeNamesProduct()
    {
        // The installer file marks the product as written. Tests call this first and can run in
        // any order or alone, and the packages and repositories are built only by the one that
        // comes first.
        if (QFileInfo::exists(path(QStringLiteral("names"))))
            return true;
        const QMap<QString, QByteArray> packages{ { "p.core", "" }, { "p.cli", "<Dependencies>p.core</Dependencies>" },
            { "p.auto", "<AutoDependOn>p.cli</AutoDependOn>" }, { "p.virt", "<Virtual>true</Virtual>" },
            { "p.tool", "<Dependencies>p.virt</Dependencies>" },
            { "p.forced", "<ForcedInstallation>true</ForcedInstallation>" }, { "p.other", "" }, { "p.spare", "" } };
        const QString base = path(QStringLiteral("names-packages-base"));
        const QString newer = path(QStringLiteral("names-packages-newer"));
        const QString held = path(QStringLiteral("names-packages-held"));
        for (auto it = packages.cbegin(); it != packages.cend(); ++it) {
            if (!KarvoTest::writeSourcePackage(base, it.key(), it.value()))
                return false;
            // The newer repository holds all the packages and raises only two of them. The others
            // stay at 1.0, so an update that names one of those finds it offered but has nothing
            // to install.
            const bool updated = it.key() == QLatin1String("p.core") || it.key() == QLatin1String("p.other");
            if (!writeVersionedPackage(newer, it.key(), updated ? "2.0" : "1.0", it.value()))
                return false;
        }
        // The text passes through three readers, this source, the script and the shell, which is
        // why the quotes are escaped several times. The shell gets the two paths as "$0" and "$1":
        // it creates the first as a sign that it runs, then looks for the second in short
        // intervals.
        const QByteArray hold = "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.createOperations();\n"
            "    component.addOperation(\"Execute\", \"/bin/sh\", \"-c\", "
            "\"touch \\\"$0\\\"; while [ ! -e \\\"$1\\\" ]; do sleep 0.05; done\", \""
            + path(QStringLiteral("names-held")).toUtf8() + "\", \"" + path(QStringLiteral("names-resume")).toUtf8()
            + "\");\n}\n";
        // p.cli needs a script, which writeVersionedPackage does not take, so its version is
        // raised here in a separate step after the package is written. The repository is generated
        // after that, since it has to be built from the finished package.xml.
        if (!writeVersionedPackage(held, QStringLiteral("p.core"), "2.0")
                || !KarvoTest::writeSourcePackage(held, QStringLiteral("p.cli"),
                       "<Dependencies>p.core</Dependencies><Script>hold.qs</Script>", { { QStringLiteral("hold.qs"), hold } })
                || !KarvoTest::writeFile(held + QStringLiteral("/p.cli/meta/package.xml"),
                       KarvoTest::readFile(held + QStringLiteral("/p.cli/meta/package.xml"))
                           .replace("<Version>1.0</Version>", "<Version>2.0</Version>"))
                || !KarvoTest::writeSourcePackage(path(QStringLiteral("names-packages-extra")),
                       QStringLiteral("p.extra"))) {
            return false;
        }
        // The base packages are not in this list because building the installer produces their
        // repository along with it. That one comes out as "repository-names" and is renamed at the
        // end to follow the pattern of the others.
        for (const char *name : { "newer", "held", "extra" }) {
            KarvoTest::generateRepository(path(QStringLiteral("names-packages-") + QLatin1String(name)),
                path(QStringLiteral("names-repository-") + QLatin1String(name)));
        }
        if (!buildInstaller(m_dir.path(), QStringLiteral("names"),
                exampleConfig().replace(QStringLiteral("commandtool"), QStringLiteral("namestool")), base)) {
            return false;
        }
        return QFile::rename(path(QStringLiteral("repository-names")), path(QStringLiteral("names-repository-base")));
    }

    // p.core, p.cli, p.tool, p.other and p.extra with what they bring along.
    bool installNamesProduct(const QString &root)
    {
        // Both repositories are given because p.extra exists only in the second. p.auto, p.virt
        // and p.forced are not named and come through their own rules, and p.spare is left out on
        // purpose, so that rows have a known name that is not installed.
        const ProgramRun run = runProgram(path(QStringLiteral("names")), { QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(path(QStringLiteral("names-repository-base"))).toString() + QLatin1Char(',')
                + QUrl::fromLocalFile(path(QStringLiteral("names-repository-extra"))).toString(),
            QStringLiteral("--root"), root, QStringLiteral("--confirm-command"), QStringLiteral("install"),
            QStringLiteral("p.core"), QStringLiteral("p.cli"), QStringLiteral("p.tool"), QStringLiteral("p.other"),
            QStringLiteral("p.extra") });
        if (run.exitCode != 0)
            qWarning().noquote() << output(run);
        return run.exitCode == 0;
    }

    QString installed(const QString &installer)
    {
        // The folder is named after the test function and its row,
        // "purgeRemovesTheTool-dotted-name" for example, so each row gets a new one. Spaces become
        // dashes. A failed installation prints its output and gives an empty string, which callers
        // must check before they build paths from it.
        const QString root = m_dir.filePath(QStringLiteral("%1-%2").arg(QLatin1String(QTest::currentTestFunction()),
            QLatin1String(QTest::currentDataTag())).replace(QLatin1Char(' '), QLatin1Char('-')));
        const ProgramRun run = installExample(path(installer), root);
        if (run.exitCode != 0) {
            qWarning().noquote() << output(run);
            return QString();
        }
        return root;
    }

    // Runs the program in a mount namespace of its own once the shell
    // command setup ran on the folder ("$0"); the files below the folder
    // then follow a marker line on standard output, each after the MD5 sum
    // of its contents.
    static ProgramRun runMounted(const QString &folder, const QString &setup, const QString &program,
        const QStringList &arguments)
    {
        // The setup and the program are joined by "&&", so a failed setup keeps the program from
        // running, and its status becomes the run's exit code. The status is saved before the
        // marker and the listing are printed, since they would replace it. The listing has to be
        // made here because the mounts end with this shell, and private propagation keeps them
        // from the rest of the system.
        return runProgram(QStringLiteral("unshare"), QStringList{ QStringLiteral("--mount"),
            QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
            QStringLiteral("-c"), setup + QStringLiteral(" && \"$@\"; code=$?; echo '%1'; "
            "find \"$0\" -mindepth 1 -type f -exec md5sum {} +; exit $code").arg(scLeftMarker), folder, program }
            + arguments);
    }

    // The files that were below the mounted folder, by their paths from it,
    // with the MD5 sums of their contents.
    static QMap<QString, QByteArray> leftBelowMount(const ProgramRun &run, const QString &folder)
    {
        QMap<QString, QByteArray> files;
        // Takes what follows the last marker. When there is none, the position is -1 and the text
        // is not a listing, so lines are accepted below only if they name a path in the folder.
        const QStringList lines = outputLines(run.out.mid(run.out.lastIndexOf(scLeftMarker) + scLeftMarker.size()));
        for (const QString &line : lines) {
            // The sum, two spaces, the path.
            const QString path = line.mid(34);
            // A line has 32 characters of sum and two before the path, which therefore starts at
            // position 34. The folder is cut off but its slash stays, so a key reads
            // "/mnt/precious.txt", in the form the tests compare with.
            if (path.startsWith(folder + QLatin1Char('/')))
                files.insert(path.mid(folder.size()), line.left(32).toLatin1());
        }
        return files;
    }

    // Owns nearly all that the tests write: installers, repositories, installations and the
    // redirected home folder. It is deleted with the test object, so nothing made below it may be
    // needed after the class has finished.
    QTemporaryDir m_dir;
    QString m_home;
    // Stays empty when the probe in initTestCase could mount. The tests ask whether it is empty
    // before they do anything else, so a machine without that right skips them instead of failing.
    QString m_noMount;
    QStringList m_asNobody;
    QString m_noNobody;
};

KARVO_TEST(tst_MaintenanceRuns)

#include "tst_maintenanceruns.moc"
