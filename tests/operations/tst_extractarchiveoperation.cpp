#include "archivefixture.h"
#include "archivetables.h"
#include "embeddedconfig.h"
#include "heldrights.h"
#include "logcapture.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/datastreamversion.h>
#include <common/binaryformatenginehandler.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <operations/extractarchiveoperation.h>
#include <operations/init.h>
#include <updater/updateoperationfactory.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using Karvo::ExtractArchiveOperation;
using Karvo::Operation;
using Karvo::PackageManagerCore;

namespace {

// Log category passed to LogCapture::texts(). The undo tests expect exact numbers of warnings, so
// they count those of this category and not what other code logs meanwhile.
const QString scInstallLog = QStringLiteral("qvr.installer.installlog");

// A file that cannot be opened gives the marker "<unreadable>", not an empty array, so a missing
// file never compares equal to an empty one. undoAfterRefill() uses the marker to show that a file
// is gone.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Creates the file or truncates the one that is there, but makes no parent folders. A file that is
// overwritten keeps its inode, which matters where a test needs a different file at the same path.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The stored form of a string list, spelled out byte by byte.
QByteArray streamedList(const QStringList &list)
{
    // The high byte comes first, whatever the byte order of the machine: 258 becomes 00 00 01 02.
    // The casts to char keep the low eight bits of each shifted value.
    const auto bigEndian = [](quint32 value) {
        const char bytes[] = { char(value >> 24), char(value >> 16), char(value >> 8), char(value) };
        return QByteArray(bytes, 4);
    };
    // The number of strings comes first, then for each string its length in bytes and its UTF-16
    // units. The list {"ab"} gives 00 00 00 01, 00 00 00 04, 00 61 00 62. The length is twice the
    // number of units, hence the factor 2 below. QDataStream marks a null string by a special
    // length, so pass none here.
    QByteArray bytes = bigEndian(quint32(list.size()));
    for (const QString &text : list) {
        bytes += bigEndian(quint32(text.size() * 2));
        for (const QChar c : text)
            bytes += char(c.unicode() >> 8) + QByteArray(1, char(c.unicode() & 0xff));
    }
    return bytes;
}

// Reads one string list from the start of the file and leaves whatever follows it unread. A file
// that cannot be opened gives an empty list, so a test that expects no entries must check
// separately that the file exists.
QStringList readList(const QString &path)
{
    QFile file(path);
    QStringList list;
    if (file.open(QIODevice::ReadOnly)) {
        QDataStream in(&file);
        // The encoding depends on the stream version, so it has to be set before the first read
        // and match the one the list was written with.
        in.setVersion(Karvo::DataStreamVersion);
        in >> list;
    }
    return list;
}

// numberedFiles(3) gives f0.txt, f1.txt and f2.txt with the contents "0", "1" and "2". The names
// are distinct and lie at the top level, so cancel() can match them with the pattern f*.txt.
QList<FixtureEntry> numberedFiles(int count)
{
    QList<FixtureEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append({ FixtureEntry::File, QStringLiteral("f%1.txt").arg(i), {}, QByteArray::number(i) });
    return entries;
}

// A directory holding the archives, a target and, for the core, "TargetDir".
class Fixture
{
public:
    Fixture()
        : m_config(KarvoTest::installerConfig())
    {
        // The target is there before a test body starts, so files can be written into it at once.
        // Tests that need a target folder the extraction has to make itself append a level, such
        // as "/sub".
        QDir().mkpath(target());
    }

    ~Fixture() { Karvo::BinaryFormatEngineHandler::instance()->clear(); }

    bool isValid() const { return m_dir.isValid() && m_config.isValid(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString target() const { return path(QStringLiteral("T")); }

    // Made at the first call and kept, so later calls hand out the same core and setValue() on it
    // lasts for the rest of the test. The fixture keeps ownership. "TargetDir" is given once, at
    // creation; tests that need another location change it afterwards.
    PackageManagerCore *core()
    {
        if (!m_core) {
            m_core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
                { { QStringLiteral("TargetDir"), target() } });
        }
        return m_core.get();
    }

    // The archive written here and served as installer://<component>/<name>.
    QString archive(const QString &component, const QString &name, const QList<FixtureEntry> &entries)
    {
        // The archive lies beside the target, so it never shows up in a listing of the target. The
        // component is not part of the file's path: two archives in one fixture need different
        // names even under different components, or the second overwrites the first.
        const QString file = path(name);
        const QString error = writeFixtureArchive(file, entries);
        // A failed write is only reported here and the address is registered all the same; the
        // test then fails at its own checks, with this warning to explain it.
        if (!error.isEmpty())
            qWarning() << error;
        const QString resource = QStringLiteral("installer://%1/%2").arg(component, name);
        Karvo::BinaryFormatEngineHandler::instance()->registerResource(file, resource);
        return resource;
    }

    // With withCore false the operation gets a null core, and this call does not create one. The
    // fixture has to outlive the operation, because destroying an operation can still move files
    // back into the target; declaring the fixture first ensures that.
    std::unique_ptr<ExtractArchiveOperation> operation(const QStringList &arguments, bool withCore = true)
    {
        auto operation = std::make_unique<ExtractArchiveOperation>(withCore ? core() : nullptr);
        operation->setArguments(arguments);
        return operation;
    }

private:
    // Members are destroyed in reverse order: the core goes first, then the config, and the
    // temporary folder is deleted last, when the core no longer exists. Keep m_dir at the top.
    QTemporaryDir m_dir;
    KarvoTest::EmbeddedConfig m_config;
    std::unique_ptr<PackageManagerCore> m_core;
};

} // namespace

// QtTest runs the private slots in the order of their declaration, initTestCase() ahead of the
// others, and calls a slot once for each row of its _data twin. The class has no members, so what
// one test could leave to the next is process state: the engine handler, resource limits and
// signal handlers.
class tst_ExtractArchiveOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Installing nullptr returns the current handler, and the last call puts it back. A
        // handler that init() may install therefore does not replace the one through which the
        // test run reports messages.
        const QtMessageHandler previous = qInstallMessageHandler(nullptr);
        Karvo::init();
        qInstallMessageHandler(previous);
    }

    void registration()
    {
        // The factory is asked by name and gets no core, so this also shows that the operation is
        // registered after init() and can be made without a core.
        const std::unique_ptr<Operation> operation(
            ZvUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Extract"), nullptr));
        QVERIFY(operation);
        QCOMPARE(operation->name(), QStringLiteral("Extract"));
        QCOMPARE(operation->group(), Operation::Unpack);
        QVERIFY(operation->testOperation());

        // The first cast goes from the Operation to the QObject part of the same object, the
        // second leads back. qobject_cast relies on the meta object, so it depends on what the
        // class declares to moc, not on the C++ inheritance alone.
        auto *object = dynamic_cast<QObject *>(operation.get());
        QVERIFY(object);
        QCOMPARE(qobject_cast<Operation *>(object), operation.get());
        QCOMPARE(object->metaObject()->className(), "Karvo::ExtractArchiveOperation");
        const QMetaObject *meta = object->metaObject();
        // methodOffset() is the index of the first method the class adds to its base, so the
        // difference counts its own signals, slots and invokables. The indexes below follow the
        // order of declaration: a new or reordered signal in the operation makes these checks
        // fail.
        QCOMPARE(meta->methodCount() - meta->methodOffset(), 2);
        const QMetaMethod output = meta->method(meta->methodOffset());
        QCOMPARE(output.methodSignature(), QByteArray("outputTextChanged(QString)"));
        QCOMPARE(output.parameterNames(), QList<QByteArray> { "progress" });
        QCOMPARE(meta->method(meta->methodOffset() + 1).methodSignature(), QByteArray("progressChanged(double)"));
        QCOMPARE(meta->method(meta->methodOffset() + 1).methodType(), QMetaMethod::Signal);
    }

    void wrongArgumentCount_data()
    {
        // One argument is too few and three are too many. Four can be valid, as sizeHint() shows:
        // there the last two are the "UNDOOPERATION" marker and its argument.
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("one") << QStringList { QStringLiteral("a.7z") };
        QTest::newRow("three") << QStringList { QStringLiteral("a.7z"), QStringLiteral("t"), QStringLiteral("x") };
    }

    void wrongArgumentCount()
    {
        QFETCH(QStringList, arguments);
        ExtractArchiveOperation operation(nullptr);
        operation.setArguments(arguments);
        operation.backup();
        QCOMPARE(operation.error(), int(Operation::InvalidArguments));
        // The error is reset before the next step, so a code left behind by backup() cannot pass
        // for one set by performOperation(). The same is done before sizeHint(), which returns 1
        // and still has to report the error.
        operation.setError(Operation::NoError);
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(Operation::InvalidArguments));
        operation.setError(Operation::NoError);
        QCOMPARE(operation.sizeHint(), quint64(1));
        QCOMPARE(operation.error(), int(Operation::InvalidArguments));
    }

    void sizeHint()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString archive = fixture.path(QStringLiteral("a.zip"));
        QCOMPARE(writeFixtureArchive(archive, numberedFiles(3)), QString());
        // The "UNDOOPERATION" pair must not be counted as archive or target. The archive is a
        // plain path here, so the handler's registrations play no part.
        const auto operation = fixture.operation({ archive, fixture.target(), QStringLiteral("UNDOOPERATION"),
            QStringLiteral("x") }, false);
        const quint64 size = quint64(QFileInfo(archive).size());
        QCOMPARE(operation->sizeHint(), size);
        // The first call stores the size as text under "sizeHint". Once the archive is removed,
        // the size can only come from that value, which is why the second call still gives the
        // same number.
        QCOMPARE(operation->value(QStringLiteral("sizeHint")).toString(), QString::number(size));
        QFile::remove(archive);
        QCOMPARE(operation->sizeHint(), size);
    }

    void backupErrors_data()
    {
        // The rows fail at three successive stages: no handler for the suffix, a file that does
        // not open as an archive, and an archive that opens but yields no entries. In "error", %1
        // stands for the archive path, which the test fills in.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error");
        QTest::newRow("rar") << "x.rar" << QByteArray("Rar!")
            << "Unsupported archive \"%1\": no handler registered for file suffix \"rar\".";
        QTest::newRow("no archive") << "x.7z" << QByteArray("plain text, no archive")
            << "Cannot open archive \"%1\" for reading: ";
        QTest::newRow("no entries") << "x.tar" << QByteArray()
            << "Error while reading contents of archive \"%1\": ";
    }

    void backupErrors()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString archive = fixture.path(name);
        // The tar row needs a real archive without entries, so the fixture writer makes it and the
        // row's empty content is not used. The other rows write their bytes as they are.
        if (name.endsWith(QLatin1String(".tar")))
            QCOMPARE(writeFixtureArchive(archive, {}), QString());
        else
            QVERIFY(writeFile(archive, content));

        const auto operation = fixture.operation({ archive, fixture.target() }, false);
        operation->backup();
        QCOMPARE(operation->error(), int(Operation::OperationFailed));
        // Only the start is compared, because what follows the colon is the reason given by the
        // code that reads the archive.
        QVERIFY2(operation->errorString().startsWith(error.arg(archive)), qPrintable(operation->errorString()));
    }

    void backupMovesFilesAside_data()
    {
        // Both ways to end a run are combined with a free and a taken backup name. If
        // a.txt.tmpUpdate exists already, the backup must go to a.txt.tmpUpdate.0 and leave the
        // existing file alone.
        QTest::addColumn<bool>("nameTaken");
        QTest::addColumn<QString>("backupName");
        QTest::addColumn<bool>("undone"); // in the same run, else the run keeps the extraction
        QTest::newRow("free, kept") << false << "a.txt.tmpUpdate" << false;
        QTest::newRow("taken, kept") << true << "a.txt.tmpUpdate.0" << false;
        QTest::newRow("free, undone") << false << "a.txt.tmpUpdate" << true;
        QTest::newRow("taken, undone") << true << "a.txt.tmpUpdate.0" << true;
    }

    // What is in the archive's way waits beside its path until the run keeps
    // the extraction, which removes it, or undoes it, which puts back the
    // very file.
    void backupMovesFilesAside()
    {
        QFETCH(bool, nameTaken);
        QFETCH(QString, backupName);
        QFETCH(bool, undone);
        Fixture fixture;
        QVERIFY(fixture.isValid());
        // The archive holds the folder "d", which also exists in the target. A folder where a
        // folder is needed is not in the way, so only a.txt is moved aside.
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("1.0data.7z"),
            { { FixtureEntry::Directory, QStringLiteral("d") }, { FixtureEntry::File, QStringLiteral("a.txt"), {}, "new" } });
        const QDir target(fixture.target());
        QVERIFY(target.mkdir(QStringLiteral("d")));
        QVERIFY(writeFile(target.filePath(QStringLiteral("a.txt")), "old"));
        const QFileInfo old(target.filePath(QStringLiteral("a.txt")));
        // lstat() looks at the entry itself and does not follow a link. A path that does not exist
        // gives 0.
        const auto inode = [](const QString &path) {
            struct stat status {};
            return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : ino_t(0);
        };
        // Comparing the contents would not tell a restored file from a copy of it. The inode taken
        // here is compared again after the undo, which proves that the file was moved and moved
        // back.
        const ino_t oldInode = inode(old.filePath());
        if (nameTaken)
            QVERIFY(writeFile(target.filePath(QStringLiteral("a.txt.tmpUpdate")), "unrelated"));

        auto operation = fixture.operation({ archive, fixture.target() });
        QSignalSpy progress(operation.get(), &ExtractArchiveOperation::progressChanged);
        operation->backup();
        QCOMPARE(operation->error(), 0);
        QCOMPARE(readAll(target.filePath(backupName)), QByteArray("old"));
        QVERIFY(!target.exists(QStringLiteral("a.txt")));
        // The backup reports progress once, with 0.1. progress() shows how the extraction carries
        // on from that value.
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress.first().first().toDouble(), 0.1);
        QVERIFY(!operation->hasValue(QStringLiteral("admin")));

        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readAll(target.filePath(QStringLiteral("a.txt"))), QByteArray("new"));
        // The old file is still beside the new one after a successful perform: success alone does
        // not settle the run, and hasRunBackups() stays true until an undo or discardRunBackups().
        QCOMPARE(readAll(target.filePath(backupName)), QByteArray("old"));
        QVERIFY(operation->hasRunBackups());
        if (undone) {
            QVERIFY(operation->undoOperation());
            QCOMPARE(readAll(target.filePath(QStringLiteral("a.txt"))), QByteArray("old"));
            QCOMPARE(inode(old.filePath()), oldInode);
        } else {
            operation->discardRunBackups();
            QCOMPARE(readAll(target.filePath(QStringLiteral("a.txt"))), QByteArray("new"));
        }
        QVERIFY(!target.exists(backupName));
        QVERIFY(!operation->hasRunBackups());
        // The file that held the first backup name was there before the run, so neither ending may
        // remove it or mistake it for a backup.
        if (nameTaken)
            QCOMPARE(readAll(target.filePath(QStringLiteral("a.txt.tmpUpdate"))), QByteArray("unrelated"));
    }

    // A run that ends between the backups and the extractions, as a cancel
    // does, gets back what the backup moved aside.
    void backupWithoutPerform()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("1.0data.7z"),
            { { FixtureEntry::File, QStringLiteral("a.txt"), {}, "new" } });
        const QDir target(fixture.target());
        QVERIFY(writeFile(target.filePath(QStringLiteral("a.txt")), "old"));

        auto operation = fixture.operation({ archive, fixture.target() });
        operation->backup();
        QCOMPARE(operation->error(), 0);
        QVERIFY(!target.exists(QStringLiteral("a.txt")));
        // Destroying the operation is what ends the run here: neither undo nor discard is called,
        // so the destructor has to bring the old file back under its name.
        operation.reset();
        QCOMPARE(readAll(target.filePath(QStringLiteral("a.txt"))), QByteArray("old"));
        QVERIFY(!target.exists(QStringLiteral("a.txt.tmpUpdate")));
    }

    void folderWayMovedAside_data()
    {
        QTest::addColumn<QList<FixtureEntry>>("entries");
        QTest::addColumn<bool>("undone");

        // Both lists need "d" to be a folder. The first names it as an entry of its own, the
        // second only implies it by the path d/x/f.txt, so a backup that looked at entry names
        // alone would miss the second case.
        const QList<FixtureEntry> listed { { FixtureEntry::Directory, QStringLiteral("d") },
                                           { FixtureEntry::File, QStringLiteral("d/x/f.txt"), {}, "new" } };
        const QList<FixtureEntry> unlisted { { FixtureEntry::File, QStringLiteral("d/x/f.txt"), {}, "new" } };
        QTest::newRow("listed folder, kept") << listed << false;
        QTest::newRow("listed folder, undone") << listed << true;
        QTest::newRow("unlisted folder, kept") << unlisted << false;
        QTest::newRow("unlisted folder, undone") << unlisted << true;
    }

    // A file where the archive needs a folder, listed or not, waits beside
    // its path like a file in the archive's way.
    void folderWayMovedAside()
    {
        QFETCH(QList<FixtureEntry>, entries);
        QFETCH(bool, undone);
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("1.0data.tar"), entries);
        const QDir target(fixture.target());
        // A plain file takes the name that the archive needs for a folder.
        QVERIFY(writeFile(target.filePath(QStringLiteral("d")), "old"));

        const auto operation = fixture.operation({ archive, fixture.target() });
        operation->backup();
        QCOMPARE(operation->error(), 0);
        QCOMPARE(readAll(target.filePath(QStringLiteral("d.tmpUpdate"))), QByteArray("old"));
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readAll(target.filePath(QStringLiteral("d/x/f.txt"))), QByteArray("new"));
        if (undone) {
            // The old file can return to "d" only after the extracted file and the folders d/x and
            // d are gone, so the undo has to remove first and restore afterwards.
            QVERIFY(operation->undoOperation());
            QCOMPARE(readAll(target.filePath(QStringLiteral("d"))), QByteArray("old"));
        } else {
            operation->discardRunBackups();
            QVERIFY(QFileInfo(target.filePath(QStringLiteral("d"))).isDir());
        }
        QVERIFY(!target.exists(QStringLiteral("d.tmpUpdate")));
    }

    // With administrator rights nothing below a folder that another user can
    // change is moved aside, extracted or listed.
    void targetBelowForeignFolder()
    {
        if (::geteuid() != 0)
            QSKIP("Only a process with administrator rights checks who may change its folders.");
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("1.0data.7z"),
            { { FixtureEntry::File, QStringLiteral("a.txt"), {}, "new" } });
        // The target itself stays with root and only the folder above it is given away. The
        // refusal thus shows that the levels above the target are examined too, and the message
        // names both paths.
        const QString parent = fixture.target() + QStringLiteral("/p");
        const QString target = parent + QStringLiteral("/Prod");
        QVERIFY(QDir().mkpath(target));
        QVERIFY(writeFile(target + QStringLiteral("/a.txt"), "old"));
        QVERIFY(::chown(QFile::encodeName(parent).constData(), 65534, 65534) == 0);
        // getpwuid() returns null if the system has no user with this number. The expected message
        // then carries the number in place of the name.
        const passwd *nobody = ::getpwuid(65534);

        const auto operation = fixture.operation({ archive, target }, false);
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->errorString(), QStringLiteral("Cannot install into \"%1\": \"%2\" can be "
            "changed by user %3.").arg(target, parent,
                nobody ? QString::fromLocal8Bit(nobody->pw_name) : QStringLiteral("65534")));
        // Hidden entries are included, so a backup, an extracted file or an installerResources
        // folder would show up here. The one file there has its old contents.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList { QStringLiteral("a.txt") });
        QCOMPARE(readAll(target + QStringLiteral("/a.txt")), QByteArray("old"));
    }

    void listFile()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("1.0data.tar.gz"),
            { { FixtureEntry::Directory, QStringLiteral("bin") }, { FixtureEntry::File, QStringLiteral("bin/tool"), {}, "x" } });
        const auto operation = fixture.operation({ archive, fixture.target() });
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        // The list lies in a folder named after the component, and its name is the archive's
        // without the last suffix, plus ".txt": 1.0data.tar.gz becomes 1.0data.tar.txt.
        const QString list = fixture.target() + QStringLiteral("/installerResources/A/1.0data.tar.txt");
        QCOMPARE(operation->value(QStringLiteral("files")).toString(), list);
        // Comparing raw bytes fixes the encoding as well as the contents. The file comes before
        // its folder, so whoever removes the paths in this order finds the folder empty.
        QCOMPARE(readAll(list), streamedList({ QStringLiteral("@RELOCATABLE_PATH@/bin/tool"),
            QStringLiteral("@RELOCATABLE_PATH@/bin") }));
        // The mask drops Qt's separate bits for the owner and keeps those for user, group and
        // others. 0x0644 then reads like the octal mode: the user may read and write, group and
        // others may read.
        QCOMPARE(QFileInfo(list).permissions() & 0x0fff, QFileDevice::Permissions(0x0644));
    }

    // Without a core the list lies under the target and names paths below it.
    void withoutCore_data()
    {
        // progress_data() takes over these rows, so a new row here is also run by progress().
        QTest::addColumn<bool>("rights");
        QTest::newRow("local") << false;
        QTest::newRow("with rights") << true;
    }

    void withoutCore()
    {
        QFETCH(bool, rights);
        // Declared ahead of the fixture and therefore destroyed after it: the operation and the
        // temporary folder are gone before the rights are given up. In the "local" row it stays
        // empty.
        std::optional<KarvoTest::HeldRights> held;
        if (rights) {
            held.emplace();
            QVERIFY2(held->isValid(), qPrintable(held->errorString()));
        }
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("nc.7z"),
            { { FixtureEntry::File, QStringLiteral("f"), {}, "f" } });
        // This folder does not exist yet. The extraction makes it, so the list ends with the bare
        // "@RELOCATABLE_PATH@", which stands for the target itself.
        const QString target = fixture.target() + QStringLiteral("/sub");
        const auto operation = fixture.operation({ archive, target }, false);
        operation->backup();
        QVERIFY(operation->performOperation());
        const QString list = target + QStringLiteral("/installerResources/A/nc.txt");
        QCOMPARE(operation->value(QStringLiteral("files")).toString(), list);
        QCOMPARE(readList(list), QStringList({ QStringLiteral("@RELOCATABLE_PATH@/f"), QStringLiteral("@RELOCATABLE_PATH@") }));

        QVERIFY(operation->undoOperation());
        // QDir::isEmpty() is also true for a folder that does not exist, so this accepts the
        // target being removed together with its contents.
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void progress_data()
    {
        withoutCore_data();
    }

    void progress()
    {
        QFETCH(bool, rights);
        Fixture fixture;
        QVERIFY(fixture.isValid());
        // After the core, which sets the client up for its own server.
        fixture.core();
        std::optional<KarvoTest::HeldRights> held;
        if (rights) {
            held.emplace();
            QVERIFY2(held->isValid(), qPrintable(held->errorString()));
        }
        // With 200 entries a report for every file would be finer than one percent, which is what
        // the last check of this test is after.
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("many.zip"), numberedFiles(200));
        const auto operation = fixture.operation({ archive, fixture.target() });
        QSignalSpy spy(operation.get(), &ExtractArchiveOperation::progressChanged);
        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        QList<double> values;
        for (const QList<QVariant> &arguments : std::as_const(spy))
            values.append(arguments.first().toDouble());
        // The first value comes from backup(). The extraction spreads over the remaining 0.9, so
        // the first of 200 files gives 0.1 + 0.9 * 1 / 200 = 0.1045 and the last gives 0.1 + 0.9 =
        // 1.0.
        QCOMPARE(values.value(0), 0.1);
        QCOMPARE(values.value(1), 0.1045);
        QCOMPARE(values.last(), 1.0);
        QList<int> percentages;
        // The backup's value is left out because 0.1 and 0.1045 both come to 10 percent. From
        // there on the whole percentages must strictly grow from 10 to at most 100, so no more
        // than 91 signals are sent for the 200 files.
        for (double value : values.mid(1))
            percentages.append(int(value * 100));
        for (qsizetype i = 1; i < percentages.size(); ++i)
            QVERIFY(percentages.at(i) > percentages.at(i - 1));
    }

    // The levels of the target directory that an extraction made are in its
    // list, and none that were there before; a sibling whose name extends
    // "TargetDir"'s is no parent.
    void parentFolders()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString sub = fixture.target() + QStringLiteral("/sub");
        QVERIFY(QDir().mkpath(sub));
        // "T/su" is a prefix of "T/sub/dir" as text but not as a path. The extraction lies outside
        // this "TargetDir", so its list must hold absolute paths.
        fixture.core()->setValue(QStringLiteral("TargetDir"), fixture.target() + QStringLiteral("/su"));
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("p.7z"),
            { { FixtureEntry::File, QStringLiteral("f"), {}, "f" } });
        const auto outside = fixture.operation({ archive, sub + QStringLiteral("/dir") });
        outside->backup();
        QVERIFY(outside->performOperation());
        QCOMPARE(readList(outside->value(QStringLiteral("files")).toString()),
            QStringList({ sub + QStringLiteral("/dir/f"), sub + QStringLiteral("/dir") }));

        // The same folder is filled again, this time below "TargetDir". It exists by now, so it is
        // missing from the new list, and the paths become relocatable.
        fixture.core()->setValue(QStringLiteral("TargetDir"), fixture.target());
        const auto inside = fixture.operation({ archive, sub + QStringLiteral("/dir") });
        inside->backup();
        QVERIFY(inside->performOperation());
        QCOMPARE(readList(inside->value(QStringLiteral("files")).toString()),
            QStringList { QStringLiteral("@RELOCATABLE_PATH@/sub/dir/f") });

        // Two levels are missing here and both are listed, the deeper one first.
        const auto deeper = fixture.operation({ archive, sub + QStringLiteral("/new/deeper") });
        deeper->backup();
        QVERIFY(deeper->performOperation());
        QCOMPARE(readList(deeper->value(QStringLiteral("files")).toString()),
            QStringList({ QStringLiteral("@RELOCATABLE_PATH@/sub/new/deeper/f"),
                QStringLiteral("@RELOCATABLE_PATH@/sub/new/deeper"), QStringLiteral("@RELOCATABLE_PATH@/sub/new") }));
        // Undone in reverse order of extraction. The folder "new" disappears because the list
        // names it. "dir" stays, since the list of the second extraction does not name it: it was
        // there before.
        QVERIFY(deeper->undoOperation());
        QVERIFY(inside->undoOperation());
        QCOMPARE(QDir(sub).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList { QStringLiteral("dir") });
    }

    void tolvaneBinaryLeavesEmptyList()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        // The archive contains the file this path resolves to, along with bin/tool2, whose name
        // merely begins the same way.
        fixture.core()->setTolvaneBinary(QStringLiteral("@TargetDir@/bin/tool"));
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("b.7z"),
            { { FixtureEntry::File, QStringLiteral("bin/tool2"), {}, "2" }, { FixtureEntry::File, QStringLiteral("bin/tool"), {}, "1" } });
        const auto operation = fixture.operation({ archive, fixture.target() });
        operation->backup();
        QVERIFY(operation->performOperation());
        const QString list = operation->value(QStringLiteral("files")).toString();
        // The list file must exist with no bytes at all. An empty list in stored form would still
        // take four bytes for its count of zero.
        QVERIFY(QFile::exists(list));
        QCOMPARE(QFileInfo(list).size(), 0);
    }

    // Nothing outside the target is moved aside, not through "..", nor through a link.
    void backupStaysInsideTarget_data()
    {
        QTest::addColumn<QString>("entry");
        // With the target T/t, "../x" leads to T/x, and "up/x" leads to the same file through the
        // link "up", which points to T. Both rows can therefore watch the one file beside the
        // target.
        QTest::newRow("dot-dot") << "../x";
        QTest::newRow("link") << "up/x";
    }

    void backupStaysInsideTarget()
    {
        QFETCH(QString, entry);
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString target = fixture.target() + QStringLiteral("/t");
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::link(fixture.target(), target + QStringLiteral("/up")));
        const QString beside = fixture.target() + QStringLiteral("/x");
        QVERIFY(writeFile(beside, "keep"));
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("evil.tar"),
            { { FixtureEntry::File, entry, {}, "evil" } });

        const auto operation = fixture.operation({ archive, target });
        operation->backup();
        QVERIFY(!operation->performOperation());
        QCOMPARE(readAll(beside), QByteArray("keep"));
        // Exactly one file may lie beside the target. A backup such as x.tmpUpdate would show that
        // something outside was moved, even if it had been put back later under another name.
        QCOMPARE(QDir(fixture.target()).entryList(QDir::Files), QStringList { QStringLiteral("x") });
    }

    void failedExtractionRestoresBackups()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        // The tar is not compressed, so its layout follows the entries. Cut to 256 KiB, it still
        // holds all of the small a.txt at the front but breaks off inside the 512 KiB of b.bin.
        const QByteArray big(512 * 1024, 'b');
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("t.tar"),
            { { FixtureEntry::File, QStringLiteral("a.txt"), {}, "new" }, { FixtureEntry::File, QStringLiteral("b.bin"), {}, big } });
        const QString a = fixture.target() + QStringLiteral("/a.txt");
        QVERIFY(writeFile(a, "original bytes"));

        const auto operation = fixture.operation({ archive, fixture.target() });
        operation->backup();
        QCOMPARE(operation->error(), 0);
        QVERIFY(!QFile::exists(a));
        // The archive is cut only after the backup has read its entries, so the failure happens in
        // the middle of the extraction, when a.txt is already moved aside.
        QVERIFY(QFile::resize(fixture.path(QStringLiteral("t.tar")), 256 * 1024));

        QVERIFY(!operation->performOperation());
        QCOMPARE(operation->error(), int(Operation::OperationFailed));
        QVERIFY2(operation->errorString().startsWith(QStringLiteral("Error while extracting archive \"%1\": ").arg(archive)),
            qPrintable(operation->errorString()));
        // The failing perform restores the original by itself, before any undo. The path must then
        // be missing from the list, or the undo below would delete the restored file as an
        // extracted one.
        QCOMPARE(readAll(a), QByteArray("original bytes"));
        QVERIFY(!QFile::exists(a + QStringLiteral(".tmpUpdate")));
        const QStringList listed = readList(operation->value(QStringLiteral("files")).toString());
        QVERIFY(!listed.contains(QStringLiteral("@RELOCATABLE_PATH@/a.txt")));

        QVERIFY(operation->undoOperation());
        QCOMPARE(readAll(a), QByteArray("original bytes"));
    }

    void unwritableList_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        // The reasons end in the system's texts. In the first row a plain file stands where the
        // folder installerResources is needed; in the second the list's first byte fits under the
        // limit of one byte and the next one does not.
        QTest::newRow("list cannot be created") << "blocked" << "Not a directory";
        QTest::newRow("list cannot be written") << "size limit" << "Write failed after 1 bytes: File too large";
    }

    // Without its list the extraction fails, restores what it moved aside
    // and keeps the list itself, so that undo still removes what it wrote.
    void unwritableList()
    {
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        Fixture fixture;
        QVERIFY(fixture.isValid());
        // Empty files: only the list's bytes meet the size limit.
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("u.7z"),
            { { FixtureEntry::File, QStringLiteral("a.txt"), {}, "" }, { FixtureEntry::Directory, QStringLiteral("bin") },
              { FixtureEntry::File, QStringLiteral("bin/tool"), {}, "" } });
        const QString a = fixture.target() + QStringLiteral("/a.txt");
        QVERIFY(writeFile(a, "original bytes"));
        const auto operation = fixture.operation({ archive, fixture.target() });
        // Built in two steps: the "blocked" row first puts a file at the path of the folder, then
        // the name is completed to the list's full path for the expected message.
        QString list = fixture.target() + QStringLiteral("/installerResources");
        if (cause == QLatin1String("blocked"))
            QVERIFY(writeFile(list, "in the way"));
        list += QStringLiteral("/A/u.txt");

        operation->backup();
        rlimit saved {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with an error that the operation can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (cause == QLatin1String("size limit")) {
            rlimit limited = saved;
            // Only the soft limit is lowered. The hard limit stays, so the process may raise the
            // soft one again without special rights.
            limited.rlim_cur = 1;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        const bool performed = operation->performOperation();
        // Limit and handler are put back before the checks, because a failing QVERIFY returns from
        // the function at once and would leave the limit in force for the tests that follow.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!performed);
        QCOMPARE(operation->error(), int(Operation::OperationFailed));
        QCOMPARE(operation->errorString(), QStringLiteral("Cannot write the list of extracted files \"%1\": %2")
            .arg(list, reason));
        QCOMPARE(readAll(a), QByteArray("original bytes"));
        QVERIFY(!QFile::exists(a + QStringLiteral(".tmpUpdate")));
        QVERIFY(!QFileInfo::exists(fixture.target() + QStringLiteral("/installerResources/A")));
        // With no file to point to, "files" holds the paths themselves, in absolute form. The
        // restored a.txt is not among them, so the undo removes bin and leaves the original alone.
        const QStringList kept = operation->value(QStringLiteral("files")).toStringList();
        QVERIFY(kept.contains(fixture.target() + QStringLiteral("/bin/tool")));
        QVERIFY(!kept.contains(a));

        QVERIFY(operation->undoOperation());
        QVERIFY(!QFileInfo::exists(fixture.target() + QStringLiteral("/bin")));
        QCOMPARE(readAll(a), QByteArray("original bytes"));
    }

    // A link where a second perform finds its list is replaced by the list,
    // never written through.
    void storedListIsALink()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("l.7z"),
            { { FixtureEntry::File, QStringLiteral("a.txt"), {}, "a" } });
        const QString elsewhere = fixture.path(QStringLiteral("elsewhere.txt"));
        QVERIFY(writeFile(elsewhere, "kept"));
        const QString list = fixture.target() + QStringLiteral("/installerResources/A/l.txt");
        QVERIFY(QDir().mkpath(QFileInfo(list).path()));
        QVERIFY(QFile::link(elsewhere, list));
        const auto operation = fixture.operation({ archive, fixture.target() });
        // Setting the value makes the operation take this path as the list of an earlier perform,
        // so it writes there again and does not choose a new name. The link waits at exactly that
        // path.
        operation->setValue(QStringLiteral("files"), list);

        operation->backup();
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
        QCOMPARE(readAll(elsewhere), QByteArray("kept"));
        QVERIFY(!QFileInfo(list).isSymLink());
        QVERIFY(readList(list).contains(QStringLiteral("@RELOCATABLE_PATH@/a.txt")));
    }

    void cancel()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("c.7z"), numberedFiles(50));
        const auto operation = fixture.operation({ archive, fixture.target() });
        // The run is canceled while perform starts its worker.
        connect(operation.get(), &ExtractArchiveOperation::outputTextChanged, fixture.core(),
                &PackageManagerCore::setCanceled, Qt::BlockingQueuedConnection);
        operation->backup();
        // The signal connected above blocks its sender until setCanceled() has run in the core's
        // thread, so perform must run in another thread while this one handles events. A direct
        // performOperation() here would deadlock.
        QVERIFY(!Karvo::PackageManagerCorePrivate::performOperationThreaded(operation.get()));
        QCOMPARE(operation->error(), int(Operation::OperationFailed));
        QCOMPARE(operation->errorString(), QStringLiteral("Error while extracting archive \"%1\": Extract canceled.")
            .arg(archive));

        const QStringList listed = readList(operation->value(QStringLiteral("files")).toString());
        QVERIFY(!listed.isEmpty());
        // The cancel takes effect partway: at least one path is listed, but fewer than the 50
        // files of the archive.
        QVERIFY(listed.size() < 50);
        const QStringList written = QDir(fixture.target()).entryList({ QStringLiteral("f*.txt") }, QDir::Files);
        // Files on disk and paths in the list must agree in both number and name. A file written
        // but not listed would survive the undo.
        QCOMPARE(written.size(), listed.size());
        for (const QString &name : written)
            QVERIFY(listed.contains(QStringLiteral("@RELOCATABLE_PATH@/") + name));
    }

    // Two archives of one component whose names shorten alike keep two lists.
    void sameShortenedName()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        // Without their suffixes both archives are called "data", and they share the component, so
        // both would ask for the list name data.txt.
        const QString seven = fixture.archive(QStringLiteral("A"), QStringLiteral("data.7z"),
            { { FixtureEntry::Directory, QStringLiteral("one") }, { FixtureEntry::File, QStringLiteral("one/a"), {}, "a" } });
        const QString zip = fixture.archive(QStringLiteral("A"), QStringLiteral("data.zip"),
            { { FixtureEntry::Directory, QStringLiteral("two") }, { FixtureEntry::File, QStringLiteral("two/b"), {}, "b" } });
        const auto first = fixture.operation({ seven, fixture.target() });
        const auto second = fixture.operation({ zip, fixture.target() });
        for (ExtractArchiveOperation *operation : { first.get(), second.get() }) {
            operation->backup();
            QVERIFY(operation->performOperation());
        }
        const QString resources = fixture.target() + QStringLiteral("/installerResources/A/");
        QCOMPARE(first->value(QStringLiteral("files")).toString(), resources + QStringLiteral("data.txt"));
        // The second list gets the number 1 because data.txt belongs to the first operation.
        // Overwriting it would lose the paths of the first archive, and its undo would leave them
        // behind.
        QCOMPARE(second->value(QStringLiteral("files")).toString(), resources + QStringLiteral("data-1.txt"));
        // A second perform writes its own list again.
        QVERIFY(first->performOperation());
        QCOMPARE(first->value(QStringLiteral("files")).toString(), resources + QStringLiteral("data.txt"));

        QVERIFY(first->undoOperation());
        QVERIFY(second->undoOperation());
        // Hidden entries count as well. With both operations undone, neither their files nor the
        // lists and their folders may remain.
        QCOMPARE(QDir(fixture.target()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
    }

    // A later run from another location finds the list and its paths below
    // its own "TargetDir".
    void undoAfterMove()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("m.tar"),
            { { FixtureEntry::Directory, QStringLiteral("bin") }, { FixtureEntry::File, QStringLiteral("bin/x"), {}, "x" } });
        const auto operation = fixture.operation({ archive, fixture.target() });
        operation->backup();
        QVERIFY(operation->performOperation());
        // A file the extraction did not write. It appears in no list and has to be the only thing
        // left at the end.
        QVERIFY(writeFile(fixture.target() + QStringLiteral("/kept"), "kept"));

        const QString moved = fixture.path(QStringLiteral("moved"));
        // The target is renamed as a whole, so the list inside moves along. An absolute path
        // stored in it or in "files" would still point to the old place.
        QVERIFY(QDir().rename(fixture.target(), moved));
        fixture.core()->setValue(QStringLiteral("TargetDir"), moved);
        const auto later = fixture.operation({ archive, moved });
        // The fresh operation knows nothing but this value. The placeholder has to be resolved
        // twice: for the list file itself and for the paths read from it, both against the new
        // "TargetDir".
        later->setValue(QStringLiteral("files"), QStringLiteral("@RELOCATABLE_PATH@/installerResources/A/m.txt"));
        QVERIFY(later->undoOperation());
        QCOMPARE(QDir(moved).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList { QStringLiteral("kept") });
    }

    void undoAfterRefill_data()
    {
        QTest::addColumn<bool>("inlineList");
        QTest::addColumn<bool>("settled"); // undone in a later run, not at a rollback of its own
        QTest::addColumn<bool>("pathsOnly"); // a list written before identities were kept
        QTest::addColumn<bool>("kept");
        // The newer file is kept exactly when the operation is settled and the list is not cut
        // down to paths. Whether the list is a file or inline makes no difference to the outcome.
        QTest::newRow("rollback") << false << false << false << false;
        QTest::newRow("later run") << false << true << false << true;
        QTest::newRow("later run, inline list") << true << true << false << true;
        QTest::newRow("later run, list of paths only") << false << true << true << false;
    }

    // A newer file of the installation's own in place of an extracted one
    // stays at an undo in a later run, without a word; a rollback, and a
    // list that knows no identities, remove it as before. A reader of paths
    // alone still reads a list that keeps identities.
    void undoAfterRefill()
    {
        QFETCH(bool, inlineList);
        QFETCH(bool, settled);
        QFETCH(bool, pathsOnly);
        QFETCH(bool, kept);
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString archive = fixture.archive(QStringLiteral("A"), QStringLiteral("r.tar"),
            { { FixtureEntry::Directory, QStringLiteral("bin") }, { FixtureEntry::File, QStringLiteral("bin/x"), {}, "x" } });
        const auto operation = fixture.operation({ archive, fixture.target() });
        operation->backup();
        QVERIFY(operation->performOperation());
        const QString list = operation->value(QStringLiteral("files")).toString();
        const QStringList paths = readList(list);
        if (inlineList) {
            // The value changes from the list's path to the list itself. The file and the
            // component's folder are removed, so the undo cannot fall back on them.
            operation->setValue(QStringLiteral("files"), operation->extractedFiles());
            QVERIFY(QFile::remove(list));
            QVERIFY(QDir().rmdir(QFileInfo(list).path()));
        }
        if (settled)
            operation->settle();
        if (!inlineList) {
            // After settle() the file must still begin with the same paths for a reader that knows
            // nothing else. The "paths only" row then replaces it with a file that holds the paths
            // and nothing more.
            QCOMPARE(readList(list), paths);
            if (pathsOnly)
                QVERIFY(writeFile(list, streamedList(paths)));
        }

        const QString x = fixture.target() + QStringLiteral("/bin/x");
        const QString newer = x + QStringLiteral(".new");
        // The new file is written while the old one still exists, so the two cannot share an inode
        // number. Removing first and writing afterwards could give the replacement the number just
        // freed. The remove is still needed, because QFile::rename() does not overwrite.
        QVERIFY(writeFile(newer, "newer"));
        QVERIFY(QFile::remove(x));
        QVERIFY(QFile::rename(newer, x));
        const KarvoTest::LogCapture capture;
        QVERIFY(operation->undoOperation());
        const QStringList warnings = capture.texts(QtWarningMsg, scInstallLog);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
        QCOMPARE(readAll(x), kept ? QByteArray("newer") : QByteArray("<unreadable>"));
        // The folder "bin" is listed too, but it can only be removed once it is empty, so it
        // shares the fate of the file in it.
        QCOMPARE(QFileInfo::exists(fixture.target() + QStringLiteral("/bin")), kept);
        QVERIFY(!QFileInfo::exists(fixture.target() + QStringLiteral("/installerResources")));
    }

    void undoOrder()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString t = fixture.target();
        for (const char *dir : { "/a/b", "/a/c", "/keep/d", "/linked" })
            QVERIFY(QDir().mkpath(t + QLatin1String(dir)));
        for (const char *file : { "/a/b/f1", "/a/b/f2", "/keep/d/f", "/keep/foreign", "/linked/inside" })
            QVERIFY(writeFile(t + QLatin1String(file), "x"));
        // One link leads to a folder with a file in it, the other to nothing. The undo has to
        // remove the links themselves: following the first would delete "inside", and an existence
        // check that follows links would skip the second.
        QVERIFY(QFile::link(t + QStringLiteral("/linked"), t + QStringLiteral("/a/c/dirlink")));
        QVERIFY(QFile::link(t + QStringLiteral("/nowhere"), t + QStringLiteral("/a/c/broken")));

        const auto operation = fixture.operation({ QStringLiteral("installer://A/x.7z"), t });
        // The order is deliberately unfit for removal: "/a" stands before its subfolder "/a/c",
        // and "/a/b" before its file f2. The undo has to arrange the paths itself so that folders
        // come after what they hold.
        operation->setValue(QStringLiteral("files"), QStringList { t + QStringLiteral("/a/b/f1"), t + QStringLiteral("/a/b"),
            t + QStringLiteral("/a"), t + QStringLiteral("/a/c"), t + QStringLiteral("/a/b/f2"),
            t + QStringLiteral("/a/c/dirlink"), t + QStringLiteral("/a/c/broken"), t + QStringLiteral("/keep/d/f"),
            t + QStringLiteral("/keep/d"), t + QStringLiteral("/keep") });
        QSignalSpy progress(operation.get(), &ExtractArchiveOperation::progressChanged);
        QSignalSpy details(operation.get(), &ExtractArchiveOperation::outputTextChanged);
        QVERIFY(operation->undoOperation());

        QVERIFY(!QFileInfo::exists(t + QStringLiteral("/a")));
        QCOMPARE(readAll(t + QStringLiteral("/linked/inside")), QByteArray("x"));
        QVERIFY(!QFileInfo::exists(t + QStringLiteral("/keep/d")));
        QCOMPARE(readAll(t + QStringLiteral("/keep/foreign")), QByteArray("x"));
        // Ten listed paths give ten signals, the last one 10 / 10 = 1.0. "/keep" counts as handled
        // although it stays, because the file "foreign" in it is not in the list.
        QCOMPARE(progress.count(), 10);
        QCOMPARE(progress.last().first().toDouble(), 1.0);
        QCOMPARE(details.count(), 1);
        QCOMPARE(details.first().first().toString(), QStringLiteral("Removing files extracted from \"x.7z\""));
    }

    // What another user owns at a listed path is not the extraction's: it
    // stays, with a word, and so does the folder that holds it.
    void undoLeavesOtherUsersEntries()
    {
        if (::geteuid() != 0)
            QSKIP("Only root gives entries to another user.");
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString t = fixture.target();
        for (const char *folder : { "/own", "/theirs", "/mixed" })
            QVERIFY(QDir().mkpath(t + QLatin1String(folder)));
        for (const char *file : { "/own/f", "/mixed/f", "/mixed/g" })
            QVERIFY(writeFile(t + QLatin1String(file), "x"));
        QVERIFY(QFile::link(QStringLiteral("nowhere"), t + QStringLiteral("/mixed/l")));
        // lchown() changes the owner of the link itself. chown() would follow it to "nowhere" and
        // fail, as the link leads to no file.
        for (const char *entry : { "/theirs", "/mixed/g", "/mixed/l" })
            QVERIFY(::lchown(QFile::encodeName(t + QLatin1String(entry)).constData(), 65534, 65534) == 0);

        const auto operation = fixture.operation({ QStringLiteral("installer://A/x.7z"), t });
        QStringList listed;
        for (const char *entry : { "/own/f", "/own", "/theirs", "/mixed/f", "/mixed/g", "/mixed/l", "/mixed" })
            listed.append(t + QLatin1String(entry));
        operation->setValue(QStringLiteral("files"), listed);
        const KarvoTest::LogCapture capture;
        QVERIFY(operation->undoOperation());
        QCOMPARE(QDir(t).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({ QStringLiteral("mixed"), QStringLiteral("theirs") }));
        // QDir::System is needed to see "l": without it QDir leaves out links whose target does
        // not exist.
        QCOMPARE(QDir(t + QStringLiteral("/mixed")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList({ QStringLiteral("g"), QStringLiteral("l") }));
        const QStringList warnings = capture.texts(QtWarningMsg, scInstallLog);
        // One warning each for theirs, mixed/g and mixed/l. The folder "mixed" stays only because
        // it is not empty, and that is not reported.
        QCOMPARE(warnings.size(), 3);
        QVERIFY2(warnings.first().endsWith(QStringLiteral("has changed since the installation wrote it; the undo "
                                                          "leaves it as it is.")), qPrintable(warnings.first()));
    }

    // A list naming paths outside the installation removes none of them.
    void undoStaysInside()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString outside = fixture.path(QStringLiteral("outside"));
        QVERIFY(writeFile(outside, "keep"));
        QVERIFY(QFile::link(fixture.path(QString()), fixture.target() + QStringLiteral("/up")));
        const auto operation = fixture.operation({ QStringLiteral("installer://A/x.7z"), fixture.target() });
        // Three spellings of the same outside file: its plain path, one through "..", and one
        // through the link "up" inside the target. The last two begin with the target's path, so
        // comparing the text alone would let them pass.
        operation->setValue(QStringLiteral("files"), QStringList { outside,
            fixture.target() + QStringLiteral("/../outside"), fixture.target() + QStringLiteral("/up/outside") });

        const KarvoTest::LogCapture capture;
        QVERIFY(operation->undoOperation());
        QCOMPARE(readAll(outside), QByteArray("keep"));
        // Each refused path leaves one warning, and the undo as a whole still succeeds.
        QCOMPARE(capture.texts(QtWarningMsg, scInstallLog).size(), 3);
    }

    void undoWithoutList()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const auto operation = fixture.operation({ QStringLiteral("installer://A/x.7z"), fixture.target() });
        // No such file was ever written. The undo has to treat this as nothing left to do and
        // return true, or the component could not be removed.
        operation->setValue(QStringLiteral("files"), QStringLiteral("@RELOCATABLE_PATH@/installerResources/A/x.txt"));
        const KarvoTest::LogCapture capture;
        QVERIFY(operation->undoOperation());
        const QStringList warnings = capture.texts(QtWarningMsg, scInstallLog);
        // The first warning is about the list that cannot be read, the second about the list file
        // that cannot be removed. The second shows the placeholder already replaced by the target.
        QCOMPARE(warnings.size(), 2);
        QVERIFY2(warnings.at(0).contains(QStringLiteral("Component is already uninstalled")), qPrintable(warnings.at(0)));
        QCOMPARE(warnings.at(1), QStringLiteral("Cannot remove data file \"%1\"")
            .arg(fixture.target() + QStringLiteral("/installerResources/A/x.txt")));
    }

    // A list that breaks off is kept and nothing is removed.
    void undoKeepsBrokenList()
    {
        Fixture fixture;
        QVERIFY(fixture.isValid());
        const QString file = fixture.target() + QStringLiteral("/f");
        QVERIFY(writeFile(file, "x"));
        const QString list = fixture.target() + QStringLiteral("/installerResources/A/x.txt");
        QVERIFY(QDir().mkpath(QFileInfo(list).absolutePath()));
        // The whole list takes 4 + 2 * (4 + 40) = 92 bytes, of which 89 are written. The first
        // path is complete and could be removed; only the second breaks off. The file "f" must
        // survive all the same, so the list has to be read to its end before the first removal.
        const QByteArray whole = streamedList({ QStringLiteral("@RELOCATABLE_PATH@/f"), QStringLiteral("@RELOCATABLE_PATH@/g") });
        QVERIFY(writeFile(list, whole.left(whole.size() - 3)));

        const auto operation = fixture.operation({ QStringLiteral("installer://A/x.7z"), fixture.target() });
        operation->setValue(QStringLiteral("files"), list);
        const KarvoTest::LogCapture capture;
        QVERIFY(operation->undoOperation());
        QVERIFY(QFile::exists(file));
        // The broken list stays on disk as well. The undo still returns true and leaves one
        // warning as its only trace.
        QVERIFY(QFile::exists(list));
        QCOMPARE(capture.texts(QtWarningMsg, scInstallLog).size(), 1);
    }
};

// Q_OBJECT stands in a .cpp file, so the moc output has to be included here, after the class it
// describes.
KARVO_TEST(tst_ExtractArchiveOperation)
#include "tst_extractarchiveoperation.moc"
