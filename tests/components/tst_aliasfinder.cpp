#include "corefixture.h"
#include "logcapture.h"
#include "testregistry.h"

#include <components/aliasfinder.h>
#include <components/componentalias.h>

#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

using Karvo::AliasFinder;
using Karvo::AliasSource;
using Karvo::ComponentAlias;
using Format = AliasSource::SourceFileFormat;

// One alias definition file of a case: its format, priority and content.
struct AliasFile
{
    Format format;
    int priority;
    QByteArray content;
};
using AliasFiles = QList<AliasFile>;
Q_DECLARE_METATYPE(AliasFiles)

static AliasFile xmlFile(const QByteArray &aliases, int priority = -1)
{
    return { Format::Xml, priority, "<Aliases>" + aliases + "</Aliases>" };
}

static AliasFile jsonFile(const QByteArray &entries, int priority = -1)
{
    return { Format::Json, priority, "{\"alias-packages\": [" + entries + "]}" };
}

static QByteArray xmlAlias(const QByteArray &name, const QByteArray &version,
    const QByteArray &more = QByteArray())
{
    return "<Alias><Name>" + name + "</Name><Version>" + version + "</Version>" + more + "</Alias>";
}

static const QString scInstallLog = QStringLiteral("qvr.installer.installlog");
static const QString scDeveloperBuild = QStringLiteral("qvr.developer.build");

class tst_AliasFinder : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("qvr.developer.build.debug=true"));
    }

    void cleanup()
    {
        QLoggingCategory::setFilterRules(QString());
    }

    void definitions_data()
    {
        QTest::addColumn<AliasFiles>("files");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value"); // null: no alias named "a"
        QTest::addColumn<int>("aliasCount");
        QTest::addColumn<QStringList>("warnings"); // beginnings, "<dir>" for the folder
        QTest::addColumn<QString>("debug"); // beginning of the one developer line

        QTest::newRow("higher version wins")
            << AliasFiles{ xmlFile(xmlAlias("a", "1.0") + xmlAlias("a", "2.0")) }
            << "Version" << "2.0" << 1 << QStringList()
            << "Remove Alias 'Name: \"a\", Version: \"1.0\", Source: \"<dir>/0\"' found an alias "
               "with higher version 'Name: \"a\", Version: \"2.0\", Source: \"<dir>/0\"'";
        QTest::newRow("equal versions")
            << AliasFiles{ xmlFile(xmlAlias("a", "1.0", "<Description>x</Description>")
                   + xmlAlias("a", "1.0", "<Description>y</Description>")) }
            << "Version" << QString() << 0
            << QStringList{ "Conflicting alias definitions, none used: \"a\"" } << QString();
        QTest::newRow("equal versions beside a higher one")
            << AliasFiles{ xmlFile(xmlAlias("a", "2.0") + xmlAlias("a", "1.0", "<Description>x</Description>")
                   + xmlAlias("a", "1.0", "<Description>y</Description>")) }
            << "Version" << "2.0" << 1 << QStringList() << "Remove Alias";
        QTest::newRow("higher priority wins")
            << AliasFiles{ xmlFile(xmlAlias("a", "1.0", "<Description>one</Description>"), 1),
                   xmlFile(xmlAlias("a", "1.0", "<Description>two</Description>"), 2) }
            << "Description" << "two" << 1 << QStringList()
            << "Remove Alias 'Name: \"a\", Priority: 1, Source: \"<dir>/0\"' found an alias "
               "with higher priority 'Name: \"a\", Priority: 2, Source: \"<dir>/1\"'";
        QTest::newRow("repeated element keeps the last")
            << AliasFiles{ xmlFile(xmlAlias("a", "1.0", "<Description>one</Description>"
                                                        "<Description>two</Description>")) }
            << "Description" << "two" << 1 << QStringList() << QString();
        QTest::newRow("nested text, kept as written")
            << AliasFiles{ xmlFile(xmlAlias("a", "1.0", "<Virtual> tr<b>ue</b></Virtual>")) }
            << "Virtual" << " true" << 1 << QStringList() << QString();
        QTest::newRow("comment in root")
            << AliasFiles{ xmlFile("<!-- c -->" + xmlAlias("a", "1.0")) }
            << "Version" << "1.0" << 1 << QStringList{ "Unexpected element name: \"\"" } << QString();
        QTest::newRow("unknown elements skipped")
            << AliasFiles{ xmlFile("<Other/>" + xmlAlias("a", "1.0", "<Size>1</Size>")) }
            << "Version" << "1.0" << 1
            << QStringList{ "Unexpected element name: \"Other\"", "Unexpected element name: \"Size\"" }
            << QString();
        QTest::newRow("identical elements")
            << AliasFiles{ xmlFile(xmlAlias("a", "1.0") + xmlAlias("a", "1.0")) }
            << "Version" << "1.0" << 1 << QStringList() << QString();
        QTest::newRow("broken xml")
            << AliasFiles{ { Format::Xml, -1, "<Aliases><Alias>" } }
            << "Version" << QString() << 0
            << QStringList{ "Cannot read alias definition document:" } << QString();
        QTest::newRow("xml nested too deep")
            << AliasFiles{ { Format::Xml, -1, "<Aliases>" + QByteArray("<e>").repeated(300)
                   + QByteArray("</e>").repeated(300) + "</Aliases>" } }
            << "Version" << QString() << 0
            << QStringList{ "Cannot read alias definition document:" } << QString();
        QTest::newRow("json virtual string")
            << AliasFiles{ jsonFile(R"({"Name": "a", "Virtual": "true"})") }
            << "Virtual" << "false" << 1 << QStringList() << QString();
        QTest::newRow("json virtual literal")
            << AliasFiles{ jsonFile(R"({"Name": "a", "Virtual": true})") }
            << "Virtual" << "true" << 1 << QStringList() << QString();
        QTest::newRow("json list as string")
            << AliasFiles{ jsonFile(R"({"Name": "a", "RequiredComponents": "b,c"})") }
            << "RequiredComponents" << "" << 1 << QStringList() << QString();
        QTest::newRow("json list as array")
            << AliasFiles{ jsonFile(R"({"Name": "a", "RequiredComponents": ["a", "b", "c"]})") }
            << "RequiredComponents" << "a,b,c" << 1 << QStringList() << QString();
        QTest::newRow("json numeric version")
            << AliasFiles{ jsonFile(R"({"Name": "a", "Version": 2})") }
            << "Version" << "" << 1 << QStringList() << QString();
        QTest::newRow("json unknown key")
            << AliasFiles{ jsonFile(R"({"Name": "a", "Size": 2})") }
            << "Name" << "a" << 1 << QStringList{ "Unexpected element name: \"Size\"" } << QString();
        QTest::newRow("broken json beside xml")
            << AliasFiles{ { Format::Json, -1, "{\"alias-packages\": [" }, xmlFile(xmlAlias("a", "1.0")) }
            << "Version" << "1.0" << 1 << QStringList() << QString();
        QTest::newRow("json without alias list")
            << AliasFiles{ { Format::Json, -1, "{\"aliases\": []}" } }
            << "Version" << QString() << 0 << QStringList() << QString();
        QTest::newRow("unspecified format")
            << AliasFiles{ { Format::Unspecified, -1, xmlFile(xmlAlias("a", "1.0")).content } }
            << "Version" << QString() << 0
            << QStringList{ "Unknown alias source format for file: \"<dir>/0\"" } << QString();
    }

    void definitions()
    {
        QFETCH(AliasFiles, files);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(int, aliasCount);
        QFETCH(QStringList, warnings);
        QFETCH(QString, debug);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QSet<AliasSource> sources;
        for (int i = 0; i < files.size(); ++i) {
            QFile file(dir.filePath(QString::number(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(files.at(i).content), files.at(i).content.size());
            sources.insert(AliasSource(files.at(i).format, file.fileName(), files.at(i).priority));
        }

        AliasFinder finder(fixture.core());
        finder.setAliasSources(sources);
        KarvoTest::LogCapture capture;
        QCOMPARE(finder.run(), aliasCount > 0);

        const QList<ComponentAlias *> aliases = finder.aliases();
        QCOMPARE(aliases.size(), aliasCount);
        const auto alias = std::find_if(aliases.cbegin(), aliases.cend(),
            [](ComponentAlias *a) { return a->name() == QLatin1String("a"); });
        if (value.isNull()) {
            QVERIFY(alias == aliases.cend());
        } else {
            QVERIFY(alias != aliases.cend());
            QCOMPARE((*alias)->value(key), value);
        }

        QStringList logged = capture.texts(QtWarningMsg, scInstallLog);
        logged.replaceInStrings(dir.path(), QStringLiteral("<dir>"));
        QCOMPARE(logged.size(), warnings.size());
        for (int i = 0; i < warnings.size(); ++i)
            QVERIFY2(logged.at(i).startsWith(warnings.at(i)), qPrintable(logged.at(i)));

        QStringList debugLines = capture.texts(QtDebugMsg, scDeveloperBuild);
        debugLines.replaceInStrings(dir.path(), QStringLiteral("<dir>"));
        QCOMPARE(debugLines.size(), debug.isEmpty() ? 0 : 1);
        if (!debug.isEmpty())
            QVERIFY2(debugLines.first().startsWith(debug), qPrintable(debugLines.first()));
    }

    void unreadableSources()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        AliasFinder finder(fixture.core());
        QVERIFY(!finder.run());

        finder.setAliasSources({ AliasSource(Format::Json, QStringLiteral("/nonexistent/a.json"), -1) });
        KarvoTest::LogCapture capture;
        QVERIFY(!finder.run());
        QCOMPARE(capture.texts(QtWarningMsg, scInstallLog),
            QStringList{ "Cannot open alias definition for reading: \"No such file or directory\"" });
    }

    void rerunAndNames()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.core()->setValue(QStringLiteral("Edition"), QStringLiteral("pro"));
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("aliases.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(xmlFile(xmlAlias("set-@Edition@", "1.0")
            + "<Alias><Description>d</Description></Alias>").content);
        file.close();

        AliasFinder finder(fixture.core());
        finder.setAliasSources({ AliasSource(Format::Xml, file.fileName(), -1) });
        QVERIFY(finder.run());
        QVERIFY(finder.run());
        QStringList names;
        for (const ComponentAlias *alias : finder.aliases())
            names.append(alias->name());
        names.sort();
        QCOMPARE(names, QStringList({ QString(), QStringLiteral("set-pro") }));
        finder.clear();
        QVERIFY(finder.aliases().isEmpty());
    }
};

KARVO_TEST(tst_AliasFinder)
#include "tst_aliasfinder.moc"
