#include "archivefixture.h"
#include "componentmetafixture.h"
#include "heldrights.h"
#include "logcapture.h"
#include "testregistry.h"

#include <common/binaryformatenginehandler.h>
#include <common/messageboxhandler.h>
#include <core/packagemanagercore_p.h>

#include <QTest>

using Karvo::Component;
using ZvUpdater::UpdateOperation;

namespace {

// A fresh collection name per use: the registered collections live as long
// as the process.
QString uniqueName()
{
    static int count = 0;
    return QStringLiteral("ops%1").arg(++count);
}

// Serves the files as "installer://<component>/<file>": names ending in
// ".7z" as archives, the others as text.
bool registerCollection(const QTemporaryDir &dir, const QString &component, const QStringList &files)
{
    for (const QString &file : files) {
        const QString path = dir.filePath(component + QLatin1Char('_') + file);
        // A name such as "1.0data.7z.sha1" does not end in ".7z" and so takes the text branch.
        if (file.endsWith(QLatin1String(".7z"))) {
            const QString error = writeFixtureArchive(path, { { FixtureEntry::File, QStringLiteral("a.txt"),
                QString(), "a" } });
            if (!error.isEmpty())
                return false;
        } else if (!KarvoTest::writeFile(path)) {
            return false;
        }
        Karvo::BinaryFormatEngineHandler::instance()->registerResource(path,
            QStringLiteral("installer://%1/%2").arg(component, file));
    }
    return true;
}

// Builds one Extract operation for each entry, with "|" between its arguments:
// "@TargetDir@/two|data.7z" becomes two Argument elements. The text goes in unescaped, so it must
// not hold characters that have a meaning in XML. An empty list gives an Operations element
// without any operation.
QByteArray extractOperations(const QStringList &extracts)
{
    QByteArray xml = "  <Operations>\n";
    for (const QString &extract : extracts) {
        xml += "   <Operation name=\"Extract\">";
        for (const QString &argument : extract.split(QLatin1Char('|')))
            xml += "<Argument>" + argument.toUtf8() + "</Argument>";
        xml += "</Operation>\n";
    }
    return xml + "  </Operations>\n";
}

} // namespace

class tst_ComponentOperations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        KarvoTest::initOperations();
    }

    // In the expected texts "@C@" stands for "installer://<component>" and
    // "@TargetDir@" for the target directory.
    void defaultOperations_data()
    {
        // files go into the collection and extracts into the catalogue entry; unpack and install
        // are the operations expected for each phase.
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("extracts");
        QTest::addColumn<QStringList>("unpack");
        QTest::addColumn<QStringList>("install");

        const QString minimum = QStringLiteral("MinimumProgress");
        // File names start with the version they belong to, here 1.0. The checksum file gets no
        // operation of its own.
        QTest::newRow("archive and its checksum") << QStringList({ "1.0data.7z", "1.0data.7z.sha1" })
            << QStringList() << QStringList({ "Extract @C@/1.0data.7z @TargetDir@" })
            << QStringList({ minimum });
        // A single argument is the target for both archives, as it names neither of them.
        QTest::newRow("one-argument Extract") << QStringList({ "1.0data.7z", "1.0more.7z" })
            << QStringList({ "@TargetDir@/one" })
            << QStringList({ "Extract @C@/1.0data.7z @TargetDir@/one", "Extract @C@/1.0more.7z @TargetDir@/one" })
            << QStringList({ minimum });
        // The second argument names one archive, without its version; "1.0more.7z" is not named
        // and keeps the default target.
        QTest::newRow("two-argument Extract") << QStringList({ "1.0data.7z", "1.0more.7z" })
            << QStringList({ "@TargetDir@/two|data.7z" })
            << QStringList({ "Extract @C@/1.0data.7z @TargetDir@/two", "Extract @C@/1.0more.7z @TargetDir@" })
            << QStringList({ minimum });
        // With three arguments the entry neither changes the target nor adds an operation by
        // itself.
        QTest::newRow("three-argument Extract ignored") << QStringList({ "1.0data.7z" })
            << QStringList({ "@TargetDir@/a|data.7z|x" })
            << QStringList({ "Extract @C@/1.0data.7z @TargetDir@" }) << QStringList({ minimum });
        QTest::newRow("other version left out") << QStringList({ "1.0data.7z", "2.0data.7z" })
            << QStringList() << QStringList({ "Extract @C@/1.0data.7z @TargetDir@" })
            << QStringList({ minimum });
        // A file that is no archive is copied in the install phase, not the unpack phase, and
        // keeps the version in its name. MinimumProgress still comes last.
        QTest::newRow("plain file copied") << QStringList({ "1.0notes.txt" }) << QStringList()
            << QStringList() << QStringList({ "Copy @C@/1.0notes.txt @TargetDir@/1.0notes.txt", minimum });
    }

    void defaultOperations()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, extracts);
        QFETCH(QStringList, unpack);
        QFETCH(QStringList, install);

        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        QTemporaryDir dir;
        const QString name = uniqueName();
        QVERIFY(registerCollection(dir, name, files));
        Component *component = fixture.addComponent("  <Name>" + name.toUtf8() + "</Name>\n"
            + extractOperations(extracts));
        QVERIFY(component);

        // The collection name and the target directory are known only at run time, so the fetched
        // copies of the expected lists are completed here.
        for (QStringList *list : { &unpack, &install }) {
            list->replaceInStrings(QStringLiteral("@C@"), QStringLiteral("installer://") + name);
            list->replaceInStrings(QStringLiteral("@TargetDir@"), fixture.targetDir());
        }
        QCOMPARE(KarvoTest::describe(component->operations(UpdateOperation::Unpack)), unpack);
        QCOMPARE(KarvoTest::describe(component->operations(UpdateOperation::Install)), install);
        // This is a repeated request: the joint list must be as long as the two separate lists
        // together, which fails if a request creates the operations again and appends them.
        QCOMPARE(component->operations(UpdateOperation::Unpack | UpdateOperation::Install).size(),
            unpack.size() + install.size());
        const QList<UpdateOperation *> all = component->operations(UpdateOperation::Unpack | UpdateOperation::Install);
        // Each operation, MinimumProgress included, carries the name of its component.
        for (const UpdateOperation *operation : all)
            QCOMPARE(operation->value(QStringLiteral("component")).toString(), name);
        // Counted once from the component and once from its operations; the two overloads must
        // agree.
        QCOMPARE(Karvo::PackageManagerCorePrivate::countProgressOperations(QList<Component *>({ component })),
            Karvo::PackageManagerCorePrivate::countProgressOperations(all));
    }

    void collectionRoot()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        QTemporaryDir dir;
        const QString name = uniqueName();
        QVERIFY(registerCollection(dir, name, { QStringLiteral("file") }));
        Component *component = fixture.addComponent("  <Name>" + name.toUtf8() + "</Name>\n");
        QVERIFY(component);
        // Switched off before operations() is called, so that the list holds just what
        // createOperationsForPath() adds, without MinimumProgress.
        component->setAutoCreateOperations(false);

        const QString root = QStringLiteral("installer://") + name;
        // The root of the collection stands for the target directory itself: it gives a Mkdir for
        // that directory first and then a Copy for the file below it.
        component->createOperationsForPath(root);
        QCOMPARE(KarvoTest::describe(component->operations(UpdateOperation::Install)),
            QStringList({ QStringLiteral("Mkdir ") + fixture.targetDir(),
                QStringLiteral("Copy %1/file %2/file").arg(root, fixture.targetDir()) }));
    }

    void automaticCreationOff()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        // The entry has an Operations element without content, and with automatic creation off not
        // even MinimumProgress appears.
        Component *component = fixture.addComponent("  <Name>c</Name>\n" + extractOperations({}));
        QVERIFY(component);
        component->setAutoCreateOperations(false);
        QCOMPARE(component->operations(UpdateOperation::Install | UpdateOperation::Unpack).size(), 0);
        // An empty set of phases matches no operation.
        QCOMPARE(component->operations({}).size(), 0);
    }

    void scriptAddOperation_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<bool>("admin");

        // A name without arguments is turned down: the call gives false and adds nothing. To add
        // an operation that takes none, the script passes an empty array, as in the next row.
        QTest::newRow("name alone") << "component.addOperation('SelfRestart')" << false << QStringList() << false;
        QTest::newRow("empty array") << "component.addOperation('SelfRestart', [])" << true
            << QStringList({ "SelfRestart" }) << false;
        // Arrays and single texts are joined into one list of arguments, so this call gives the
        // same operation as the two rows after it.
        QTest::newRow("array then text") << "component.addOperation('Copy', ['a', 'b'], 'c')" << true
            << QStringList({ "Copy a b c" }) << false;
        QTest::newRow("three texts") << "component.addOperation('Copy', 'a', 'b', 'c')" << true
            << QStringList({ "Copy a b c" }) << false;
        QTest::newRow("one array of three") << "component.addOperation('Copy', ['a', 'b', 'c'])" << true
            << QStringList({ "Copy a b c" }) << false;
        QTest::newRow("placeholders replaced") << "component.addOperation('Mkdir', '@TargetDir@/x')" << true
            << QStringList({ "Mkdir @TargetDir@/x" }) << false;
        QTest::newRow("unknown name") << "component.addOperation('Foo', 'x')" << false << QStringList() << false;
        QTest::newRow("elevated") << "component.addElevatedOperation('Mkdir', 'x')" << true
            << QStringList({ "Mkdir x" }) << true;
        QTest::newRow("elevated, name alone") << "component.addElevatedOperation('Mkdir')" << false
            << QStringList() << false;
    }

    void scriptAddOperation()
    {
        QFETCH(QString, call);
        QFETCH(bool, result);
        QFETCH(QStringList, operations);
        QFETCH(bool, admin);

        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        // The call sits in the constructor, which runs while the script is loaded. Switching off
        // automatic creation there leaves only the call's own operations, and storing typeof with
        // the result tells a real boolean from a value that merely counts as one.
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("install.qs"),
            "function Component() {\n    component.autoCreateOperations = false;\n"
            "    var result = " + call.toUtf8() + ";\n"
            "    component.setValue('result', typeof result + ' ' + result);\n}\n"));
        Component *component = fixture.addComponent("  <Name>c</Name>\n  <Script>install.qs</Script>\n");
        QVERIFY(component);
        // Needed before loading, because the row with the unknown name opens this box while the
        // constructor runs.
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("OperationDoesNotExistError"), QMessageBox::Ignore);
        component->loadComponentScript(false);

        QCOMPARE(component->value(QStringLiteral("result")),
            result ? QStringLiteral("boolean true") : QStringLiteral("boolean false"));
        operations.replaceInStrings(QStringLiteral("@TargetDir@"), fixture.targetDir());
        const QList<UpdateOperation *> added = component->operations(UpdateOperation::Install);
        QCOMPARE(KarvoTest::describe(added), operations);
        for (const UpdateOperation *operation : added)
            QCOMPARE(operation->value(QStringLiteral("admin")).toBool(), admin);
    }

    void adminWhileClientActive()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        Component *component = fixture.addComponent("  <Name>c</Name>\n");
        QVERIFY(component);
        component->setAutoCreateOperations(false);
        // Added before the rights are held: the operation must have no "admin" value at all, not
        // one that is false.
        QVERIFY(component->addOperation(QStringLiteral("Mkdir"), { QStringLiteral("plain") }));
        {
            // The rights last until the end of this block. The list is read after it, so the mark
            // must stay with the operation added here.
            const KarvoTest::HeldRights rights;
            QVERIFY2(rights.isValid(), qPrintable(rights.errorString()));
            QVERIFY(component->addOperation(QStringLiteral("Mkdir"), { QStringLiteral("held") }));
        }
        const QList<UpdateOperation *> operations = component->operations(UpdateOperation::Install);
        QCOMPARE(operations.size(), 2);
        QVERIFY(!operations.at(0)->hasValue(QStringLiteral("admin")));
        QCOMPARE(operations.at(1)->value(QStringLiteral("admin")), QVariant(true));
    }

    void unknownOperation_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("successful");
        // Where the unknown operations come from: the catalogue entry, or
        // the script when it is given.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QStringList>("texts");

        // Two unknown names give two boxes: even the answer Abort to the first does not stop the
        // creation.
        const QStringList fromCatalogue{ QStringLiteral("Error: Operation Foo does not exist. Component c."),
            QStringLiteral("Error: Operation Bar does not exist. Component c.") };
        QTest::newRow("abort") << int(QMessageBox::Abort) << false << QByteArray() << fromCatalogue;
        QTest::newRow("ignore") << int(QMessageBox::Ignore) << true << QByteArray() << fromCatalogue;
        // The unknown name stands on the third line of the script, which is the line the box must
        // give. The Mkdir after it is still added.
        QTest::newRow("from a script") << int(QMessageBox::Abort) << false
            << QByteArray("function Component() {}\n"
                          "Component.prototype.createOperations = function() {\n"
                          "    component.addOperation('CreateDesktopEntri', 'x');\n"
                          "    component.addOperation('Mkdir', '@TargetDir@/after');\n"
                          "}\n")
            << QStringList{ QStringLiteral("Error: Operation CreateDesktopEntri does not exist. Component c, "
                                           "script install.qs, line 3.") };
    }

    // The box names the operation, its component and, for a script's, the
    // script and its line.
    void unknownOperation()
    {
        QFETCH(int, answer);
        QFETCH(bool, successful);
        QFETCH(QByteArray, script);
        QFETCH(QStringList, texts);

        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        Component *component = nullptr;
        if (script.isEmpty()) {
            // The known operation comes last, so that its presence shows that the creation went on
            // past the unknown ones. Bar has no argument and is still reported by name.
            component = fixture.addComponent("  <Name>c</Name>\n  <Operations>\n"
                "   <Operation name=\"Foo\"><Argument>x</Argument></Operation>\n"
                "   <Operation name=\"Bar\"/>\n"
                "   <Operation name=\"Mkdir\"><Argument>@TargetDir@/after</Argument></Operation>\n"
                "  </Operations>\n");
        } else {
            QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("install.qs"), script));
            component = fixture.addComponent("  <Name>c</Name>\n  <Script>install.qs</Script>\n");
            QVERIFY(component);
            component->loadComponentScript(false);
        }
        QVERIFY(component);
        // Setting the answer after loading is early enough: this script's constructor is empty,
        // and the operations are created when operations() is called below.
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(
            QStringLiteral("OperationDoesNotExistError"), QMessageBox::StandardButton(answer));

        KarvoTest::LogCapture capture;
        // The answer does not change the list; it shows in operationsCreatedSuccessfully(), which
        // is false after Abort.
        QCOMPARE(KarvoTest::describe(component->operations(UpdateOperation::Install)),
            QStringList({ QStringLiteral("Mkdir %1/after").arg(fixture.targetDir()),
                QStringLiteral("MinimumProgress") }));
        QCOMPARE(component->operationsCreatedSuccessfully(), successful);
        // The boxes are read from the install log. Cutting off the identifier in front and the
        // buttons at the end leaves the bare text, for example "Error: Operation Foo does not
        // exist. Component c."
        QStringList boxes = capture.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"))
            .filter(QStringLiteral("OperationDoesNotExistError : Error : "));
        boxes.replaceInStrings(QStringLiteral("OperationDoesNotExistError : Error : "), QString());
        boxes.replaceInStrings(QStringLiteral(" Abort|Ignore"), QString());
        QCOMPARE(boxes, texts);
    }

    void licenseOperation()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("license.txt"), "terms"));
        QVERIFY(fixture.writeMetaFile(QStringLiteral("c"), QStringLiteral("install.qs"),
            "function Component() {}\nComponent.prototype.createOperations = function() {\n"
            "    component.addOperation('Mkdir', 'own');\n}\n"));
        Component *component = fixture.addComponent("  <Name>c</Name>\n  <Script>install.qs</Script>\n"
            "  <Licenses><License name=\"Terms\" file=\"license.txt\"/></Licenses>\n");
        QVERIFY(component);
        component->loadComponentScript(false);

        const QList<UpdateOperation *> operations = component->operations(UpdateOperation::Install);
        // The license operation comes after MinimumProgress and is added although the script
        // replaces the default creation.
        QCOMPARE(KarvoTest::describe(operations),
            QStringList({ "Mkdir own", "MinimumProgress", "License" }));
        QVariantMap licenses;
        // The key is the file name and the value is the file's content; the license's name "Terms"
        // does not appear.
        licenses.insert(QStringLiteral("license.txt"), QStringLiteral("terms"));
        QCOMPARE(operations.last()->value(QStringLiteral("licenses")).toMap(), licenses);
        QCOMPARE(operations.last()->value(QStringLiteral("component")).toString(), QStringLiteral("c"));

        // Once the list exists, a new operation goes to its end and the rest is not built again.
        component->addOperation(QStringLiteral("Mkdir"), { QStringLiteral("later") });
        QCOMPARE(KarvoTest::describe(component->operations(UpdateOperation::Install)),
            QStringList({ "Mkdir own", "MinimumProgress", "License", "Mkdir later" }));
    }

    void downloadableArchives()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        Component *component = fixture.addComponent("  <Name>c</Name>\n");
        QVERIFY(component);
        // Blanks after the commas do not count. Each name gets the version in front, so "data.7z"
        // becomes "1.0data.7z".
        component->addDownloadableArchives(QStringLiteral("data.7z, more.7z,extra.7z"));

        const QStringList expected = { "1.0data.7z", "1.0more.7z", "1.0extra.7z" };
        QCOMPARE(component->downloadableArchives(), expected);
        // Asked twice, because the version must not be put in front a second time.
        QCOMPARE(component->downloadableArchives(), expected);

        // Removal needs the full name with its version; the name as it was added matches nothing.
        component->removeDownloadableArchive(QStringLiteral("data.7z"));
        QCOMPARE(component->downloadableArchives(), expected);
        component->removeDownloadableArchive(QStringLiteral("1.0data.7z"));
        QCOMPARE(component->downloadableArchives().first(), QStringLiteral("1.0more.7z"));
    }

    void stopProcessRequests()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        Component *component = fixture.addComponent("  <Name>c</Name>\n");
        QVERIFY(component);
        // Paths come back cleaned: "/opt/./app//bin/tool" is listed as "/opt/app/bin/tool".
        component->addStopProcessForUpdateRequest(QStringLiteral("/opt/./app//bin/tool"));
        component->setStopProcessForUpdateRequest(QStringLiteral("/opt/other"), true);
        component->addStopProcessForUpdateRequest(QStringLiteral("/opt/other"));
        // A path added twice is listed twice, while switching its request off below removes both
        // at once.
        QCOMPARE(component->stopProcessForUpdateRequests(),
            QStringList({ "/opt/app/bin/tool", "/opt/other", "/opt/other" }));
        component->setStopProcessForUpdateRequest(QStringLiteral("/opt/other"), false);
        QCOMPARE(component->stopProcessForUpdateRequests(), QStringList({ "/opt/app/bin/tool" }));
        // The uncleaned spelling must find the entry too, so a caller can remove a path just as it
        // was added.
        component->removeStopProcessForUpdateRequest(QStringLiteral("/opt/./app//bin/tool"));
        QVERIFY(component->stopProcessForUpdateRequests().isEmpty());

        component->registerPathForUninstallation(QStringLiteral("/opt/a"));
        component->registerPathForUninstallation(QStringLiteral("/opt/b"), true);
        QCOMPARE(component->pathsForUninstallation(),
            (QList<QPair<QString, bool>>({ { "/opt/a", false }, { "/opt/b", true } })));
    }

    void callBeginInstallation()
    {
        KarvoTest::ComponentMetaFixture fixture;
        QVERIFY(fixture.isValid());
        // Each script appends its component's name to one value of the installer, so the value
        // records the order of the calls.
        QVERIFY(fixture.writeMetaFile(QStringLiteral("a"), QStringLiteral("install.qs"),
            "function Component() {}\nComponent.prototype.beginInstallation = function() {\n"
            "    installer.setValue('order', installer.value('order') + component.name);\n}\n"));
        QVERIFY(fixture.writeMetaFile(QStringLiteral("b"), QStringLiteral("install.qs"),
            "function Component() {}\nComponent.prototype.beginInstallation = function() {\n"
            "    installer.setValue('order', installer.value('order') + component.name);\n}\n"));
        Component *a = fixture.addComponent("  <Name>a</Name>\n  <Script>install.qs</Script>\n");
        Component *b = fixture.addComponent("  <Name>b</Name>\n  <Script>install.qs</Script>\n");
        Component *plain = fixture.addComponent("  <Name>plain</Name>\n");
        QVERIFY(a && b && plain);
        a->loadComponentScript(false);
        b->loadComponentScript(false);

        // The calls follow the order of the list, not the order in which the components were
        // added: b, then a. The component without a script adds nothing.
        Karvo::PackageManagerCorePrivate::callBeginInstallation({ b, plain, a });
        QCOMPARE(fixture.core()->value(QStringLiteral("order")), QStringLiteral("ba"));
    }
};

KARVO_TEST(tst_ComponentOperations)

#include "tst_componentoperations.moc"
