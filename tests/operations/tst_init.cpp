/*
 * Checks what Karvo::init() leaves in the process: operations in the updater's factory, a message
 * handler of its own, and embedded resources. initTestCase() runs it before the other test
 * functions, which rely on those registrations and resources. Qt Test calls a function ending in
 * _data first and then its partner once per row, where QFETCH reads the columns by name. The
 * message handler is global, so the functions that call init() put it back through
 * HandlerRestorer.
 */
#include "testregistry.h"

#include <operations/init.h>
#include <operations/operation.h>
#include <updater/updateoperationfactory.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QMetaMethod>
#include <QResource>
#include <QTest>

#include <memory>

namespace {

// Shared by operations_data() and secondInitChangesNothing(). Spelling and case count, as the
// lookup tells "Extract" from "extract".
const char *const scBasicOperations[] = { "Copy", "Move", "Delete", "Mkdir", "Rmdir", "AppendFile", "PrependFile" };

// Puts the test's message handler back after Karvo::init() replaced it.
class HandlerRestorer
{
public:
    // Qt has no getter for the handler, so it is read by installing another one and keeping what
    // comes back. The body reinstalls it at once; otherwise messages before the next init() would
    // go to Qt's default handler.
    HandlerRestorer()
        : m_previous(qInstallMessageHandler(nullptr))
    {
        qInstallMessageHandler(m_previous);
    }
    // Runs on a failed check too, since QVERIFY and QCOMPARE leave the test function with a plain
    // return.
    ~HandlerRestorer() { qInstallMessageHandler(m_previous); }

    QtMessageHandler previous() const { return m_previous; }

private:
    QtMessageHandler m_previous;
};

// Reads the handler by the same swap, so messages from other threads between the two calls reach
// Qt's default handler. The result serves to compare handlers for identity.
QtMessageHandler currentHandler()
{
    const QtMessageHandler handler = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(handler);
    return handler;
}

} // namespace

class tst_Init : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Must be built before init(), or it would save the handler that init() installs and put
        // that one back.
        const HandlerRestorer restorer;
        Karvo::init();
    }

    void operations_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("registered");
        for (const char *name : scBasicOperations)
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        QTest::newRow("Extract") << QStringLiteral("Extract") << true;
        // The factory must give no operation for a name that differs from "Extract" in case alone.
        QTest::newRow("other case") << QStringLiteral("extract") << false;
        QTest::newRow("unknown") << QStringLiteral("NoSuchOperation") << false;
    }

    void operations()
    {
        QFETCH(QString, name);
        QFETCH(bool, registered);
        // The caller owns what create() returns, and a name that is not registered gives null,
        // which the two rows with false expect.
        const std::unique_ptr<ZvUpdater::UpdateOperation> operation(
            ZvUpdater::UpdateOperationFactory::instance().create(name, nullptr));
        QCOMPARE(bool(operation), registered);
        if (operation)
            QCOMPARE(operation->name(), name);
    }

    // The library's operations, with the members the engine looks up by
    // signature. Only "Extract" unpacks.
    void libraryOperations_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isQObject");
        // Signatures in the order moc numbers them, signals before slots and otherwise as
        // declared. The lists are compared in order: CreateLocalRepository has
        // progressChanged(double) first, Extract has outputTextChanged(QString) first.
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<bool>("unreplacedVariables");
        QTest::addColumn<ZvUpdater::UpdateOperation::OperationGroup>("group");

        const auto install = ZvUpdater::UpdateOperation::Install;
        const QStringList outputText{ QStringLiteral("outputTextChanged(QString)") };
        QTest::newRow("CreateShortcut") << QStringLiteral("CreateShortcut") << false << QStringList() << false
                                        << install;
        QTest::newRow("CreateDesktopEntry") << QStringLiteral("CreateDesktopEntry") << false << QStringList()
                                            << false << install;
        QTest::newRow("CreateLocalRepository") << QStringLiteral("CreateLocalRepository") << true
            << QStringList { QStringLiteral("progressChanged(double)"), QStringLiteral("outputTextChanged(QString)") }
            << false << install;
        QTest::newRow("Extract") << QStringLiteral("Extract") << true
            << QStringList { QStringLiteral("outputTextChanged(QString)"), QStringLiteral("progressChanged(double)") }
            << false << ZvUpdater::UpdateOperation::Unpack;
        QTest::newRow("GlobalConfig") << QStringLiteral("GlobalConfig") << false << QStringList() << false << install;
        QTest::newRow("EnvironmentVariable") << QStringLiteral("EnvironmentVariable") << false << QStringList()
                                             << false << install;
        // A QObject with an empty list declares no signals or slots of its own, which differs from
        // a row that is no QObject at all and whose list is not compared.
        QTest::newRow("RegisterFileType") << QStringLiteral("RegisterFileType") << true << QStringList() << false
                                          << install;
        QTest::newRow("SelfRestart") << QStringLiteral("SelfRestart") << false << QStringList() << false << install;
        QTest::newRow("InstallIcons") << QStringLiteral("InstallIcons") << true << outputText << false << install;
        QTest::newRow("Execute") << QStringLiteral("Execute") << true
            << QStringList { QStringLiteral("cancelProcess()"), QStringLiteral("outputTextChanged(QString)"),
                   QStringLiteral("cancelOperation()"), QStringLiteral("readProcessOutput()") } << true << install;
        QTest::newRow("FakeStopProcessForUpdate") << QStringLiteral("FakeStopProcessForUpdate") << true
                                                  << QStringList() << false << install;
        QTest::newRow("StopProcessForUpdate") << QStringLiteral("StopProcessForUpdate") << false << QStringList()
                                              << false << install;
        QTest::newRow("CreateLink") << QStringLiteral("CreateLink") << false << QStringList() << false << install;
        QTest::newRow("SimpleMoveFile") << QStringLiteral("SimpleMoveFile") << true << outputText << false << install;
        QTest::newRow("CopyDirectory") << QStringLiteral("CopyDirectory") << true << outputText << false << install;
        QTest::newRow("Replace") << QStringLiteral("Replace") << false << QStringList() << false << install;
        QTest::newRow("LineReplace") << QStringLiteral("LineReplace") << false << QStringList() << false << install;
        QTest::newRow("MinimumProgress") << QStringLiteral("MinimumProgress") << true
                                         << QStringList { QStringLiteral("progressChanged(double)") } << false
                                         << install;
        QTest::newRow("License") << QStringLiteral("License") << false << QStringList() << false << install;
        QTest::newRow("ConsumeOutput") << QStringLiteral("ConsumeOutput") << false << QStringList() << false << install;
        // Together with Execute, one of the two operations that ask for their arguments with the
        // variables unreplaced.
        QTest::newRow("Settings") << QStringLiteral("Settings") << false << QStringList() << true << install;
    }

    void libraryOperations()
    {
        QFETCH(QString, name);
        QFETCH(bool, isQObject);
        QFETCH(QStringList, members);
        QFETCH(bool, unreplacedVariables);
        QFETCH(ZvUpdater::UpdateOperation::OperationGroup, group);

        const std::unique_ptr<ZvUpdater::UpdateOperation> operation(
            ZvUpdater::UpdateOperationFactory::instance().create(name, nullptr));
        QVERIFY(operation);
        QCOMPARE(operation->name(), name);
        QVERIFY(operation->testOperation());
        QCOMPARE(operation->group(), group);
        QCOMPARE(operation->sizeHint(), quint64(1));
        QCOMPARE(operation->requiresUnreplacedVariables(), unreplacedVariables);

        // A cross-cast: UpdateOperation is not derived from QObject, so only the run-time type
        // tells whether this operation is also one. For the other operations the result is null.
        QObject *object = dynamic_cast<QObject *>(operation.get());
        QCOMPARE(object != nullptr, isQObject);
        if (!object)
            return;
        // qt_metacast() returns a void pointer, so the static_cast cannot adjust it. It equals
        // operation.get() only if the metacast itself already moved from the QObject part to the
        // Operation part of the object.
        QCOMPARE(static_cast<Karvo::Operation *>(object->qt_metacast("Operation")), operation.get());
        QCOMPARE(qobject_cast<Karvo::Operation *>(object), operation.get());
        const QMetaObject *meta = object->metaObject();
        QStringList declared;
        // Starting at methodOffset() leaves out inherited methods such as deleteLater(), so just
        // those of the operation's own class are compared.
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            declared.append(QString::fromLatin1(meta->method(i).methodSignature()));
        QCOMPARE(declared, members);
    }

    void secondInitChangesNothing()
    {
        const HandlerRestorer restorer;
        // The handler from initTestCase() was put back there, so this call has to install it again
        // although the operations are already registered.
        Karvo::init();
        const QtMessageHandler first = currentHandler();
        QVERIFY(first != restorer.previous());
        Karvo::init();
        // With its handler already in place, another init() must keep the same function there.
        QVERIFY(currentHandler() == first);
        for (const char *name : scBasicOperations)
            QVERIFY(ZvUpdater::UpdateOperationFactory::instance().isRegistered(QString::fromLatin1(name)));
        QVERIFY(!ZvUpdater::UpdateOperationFactory::instance().isRegistered(QStringLiteral("extract")));
    }

    void resources_data()
    {
        QTest::addColumn<QString>("path");
        // A row for an "@2x" image needs its plain partner in the resources too, because
        // resources() loads both.
        for (const char *path : { ":/install.png", ":/uninstall.png", ":/keepinstalled.png",
                 ":/keepuninstalled.png", ":/warning.png", ":/warning@2x.png", ":/Notification-Type.png",
                 ":/Notification-Type@2x.png", ":/search.png", ":/search@2x.png", ":/installer.png",
                 ":/installer.ico" }) {
            QTest::newRow(path) << QString::fromLatin1(path);
        }
    }

    void resources()
    {
        QFETCH(QString, path);
        const QResource resource(path);
        QVERIFY(resource.isValid());
        // Stored uncompressed, the bytes that QResource::data() points to are the image file
        // itself.
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        // Decoding goes beyond finding the entry: the .ico row also needs Qt's ICO reader, which
        // is an image format plugin.
        QVERIFY(!QImage(path).isNull());
        if (path.endsWith(QLatin1String("@2x.png"))) {
            QString plain = path;
            plain.remove(QLatin1String("@2x"));
            QCOMPARE(QImage(path).width(), 2 * QImage(plain).width());
        }
    }

    void icnsIcon()
    {
        QFile icon(QStringLiteral(":/installer.icns"));
        QVERIFY(icon.open(QIODevice::ReadOnly));
        // Checks the four bytes that open an ICNS file instead of decoding it, as the ICNS reader
        // is not among the formats built into Qt Gui.
        QCOMPARE(icon.read(4), QByteArray("icns"));
    }

    // The toolkit reads this file first: it names the toolkit's own paths,
    // so a qt.conf beside the executable is ignored and plugins are found.
    void toolkitConfiguration()
    {
        QFile conf(QStringLiteral(":/qt/etc/qt.conf"));
        QVERIFY(conf.open(QIODevice::ReadOnly));
        QVERIFY(conf.readAll().startsWith("[Paths]\n"));
        // Asks the toolkit for its plugin folder rather than parsing the file, so the check covers
        // the path really in use. The offscreen platform plugin must lie there, and a failure
        // prints the folder searched.
        const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
        QVERIFY2(!platforms.entryList({ QStringLiteral("*offscreen*") }, QDir::Files).isEmpty(),
            qPrintable(platforms.path()));
    }
};

KARVO_TEST(tst_Init)

#include "tst_init.moc"
