#include "archivefixture.h"
#include "exampleinstaller.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "measuredrun.h"
#include "ordinaryuser.h"
#include "pseudoterminal.h"
#include "serverfixture.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

// Answers the prompts of steps, pairs of a prompt and its answer, as each appears.
bool answerPrompts(KarvoTest::PseudoTerminal &terminal, const QByteArrayList &steps)
{
    for (qsizetype i = 0; i + 1 < steps.size(); i += 2) {
        if (!terminal.waitForOutput(steps.at(i), 60000) || !terminal.write(steps.at(i + 1) + '\n'))
            return false;
    }
    return true;
}

// How many times longer a run may take in a sanitizer build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int scSlowdown = 10;
#else
constexpr int scSlowdown = 1;
#endif

// Writes the folder's catalogue: head, then count entries, each the entry
// with %1 replaced by its number, then tail; in pieces, never held whole.
bool writeCatalogue(const QString &folder, const QByteArray &head, const QByteArray &entry, int count,
                    const QByteArray &tail = QByteArray())
{
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/Updates.xml"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray piece = head;
    for (int i = 0; i < count; ++i) {
        piece += QByteArray(entry).replace("%1", QByteArray::number(i));
        if (piece.size() >= 1024 * 1024) {
            if (file.write(piece) != piece.size())
                return false;
            piece.clear();
        }
    }
    piece += tail + "</Updates>\n";
    return file.write(piece) == piece.size();
}

// A folder for the metadata cache and the temporary files of runs that make
// many folders: on a memory file system where there is one, which removes
// them fast.
QString scratchTemplate()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    return (shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath())
        + QStringLiteral("/tst_app-XXXXXX");
}

// Stands in a run's output between what the program wrote and the list of
// what it left.
const QString scLeftMarker = QStringLiteral("--- left ---");

const QByteArray scCatalogueHead = "<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                                   "<ApplicationVersion>1.0.0</ApplicationVersion>\n";

// The files below the folder whose names start with the name of one of the
// archives, relative to the folder.
QStringList downloadsBelow(const QString &folder, const QByteArrayList &archives)
{
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        for (const QByteArray &archive : archives) {
            if (files.fileName().startsWith(QFileInfo(QString::fromUtf8(archive)).fileName()))
                found.append(file.mid(folder.size()));
        }
    }
    return found;
}

// The environment of a run whose home, cache and temporary folders are made
// below the folder.
QStringList foldersBelow(const QString &folder)
{
    QStringList environment;
    for (const QString &variable : { QStringLiteral("HOME"), QStringLiteral("XDG_CACHE_HOME"),
                                     QStringLiteral("TMPDIR") }) {
        const QString path = folder + QLatin1Char('/') + variable.toLower();
        QDir().mkpath(path);
        environment.append(variable + QLatin1Char('=') + path);
    }
    return environment;
}

const char *signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "SIGHUP";
    }
}

// The environment that holds a run before its first creation of a file or
// folder of the name (see fsshim.cpp), until "resume" exists in the folder;
// "paused" there marks the pause.
QProcessEnvironment pausedAt(const QString &name, const QString &folder)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TOLVANE_BINARY_DIR "/tests/testlib/fsshim/libfsshim.so"));
    environment.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_CREATE"), name);
    environment.insert(QStringLiteral("TOLVANE_SHIM_PAUSED"), folder + QStringLiteral("/paused"));
    environment.insert(QStringLiteral("TOLVANE_SHIM_RESUME"), folder + QStringLiteral("/resume"));
    return environment;
}

// Starts a run as a shell starts it: no core dumps, every signal with its
// default action, and the temporary folder given in place of the system's,
// with the extra variables.
void startFromShell(QProcess &process, const QString &program, const QStringList &arguments,
                    const QString &temporary, const QProcessEnvironment &extra = QProcessEnvironment())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(extra);
    environment.insert(QStringLiteral("TMPDIR"), temporary);
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] {
        const rlimit noCore = { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
            signal(signalNumber, SIG_DFL);
    });
    process.start(program, arguments);
}

} // namespace

class tst_CommandLineInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_home = qEnvironmentVariable("HOME");
        qputenv("HOME", m_dir.filePath(QStringLiteral("home")).toLocal8Bit());
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("cmd-installer"), exampleConfig()));
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("cmd-disabled"),
            exampleConfig(QStringLiteral("<DisableCommandLineInterface>true</DisableCommandLineInterface>"))));

        const QString licensed = m_dir.filePath(QStringLiteral("licensed-packages/org.tolvane.licensed"));
        writeFile(licensed + QStringLiteral("/meta/package.xml"), "<?xml version=\"1.0\"?>\n<Package>"
            "<DisplayName>Licensed</DisplayName><Version>1.0.0</Version><ReleaseDate>2026-01-01</ReleaseDate>"
            "<Default>true</Default><Licenses><License name=\"Ten\" file=\"ten.txt\" priority=\"10\"/>"
            "<License name=\"Nine\" file=\"nine.txt\" priority=\"9\"/></Licenses></Package>\n");
        writeFile(licensed + QStringLiteral("/meta/ten.txt"), "The terms numbered ten.\n");
        writeFile(licensed + QStringLiteral("/meta/nine.txt"), "The terms numbered nine.\n");
        writeFile(licensed + QStringLiteral("/data/licensed/file.txt"), "licensed\n");
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("cmd-licensed"), exampleConfig(),
            m_dir.filePath(QStringLiteral("licensed-packages"))));

        const QString unstable = m_dir.filePath(QStringLiteral("unstable-packages/org.tolvane.unstable"));
        writeFile(unstable + QStringLiteral("/meta/package.xml"), "<?xml version=\"1.0\"?>\n<Package>"
            "<DisplayName>Unstable</DisplayName><Version>1.0.0</Version><ReleaseDate>2026-01-01</ReleaseDate>"
            "<Script>broken.qs</Script></Package>\n");
        writeFile(unstable + QStringLiteral("/meta/broken.qs"),
            "function Component() { throw new Error(\"broken on purpose\"); }\n");
        writeFile(unstable + QStringLiteral("/data/unstable/file.txt"), "unstable\n");
        QVERIFY(buildInstaller(m_dir.path(), QStringLiteral("cmd-unstable"),
            exampleConfig(QStringLiteral("<AllowUnstableComponents>true</AllowUnstableComponents>")),
            m_dir.filePath(QStringLiteral("unstable-packages"))));

        // The example's packages with a newer application.
        const QString newer = m_dir.filePath(QStringLiteral("newer-packages"));
        QVERIFY(copyContents(scExample + QStringLiteral("/packages"), newer));
        const QString packageXml = newer + QStringLiteral("/org.tolvane.example/meta/package.xml");
        writeFile(packageXml, KarvoTest::readFile(packageXml).replace("<Version>1.0.0</Version>",
            "<Version>2.0.0</Version>"));
        KarvoTest::generateRepository(newer, path(QStringLiteral("repository-newer")));

        // The example's repository whose application archive holds an entry
        // that points outside the target.
        const QString broken = path(QStringLiteral("repository-broken"));
        QVERIFY(copyContents(scRepository, broken));
        const QString archive = broken + QStringLiteral("/org.tolvane.example/1.0.0bin.7z");
        QVERIFY(QFile::remove(archive));
        QCOMPARE(writeFixtureArchive(archive, { { FixtureEntry::File, QStringLiteral("bin/hello"), {}, "hello" },
            { FixtureEntry::File, QStringLiteral("../escape.txt"), {}, "outside" } }), QString());
        QFile archiveFile(archive);
        QVERIFY(archiveFile.open(QIODevice::ReadOnly));
        writeFile(archive + QStringLiteral(".sha1"),
            QCryptographicHash::hash(archiveFile.readAll(), QCryptographicHash::Sha1).toHex());

        // A repository that asks for credentials.
        m_lockedServer = std::make_unique<KarvoTest::HttpTestServer>();
        KarvoTest::HttpTestServer::Route locked;
        locked.status = 401;
        locked.user = "user";
        locked.password = "s3cretpass";
        m_lockedServer->setRoute("/locked/Updates.xml", locked);

        // The example's repository with a package that declares more than any
        // volume holds.
        const QString huge = path(QStringLiteral("repository-huge"));
        QVERIFY(copyContents(scRepository, huge));
        QFile catalogue(huge + QStringLiteral("/Updates.xml"));
        QVERIFY(catalogue.open(QIODevice::ReadWrite));
        QByteArray entries = catalogue.readAll();
        const qsizetype size = entries.indexOf("UncompressedSize=\"");
        QVERIFY(size > 0);
        entries.insert(size + qsizetype(qstrlen("UncompressedSize=\"")), "999999999999999");
        QVERIFY(catalogue.resize(0));
        QCOMPARE(catalogue.write(entries), entries.size());
        catalogue.close();

        // The example's repository whose application names an archive in the
        // documentation's folder, read from its folder and over HTTP.
        const QString hostile = path(QStringLiteral("repository-hostile-archive"));
        QVERIFY(copyContents(scRepository, hostile));
        const QString hostileCatalogue = hostile + QStringLiteral("/Updates.xml");
        writeFile(hostileCatalogue, KarvoTest::readFile(hostileCatalogue).replace("<DownloadableArchives>bin.7z",
            "<DownloadableArchives>../../org.tolvane.manual/1.0.0doc.7z"));
        m_hostileServer = std::make_unique<KarvoTest::HttpTestServer>();
        QVERIFY(serveFolder(*m_hostileServer, hostile, "/hostile", [](const QByteArray &, auto &) {}));

        const ProgramRun install = installExample(path(QStringLiteral("cmd-installer")), target());
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        QVERIFY(QFileInfo::exists(tool()));
    }

    void cleanupTestCase()
    {
        qputenv("HOME", m_home.toLocal8Bit());
    }

    void exitCodes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        const QString installer = QStringLiteral("cmd-installer");
        const QString disabled = QStringLiteral("cmd-disabled");
        const QString tool = QStringLiteral("tool");
        QTest::newRow("installer list") << installer << QStringList{ "list" } << 1
            << "Cannot list installed packages with installer.";
        QTest::newRow("installer purge") << installer << QStringList{ "purge" } << 1
            << "Cannot uninstall packages with installer.";
        QTest::newRow("installer remove") << installer << QStringList{ "remove", "a" } << 1
            << "Cannot uninstall packages with installer.";
        QTest::newRow("installer update") << installer << QStringList{ "update" } << 1
            << "Cannot update packages with installer.";
        QTest::newRow("installer check-updates") << installer << QStringList{ "check-updates" } << 1
            << "Cannot check updates with installer.";
        QTest::newRow("create-offline without names") << installer << QStringList{ "create-offline" } << 1
            << "Missing components argument.";
        QTest::newRow("relative root") << installer << QStringList{ "--root", "rel/dir", "install" } << 1
            << "The installation path cannot be relative, please specify an absolute path.";
        QTest::newRow("tool default install") << tool << QStringList{ "install" } << 1
            << "Cannot perform default installation with maintenance tool.";
        QTest::newRow("tool create-offline") << tool << QStringList{ "create-offline", "a" } << 1
            << "Offline installer can only be created with an online installer.";
        QTest::newRow("clear-cache") << installer << QStringList{ "clear-cache" } << 0
            << "Cache cleared successfully!";
        const QString off = QStringLiteral("Command line interface support disabled from installer "
            "configuration by vendor!");
        for (const char *word : { "install", "check-updates", "update", "remove", "list", "search",
                 "create-offline", "purge", "clear-cache" }) {
            QTest::addRow("disabled %s", word) << disabled << QStringList{ word } << 1 << off;
        }
    }

    void exitCodes()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        const QString cache = m_dir.filePath(QStringLiteral("cache"));
        const ProgramRun run = runProgram(program == QLatin1String("tool") ? tool() : path(program),
            QStringList{ QStringLiteral("--cache-path"), cache } + arguments);
        QVERIFY(run.finished);
        QVERIFY2(output(run).contains(message), qPrintable(output(run)));
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY(!run.out.contains(QStringLiteral("<availablepackages")));
    }

    void optionErrors_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");

        QTest::newRow("empty cache path") << QStringList{ "--cache-path", "" }
            << "Empty value for option 'cache-path'.";
        QTest::newRow("installer as uninstaller") << QStringList{ "--start-uninstaller" }
            << "Cannot start installer binary as uninstaller.";
        QTest::newRow("only commas") << QStringList{ "--add-repository", ",," }
            << "Empty repository list for option 'addRepository'.";
        QTest::newRow("missing compressed repository")
            << QStringList{ "--install-compressed-repository", "@good@,missing.7z" }
            << "The file missing.7z does not exist.";
        QTest::newRow("not a number") << QStringList{ "--max-concurrent-operations", "abc" }
            << "Invalid value for 'max-concurrent-operations'.";
        QTest::newRow("beyond 32 bits") << QStringList{ "--max-concurrent-operations", "4294967296" }
            << "Invalid value for 'max-concurrent-operations'.";
        QTest::newRow("unknown button") << QStringList{ "--auto-answer", "id=yes" }
            << "Invalid button value QMessageBox::yes";
        QTest::newRow("answer without button") << QStringList{ "--auto-answer", "id" }
            << "Incorrect arguments for auto-answer";
    }

    void optionErrors()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, message);

        const QString good = m_dir.filePath(QStringLiteral("good.7z"));
        QFile(good).open(QIODevice::WriteOnly);
        options.replaceInStrings(QStringLiteral("@good@"), good);
        const QString root = m_dir.filePath(QStringLiteral("refused"));
        const ProgramRun run = runProgram(path(QStringLiteral("cmd-installer")), options
            + QStringList{ QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
                           QStringLiteral("--root"), root, QStringLiteral("--confirm-command"),
                           QStringLiteral("install") });
        QVERIFY(run.finished);
        QVERIFY2(output(run).contains(message), qPrintable(output(run)));
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!QFileInfo::exists(root));
    }

    void packageFilters()
    {
        const ProgramRun run = runProgram(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
              QStringLiteral("--type"), QStringLiteral("package"), QStringLiteral("--filter-packages"),
              QStringLiteral("Version=1\\.0, DisplayName = Example application ,bad,a=b=c,,=x"),
              QStringLiteral("search") });
        QCOMPARE(run.exitCode, 0);
        const QStringList warnings = outputLines(output(run)).filter(QStringLiteral("Ignoring unknown entry"));
        QCOMPARE(warnings.size(), 4);
        QVERIFY2(warnings.at(0).endsWith(QStringLiteral("Ignoring unknown entry \"bad\"in package filter "
            "arguments. Please use syntax \"element=regex,...\".")), qPrintable(warnings.at(0)));
        QVERIFY2(run.out.contains(QStringLiteral("org.tolvane.example\"")), qPrintable(run.out));
        QVERIFY(!run.out.contains(QStringLiteral("org.tolvane.manual")));
    }

    void searchFailsWhenPackagesCannotLoad()
    {
        const ProgramRun run = runProgram(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--set-temp-repository"), QStringLiteral("http://127.0.0.1:1/none"),
              QStringLiteral("search"), QStringLiteral("nothing") });
        QCOMPARE(run.exitCode, 1);
        const ProgramRun none = runProgram(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
              QStringLiteral("search"), QStringLiteral("nothing") });
        QVERIFY2(none.exitCode == 0, qPrintable(output(none)));
    }

    void oversizedCatalogue_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("messages");

        // The catalogue's address ends in a query of its own.
        QTest::newRow("catalogue of 300 MiB") << QStringLiteral("size")
            << QStringList { QStringLiteral("The file \"%1/Updates.xml?"),
                             QStringLiteral("\" is larger than 256 MiB.") };
        QTest::newRow("description of 2 MiB") << QStringLiteral("description")
            << QStringList { QStringLiteral("Cannot fetch a valid version of Updates.xml from repository "
                                            "\"%1\": \"The text of element \\\"Description\\\" is "
                                            "longer than 1 MiB.\"") };
    }

    // A repository whose catalogue is beyond what is read installs nothing,
    // and the catalogue is never held whole.
    void oversizedCatalogue()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, messages);

        QTemporaryDir dir;
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QVERIFY(copyContents(scRepository, repository));
        const QString catalogue = repository + QStringLiteral("/Updates.xml");
        if (change == QLatin1String("size")) {
            QVERIFY(QFile::resize(catalogue, 300 * 1024 * 1024));
        } else {
            QByteArray entries = KarvoTest::readFile(catalogue);
            const qsizetype description = entries.indexOf("</Description>");
            QVERIFY(description > 0);
            entries.insert(description, QByteArray(2 * 1024 * 1024, 'd'));
            writeFile(catalogue, entries);
        }
        const QString url = QUrl::fromLocalFile(repository).toString();
        const QString root = dir.filePath(QStringLiteral("target"));

        const MeasuredRun measured = runMeasured(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--set-temp-repository"), url, QStringLiteral("--root"), root,
              QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
              QStringLiteral("install") }, 60);
        const ProgramRun &run = measured.run;
        QVERIFY(run.finished && !measured.timedOut);
        QVERIFY2(run.exitCode != 0, qPrintable(output(run)));
        for (const QString &message : std::as_const(messages))
            QVERIFY2(output(run).contains(QString(message).replace(QLatin1String("%1"), url)),
                     qPrintable(output(run)));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/components.xml")));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        QVERIFY2(measured.peakKiB > 0 && measured.peakKiB < 100 * 1024,
                 qPrintable(QString::number(measured.peakKiB)));
#endif
    }

    // One entry of many names is read in linear time: within a small factor
    // of the time of many ordinary entries of a few names each.
    void entryOfManyNames()
    {
        QTemporaryDir dir;
        const QString ordinary = dir.filePath(QStringLiteral("ordinary"));
        QVERIFY(writeCatalogue(ordinary, scCatalogueHead, "<PackageUpdate><Name>org.example.component%1</Name>"
            "<DisplayName>Component %1</DisplayName><Description>The component number %1 of the example "
            "product, with its libraries and tools.</Description><Version>1.2.%1-1</Version>"
            "<ReleaseDate>2024-03-07</ReleaseDate><Default>false</Default><SortingPriority>%1"
            "</SortingPriority><UpdateFile CompressedSize=\"%1\" UncompressedSize=\"%1\" OS=\"Any\"/>"
            "<DownloadableArchives>content.7z</DownloadableArchives></PackageUpdate>\n", 10000));
        const QString wide = dir.filePath(QStringLiteral("wide"));
        QVERIFY(writeCatalogue(wide, scCatalogueHead + "<PackageUpdate><Name>wide</Name><Version>1.0.0"
            "</Version><ReleaseDate>2026-01-01</ReleaseDate>\n", "<E%1>v</E%1>\n", 100000,
            "</PackageUpdate>\n"));

        QTemporaryDir scratch(scratchTemplate());
        QVERIFY(scratch.isValid());
        const auto search = [this, &scratch](const QString &repository, const QString &pattern,
                                             qint64 *msecs) {
            const QString cache = scratch.filePath(QFileInfo(repository).fileName());
            QElapsedTimer timer;
            timer.start();
            const ProgramRun run = runProgram(QStringLiteral("env"),
                { QStringLiteral("TMPDIR=") + scratch.path(), path(QStringLiteral("cmd-installer")),
                  QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
                  QStringLiteral("--cache-path"), cache, QStringLiteral("search"), pattern },
                120000 * scSlowdown);
            *msecs = timer.elapsed();
            return run;
        };
        qint64 ordinaryMsecs = 0;
        const ProgramRun ordinaryRun = search(ordinary, QStringLiteral("^org.example.component9999$"),
                                              &ordinaryMsecs);
        QVERIFY2(ordinaryRun.finished && ordinaryRun.exitCode == 0, qPrintable(output(ordinaryRun)));
        QVERIFY(ordinaryRun.out.contains(QStringLiteral("<package name=\"org.example.component9999\"")));
        qint64 wideMsecs = 0;
        const ProgramRun wideRun = search(wide, QStringLiteral("^wide$"), &wideMsecs);
        QVERIFY2(wideRun.finished && wideRun.exitCode == 0, qPrintable(output(wideRun)));
        QVERIFY(wideRun.out.contains(QStringLiteral("<package name=\"wide\"")));
        QVERIFY2(wideMsecs <= 3 * ordinaryMsecs,
                 qPrintable(QStringLiteral("%1 ms against %2 ms").arg(wideMsecs).arg(ordinaryMsecs)));
    }

    void catalogueOfManyEntries_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("shown"); // in the output
        QTest::addColumn<int>("cacheFolders");

        const QByteArray package = "<PackageUpdate><Name>p%1</Name><Version>1.0.0</Version>"
                                   "<ReleaseDate>2026-01-01</ReleaseDate></PackageUpdate>\n";
        const QString refused = QStringLiteral("Cannot fetch a valid version of Updates.xml from repository "
                                               "\"%1\": \"The catalogue holds more than %2.\"");
        QTest::newRow("1000000 virtual packages") << scCatalogueHead
            << QByteArray(package).replace("</PackageUpdate>", "<Virtual>true</Virtual></PackageUpdate>")
            << 1000000 << QByteArray() << QStringLiteral("^p0$") << 120 << 1
            << refused.arg(QStringLiteral("%1"), QStringLiteral("100000 packages")) << 0;
        // Packages to the catalogue reader whatever their prefix, and so to
        // the metadata; without blanks between them, the root's own text
        // stays short.
        QTest::newRow("1000000 virtual packages with a prefix")
            << QByteArray(scCatalogueHead).replace("<Updates>", "<Updates xmlns:x=\"urn:x\">")
            << QByteArray(package).replace("PackageUpdate>", "x:PackageUpdate>")
                   .replace("</x:PackageUpdate>", "<Virtual>true</Virtual></x:PackageUpdate>").trimmed()
            << 1000000 << QByteArray() << QStringLiteral("^p0$") << 120 << 1
            << refused.arg(QStringLiteral("%1"), QStringLiteral("100000 packages")) << 0;
        QTest::newRow("100000 packages") << scCatalogueHead << package << 100000 << QByteArray()
            << QStringLiteral("^p99999$") << 600 << 0 << QStringLiteral("<package name=\"p99999\"")
            << 1;
        // Each would be fetched, and the run would start again.
        QTest::newRow("100000 repository additions")
            << scCatalogueHead + QByteArray(package).replace("%1", "0") + "<RepositoryUpdate>"
            << QByteArray("<Repository action=\"add\" url=\"r%1\"/>\n") << 100000
            << QByteArray("</RepositoryUpdate>\n") << QStringLiteral("^p0$") << 120 << 1
            << refused.arg(QStringLiteral("%1"), QStringLiteral("1000 repository updates")) << 0;
    }

    // A catalogue of more entries than any real one holds is refused before
    // the metadata or the components take memory, time or folders for them;
    // one of as many packages as may be is read in under 2 GB, and keeps no
    // folder per package in the cache.
    void catalogueOfManyEntries()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, entry);
        QFETCH(int, count);
        QFETCH(QByteArray, tail);
        QFETCH(QString, pattern);
        QFETCH(int, seconds);
        QFETCH(int, exitCode);
        QFETCH(QString, shown);
        QFETCH(int, cacheFolders);

        QTemporaryDir dir;
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QVERIFY(writeCatalogue(repository, head, entry, count, tail));
        const QString url = QUrl::fromLocalFile(repository).toString();
        QTemporaryDir scratch(scratchTemplate());
        QVERIFY(scratch.isValid());
        const QString cache = scratch.filePath(QStringLiteral("cache"));

        const MeasuredRun measured = runMeasured(QStringLiteral("env"),
            { QStringLiteral("TMPDIR=") + scratch.path(), path(QStringLiteral("cmd-installer")),
              QStringLiteral("--set-temp-repository"), url, QStringLiteral("--cache-path"), cache,
              QStringLiteral("search"), pattern }, seconds * scSlowdown);
        const ProgramRun &run = measured.run;
        QVERIFY(run.finished && !measured.timedOut);
        QVERIFY2(run.exitCode == exitCode, qPrintable(output(run).right(2000)));
        QVERIFY2(output(run).contains(QString(shown).replace(QLatin1String("%1"), url)),
                 qPrintable(output(run).right(2000)));
        int folders = 0;
        for (QDirIterator it(cache, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
             it.hasNext(); it.next()) {
            ++folders;
        }
        QCOMPARE(folders, cacheFolders);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        QVERIFY2(measured.peakKiB > 0 && measured.peakKiB < 2 * 1024 * 1024,
                 qPrintable(QString::number(measured.peakKiB)));
#endif
    }

    void metaDataOfRunInEntries_data()
    {
        QTest::addColumn<QList<int>>("packages"); // per repository
        QTest::addColumn<QByteArray>("prefix"); // of the package entries
        QTest::addColumn<QList<bool>>("refused"); // by the update finder
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("shown"); // pattern; %1: any repository
        QTest::addColumn<QList<bool>>("kept"); // in the cache

        const QString pastBound = QStringLiteral("Cannot read \"%1/Updates\\.xml\\?[^\"]*\": the catalogue of "
            "repository %1 lists 40000 packages, which take the meta data of this run to more than 100000 entries\\.");
        const QString missing = QStringLiteral("PackageUpdate element without ReleaseDate");
        QTest::newRow("three catalogues past the bound") << QList<int> { 40000, 40000, 40000 } << QByteArray()
            << QList<bool> { false, false, false } << false << pastBound << QList<bool> { false, false, false };
        // The update finder reads package entries whatever their prefix.
        QTest::newRow("three catalogues of prefixed entries past the bound") << QList<int> { 40000, 40000, 40000 }
            << QByteArray("x:") << QList<bool> { false, false, false } << false << pastBound
            << QList<bool> { false, false, false };
        QTest::newRow("three catalogues within the bound") << QList<int> { 1000, 1000, 1000 } << QByteArray()
            << QList<bool> { false, false, false } << true << QString() << QList<bool> { true, true, true };
        QTest::newRow("refused catalogues beside a good one") << QList<int> { 30000, 30000, 1000 } << QByteArray()
            << QList<bool> { true, true, false } << true << missing << QList<bool> { false, false, true };
        QTest::newRow("every catalogue refused") << QList<int> { 1000, 1000, 1000 } << QByteArray()
            << QList<bool> { true, true, true } << false << missing << QList<bool> { false, false, false };
    }

    // Catalogues of packages without meta archives, each under the bound of
    // packages per catalogue: the run counts every package as an entry of
    // its meta data and fails past the bound of the run, keeps no folder
    // for a package that has no meta data, and keeps nothing in the cache
    // of a catalogue that the run refuses.
    void metaDataOfRunInEntries()
    {
        QFETCH(QList<int>, packages);
        QFETCH(QByteArray, prefix);
        QFETCH(QList<bool>, refused);
        QFETCH(bool, succeeds);
        QFETCH(QString, shown);
        QFETCH(QList<bool>, kept);

        QTemporaryDir dir;
        KarvoTest::HttpTestServer server;
        QStringList repositories;
        QByteArrayList catalogues;
        for (int i = 0; i < packages.size(); ++i) {
            const QString folder = dir.filePath(QStringLiteral("r%1").arg(i));
            const QByteArray date = refused.at(i) ? QByteArray() : QByteArray("<ReleaseDate>2026-01-01</ReleaseDate>");
            QVERIFY(writeCatalogue(folder, QByteArray(scCatalogueHead).replace("<Updates>", "<Updates xmlns:x=\"urn:x\">"),
                "<" + prefix + "PackageUpdate><Name>r" + QByteArray::number(i) + "p%1</Name><Version>1.0.0</Version>"
                    + date + "</" + prefix + "PackageUpdate>\n", packages.at(i)));
            KarvoTest::HttpTestServer::Route route;
            route.body = KarvoTest::readFile(folder + QStringLiteral("/Updates.xml"));
            catalogues.append(QCryptographicHash::hash(route.body, QCryptographicHash::Sha1).toHex());
            const QByteArray at = "/r" + QByteArray::number(i);
            server.setRoute(at + "/Updates.xml", route);
            repositories.append(server.url(QString::fromLatin1(at)));
        }
        QTemporaryDir scratch(scratchTemplate());
        QVERIFY(scratch.isValid());
        const QString cache = scratch.filePath(QStringLiteral("cache"));
        const QString target = dir.filePath(QStringLiteral("target"));

        const MeasuredRun measured = runMeasured(QStringLiteral("env"),
            { QStringLiteral("TMPDIR=") + scratch.path(), path(QStringLiteral("cmd-installer")),
              QStringLiteral("--set-temp-repository"), repositories.join(QLatin1Char(',')),
              QStringLiteral("--cache-path"), cache, QStringLiteral("--root"), target,
              QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install"),
              QStringLiteral("r%1p0").arg(packages.size() - 1) }, 300 * scSlowdown);
        const ProgramRun &run = measured.run;
        QVERIFY(run.finished && !measured.timedOut);
        QVERIFY2((run.exitCode == 0) == succeeds, qPrintable(output(run).right(2000)));
        QStringList names;
        for (const QString &repository : std::as_const(repositories))
            names.append(QRegularExpression::escape(repository));
        const QRegularExpression expected(QString(shown).replace(QLatin1String("%1"),
            QLatin1Char('(') + names.join(QLatin1Char('|')) + QLatin1Char(')')));
        QVERIFY2(expected.match(output(run)).hasMatch(), qPrintable(output(run).right(2000)));

        // Only the catalogue and where it came from, per catalogue kept.
        QStringList entries;
        for (QDirIterator it(cache, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                             QDirIterator::Subdirectories); it.hasNext();) {
            entries.append(QDir(cache).relativeFilePath(it.next()));
        }
        entries.sort();
        QStringList expectedEntries;
        for (int i = 0; i < catalogues.size(); ++i) {
            if (kept.at(i)) {
                const QString item = QString::fromLatin1(catalogues.at(i));
                expectedEntries << item << item + QStringLiteral("/Updates.xml") << item + QStringLiteral("/repository.txt");
            }
        }
        if (QFileInfo::exists(cache + QStringLiteral("/manifest.json")))
            expectedEntries.append(QStringLiteral("manifest.json"));
        expectedEntries.sort();
        QCOMPARE(entries, expectedEntries);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        QVERIFY2(measured.peakKiB > 0 && measured.peakKiB < 1024 * 1024,
                 qPrintable(QString::number(measured.peakKiB)));
#endif
    }

    void secretsStayHidden_data()
    {
        QTest::addColumn<QStringList>("options");

        QTest::newRow("separate values") << QStringList{ "--set-temp-repository",
            "http://user:s3cretpass@127.0.0.1:1/r", "--start-client", "sock,k3ysecret" };
        QTest::newRow("attached values") << QStringList{ "--set-temp-repository=http://user:s3cretpass@127.0.0.1:1/r",
            "--start-client=sock,k3ysecret" };
        QTest::newRow("added repository") << QStringList{ "--add-repository",
            "http://user:s3cretpass@127.0.0.1:1/r", "--start-client", "sock,k3ysecret" };
    }

    void secretsStayHidden()
    {
        QFETCH(QStringList, options);

        const QString root = m_dir.filePath(QStringLiteral("secret"));
        const ProgramRun run = runProgram(path(QStringLiteral("cmd-installer")), options
            + QStringList{ QStringLiteral("--root"), root, QStringLiteral("--confirm-command"), QStringLiteral("install") });
        QVERIFY(run.finished);
        QVERIFY2(output(run).contains(QStringLiteral("Arguments: ")), qPrintable(output(run)));
        QVERIFY2(output(run).contains(QStringLiteral("******")), qPrintable(output(run)));
        for (const QString &secret : { QStringLiteral("s3cretpass"), QStringLiteral("k3ysecret") })
            QVERIFY2(!output(run).contains(secret), qPrintable(output(run)));
    }

    // A whole installation through the system's proxy, named by the
    // environment, from a repository whose URL carries its credentials: both
    // passwords are used and neither is printed nor written to the
    // installation log.
    void secretsStayOutOfInstallationLog()
    {
        KarvoTest::HttpTestServer server;
        server.setProxyCredentials("proxyuser", "pr0xysecret");
        QVERIFY(serveFolder(server, scRepository, "/repo",
            [](const QByteArray &, KarvoTest::HttpTestServer::Route &route) {
                route.user = "user";
                route.password = "s3cretpass";
            }));

        const QByteArray oldProxy = qgetenv("http_proxy");
        const QByteArray oldNoProxy = qgetenv("no_proxy");
        const QByteArray oldNoProxyUpper = qgetenv("NO_PROXY");
        qputenv("http_proxy", "http://proxyuser:pr0xysecret@127.0.0.1:" + QByteArray::number(server.port()));
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
        const auto restore = qScopeGuard([&] {
            const auto put = [](const char *name, const QByteArray &value) {
                if (value.isNull())
                    qunsetenv(name);
                else
                    qputenv(name, value);
            };
            put("http_proxy", oldProxy);
            put("no_proxy", oldNoProxy);
            put("NO_PROXY", oldNoProxyUpper);
        });

        QUrl repository(server.url(QStringLiteral("/repo")));
        repository.setUserName(QStringLiteral("user"));
        repository.setPassword(QStringLiteral("s3cretpass"));
        const QString root = m_dir.filePath(QStringLiteral("secret-log"));
        const ProgramRun run = runProgram(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--system-proxy"), QStringLiteral("--set-temp-repository"), repository.toString(),
              QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
              QStringLiteral("install") });
        QVERIFY(run.finished);
        QVERIFY2(run.exitCode == 0, qPrintable(output(run)));

        const QList<KarvoTest::HttpTestServer::Request> requests = server.requests();
        const auto carries = [&requests](const QByteArray &header) {
            return std::any_of(requests.cbegin(), requests.cend(), [&header](const auto &request) {
                return request.headers.contains(header);
            });
        };
        QVERIFY(carries("proxy-authorization"));
        QVERIFY(carries("authorization"));

        QFile log(root + QStringLiteral("/InstallationLog.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString written = QString::fromUtf8(log.readAll());
        QVERIFY(written.contains(QStringLiteral("Adding custom repository: \"") + server.url(QStringLiteral("/repo"))));
        QVERIFY(written.contains(QStringLiteral("Components installed successfully")));
        for (const QString &secret : { QStringLiteral("s3cretpass"), QStringLiteral("pr0xysecret") }) {
            QVERIFY2(!output(run).contains(secret), qPrintable(output(run)));
            QVERIFY2(!written.contains(secret), qPrintable(written));
        }
    }

    void leftoverLockFileDoesNotRefuse()
    {
        const QString name = QStringLiteral("cmd-installer");
        QFile lock(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("1234865.lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("99999999\n");
        lock.close();
        const ProgramRun run = runProgram(path(name), { QStringLiteral("--cache-path"),
            m_dir.filePath(QStringLiteral("cache")), QStringLiteral("clear-cache") });
        lock.remove();
        QCOMPARE(run.exitCode, 0);
    }

    void headlessRoad_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<QString>("explained"); // a line before it that says why

        const QString installer = QStringLiteral("cmd-installer");
        const QString example = QUrl::fromLocalFile(scRepository).toString();
        const QString confirm = QStringLiteral("--confirm-command");
        const QString licences = QStringLiteral("--accept-licenses");
        const QString none = QStringLiteral("No components available with the current selection.");
        QTest::newRow("success") << installer << example
            << QStringList{ confirm, licences, "install", "org.tolvane.example" }
            << 0 << "Components installed successfully" << "";
        QTest::newRow("installer value among the names") << installer << example
            << QStringList{ confirm, licences, "install", "org.tolvane.example", "TestValue=1", "org.tolvane.manual" }
            << 0 << "Components installed successfully" << "";
        QTest::newRow("unknown name") << installer << example << QStringList{ confirm, "install", "org.nothing" }
            << 1 << none << "Cannot select org.nothing. Component(s) not found.";
        // What a repository that cannot be read offers is unknown: the road
        // fails and names it.
        QTest::newRow("unreachable repository") << installer << "http://127.0.0.1:1/none"
            << QStringList{ confirm, "install", "org.tolvane.example" } << 1
            << "Cannot retrieve remote tree http://127.0.0.1:1/none: Network error while downloading"
            << "Network error while downloading 'http://127.0.0.1:1/none/Updates.xml";
        QTest::newRow("unstable name") << "cmd-unstable"
            << QUrl::fromLocalFile(path(QStringLiteral("repository-cmd-unstable"))).toString()
            << QStringList{ confirm, "install", "org.tolvane.unstable" } << 1 << none
            << "Cannot install component org.tolvane.unstable. There was a problem loading this component, "
               "so it is marked unstable and cannot be selected.";
        QTest::newRow("too little space") << installer
            << QUrl::fromLocalFile(path(QStringLiteral("repository-huge"))).toString()
            << QStringList{ confirm, licences, "install", "org.tolvane.example" } << 1
            << "Not enough disk space to store temporary files and the installation." << "Installation aborted.";
        const QString refused = QStringLiteral("the archive \"../../org.tolvane.manual/1.0.0doc.7z\" of "
            "\"org.tolvane.example\" is not a file name.");
        // A refused catalogue leaves its repository unread.
        QTest::newRow("archive of another package from a folder") << installer
            << QUrl::fromLocalFile(path(QStringLiteral("repository-hostile-archive"))).toString()
            << QStringList{ confirm, "install", "org.tolvane.example" } << 1 << "Cannot retrieve remote tree"
            << refused;
        QTest::newRow("archive of another package over HTTP") << installer
            << m_hostileServer->url(QStringLiteral("/hostile"))
            << QStringList{ confirm, "install", "org.tolvane.example" } << 1 << "Cannot retrieve remote tree"
            << refused;
        QTest::newRow("output not a terminal") << installer << example
            << QStringList{ "install", "org.tolvane.example" } << 1
            << "User input is required but the output device is not associated with a terminal." << "";
    }

    void headlessRoad()
    {
        QFETCH(QString, installer);
        QFETCH(QString, repository);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, lastLine);
        QFETCH(QString, explained);

        const QString root = m_dir.filePath(QStringLiteral("road-") + QString::fromLatin1(QTest::currentDataTag()));
        const ProgramRun run = runProgram(path(installer), QStringList{ QStringLiteral("--set-temp-repository"),
            repository, QStringLiteral("--root"), root } + arguments);
        QVERIFY(run.finished);
        const QStringList lines = outputLines(output(run));
        QVERIFY2(!lines.isEmpty() && lines.last().contains(lastLine), qPrintable(output(run)));
        QVERIFY2(output(run).contains(explained), qPrintable(output(run)));
        QCOMPARE(run.exitCode, exitCode);
        QCOMPARE(QFileInfo::exists(root + QStringLiteral("/commandtool")), exitCode == 0);
    }

    // A script error ends the installation alike wherever it is raised, also
    // inside a member that a script called: the run fails and is rolled back,
    // and the failing function runs once.
    void scriptErrors_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message");

        const QByteArray refusing = "function Component() {}\n"
            "Component.prototype.createOperationsForArchive = function() {\n"
            "    console.log(\"script function runs\");\n"
            "    throw new Error(\"archive refused\");\n"
            "};\n";
        const QString refused = QStringLiteral("archive refused \nThis may be solved by restarting the "
            "application after clearing the cache from: \"%1\"").arg(path(QStringLiteral("script-cache")));
        QTest::newRow("thrown by the script function") << refusing << refused;
        QTest::newRow("thrown inside a member the script called") << refusing
            + "Component.prototype.createOperations = function() { component.createOperations(); };\n"
            << refused;
        QTest::newRow("thrown by a core member the script called")
            << QByteArray("function Component() {}\n"
                          "Component.prototype.beginInstallation = function() {\n"
                          "    console.log(\"script function runs\");\n"
                          "    installer.readConsoleLine(\"Name\");\n"
                          "};\n")
            << QStringLiteral("User input is required but the output device is not associated with a terminal.");
    }

    void scriptErrors()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, message);

        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString packages = path(QStringLiteral("scripted-packages-") + name);
        QVERIFY(KarvoTest::writeSourcePackage(packages, QStringLiteral("org.tolvane.scripted"),
            "<Default>true</Default><Script>installscript.qs</Script>",
            { { QStringLiteral("installscript.qs"), script } }));
        const QString repository = path(QStringLiteral("repository-scripted-") + name);
        try {
            KarvoTest::generateRepository(packages, repository);
        } catch (const Karvo::Error &error) {
            QFAIL(qPrintable(error.message()));
        }

        const QString root = path(QStringLiteral("scripted-") + name);
        const ProgramRun run = runProgram(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--cache-path"), path(QStringLiteral("script-cache")),
              QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
              QStringLiteral("--root"), root, QStringLiteral("--confirm-command"), QStringLiteral("install"),
              QStringLiteral("org.tolvane.scripted") });
        QVERIFY2(run.finished && run.exitStatus == QProcess::NormalExit, qPrintable(output(run)));
        QVERIFY2(run.exitCode == 1, qPrintable(output(run)));
        QVERIFY2(output(run).contains(QStringLiteral("installationError : Error : ") + message),
            qPrintable(output(run)));
        QVERIFY2(!output(run).contains(QStringLiteral("\\n")) && !output(run).contains(QStringLiteral("\\\"")),
            qPrintable(output(run)));
        QVERIFY2(output(run).contains(QStringLiteral("ROLLING BACK")), qPrintable(output(run)));
        QCOMPARE(output(run).count(QStringLiteral("script function runs")), 1);
        QVERIFY(!QFileInfo::exists(root));
    }

    void confirmation_data()
    {
        QTest::addColumn<QByteArrayList>("answers");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("y") << QByteArrayList{ "y" } << 0 << "";
        QTest::newRow("YES") << QByteArrayList{ "YES" } << 0 << "";
        QTest::newRow("Y") << QByteArrayList{ "Y" } << 0 << "";
        QTest::newRow("blank before y") << QByteArrayList{ " y", "y" } << 0 << "Unknown answer: \" y\"";
        QTest::newRow("no") << QByteArrayList{ "n" } << 3 << "Installation aborted.";
        QTest::newRow("end of input") << QByteArrayList{} << 3 << "Installation aborted.";
    }

    void confirmation()
    {
        QFETCH(QByteArrayList, answers);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        const QString root = m_dir.filePath(QStringLiteral("asked-") + QString::fromLatin1(QTest::currentDataTag()));
        KarvoTest::PseudoTerminal terminal;
        QVERIFY(terminal.start(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
              QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"), QStringLiteral("install"),
              QStringLiteral("org.tolvane.example") }));
        QVERIFY2(terminal.waitForOutput("Do you want to continue?", 60000), terminal.output().constData());
        for (const QByteArray &answer : std::as_const(answers)) {
            QVERIFY(terminal.write(answer + '\n'));
            if (&answer != &answers.constLast())
                QVERIFY2(terminal.waitForOutput("Unknown answer"), terminal.output().constData());
        }
        if (answers.isEmpty())
            QVERIFY(terminal.sendEndOfInput());
        QVERIFY2(terminal.waitForFinished(60000), terminal.output().constData());
        QVERIFY2(QString::fromLocal8Bit(terminal.output()).contains(message), terminal.output().constData());
        QCOMPARE(terminal.exitCode(), exitCode);
        QCOMPARE(QFileInfo::exists(root + QStringLiteral("/commandtool")), exitCode == 0);
    }

    void closedStandardDescriptors_data()
    {
        QTest::addColumn<QString>("question"); // the confirmation, a licence or the purge's
        QTest::addColumn<QString>("closing"); // in the shell's words
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("confirmation, input closed") << "confirmation" << "<&-" << 3 << "Installation aborted.";
        QTest::newRow("licence, input closed") << "licence" << "<&-" << 3
                                               << "License \"Nine\" not accepted by user. Aborting.";
        QTest::newRow("purge, input closed") << "purge" << "<&-" << 3 << "Uninstallation aborted.";
        QTest::newRow("confirmation, input and error closed") << "confirmation" << "<&- 2>&-" << 3
                                                              << "Installation aborted.";
        QTest::newRow("confirmation, input and output closed") << "confirmation" << "<&- >&-" << 1
                                                               << "Cannot write to standard output: Bad file descriptor.";
    }

    // A question whose standard input the caller closed ends at once, as at
    // the end of its input: no pipe or file of the run stands in for the
    // closed input, output or error, and nothing is installed or removed.
    void closedStandardDescriptors()
    {
        QFETCH(QString, question);
        QFETCH(QString, closing);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        const QString root = m_dir.filePath(QStringLiteral("closed-") + QString::fromLatin1(QTest::currentDataTag())
            .remove(QLatin1Char(',')).replace(QLatin1Char(' '), QLatin1Char('-')));
        QString program;
        QStringList arguments;
        QVERIFY(askingRun(question, root, &program, &arguments));
        const QMap<QString, QByteArray> before = filesBelow(root);

        KarvoTest::PseudoTerminal terminal;
        QVERIFY(terminal.start(QStringLiteral("/bin/sh"), QStringList{ QStringLiteral("-c"),
            QStringLiteral("exec \"$0\" \"$@\" ") + closing, program } + arguments));
        QVERIFY2(terminal.waitForFinished(30000), terminal.output().constData());
        QVERIFY2(terminal.exitCode() == exitCode, terminal.output().constData());
        QVERIFY2(QString::fromLocal8Bit(terminal.output()).contains(message), terminal.output().constData());
        QCOMPARE(filesBelow(root), before);
    }

    void boundedAnswer_data()
    {
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("payload"); // what follows the typed lines on standard input
        QTest::addColumn<QByteArray>("ending"); // the end of input's words at that question

        // A question asked again after an unknown answer, and what the end
        // of input makes it say.
        struct Question
        {
            QString name;
            bool askedAgain;
            QByteArray ending;
        };
        const QList<Question> questions = {
            { QStringLiteral("confirmation"), true, "End of input, taken as: \"No\"" },
            { QStringLiteral("licence"), true, "End of input, taken as: \"Reject\"" },
            { QStringLiteral("purge"), true, "End of input, taken as: \"No\"" },
            { QStringLiteral("error question"), true, "End of input. Using default value \"Cancel\"." },
            { QStringLiteral("user name"), false, "Username: " },
            { QStringLiteral("password"), false, "Password: " },
        };
        for (const Question &question : questions) {
            const QByteArray name = question.name.toUtf8();
            QTest::addRow("%s, endless zeros", name.constData()) << question.name << QStringLiteral("/dev/zero")
                                                                 << question.ending;
            QTest::addRow("%s, a 20 MiB line", name.constData()) << question.name
                << path(QStringLiteral("huge-line")) << question.ending;
            if (question.askedAgain) {
                QTest::addRow("%s, a long line", name.constData()) << question.name
                    << path(QStringLiteral("long-line")) << question.ending;
            }
        }
    }

    // An answer is read up to a bound: a longer line is an unknown answer,
    // shown shortened, and an input that gives no line within the bound ends
    // the question as the end of input does, in as little memory.
    void boundedAnswer()
    {
        QFETCH(QString, question);
        QFETCH(QString, payload);
        QFETCH(QByteArray, ending);

        if (!QFileInfo::exists(path(QStringLiteral("huge-line")))) {
            writeFile(path(QStringLiteral("huge-line")), QByteArray(20 * 1024 * 1024, 'y') + '\n');
            writeFile(path(QStringLiteral("long-line")), QByteArray(10000, 'y') + '\n');
            writeFile(path(QStringLiteral("no-line")), QByteArray());
        }
        const QString root = path(QStringLiteral("bounded-") + QString(question).replace(QLatin1Char(' '),
            QLatin1Char('-')));
        QString program;
        QStringList arguments;
        QVERIFY(askingRun(question == QLatin1String("password") ? QStringLiteral("user name") : question, root,
            &program, &arguments));
        const QByteArray typed = question == QLatin1String("password") ? "user\n" : "";
        const QString typedFile = path(QStringLiteral("typed-") + QString::number(typed.size()));
        writeFile(typedFile, typed);

        // Standard input is the typed lines and then the payload; output and
        // error are the terminal's.
        const auto run = [&](const QString &input, KarvoTest::PseudoTerminal *terminal) {
            const QString command = typed.isEmpty()
                ? QStringLiteral("exec \"$0\" \"$@\" < '%1'").arg(input)
                : QStringLiteral("cat '%1' '%2' | \"$0\" \"$@\"").arg(typedFile, input);
            return terminal->start(QStringLiteral("/bin/sh"), QStringList{ QStringLiteral("-c"), command, program }
                + arguments) && terminal->waitForFinished(60000 * scSlowdown);
        };
        const QMap<QString, QByteArray> before = filesBelow(root);
        if (!m_endedAnswers.contains(question)) {
            KarvoTest::PseudoTerminal ended;
            QVERIFY2(run(path(QStringLiteral("no-line")), &ended), ended.output().constData());
            QVERIFY2(ended.output().contains(ending), ended.output().constData());
            QCOMPARE(filesBelow(root), before);
            m_endedAnswers.insert(question, { ended.exitCode(), ended.peakMemoryKiB() });
        }
        const auto [endedExitCode, endedMemory] = m_endedAnswers.value(question);

        KarvoTest::PseudoTerminal terminal;
        QVERIFY2(run(payload, &terminal), terminal.output().right(2000).constData());
        const QByteArray said = terminal.output();
        QVERIFY2(terminal.exitCode() == endedExitCode, said.right(3000).constData());
        QVERIFY2(said.contains(ending), said.right(3000).constData());
        QCOMPARE(filesBelow(root), before);
        QVERIFY2(!said.contains(QByteArray(65, 'y')), said.right(3000).constData());
        // The engine's own questions echo an unknown answer; a box's does not.
        if (payload.endsWith(QLatin1String("long-line")) && question != QLatin1String("error question")) {
            QVERIFY2(said.contains("Unknown answer: \"" + QByteArray(64, 'y') + "\"..."), said.right(3000).constData());
        }
        const long grown = terminal.peakMemoryKiB() - endedMemory;
        QVERIFY2(grown < 16 * 1024, qPrintable(QStringLiteral("%1 KiB more than at the end of input")
            .arg(grown)));
    }

    void confirmedCommandAsksNothing()
    {
        const QString root = m_dir.filePath(QStringLiteral("unasked"));
        KarvoTest::PseudoTerminal terminal;
        QVERIFY(terminal.start(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
              QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
              QStringLiteral("install") }));
        QVERIFY2(terminal.waitForFinished(60000), terminal.output().constData());
        QCOMPARE(terminal.exitCode(), 0);
        QVERIFY(!terminal.output().contains("Do you want to continue?"));
    }

    // Removing the manual through the maintenance tool keeps the
    // application it depends on; removing the application then takes it.
    void removingADependantKeepsItsDependency()
    {
        const QString root = m_dir.filePath(QStringLiteral("dependant-removed"));
        const ProgramRun install = runProgram(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
              QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
              QStringLiteral("install"),
              QStringLiteral("org.tolvane.example"), QStringLiteral("org.tolvane.manual") });
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/doc/README.txt")));

        const QString maintenance = root + QStringLiteral("/commandtool");
        ProgramRun run = runProgram(maintenance, { QStringLiteral("--confirm-command"), QStringLiteral("remove"),
            QStringLiteral("org.tolvane.manual") });
        QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/doc/README.txt")));
        QVERIFY2(QFileInfo::exists(root + QStringLiteral("/bin/hello")), qPrintable(output(run)));
        QFile record(root + QStringLiteral("/components.xml"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QByteArray installed = record.readAll();
        QVERIFY2(installed.contains("<Name>org.tolvane.example</Name>"), installed.constData());
        QVERIFY(!installed.contains("org.tolvane.manual"));
        record.close();

        run = runProgram(maintenance, { QStringLiteral("--confirm-command"), QStringLiteral("remove"),
            QStringLiteral("org.tolvane.example") });
        QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/bin/hello")));
    }

    void virtualComponentGoesWithItsLastDependant_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("virtualGoes");

        QTest::newRow("last dependant removed") << QStringList{ "usesvirt" } << true;
        QTest::newRow("another dependant stays") << QStringList{ "usesvirt", "alsouses" } << false;
    }

    // A virtual component that nothing installed needs any more goes with
    // the maintenance tool's removal of its last dependant.
    void virtualComponentGoesWithItsLastDependant()
    {
        QFETCH(QStringList, installed);
        QFETCH(bool, virtualGoes);

        const QString packages = path(QStringLiteral("virtual-packages"));
        const QString repository = path(QStringLiteral("repository-virtual"));
        if (!QFileInfo::exists(repository)) {
            QVERIFY(KarvoTest::writeSourcePackage(packages, QStringLiteral("virt"), "<Virtual>true</Virtual>"));
            for (const QString &name : { QStringLiteral("usesvirt"), QStringLiteral("alsouses") })
                QVERIFY(KarvoTest::writeSourcePackage(packages, name, "<Dependencies>virt</Dependencies>"));
            KarvoTest::generateRepository(packages, repository);
        }
        const QString root = path(QStringLiteral("virtual-root-") + QString::number(installed.size()));
        const ProgramRun install = runProgram(path(QStringLiteral("cmd-installer")),
            QStringList{ QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
                         QStringLiteral("--root"), root, QStringLiteral("--confirm-command"),
                         QStringLiteral("install") } + installed);
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/virt.txt")));

        const ProgramRun run = runProgram(root + QStringLiteral("/commandtool"),
            { QStringLiteral("--confirm-command"), QStringLiteral("remove"), QStringLiteral("usesvirt") });
        QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
        QCOMPARE(output(run).contains(QStringLiteral("Removing virtual components without existing dependencies:")),
                 virtualGoes);
        QCOMPARE(QFileInfo::exists(root + QStringLiteral("/virt.txt")), !virtualGoes);
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/usesvirt.txt")));
        QFile record(root + QStringLiteral("/components.xml"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        const QByteArray recorded = record.readAll();
        QCOMPARE(recorded.contains("<Name>virt</Name>"), !virtualGoes);
        QVERIFY2(!recorded.contains("<Name>usesvirt</Name>"), recorded.constData());
    }

    void signalCancelsRun_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<bool>("update");

        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP }) {
            QTest::addRow("install %s", signalName(signalNumber)) << signalNumber << false;
            QTest::addRow("update %s", signalName(signalNumber)) << signalNumber << true;
        }
    }

    // A signal while the archives download cancels the run: what it did is
    // rolled back, an earlier installation and its records stay as they
    // were, nothing is left in the temporary folder, and the run ends
    // canceled. SIGHUP is a closed terminal or session.
    void signalCancelsRun()
    {
        QFETCH(int, signalNumber);
        QFETCH(bool, update);

        const QString root = m_dir.filePath(QStringLiteral("signaled-") + QString::fromLatin1(QTest::currentDataTag()));
        QString served = scRepository;
        QStringList arguments = { QStringLiteral("--root"), root };
        QString program = path(QStringLiteral("cmd-installer"));
        QMap<QString, QByteArray> before;
        if (update) {
            served = path(QStringLiteral("repository-newer"));
            const ProgramRun install = runProgram(program, { QStringLiteral("--set-temp-repository"),
                QUrl::fromLocalFile(scRepository).toString(), QStringLiteral("--root"), root,
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install") });
            QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
            before = filesBelow(root);
            before.remove(QStringLiteral("/InstallationLog.txt"));
            program = root + QStringLiteral("/commandtool");
            arguments = QStringList{ QStringLiteral("update") };
        } else {
            arguments.append(QStringLiteral("install"));
        }

        KarvoTest::HttpTestServer server;
        QByteArrayList archives;
        QVERIFY(serveFolder(server, served, "/repo",
            [&archives](const QByteArray &at, KarvoTest::HttpTestServer::Route &route) {
                if (at.endsWith(".7z") && !at.endsWith("meta.7z")) {
                    route.stallAfter = 10;
                    route.stallCount = 100;
                    archives.append(at);
                }
            }));

        const QTemporaryDir temporary(scratchTemplate());
        QProcess run;
        startFromShell(run, program, QStringList{ QStringLiteral("--cache-path"), root + QStringLiteral("-cache"),
            QStringLiteral("--set-temp-repository"), server.url(QStringLiteral("/repo")),
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command") } + arguments, temporary.path());
        const auto requested = [&server, &archives] {
            return std::any_of(archives.cbegin(), archives.cend(), [&server](const QByteArray &archive) {
                return !server.requests(archive).isEmpty();
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(requested() || run.state() == QProcess::NotRunning, 60000);
        QVERIFY2(run.state() == QProcess::Running, run.readAllStandardError().constData());
        QCOMPARE(::kill(pid_t(run.processId()), signalNumber), 0);
        QVERIFY(run.waitForFinished(60000));

        const QString text = QString::fromLocal8Bit(run.readAllStandardOutput() + run.readAllStandardError());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(text.contains(QStringLiteral("Received %1, canceling.")
            .arg(QLatin1String(signalName(signalNumber)))), qPrintable(text));
        // The end of the output: a failure message is cut after 1 KiB.
        const QStringList lines = outputLines(text);
        QVERIFY2(!lines.isEmpty() && lines.last().endsWith(update ? QStringLiteral("Update aborted!")
            : QStringLiteral("Installation aborted!")), qPrintable(text.right(900)));
        QCOMPARE(run.exitCode(), 3);
        QCOMPARE(downloadsBelow(root + QStringLiteral("-cache"), archives), QStringList());
        QCOMPARE(entriesOf(temporary.path()), QStringList());
        if (update) {
            QMap<QString, QByteArray> after = filesBelow(root);
            after.remove(QStringLiteral("/InstallationLog.txt"));
            QCOMPARE(after, before);
        } else {
            QVERIFY(!QFileInfo::exists(root));
        }
    }

    void signalCancelsFetch_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("signalNumber");

        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP })
            QTest::addRow("search %s", signalName(signalNumber)) << QStringLiteral("search") << signalNumber;
        for (const int signalNumber : { SIGINT, SIGHUP }) {
            QTest::addRow("check-updates %s", signalName(signalNumber)) << QStringLiteral("check-updates")
                                                                        << signalNumber;
        }
    }

    // A signal while the catalogue downloads cancels the fetch of a command
    // that only reads: it ends as canceled, and leaves the installation as
    // it was and nothing in the temporary folder.
    void signalCancelsFetch()
    {
        QFETCH(QString, command);
        QFETCH(int, signalNumber);

        KarvoTest::HttpTestServer server;
        QVERIFY(serveFolder(server, path(QStringLiteral("repository-newer")), "/repo",
            [](const QByteArray &at, KarvoTest::HttpTestServer::Route &route) {
                if (at.endsWith("/Updates.xml")) {
                    route.stallAfter = 0;
                    route.stallCount = 100;
                }
            }));
        QMap<QString, QByteArray> before = filesBelow(target());
        before.remove(QStringLiteral("/InstallationLog.txt"));

        const QTemporaryDir scratch(scratchTemplate());
        const QString temporary = scratch.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporary));
        QProcess run;
        startFromShell(run, tool(), { QStringLiteral("--cache-path"), scratch.filePath(QStringLiteral("cache")),
            QStringLiteral("--set-temp-repository"), server.url(QStringLiteral("/repo")),
            QStringLiteral("--confirm-command"), command }, temporary);
        QTRY_VERIFY_WITH_TIMEOUT(server.hasRequested("/repo/Updates.xml")
                                 || run.state() == QProcess::NotRunning, 60000);
        QVERIFY2(run.state() == QProcess::Running, run.readAllStandardError().constData());
        QCOMPARE(::kill(pid_t(run.processId()), signalNumber), 0);
        QVERIFY(run.waitForFinished(60000));

        const QString text = QString::fromLocal8Bit(run.readAllStandardOutput() + run.readAllStandardError());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit, qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Received %1, canceling.")
            .arg(QLatin1String(signalName(signalNumber)))), qPrintable(text));
        QVERIFY2(run.exitCode() == 3, qPrintable(text));
        QCOMPARE(entriesOf(temporary), QStringList());
        QMap<QString, QByteArray> after = filesBelow(target());
        after.remove(QStringLiteral("/InstallationLog.txt"));
        QCOMPARE(after, before);
    }

    void signalsWhileHeld_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("creation"); // held before it for the signals
        QTest::addColumn<QList<int>>("signalNumbers"); // 50 ms apart
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<int>("exitCode"); // 0: finished whole, 3: canceled with no target

        const QString lock = QStringLiteral("cmd-installer1234865.lock");
        const QString canceling = QStringLiteral("Received %1, canceling.");
        QTest::newRow("install, INT before the socket folder") << QStringLiteral("install") << QStringLiteral("qvr-*")
            << QList<int>{ SIGINT } << QStringList{ canceling.arg(QLatin1String("SIGINT")) } << 3;
        QTest::newRow("install, INT before the lock file") << QStringLiteral("install") << lock
            << QList<int>{ SIGINT } << QStringList{ canceling.arg(QLatin1String("SIGINT")) } << 3;
        QTest::newRow("search, HUP before the lock file") << QStringLiteral("search") << lock
            << QList<int>{ SIGHUP } << QStringList{ canceling.arg(QLatin1String("SIGHUP")) } << 3;

        const QString rollingBack = QStringLiteral("Received %1, canceling. The run rolls back what it did before "
                                                   "it ends.");
        const QString goesOn = QStringLiteral("Received %1 while canceling. The rollback goes on; the run ends "
                                              "when it is done.");
        const QList<QList<int>> twice = { { SIGINT, SIGINT }, { SIGINT, SIGTERM }, { SIGTERM, SIGHUP } };
        for (const QList<int> &signalNumbers : twice) {
            QTest::addRow("unpacking, %s then %s", signalName(signalNumbers.at(0)), signalName(signalNumbers.at(1)))
                << QStringLiteral("install") << QStringLiteral("hello") << signalNumbers
                << QStringList{ rollingBack.arg(QLatin1String(signalName(signalNumbers.at(0)))),
                                goesOn.arg(QLatin1String(signalName(signalNumbers.at(1)))) } << 3;
        }

        // The record is the last write before the run's last cancel point;
        // past it, the tool is written and the run finishes.
        QTest::newRow("install, TERM before the record") << QStringLiteral("install")
            << QStringLiteral("components.xml*") << QList<int>{ SIGTERM }
            << QStringList{ rollingBack.arg(QLatin1String("SIGTERM")) } << 3;
        const QString finishes = QStringLiteral("Received %1. The run finishes and cannot be canceled any more.");
        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP }) {
            QTest::addRow("install, %s while the tool is written", signalName(signalNumber))
                << QStringLiteral("install") << QStringLiteral("commandtool.new*") << QList<int>{ signalNumber }
                << QStringList{ finishes.arg(QLatin1String(signalName(signalNumber))),
                                QStringLiteral("Components installed successfully") } << 0;
        }
        QTest::newRow("install, INT then HUP while the tool is written") << QStringLiteral("install")
            << QStringLiteral("commandtool.new*") << QList<int>{ SIGINT, SIGHUP }
            << QStringList{ finishes.arg(QLatin1String("SIGINT")), finishes.arg(QLatin1String("SIGHUP")) } << 0;
    }

    // A run held before a creation gets the signals there. Early in the
    // start, before anything of the run exists, a signal ends the process as
    // a cancel. Once a run is canceling, a second signal, as from an
    // impatient user or a wrapper that forwards the terminal's, only says
    // that the run rolls back, and the rollback finishes. Each time the run
    // ends canceled with no target and nothing left in the temporary folder.
    // Past the run's last cancel point the run says that it finishes, never
    // that it rolls back, and it does.
    void signalsWhileHeld()
    {
        QFETCH(QString, command);
        QFETCH(QString, creation);
        QFETCH(QList<int>, signalNumbers);
        QFETCH(QStringList, shown);
        QFETCH(int, exitCode);

        const QString root = m_dir.filePath(QStringLiteral("held-%1").arg(QTest::currentDataTag())
            .remove(QLatin1Char(',')).replace(QLatin1Char(' '), QLatin1Char('-')));
        QStringList arguments = exampleInstallArguments(root);
        arguments.last() = command;
        const QTemporaryDir scratch(scratchTemplate());
        const QString temporary = scratch.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporary));
        QProcess run;
        startFromShell(run, path(QStringLiteral("cmd-installer")), QStringList{ QStringLiteral("--cache-path"),
            scratch.filePath(QStringLiteral("cache")) } + arguments, temporary, pausedAt(creation, scratch.path()));
        const auto killed = qScopeGuard([&run] {
            run.kill();
            run.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(scratch.filePath(QStringLiteral("paused")))
                                 || run.state() == QProcess::NotRunning, 60000);
        QVERIFY2(run.state() == QProcess::Running, run.readAllStandardOutput().constData());
        for (const int signalNumber : signalNumbers) {
            QCOMPARE(::kill(pid_t(run.processId()), signalNumber), 0);
            QTest::qWait(50);
        }
        QVERIFY(QFile(scratch.filePath(QStringLiteral("resume"))).open(QIODevice::WriteOnly));
        QTRY_VERIFY_WITH_TIMEOUT(run.state() == QProcess::NotRunning, 60000);

        const QString text = QString::fromLocal8Bit(run.readAllStandardOutput() + run.readAllStandardError());
        QVERIFY2(run.exitStatus() == QProcess::NormalExit, qPrintable(text));
        for (const QString &line : std::as_const(shown))
            QVERIFY2(text.contains(line), qPrintable(text));
        QVERIFY2(run.exitCode() == exitCode, qPrintable(text));
        QCOMPARE(entriesOf(temporary), QStringList());
        if (exitCode != 0) {
            QVERIFY2(!QFileInfo::exists(root), qPrintable(entriesOf(root).join(QLatin1Char(' '))));
            return;
        }
        QVERIFY2(!text.contains(QStringLiteral("rolls back")), qPrintable(text));
        const ProgramRun list = runProgram(root + QStringLiteral("/commandtool"), { QStringLiteral("list") });
        QVERIFY2(list.exitCode == 0 && list.out.contains(QStringLiteral("name=\"org.tolvane.example\"")),
            qPrintable(output(list)));
    }

    void closedOutputPipe_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("lines"); // read before the reader goes

        for (const int lines : { 1, 20, 40 })
            QTest::addRow("install, %d lines", lines) << QStringLiteral("install") << lines;
        for (const int lines : { 1, 28 })
            QTest::addRow("update, %d lines", lines) << QStringLiteral("update") << lines;
        for (const int lines : { 1, 12 })
            QTest::addRow("purge, %d lines", lines) << QStringLiteral("purge") << lines;
    }

    // Output into a pipe whose reader stops early, as head or a pager that
    // is quit does: the output is dropped and the run goes on to its end,
    // with nothing half-done and nothing left in the temporary folder.
    void closedOutputPipe()
    {
        QFETCH(QString, command);
        QFETCH(int, lines);

        const QString root = m_dir.filePath(QStringLiteral("piped-%1-%2").arg(command).arg(lines));
        QString program = path(QStringLiteral("cmd-installer"));
        QStringList arguments = exampleInstallArguments(root);
        if (command != QLatin1String("install")) {
            const ProgramRun install = installExample(program, root);
            QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
            program = root + QStringLiteral("/commandtool");
            arguments = QStringList{ QStringLiteral("--set-temp-repository"),
                QUrl::fromLocalFile(path(QStringLiteral("repository-newer"))).toString(),
                QStringLiteral("--confirm-command"), command };
        }

        const QTemporaryDir temporary(scratchTemplate());
        QProcess run;
        startFromShell(run, QStringLiteral("bash"), QStringList{ QStringLiteral("-c"),
            QStringLiteral("set -o pipefail; \"${@:2}\" | head -n \"$1\" > /dev/null"), QStringLiteral("bash"),
            QString::number(lines), program } + arguments, temporary.path());
        QVERIFY(run.waitForFinished(120000));
        const QString errors = QString::fromLocal8Bit(run.readAllStandardError());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == 0, qPrintable(QStringLiteral("exit code %1\n").arg(run.exitCode()) + errors));
        QCOMPARE(entriesOf(temporary.path()), QStringList());
        if (command == QLatin1String("purge")) {
            QVERIFY2(!QFileInfo::exists(root), qPrintable(entriesOf(root).join(QLatin1Char(' '))));
            return;
        }

        static const QRegularExpression unfinished(QStringLiteral("\\.(dat|ini|xml)\\."));
        QCOMPARE(entriesOf(root).filter(unfinished), QStringList());
        const ProgramRun list = runProgram(root + QStringLiteral("/commandtool"), { QStringLiteral("list") });
        QVERIFY2(list.exitCode == 0, qPrintable(output(list)));
        const QString version = command == QLatin1String("update") ? QStringLiteral("2.0.0") : QStringLiteral("1.0.0");
        QVERIFY2(list.out.contains(QStringLiteral("name=\"org.tolvane.example\"")), qPrintable(list.out));
        QVERIFY2(list.out.contains(QStringLiteral("name=\"org.tolvane.manual\"")), qPrintable(list.out));
        QVERIFY2(list.out.contains(QStringLiteral("version=\"%1\"").arg(version)), qPrintable(list.out));
        QVERIFY(QFileInfo(root + QStringLiteral("/bin/hello")).isFile());
    }

    void unwritableOutput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("full"); // else a pipe whose reader is gone
        QTest::addColumn<int>("exitCode");

        const QStringList newer{ QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(path(QStringLiteral("repository-newer"))).toString() };
        QTest::newRow("list, full device") << QStringList{ QStringLiteral("list") } << true << 1;
        QTest::newRow("search, full device") << newer + QStringList{ QStringLiteral("search"), QStringLiteral(".") }
                                             << true << 1;
        QTest::newRow("check-updates, full device") << newer + QStringList{ QStringLiteral("check-updates") }
                                                    << true << 1;
        QTest::newRow("list, closed pipe") << QStringList{ QStringLiteral("list") } << false << 0;
        QTest::newRow("check-updates, closed pipe") << newer + QStringList{ QStringLiteral("check-updates") }
                                                    << false << 0;
        for (const char *option : { "--version", "--help" }) {
            QTest::addRow("%s, full device", option) << QStringList{ QLatin1String(option) } << true << 1;
            QTest::addRow("%s, closed pipe", option) << QStringList{ QLatin1String(option) } << false << 0;
        }
        QTest::newRow("mutually exclusive options, full device") << QStringList{ QStringLiteral("--start-updater"),
            QStringLiteral("--start-uninstaller") } << true << 1;
    }

    // Output that cannot be written fails the command, with the reason on
    // standard error, as the system's command-line tools do; a reader that
    // has gone only drops it.
    void unwritableOutput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, full);
        QFETCH(int, exitCode);

        int pipeEnds[2] = { -1, -1 };
        QCOMPARE(::pipe2(pipeEnds, O_CLOEXEC), 0);
        ::close(pipeEnds[0]);
        const int writeEnd = pipeEnds[1];
        const auto closeWriteEnd = qScopeGuard([writeEnd] { ::close(writeEnd); });
        const QTemporaryDir scratch(scratchTemplate());
        QProcess run;
        if (full) {
            run.setStandardOutputFile(QStringLiteral("/dev/full"));
        } else {
            run.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        }
        run.start(tool(), QStringList{ QStringLiteral("--cache-path"), scratch.filePath(QStringLiteral("cache")) }
            + arguments);
        QVERIFY(run.waitForFinished(60000));

        const QString errors = QString::fromLocal8Bit(run.readAllStandardError());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.exitCode() == exitCode, qPrintable(QStringLiteral("exit code %1\n").arg(run.exitCode()) + errors));
        QCOMPARE(errors.contains(QStringLiteral("Cannot write to standard output: No space left on device.")), full);
    }

    void hostileArchiveServer_data()
    {
        QTest::addColumn<QString>("serving");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("messages");

        QTest::newRow("stream of 1 GiB") << QStringLiteral("stream") << 1 << QStringList {
            QStringLiteral("Cannot download \"%1\": the archives of component org.tolvane.example from "
                           "repository %4 come to at least "),
            QStringLiteral(" bytes, but the catalogue announces %2 bytes.") };
        // Redirected to a body without end.
        QTest::newRow("endless stream of a size not announced") << QStringLiteral("unannounced") << 1
            << QStringList { QStringLiteral("Cannot download \"%1\": the archives of component org.tolvane.example "
                                            "from repository %4 come to more than 2147483648 bytes, and the "
                                            "catalogue announces no size for them (\"CompressedSize\").") };
        QTest::newRow("truncated") << QStringLiteral("truncated") << 1
            << QStringList { QStringLiteral("Hash verification error while downloading %1. This can be a "
                                            "temporary error, retrying download."),
                             QStringLiteral("Cannot verify Hash") };
        QTest::newRow("checksum redirected to an endless body") << QStringLiteral("checksum") << 1 << QStringList {
            QStringLiteral("Cannot download \"%1.sha1\": the checksum file of an archive of component "
                           "org.tolvane.example from repository %4 is larger than 4096 bytes.") };
        // A failed unpack asks whether to retry; a headless run answers Cancel.
        QTest::newRow("unpacks past its size") << QStringLiteral("unpacks") << 3 << QStringList {
            QStringLiteral("Error while extracting archive \"%1\": "
                           "Cannot write entry \""),
            QStringLiteral("/zeros\" to disk: the archives of component org.tolvane.example from repository %4 unpack to at least "),
            QStringLiteral(" bytes, but the catalogue announces %3 bytes.") };
        QTest::newRow("junk with its checksum") << QStringLiteral("junk") << 3 << QStringList {
            QStringLiteral("Error while extracting archive \"%1\": "
                           "Cannot open archive for reading: Unrecognized archive format.") };
        // A sparse file of 1 TiB counts at its full size.
        QTest::newRow("sparse entry past its size") << QStringLiteral("sparse") << 3 << QStringList {
            QStringLiteral("Cannot write entry \""),
            QStringLiteral("/zeros\" to disk: the archives of component org.tolvane.example from repository %4 unpack to at least "
                           "1099511627776 bytes, but the catalogue announces %3 bytes.") };
    }

    // A server that sends far more than a package announces is stopped, one
    // that sends less than the archive holds fails the checksum, a huge
    // checksum file is stopped, and an archive that unpacks to far more than
    // its package announces stops unpacking; either way nothing it sent is
    // left in the cache or the temporary folders, nor anything in the target.
    void hostileArchiveServer()
    {
        QFETCH(QString, serving);
        QFETCH(int, exitCode);
        QFETCH(QStringList, messages);

        const QByteArray archive = "/repo/org.tolvane.example/1.0.0bin.7z";
        const QByteArray checksum = archive + ".sha1";
        QTemporaryDir dir;
        struct Install
        {
            ProgramRun run;
            QString repositoryUrl;
            QString archiveUrl;
            qint64 sent = 0;
            QStringList tree; // below the run's home, cache and temporary folders
            bool targetLeft = false;
        };
        // Installs the example with the answers changed, and the run's
        // folders in a folder of the name.
        const auto install = [this, &dir, &archive, &checksum](const QString &name, const auto &adjust) {
            KarvoTest::HttpTestServer server;
            Install result;
            if (!serveFolder(server, scRepository, "/repo", adjust))
                return result;
            KarvoTest::HttpTestServer::Route endless;
            endless.generatedSize = qint64(1) << 40;
            server.setRoute("/endless", endless);
            const QString folder = dir.filePath(name);
            const QStringList environment = foldersBelow(folder);
            const QString target = folder + QStringLiteral("-target");
            result.run = runProgram(QStringLiteral("env"), environment + QStringList {
                path(QStringLiteral("cmd-installer")), QStringLiteral("--set-temp-repository"),
                server.url(QStringLiteral("/repo")), QStringLiteral("--root"), target,
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install") });
            result.repositoryUrl = server.url(QStringLiteral("/repo"));
            result.archiveUrl = server.url(QString::fromLatin1(archive));
            result.sent = server.bytesSent(archive) + server.bytesSent(checksum) + server.bytesSent("/endless");
            QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                 QDirIterator::Subdirectories);
            while (entries.hasNext())
                result.tree.append(entries.next().mid(folder.size()));
            result.tree.sort();
            result.targetLeft = QFileInfo::exists(target);
            return result;
        };

        // The catalogue of both runs.
        const auto adjustCatalogue = [&serving](const QByteArray &at, KarvoTest::HttpTestServer::Route &route) {
            if (serving == QLatin1String("unannounced") && at == "/repo/Updates.xml") {
                static const QRegularExpression size(QStringLiteral("(<Name>org.tolvane.example</Name>.*?) "
                    "CompressedSize=\"\\d+\""), QRegularExpression::DotMatchesEverythingOption);
                route.body = QString::fromUtf8(route.body).replace(size, QStringLiteral("\\1")).toUtf8();
            }
        };
        // What a run leaves when the archive is not there at all.
        const Install missing = install(QStringLiteral("missing"),
            [&](const QByteArray &at, KarvoTest::HttpTestServer::Route &route) {
                adjustCatalogue(at, route);
                if (at == archive)
                    route.status = 404;
            });
        QVERIFY2(missing.run.exitCode == 1, qPrintable(output(missing.run)));
        QVERIFY(!missing.targetLeft);

        // 80 MiB of zeros, a few KiB packed.
        QByteArray zerosArchive;
        if (serving == QLatin1String("unpacks")) {
            QTemporaryDir packed;
            const QString zeros = packed.filePath(QStringLiteral("zeros.tar.gz"));
            QCOMPARE(writeFixtureArchive(zeros, { FixtureEntry { FixtureEntry::File, QStringLiteral("zeros"),
                QString(), QByteArray(80 * 1024 * 1024, '\0') } }), QString());
            zerosArchive = KarvoTest::readFile(zeros);
        } else if (serving == QLatin1String("sparse")) {
            zerosArchive = sparseArchive(QStringLiteral("zeros"), qint64(1) << 40);
            QVERIFY(!zerosArchive.isEmpty());
        }
        const bool unpacks = serving == QLatin1String("unpacks") || serving == QLatin1String("sparse");

        const Install hostile = install(serving,
            [&](const QByteArray &at, KarvoTest::HttpTestServer::Route &route) {
                adjustCatalogue(at, route);
                if (serving == QLatin1String("stream") && at == archive) {
                    route.generatedSize = qint64(1) << 30;
                } else if (serving == QLatin1String("unannounced") && at == archive) {
                    route.status = 302;
                    route.location = "/endless";
                } else if (serving == QLatin1String("truncated") && at == archive) {
                    route.body.truncate(route.body.size() / 2);
                } else if (serving == QLatin1String("checksum") && at == checksum) {
                    route.status = 302;
                    route.location = "/endless";
                } else if (unpacks && at == archive) {
                    route.body = zerosArchive;
                } else if (unpacks && at == checksum) {
                    route.body = QCryptographicHash::hash(zerosArchive, QCryptographicHash::Sha1).toHex();
                } else if (serving == QLatin1String("junk") && at == archive) {
                    route.body = QByteArray(4096, 'x');
                } else if (serving == QLatin1String("junk") && at == checksum) {
                    route.body = QCryptographicHash::hash(QByteArray(4096, 'x'), QCryptographicHash::Sha1).toHex();
                }
            });
        QVERIFY2(hostile.run.finished, qPrintable(output(hostile.run)));
        QCOMPARE(hostile.run.exitCode, exitCode);
        const QString catalogue = QString::fromUtf8(KarvoTest::readFile(scRepository + QStringLiteral("/Updates.xml")));
        const auto announced = [&catalogue](const QString &attribute) {
            const QRegularExpression size(QStringLiteral("<Name>org.tolvane.example</Name>.*?%1=\"(\\d+)\"")
                .arg(attribute), QRegularExpression::DotMatchesEverythingOption);
            return size.match(catalogue).captured(1);
        };
        const QString compressed = announced(QStringLiteral("CompressedSize"));
        const QString uncompressed = announced(QStringLiteral("UncompressedSize"));
        QVERIFY(!compressed.isEmpty() && !uncompressed.isEmpty());
        for (const QString &message : std::as_const(messages)) {
            QVERIFY2(output(hostile.run).contains(QString(message).replace(QLatin1String("%1"), hostile.archiveUrl)
                                                      .replace(QLatin1String("%2"), compressed)
                                                      .replace(QLatin1String("%3"), uncompressed)
                                                      .replace(QLatin1String("%4"), hostile.repositoryUrl)),
                     qPrintable(output(hostile.run)));
        }
        const qint64 bound = serving == QLatin1String("unannounced") ? qint64(2) << 30 : 0;
        QVERIFY2(hostile.sent > bound && hostile.sent < bound + 64 * 1024 * 1024,
                 qPrintable(QString::number(hostile.sent)));
        QCOMPARE(downloadsBelow(dir.filePath(serving), { archive }), QStringList());
        QCOMPARE(hostile.tree, missing.tree);
        QVERIFY(!hostile.targetLeft);
    }

    void hostileMetaArchiveServer_data()
    {
        QTest::addColumn<bool>("singleArchive");
        QTest::addColumn<QString>("serving");
        QTest::addColumn<QString>("message");

        const QString component = QStringLiteral("component org.tolvane.example from repository %2");
        const QString downloaded = QStringLiteral("Cannot download \"%1\": the meta data of %3 is larger than "
                                                  "268435456 bytes.");
        const QString unpacked = QStringLiteral("to disk: the meta data of %3 unpacks to more than "
                                                "1073741824 bytes.");
        QTest::newRow("endless meta archive") << false << "endless"
            << QString(downloaded).replace(QLatin1String("%3"), component);
        QTest::newRow("meta archive past its bound") << false << "zeros"
            << QString(unpacked).replace(QLatin1String("%3"), component);
        QTest::newRow("sparse meta archive") << false << "sparse"
            << QString(unpacked).replace(QLatin1String("%3"), component);
        QTest::newRow("endless single archive") << true << "endless"
            << QString(downloaded).replace(QLatin1String("%3"), QLatin1String("repository %2"));
        QTest::newRow("single archive past its bound") << true << "zeros"
            << QString(unpacked).replace(QLatin1String("%3"), QLatin1String("repository %2"));
        QTest::newRow("sparse single archive") << true << "sparse"
            << QString(unpacked).replace(QLatin1String("%3"), QLatin1String("repository %2"));
    }

    // A server whose meta archive never ends, or whose meta archive, its
    // checksum right in the catalogue, unpacks to ever more zeros or to a
    // sparse file of 1 TiB: the run stops at the bound with an error that
    // names the meta data, before a small temporary file system is full,
    // and leaves nothing there.
    void hostileMetaArchiveServer()
    {
        QFETCH(bool, singleArchive);
        QFETCH(QString, serving);
        QFETCH(QString, message);
        const bool endless = serving == QLatin1String("endless");

        QTemporaryDir dir;
        const QStringList environment = foldersBelow(dir.path());
        const QString tmp = dir.filePath(QStringLiteral("tmpdir"));
        const QString noTmpfs = tmpfsRefusal(tmp);
        if (!noTmpfs.isEmpty())
            QSKIP(qPrintable(noTmpfs));

        const QByteArray archive = singleArchive ? QByteArray("/repo/all-meta.7z")
                                                 : QByteArray("/repo/org.tolvane.example/1.0.0meta.7z");
        const QString zeros = QStringLiteral("org.tolvane.example/zeros");
        const QByteArray bomb = endless ? QByteArray()
            : serving == QLatin1String("sparse") ? sparseArchive(zeros, qint64(1) << 40)
                                                 : zerosArchive(zeros, qint64(2) << 30);
        QVERIFY(endless || !bomb.isEmpty());
        const QByteArray sha1 = QCryptographicHash::hash(bomb, QCryptographicHash::Sha1).toHex();

        KarvoTest::HttpTestServer server;
        QVERIFY(serveFolder(server, scRepository, "/repo", [&](const QByteArray &at, KarvoTest::HttpTestServer::Route &route) {
            if (at == "/repo/Updates.xml") {
                static const QRegularExpression packageSha1(
                    QStringLiteral("(<Name>org.tolvane.example</Name>.*?<SHA1>)[0-9a-f]*(</SHA1>)"),
                    QRegularExpression::DotMatchesEverythingOption);
                QString catalogue = QString::fromUtf8(route.body);
                if (singleArchive) {
                    catalogue.replace(QStringLiteral("<Updates>"), QStringLiteral("<Updates><SHA1>%1</SHA1>"
                        "<MetadataName>all-meta.7z</MetadataName>").arg(QLatin1String(sha1)));
                } else {
                    // The application's meta archive holds its script.
                    catalogue.replace(packageSha1, QStringLiteral("\\1%1\\2").arg(QLatin1String(sha1)));
                }
                route.body = catalogue.toUtf8();
            }
        }));
        KarvoTest::HttpTestServer::Route hostile;
        if (endless)
            hostile.generatedSize = qint64(1) << 40;
        hostile.body = bomb;
        server.setRoute(archive, hostile);

        const QString target = dir.filePath(QStringLiteral("target"));
        const QString repository = server.url(QStringLiteral("/repo"));
        // A temporary file system a little larger than the bound it holds.
        const ProgramRun run = installOnTmpfs(tmp, endless ? 320 : 1152, environment, repository, target);
        QVERIFY2(run.finished, qPrintable(output(run)));
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(output(run).contains(QString(message).replace(QLatin1String("%1"), server.url(QString::fromLatin1(archive)))
                                                      .replace(QLatin1String("%2"), repository)),
                 qPrintable(output(run)));
        QVERIFY2(!output(run).contains(QStringLiteral("No space left on device")), qPrintable(output(run)));
        QCOMPARE(run.out.mid(run.out.lastIndexOf(scLeftMarker) + scLeftMarker.size()).trimmed(), QString());
        QCOMPARE(downloadsBelow(dir.path(), { "1.0.0meta.7z", "org.tolvane.example-1.0.0-meta.7z",
                                              "all-meta.7z", "zeros" }), QStringList());
        QVERIFY(!QFileInfo::exists(target));
    }

    void metaDataOfRunBounded_data()
    {
        QTest::addColumn<bool>("singleArchive");
        QTest::addColumn<int>("archives");
        QTest::addColumn<int>("entries");
        QTest::addColumn<qint64>("sparseSize");
        QTest::addColumn<QString>("message");

        const QString component = QStringLiteral("the meta data of component c\\d from repository %1");
        QTest::newRow("bytes of the run") << false << 3 << 0 << (qint64(900) << 20)
            << component + QStringLiteral(" takes the meta data of this run to more than 2147483648 bytes\\.");
        // The archive as requested, not the file it was downloaded to.
        QTest::newRow("entries of a meta archive") << false << 1 << 50001 << qint64(0)
            << QStringLiteral("Error while extracting archive \"%1/c0/1\\.0meta\\.7z\": ") + component
                   + QStringLiteral(" holds more than 50000 entries\\.");
        QTest::newRow("entries of a single archive") << true << 1 << 50001 << qint64(0)
            << QStringLiteral("Error while extracting archive \"%1/all-meta\\.7z\": the meta data of repository %1 "
                              "holds more than 50000 entries\\.");
        QTest::newRow("entries of the run") << false << 3 << 40000 << qint64(0)
            << component + QStringLiteral(" takes the meta data of this run to more than 100000 entries\\.");
    }

    // A repository whose components' meta archives, their checksums right
    // in the catalogue, each stay within the bounds of one meta archive but
    // pass those of the run together (sparse files of 900 MiB, or tens of
    // thousands of empty files), or whose one meta archive holds too many
    // entries: the fetch stops with an error that names the meta data and
    // the repository, on a small temporary file system that it never
    // fills, and leaves nothing unpacked there or in the cache.
    void metaDataOfRunBounded()
    {
        QFETCH(bool, singleArchive);
        QFETCH(int, archives);
        QFETCH(int, entries);
        QFETCH(qint64, sparseSize);
        QFETCH(QString, message);

        QTemporaryDir dir;
        const QStringList environment = foldersBelow(dir.path());
        const QString tmp = dir.filePath(QStringLiteral("tmpdir"));
        const QString noTmpfs = tmpfsRefusal(tmp);
        if (!noTmpfs.isEmpty())
            QSKIP(qPrintable(noTmpfs));

        KarvoTest::HttpTestServer server;
        QString catalogue = QStringLiteral("<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                                           "<ApplicationVersion>1.0.0</ApplicationVersion><Checksum>true</Checksum>");
        for (int i = 0; i < archives; ++i) {
            const QString name = QStringLiteral("c%1").arg(i);
            QByteArray body;
            if (sparseSize > 0) {
                body = sparseArchive(name + QStringLiteral("/huge.bin"), sparseSize);
            } else {
                QTemporaryDir packed;
                QList<FixtureEntry> files;
                for (int j = 0; j < entries; ++j)
                    files.append({ FixtureEntry::File, QStringLiteral("%1/f%2").arg(name).arg(j), QString(), {} });
                const QString archive = packed.filePath(QStringLiteral("meta.tar.gz"));
                QCOMPARE(writeFixtureArchive(archive, files), QString());
                body = KarvoTest::readFile(archive);
            }
            QVERIFY(!body.isEmpty());
            const QString sha1 = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha1).toHex());
            KarvoTest::HttpTestServer::Route route;
            route.body = body;
            if (singleArchive) {
                server.setRoute("/repo/all-meta.7z", route);
                catalogue += QStringLiteral("<SHA1>%1</SHA1><MetadataName>all-meta.7z</MetadataName>").arg(sha1);
            } else {
                server.setRoute(QStringLiteral("/repo/%1/1.0meta.7z").arg(name).toUtf8(), route);
            }
            catalogue += QStringLiteral("<PackageUpdate><Name>%1</Name><DisplayName>%1</DisplayName>"
                                        "<Version>1.0</Version><Default>true</Default><Script>script.qs</Script>"
                                        "<SHA1>%2</SHA1></PackageUpdate>").arg(name, sha1);
        }
        KarvoTest::HttpTestServer::Route updates;
        updates.body = (catalogue + QStringLiteral("</Updates>")).toUtf8();
        server.setRoute("/repo/Updates.xml", updates);

        const QString target = dir.filePath(QStringLiteral("target"));
        const QString repository = server.url(QStringLiteral("/repo"));
        const ProgramRun run = installOnTmpfs(tmp, 64, environment, repository, target);
        QVERIFY2(run.finished, qPrintable(output(run)));
        QCOMPARE(run.exitCode, 1);
        const QRegularExpression refusal(message.arg(QRegularExpression::escape(repository)));
        QVERIFY2(refusal.match(output(run)).hasMatch(), qPrintable(output(run)));
        QVERIFY2(!output(run).contains(QStringLiteral("No space left on device")), qPrintable(output(run)));
        QCOMPARE(run.out.mid(run.out.lastIndexOf(scLeftMarker) + scLeftMarker.size()).trimmed(), QString());
        QCOMPARE(downloadsBelow(dir.path(), { "1.0meta.7z", "all-meta.7z", "huge.bin", "f0" }), QStringList());
        QVERIFY(!QFileInfo::exists(target));
    }

    void unpackedSizeOfSeveralArchives_data()
    {
        QTest::addColumn<QByteArray>("announced");
        QTest::addColumn<QList<int>>("mebibytes");
        QTest::addColumn<bool>("refused");

        // The bound of 1000 bytes is a little over 64 MiB.
        QTest::newRow("past the bound") << QByteArray("1000") << QList<int> { 80 } << true;
        QTest::newRow("past the bound together") << QByteArray("1000") << QList<int> { 40, 40 } << true;
        QTest::newRow("within the bound together") << QByteArray("1000") << QList<int> { 20, 20 } << false;
        QTest::newRow("no size announced") << QByteArray() << QList<int> { 80 } << false;
        QTest::newRow("size 0") << QByteArray("0") << QList<int> { 80 } << false;
    }

    // The archives of a package, each MiB of zeros packed into a few KiB,
    // unpack to no more together than the size the catalogue announces,
    // also in the files' sizes just before the rollback removes them;
    // without a size only the free space bounds them.
    void unpackedSizeOfSeveralArchives()
    {
        QFETCH(QByteArray, announced);
        QFETCH(QList<int>, mebibytes);
        QFETCH(bool, refused);

        QTemporaryDir dir;
        const QString repository = dir.filePath(QStringLiteral("repository"));
        QVERIFY(copyContents(scRepository, repository));
        const QString package = repository + QStringLiteral("/org.tolvane.example/1.0.0");
        QVERIFY(QFile::remove(package + QStringLiteral("bin.7z")));
        QVERIFY(QFile::remove(package + QStringLiteral("bin.7z.sha1")));
        QStringList archives;
        for (qsizetype i = 0; i < mebibytes.size(); ++i) {
            const QString name = QStringLiteral("zeros%1").arg(i);
            const QString archive = package + name + QStringLiteral(".7z");
            QCOMPARE(writeFixtureArchive(archive + QStringLiteral(".tar.gz"), { { FixtureEntry::File, name, {},
                QByteArray(mebibytes.at(i) * 1024 * 1024, '\0') } }), QString());
            QVERIFY(QFile::rename(archive + QStringLiteral(".tar.gz"), archive));
            writeFile(archive + QStringLiteral(".sha1"),
                QCryptographicHash::hash(KarvoTest::readFile(archive), QCryptographicHash::Sha1).toHex());
            archives.append(name + QStringLiteral(".7z"));
        }
        const QString cataloguePath = repository + QStringLiteral("/Updates.xml");
        QString catalogue = QString::fromUtf8(KarvoTest::readFile(cataloguePath));
        static const QRegularExpression size(QStringLiteral("(<Name>org.tolvane.example</Name>.*?)"
            "UncompressedSize=\"\\d+\""), QRegularExpression::DotMatchesEverythingOption);
        QVERIFY(catalogue.contains(size));
        catalogue.replace(size, announced.isNull() ? QStringLiteral("\\1")
            : QStringLiteral("\\1UncompressedSize=\"%1\"").arg(QString::fromLatin1(announced)));
        catalogue.replace(QStringLiteral("<DownloadableArchives>bin.7z"),
            QStringLiteral("<DownloadableArchives>") + archives.join(QLatin1Char(',')));
        writeFile(cataloguePath, catalogue.toUtf8());

        KarvoTest::HttpTestServer server;
        QVERIFY(serveFolder(server, repository, "/repo", [](const QByteArray &, auto &) {}));
        const QString folders = dir.filePath(QStringLiteral("run"));
        const QString target = dir.filePath(QStringLiteral("target"));
        // The first removal of an unpacked file waits until its sizes are seen.
        const QString paused = dir.filePath(QStringLiteral("paused"));
        QProcess running;
        running.setProcessChannelMode(QProcess::MergedChannels);
        running.start(QStringLiteral("env"), foldersBelow(folders) + QStringList {
            QStringLiteral("LD_PRELOAD=" TOLVANE_BINARY_DIR "/tests/testlib/fsshim/libfsshim.so"),
            QStringLiteral("TOLVANE_SHIM_PAUSE_NAME=zeros*"), QStringLiteral("TOLVANE_SHIM_PAUSED=") + paused,
            QStringLiteral("TOLVANE_SHIM_RESUME=") + dir.filePath(QStringLiteral("resume")),
            path(QStringLiteral("cmd-installer")), QStringLiteral("--set-temp-repository"),
            server.url(QStringLiteral("/repo")), QStringLiteral("--root"), target,
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install") });
        running.closeWriteChannel();
        QVERIFY(QTest::qWaitFor([&] {
            return QFileInfo::exists(paused) || running.state() == QProcess::NotRunning;
        }, 120000));
        qint64 apparent = 0;
        QDirIterator unpacked(target, { QStringLiteral("zeros*") }, QDir::Files, QDirIterator::Subdirectories);
        while (unpacked.hasNext())
            apparent += unpacked.nextFileInfo().size();
        writeFile(dir.filePath(QStringLiteral("resume")), QByteArray());
        ProgramRun run;
        run.finished = (running.state() == QProcess::NotRunning || running.waitForFinished(120000))
            && running.exitStatus() == QProcess::NormalExit;
        run.exitCode = running.exitCode();
        run.out = QString::fromLocal8Bit(running.readAll());
        QVERIFY2(run.finished, qPrintable(output(run)));
        if (!refused) {
            QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
            for (qsizetype i = 0; i < mebibytes.size(); ++i) {
                QCOMPARE(QFileInfo(target + QStringLiteral("/zeros%1").arg(i)).size(),
                         qint64(mebibytes.at(i)) * 1024 * 1024);
            }
            return;
        }
        QVERIFY2(run.exitCode == 3, qPrintable(output(run)));
        static const QRegularExpression message(QStringLiteral("the archives of component org\\.tolvane\\.example "
            "from repository \\S+ unpack to at least (\\d+) bytes, but the catalogue announces 1000 bytes\\."));
        const QRegularExpressionMatch match = message.match(output(run));
        QVERIFY2(match.hasMatch(), qPrintable(output(run)));
        const qint64 limit = 1000 + 64 * 1024 * 1024 + 10;
        QVERIFY2(match.captured(1).toLongLong() > limit, qPrintable(output(run)));
        QVERIFY2(QFileInfo::exists(paused), qPrintable(output(run)));
        QVERIFY2(apparent <= limit, qPrintable(QString::number(apparent)));
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(downloadsBelow(folders, { "1.0.0zeros" }), QStringList());
    }

    void strayFileInCache_data()
    {
        QTest::addColumn<bool>("clearFirst");

        QTest::newRow("cleared first") << true;
        QTest::newRow("fetched over it") << false;
    }

    // A file where the cache keeps a repository's metadata, and a manifest
    // that no longer names it: clearing the cache removes the file, and a
    // fetch puts the metadata in its place.
    void strayFileInCache()
    {
        QFETCH(bool, clearFirst);

        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache"));
        const QStringList search = { QStringLiteral("--cache-path"), cache, QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(scRepository).toString(), QStringLiteral("search"), QStringLiteral("org.tolvane.example") };
        const ProgramRun first = runProgram(path(QStringLiteral("cmd-installer")), search);
        QVERIFY2(first.exitCode == 0, qPrintable(output(first)));
        const QStringList items = QDir(cache).entryList(QDir::Dirs | QDir::NoDotAndDotDot)
            .filter(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")));
        QVERIFY(!items.isEmpty());
        for (const QString &item : items) {
            QVERIFY(QDir(cache + QLatin1Char('/') + item).removeRecursively());
            writeFile(cache + QLatin1Char('/') + item, "stray");
        }
        const QString manifest = cache + QStringLiteral("/manifest.json");
        QJsonObject emptied = QJsonDocument::fromJson(KarvoTest::readFile(manifest)).object();
        QVERIFY(emptied.contains(QStringLiteral("items")));
        emptied.insert(QStringLiteral("items"), QJsonArray());
        writeFile(manifest, QJsonDocument(emptied).toJson());

        if (clearFirst) {
            const ProgramRun clear = runProgram(path(QStringLiteral("cmd-installer")),
                { QStringLiteral("--cache-path"), cache, QStringLiteral("clear-cache") });
            QVERIFY2(clear.exitCode == 0, qPrintable(output(clear)));
            QVERIFY2(output(clear).contains(QStringLiteral("Cache cleared successfully!")), qPrintable(output(clear)));
            for (const QString &item : items)
                QVERIFY(!QFileInfo::exists(cache + QLatin1Char('/') + item));
        }
        const ProgramRun again = runProgram(path(QStringLiteral("cmd-installer")), search);
        QVERIFY2(again.exitCode == 0, qPrintable(output(again)));
        for (const QString &item : items)
            QVERIFY(QFileInfo(cache + QLatin1Char('/') + item + QStringLiteral("/Updates.xml")).isFile());
    }

    void damagedCacheEntry_data()
    {
        QTest::addColumn<QString>("entry");

        QTest::newRow("manifest linked elsewhere") << QStringLiteral("manifest.json");
        QTest::newRow("repository record linked elsewhere") << QStringLiteral("%1/repository.txt");
        QTest::newRow("catalogue edited") << QStringLiteral("%1/Updates.xml");
    }

    // A file of the cache replaced by a link to a file elsewhere, or a cached
    // catalogue edited but well-formed: an install writes nothing through
    // the link, fetches the catalogue again, and succeeds.
    void damagedCacheEntry()
    {
        QFETCH(QString, entry);

        QTemporaryDir dir;
        const QString cache = dir.filePath(QStringLiteral("cache"));
        const QStringList repository = { QStringLiteral("--cache-path"), cache, QStringLiteral("--set-temp-repository"),
            QUrl::fromLocalFile(scRepository).toString() };
        const ProgramRun search = runProgram(path(QStringLiteral("cmd-installer")),
            repository + QStringList { QStringLiteral("search"), QStringLiteral("org.tolvane.example") });
        QVERIFY2(search.exitCode == 0, qPrintable(output(search)));
        const QStringList items = QDir(cache).entryList(QDir::Dirs | QDir::NoDotAndDotDot)
            .filter(QRegularExpression(QStringLiteral("^[0-9a-f]{40}$")));
        QCOMPARE(items.size(), 1);

        const QString file = cache + QLatin1Char('/') + entry.arg(items.first());
        const QString outside = dir.filePath(QStringLiteral("outside"));
        const bool edited = entry.endsWith(QLatin1String("Updates.xml"));
        if (edited) {
            const QByteArray catalogue = KarvoTest::readFile(file);
            QVERIFY(catalogue.contains("<Version>1.0.0</Version>"));
            writeFile(file, QByteArray(catalogue).replace("<Version>1.0.0</Version>", "<Version>9.9.9</Version>"));
        } else {
            writeFile(outside, "kept");
            QFile::remove(file);
            QVERIFY(QFile::link(outside, file));
        }

        const QString target = dir.filePath(QStringLiteral("target"));
        const ProgramRun install = runProgram(path(QStringLiteral("cmd-installer")),
            repository + QStringList { QStringLiteral("--root"), target, QStringLiteral("--accept-licenses"),
                                       QStringLiteral("--confirm-command"), QStringLiteral("install") });
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        QVERIFY(KarvoTest::readFile(target + QStringLiteral("/components.xml")).contains("<Version>1.0.0</Version>"));
        if (edited) {
            QCOMPARE(QCryptographicHash::hash(KarvoTest::readFile(file), QCryptographicHash::Sha1).toHex(),
                     items.first().toLatin1());
        } else {
            QCOMPARE(KarvoTest::readFile(outside), QByteArray("kept"));
            QVERIFY(!QFileInfo(file).isSymLink());
        }
    }

    void interruptAtConsoleRead_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArrayList>("steps"); // awaited text, typed line, ...
        QTest::addColumn<QByteArray>("prompt");
        QTest::addColumn<int>("signalNumber"); // SIGINT comes from the keyboard; 0: the terminal closes

        const QStringList confirmed{ QStringLiteral("--confirm-command") };
        const QString broken = QUrl::fromLocalFile(path(QStringLiteral("repository-broken"))).toString();
        QTest::newRow("confirmation while nothing runs") << QUrl::fromLocalFile(scRepository).toString()
            << QStringList() << QByteArrayList() << QByteArray("Do you want to continue?") << SIGINT;
        QTest::newRow("password while the fetch runs") << m_lockedServer->url(QStringLiteral("/locked")) << confirmed
            << QByteArrayList{ "Username: ", "user" } << QByteArray("Password: ") << SIGINT;
        QTest::newRow("hang-up at the password prompt") << m_lockedServer->url(QStringLiteral("/locked"))
            << confirmed << QByteArrayList{ "Username: ", "user" } << QByteArray("Password: ") << SIGHUP;
        QTest::newRow("terminated at the user name prompt") << m_lockedServer->url(QStringLiteral("/locked"))
            << confirmed << QByteArrayList() << QByteArray("Username: ") << SIGTERM;
        QTest::newRow("terminal closed at the user name prompt") << m_lockedServer->url(QStringLiteral("/locked"))
            << confirmed << QByteArrayList() << QByteArray("Username: ") << 0;
        QTest::newRow("terminal closed at the password prompt") << m_lockedServer->url(QStringLiteral("/locked"))
            << confirmed << QByteArrayList{ "Username: ", "user" } << QByteArray("Password: ") << 0;
        QTest::newRow("terminal closed at the confirmation") << QUrl::fromLocalFile(scRepository).toString()
            << QStringList() << QByteArrayList() << QByteArray("Do you want to continue?") << 0;
        for (const int signalNumber : { SIGINT, SIGTERM, SIGHUP }) {
            QTest::addRow("error question while the job runs, %s", signalName(signalNumber)) << broken
                << confirmed << QByteArrayList{ "Retry|Ignore|Cancel", "Maybe" } << QByteArray("Invalid answer")
                << signalNumber;
        }
    }

    // A signal, or the terminal's hang-up, answers the question that a read
    // of the console waits on as its cancel, and the run ends canceled:
    // rolled back, with the echo back on and nothing left in the temporary
    // folder.
    void interruptAtConsoleRead()
    {
        QFETCH(QString, repository);
        QFETCH(QStringList, options);
        QFETCH(QByteArrayList, steps);
        QFETCH(QByteArray, prompt);
        QFETCH(int, signalNumber);

        const QString root = m_dir.filePath(QStringLiteral("interrupted-") + QString::fromLatin1(QTest::currentDataTag())
            .remove(QLatin1Char(',')).replace(QLatin1Char(' '), QLatin1Char('-')));
        const QTemporaryDir temporary(scratchTemplate());
        KarvoTest::PseudoTerminal terminal;
        QVERIFY(terminal.start(QStringLiteral("/usr/bin/env"), QStringList{
            QStringLiteral("TMPDIR=") + temporary.path(), path(QStringLiteral("cmd-installer")) } + options
            + QStringList{ QStringLiteral("--cache-path"), root + QStringLiteral("-cache"),
                QStringLiteral("--set-temp-repository"), repository, QStringLiteral("--root"), root,
                QStringLiteral("--accept-licenses"), QStringLiteral("install"), QStringLiteral("org.tolvane.example") }));
        QVERIFY2(answerPrompts(terminal, steps), terminal.output().constData());
        QVERIFY2(terminal.waitForOutput(prompt, 60000), terminal.output().constData());
        if (signalNumber == 0)
            QVERIFY(terminal.hangUp());
        else
            QVERIFY(signalNumber == SIGINT ? terminal.sendInterrupt() : terminal.sendSignal(signalNumber));
        QVERIFY2(terminal.waitForFinished(30000), terminal.output().constData());
        QVERIFY2(terminal.exitCode() == 3, terminal.output().constData());
        if (signalNumber != 0) {
            QVERIFY2(terminal.output().contains("Received " + QByteArray(signalName(signalNumber)) + ", canceling."),
                terminal.output().constData());
            QVERIFY(terminal.waitForEcho(true, 0));
        }
        QVERIFY2(!QFileInfo::exists(root), qPrintable(entriesOf(root).join(QLatin1Char(' '))));
        QCOMPARE(entriesOf(temporary.path()), QStringList());
    }

    void signalBeforeConsoleRead_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QByteArray>("read");

        QTest::newRow("signal just before the read") << QStringLiteral("signal") << QByteArray("read \n");
        QTest::newRow("no signal") << QString() << QByteArray("read user\n");
    }

    // A signal left to the event loop just before a read of the console
    // begins ends the read at once, as one during the read does, with
    // nothing read; without one the read goes on.
    void signalBeforeConsoleRead()
    {
        QFETCH(QString, mode);
        QFETCH(QByteArray, read);

        QProcess probe;
        probe.start(QStringLiteral(TOLVANE_BINARY_DIR "/tests/app/interruptprobe/interruptprobe"),
            mode.isEmpty() ? QStringList() : QStringList{ mode });
        QVERIFY2(probe.waitForStarted(), qPrintable(probe.errorString()));
        const auto killed = qScopeGuard([&probe] {
            probe.kill();
            probe.waitForFinished();
        });
        if (mode.isEmpty())
            probe.write("user\nsecret\n");
        const bool finished = probe.waitForFinished(10000);
        const QByteArray output = probe.readAllStandardOutput();
        QVERIFY2(finished, output.constData());
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QVERIFY2(output.contains(read), output.constData());
    }

    // Signals while nothing runs do not end the process: the event loop
    // takes them and the command ends as canceled, as the graphical run's
    // cancel does.
    void signalWhileIdle()
    {
        const ProgramRun probe = runProgram(QStringLiteral(TOLVANE_BINARY_DIR
            "/tests/app/interruptprobe/interruptprobe"), { QStringLiteral("idle") }, 20000);
        QVERIFY(probe.finished);
        QCOMPARE(probe.exitStatus, QProcess::NormalExit);
        QCOMPARE(probe.exitCode, 0);
        QCOMPARE(outputLines(probe.out).filter(QStringLiteral("interrupted")).size(), 1);
        QVERIFY2(probe.out.contains(QStringLiteral("canceled before a run: 1")), qPrintable(output(probe)));
        QVERIFY2(output(probe).contains(QStringLiteral("Received SIGINT, canceling.")), qPrintable(output(probe)));
    }

    void dataFileOfRenamedTool_data()
    {
        QTest::addColumn<QString>("toolName");
        QTest::addColumn<QString>("dataName");
        QTest::addColumn<bool>("fifo");

        QTest::newRow("two dots") << "setup.tool" << "setup.dat" << false;
        QTest::newRow("renamed, other data file found") << "renamed" << "kept.dat" << false;
        QTest::newRow("renamed, a FIFO beside it") << "renamed" << "kept.dat" << true;
    }

    // The tool lists its packages only when it finds its own data file; a
    // decoy named like an installer's data holds the marker too, and a FIFO
    // named like a data file is never opened.
    void dataFileOfRenamedTool()
    {
        QFETCH(QString, toolName);
        QFETCH(QString, dataName);
        QFETCH(bool, fifo);

        const QTemporaryDir dir;
        QVERIFY(QFile::copy(tool(), dir.filePath(toolName)));
        QVERIFY(QFile::copy(target() + QStringLiteral("/commandtool.dat"), dir.filePath(dataName)));
        QVERIFY(QFile::copy(target() + QStringLiteral("/commandtool.dat"), dir.filePath(QStringLiteral("a-installer.dat"))));
        QVERIFY(QFile::copy(target() + QStringLiteral("/components.xml"), dir.filePath(QStringLiteral("components.xml"))));
        if (fifo)
            QCOMPARE(mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("aaa.dat"))).constData(), 0600), 0);
        const int bound = fifo ? 10000 : 60000;
        const ProgramRun run = runProgram(dir.filePath(toolName), { QStringLiteral("list") }, bound);
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(output(run)));
        QVERIFY2(run.out.contains(QStringLiteral("name=\"org.tolvane.example\"")), qPrintable(output(run)));

        QVERIFY(QFile::remove(dir.filePath(dataName)));
        const ProgramRun decoyOnly = runProgram(dir.filePath(toolName), { QStringLiteral("list") }, bound);
        QVERIFY2(decoyOnly.finished, qPrintable(output(decoyOnly)));
        QCOMPARE(decoyOnly.exitCode, 1);
        QVERIFY2(decoyOnly.err.contains(QStringLiteral("Cannot open file")), qPrintable(output(decoyOnly)));
    }

    void listOfUnreadableRecord_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("missing") << false << QByteArray();
        QTest::newRow("empty") << true << QByteArray();
        QTest::newRow("cut short") << true << QByteArray("<Packages>\n <Package>\n  <Name>org.tolvane.example</Name>");
        QTest::newRow("not well-formed") << true << QByteArray("<Packages><Package></Packages>");
    }

    // A listing that could not read the record fails instead of printing an
    // empty list as if nothing were installed.
    void listOfUnreadableRecord()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);

        const QTemporaryDir dir;
        QVERIFY(QFile::copy(tool(), dir.filePath(QStringLiteral("commandtool"))));
        QVERIFY(QFile::copy(target() + QStringLiteral("/commandtool.dat"), dir.filePath(QStringLiteral("commandtool.dat"))));
        if (present)
            writeFile(dir.filePath(QStringLiteral("components.xml")), content);

        const ProgramRun run = runProgram(dir.filePath(QStringLiteral("commandtool")), { QStringLiteral("list") });
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(output(run).contains(QStringLiteral("Failure to read packages from %1.")
            .arg(dir.filePath(QStringLiteral("components.xml")))), qPrintable(output(run)));
        QVERIFY2(!run.out.contains(QStringLiteral("<package ")), qPrintable(output(run)));
    }

    void damagedMetaResources_data()
    {
        QTest::addColumn<int>("field");

        QTest::newRow("tree beyond the end") << 8;
        QTest::newRow("payloads beyond the end") << 12;
        QTest::newRow("names beyond the end") << 16;
    }

    // The data file starts with the meta resources; a damaged offset in
    // their header leaves them out instead of crashing the tool.
    void damagedMetaResources()
    {
        QFETCH(int, field);

        const QTemporaryDir dir;
        QVERIFY(QFile::copy(tool(), dir.filePath(QStringLiteral("commandtool"))));
        QVERIFY(QFile::copy(target() + QStringLiteral("/components.xml"), dir.filePath(QStringLiteral("components.xml"))));
        QFile data(target() + QStringLiteral("/commandtool.dat"));
        QVERIFY(data.open(QIODevice::ReadOnly));
        QByteArray bytes = data.readAll();
        QVERIFY(bytes.startsWith("qres"));
        bytes.replace(field, 4, QByteArray::fromHex("2d000014"));
        writeFile(dir.filePath(QStringLiteral("commandtool.dat")), bytes);

        const ProgramRun run = runProgram(dir.filePath(QStringLiteral("commandtool")), { QStringLiteral("list") });
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QStringLiteral("Cannot open settings file :/metadata/installer-config/config.xml")),
            qPrintable(output(run)));
    }

    void secondInstanceRefused()
    {
        KarvoTest::PseudoTerminal first;
        const QString root = m_dir.filePath(QStringLiteral("first"));
        QVERIFY(first.start(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
              QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"), QStringLiteral("install"),
              QStringLiteral("org.tolvane.example") }));
        QVERIFY2(first.waitForOutput("Do you want to continue?", 60000), first.output().constData());
        const ProgramRun second = runProgram(path(QStringLiteral("cmd-installer")), { QStringLiteral("--cache-path"),
            m_dir.filePath(QStringLiteral("cache")), QStringLiteral("clear-cache") });
        QVERIFY(first.write("n\n"));
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(output(second).contains(QStringLiteral("Another cmd-installer instance is already running. Wait "
            "until it finishes, close it, or restart your system.")), qPrintable(output(second)));
    }

    // A process of the same program that holds no lock, here a privileged
    // server, is no running instance.
    void sameProgramWithoutLockDoesNotRefuse()
    {
        KarvoTest::ServerRun server;
        server.program = path(QStringLiteral("cmd-installer"));
        QVERIFY2(server.start(), qPrintable(server.standardError()));
        const ProgramRun run = runProgram(path(QStringLiteral("cmd-installer")), { QStringLiteral("--cache-path"),
            m_dir.filePath(QStringLiteral("cache-beside-a-server")), QStringLiteral("clear-cache") });
        QVERIFY2(run.exitCode == 0, qPrintable(output(run)));
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    // Another user's lock file and running tool, of the same executable,
    // never make a user's own run refuse.
    void otherUsersInstanceDoesNotRefuse()
    {
        QString reason;
        const QStringList asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        QTemporaryDir shared;
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 0755) == 0);
        const QString root = shared.filePath(QStringLiteral("installed"));
        const ProgramRun install = installExample(path(QStringLiteral("cmd-installer")), root);
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));
        const QString temp = shared.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temp));
        QVERIFY(::chmod(QFile::encodeName(temp).constData(), 01777) == 0);
        const QString home = shared.filePath(QStringLiteral("nobody"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(::chown(QFile::encodeName(home).constData(), 65534, 65534) == 0);
        const QString lock = temp + QStringLiteral("/commandtool1234865.lock");
        writeFile(lock, QByteArray());
        QVERIFY(::chown(QFile::encodeName(lock).constData(), 65534, 65534) == 0);

        // The other user's tool waits in its wizard, holding its lock.
        QProcess other;
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.start(asNobody.first(), asNobody.mid(1) + QStringList { QStringLiteral("env"),
            QStringLiteral("TMPDIR=") + temp, QStringLiteral("HOME=") + home,
            QStringLiteral("QT_QPA_PLATFORM=offscreen"), root + QStringLiteral("/commandtool") });
        const auto stopOther = qScopeGuard([&other] {
            other.kill();
            other.waitForFinished();
        });
        QVERIFY(other.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(KarvoTest::readFile(lock), QByteArray::number(other.processId()),
                                  60000);

        const ProgramRun list = runProgram(QStringLiteral("env"), { QStringLiteral("TMPDIR=") + temp,
            root + QStringLiteral("/commandtool"), QStringLiteral("list") });
        QVERIFY2(list.exitCode == 0, qPrintable(output(list)));
        QVERIFY2(list.out.contains(QStringLiteral("org.tolvane.example")), qPrintable(output(list)));
        QCOMPARE(other.state(), QProcess::Running);
    }

    void licences_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArrayList>("steps");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("messages");

        const QString nine = QStringLiteral("License \"Nine\" accepted by user.");
        const QString ten = QStringLiteral("License \"Ten\" accepted by user.");
        QTest::newRow("shown then accepted") << QStringList{} << QByteArrayList{
                "installation: \"Nine\"", "S", "The terms numbered nine.", "A", "installation: \"Ten\"", "a" }
            << 0 << QStringList{ nine, ten };
        QTest::newRow("rejected") << QStringList{} << QByteArrayList{ "installation: \"Nine\"", "R" } << 3
            << QStringList{ QStringLiteral("License \"Nine\" not accepted by user. Aborting.") };
        QTest::newRow("accepted by option") << QStringList{ "--accept-licenses" } << QByteArrayList{} << 0
            << QStringList{ nine, ten };
    }

    // Groups are asked in descending text order of their priority: "9"
    // before "10".
    void licences()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArrayList, steps);
        QFETCH(int, exitCode);
        QFETCH(QStringList, messages);

        const QString root = m_dir.filePath(QStringLiteral("licensed-") + QString::fromLatin1(QTest::currentDataTag()));
        KarvoTest::PseudoTerminal terminal;
        QVERIFY(terminal.start(path(QStringLiteral("cmd-licensed")), options + QStringList{
            QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(m_dir.filePath(
                QStringLiteral("repository-cmd-licensed"))).toString(), QStringLiteral("--root"), root,
            QStringLiteral("--confirm-command"), QStringLiteral("install") }));
        QVERIFY2(answerPrompts(terminal, steps), terminal.output().constData());
        QVERIFY2(terminal.waitForFinished(60000), terminal.output().constData());
        const QString text = QString::fromLocal8Bit(terminal.output());
        qsizetype last = -1;
        for (const QString &message : std::as_const(messages)) {
            const qsizetype at = text.indexOf(message);
            QVERIFY2(at > last, qPrintable(text));
            last = at;
        }
        QCOMPARE(terminal.exitCode(), exitCode);
        QCOMPARE(QFileInfo::exists(root + QStringLiteral("/licensed/file.txt")), exitCode == 0);
    }

    // A maintenance tool offered a package that replaces an installed one
    // and is named like an installed component's tree name: the offered
    // package gives way to the installed component, and the command says so.
    void replacingPackageNamedLikeATreeName()
    {
        const QString installed = path(QStringLiteral("tree-installed"));
        QVERIFY(KarvoTest::writeSourcePackage(installed, QStringLiteral("a"), "<TreeName>x</TreeName>"));
        QVERIFY(KarvoTest::writeSourcePackage(installed, QStringLiteral("foo")));
        KarvoTest::generateRepository(installed, path(QStringLiteral("repository-tree-installed")));
        const QString offered = path(QStringLiteral("tree-offered"));
        QVERIFY(KarvoTest::writeSourcePackage(offered, QStringLiteral("x"), "<Replaces>foo</Replaces>"));
        QVERIFY(KarvoTest::writeSourcePackage(offered, QStringLiteral("foo")));
        QVERIFY(KarvoTest::writeSourcePackage(offered, QStringLiteral("a")));
        KarvoTest::generateRepository(offered, path(QStringLiteral("repository-tree-offered")));

        const QString root = path(QStringLiteral("tree-root"));
        const ProgramRun install = runProgram(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--set-temp-repository"),
              QUrl::fromLocalFile(path(QStringLiteral("repository-tree-installed"))).toString(),
              QStringLiteral("--root"), root, QStringLiteral("--confirm-command"), QStringLiteral("install"),
              QStringLiteral("a"), QStringLiteral("foo") });
        QVERIFY2(install.exitCode == 0, qPrintable(output(install)));

        // Freed memory is overwritten at once, so that a read of it fails.
        const ProgramRun run = runProgram(QStringLiteral("env"),
            { QStringLiteral("GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=165"),
              root + QStringLiteral("/commandtool"), QStringLiteral("--set-temp-repository"),
              QUrl::fromLocalFile(path(QStringLiteral("repository-tree-offered"))).toString(),
              QStringLiteral("--confirm-command"), QStringLiteral("install"), QStringLiteral("x") });
        QVERIFY(run.finished);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QVERIFY2(output(run).contains(QStringLiteral("Cannot install x. Component not found.")),
                 qPrintable(output(run)));
        QCOMPARE(run.exitCode, 1);
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/foo.txt")));
    }

    // An ordinary user's maintenance tool on an installation it cannot
    // write asks for rights it cannot get on the command line.
    void toolNotWritable()
    {
        if (geteuid() != 0)
            QSKIP("Needs root to install for another user.");
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
        const QString root = dir.filePath(QStringLiteral("installed"));
        const ProgramRun install = runProgram(path(QStringLiteral("cmd-installer")),
            { QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
              QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
              QStringLiteral("install") });
        QCOMPARE(install.exitCode, 0);
        const QString scratch = dir.filePath(QStringLiteral("scratch"));
        QVERIFY(QDir().mkpath(scratch));
        QVERIFY(QFile::setPermissions(scratch, QFileDevice::Permissions(0x7777)));

        const ProgramRun run = runProgram(QStringLiteral("setpriv"), { QStringLiteral("--reuid=65534"),
            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), QStringLiteral("env"),
            QStringLiteral("HOME=") + scratch, root + QStringLiteral("/commandtool"), QStringLiteral("--cache-path"),
            scratch + QStringLiteral("/cache"), QStringLiteral("--confirm-command"), QStringLiteral("remove"),
            QStringLiteral("org.tolvane.manual") });
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/doc/README.txt")));
    }

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Why no temporary file system of the run's own can be mounted on tmp;
    // empty when one can.
    static QString tmpfsRefusal(const QString &tmp)
    {
        const ProgramRun probe = runProgram(QStringLiteral("unshare"), { QStringLiteral("--mount"),
            QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("mount -t tmpfs tmpfs \"$0\""), tmp });
        return probe.exitCode == 0 ? QString()
                                   : QStringLiteral("No temporary file system of its own: ") + output(probe);
    }

    // An install from the repository whose folder tmp, TMPDIR in the
    // environment, is a temporary file system of the given size; what it
    // still holds afterwards is listed after scLeftMarker.
    ProgramRun installOnTmpfs(const QString &tmp, int mebibytes, const QStringList &environment,
                              const QString &repository, const QString &target) const
    {
        return runProgram(QStringLiteral("unshare"), QStringList { QStringLiteral("--mount"),
            QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("mount -t tmpfs -o size=%1m tmpfs \"$0\" && \"$@\"; code=$?; echo '%2'; "
                           "find \"$0\" -mindepth 1; exit $code").arg(mebibytes).arg(scLeftMarker),
            tmp, QStringLiteral("env") } + environment + QStringList { path(QStringLiteral("cmd-installer")),
            QStringLiteral("--set-temp-repository"), repository, QStringLiteral("--root"), target,
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install") },
            120000 * scSlowdown);
    }
    QString target() const { return m_dir.filePath(QStringLiteral("target")); }
    QString tool() const { return target() + QStringLiteral("/commandtool"); }

    // The program and arguments of a run into root that asks the question:
    // "confirmation" (of an install), "licence", "purge" (of the installation
    // made there first), "error question" (of a failed unpack step) or "user
    // name" (of a repository's credentials). False when the installation
    // for a purge fails.
    bool askingRun(const QString &question, const QString &root, QString *program, QStringList *arguments) const
    {
        *program = path(QStringLiteral("cmd-installer"));
        *arguments = QStringList{ QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(scRepository).toString(),
            QStringLiteral("--root"), root, QStringLiteral("--accept-licenses"), QStringLiteral("install"),
            QStringLiteral("org.tolvane.example") };
        if (question == QLatin1String("licence")) {
            *program = path(QStringLiteral("cmd-licensed"));
            *arguments = QStringList{ QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(
                path(QStringLiteral("repository-cmd-licensed"))).toString(), QStringLiteral("--root"), root,
                QStringLiteral("--confirm-command"), QStringLiteral("install") };
        } else if (question == QLatin1String("purge")) {
            if (!QFileInfo::exists(root + QStringLiteral("/commandtool"))) {
                const ProgramRun install = installExample(*program, root);
                if (install.exitCode != 0) {
                    qWarning().noquote() << output(install);
                    return false;
                }
            }
            *program = root + QStringLiteral("/commandtool");
            *arguments = QStringList{ QStringLiteral("purge") };
        } else if (question != QLatin1String("confirmation")) {
            (*arguments)[1] = question == QLatin1String("error question")
                ? QUrl::fromLocalFile(path(QStringLiteral("repository-broken"))).toString()
                : m_lockedServer->url(QStringLiteral("/locked"));
            arguments->insert(4, QStringLiteral("--confirm-command"));
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_home;
    std::unique_ptr<KarvoTest::HttpTestServer> m_lockedServer;
    std::unique_ptr<KarvoTest::HttpTestServer> m_hostileServer;
    // Per question: the exit code and peak memory of a run whose input ends there.
    QHash<QString, QPair<int, long>> m_endedAnswers;
};

KARVO_TEST(tst_CommandLineInterface)

#include "tst_commandlineinterface.moc"
