#include "catalogueentry.h"
#include "corefixture.h"
#include "testregistry.h"

#include <updater/localpackage.h>

#include <QSignalSpy>
#include <QTest>

using Karvo::Component;
using Karvo::PackageManagerCore;
using Values = QHash<QString, QString>;

class tst_Component : public QObject
{
    Q_OBJECT

private slots:
    void setValue_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("noForce");
        QTest::addColumn<bool>("noDefault");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("emitted");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<int>("checkState");

        const QString none;
        QTest::newRow("unchanged value") << false << false << false << "Version" << "1.0"
            << "1.0" << "1.0" << 0 << true << 0;
        QTest::newRow("absent key set empty") << false << false << false << "Version" << none
            << "" << none << 0 << true << 0;
        QTest::newRow("present key set empty") << false << false << false << "Version" << "1.0"
            << "" << "" << 1 << true << 0;
        QTest::newRow("placeholder in name") << false << false << false << "Name" << none
            << "@TargetDir@/tools" << "@TargetDir@/tools" << 1 << true << 0;
        QTest::newRow("default off") << false << false << true << "Default" << none
            << "true" << "false" << 1 << true << 0;
        QTest::newRow("default off, unchanged") << false << false << true << "Default" << "false"
            << "false" << "false" << 0 << true << 0;
        QTest::newRow("forced in capitals") << false << false << false << "ForcedInstallation"
            << none << "TRUE" << "TRUE" << 1 << true << 0;
        QTest::newRow("forced") << false << false << false << "ForcedInstallation" << none
            << "true" << "true" << 1 << false << 2;
        QTest::newRow("forced, updater") << true << false << false << "ForcedInstallation"
            << none << "true" << "true" << 1 << true << 0;
        QTest::newRow("forced, switched off") << false << true << false << "ForcedInstallation"
            << none << "true" << "true" << 1 << true << 0;
        QTest::newRow("not checkable") << false << false << false << "Checkable" << none
            << "false" << "false" << 1 << false << 0;
        QTest::newRow("not checkable, updater") << true << false << false << "Checkable" << none
            << "false" << "false" << 1 << true << 0;
        QTest::newRow("checkable in capitals") << false << false << false << "Checkable" << "false"
            << "TRUE" << "TRUE" << 1 << true << 0;
    }

    void setValue()
    {
        QFETCH(bool, updater);
        QFETCH(bool, noForce);
        QFETCH(bool, noDefault);
        QFETCH(QString, key);
        QFETCH(QString, before);
        QFETCH(QString, value);
        QFETCH(QString, stored);
        QFETCH(int, emitted);
        QFETCH(bool, checkable);
        QFETCH(int, checkState);

        const KarvoTest::SwitchesRestorer restorer;
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        const auto component = fixture.component(QStringLiteral("a"));
        if (!before.isNull())
            component->setValue(key, before);
        if (updater)
            core->setUpdater();
        PackageManagerCore::setNoForceInstallation(noForce);
        PackageManagerCore::setNoDefaultInstallation(noDefault);
        stored.replace(QLatin1String("@TargetDir@"), core->value(QStringLiteral("TargetDir")));

        QSignalSpy changes(component.get(), &Component::valueChanged);
        component->setValue(key, value);
        QCOMPARE(changes.count(), emitted);
        if (emitted)
            QCOMPARE(changes.last(), QVariantList({ key, stored }));
        QCOMPARE(component->variables().value(key), stored);
        QCOMPARE(component->variables().contains(key), !stored.isNull());
        if (key != QLatin1String("Default"))
            QCOMPARE(component->value(key, QStringLiteral("d")), stored.isNull() ? QStringLiteral("d") : stored);
        if (key == QLatin1String("Name"))
            QCOMPARE(component->name(), stored);
        QCOMPARE(component->isCheckable(), checkable);
        QCOMPARE(int(component->checkState()), checkState);
    }

    void defaultIsAnswered_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<QString>("expected");

        QTest::newRow("absent") << Values() << "false";
        QTest::newRow("capitals") << Values{ { "Default", "TRUE" } } << "true";
        QTest::newRow("script") << Values{ { "Default", "script" } } << "false";
        QTest::newRow("virtual") << Values{ { "Default", "true" }, { "Virtual", "True" } } << "false";
    }

    void defaultIsAnswered()
    {
        QFETCH(Values, values);
        QFETCH(QString, expected);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("a"), values);
        QCOMPARE(component->value(QStringLiteral("Default"), QStringLiteral("d")), expected);
        QCOMPARE(component->isDefault(), expected == QLatin1String("true"));
        QCOMPARE(component->variables().value(QStringLiteral("Default")), values.value(QStringLiteral("Default")));
    }

    void removeValueLeavesTheItem()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("a"), { { "DisplayName", "A" } });
        QSignalSpy changes(component.get(), &Component::valueChanged);
        component->removeValue(QStringLiteral("DisplayName"));
        QCOMPARE(component->value(QStringLiteral("DisplayName"), QStringLiteral("d")), QStringLiteral("d"));
        QCOMPARE(component->data(Qt::DisplayRole), QVariant(QStringLiteral("A")));
        QCOMPARE(changes.count(), 0);
    }

    void modelData()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const auto component = fixture.component(QStringLiteral("a"));
        const QList<QPair<QString, QString>> values = {
            { "DisplayName", "Tools" }, { "DisplayVersion", "1.0" }, { "RemoteDisplayVersion", "2.0" },
            { "ReleaseDate", "2024-01-01" }, { "UncompressedSizeSum", "2048" },
            { "UncompressedSize", "1024" }, { "ExpandedByDefault", "True" } };
        for (const auto &value : values)
            component->setValue(value.first, value.second);

        QCOMPARE(component->data(Qt::DisplayRole), QVariant(QStringLiteral("Tools")));
        QCOMPARE(component->data(Karvo::ComponentModelHelper::DisplayVersionRole), QVariant(QStringLiteral("1.0")));
        QCOMPARE(component->data(Karvo::ComponentModelHelper::RemoteDisplayVersionRole), QVariant(QStringLiteral("2.0")));
        QCOMPARE(component->data(Karvo::ComponentModelHelper::ReleaseDateRole), QVariant(QStringLiteral("2024-01-01")));
        QCOMPARE(component->data(Karvo::ComponentModelHelper::UncompressedSizeRole), QVariant(QStringLiteral("2.00 KB")));
        QVERIFY(component->isExpandedByDefault());
    }

    void loadFromCatalogue_data()
    {
        QTest::addColumn<QByteArray>("children");
        QTest::addColumn<bool>("noForce");
        QTest::addColumn<QString>("forced");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<int>("checkState");

        QTest::newRow("no forced installation") << QByteArray() << false << "false" << true << 0;
        QTest::newRow("forced in capitals") << QByteArray("<ForcedInstallation>TRUE</ForcedInstallation>")
            << false << "true" << false << 2;
        QTest::newRow("forced, switched off") << QByteArray("<ForcedInstallation>true</ForcedInstallation>")
            << true << "false" << true << 0;
        QTest::newRow("not checkable") << QByteArray("<Checkable>false</Checkable>")
            << false << "false" << false << 0;
    }

    void loadFromCatalogue()
    {
        QFETCH(QByteArray, children);
        QFETCH(bool, noForce);
        QFETCH(QString, forced);
        QFETCH(bool, checkable);
        QFETCH(int, checkState);

        const KarvoTest::SwitchesRestorer restorer;
        PackageManagerCore::setNoForceInstallation(noForce);
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QTemporaryDir dir;
        const auto update = catalogueEntry(dir, "<Name>org.tools</Name><DisplayName>Tools</DisplayName>"
            "<Version>1.0</Version><Dependencies>A, B</Dependencies><Default>true</Default>"
            "<TreeName moveChildren=\"true\">tree.tools</TreeName>" + children);
        QVERIFY(update);

        Component component(fixture.core());
        component.setRepositoryCredentials(QStringLiteral("user"), QStringLiteral("secret"));
        QSignalSpy changes(&component, &Component::valueChanged);
        component.loadDataFromPackage(*update);

        QCOMPARE(component.name(), QStringLiteral("org.tools"));
        QCOMPARE(component.displayName(), QStringLiteral("Tools"));
        QCOMPARE(component.dependencies(), QStringList({ "A", "B" }));
        QVERIFY(component.isDefault());
        QCOMPARE(component.treeName(), QStringLiteral("tree.tools"));
        QVERIFY(component.treeNameMoveChildren());
        QCOMPARE(component.value(QStringLiteral("ForcedInstallation")), forced);
        QCOMPARE(component.isCheckable(), checkable);
        QCOMPARE(int(component.checkState()), checkState);
        QCOMPARE(component.variables().contains(QStringLiteral("Checkable")), !checkable);
        QCOMPARE(component.localTempPath(), dir.path());

        QCOMPARE(component.value(QStringLiteral("username")), QString());
        QCOMPARE(component.value(QStringLiteral("password")), QString());
        for (const QString &value : component.variables())
            QVERIFY(value != QLatin1String("user") && value != QLatin1String("secret"));
        for (const QList<QVariant> &change : changes)
            QVERIFY(change.at(1).toString() != QLatin1String("secret"));
        QCOMPARE(component.repositoryUserName(), QStringLiteral("user"));
        QCOMPARE(component.repositoryPassword(), QStringLiteral("secret"));
    }

    void packageViewerKeepsTheMetaDirectory()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.core()->setPackageViewer();
        QTemporaryDir dir;
        const auto update = catalogueEntry(dir, "<Name>a</Name><Version>1.0</Version>");
        QVERIFY(update);

        Component component(fixture.core());
        component.setLocalTempPath(QStringLiteral("/kept"));
        component.loadDataFromPackage(*update);
        QCOMPARE(component.localTempPath(), QStringLiteral("/kept"));
    }

    void loadFromRecord_data()
    {
        QTest::addColumn<QStringList>("dependencies");
        QTest::addColumn<QString>("stored");

        QTest::newRow("two dependencies") << QStringList{ "A", "B" } << "A, B";
        QTest::newRow("no dependencies") << QStringList() << QString();
    }

    void loadFromRecord()
    {
        QFETCH(QStringList, dependencies);
        QFETCH(QString, stored);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        ZvUpdater::LocalPackage package;
        package.name = QStringLiteral("org.tools");
        package.title = QStringLiteral("Tools");
        package.version = QStringLiteral("2.0");
        package.dependencies = dependencies;
        package.installDate = QDate(2024, 3, 7);
        package.uncompressedSize = 4096;
        package.sortingPriority = 5;
        package.checkable = true;
        package.expandedByDefault = true;
        package.treeName = { QStringLiteral("tree"), true };

        Component component(fixture.core());
        component.loadDataFromPackage(package);

        const QHash<QString, QString> values = component.variables();
        QCOMPARE(values.value(QStringLiteral("Dependencies")), stored);
        QCOMPARE(values.value(QStringLiteral("LocalDependencies")), stored);
        QCOMPARE(values.contains(QStringLiteral("Dependencies")), !stored.isNull());
        QCOMPARE(values.contains(QStringLiteral("LocalDependencies")), !stored.isNull());
        QCOMPARE(values.contains(QStringLiteral("AutoDependOn")), false);
        QCOMPARE(values.value(QStringLiteral("InstalledVersion")), QStringLiteral("2.0"));
        QCOMPARE(values.value(QStringLiteral("InstallDate")), QDate(2024, 3, 7).toString(Qt::TextDate));
        QCOMPARE(values.contains(QStringLiteral("LastUpdateDate")), false);
        QCOMPARE(values.value(QStringLiteral("UncompressedSize")), QStringLiteral("4096"));
        QCOMPARE(values.value(QStringLiteral("SortingPriority")), QStringLiteral("5"));
        QCOMPARE(values.value(QStringLiteral("ForcedInstallation")), QStringLiteral("false"));
        QCOMPARE(values.value(QStringLiteral("Virtual")), QStringLiteral("false"));
        QCOMPARE(values.value(QStringLiteral("Checkable")), QStringLiteral("true"));
        QVERIFY(component.isExpandedByDefault());
        QCOMPARE(component.treeName(), QStringLiteral("tree"));
        QVERIFY(component.treeNameMoveChildren());
    }

    void tooltip_data()
    {
        QTest::addColumn<bool>("updater");
        QTest::addColumn<bool>("unstable");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("updateText");
        QTest::addColumn<QString>("tooltip");

        const QString unstableNotice = QStringLiteral("<br>There was an error loading the selected component. "
                                                      "This component cannot be installed.");
        QTest::newRow("description") << false << false << "d" << "u" << "<html><body>d</body></html>";
        QTest::newRow("updater") << true << false << "d" << "u" << "d<br>Update Info: u";
        QTest::newRow("updater without update text") << true << false << "d" << ""
            << "<html><body>d</body></html>";
        QTest::newRow("unstable") << false << true << "d" << "" << "<html><body>d</body></html>" + unstableNotice;
        QTest::newRow("unstable updater") << true << true << "d" << "u" << "d<br>Update Info: u" + unstableNotice;
        QTest::newRow("link") << false << false << "see {external-link}='https://x/?a=1&b=2'." << ""
            << "<html><body>see <a href=\"https://x/?a=1&amp;b=2\">https://x/?a=1&amp;b=2</a>.</body></html>";
        QTest::newRow("two links") << false << false << "{external-link}='a' {external-link}='b'" << ""
            << "<html><body><a href=\"a\">a</a> <a href=\"b\">b</a></body></html>";
        QTest::newRow("quote in a link") << true << false << "d" << "{external-link}='x\"onclick=y'"
            << "d<br>Update Info: <a href=\"x&quot;onclick=y\">x&quot;onclick=y</a>";
        QTest::newRow("markup is text") << false << false << "<b>d</b>" << ""
            << "<html><body>&lt;b&gt;d&lt;/b&gt;</body></html>";
    }

    void tooltip()
    {
        QFETCH(bool, updater);
        QFETCH(bool, unstable);
        QFETCH(QString, description);
        QFETCH(QString, updateText);
        QFETCH(QString, tooltip);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        if (updater)
            fixture.core()->setUpdater();
        const auto component = fixture.component(QStringLiteral("a"));
        if (unstable)
            component->setValue(QStringLiteral("Unstable"), QStringLiteral("true"));
        component->setValue(QStringLiteral("UpdateText"), updateText);
        component->setValue(QStringLiteral("Description"), description);
        QCOMPARE(component->data(Qt::ToolTipRole).toString(), tooltip);
    }
};

KARVO_TEST(tst_Component)

#include "tst_component.moc"
