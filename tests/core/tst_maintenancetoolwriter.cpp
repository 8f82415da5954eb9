/*
 * Checks how a maintenance tool is put on disk: its data file, the settings files beside it, the
 * executable and its alias, the start of the updater, and the rollback of a run's operations.
 * Expected data files are built byte by byte by dataBlock(), apart from the code that writes them,
 * and results are also read back through BinaryContent. In-process tests go through ToolFixture:
 * operations are queued with addRunOperation(), then the core writes or rolls back, and the
 * directory and the private state are compared. Tests that need another user, an executable of
 * their own or a crash run the toolwriter helper as a process.
 */
#include "binaryfixture.h"
#include "embeddedconfig.h"
#include "lockeddirectory.h"
#include "logcapture.h"
#include "ordinaryuser.h"
#include "probeoperation.h"
#include "serverfixture.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <components/component.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <remote/adminauthorization.h>
#include <remote/remoteclient.h>
#include <updater/localpackagehub.h>
#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using Karvo::BinaryContent;
using Karvo::Operation;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using KarvoTest::ProbeOperation;

namespace {

// The helper has to be built before these tests run. Two tests also take its bytes as the program
// part of an installer.
const QString toolWriter = QStringLiteral(TOLVANE_BINARY_DIR "/tests/core/toolwriter/toolwriter");

// Encodes a number as the data format holds it: eight bytes, lowest first, on any host. int64(32)
// is the byte 0x20 followed by seven zero bytes.
QByteArray int64(qint64 value)
{
    // The bytes may start out uninitialized because the next line sets all eight of them.
    QByteArray bytes(8, Qt::Uninitialized);
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The length prefix counts UTF-8 bytes, not characters: a single "é" gives the length 2 and then
// two bytes.
QByteArray string(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return int64(utf8.size()) + utf8;
}

using StoredOperation = QPair<QString, QString>;

// A maintenance-tool data block as the format lays it out, built by hand:
// meta resources, operations, the empty collection block and the trailer.
QByteArray dataBlock(const QList<QByteArray> &metaResources,
    const QList<StoredOperation> &operations, quint64 cookie = BinaryContent::DataFileCookie)
{
    QByteArray block;
    // Start and length of each meta resource, counted from the start of the block and not of the
    // file that it ends up in.
    QList<QPair<qint64, qint64>> ranges;
    for (const QByteArray &resource : metaResources) {
        ranges.append({ block.size(), resource.size() });
        block += resource;
    }
    const qint64 operationsStart = block.size();
    // The number of operations stands both before and after them.
    block += int64(operations.size());
    for (const StoredOperation &operation : operations)
        block += string(operation.first) + string(operation.second);
    block += int64(operations.size());
    // The length takes in both counts, so a block without operations still has an operations range
    // of 16 bytes.
    const qint64 operationsLength = block.size() - operationsStart;
    block += int64(0);
    const qint64 indexStart = block.size();
    // These two zeros are the 16 bytes that the range on the next line points at; the zero written
    // before indexStart is not part of it.
    block += int64(0) + int64(0);
    block += int64(indexStart) + int64(16);
    // The ranges keep a fixed order: the index first, then the meta resources, then the
    // operations, followed by the number of meta resources.
    for (const auto &range : std::as_const(ranges))
        block += int64(range.first) + int64(range.second);
    block += int64(operationsStart) + int64(operationsLength);
    block += int64(metaResources.size());
    // The size of the whole block, with the 24 bytes for this field, the marker and the cookie
    // that are still to come. Without resources and operations 80 bytes precede it: 16 for the
    // operations, 8 and 16 for the zeros, 32 for two ranges and 8 for the count. The field is then
    // 80 + 24 = 104, the block's final length.
    block += int64(block.size() + 24);
    block += int64(BinaryContent::UninstallerMarker);
    // The cast keeps the bits of the unsigned cookie. The cookie ends the block and tells a
    // separate data file from data attached to an executable.
    block += int64(qint64(cookie));
    return block;
}

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look
// alike to the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lists the stored operations in file order as "name/component", such as "Copy/Y", or "Mkdir/" for
// an operation without a component. With metaResources given, the raw bytes of each meta segment
// are appended to it as well.
QStringList storedOperationNames(const QString &dataFile, QList<QByteArray> *metaResources = nullptr)
{
    QFile file(dataFile);
    // An entry that no stored operation can have, so that a comparison of names fails and shows
    // the cause.
    if (!file.open(QIODevice::ReadOnly))
        return { QStringLiteral("unreadable") };
    QList<Karvo::OperationBlob> blobs;
    BinaryContent::readBinaryContent(&file, &blobs, nullptr, nullptr, BinaryContent::DataFileCookie);
    if (metaResources) {
        const Karvo::BinaryLayout layout = BinaryContent::binaryLayout(&file, BinaryContent::DataFileCookie);
        for (const auto &range : layout.metaResourceRanges) {
            // The range counts from the start of the file, also when other bytes precede the
            // block, as they do in binaryData().
            file.seek(range.start());
            metaResources->append(file.read(range.length()));
        }
    }
    QStringList names;
    for (const Karvo::OperationBlob &blob : std::as_const(blobs)) {
        // The component is only found inside the operation's XML, so an operation of the same name
        // is created to parse it. It is never performed, and it is deleted at the end of the pass.
        Operation *operation = ZvUpdater::UpdateOperationFactory::instance().create(blob.name, nullptr);
        operation->fromXml(blob.xml);
        names.append(blob.name + QLatin1Char('/')
            + operation->value(QStringLiteral("component")).toString());
        delete operation;
    }
    return names;
}

// Reads the operations in the form that a core takes at construction. The list is empty when the
// file cannot be opened.
QList<Karvo::OperationBlob> storedBlobs(const QString &dataFile)
{
    QFile file(dataFile);
    QList<Karvo::OperationBlob> blobs;
    if (file.open(QIODevice::ReadOnly))
        BinaryContent::readBinaryContent(&file, &blobs, nullptr, nullptr, BinaryContent::DataFileCookie);
    return blobs;
}

// Hidden and system entries are included, so that leftover temporary files show up in the
// comparisons.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A new hub reads the record from disk, so the result shows the file and not what a core holds in
// memory. The names are sorted to make the comparison independent of the container's order.
QStringList recordedPackages(const QString &record)
{
    ZvUpdater::LocalPackageHub hub;
    hub.setFileName(record);
    QStringList names = hub.localPackages().keys();
    names.sort();
    return names;
}

// A core that counts the rights it gains and drops instead of starting
// the privileged server.
class RightsCountingCore : public PackageManagerCore
{
public:
    using PackageManagerCore::PackageManagerCore;

    // Returns true without giving the process any new rights. The caller goes on as if it had
    // them, and a write into a locked directory still fails.
    bool gainAdminRights() override
    {
        ++gained;
        return true;
    }
    void dropAdminRights() override { ++dropped; }

    // Tests compare the two counts: rights gained must be dropped as often, also when the work in
    // between fails or throws.
    int gained = 0;
    int dropped = 0;
};

// A maintenance tool's target directory holding a data file with two meta
// resources and one stored operation, and a core of the given mode over it.
class ToolFixture
{
public:
    // The order matters: the data file and the record are on disk before the core is made, because
    // the core is given the operations read back from that file. A constructor cannot report
    // failure, so tests check isValid() straight afterwards.
    explicit ToolFixture(qint64 marker = BinaryContent::PackageManagerMarker,
            const QHash<QString, QString> &values = {}, const QString &configElements = QString(),
            const QString &dataFile = QStringLiteral("maintenancetool.dat"))
        : m_config(KarvoTest::installerConfig(configElements))
    {
        std::unique_ptr<Operation> stored(
            ZvUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Mkdir"), nullptr));
        // The operation only serves to produce XML and is never performed, so the folder "stored"
        // does not come into being.
        stored->setArguments({ m_dir.filePath(QStringLiteral("stored")) });
        stored->setValue(QStringLiteral("component"), QStringLiteral("X"));
        // Kept so that tests of failed writes can compare the data file byte by byte. The XML has
        // an indent of 1, the form the writer uses too, as the comparison in binaryData() shows.
        m_oldData = dataBlock({ QByteArray("first meta"), QByteArray("second meta") },
            { { QStringLiteral("Mkdir"), stored->toXml().toString(1) } });
        KarvoTest::writeFixture(m_dir.filePath(dataFile), m_oldData);
        // The record starts with the package X. It remains listed next to the packages that tests
        // add, which is why the expected lists contain X.
        ZvUpdater::LocalPackageHub record;
        record.setFileName(m_dir.filePath(QStringLiteral("components.xml")));
        record.setApplicationName(QStringLiteral("Product"));
        record.setApplicationVersion(QStringLiteral("1.0"));
        record.addPackage(QStringLiteral("X"), QStringLiteral("1.0"), QStringLiteral("X"), {}, QString(), 0,
            {}, {}, false, false, 0, QString(), true, false, QString());
        record.writeToDisk();

        // Copied first, then filled in, so the fixture's own TargetDir and LogFileName replace the
        // same keys in values.
        QHash<QString, QString> params = values;
        params.insert(QStringLiteral("TargetDir"), m_dir.path());
        // /dev/null is not a directory, so no file can be created below it and no log turns up in
        // the directory listings that tests compare.
        params.insert(QStringLiteral("LogFileName"), QStringLiteral("/dev/null/InstallationLog.txt"));
        // An installer has no earlier run behind it and starts without stored operations. Other
        // markers get the Mkdir operation of component X read back from the data file.
        const QList<Karvo::OperationBlob> blobs = marker == BinaryContent::InstallerMarker
            ? QList<Karvo::OperationBlob>() : storedBlobs(m_dir.filePath(dataFile));
        // A data file with the usual name is not passed on; one with another name goes in with its
        // full path. That is how failedFinalRename() has the core read old.dat while it writes
        // maintenancetool.dat.
        m_core = std::make_unique<RightsCountingCore>(marker, blobs,
            dataFile == QLatin1String("maintenancetool.dat") ? QString() : m_dir.filePath(dataFile),
            QLatin1String(Karvo::Protocol::DefaultSocket), QLatin1String(Karvo::Protocol::StandardKey),
            Karvo::Protocol::ProductionMode, params, true);
    }

    bool isValid() const { return m_config.isValid() && m_dir.isValid(); }
    QString errorString() const { return m_config.errorString(); }
    RightsCountingCore *core() const { return m_core.get(); }
    PackageManagerCorePrivate *d() const { return PackageManagerCorePrivate::get(m_core.get()); }
    QString path(const QString &name = QString()) const
    {
        return name.isEmpty() ? m_dir.path() : m_dir.filePath(name);
    }
    QByteArray oldData() const { return m_oldData; }

    // Adds a root component that already counts as installed, so a rollback has a state to take
    // back. The pointer is released only after the core has the component, and the caller must not
    // delete it.
    Karvo::Component *addComponent(const QString &name, const QString &dependencies = QString())
    {
        auto component = std::make_unique<Karvo::Component>(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        component->setValue(QStringLiteral("Dependencies"), dependencies);
        component->setInstalled();
        m_core->appendRootComponent(component.get());
        return component.release();
    }

    // Queues an operation as if this run had performed it; nothing is carried out. The caller may
    // set undo on the returned pointer to decide what a rollback meets.
    ProbeOperation *addRunOperation(const QString &component, const QString &name = QStringLiteral("Copy"))
    {
        auto *operation = new ProbeOperation(name, m_core.get());
        operation->setValue(QStringLiteral("component"), component);
        d()->currentRunOperations.append(operation);
        // The writer acts only on a pending write. Without this flag writeMaintenanceTool() would
        // leave the files as they are, as the second call in maintenanceRun() shows.
        d()->needToWriteMaintenanceTool = true;
        return operation;
    }

private:
    // Members are destroyed in reverse order, so the core goes first, while its directory and the
    // embedded configuration still exist.
    KarvoTest::EmbeddedConfig m_config;
    QTemporaryDir m_dir;
    QByteArray m_oldData;
    std::unique_ptr<RightsCountingCore> m_core;
};

// Reads the effective user id as an ordinary user's while it lives.
class OrdinaryUserId
{
public:
    // The reader is set for the whole process, so two such objects must not overlap. A local
    // object also resets it when a failed check leaves the test early.
    OrdinaryUserId() { Karvo::AdminAuthorization::setEffectiveUserIdReader([] { return uid_t(1000); }); }
    ~OrdinaryUserId() { Karvo::AdminAuthorization::setEffectiveUserIdReader({}); }
};

// The result lines of the writer's output, without its log.
QByteArray resultLines(const QByteArray &output)
{
    // Cuts the output down to the lines a test compares: "some log\nrestart 0\n" becomes "restart
    // 0\n". The space in each prefix is part of the match, and the line end that split() took away
    // is put back.
    QByteArray lines;
    const QList<QByteArray> all = output.split('\n');
    for (const QByteArray &line : all) {
        if (line.startsWith("first ") || line.startsWith("second ") || line.startsWith("restart "))
            lines += line + '\n';
    }
    return lines;
}

// Only starts the process; the caller waits for it. Standard output and error stay apart, so
// result lines can be compared without what goes to standard error. The program may also be an
// installer, a written tool or the command that switches the user.
QProcess *startWriter(QProcess *process, const QStringList &arguments, const QString &program = toolWriter)
{
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(program, arguments);
    return process;
}

// Starts the program as the ordinary user, holding rights through server.
void startWithRights(QProcess *process, const QStringList &asNobody, const KarvoTest::ServerRun &server,
    const QStringList &arguments)
{
    // The helper gets its server through this variable as "socket path, space, key". The
    // environment has to be complete before the start, since the process takes it over at that
    // moment.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOOLWRITER_SERVER"), server.socketPath + QLatin1Char(' ') + server.key);
    process->setProcessEnvironment(environment);
    // The test's own working directory may be closed to the ordinary user; the root directory can
    // be entered by all.
    process->setWorkingDirectory(QDir::rootPath());
    // asNobody must not be empty. Its first entry is the program to start, the others are its
    // leading arguments, and arguments follows with the program to run as that user.
    startWriter(process, asNobody.mid(1) + arguments, asNobody.first());
}

} // namespace

// Tests keep their files in temporary directories of their own. What they share belongs to the
// process: the remote client and the reader of the user id. Tests that change these put them back
// through an object on the stack, because a failed check returns from the test at once.
class tst_MaintenanceToolWriter : public QObject
{
    Q_OBJECT

private slots:
    void binaryData_data()
    {
        // How many of the two prepared segments the row uses, counted from the front.
        QTest::addColumn<int>("metaResources");
        QTest::addColumn<bool>("operations");

        QTest::newRow("two meta segments, two operations") << 2 << true;
        QTest::newRow("no operations") << 2 << false;
        QTest::newRow("no meta segments") << 0 << true;
    }

    // Rows 1 to 10 of the block, with every position relative to its start.
    void binaryData()
    {
        QFETCH(int, metaResources);
        QFETCH(bool, operations);

        // The installer marker gives a core without stored operations, so only the list passed to
        // the writer can reach the block.
        ToolFixture fixture(BinaryContent::InstallerMarker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));

        const QList<QByteArray> metas = QList<QByteArray>{ QByteArray("first segment"),
            KarvoTest::patternBytes(5000, 3) }.mid(0, metaResources);
        QFile input(fixture.path(QStringLiteral("input")));
        QVERIFY(input.open(QIODevice::ReadWrite));
        Karvo::BinaryLayout layout;
        // Bytes before and between the segments force the writer to copy by range and to work out
        // new positions. "leading bytes" and "first segment" are 13 bytes each and "gap" is 3, so
        // the segments start at 13 and 29 in the input but at 0 and 13 in the block.
        input.write("leading bytes");
        for (const QByteArray &meta : metas) {
            const qint64 start = input.pos();
            input.write(meta);
            layout.metaResourceRanges.append(Range<qint64>::fromStartAndLength(start, meta.size()));
            input.write("gap");
        }
        QVERIFY(input.flush());

        // Owns the operations until the test ends; list only borrows their pointers for the call.
        std::vector<std::unique_ptr<Operation>> owned;
        QList<Operation *> list;
        QList<StoredOperation> expectedOperations;
        if (operations) {
            for (const QString &name : { QStringLiteral("Mkdir"), QStringLiteral("Copy") }) {
                owned.emplace_back(ZvUpdater::UpdateOperationFactory::instance().create(name, nullptr));
                owned.back()->setArguments({ QStringLiteral("/a"), QStringLiteral("/b") });
                owned.back()->setValue(QStringLiteral("component"), QStringLiteral("c"));
                list.append(owned.back().get());
                expectedOperations.append({ name, owned.back()->toXml().toString(1) });
            }
        }

        QFile output(fixture.path(QStringLiteral("output")));
        QVERIFY(output.open(QIODevice::ReadWrite));
        output.write("before the block");
        fixture.d()->writeMaintenanceToolBinaryData(&output, &input, list, layout);
        // The method writes everything but the closing cookie, so the cookie is added here to make
        // the block complete and readable.
        output.write(int64(qint64(BinaryContent::DataFileCookie)));
        output.close();

        const QByteArray written = readAll(output.fileName());
        QCOMPARE(written, QByteArray("before the block") + dataBlock(metas, expectedOperations));
        // The marker and cookie are spelled out as bytes. dataBlock() takes them from the same
        // constants as the writer, so the comparison above would not notice a changed constant.
        QCOMPARE(written.right(16), QByteArray::fromHex("3432021200000000f968d6991c0a63c2"));
        // The five zeros in a row are the two operation counts, the zero after the operations and
        // the two zeros of the index.
        if (!operations)
            QVERIFY(written.contains(int64(0) + int64(0) + int64(0) + int64(0) + int64(0)));

        QList<QByteArray> readMetas;
        QCOMPARE(storedOperationNames(output.fileName(), &readMetas).size(), expectedOperations.size());
        QCOMPARE(readMetas, metas);
    }

    // A maintenance run stores the run's operations after the stored ones,
    // sorted, and rewrites only the data and settings files.
    void maintenanceRun()
    {
        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // X depends on Y, so Y's operations have to be stored before those of X.
        fixture.addComponent(QStringLiteral("X"), QStringLiteral("Y:>=1.0"));
        fixture.addComponent(QStringLiteral("Y"));
        fixture.addRunOperation(QStringLiteral("Y"));
        fixture.addRunOperation(QString(), QStringLiteral("Mkdir"));

        fixture.core()->writeMaintenanceTool();

        QCOMPARE(fixture.core()->status(), PackageManagerCore::Unfinished);
        QVERIFY(!fixture.d()->needToWriteMaintenanceTool);
        QVERIFY(fixture.d()->currentRunOperations.isEmpty());
        // The stored operation plus the two of this run. A successful write moves the run's
        // operations into this list and empties the other.
        QCOMPARE(fixture.d()->performedOperations.size(), 3);
        QCOMPARE(fixture.core()->value(QStringLiteral("installedOperationAreSorted")), QStringLiteral("true"));
        QCOMPARE(entries(fixture.path()), QStringList({ QStringLiteral("components.xml"),
            QStringLiteral("maintenancetool.dat"), QStringLiteral("maintenancetool.ini"),
            QStringLiteral("network.xml") }));
        QList<QByteArray> metas;
        // The stored Mkdir of X was first before the write and is last now: the operation without
        // a component leads, then comes Y, then X, which needs Y.
        QCOMPARE(storedOperationNames(fixture.path(QStringLiteral("maintenancetool.dat")), &metas),
            QStringList({ QStringLiteral("Mkdir/"), QStringLiteral("Copy/Y"), QStringLiteral("Mkdir/X") }));
        QCOMPARE(metas, QList<QByteArray>({ QByteArray("first meta"), QByteArray("second meta") }));
        // None of the masked bits may be set: the data file is not writable for group or others
        // and cannot be executed.
        QCOMPARE(QFileInfo(fixture.path(QStringLiteral("maintenancetool.dat"))).permissions()
            & (QFileDevice::WriteGroup | QFileDevice::WriteOther | QFileDevice::ExeOwner),
            QFileDevice::Permissions());

        // Nothing left to write: a second call changes nothing.
        const QByteArray data = readAll(fixture.path(QStringLiteral("maintenancetool.dat")));
        fixture.core()->writeMaintenanceTool();
        QCOMPARE(readAll(fixture.path(QStringLiteral("maintenancetool.dat"))), data);
    }

    // A repository password in the configuration makes the data file readable for its owner only.
    void dataFilePermissions_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<int>("mode");

        QTest::newRow("no password") << "<Url>http://127.0.0.1/r</Url>" << 0644;
        QTest::newRow("repository password")
            << "<Url>http://127.0.0.1/r</Url><Username>u</Username><Password>p</Password>" << 0600;
    }

    // The embedded configuration travels with the data, its passwords too.
    void dataFilePermissions()
    {
        QFETCH(QString, repository);
        QFETCH(int, mode);

        ToolFixture fixture(BinaryContent::PackageManagerMarker, {},
            QStringLiteral("<RemoteRepositories><Repository>%1</Repository></RemoteRepositories>").arg(repository));
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.addRunOperation(QString());
        fixture.core()->writeMaintenanceTool();
        QVERIFY(!fixture.d()->needToWriteMaintenanceTool);
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(fixture.path(QStringLiteral("maintenancetool.dat"))).constData(),
            &status), 0);
        // The mask removes the file type and leaves the permission bits with set-user-id,
        // set-group-id and sticky, so the comparison is exact.
        QCOMPARE(int(status.st_mode & 07777), mode);
    }

    void writingDisabled()
    {
        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.addRunOperation(QString());
        fixture.core()->disableWriteMaintenanceTool();
        // Has to come before the call that prints the message. The test also fails if the message
        // never appears.
        QTest::ignoreMessage(QtDebugMsg, "Maintenance tool writing disabled.");
        fixture.core()->writeMaintenanceTool();
        // The write stays pending, and neither settings file was made, as the listing below shows.
        QVERIFY(fixture.d()->needToWriteMaintenanceTool);
        QCOMPARE(readAll(fixture.path(QStringLiteral("maintenancetool.dat"))), fixture.oldData());
        QCOMPARE(entries(fixture.path()), QStringList({ QStringLiteral("components.xml"),
            QStringLiteral("maintenancetool.dat") }));
    }

    void defaultResourceReplacement_data()
    {
        QTest::addColumn<bool>("byScript");
        QTest::newRow("set by a script") << true;
        QTest::newRow("given on the command line") << false;
    }

    // The origin of the value decides. Set by a script, the file's content replaces the first meta
    // segment, and both the file and the value are gone afterwards. Given on the command line, it
    // changes nothing and the file stays.
    void defaultResourceReplacement()
    {
        QFETCH(bool, byScript);

        QTemporaryDir other;
        const QString replacement = other.filePath(QStringLiteral("resource.rcc"));
        KarvoTest::writeFixture(replacement, "replacing resource");
        QHash<QString, QString> values;
        if (!byScript)
            values.insert(QStringLiteral("DefaultResourceReplacement"), replacement);
        // Values handed over at construction count as given on the command line; setValue()
        // afterwards stands for a script.
        ToolFixture fixture(BinaryContent::PackageManagerMarker, values);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        if (byScript)
            fixture.core()->setValue(QStringLiteral("DefaultResourceReplacement"), replacement);
        fixture.addRunOperation(QString());

        fixture.core()->writeMaintenanceTool();

        QList<QByteArray> metas;
        storedOperationNames(fixture.path(QStringLiteral("maintenancetool.dat")), &metas);
        QCOMPARE(metas, QList<QByteArray>({ byScript ? QByteArray("replacing resource") : QByteArray("first meta"),
            QByteArray("second meta") }));
        QCOMPARE(QFileInfo::exists(replacement), !byScript);
        QCOMPARE(fixture.core()->value(QStringLiteral("DefaultResourceReplacement")),
            byScript ? QString() : replacement);
    }

    // With rights held through a server that cannot see the replacement (a
    // file system of its own hides the folder), the replacement is still
    // read and removed: with this process's rights, not through the server.
    void defaultResourceReplacementWithRights()
    {
        if (::geteuid() != 0)
            QSKIP("Hiding a folder from the server needs root.");
        QTemporaryDir other;
        const QString replacement = other.filePath(QStringLiteral("resource.rcc"));
        KarvoTest::writeFixture(replacement, "replacing resource");
        KarvoTest::ServerRun server;
        // After "sh -c" and the script, the next argument becomes $0, here the folder to hide, and
        // the rest becomes "$@", the server's own command. The empty tmpfs is mounted in a private
        // namespace, so only the server sees the folder as empty. exec puts the server in the
        // shell's place, without a shell process left between.
        server.launcher = QStringList { QStringLiteral("unshare"), QStringLiteral("--mount"),
            QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("/bin/sh"),
            QStringLiteral("-c"), QStringLiteral("mount -t tmpfs tmpfs \"$0\" && exec \"$@\""), other.path() };
        // Making a mount namespace can be refused even to root, for instance inside a container.
        if (!server.start())
            QSKIP(qPrintable(QStringLiteral("No server in a mount namespace of its own: ") + server.standardError()));

        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.core()->setValue(QStringLiteral("DefaultResourceReplacement"), replacement);
        fixture.addRunOperation(QString());
        // The client gets the server's address and key first; only then is it made active.
        Karvo::RemoteClient::instance().init(server.socketPath, server.key, Karvo::Protocol::DebugMode,
            Karvo::Protocol::Elevated);
        Karvo::RemoteClient::instance().setActive(true);
        // Covers the checks below that can leave the test early, which would otherwise leave the
        // client active for later tests.
        const auto release = qScopeGuard([] { Karvo::RemoteClient::destroy(); });
        QVERIFY(Karvo::RemoteClient::instance().isActive());
        // The file is there, but with the client active the question goes to the server, whose
        // tmpfs hides it. This proves that the setup works before the write is tested.
        QVERIFY(!QFileInfo::exists(replacement));

        fixture.core()->writeMaintenanceTool();

        QList<QByteArray> metas;
        storedOperationNames(fixture.path(QStringLiteral("maintenancetool.dat")), &metas);
        QCOMPARE(metas, QList<QByteArray>({ QByteArray("replacing resource"), QByteArray("second meta") }));
        // The client has to go before the next check: through the server the file would seem
        // missing whether or not it had been removed.
        Karvo::RemoteClient::destroy();
        QVERIFY(!QFileInfo::exists(replacement));
        QVERIFY(QFileInfo::exists(other.path()));
    }

    // The new data replaces the old one in one rename; when that fails the
    // old data, the pending write and this run's operations stay, and the
    // settings files are as they were before the write.
    void failedFinalRename()
    {
        // The core reads its old data from old.dat, which leaves the name maintenancetool.dat free
        // for the obstacle below.
        ToolFixture fixture(BinaryContent::PackageManagerMarker, {}, QString(), QStringLiteral("old.dat"));
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // A folder that is not empty cannot be replaced by renaming a file over it, so the last
        // step of the write fails.
        QVERIFY(QDir(fixture.path()).mkpath(QStringLiteral("maintenancetool.dat/taken")));
        KarvoTest::writeFixture(fixture.path(QStringLiteral("maintenancetool.ini")), "old settings");
        fixture.addRunOperation(QString());

        KarvoTest::LogCapture log;
        fixture.core()->writeMaintenanceTool();

        QCOMPARE(fixture.core()->status(), PackageManagerCore::Failure);
        const QStringList critical = log.texts(QtCriticalMsg);
        QCOMPARE(critical.size(), 1);
        // The "\w+" stands for the changing suffix of the temporary file that was to be renamed.
        QVERIFY2(QRegularExpression(QStringLiteral("^Error writing Maintenance Tool: Cannot write "
            "maintenance tool binary data to %1\\.\\w+: .+$").arg(QRegularExpression::escape(
                fixture.path(QStringLiteral("maintenancetool.dat"))))).match(critical.first()).hasMatch(),
            qPrintable(critical.first()));
        QVERIFY(fixture.d()->needToWriteMaintenanceTool);
        QCOMPARE(fixture.d()->currentRunOperations.size(), 1);
        // Only the stored operation: this run's operation has not moved over from
        // currentRunOperations.
        QCOMPARE(fixture.d()->performedOperations.size(), 1);
        QCOMPARE(readAll(fixture.path(QStringLiteral("old.dat"))), fixture.oldData());
        QCOMPARE(readAll(fixture.path(QStringLiteral("maintenancetool.ini"))), QByteArray("old settings"));
        // No temporary file is left. network.xml, which did not exist before the write, does not
        // exist now either.
        QCOMPARE(entries(fixture.path()), QStringList({ QStringLiteral("components.xml"),
            QStringLiteral("maintenancetool.dat"), QStringLiteral("maintenancetool.ini"),
            QStringLiteral("old.dat") }));
    }

    // A write that fails takes back the folder it made for the tool with
    // every file it wrote there; that folder's operation is never stored.
    void failedWriteTakesBackItsFolder()
    {
        // The slash in the name puts the tool into a subfolder "tools", which the writer has to
        // create first.
        ToolFixture fixture(BinaryContent::PackageManagerMarker, {},
            QStringLiteral("<MaintenanceToolName>tools/maintenancetool</MaintenanceToolName>"));
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // A folder with the name of the settings file makes the write fail after "tools" has been
        // made.
        QVERIFY(QDir(fixture.path()).mkpath(QStringLiteral("network.xml")));
        fixture.addRunOperation(QString());
        const QStringList before = entries(fixture.path());

        KarvoTest::LogCapture log;
        fixture.core()->writeMaintenanceTool();

        QCOMPARE(fixture.core()->status(), PackageManagerCore::Failure);
        QCOMPARE(log.texts(QtCriticalMsg).size(), 1);
        QCOMPARE(entries(fixture.path()), before);
        QCOMPARE(readAll(fixture.path(QStringLiteral("maintenancetool.dat"))), fixture.oldData());
        QVERIFY(!fixture.d()->ownedOperations.isEmpty());
        // The operation that made the folder is still held by the core, but it did not join
        // currentRunOperations, so the next write cannot store it.
        QCOMPARE(fixture.d()->ownedOperations.last()->arguments(), QStringList{ fixture.path(QStringLiteral("tools")) });
        QCOMPARE(fixture.d()->currentRunOperations.size(), 1);
    }

    void failedRecordWrite()
    {
        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const QString record = fixture.path(QStringLiteral("components.xml"));
        // The record gives way to a folder that is not empty, so writing the record under its name
        // must fail.
        QVERIFY(QFile::remove(record));
        QVERIFY(QDir(fixture.path()).mkpath(QStringLiteral("components.xml/taken")));
        // The core's hub is pointed at the record and then changed, so that it has something to
        // write.
        fixture.d()->localPackageHub->setFileName(record);
        fixture.d()->localPackageHub->addPackage(QStringLiteral("A"), QStringLiteral("1.0"),
            QStringLiteral("A"), {}, QString(), 0, {}, {}, false, false, 0, QString(), true, false, QString());
        fixture.addRunOperation(QString());

        KarvoTest::LogCapture log;
        fixture.core()->writeMaintenanceTool();

        QCOMPARE(log.texts(QtCriticalMsg), QStringList{
            QStringLiteral("Error writing Maintenance Tool: Cannot write the installed components to %1.").arg(record) });
        const QStringList warnings = log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog"));
        // Exactly one warning must name the record; other warnings in the same category are
        // allowed.
        QVERIFY2(warnings.filter(QRegularExpression(QStringLiteral("^Cannot write \"%1\" : .+")
            .arg(QRegularExpression::escape(record)))).size() == 1, qPrintable(warnings.join(QLatin1Char('\n'))));
        QVERIFY(fixture.d()->needToWriteMaintenanceTool);
        QCOMPARE(fixture.d()->currentRunOperations.size(), 1);
        // The hub still has its change to save and reports the failure again.
        QVERIFY(!fixture.d()->localPackageHub->writeToDisk());
    }

    // Root may write anywhere but into an immutable directory.
    void rightsDroppedAfterFailedWrite()
    {
        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.addRunOperation(QString());
        // Locked only now, because the fixture had to write into the directory. Being declared
        // after the fixture, the lock is destroyed before the temporary directory is removed.
        KarvoTest::LockedDirectory locked(fixture.path());
        if (!locked.isLocked())
            QSKIP(qPrintable(locked.failure()));

        KarvoTest::LogCapture log;
        fixture.core()->writeMaintenanceTool();

        // The writer asked for rights once. As gainAdminRights() only counts, the write failed all
        // the same, and the rights had to be dropped on that path.
        QCOMPARE(fixture.core()->gained, 1);
        QCOMPARE(fixture.core()->dropped, 1);
        QVERIFY(fixture.d()->needToWriteMaintenanceTool);
        QCOMPARE(log.texts(QtCriticalMsg).size(), 1);
    }

    // A replacement executable becomes the tool's ".new", and the alias a
    // link to the tool in the user's applications folder.
    void replacementAndAlias()
    {
        // For an ordinary user the alias goes to ApplicationsDirUser, which the test can point
        // into its own directory. The object has to live through both writes.
        const OrdinaryUserId user;
        ToolFixture fixture(BinaryContent::PackageManagerMarker, {},
            QStringLiteral("<MaintenanceToolAlias>Tool</MaintenanceToolAlias>"));
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        KarvoTest::writeFixture(fixture.path(QStringLiteral("maintenancetool")), "old tool");
        const QString applications = fixture.path(QStringLiteral("applications/user"));
        fixture.core()->setValue(QStringLiteral("ApplicationsDirUser"), applications);
        QTemporaryDir other;
        const QString replacement = other.filePath(QStringLiteral("tolvane"));
        const QByteArray newTool = KarvoTest::patternBytes(10000, 7);

        // The second pass finds the ".new" file and the alias of the first one in place and has to
        // replace them. The replacement is written again each time because a successful write
        // removes it.
        for (int run = 0; run < 2; ++run) {
            KarvoTest::writeFixture(replacement, newTool);
            fixture.core()->setTolvaneBinary(replacement);
            fixture.addRunOperation(QString());
            fixture.core()->writeMaintenanceTool();

            QVERIFY(!fixture.d()->needToWriteMaintenanceTool);
            QVERIFY(!QFileInfo::exists(replacement));
            QVERIFY(fixture.core()->tolvaneBinary().isEmpty());
            const QString alias = applications + QLatin1String("/Tool.app");
            QCOMPARE(QFileInfo(alias).symLinkTarget(), fixture.path(QStringLiteral("maintenancetool")));
            QCOMPARE(fixture.core()->value(QStringLiteral("CreatedMaintenanceToolAlias")), alias);
        }
        const QString written = fixture.path(QStringLiteral("maintenancetool.new"));
        // The ".new" file is the replacement followed by a block without any data; its marker
        // makes the program a maintenance tool. The tool's own file is left as it was.
        QCOMPARE(readAll(written), newTool + int64(0) + int64(0) + int64(0) + int64(32)
            + int64(BinaryContent::UninstallerMarker) + int64(qint64(BinaryContent::BinaryContentCookie)));
        QVERIFY(QFileInfo(written).permissions() & QFileDevice::ExeOther);
        QCOMPARE(readAll(fixture.path(QStringLiteral("maintenancetool"))), QByteArray("old tool"));
    }

    // Three operations of three components, undone newest first: the record
    // is written once, when the rollback ends, so that a long rollback does
    // not rewrite it for every operation.
    void rollbackOrder()
    {
        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const QString record = fixture.path(QStringLiteral("components.xml"));
        fixture.d()->localPackageHub->setFileName(record);
        QStringList undone;
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C") }) {
            fixture.addComponent(name);
            fixture.d()->localPackageHub->addPackage(name, QStringLiteral("1.0"), name, {}, QString(), 0,
                {}, {}, false, false, 0, QString(), true, false, QString());
            // Each undo notes which packages the record on disk lists at that moment. If the file
            // were rewritten after every operation, the later entries would be shorter.
            fixture.addRunOperation(name)->undo = [&undone, name, record] {
                undone.append(name + QLatin1Char(':') + recordedPackages(record).join(QLatin1Char(',')));
                return true;
            };
        }
        // The three packages have to be on disk before the rollback, or the undo functions would
        // find only X.
        QVERIFY(fixture.d()->localPackageHub->writeToDisk());

        fixture.core()->rollBackInstallation();

        // Newest first, and each undo still sees the full record. Only after the last one are A, B
        // and C taken out, which leaves X, a package that no component of this run stands for.
        QCOMPARE(undone, QStringList({ QStringLiteral("C:A,B,C,X"), QStringLiteral("B:A,B,C,X"),
            QStringLiteral("A:A,B,C,X") }));
        QCOMPARE(recordedPackages(record), QStringList{ QStringLiteral("X") });
        QVERIFY(fixture.d()->currentRunOperations.isEmpty());
        QCOMPARE(fixture.core()->componentByName(QStringLiteral("A"))->isUninstalled(), true);
    }

    void rollbackForceRemoval_data()
    {
        QTest::addColumn<QString>("removeTargetDir");
        // The value of "forceremoval" that the rollback leaves on an operation marked
        // "uninstall-only".
        QTest::addColumn<bool>("forceRemoval");

        // "true" in any case and "1" count as true and switch the forced removal off; "false", "0"
        // and an empty value leave it on.
        QTest::newRow("true") << "true" << false;
        QTest::newRow("TRUE") << "TRUE" << false;
        QTest::newRow("1") << "1" << false;
        QTest::newRow("false") << "false" << true;
        QTest::newRow("0") << "0" << true;
        QTest::newRow("empty") << "" << true;
    }

    void rollbackForceRemoval()
    {
        QFETCH(QString, removeTargetDir);
        QFETCH(bool, forceRemoval);

        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.core()->setValue(QStringLiteral("RemoveTargetDir"), removeTargetDir);
        ProbeOperation *operation = fixture.addRunOperation(QString(), QStringLiteral("Mkdir"));
        operation->setValue(QStringLiteral("uninstall-only"), true);
        operation->setValue(QStringLiteral("forceremoval"), true);
        // Without "uninstall-only" an operation keeps its value in every row. With RemoveTargetDir
        // "1" the operation above ends with false and this one with true.
        ProbeOperation *plain = fixture.addRunOperation(QString(), QStringLiteral("Mkdir"));
        plain->setValue(QStringLiteral("forceremoval"), true);

        fixture.core()->rollBackInstallation();

        QCOMPARE(operation->value(QStringLiteral("forceremoval")).toBool(), forceRemoval);
        QCOMPARE(plain->value(QStringLiteral("forceremoval")).toBool(), true);
    }

    // A component whose undo failed stays recorded, even when another of
    // its operations was undone first; the rollback goes on.
    void rollbackFailedUndo()
    {
        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const QString record = fixture.path(QStringLiteral("components.xml"));
        fixture.d()->localPackageHub->setFileName(record);
        for (const QString &name : { QStringLiteral("A"), QStringLiteral("B") }) {
            fixture.addComponent(name);
            fixture.d()->localPackageHub->addPackage(name, QStringLiteral("1.0"), name, {}, QString(), 0,
                {}, {}, false, false, 0, QString(), true, false, QString());
        }
        // Added first and therefore undone last, after the other operation of A has been undone
        // with success.
        ProbeOperation *failing = fixture.addRunOperation(QStringLiteral("A"), QStringLiteral("LineReplace"));
        failing->undo = [failing] {
            failing->setError(Operation::OperationFailed, QStringLiteral("file is gone"));
            return false;
        };
        fixture.addRunOperation(QStringLiteral("B"));
        fixture.addRunOperation(QStringLiteral("A"));

        KarvoTest::LogCapture log;
        fixture.core()->rollBackInstallation();

        // B had no failure and leaves the record. A stays because one of its two undos failed, and
        // X was never part of the run.
        QCOMPARE(recordedPackages(record), QStringList({ QStringLiteral("A"), QStringLiteral("X") }));
        QVERIFY(fixture.core()->componentByName(QStringLiteral("A"))->isInstalled());
        QVERIFY(fixture.core()->componentByName(QStringLiteral("B"))->isUninstalled());
        QCOMPARE(log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog")),
            QStringList{ QStringLiteral("Cannot undo operation \"LineReplace\" : \"file is gone\"") });
    }

    // An operation of a component that the core does not know is undone;
    // the record keeps the component's entry.
    void rollbackUnknownComponent()
    {
        // The record lists X from the fixture, but the test adds no component of that name to the
        // core.
        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const QString record = fixture.path(QStringLiteral("components.xml"));
        fixture.d()->localPackageHub->setFileName(record);
        bool undone = false;
        // The assignment is also the return value, so the undo sets the flag and reports success.
        fixture.addRunOperation(QStringLiteral("X"))->undo = [&undone] { return undone = true; };

        fixture.core()->rollBackInstallation();

        QVERIFY(undone);
        QVERIFY(!fixture.core()->componentByName(QStringLiteral("X")));
        QCOMPARE(recordedPackages(record), QStringList{ QStringLiteral("X") });
    }

    void rollbackRightsDropped()
    {
        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        for (int i = 0; i < 2; ++i) {
            ProbeOperation *operation = fixture.addRunOperation(QString());
            operation->setValue(QStringLiteral("admin"), true);
            // The return type has to be written out: a body that only throws would be deduced as
            // void and would not fit a function that returns bool.
            operation->undo = []() -> bool { throw Karvo::Error(QStringLiteral("undo threw")); };
        }
        fixture.addRunOperation(QString());

        KarvoTest::LogCapture log;
        fixture.core()->rollBackInstallation();

        // One gain and one drop for each operation marked "admin", although its undo threw; the
        // third operation needs no rights. Each exception becomes a warning, and the rollback goes
        // on.
        QCOMPARE(fixture.core()->gained, 2);
        QCOMPARE(fixture.core()->dropped, 2);
        QCOMPARE(log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog")).size(), 2);
    }

    // An installer writes the tool from its own executable without its data,
    // ended by the maintenance-tool block; the tool's own maintenance run
    // then rewrites only the data and settings files.
    void installerAndMaintenanceRun()
    {
        QTemporaryDir dir;
        const QString installer = dir.filePath(QStringLiteral("bin/installer"));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("bin")));
        const QByteArray program = readAll(toolWriter);
        // readAll() gives an empty array when the file cannot be read, and the comparison below
        // would then mean nothing.
        QVERIFY(!program.isEmpty());
        // Data attached to an executable ends with BinaryContentCookie; the separate data file
        // ends with DataFileCookie.
        const QByteArray installerData = dataBlock({ QByteArray("installer meta") }, {},
            BinaryContent::BinaryContentCookie);
        KarvoTest::writeFixture(installer, program + installerData);
        // The copied bytes do not bring the execute right with them, and the file has to be
        // started below.
        QVERIFY(QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("target")));

        QProcess writer;
        startWriter(&writer, { QStringLiteral("install"), target }, installer);
        QVERIFY(writer.waitForFinished(120000));
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());

        const QString tool = target + QLatin1String("/maintenancetool");
        QCOMPARE(entries(target), QStringList({ QStringLiteral("maintenancetool"),
            QStringLiteral("maintenancetool.dat"), QStringLiteral("maintenancetool.ini"),
            QStringLiteral("network.xml") }));
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(tool).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0755));
        // The block that ends the written tool: it holds no resources and no operations, and its
        // marker says maintenance tool instead of installer.
        const QByteArray markerBlock = int64(0) + int64(0) + int64(0) + int64(32)
            + int64(BinaryContent::UninstallerMarker) + int64(qint64(BinaryContent::BinaryContentCookie));
        // The tool has the installer's program part, with this block where the installer's own
        // data was.
        QVERIFY(readAll(tool) == program + markerBlock);
        QList<QByteArray> metas;
        QCOMPARE(storedOperationNames(target + QLatin1String("/maintenancetool.dat"), &metas),
            QStringList{ QStringLiteral("Mkdir/probe") });
        QCOMPARE(metas, QList<QByteArray>{ QByteArray("installer meta") });

        // A file replaced through a rename would have a new inode, so the unchanged number below
        // shows that the maintenance run did not replace the tool.
        const ino_t toolInode = status.st_ino;
        QProcess maintenance;
        // Now the tool that was just written runs itself, so its program part and its closing
        // block have to work.
        startWriter(&maintenance, { QStringLiteral("write"), target }, tool);
        QVERIFY(maintenance.waitForFinished(120000));
        QVERIFY2(maintenance.exitCode() == 0, maintenance.readAllStandardError().constData());
        QCOMPARE(entries(target).size(), 4);
        QCOMPARE(::stat(QFile::encodeName(tool).constData(), &status), 0);
        QCOMPARE(status.st_ino, toolInode);
        // The second run has added its operation after the one stored at installation.
        QCOMPARE(storedOperationNames(target + QLatin1String("/maintenancetool.dat")),
            QStringList({ QStringLiteral("Mkdir/probe"), QStringLiteral("Mkdir/probe") }));
    }

    // An ordinary user holding rights through a root server writes the tool
    // into a directory only root may enter: all four files are root's, with
    // their modes.
    void installWithRights()
    {
        QString reason;
        const QStringList asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        KarvoTest::ServerRun server;
        QVERIFY(server.startForOrdinaryUser());

        QTemporaryDir dir;
        // QTemporaryDir opens its folder to the owner only. The ordinary user has to pass through
        // it to start the installer.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString installer = dir.filePath(QStringLiteral("installer"));
        KarvoTest::writeFixture(installer, readAll(toolWriter)
            + dataBlock({ QByteArray("installer meta") }, {}, BinaryContent::BinaryContentCookie));
        QVERIFY(::chmod(QFile::encodeName(installer).constData(), 0755) == 0);
        const QString target = dir.filePath(QStringLiteral("target"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("target")));
        // Closed to everyone but the owner, so the helper can write here only through the server.
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0700) == 0);

        QProcess writer;
        startWithRights(&writer, asNobody, server, { installer, QStringLiteral("install"), target });
        QVERIFY(writer.waitForFinished(120000));
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());

        // The modes are those of an installation without the server; the owner checked below shows
        // that the server's process made the files.
        const QList<std::pair<QString, mode_t>> files {
            { QStringLiteral("maintenancetool"), 0755 }, { QStringLiteral("maintenancetool.dat"), 0644 },
            { QStringLiteral("maintenancetool.ini"), 0644 }, { QStringLiteral("network.xml"), 0644 } };
        QCOMPARE(entries(target).size(), files.size());
        for (const auto &[name, mode] : files) {
            struct stat status;
            QCOMPARE(::stat(QFile::encodeName(target + QLatin1Char('/') + name).constData(), &status), 0);
            QCOMPARE(status.st_uid, uid_t(0));
            QCOMPARE(status.st_mode & 07777, mode);
        }
        QList<QByteArray> metas;
        QCOMPARE(storedOperationNames(target + QLatin1String("/maintenancetool.dat"), &metas),
            QStringList{ QStringLiteral("Mkdir/probe") });
        QCOMPARE(metas, QList<QByteArray>{ QByteArray("installer meta") });
    }

    void killedWriterKeepsOldData()
    {
        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QProcess writer;
        startWriter(&writer, { QStringLiteral("write"), fixture.path(), QStringLiteral("2000"),
            QStringLiteral("16384") });
        QVERIFY(writer.waitForFinished(120000));
        // The helper must have been ended by a signal; a normal exit would mean that the write was
        // never cut off.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        // The old data is still there byte for byte, so new data does not go straight into this
        // file.
        QCOMPARE(readAll(fixture.path(QStringLiteral("maintenancetool.dat"))), fixture.oldData());
        QVERIFY(QDir(fixture.path()).entryList({ QStringLiteral("*.new") }).isEmpty());
    }

    // As an ordinary user: the write into a read-only target fails and
    // keeps everything for the next write, which stores it.
    void failedWriteIsRetried()
    {
        QString reason;
        const QStringList asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (asNobody.isEmpty())
            QSKIP(qPrintable(reason));

        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // The fixture's files belong to the user running the test and its folder is closed to
        // others. The mode and the owners have to change before the helper starts as another user.
        QVERIFY(::chmod(QFile::encodeName(fixture.path()).constData(), 0755) == 0);
        QVERIFY(::chown(QFile::encodeName(fixture.path()).constData(), 65534, 65534) == 0);
        QVERIFY(::chown(QFile::encodeName(fixture.path(QStringLiteral("maintenancetool.dat"))).constData(),
            65534, 65534) == 0);

        QProcess writer;
        startWriter(&writer, asNobody.mid(1) + QStringList{ toolWriter, QStringLiteral("retry"),
            fixture.path() }, asNobody.first());
        QVERIFY(writer.waitForFinished(120000));
        QVERIFY2(writer.exitCode() == 0, writer.readAllStandardError().constData());
        QCOMPARE(resultLines(writer.readAllStandardOutput()), QByteArray("first 1 2\nsecond 0 0\n"));
        // The old operation comes first, then the two that were pending: the failed first write
        // lost neither of them, and the second write did not store them twice.
        QCOMPARE(storedOperationNames(fixture.path(QStringLiteral("maintenancetool.dat"))),
            QStringList({ QStringLiteral("Mkdir/X"), QStringLiteral("Mkdir/probe"),
                QStringLiteral("Mkdir/probe") }));
    }

    // An ordinary user holding rights through a root server starts the
    // root-owned updater of a tool only root may change: the server runs it.
    void updaterWithRights()
    {
        QString reason;
        const QStringList asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (asNobody.isEmpty())
            QSKIP(qPrintable(reason));
        KarvoTest::ServerRun server;
        QVERIFY(server.startForOrdinaryUser());

        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const QString recorded = fixture.path(QStringLiteral("updater.user"));
        const QString updater = fixture.path(QStringLiteral("maintenanceToolUpdater"));
        // The script writes to a ".part" file and then renames it. The test polls for the final
        // name, and after a rename within one folder that file is complete as soon as it exists.
        KarvoTest::writeFixture(updater, QStringLiteral("#!/bin/sh\nid -u > \"%1.part\" && mv \"%1.part\" \"%1\"\n")
            .arg(recorded).toUtf8());
        QVERIFY(::chmod(QFile::encodeName(updater).constData(), 0755) == 0);
        QTemporaryDir other;
        const QString replacement = other.filePath(QStringLiteral("tolvane"));
        KarvoTest::writeFixture(replacement, "new tool");

        QProcess writer;
        startWithRights(&writer, asNobody, server, { toolWriter, QStringLiteral("update"), fixture.path(),
            replacement });
        QVERIFY(writer.waitForFinished(120000));
        const QByteArray log = writer.readAllStandardOutput() + writer.readAllStandardError();
        QVERIFY2(writer.exitCode() == 0, log.constData());
        QCOMPARE(resultLines(log), QByteArray("restart 0\n"));
        // The updater may still be running when the helper has ended, so its file is awaited for
        // up to 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(recorded), 20000);
        // User id 0: the updater ran as root although the helper that asked for it ran as an
        // ordinary user.
        QCOMPARE(readAll(recorded), QByteArray("0\n"));
        // Only the beginning is compared, because the closing block follows the replacement's
        // bytes.
        QVERIFY(readAll(fixture.path(QStringLiteral("maintenancetool.new"))).startsWith("new tool"));
    }

    void updater_data()
    {
        QTest::addColumn<bool>("updaterPresent");
        QTest::newRow("updater program beside the tool") << true;
        QTest::newRow("no updater program") << false;
    }

    // Runs the helper's "update" with and without an updater program in the target directory and
    // checks what that program is called with.
    void updater()
    {
        QFETCH(bool, updaterPresent);

        ToolFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const QString recorded = fixture.path(QStringLiteral("updater.args"));
        if (updaterPresent) {
            const QString updater = fixture.path(QStringLiteral("maintenanceToolUpdater"));
            // Writes each argument on a line of its own, which keeps "one argument" together in
            // spite of its space. The rename at the end completes the file in one step.
            KarvoTest::writeFixture(updater, QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; "
                "done > \"%1.part\" && mv \"%1.part\" \"%1\"\n").arg(recorded).toUtf8());
            QVERIFY(::chmod(QFile::encodeName(updater).constData(), 0755) == 0);
        }
        QTemporaryDir other;
        const QString replacement = other.filePath(QStringLiteral("tolvane"));
        KarvoTest::writeFixture(replacement, "new tool");

        QProcess writer;
        startWriter(&writer, { QStringLiteral("update"), fixture.path(), replacement,
            QStringLiteral("one argument"), QStringLiteral("two") });
        // The process id is read while the process runs, since QProcess returns 0 once it has
        // ended; the updater is expected to be given this id.
        QVERIFY(writer.waitForStarted());
        const qint64 pid = writer.processId();
        QVERIFY(writer.waitForFinished(120000));
        const QByteArray log = writer.readAllStandardOutput() + writer.readAllStandardError();
        QVERIFY2(writer.exitCode() == 0, log.constData());
        QCOMPARE(resultLines(log), updaterPresent ? QByteArray("restart 0\n")
                                                                : QByteArray("restart 1\n"));
        const QString tool = fixture.path(QStringLiteral("maintenancetool"));
        if (!updaterPresent) {
            // Without the updater program the helper still ends with exit code 0; the failure
            // shows in "restart 1" and in this message.
            QVERIFY2(log.contains("Cannot update maintenancetool. " + QFile::encodeName(fixture.path())
                + "/maintenanceToolUpdater  does not exist."), log.constData());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(recorded), 20000);
        // For a tool /t/maintenancetool and process id 4711 the second argument is
        // "/t/maintenancetool.new,/t/maintenancetool,4711,true". After
        // "--maintenancetool-arguments" come the helper's own arguments in their order, without
        // its program name. Skipping empty parts drops the piece after the last line end.
        QCOMPARE(QString::fromUtf8(readAll(recorded)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
            QStringList({ QStringLiteral("--update-maintenancetool"),
                QStringLiteral("%1.new,%1,%2,true").arg(tool).arg(pid),
                QStringLiteral("--maintenancetool-arguments"), QStringLiteral("update"), fixture.path(),
                replacement, QStringLiteral("one argument"), QStringLiteral("two") }));
    }
};

// The include of the moc output has to follow the class, since it defines the meta-object code for
// the Q_OBJECT class declared in this .cpp file.
KARVO_TEST(tst_MaintenanceToolWriter)
#include "tst_maintenancetoolwriter.moc"
