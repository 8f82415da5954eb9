/*
 * Runs the example's builder as a separate program and judges it by its exit code, its output and
 * the files it leaves. initTestCase prepares two sets of packages, one at 1.0.0 with the manual
 * and one at 1.1.0 without it, and builds a reference repository from the second. The tests build
 * from either set and compare the result with that reference or with a snapshot taken before the
 * run. Each test has its own temporary folder inside m_dir, so a listing of that folder also shows
 * anything a run left behind.
 */
#include "exampleinstaller.h"
#include "fixturefiles.h"
#include "testregistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

const QString scBuilder = QStringLiteral(TOLVANE_BINARY_DIR "/example/examplebuilder");
const QString scTemplate = QStringLiteral(TOLVANE_INSTALLER_TEMPLATE);

// The builder's arguments that write the repository and the installer from
// the example's configuration and the packages.
QStringList builderArguments(const QString &packages, const QString &repository, const QString &installer)
{
    // The order is the builder's command line: configuration 0, packages 1, template 2, repository
    // 3, installer 4. badInputChangesNothing replaces an argument by its index, so a change of
    // order here must be made in its rows too.
    return { scExample + QStringLiteral("/config/config.xml"), packages, scTemplate, repository, installer };
}

// Each component of a catalogue with its version, "name version".
QStringList catalogueEntries(const QString &catalogue)
{
    QFile file(catalogue);
    // An entry that no test expects makes a missing catalogue fail the comparison with a readable
    // word in place of an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return { QStringLiteral("unreadable") };
    QStringList entries;
    QString name;
    QXmlStreamReader reader(&file);
    // The reader is also at its end after a parse error, so a damaged catalogue gives the entries
    // read up to the damage and the loop still ends.
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // A name is held until the next Version element completes the entry, so this relies on
        // Name coming before Version within a component. For example, Name "org.tolvane.manual"
        // followed by Version "1.0.0" gives "org.tolvane.manual 1.0.0".
        if (reader.name() == QLatin1String("Name"))
            name = reader.readElementText();
        else if (reader.name() == QLatin1String("Version"))
            entries.append(name + QLatin1Char(' ') + reader.readElementText());
    }
    return entries;
}

// The paths below a folder, a folder's with "/" after it.
QStringList namesBelow(const QString &folder)
{
    // Just the paths are kept, not the contents. Tests that compare two separate builds this way
    // check the archives through checksumsHold.
    QStringList names = entriesBelow(folder).keys();
    names.sort();
    return names;
}

// Whether each archive's checksum file holds its checksum.
bool checksumsHold(const QString &repository)
{
    // Files are looked up by path in one map, so that each checksum file can find its archive. A
    // folder without a checksum file gives true, which is why the callers compare the names with
    // the reference first.
    const QMap<QString, QByteArray> files = filesBelow(repository);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!it.key().endsWith(QLatin1String(".sha1")))
            continue;
        // Five characters are the length of ".sha1": "1.0.0bin.7z.sha1" leads to "1.0.0bin.7z". An
        // archive that is not there gives an empty value and fails below, as does an empty
        // archive.
        const QByteArray archive = files.value(it.key().chopped(5));
        // The stored value must be the bare lower-case hexadecimal digest. A line break or a file
        // name after it would make the comparison fail.
        if (archive.isEmpty() || QCryptographicHash::hash(archive, QCryptographicHash::Sha1).toHex() != it.value())
            return false;
    }
    return true;
}

} // namespace

// The example's builder writes its repository and installer; a folder of
// the author's given as the repository stays as it was, and its own earlier
// output is rebuilt beside it and put in its place whole.
class tst_ExampleBuilder : public QObject
{
    Q_OBJECT

private:
    // A copy of the example's packages in the test's folder, with the
    // manual left out and the application at version 1.1.0 when
    // changed.
    QString copyPackages(const QString &name, bool changed = false)
    {
        // Returns the path of the copy, or an empty string when a step fails, which initTestCase
        // checks before it uses the path.
        const QString packages = m_dir.filePath(name);
        if (!copyContents(scExample + QStringLiteral("/packages"), packages))
            return QString();
        if (changed) {
            QDir(packages + QStringLiteral("/org.tolvane.manual")).removeRecursively();
            const QString meta = packages + QStringLiteral("/org.tolvane.example/meta/package.xml");
            QByteArray xml = KarvoTest::readFile(meta);
            // Replacing text that is not there changes nothing and reports nothing. Should the
            // example's version move on from 1.0.0, it is the catalogue check in initTestCase that
            // fails.
            xml.replace("<Version>1.0.0</Version>", "<Version>1.1.0</Version>");
            if (!KarvoTest::writeFile(meta, xml))
                return QString();
        }
        return packages;
    }

private slots:
    // Runs once before the tests, and a failure here keeps them from running. The order matters:
    // the reference is built from the changed packages, so these must be copied first.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_packages = copyPackages(QStringLiteral("packages"));
        QVERIFY(!m_packages.isEmpty());
        m_changedPackages = copyPackages(QStringLiteral("changed"), true);
        QVERIFY(!m_changedPackages.isEmpty());
        m_reference = m_dir.filePath(QStringLiteral("reference"));
        const ProgramRun run = runProgram(scBuilder, builderArguments(m_changedPackages, m_reference,
                                                                      m_dir.filePath(QStringLiteral("installer"))));
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
        // Proves that the changed set really differs: a single entry shows that the manual is
        // gone, and 1.1.0 that the version was replaced. Without this, rebuildsOwnOutput could not
        // tell a new repository from an old one.
        QCOMPARE(catalogueEntries(m_reference + QStringLiteral("/Updates.xml")),
                 QStringList(QStringLiteral("org.tolvane.example 1.1.0")));
    }

    // A missing or empty folder is built, readable by every user as a
    // served repository must be.
    void builds_data()
    {
        // The path is relative to the test's own folder. "parent/missing" has a parent that does
        // not exist either, so the builder has to make both levels.
        QTest::addColumn<QString>("repository");
        QTest::addColumn<bool>("emptyFolder");

        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("missing parent") << "parent/missing" << false;
        QTest::newRow("empty") << "empty" << true;
    }

    // The names are compared with the reference built from the same packages, and the contents are
    // then checked through the checksums that the repository carries itself.
    void builds()
    {
        QFETCH(QString, repository);
        QFETCH(bool, emptyFolder);

        QTemporaryDir dir(m_dir.filePath(QStringLiteral("builds-XXXXXX")));
        const QString path = dir.filePath(repository);
        if (emptyFolder)
            QVERIFY(QDir().mkpath(path));
        const QString installer = dir.filePath(QStringLiteral("installer"));
        const ProgramRun run = runProgram(scBuilder, builderArguments(m_changedPackages, path, installer));
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
        QCOMPARE(namesBelow(path), namesBelow(m_reference));
        QVERIFY(checksumsHold(path));
        // A folder made for its owner alone, as QTemporaryDir makes them, would pass the checks
        // above and fail here.
        QVERIFY(QFileInfo(path).permissions().testFlag(QFileDevice::ReadOther));
        QVERIFY(QFileInfo(installer).isExecutable());
        // Nothing else is left beside them.
        QStringList beside { QStringLiteral("installer"), repository.section(QLatin1Char('/'), 0, 0) };
        // The list holds the first part of the repository's path, so "parent/missing" is expected
        // as "parent". Sorting is needed because the row decides the order: "empty" comes before
        // "installer", but "missing" and "parent" come after it.
        beside.sort();
        QCOMPARE(entriesOf(dir.path()), beside);
    }

    // A folder that is not a repository the builder made is refused before
    // anything is written, and stays as it was: the author's packages given
    // in place of the repository, its own output with a file of the
    // author's added, a plain file, a link.
    void refusesForeign_data()
    {
        QTest::addColumn<QString>("kind");

        QTest::newRow("the packages folder") << "packages";
        QTest::newRow("a folder of notes") << "notes";
        QTest::newRow("its own output with a file added") << "output with a file";
        QTest::newRow("a file") << "file";
        QTest::newRow("a link to its own output") << "link";
    }

    // The kind selects how the folder at the repository's path is prepared. The builder then gets
    // valid packages, configuration and template, so that the repository's path is the one reason
    // left for it to refuse.
    void refusesForeign()
    {
        QFETCH(QString, kind);

        QTemporaryDir dir(m_dir.filePath(QStringLiteral("foreign-XXXXXX")));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        if (kind == QLatin1String("packages")) {
            QVERIFY(copyContents(m_packages, repository));
        } else if (kind == QLatin1String("notes")) {
            QVERIFY(KarvoTest::writeFile(repository + QStringLiteral("/notes.txt"), "notes"));
        } else if (kind == QLatin1String("file")) {
            QVERIFY(KarvoTest::writeFile(repository, "a file"));
        } else if (kind == QLatin1String("link")) {
            // The link's target lies inside the test's folder, so the snapshot below covers the
            // built repository behind the link as well as the link.
            QVERIFY(copyContents(m_reference, dir.filePath(QStringLiteral("built"))));
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("built")), repository));
        } else {
            // What remains is "output with a file": a complete repository from the builder with
            // one file more. It shows that the presence of the builder's own files is not enough
            // for the folder to be replaced.
            QVERIFY(copyContents(m_reference, repository));
            QVERIFY(KarvoTest::writeFile(repository + QStringLiteral("/index.html"), "mine"));
        }
        // The snapshot is of the whole test folder, taken before an installer exists. Comparing it
        // after the run therefore shows three things: the repository is unchanged, no installer
        // was written, and no working folder was left beside them.
        const QMap<QString, QByteArray> before = entriesBelow(dir.path());

        const QString installer = dir.filePath(QStringLiteral("installer"));
        const ProgramRun run = runProgram(scBuilder, builderArguments(m_packages, repository, installer));
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("Cannot build the repository in \"%1\":").arg(repository)),
                 qPrintable(output(run)));
        QCOMPARE(entriesBelow(dir.path()), before);
    }

    // Its own earlier output is rebuilt in place: the new repository is
    // written beside it and put in its place whole, so that the folder is
    // the old repository until then, and the new one after.
    void rebuildsOwnOutput()
    {
        QTemporaryDir dir(m_dir.filePath(QStringLiteral("rebuild-XXXXXX")));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const QString installer = dir.filePath(QStringLiteral("installer"));
        const ProgramRun run = runProgram(scBuilder, builderArguments(m_packages, repository, installer));
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
        // Paths and contents, to compare with while the second build is held. This build uses the
        // unchanged packages, so the first state has 1.0.0 and the manual, and the later one has
        // neither.
        const QMap<QString, QByteArray> first = entriesBelow(repository);
        QCOMPARE(catalogueEntries(repository + QStringLiteral("/Updates.xml")),
                 (QStringList { QStringLiteral("org.tolvane.example 1.0.0"),
                                QStringLiteral("org.tolvane.manual 1.0.0") }));

        // Held at its first new archive, the build has not touched the
        // served folder.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"),
                           QStringLiteral(TOLVANE_BINARY_DIR "/tests/testlib/fsshim/libfsshim.so"));
        // The test and the preloaded library talk through two files: the test waits for "paused"
        // to appear while the builder is held, and writes "resume" to let it go on. Both lie in
        // the test's folder, beside the repository and not in it, so they do not disturb the
        // comparisons of its contents.
        environment.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_CREATE"), QStringLiteral("tmp-*"));
        environment.insert(QStringLiteral("TOLVANE_SHIM_PAUSED"), dir.filePath(QStringLiteral("paused")));
        environment.insert(QStringLiteral("TOLVANE_SHIM_RESUME"), dir.filePath(QStringLiteral("resume")));
        // The process is driven by hand here because the test has to look at the repository while
        // the builder is still running, and runProgram returns its result after the run.
        QProcess builder;
        builder.setProcessEnvironment(environment);
        builder.start(scBuilder, builderArguments(m_changedPackages, repository, installer));
        QElapsedTimer waited;
        waited.start();
        // Waiting ten milliseconds for the builder's end is also the pause between two looks at
        // the file. The loop stops when the builder is held, when it ends without being held, or
        // after a minute; the check that follows tells the first case from the others.
        while (!QFileInfo::exists(dir.filePath(QStringLiteral("paused"))) && !builder.waitForFinished(10)
               && waited.elapsed() < 60000) {
        }
        QVERIFY2(QFileInfo::exists(dir.filePath(QStringLiteral("paused"))), builder.readAll().constData());
        // Contents are compared as well as names, so a file rewritten in place would be noticed
        // even if its name stayed the same.
        QCOMPARE(entriesBelow(repository), first);
        QVERIFY(KarvoTest::writeFile(dir.filePath(QStringLiteral("resume"))));
        QVERIFY(builder.waitForFinished(120000));
        QVERIFY2(builder.exitCode() == 0, builder.readAll().constData());

        // Equal names show that the manual's files are gone: the reference was built from the
        // packages without it, so a file carried over from the first build would be one too many.
        QCOMPARE(namesBelow(repository), namesBelow(m_reference));
        QCOMPARE(catalogueEntries(repository + QStringLiteral("/Updates.xml")),
                 QStringList(QStringLiteral("org.tolvane.example 1.1.0")));
        QVERIFY(checksumsHold(repository));
        // Nothing of the old one is left beside it.
        QCOMPARE(entriesOf(dir.path()), (QStringList { QStringLiteral("installer"), QStringLiteral("paused"),
                                                       QStringLiteral("repository"), QStringLiteral("resume") }));
    }

    // The number is the index in builderArguments of the argument to replace, and the text is the
    // name put in its place, taken within the test's folder. The names "pakcages" and
    // "no-template" exist nowhere there, while the test writes "broken.xml" itself.
    void badInputChangesNothing_data()
    {
        QTest::addColumn<int>("argument");
        QTest::addColumn<QString>("given");

        QTest::newRow("mistyped packages folder") << 1 << "pakcages";
        QTest::newRow("broken configuration") << 0 << "broken.xml";
        QTest::newRow("missing template") << 2 << "no-template";
    }

    // A build whose input is wrong fails before either output changes: the
    // repository and the installer of the last build stay as they were.
    void badInputChangesNothing()
    {
        QFETCH(int, argument);
        QFETCH(QString, given);

        QTemporaryDir dir(m_dir.filePath(QStringLiteral("bad-XXXXXX")));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const QString installer = dir.filePath(QStringLiteral("installer"));
        const ProgramRun first = runProgram(scBuilder, builderArguments(m_packages, repository, installer));
        QVERIFY2(first.finished && first.exitCode == 0, qPrintable(output(first)));
        const QMap<QString, QByteArray> before = entriesBelow(repository);
        // fileHash gives an empty result for a file it cannot read, and two of these would compare
        // equal. The listing at the end of the test makes sure that the installer is still there.
        const QByteArray installerHash = fileHash(installer);
        // The Name element is closed by the wrong tag, so the file exists and can be opened but is
        // not well-formed XML.
        QVERIFY(KarvoTest::writeFile(dir.filePath(QStringLiteral("broken.xml")), "<Installer><Name>x</Installer>"));

        // The changed packages make a build that went ahead visible: it would put 1.1.0 where the
        // snapshot has 1.0.0. With the same packages as before, a rebuild could pass unnoticed.
        QStringList arguments = builderArguments(m_changedPackages, repository, installer);
        arguments[argument] = dir.filePath(given);
        const ProgramRun run = runProgram(scBuilder, arguments);
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode != 0, qPrintable(output(run)));
        QCOMPARE(entriesBelow(repository), before);
        QCOMPARE(fileHash(installer), installerHash);
        QCOMPARE(entriesOf(dir.path()), (QStringList{ QStringLiteral("broken.xml"), QStringLiteral("installer"),
                                                      QStringLiteral("repository") }));
    }

    // The example product is one to copy: its application greets with the
    // text its script's operation wrote, and it installs and goes without
    // a warning, also at the highest verbosity.
    void exampleRunsQuietly()
    {
        QTemporaryDir dir(m_dir.filePath(QStringLiteral("quiet-XXXXXX")));
        const QString target = dir.filePath(QStringLiteral("target"));
        // The cache is kept in the test's folder, so that a run neither uses nor leaves a cache
        // elsewhere. The same options serve the installation and the removal.
        const QStringList verbose = { QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("--cache-path"),
            dir.filePath(QStringLiteral("cache")) };
        ProgramRun run = runProgram(QStringLiteral(TOLVANE_BINARY_DIR "/example/tolvane-example-installer"),
            verbose + exampleInstallArguments(target));
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
        QVERIFY2(!output(run).contains(QLatin1String("Warning")), qPrintable(output(run)));

        run = runProgram(target + QStringLiteral("/bin/hello"), {});
        QCOMPARE(run.out, QStringLiteral("Hello from the Tolvane example.\n"));

        // The maintenance tool is started from the folder it has to remove, so the last check also
        // covers the tool's own file.
        run = runProgram(target + QStringLiteral("/maintenancetool"), verbose + QStringList{
            QStringLiteral("--confirm-command"), QStringLiteral("purge") });
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
        QVERIFY2(!output(run).contains(QLatin1String("Warning")), qPrintable(output(run)));
        QVERIFY(!QFileInfo::exists(target));
    }

    // By default the builder says one line per component and one per
    // output; -v adds the details of every step.
    void saysWhatItDid_data()
    {
        QTest::addColumn<bool>("verbose");

        QTest::newRow("default") << false;
        QTest::newRow("-v") << true;
    }

    // Both rows expect the same four lines on standard output, in this order. The details that -v
    // adds go to standard error, which has to be empty without it, so that a script can read the
    // output in either case.
    void saysWhatItDid()
    {
        QFETCH(bool, verbose);

        QTemporaryDir dir(m_dir.filePath(QStringLiteral("says-XXXXXX")));
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const QString installer = dir.filePath(QStringLiteral("installer"));
        QStringList arguments = builderArguments(m_packages, repository, installer);
        if (verbose)
            arguments.prepend(QStringLiteral("-v"));
        const ProgramRun run = runProgram(scBuilder, arguments);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
        QCOMPARE(outputLines(run.out), (QStringList{ QStringLiteral("Component org.tolvane.example 1.0.0: 1.0.0bin.7z"),
            QStringLiteral("Component org.tolvane.manual 1.0.0: 1.0.0doc.7z"), QStringLiteral("Repository: ") + repository,
            QStringLiteral("Online installer: ") + installer }));
        if (verbose)
            QVERIFY2(run.err.contains(QStringLiteral("Read dom element: <Name>Tolvane Example</Name>.")), qPrintable(run.err));
        else
            QCOMPARE(run.err, QString());
    }

    // A mistake in the product fails the build with one message that names
    // its file, and nothing is written; config.xml is read before any
    // archive is made.
    void reportsMistakes_data()
    {
        // Each row is one edit of a copy of the example: the first occurrence text "from" becomes
        // "to" in the named file. An empty "from" means that the file is removed, and "%1" in the
        // message stands for the file's full path.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<QString>("message");

        const QString config = QStringLiteral("config/config.xml");
        const QString application = QStringLiteral("packages/org.tolvane.example/meta/");
        const QString manual = QStringLiteral("packages/org.tolvane.manual/meta/");
        QTest::newRow("config.xml, a mistyped tag") << config << QByteArray("</Title>") << QByteArray("</Titel>")
            << "Error in %1, line 5, column";
        QTest::newRow("config.xml, an unknown element") << config << QByteArray("<Publisher>Tolvane</Publisher>")
            << QByteArray("<Publischer>Tolvane</Publischer>") << "Unexpected element \"Publischer\".";
        QTest::newRow("config.xml without a version") << config << QByteArray("<Version>1.0.0</Version>")
            << QByteArray() << "Missing or empty <Version> tag in %1.";
        QTest::newRow("package.xml, a mistyped tag") << application + QStringLiteral("package.xml")
            << QByteArray("</Description>") << QByteArray("</Descripton>")
            << "Component package description in \"%1\" is invalid.";
        QTest::newRow("package.xml, a bad version") << application + QStringLiteral("package.xml")
            << QByteArray("<Version>1.0.0</Version>") << QByteArray("<Version>1.0/0</Version>")
            << "Component version for \"%1\" is invalid!";
        // Both elements are valid alone; the row adds Virtual next to the Default that the manual
        // already has, so the mistake lies in their combination.
        QTest::newRow("package.xml, Default with Virtual") << manual + QStringLiteral("package.xml")
            << QByteArray("<Default>true</Default>") << QByteArray("<Default>true</Default><Virtual>true</Virtual>")
            << "mutually exclusive in file \"%1\".";
        QTest::newRow("a script's syntax error") << application + QStringLiteral("installscript.qs")
            << QByteArray("function Component()") << QByteArray("function Component(")
            << "Exception while loading component script at \"%1\"";
        QTest::newRow("a missing licence") << manual + QStringLiteral("license.txt") << QByteArray() << QByteArray()
            << "Cannot find any license matching \"license.txt\" while copying license of \"org.tolvane.manual\".";
    }

    void reportsMistakes()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(QString, message);

        QTemporaryDir dir(m_dir.filePath(QStringLiteral("mistake-XXXXXX")));
        // The whole product is copied, so the edit never touches the example's own files, and the
        // paths in the messages lead into this copy.
        const QString product = dir.filePath(QStringLiteral("product"));
        QVERIFY(copyContents(scExample + QStringLiteral("/config"), product + QStringLiteral("/config")));
        QVERIFY(copyContents(scExample + QStringLiteral("/packages"), product + QStringLiteral("/packages")));
        const QString path = product + QLatin1Char('/') + file;
        if (from.isEmpty()) {
            QVERIFY(QFile::remove(path));
        } else {
            QByteArray content = KarvoTest::readFile(path);
            // Without this check, text that has changed in the example would leave the file as it
            // was, and the test would fail later on a build that rightly succeeds.
            QVERIFY(content.contains(from));
            QVERIFY(KarvoTest::writeFile(path, content.replace(from, to)));
        }
        // Some messages have no place for the path, and QString::arg warns when there is no place
        // marker to fill.
        if (message.contains(QLatin1String("%1")))
            message = message.arg(path);

        // The second pass runs in the same folder as the first, which is possible because the
        // first must leave nothing there. It shows that -v neither repeats the message nor changes
        // the exit code.
        for (const bool verbose : { false, true }) {
            QStringList arguments = { product + QStringLiteral("/config/config.xml"), product + QStringLiteral("/packages"),
                scTemplate, dir.filePath(QStringLiteral("repository")), dir.filePath(QStringLiteral("installer")) };
            if (verbose)
                arguments.prepend(QStringLiteral("-v"));
            const ProgramRun run = runProgram(scBuilder, arguments);
            QVERIFY(run.finished);
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.out, QString());
            QVERIFY2(run.err.count(message) == 1, qPrintable(message + QStringLiteral(" once in:\n") + run.err));
            QVERIFY2(run.err.contains(QFileInfo(file).fileName()), qPrintable(run.err));
            // Without -v the message is the one line on standard error. Scripts are excepted, as
            // their errors may take more lines.
            if (!verbose)
                QVERIFY2(outputLines(run.err).size() == 1 || file.endsWith(QLatin1String(".qs")), qPrintable(run.err));
            // A mistake in the configuration has to be found before the work on archives starts,
            // so no trace of compression may appear, even with -v.
            if (file == QLatin1String("config/config.xml"))
                QVERIFY2(!run.err.contains(QStringLiteral("Compressing")), qPrintable(run.err));
            QCOMPARE(entriesOf(dir.path()), QStringList(QStringLiteral("product")));
        }
    }

private:
    // Gives the file's SHA-1 as raw bytes, read through the device and not loaded whole, as an
    // installer can be large. A file that cannot be opened or read gives an empty array.
    static QByteArray fileHash(const QString &path)
    {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha1);
        return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
    }

    // Holds the shared packages, the reference and the folders of the tests, and removes them when
    // the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_packages;
    QString m_changedPackages;
    QString m_reference;
};

KARVO_TEST(tst_ExampleBuilder)

#include "tst_examplebuilder.moc"
