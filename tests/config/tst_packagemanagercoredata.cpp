/*
 * Checks which variables a PackageManagerCoreData offers and how it resolves them, with an
 * EmbeddedConfig supplying the installer configuration. Each test but the last creates that object
 * first and keeps it in scope, since constructing the data without a configuration throws. A name
 * is looked up among the user's and the predefined variables and then in the configuration, and
 * replaceVariables draws on the same values for names between at-signs. Two environment variables
 * are replaced for the whole run, so that the expected application directories do not depend on
 * the machine.
 */
#include "embeddedconfig.h"
#include "testregistry.h"

#include <common/errors.h>
#include <config/packagemanagercoredata.h>

#include <QCoreApplication>
#include <QDir>
#include <QTest>

using Karvo::PackageManagerCoreData;
using KarvoTest::EmbeddedConfig;
using KarvoTest::installerConfig;

using Variables = QHash<QString, QString>;

class tst_PackageManagerCoreData : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The old values are saved before they are overwritten. ApplicationsDir is expected under
        // the first entry of XDG_DATA_DIRS, /xdg/system, and ApplicationsDirUser under
        // XDG_DATA_HOME.
        m_dataHome = qgetenv("XDG_DATA_HOME");
        m_dataDirs = qgetenv("XDG_DATA_DIRS");
        qputenv("XDG_DATA_HOME", "/xdg/home");
        qputenv("XDG_DATA_DIRS", "/xdg/system:/xdg/other");
    }

    void cleanupTestCase()
    {
        restore("XDG_DATA_HOME", m_dataHome);
        restore("XDG_DATA_DIRS", m_dataDirs);
    }

    void predefinedVariables_data()
    {
        QTest::addColumn<bool>("isInstaller");
        QTest::addColumn<Variables>("userVariables");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");

        const QString home = QDir::homePath();
        const QString appDir = QCoreApplication::applicationDirPath();
        const auto row = [](const char *tag, bool installer, const QString &name, const QString &expected,
                            const Variables &user = Variables()) {
            // The columns put the user variables before the name, while the lambda takes them last
            // so that rows without them can leave them out.
            QTest::newRow(tag) << installer << user << name << expected;
        };
        row("rootDir", true, QStringLiteral("rootDir"), QDir::rootPath());
        row("HomeDir", true, QStringLiteral("HomeDir"), home);
        row("ApplicationsDir", true, QStringLiteral("ApplicationsDir"), QStringLiteral("/xdg/system/applications"));
        row("ApplicationsDirX64", true, QStringLiteral("ApplicationsDirX64"), QStringLiteral("/xdg/system/applications"));
        row("ApplicationsDirUser", true, QStringLiteral("ApplicationsDirUser"), QStringLiteral("/xdg/home/applications"));
        row("QVR_VERSION_STR", true, QStringLiteral("QVR_VERSION_STR"), QStringLiteral("4.11.0"));
        row("os", true, QStringLiteral("os"), QStringLiteral("linux"));
        row("InstallerFilePath", true, QStringLiteral("InstallerFilePath"), QCoreApplication::applicationFilePath());
        row("ProductName", true, QStringLiteral("ProductName"), QStringLiteral("Product"));
        row("ProductVersion replaced", true, QStringLiteral("ProductVersion"), QStringLiteral("1.0-linux"));
        row("Title replaced", true, QStringLiteral("Title"), QStringLiteral("Product Setup"));
        row("Url", true, QStringLiteral("Url"), QStringLiteral("https://example.org"));
        row("Logo absolute", true, QStringLiteral("Logo"), QStringLiteral(":/metadata/installer-config/logo.png"));
        row("installer TargetDir replaced", true, QStringLiteral("TargetDir"), home + QStringLiteral("/Product"));
        row("TargetConfigurationFile", true, QStringLiteral("TargetConfigurationFile"), QStringLiteral("components.xml"));
        // The configured text is "@ProductName@ @ProductVersion@". Inserted values are not scanned
        // again, so the version's own @os@ must already have become "linux" when it is used here.
        row("StartMenuDir", true, QStringLiteral("StartMenuDir"), QStringLiteral("Product 1.0-linux"));
        row("RemoveTargetDir", true, QStringLiteral("RemoveTargetDir"), QStringLiteral("true"));
        // With isInstaller false the result is the directory the program runs from, even though
        // the configuration sets a TargetDir.
        row("maintenance TargetDir", false, QStringLiteral("TargetDir"), appDir);
        row("user TargetDir", true, QStringLiteral("TargetDir"), QStringLiteral("/opt/mine"),
            { { QStringLiteral("TargetDir"), QStringLiteral("/opt/mine") } });
        row("user os", true, QStringLiteral("os"), QStringLiteral("beos"), { { QStringLiteral("os"), QStringLiteral("beos") } });
        row("user ProductName", false, QStringLiteral("ProductName"), QStringLiteral("Other"),
            { { QStringLiteral("ProductName"), QStringLiteral("Other") } });
        row("user variable only", true, QStringLiteral("Extra"), QStringLiteral("x"), { { QStringLiteral("Extra"), QStringLiteral("x") } });
    }

    void predefinedVariables()
    {
        QFETCH(bool, isInstaller);
        QFETCH(Variables, userVariables);
        QFETCH(QString, name);
        QFETCH(QString, expected);

        // The replace() works on the finished text and relies on installerConfig writing a Version
        // element of exactly 1.0; otherwise it would change nothing and the ProductVersion row
        // would fail.
        const EmbeddedConfig config(installerConfig(QStringLiteral(
            "<Title>@ProductName@ Setup</Title><ProductUrl>https://example.org</ProductUrl>"
            "<Logo>logo.png</Logo><TargetDir>@HomeDir@/Product</TargetDir>"
            "<StartMenuDir>@ProductName@ @ProductVersion@</StartMenuDir>")).replace(
            QStringLiteral("<Version>1.0</Version>"), QStringLiteral("<Version>1.0-@os@</Version>")));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));

        const PackageManagerCoreData data(userVariables, isInstaller);
        // value() also falls back to the configuration, so a correct value alone would not prove
        // that the name is a variable. Only keys() tells the two apart.
        QVERIFY(data.keys().contains(name));
        QCOMPARE(data.value(name).toString(), expected);
    }

    void kindSpecificVariables()
    {
        const EmbeddedConfig config(installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));

        const PackageManagerCoreData maintenance(Variables(), false);
        // TargetConfigurationFile and StartMenuDir are variables of an installer only.
        // RunProgramDescription is not found by contains() either, as the configuration does not
        // set it, while Publisher is listed even without being configured.
        QVERIFY(!maintenance.keys().contains(QStringLiteral("StartMenuDir")));
        QVERIFY(!maintenance.keys().contains(QStringLiteral("TargetConfigurationFile")));
        QVERIFY(!maintenance.keys().contains(QStringLiteral("RunProgramDescription")));
        QVERIFY(!maintenance.contains(QStringLiteral("RunProgramDescription")));
        QVERIFY(maintenance.keys().contains(QStringLiteral("Publisher")));
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("elements");
        QTest::addColumn<Variables>("userVariables");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QString home = QDir::homePath();
        // The empty variable takes the place of the predefined TargetDir and sends the lookup on
        // to the configuration, where a leading "~/" becomes the home directory.
        QTest::newRow("configured TargetDir from home")
            << QStringLiteral("<TargetDir>~/x</TargetDir>") << Variables{ { QStringLiteral("TargetDir"), QString() } }
            << QStringLiteral("TargetDir") << home + QStringLiteral("/x");
        QTest::newRow("empty TargetDir variable falls back")
            << QStringLiteral("<TargetDir>/opt/conf</TargetDir>")
            << Variables{ { QStringLiteral("TargetDir"), QString() } } << QStringLiteral("TargetDir")
            << QStringLiteral("/opt/conf");
        QTest::newRow("TargetDir variable from home")
            << QString() << Variables{ { QStringLiteral("TargetDir"), QStringLiteral("~/y") } }
            << QStringLiteral("TargetDir") << home + QStringLiteral("/y");
        QTest::newRow("TargetDir of a name that starts with a tilde")
            << QString() << Variables{ { QStringLiteral("TargetDir"), QStringLiteral("~x/y") } }
            << QStringLiteral("TargetDir") << QStringLiteral("~x/y");
        // With the variable empty, @TargetDir@ leads back to the configured text itself. The
        // lookup has to stop there and return the text unchanged instead of recursing without end.
        QTest::newRow("TargetDir naming itself stays unchanged")
            << QStringLiteral("<TargetDir>@TargetDir@/sub</TargetDir>")
            << Variables{ { QStringLiteral("TargetDir"), QString() } } << QStringLiteral("TargetDir")
            << QStringLiteral("@TargetDir@/sub");
        QTest::newRow("configuration key") << QString() << Variables() << QStringLiteral("Name")
                                           << QStringLiteral("Product");
        QTest::newRow("empty variable hides configuration")
            << QString() << Variables{ { QStringLiteral("Name"), QString() } } << QStringLiteral("Name") << QString();
        QTest::newRow("unknown key") << QString() << Variables() << QStringLiteral("Nothing") << QString();
    }

    void lookup()
    {
        QFETCH(QString, elements);
        QFETCH(Variables, userVariables);
        QFETCH(QString, key);
        QFETCH(QString, expected);

        const EmbeddedConfig config(installerConfig(elements));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const PackageManagerCoreData data(userVariables, true);
        QCOMPARE(data.value(key).toString(), expected);
        // The default is for a missing key only: "Nothing" gives "default", whereas Name with an
        // empty variable is contained and still gives an empty text. TargetDir is the exception
        // that falls back to the configuration when empty.
        QCOMPARE(data.value(key, QStringLiteral("default")).toString(),
                 expected.isEmpty() && !data.contains(key) ? QStringLiteral("default") : expected);
    }

    void replaceVariables_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");

        QTest::newRow("one placeholder") << QStringLiteral("x@ProductName@y") << QStringLiteral("xProducty");
        QTest::newRow("two placeholders") << QStringLiteral("@Var@/@ProductName@") << QStringLiteral("/v/Product");
        // One name without a value leaves the whole text as it was, placeholders that could be
        // resolved included. An empty value counts as none, so in the next row ProductName is not
        // replaced either.
        QTest::newRow("unresolved spoils all") << QStringLiteral("a@Missing@b@TargetDir@")
                                               << QStringLiteral("a@Missing@b@TargetDir@");
        QTest::newRow("empty value spoils all") << QStringLiteral("@ProductName@@Empty@")
                                                << QStringLiteral("@ProductName@@Empty@");
        // A placeholder needs an at-sign on both sides and a name between them. A leftover at-sign
        // does no harm to a complete pair, so "@ProductName@ @" gives "Product @".
        QTest::newRow("single at-sign") << QStringLiteral("mail@ProductName") << QStringLiteral("mail@ProductName");
        QTest::newRow("adjacent at-signs") << QStringLiteral("a@@b") << QStringLiteral("a@@b");
        QTest::newRow("trailing single at-sign") << QStringLiteral("@ProductName@ @")
                                                 << QStringLiteral("Product @");
        // Nested holds "@ProductName@", which goes in as plain text. A value therefore cannot
        // start a chain of further replacements.
        QTest::newRow("values not rescanned") << QStringLiteral("<@Nested@>") << QStringLiteral("<@ProductName@>");
        QTest::newRow("configuration key") << QStringLiteral("@Name@") << QStringLiteral("Product");
        QTest::newRow("user variable wins") << QStringLiteral("@os@") << QStringLiteral("plan9");
        QTest::newRow("no placeholder") << QStringLiteral("plain") << QStringLiteral("plain");
    }

    void replaceVariables()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);

        const EmbeddedConfig config(installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const PackageManagerCoreData data({ { QStringLiteral("Var"), QStringLiteral("/v") },
                                            { QStringLiteral("Empty"), QString() },
                                            { QStringLiteral("Nested"), QStringLiteral("@ProductName@") },
                                            { QStringLiteral("os"), QStringLiteral("plan9") } }, true);
        QCOMPARE(data.replaceVariables(input), expected);
        // The byte array overload has to agree with the string overload on each row.
        QCOMPARE(data.replaceVariables(input.toUtf8()), expected.toUtf8());
    }

    // The bytes ff and fe do not occur in valid UTF-8, so a round trip of the whole input through
    // QString would lose them. They survive only if the surrounding bytes are copied as they are,
    // while the name is still matched as UTF-8.
    void replaceBytesInUtf8()
    {
        const EmbeddedConfig config(installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const PackageManagerCoreData data({ { QStringLiteral("Grüße"), QStringLiteral("Straße") } }, true);
        QCOMPARE(data.replaceVariables(QByteArray("\xff@Grüße@\xfe")), QByteArray("\xff" "Straße" "\xfe"));
    }

    void targetDirFromHomeInPlaceholder()
    {
        const EmbeddedConfig config(installerConfig(QStringLiteral("<TargetDir>~/app</TargetDir>")));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const PackageManagerCoreData data({ { QStringLiteral("TargetDir"), QString() } }, true);
        // Placeholders follow the same route as value(): the empty variable leads to the
        // configured "~/app", and the tilde is expanded before "/bin" follows.
        QCOMPARE(data.replaceVariables(QStringLiteral("@TargetDir@/bin")), QDir::homePath() + QStringLiteral("/app/bin"));
    }

    void storeOperations()
    {
        const EmbeddedConfig config(installerConfig(QStringLiteral("<RunProgramDescription>Run it</RunProgramDescription>")));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        PackageManagerCoreData data(Variables(), true);

        QCOMPARE(data.value(QStringLiteral("RunProgramDescription")).toString(), QStringLiteral("Run it"));
        QVERIFY(data.keys().contains(QStringLiteral("RunProgramDescription")));

        // setValue returns whether anything changed, so storing "1" a second time gives false and
        // storing "2" gives true.
        QVERIFY(data.setValue(QStringLiteral("A"), QStringLiteral("1")));
        QVERIFY(!data.setValue(QStringLiteral("A"), QStringLiteral("1")));
        QVERIFY(data.setValue(QStringLiteral("A"), QStringLiteral("2")));
        QCOMPARE(data.key(QStringLiteral("2")), QStringLiteral("A"));
        QCOMPARE(data.key(QStringLiteral("no such value")), QString());

        // Name comes from the configuration: contains() finds it there, but keys() lists variables
        // only.
        QVERIFY(data.contains(QStringLiteral("Name")));
        QVERIFY(!data.keys().contains(QStringLiteral("Name")));
        QVERIFY(!data.contains(QStringLiteral("Nothing")));

        // A user-defined variable outranks a later addNewVariable of the same name, so A stays
        // "3".
        data.setUserDefinedVariables({ { QStringLiteral("A"), QStringLiteral("3") } });
        data.addNewVariable(QStringLiteral("A"), QStringLiteral("4"));
        QCOMPARE(data.value(QStringLiteral("A")).toString(), QStringLiteral("3"));

        // clear() drops the configuration along with the variables: Name is gone although the
        // EmbeddedConfig is still in scope.
        data.clear();
        QVERIFY(data.keys().isEmpty());
        QVERIFY(!data.contains(QStringLiteral("Name")));
    }

    void missingConfiguration()
    {
        // No EmbeddedConfig is in scope here, so the constructor finds no configuration and has to
        // throw.
        QVERIFY_THROWS_EXCEPTION(Karvo::Error, PackageManagerCoreData(Variables(), true));
    }

private:
    static void restore(const char *name, const QByteArray &value)
    {
        // qgetenv returns a null array for an unset variable and an empty, non-null one for a
        // variable set to nothing. Testing for null keeps an unset variable from coming back as an
        // empty one.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    QByteArray m_dataHome;
    QByteArray m_dataDirs;
};

KARVO_TEST(tst_PackageManagerCoreData)
#include "tst_packagemanagercoredata.moc"
