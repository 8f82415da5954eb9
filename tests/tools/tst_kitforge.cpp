/*
 * Drives createBinary and its helpers with a small build folder and reads the results back the way
 * an installer would. Build supplies a valid configuration, template and two packages; a test
 * changes single arguments, runs the build, then inspects the raw bytes, the collections or the
 * registered resources. The guard types change state of the whole process, such as the current
 * directory, PATH, TMPDIR and registered resources, and undo it in their destructors, so the order
 * in which a test declares them matters. Failure cases also check that the output folder holds no
 * leftovers and that an earlier output is untouched.
 */
#include "archivefixture.h"
#include "binaryfixture.h"
#include "depotmillfixtures.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "sourcerepository.h"
#include "testregistry.h"

#include <archive/libarchivearchive.h>
#include <common/binarycontent.h>
#include <common/binaryfileutils.h>
#include <common/binaryformatenginehandler.h>
#include <common/creationtime.h>
#include <common/resource.h>
#include <common/resourcecollection.h>
#include <common/resourcecollectionmanager.h>
#include <tools/kitforge.h>
#include <updater/updatesinfo.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QResource>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using Karvo::BinaryContent;

namespace {

// Name and Version are both present because the tests expect builds with this configuration to
// succeed; earlierOutput shows that leaving out Version stops the build.
const QByteArray scConfig = "<?xml version=\"1.0\"?>\n<Installer><Name>Kit</Name>"
    "<Version>1.0</Version></Installer>\n";

// These bytes are written out instead of being composed from the BinaryContent constants, so the
// comparison does not follow a change of those constants.
const QByteArray scTrailer = QByteArray::fromHex("3332021200000000f868d6991c0a63c2");

// Pattern bytes with the creation-time placeholder twice.
QByteArray standInTemplate()
{
    // installerLayout calls this function again to get the bytes it compares with, so two calls
    // must give the same result. The pieces around the placeholders differ in length and seed.
    const QByteArray field = Karvo::creationTimeField();
    return KarvoTest::patternBytes(3000, 1) + field + KarvoTest::patternBytes(500, 2) + field
        + KarvoTest::patternBytes(700, 3);
}

QByteArray markerBlock()
{
    QByteArray block;
    // Six values of eight bytes each make the 48 bytes that the size checks below count on. The
    // order matters: four numbers, then the marker, then the cookie.
    for (qint64 value : { qint64(0), qint64(0), qint64(0), qint64(32),
            BinaryContent::UninstallerMarker, qint64(BinaryContent::BinaryContentCookie) }) {
        char bytes[8];
        qToLittleEndian(value, bytes);
        block.append(bytes, 8);
    }
    return block;
}

// The collections of an installer file by name, with the content bytes of
// each resource by resource name.
struct ReadInstaller
{
    qint64 marker = 0;
    QList<Karvo::OperationBlob> operations;
    QMap<QByteArray, QMap<QByteArray, QByteArray>> collections;
    QList<QByteArray> metaResources;
    qint64 contentStart = 0;
};

// Returns the default values when the file cannot be opened, so a missing installer shows up as
// empty collections in the caller's comparisons.
ReadInstaller readInstaller(const QString &path)
{
    ReadInstaller result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    result.contentStart = BinaryContent::binaryLayout(&file, BinaryContent::BinaryContentCookie)
        .contentStart;
    Karvo::ResourceCollectionManager manager;
    BinaryContent::readBinaryContent(&file, &result.operations, &manager, &result.marker,
        BinaryContent::BinaryContentCookie);
    for (const Karvo::ResourceCollection &collection : manager.collections()) {
        QMap<QByteArray, QByteArray> resources;
        for (const QSharedPointer<Karvo::Resource> &resource : collection.resources()) {
            resource->open();
            const QByteArray data = resource->readAll();
            resource->close();
            // Meta resources go into a list that keeps their order. Their collection still gets a
            // key in the map, with no resources under it.
            if (collection.name() == Karvo::MetaResourcesName)
                result.metaResources.append(data);
            else
                resources.insert(resource->name(), data);
        }
        result.collections.insert(collection.name(), resources);
    }
    return result;
}

// A build folder: configuration, stand-in template and two packages.
struct Build
{
    // The folder is deleted together with the Build, so the paths in args and the output are valid
    // only while the Build lives.
    QTemporaryDir dir;
    KarvoTools::KitforgeArgs args;

    Build()
    {
        KarvoTest::writeFile(path("config/config.xml"), scConfig);
        KarvoTest::writeFixture(path("template"), standInTemplate());
        DepotmillTest::writePackage(path("packages"), QStringLiteral("A"),
            DepotmillTest::plainPackage("1.0"));
        // A covers loose files and a folder: file.txt and the link go into the content archive,
        // tools gets its own archive, and .hidden is expected in neither.
        KarvoTest::writeFile(path("packages/A/data/file.txt"), "alpha");
        KarvoTest::writeFile(path("packages/A/data/tools/tool.sh"), "tool");
        KarvoTest::writeFile(path("packages/A/data/.hidden"), "hidden");
        // The target is stored as a relative name, so the link still resolves after the archive is
        // unpacked into another folder.
        QFile::link(QStringLiteral("file.txt"), path("packages/A/data/link"));
        DepotmillTest::writePackage(path("packages"), QStringLiteral("B"),
            DepotmillTest::plainPackage("2.0") + "<Licenses><License name=\"L\" file=\"license.txt\"/>"
            "</Licenses><Script>installscript.qs</Script>"
            "<UserInterfaces><UserInterface>page.ui</UserInterface></UserInterfaces>");
        KarvoTest::writeFile(path("packages/B/meta/license.txt"), "licence");
        KarvoTest::writeFile(path("packages/B/meta/installscript.qs"), "function Component() {}\n");
        KarvoTest::writeFile(path("packages/B/meta/page.ui"), "<ui/>");
        QDir().mkpath(path("packages/B/data"));
        // B brings a finished archive, which has to reach the installer byte for byte.
        writeFixtureArchive(path("packages/B/data/b.7z"),
            { { FixtureEntry::File, "b.bin", {}, KarvoTest::patternBytes(5000, 4) } });

        args.configFile = path("config/config.xml");
        args.templateFile = path("template");
        args.packageDirectories = QStringList{ path("packages") };
        args.target = path("out/Setup");
        // The output folder starts empty, so whatever a test finds in it later comes from the
        // build under test.
        QDir().mkpath(path("out"));
    }

    QString path(const QString &relative) const { return dir.filePath(relative); }
};

// The files and links below folder, links as "name -> target".
QStringList treeBelow(const QString &folder)
{
    QStringList entries;
    // QDir::System also lists links whose target is missing, which would otherwise be skipped
    // without notice.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QString entry = QDir(folder).relativeFilePath(info.filePath());
        // symLinkTarget() gives an absolute path, so just the part after the last slash is kept: a
        // link to /tmp/x/file.txt is listed as "link -> file.txt", whatever the temporary folder
        // is called.
        if (info.isSymLink())
            entry += QLatin1String(" -> ") + info.symLinkTarget().section(QLatin1Char('/'), -1);
        entries.append(entry);
    }
    // The iterator promises no order, so the list is sorted before tests compare it.
    entries.sort();
    return entries;
}

// A built installer as the program sees it: its collections served as
// "installer://" paths and its first meta resource registered under
// "/metadata", both until the scope ends.
struct RegisteredInstaller
{
    // QResource does not copy registered bytes, it reads from this buffer. The array must
    // therefore stay unchanged until the destructor has unregistered it.
    QByteArray metadata;
    QList<QByteArray> metaResources;

    // When the file cannot be opened, nothing is registered and metaResources stays empty, which a
    // test can check.
    explicit RegisteredInstaller(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return;
        Karvo::ResourceCollectionManager manager;
        qint64 marker = 0;
        BinaryContent::readBinaryContent(&file, nullptr, &manager, &marker,
            BinaryContent::BinaryContentCookie);
        for (const QSharedPointer<Karvo::Resource> &resource
                : manager.collectionByName(Karvo::MetaResourcesName).resources()) {
            resource->open();
            metaResources.append(resource->readAll());
            resource->close();
        }
        Karvo::BinaryFormatEngineHandler::instance()->registerResources(manager.collections());
        // Just the first meta resource is mounted; roundTrip registers the second one itself,
        // under another root.
        if (!metaResources.isEmpty()) {
            metadata = metaResources.first();
            QResource::registerResource(data(), QStringLiteral("/metadata"));
        }
    }

    ~RegisteredInstaller()
    {
        // Unregistering needs the same pointer and the same root as registering. The destructor
        // body runs before the members are destroyed, so the bytes are still there.
        if (!metadata.isEmpty())
            QResource::unregisterResource(data(), QStringLiteral("/metadata"));
        Karvo::BinaryFormatEngineHandler::instance()->clear();
    }

    // constData() does not detach, so each call gives the address that was registered.
    const uchar *data() const { return reinterpret_cast<const uchar *>(metadata.constData()); }
};

QByteArray sha1Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// Each child element of a catalogue entry as "tag=text", in order.
QStringList entryTexts(const QDomElement &entry)
{
    QStringList texts;
    for (QDomElement child = entry.firstChildElement(); !child.isNull();
            child = child.nextSiblingElement()) {
        // A version element becomes "Version=1.0". Keeping the order lets two entries be compared
        // as plain lists.
        texts.append(child.tagName() + QLatin1Char('=') + child.text());
    }
    return texts;
}

// A repository generated from the build's packages, metadata split per
// component.
QString generateRepository(const Build &build)
{
    // The repository lies inside the build folder and is removed with it.
    const QString repository = build.path("repository");
    KarvoTest::generateRepository(build.path("packages"), repository);
    return repository;
}

QString expand(QString text, const QString &root)
{
    return text.replace(QLatin1Char('@'), root + QLatin1Char('/'));
}

// Restores the current directory when the row ends.
struct CurrentDirectory
{
    // Member initialisers run before the constructor body, so this holds the directory from before
    // the change. Declare the guard after the temporary folder it enters: it is then destroyed
    // first, and the process has left the folder when that is deleted.
    const QString previous = QDir::currentPath();
    explicit CurrentDirectory(const QString &path) { QDir::setCurrent(path); }
    ~CurrentDirectory() { QDir::setCurrent(previous); }
};

// Puts a directory first on PATH until the scope ends.
struct SearchPath
{
    const QByteArray previous = qgetenv("PATH");
    explicit SearchPath(const QString &directory)
    {
        // The earlier PATH stays behind the new directory, so the shell and the other tools the
        // scripts call are still found.
        qputenv("PATH", QFile::encodeName(directory) + ':' + previous);
    }
    ~SearchPath() { qputenv("PATH", previous); }
};

// Points TMPDIR at a fresh folder until the scope ends.
struct TemporaryFolder
{
    // Created before TMPDIR changes, so it lies in the usual temporary folder. Temporary files
    // made afterwards through TMPDIR land inside it, where isEmpty() can see what was left behind.
    QTemporaryDir folder;
    // qgetenv gives an empty array both for an unset and for an empty variable. This flag lets the
    // destructor restore the right one of the two.
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    const QByteArray previous = qgetenv("TMPDIR");
    TemporaryFolder() { qputenv("TMPDIR", QFile::encodeName(folder.path())); }
    ~TemporaryFolder()
    {
        if (wasSet)
            qputenv("TMPDIR", previous);
        else
            qunsetenv("TMPDIR");
    }
    bool isEmpty() const
    {
        return QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
};

} // namespace

class tst_Kitforge : public QObject
{
    Q_OBJECT

private slots:
    void createMTDatFile_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("empty file") << QByteArray();
        // The second row shows that the block goes to the current position: bytes written earlier
        // must stay in front of it.
        QTest::newRow("after other bytes") << QByteArray("executable bytes");
    }

    // Six little-endian values at the current position, the file left open.
    void createMTDatFile()
    {
        QFETCH(QByteArray, before);

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("installer.dat")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
        KarvoTools::createMTDatFile(file);
        QVERIFY(file.isOpen());
        // With the 16 bytes of "executable bytes" in front, the position must be 16 + 48 = 64.
        QCOMPARE(file.pos(), before.size() + 48);
        // Closing flushes the buffered bytes, and the file can then be opened again for reading.
        file.close();

        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before + markerBlock());
    }

    void createMTDatFileWriteFails()
    {
        QFile full(QStringLiteral("/dev/full"));
        // /dev/full can be opened but refuses writes as if the disk were full. Without Unbuffered,
        // QFile could accept the bytes and meet the failure only on a later flush, outside the
        // call under test.
        if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            QSKIP("This system has no /dev/full.");
        QVERIFY(!KarvoTest::errorOf([&] { KarvoTools::createMTDatFile(full); }).isEmpty());
    }

    void argumentChecks_data()
    {
        // A row names just the arguments it changes, with @ for the build folder. An empty message
        // means that the build must succeed.
        QTest::addColumn<QVariantMap>("change");
        QTest::addColumn<QString>("message");

        const QString online = QStringLiteral("Error: 'online-only' option cannot be used in "
            "conjunction with the 'include' or 'exclude' option. An 'online-only' installer will "
            "never contain any components apart from the root component.");
        // Both directories are missing here, and the expected message shows that the package
        // directory is checked before the repository.
        QTest::newRow("missing package directory")
            << QVariantMap{ { "packages", QStringList{ "@nothing" } },
                            { "repositories", QStringList{ "@nothing" } } }
            << "Error: Package directory not found at the specified location.";
        QTest::newRow("missing repository")
            << QVariantMap{ { "repositories", QStringList{ "@nothing" } } }
            << "Error: Only local filesystem repositories now supported.";
        // The template is missing as well, so this row fixes the order: the conflict between
        // online-only and a filter is reported first.
        QTest::newRow("online-only with a filter, no template")
            << QVariantMap{ { "onlineOnly", true }, { "filter", QStringList{ "A" } },
                            { "template", "@nothing" } } << online;
        QTest::newRow("no template") << QVariantMap{ { "template", "@nothing" } }
            << "Error: Template not found at the specified location.";
        // The two spaces in the message are right: the empty file name stands between them.
        QTest::newRow("empty configuration") << QVariantMap{ { "config", "" } }
            << "Error: Config file  not found at the specified location.";
        QTest::newRow("configuration folder") << QVariantMap{ { "config", "@config" } }
            << "Error: Configuration @config is not a file.";
        QTest::newRow("online- and offline-only")
            << QVariantMap{ { "onlineOnly", true }, { "offlineOnly", true } }
            << "You cannot use --online-only and --offline-only at the same time.";
        QTest::newRow("no target") << QVariantMap{ { "target", "" } }
            << "Error: Target parameter missing.";
        QTest::newRow("no directories") << QVariantMap{ { "packages", QStringList() } }
            << "Error: Both Package directory and Repository parameters missing.";
        QTest::newRow("online-only without filter passes")
            << QVariantMap{ { "onlineOnly", true } } << QString();
        // Neither a target nor packages are needed for this kind of build; the next row shows the
        // same for the maintenance tool.
        QTest::newRow("update resource only passes")
            << QVariantMap{ { "target", "" }, { "packages", QStringList() },
                            { "updateResourceOnly", true } } << QString();
        QTest::newRow("maintenance tool passes")
            << QVariantMap{ { "target", "" }, { "packages", QStringList() },
                            { "createMaintenanceTool", true } } << QString();
    }

    // The first failing check names the problem; nothing new on disk.
    void argumentChecks()
    {
        QFETCH(QVariantMap, change);
        QFETCH(QString, message);

        Build build;
        // Builds without a target write into the current directory, so the test enters an empty
        // folder. This catches such files and lets the failing rows check that none was made.
        QTemporaryDir cwd;
        const CurrentDirectory inside(cwd.path());
        const QString root = build.dir.path();
        KarvoTools::KitforgeArgs &args = build.args;
        const auto paths = [&](const QString &key) {
            QStringList list;
            for (const QString &entry : change.value(key).toStringList())
                list.append(expand(entry, root));
            return list;
        };
        // An argument the row does not name keeps the valid value from Build. The check is on the
        // key, not on the value, because an empty list or string is itself a case to test.
        if (change.contains("packages"))
            args.packageDirectories = paths("packages");
        if (change.contains("repositories"))
            args.repositoryDirectories = paths("repositories");
        if (change.contains("filter"))
            args.filteredPackages = change.value("filter").toStringList();
        if (change.contains("template"))
            args.templateFile = expand(change.value("template").toString(), root);
        if (change.contains("config"))
            args.configFile = expand(change.value("config").toString(), root);
        if (change.contains("target"))
            args.target = expand(change.value("target").toString(), root);
        // A missing key gives an invalid QVariant, which converts to false, so the switches need
        // no check on the key.
        args.onlineOnly = change.value("onlineOnly").toBool();
        args.offlineOnly = change.value("offlineOnly").toBool();
        args.updateResourceOnly = change.value("updateResourceOnly").toBool();
        args.createMaintenanceTool = change.value("createMaintenanceTool").toBool();

        QString error;
        const int result = KarvoTools::createBinary(args, error);
        if (message.isEmpty()) {
            QCOMPARE(error, QString());
            QCOMPARE(result, 0);
            return;
        }
        QCOMPARE(result, 1);
        QCOMPARE(error, expand(message, root));
        // A rejected build must have written nothing, neither to the output folder nor to the
        // current directory.
        QVERIFY(QDir(build.path("out")).isEmpty());
        QVERIFY(QDir(cwd.path()).isEmpty());
    }

    // A configuration the user cannot read, checked as an ordinary user.
    void unreadableConfiguration()
    {
        QString reason;
        // Permission bits do not stop root from reading a file, so the check needs a process of an
        // ordinary user. Without a way to start one, the test is skipped.
        const QStringList asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (asNobody.isEmpty())
            QSKIP(qPrintable(reason));

        Build build;
        // QTemporaryDir creates its folder for the owner alone, so the other user must be let in.
        // The hexadecimal digits of QFileDevice::Permissions stand for owner, current user, group
        // and others, which makes 0x7777 full access for everyone.
        for (const QString &folder : { build.dir.path(), build.path("config"), build.path("out") })
            QFile::setPermissions(folder, QFileDevice::Permissions(0x7777));
        QVERIFY(QFile::setPermissions(build.args.configFile, QFileDevice::Permissions()));
        // The template stays readable for others, so that the configuration is the one file the
        // build can complain about.
        QFile::setPermissions(build.args.templateFile, QFileDevice::Permissions(0x7744));

        // The part of the command after its first word goes in front of the driver, so the driver
        // and its arguments run under the other user.
        const ProgramRun run = runProgram(asNobody.first(), asNobody.mid(1) + QStringList{
            DepotmillTest::driver(), "installer", build.args.configFile, build.args.templateFile,
            build.args.target, build.path("packages") });
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.err.trimmed(), QStringLiteral("Error: Config file %1 is not readable.")
            .arg(build.args.configFile));
        QVERIFY(QDir(build.path("out")).isEmpty());
    }

    void outputNames_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "Setup" << "Setup";
        // Only the exact lower-case .dmg is cut off: Setup.dmg is written as Setup, while
        // Setup.DMG and Setup.app keep their names.
        QTest::newRow("disk image suffix dropped") << "Setup.dmg" << "Setup";
        QTest::newRow("bundle suffix kept") << "Setup.app" << "Setup.app";
        QTest::newRow("suffix compared by case") << "Setup.DMG" << "Setup.DMG";
    }

    void outputNames()
    {
        QFETCH(QString, target);
        QFETCH(QString, written);

        Build build;
        build.args.target = build.path("out/" + target);
        // Build already has its folder at this point, so it does not count as a leftover in the
        // new temporary folder.
        const TemporaryFolder temporary;
        QString error;
        QCOMPARE(KarvoTools::createBinary(build.args, error), 0);
        QVERIFY(temporary.isEmpty());
        // The listing includes hidden entries, so a working file left beside the output would fail
        // the test.
        QCOMPARE(QDir(build.path("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden), QStringList{ written });
    }

    // The stamped template, then the installer data with one collection per
    // package.
    void installerLayout_data()
    {
        QTest::addColumn<QByteArray>("appended");
        QTest::newRow("plain template") << QByteArray();
        // In this row and the next the template already has data behind the program. The build
        // must drop it, since the content is expected to start at the same offset in the three
        // cases.
        QTest::newRow("template with the maintenance-tool block") << markerBlock();
        QTest::newRow("template with installer data") << QByteArray("installer");
    }

    void installerLayout()
    {
        QFETCH(QByteArray, appended);

        Build build;
        const QByteArray original = standInTemplate();
        // An installer built first serves as the template here, so the second build starts from a
        // file whose placeholders already hold a time.
        if (appended == "installer") {
            KarvoTools::KitforgeArgs first = build.args;
            first.target = build.path("first");
            QString error;
            QCOMPARE(KarvoTools::createBinary(first, error), 0);
            build.args.templateFile = build.path("first");
        } else {
            KarvoTest::writeFixture(build.path("template"), original + appended);
        }

        // The stamp has whole seconds. A build that starts at 10:00:05.7 may be stamped 10:00:05,
        // which lies before its start, so the window is widened by a second on both sides.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QString error;
        QCOMPARE(KarvoTools::createBinary(build.args, error), 0);
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        const QString output = build.path("out/Setup");
        const QByteArray bytes = KarvoTest::readFile(output);
        QVERIFY(bytes.endsWith(scTrailer));
        // 0x7755 is full access for the owner, read and execute for group and others. The result
        // must be executable although the template fixture is a plain data file.
        QCOMPARE(QFileInfo(output).permissions() & 0x7777, QFile::Permissions(0x7755));

        const ReadInstaller read = readInstaller(output);
        // original is the template without the appended bytes, so this holds only if these were
        // cut off before the new content was written.
        QCOMPARE(read.contentStart, qint64(original.size()));
        QCOMPARE(read.marker, BinaryContent::InstallerMarker);
        QVERIFY(read.operations.isEmpty());
        // One meta resource is expected without extra resource files; roundTrip adds such a file
        // and expects two.
        QCOMPARE(read.metaResources.size(), 1);

        // Both placeholders now hold the build's time, padded with NULs.
        const QByteArray field = Karvo::creationTimeField();
        // The positions come from the original, because the output no longer contains the
        // placeholder text. Searching from first + 1 finds the second one.
        const qsizetype first = original.indexOf(field);
        const qsizetype second = original.indexOf(field, first + 1);
        for (qsizetype at : { first, second }) {
            const QByteArray stamp = bytes.mid(at, Karvo::scCreationTimeFieldSize);
            // The text "yyyy-MM-dd - HH:mm:ss" is 10 + 3 + 8 = 21 characters long, and the 8 NULs
            // behind it make a field of 29 bytes. The same length as before keeps the offsets in
            // the program unchanged.
            QCOMPARE(stamp.mid(21), QByteArray(8, '\0'));
            const QDateTime time = QDateTime::fromString(QString::fromLatin1(stamp.left(21)),
                QStringLiteral("yyyy-MM-dd - HH:mm:ss"));
            QVERIFY2(time >= before && time <= after, stamp.constData());
        }
        // Putting the placeholders back must restore the original exactly, which shows that
        // nothing else in the template was touched.
        QByteArray unstamped = bytes.left(original.size());
        unstamped.replace(first, field.size(), field);
        unstamped.replace(second, field.size(), field);
        QCOMPARE(unstamped, original);

        // QMap sorts its keys, so the expected lists are in sorted order, not in the order of the
        // build.
        QCOMPARE(read.collections.keys(), (QList<QByteArray>{ "A", "B", Karvo::MetaResourcesName }));
        QCOMPARE(read.collections.value("A").keys(),
            (QList<QByteArray>{ "1.0content.7z", "1.0content.7z.sha1", "1.0tools.7z",
                "1.0tools.7z.sha1" }));
        for (const QByteArray &package : { QByteArray("A"), QByteArray("B") }) {
            const QMap<QByteArray, QByteArray> archives = read.collections.value(package);
            for (auto it = archives.cbegin(); it != archives.cend(); ++it) {
                if (it.key().endsWith(".sha1")) {
                    // Cutting the five characters of ".sha1" gives the archive's name:
                    // "1.0tools.7z.sha1" belongs to "1.0tools.7z".
                    const QByteArray archive = archives.value(it.key().chopped(5));
                    QCOMPARE(it.value(), QCryptographicHash::hash(archive,
                        QCryptographicHash::Sha1).toHex());
                }
            }
        }
    }

    // What the built installer serves: the catalogue and meta files under
    // "/metadata", the package archives as "installer://" paths.
    void roundTrip()
    {
        Build build;
        // The file of this project is compiled into a meta resource of its own, behind the one
        // with the metadata.
        KarvoTest::writeFile(build.path("extra/extra.qrc"), "<RCC><qresource prefix=\"/extra\">"
            "<file>note.txt</file></qresource></RCC>");
        KarvoTest::writeFile(build.path("extra/note.txt"), "note");
        build.args.resourceFiles = QStringList{ build.path("extra/extra.qrc") };
        QString error;
        QCOMPARE(KarvoTools::createBinary(build.args, error), 0);

        const RegisteredInstaller installer(build.path("out/Setup"));
        QCOMPARE(installer.metaResources.size(), 2);

        ZvUpdater::UpdatesInfo info(false);
        info.setFileName(QStringLiteral(":/metadata/Updates.xml"));
        info.parseFile();
        QVERIFY2(info.isValid(), qPrintable(info.errorString()));
        QMap<QString, QStringList> packages;
        for (const ZvUpdater::UpdateInfo &update : info.updatesInfo()) {
            packages.insert(update.data.value("Name").toString(), {
                update.data.value("Version").toString(),
                update.data.value("DownloadableArchives").toString() });
        }
        // The catalogue lists archives without the version prefix: "tools.7z" here is the resource
        // "1.0tools.7z" in the collection of A. Folder archives come before the content archive.
        QCOMPARE(packages, (QMap<QString, QStringList>{ { "A", { "1.0", "tools.7z,content.7z" } },
            { "B", { "2.0", "b.7z" } } }));
        // The script, licence and page named in B's package description must all be in its
        // metadata folder.
        QCOMPARE(treeBelow(":/metadata/B"), (QStringList{ "installscript.qs", "license.txt",
            "page.ui" }));
        QCOMPARE(KarvoTest::readFile(":/metadata/B/license.txt"), QByteArray("licence"));
        QVERIFY(QFileInfo::exists(":/metadata/installer-config/config.xml"));
        QVERIFY(QFileInfo::exists(":/metadata/config/config-internal.ini"));
        // The six question marks match the varying part of a temporary file name. Exactly one such
        // project file may be in the metadata.
        QCOMPARE(QDir(":/metadata").entryList({ "rccproject??????.qrc" }).size(), 1);

        const QString extra = QStringLiteral("/kitforge-extra");
        // A root of its own keeps the extra resource apart from the metadata. The root goes in
        // front of the prefix in the project, so note.txt is found under /kitforge-extra/extra.
        QVERIFY(QResource::registerResource(
            reinterpret_cast<const uchar *>(installer.metaResources.at(1).constData()), extra));
        QCOMPARE(KarvoTest::readFile(":" + extra + "/extra/note.txt"), QByteArray("note"));
        // The pointer leads into the list held by installer, so the resource is unregistered
        // before that object is destroyed.
        QVERIFY(QResource::unregisterResource(
            reinterpret_cast<const uchar *>(installer.metaResources.at(1).constData()), extra));

        QTemporaryDir unpacked;
        // Both archives are unpacked into one folder, which must then match A's data folder
        // without .hidden. The link has to come back as a link, not as a copy of its target.
        for (const QString archive : { "1.0tools.7z", "1.0content.7z" }) {
            const QString path = "installer://A/" + archive;
            QCOMPARE(KarvoTest::readFile(path + ".sha1"), sha1Hex(KarvoTest::readFile(path)));
            Karvo::LibArchiveArchive reader(path);
            QVERIFY2(reader.open(QIODevice::ReadOnly) && reader.extract(unpacked.path()),
                qPrintable(reader.errorString()));
        }
        QCOMPARE(treeBelow(unpacked.path()), (QStringList{ "file.txt", "link -> file.txt",
            "tools/tool.sh" }));
        QCOMPARE(KarvoTest::readFile(unpacked.filePath("tools/tool.sh")), QByteArray("tool"));
        // A finished archive is not packed again: the bytes served are those of the source file.
        QCOMPARE(KarvoTest::readFile("installer://B/2.0b.7z"),
            KarvoTest::readFile(build.path("packages/B/data/b.7z")));
        QCOMPARE(KarvoTest::readFile("installer://B/2.0b.7z.sha1"),
            sha1Hex(KarvoTest::readFile(build.path("packages/B/data/b.7z"))));
    }

    void repositoryBuild_data()
    {
        QTest::addColumn<QStringList>("include");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("error");

        QTest::newRow("components of a repository") << QStringList{ "A", "B" } << QString()
            << QString();
        // A is available and must not be named; the message lists just what is missing.
        QTest::newRow("component in no repository") << QStringList{ "A", "C" } << QString()
            << "The following packages could not be found: C";
        // The catalogue is cut off in the middle of an element, so no component can be read from
        // it and both requested names are reported.
        QTest::newRow("broken catalogue") << QStringList{ "A", "B" } << "Updates.xml"
            << "The following packages could not be found: A, B";
        // The catalogue still lists the archive, so the build gets as far as reading it. The
        // reason after the colon is left out of the comparison.
        QTest::newRow("listed archive missing") << QStringList{ "A", "B" } << "A/1.0content.7z"
            << "Cannot open resource 1.0content.7z: ";
    }

    // The offline build from a generated repository: the catalogue entries
    // as the repository has them, the metadata unpacked, the archives as they
    // are. A failure leaves an earlier installer whole.
    void repositoryBuild()
    {
        QFETCH(QStringList, include);
        QFETCH(QString, damage);
        QFETCH(QString, error);

        Build build;
        // The repository is generated while the packages are still in the arguments. Clearing them
        // below leaves it as the only source of components.
        const QString repository = generateRepository(build);
        if (damage == "Updates.xml")
            KarvoTest::writeFile(repository + "/Updates.xml", "<Updates><PackageUpdate>");
        else if (!damage.isEmpty())
            QVERIFY(QFile::remove(repository + "/" + damage));
        const QString output = build.path("out/Setup");
        // A file at the place of the output shows the outcome of both cases: kept after a failure,
        // replaced after a success.
        KarvoTest::writeFile(output, "earlier");
        build.args.packageDirectories.clear();
        build.args.repositoryDirectories = QStringList{ repository };
        build.args.filteredPackages = include;
        build.args.filterType = KarvoTools::Include;
        build.args.offlineOnly = true;

        QString message;
        // The inner block ends the change of TMPDIR right after the build. The values used
        // afterwards are declared outside it.
        int result = 1;
        {
            const TemporaryFolder temporary;
            result = KarvoTools::createBinary(build.args, message);
            QVERIFY(temporary.isEmpty());
        }
        // For the successful row the expected text is empty and matches any message, so success is
        // decided by the result below.
        QVERIFY2(message.startsWith(error), qPrintable(message));
        QCOMPARE(QDir(build.path("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden), QStringList{ "Setup" });
        if (!error.isEmpty()) {
            QCOMPARE(result, 1);
            QCOMPARE(KarvoTest::readFile(output), QByteArray("earlier"));
            return;
        }
        QCOMPARE(result, 0);

        const RegisteredInstaller installer(output);
        // The documents are compared entry by entry, for the requested components alone, so other
        // parts of the two catalogues may differ.
        const QDomDocument built = DepotmillTest::readDocument(":/metadata/Updates.xml");
        const QDomDocument generated = DepotmillTest::readDocument(repository + "/Updates.xml");
        for (const QString &name : include) {
            const QStringList entry = entryTexts(DepotmillTest::packageUpdate(generated, name));
            // The repository's entry must carry one SHA-1 in the first place; otherwise the next
            // comparison could pass with the value missing on both sides.
            QVERIFY(entry.filter(QRegularExpression("^SHA1=[0-9a-f]{40}$")).size() == 1);
            QCOMPARE(entryTexts(DepotmillTest::packageUpdate(built, name)), entry);

            QStringList archives = QDir(repository + "/" + name).entryList(QDir::Files);
            // The pattern drops names that end in meta.7z. That archive holds the metadata, which
            // the installer carries unpacked under ":/metadata" and not among its archives.
            archives = archives.filter(QRegularExpression("^(?!.*meta\\.7z$)"));
            QCOMPARE(QDir("installer://" + name).entryList(QDir::Files), archives);
            for (const QString &archive : archives) {
                QCOMPARE(KarvoTest::readFile("installer://" + name + "/" + archive),
                    KarvoTest::readFile(repository + "/" + name + "/" + archive));
            }
        }
        QCOMPARE(treeBelow(":/metadata/B"), (QStringList{ "installscript.qs", "license.txt",
            "page.ui" }));
        QCOMPARE(KarvoTest::readFile(":/metadata/B/installscript.qs"),
            QByteArray("function Component() {}\n"));
    }

    void maintenanceToolLayout()
    {
        Build build;
        QTemporaryDir cwd;
        const CurrentDirectory inside(cwd.path());
        // With no target, the result goes to the current directory under the name from
        // MaintenanceToolName, here "mt".
        build.args.target.clear();
        build.args.packageDirectories.clear();
        build.args.createMaintenanceTool = true;
        KarvoTest::writeFile(build.args.configFile, "<Installer><Name>Kit</Name><Version>1.0"
            "</Version><MaintenanceToolName>mt</MaintenanceToolName></Installer>");
        // The template already ends with the 48-byte block. The size check below allows one block
        // in the result, so the old one must not be followed by a second.
        KarvoTest::writeFixture(build.path("template"), standInTemplate() + markerBlock());

        QString error;
        QCOMPARE(KarvoTools::createBinary(build.args, error), 0);
        QCOMPARE(QDir(cwd.path()).entryList(QDir::Files | QDir::Hidden), QStringList{ "mt" });
        const QByteArray bytes = KarvoTest::readFile(cwd.filePath("mt"));
        QCOMPARE(bytes.size(), standInTemplate().size() + 48);
        QVERIFY(bytes.endsWith(markerBlock()));
        // The size has not changed and the placeholders are gone, so the time was written over
        // them in place.
        QVERIFY(!bytes.contains(Karvo::creationTimeField()));
    }

    // An earlier file stays whole after a failure and is replaced on
    // success; a folder in the way is left alone.
    void earlierOutput()
    {
        Build build;
        const QString output = build.path("out/Setup");
        KarvoTest::writeFile(output, "earlier");
        // This configuration has no Version, so the build fails after an earlier output is already
        // in place.
        build.args.configFile = build.path("config/broken.xml");
        KarvoTest::writeFile(build.args.configFile, "<Installer><Name>Kit</Name></Installer>");

        QString error;
        QCOMPARE(KarvoTools::createBinary(build.args, error), 1);
        QVERIFY(error.startsWith("Missing or empty <Version> tag"));
        QCOMPARE(KarvoTest::readFile(output), QByteArray("earlier"));
        QCOMPARE(QDir(build.path("out")).entryList(QDir::Files | QDir::Hidden),
            QStringList{ "Setup" });

        // The arguments are the same apart from the repaired configuration, and the build must now
        // replace the file that survived the failure.
        build.args.configFile = build.path("config/config.xml");
        QCOMPARE(KarvoTools::createBinary(build.args, error), 0);
        QVERIFY(KarvoTest::readFile(output).endsWith(scTrailer));

        // A folder now takes the place of the output. The subfolder makes it non-empty, and
        // finding "inside" afterwards shows that the build did not clear the folder to make room.
        QVERIFY(QFile::remove(output));
        QVERIFY(QDir().mkpath(output + "/inside"));
        QCOMPARE(KarvoTools::createBinary(build.args, error), 1);
        QVERIFY2(error.startsWith(QStringLiteral("Cannot write installer to %1: ").arg(output)),
            qPrintable(error));
        QCOMPARE(QDir(output).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{ "inside" });
        // The build gets as far as writing the installer, so this also checks that its working
        // file was removed from beside the folder.
        QCOMPARE(QDir(build.path("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot
            | QDir::Hidden), QStringList{ "Setup" });
    }

    void includedPackageMissing()
    {
        Build build;
        // A exists, so the message has to name just C and D, in the order of the filter.
        build.args.filteredPackages = QStringList{ "A", "C", "D" };
        build.args.filterType = KarvoTools::Include;
        QString error;
        QCOMPARE(KarvoTools::createBinary(build.args, error), 1);
        QCOMPARE(error, QStringLiteral("The following packages could not be found: C, D"));
        QVERIFY(QDir(build.path("out")).isEmpty());
    }

    void copyConfigData_data()
    {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QStringList>("sources");
        // The column text is the value expected in the copied configuration, copied is the full
        // listing of the target folder, and present names files that are there before the call.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("copied");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("present");

        // The configured name has no suffix; the file is found as icons/setup.png. The slash
        // becomes an underscore in both the text and the file name, and the @2x file next to it
        // goes along.
        QTest::newRow("icon with companion")
            << QByteArray("<InstallerApplicationIcon>icons/setup</InstallerApplicationIcon>")
            << QStringList{ "icons/setup.png", "icons/setup@2x.png" } << "icons_setup"
            << QStringList{ "config.xml", "icons_setup.png", "icons_setup@2x.png" } << QString()
            << QStringList();
        QTest::newRow("icon of several dots, companion of its base name")
            << QByteArray("<InstallerApplicationIcon>icons/setup.large</InstallerApplicationIcon>")
            << QStringList{ "icons/setup.large.png", "icons/setup@2x.png" } << "icons_setup_large"
            << QStringList{ "config.xml", "icons_setup_large.png", "icons_setup_large@2x.png" } << QString()
            << QStringList();
        QTest::newRow("files already there kept")
            << QByteArray("<InstallerApplicationIcon>icons/setup</InstallerApplicationIcon>")
            << QStringList{ "icons/setup.png", "icons/setup@2x.png" } << "icons_setup"
            << QStringList{ "config.xml", "icons_setup.png", "icons_setup@2x.png" } << QString()
            << QStringList{ "icons_setup.png", "icons_setup@2x.png" };
        // The name here includes its suffix, so the whole of it is flattened to "images_logo_png".
        // The @2x file exists but is not expected in the copy.
        QTest::newRow("logo flattened by the first pass")
            << QByteArray("<Logo>images/logo.png</Logo>")
            << QStringList{ "images/logo.png", "images/logo@2x.png" } << "images_logo_png"
            << QStringList{ "config.xml", "images_logo_png" } << QString() << QStringList();
        QTest::newRow("existing product image")
            << QByteArray("<ProductImages><ProductImage><Image>img/page.png</Image></ProductImage>"
                          "</ProductImages>")
            << QStringList{ "img/page.png" } << "img_page_png"
            << QStringList{ "config.xml", "img_page_png" } << QString() << QStringList();
        // A product image that cannot be copied stops the call, while a value such as the title
        // further down, which names no file, is simply kept.
        QTest::newRow("missing product image")
            << QByteArray("<ProductImages><ProductImage><Image>img/none.png</Image></ProductImage>"
                          "</ProductImages>")
            << QStringList() << "img/none.png" << QStringList()
            << "Cannot copy the Image file from \"@config/img/none.png\"" << QStringList();
        // The path exists but is a folder, so the text stays unchanged and nothing is copied.
        QTest::newRow("a folder") << QByteArray("<Background>images</Background>")
            << QStringList{ "images/other.png" } << "images" << QStringList{ "config.xml" }
            << QString() << QStringList();
        QTest::newRow("plain text") << QByteArray("<Title>My title</Title>") << QStringList()
            << "My title" << QStringList{ "config.xml" } << QString() << QStringList();
        // An absolute path names a file of the machine the installer runs on.
        QTest::newRow("absolute program") << QByteArray("<RunProgram>/usr/bin/env</RunProgram>")
            << QStringList() << "/usr/bin/env" << QStringList{ "config.xml" } << QString() << QStringList();
        // The icon does exist at the absolute path, so the row shows that the form of the path
        // decides, not whether the file can be found.
        QTest::newRow("absolute icon")
            << QByteArray("<InstallerApplicationIcon>@config/icons/setup</InstallerApplicationIcon>")
            << QStringList{ "icons/setup.png" } << "@config/icons/setup" << QStringList{ "config.xml" }
            << QString() << QStringList();
        QTest::newRow("absolute product image")
            << QByteArray("<ProductImages><ProductImage><Image>@config/img/page.png</Image></ProductImage>"
                          "</ProductImages>")
            << QStringList{ "img/page.png" } << "@config/img/page.png" << QStringList{ "config.xml" }
            << QString() << QStringList();
    }

    // The copy names the files it carries by flattened names beside it;
    // nothing already there is overwritten.
    void copyConfigData()
    {
        QFETCH(QByteArray, element);
        QFETCH(QStringList, sources);
        QFETCH(QString, text);
        QFETCH(QStringList, copied);
        QFETCH(QString, error);
        QFETCH(QStringList, present);

        Build build;
        // Rows with an absolute path expect it unchanged, so the expected text needs the same
        // replacement as the element in the configuration.
        text = expand(text, build.dir.path());
        KarvoTest::writeFile(build.args.configFile, "<Installer><Name>Kit</Name><Version>1.0"
            "</Version>" + expand(QString::fromUtf8(element), build.dir.path()).toUtf8() + "</Installer>");
        // Each source holds its own path, which makes it possible to tell below which file a copy
        // was made from.
        for (const QString &source : sources)
            KarvoTest::writeFile(build.path("config/" + source), source.toUtf8());
        const QString target = build.path("copy");
        for (const QString &name : present)
            KarvoTest::writeFile(target + "/" + name, "earlier");

        const QString thrown = KarvoTest::errorOf([&] {
            KarvoTools::copyConfigData(build.args, target);
        });
        QVERIFY2(thrown.startsWith(expand(error, build.dir.path())), qPrintable(thrown));
        // After an expected error the contents of the target folder are left open.
        if (!error.isEmpty())
            return;
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), copied);
        const QDomDocument copy = DepotmillTest::readDocument(target + "/config.xml");
        // The element of the row is the last one in the configuration. The loop goes down to the
        // innermost child, for instance from ProductImages through ProductImage to Image.
        QDomElement found = copy.documentElement().lastChildElement();
        while (!found.firstChildElement().isNull())
            found = found.firstChildElement();
        QCOMPARE(found.text(), text);
        for (const QString &name : copied) {
            if (present.contains(name))
                QCOMPARE(KarvoTest::readFile(target + "/" + name), QByteArray("earlier"));
            else if (name.contains("@2x"))
                QCOMPARE(KarvoTest::readFile(target + "/" + name), QByteArray("icons/setup@2x.png"));
        }
    }

    void signing_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reason");

        // The message contains the whole command, including a path not known here. The rows
        // therefore compare its start and, in the last column, its end.
        const QString running = QStringLiteral("Failed to sign app bundle: error while running "
            "'codesign --force --deep --sign id ");
        // The script stands in for codesign and writes its arguments to a file beside itself,
        // where the test reads them back.
        QTest::newRow("signed") << QByteArray("#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\n")
            << 0 << QString() << QString();
        QTest::newRow("exit code 2") << QByteArray("#!/bin/sh\necho bad >&2\nexit 2\n") << 1
            << "Failed to sign app bundle: running codesign failed with exit code 2: bad\n" << QString();
        // An empty script means that no codesign is put on PATH, so the program cannot be started
        // at all.
        QTest::newRow("no codesign") << QByteArray() << 1 << running << QString();
        // Ending by a signal counts as a crash for QProcess, whichever signal it was; the next row
        // uses another one for the same message.
        QTest::newRow("crashes") << QByteArray("#!/bin/sh\nkill -SEGV $$\n") << 1 << running
            << "': Process crashed";
        QTest::newRow("killed") << QByteArray("#!/bin/sh\nkill -KILL $$\n") << 1 << running
            << "': Process crashed";
    }

    // The finished file is signed before it takes the output's place.
    void signing()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, result);
        QFETCH(QString, error);
        QFETCH(QString, reason);

        Build build;
        QTemporaryDir bin;
        if (!script.isEmpty()) {
            KarvoTest::writeFile(bin.filePath("codesign"), script);
            // Without the execute bit the file would not be started as a program.
            QFile::setPermissions(bin.filePath("codesign"),
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const SearchPath path(bin.path());
        build.args.signingIdentity = QStringLiteral("id");

        QString message;
        QCOMPARE(KarvoTools::createBinary(build.args, message), result);
        QVERIFY2(message.startsWith(error), qPrintable(message));
        // An empty reason matches any message, so this check matters only in the rows that set
        // one.
        QVERIFY2(message.endsWith(reason), qPrintable(message));
        const QString output = build.path("out/Setup");
        QCOMPARE(QFile::exists(output), result == 0);
        if (result == 0) {
            const QString args = QString::fromLocal8Bit(KarvoTest::readFile(bin.filePath("args")));
            // The signed path continues with a dot after the output's name. Signing therefore
            // happened on a working file beside the output, before that was moved into place.
            QVERIFY2(args.startsWith(QStringLiteral("--force --deep --sign id %1.").arg(output)),
                qPrintable(args));
        } else {
            QVERIFY(QDir(build.path("out")).isEmpty());
        }
    }

    // The built executable as template: the result reports its creation time.
    void versionOfBuiltInstaller()
    {
        Build build;
        build.args.templateFile = QStringLiteral(TOLVANE_BINARY_DIR "/src/tolvane");
        QString error;
        QCOMPARE(KarvoTools::createBinary(build.args, error), 0);
        const QDateTime built = QDateTime::currentDateTime();

        // The program has to start with the installer data attached, so this also shows that
        // stamping and appending left it executable.
        const ProgramRun run = runProgram(build.path("out/Setup"), { "--version" });
        QVERIFY2(run.finished && run.exitCode == 0, qPrintable(run.err));
        // Only white space may follow the time up to the end of the output, so NUL padding printed
        // along with it would fail the match.
        const QRegularExpressionMatch match = QRegularExpression(
            "Installer creation time: (\\d{4}-\\d\\d-\\d\\d - \\d\\d:\\d\\d:\\d\\d)\\s*$")
            .match(run.out);
        QVERIFY2(match.hasMatch(), qPrintable(run.out));
        const QDateTime stamped = QDateTime::fromString(match.captured(1),
            "yyyy-MM-dd - HH:mm:ss");
        // The clock is read after the build, and the time is stamped during it. A minute leaves
        // room for a slow machine.
        QVERIFY(qAbs(stamped.secsTo(built)) <= 60);
    }

    void configInternal_data()
    {
        QTest::addColumn<bool>("repository");
        QTest::addColumn<bool>("offlineOnly");
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<bool>("hybrid");
        QTest::addColumn<bool>("expectedOffline");
        QTest::addColumn<bool>("expectedHybrid");
        QTest::addColumn<bool>("remoteKept");

        // Without a remote repository the installer counts as offline even though the option is
        // not set.
        QTest::newRow("no repository") << false << false << false << false << true << false << false;
        QTest::newRow("repository") << true << false << false << false << false << false << true;
        // An offline installer loses the remote repositories from its configuration. The hybrid
        // one in the next row is offline as well but keeps them.
        QTest::newRow("repository, offline") << true << true << false << false << true << false << false;
        QTest::newRow("repository, offline hybrid") << true << true << false << true << true << true << true;
        // No repository is configured here either, but the online-only option keeps the result
        // from counting as offline.
        QTest::newRow("online-only") << false << false << true << false << false << false << false;
    }

    void configInternal()
    {
        QFETCH(bool, repository);
        QFETCH(bool, offlineOnly);
        QFETCH(bool, onlineOnly);
        QFETCH(bool, hybrid);
        QFETCH(bool, expectedOffline);
        QFETCH(bool, expectedHybrid);
        QFETCH(bool, remoteKept);

        Build build;
        QTemporaryDir cwd;
        const CurrentDirectory inside(cwd.path());
        if (repository) {
            // The test looks only at whether this element is still in the packed configuration.
            KarvoTest::writeFile(build.args.configFile, "<Installer><Name>Kit</Name><Version>1.0"
                "</Version><RemoteRepositories><Repository><Url>http://127.0.0.1:1/repo</Url>"
                "</Repository></RemoteRepositories></Installer>");
        }
        build.args.offlineOnly = offlineOnly;
        build.args.onlineOnly = onlineOnly;
        build.args.hybridInstaller = hybrid;
        // This writes just the resource file, named update.rcc, into the current directory, so the
        // values can be read without taking an installer apart.
        build.args.updateResourceOnly = true;

        QString error;
        QCOMPARE(KarvoTools::createBinary(build.args, error), 0);
        QCOMPARE(QDir(cwd.path()).entryList(QDir::Files), QStringList{ "update.rcc" });
        const QString root = QStringLiteral("/kitforge-update");
        QVERIFY(QResource::registerResource(cwd.filePath("update.rcc"), root));
        // A failed check returns from the test at once, so the guard does the unregistering. It is
        // declared after the folder and the directory guard and runs before them, while the file
        // and its path are still valid.
        const auto unregister = qScopeGuard([&] {
            QResource::unregisterResource(cwd.filePath("update.rcc"), root);
        });

        const QSettings ini(":" + root + "/config/config-internal.ini", QSettings::IniFormat);
        // The settings are compared as text, so the file must contain the words true or false and
        // not 1 or 0.
        QCOMPARE(ini.value("offlineOnly").toString(), expectedOffline ? "true" : "false");
        QCOMPARE(ini.value("hybridInstaller").toString(), expectedHybrid ? "true" : "false");
        QCOMPARE(KarvoTest::readFile(":" + root + "/installer-config/config.xml")
            .contains("RemoteRepositories"), remoteKept);
        // An online-only build carries no metadata of the packages, while the other rows include
        // B's licence.
        QCOMPARE(QFileInfo::exists(":" + root + "/B/license.txt"), !onlineOnly);
    }
};

KARVO_TEST(tst_Kitforge)
#include "tst_kitforge.moc"
