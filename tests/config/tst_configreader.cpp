/*
 * Runs Settings::fromFileAndPrefix over small configuration texts and compares what it stores,
 * throws and logs with expected texts. The table in read_data feeds read, which writes each XML
 * text to a temporary file, parses it in the row's mode and checks either the error or the values.
 * Stored values of different types go through the render overloads, so a row can state them as
 * "Key=text". The other tests cover a file that cannot be opened, passwords in log output, and a
 * resource read in place of the file.
 */
#include "configfixture.h"
#include "testregistry.h"

#include <common/errors.h>
#include <config/settings.h>

#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using Karvo::Repository;
using Karvo::RepositoryCategory;
using Karvo::Settings;

Q_DECLARE_METATYPE(Karvo::Settings::ParseMode)

static const QString Absent = QStringLiteral("<absent>");

static QString render(const Repository &repository)
{
    // The multi-argument arg() fills all six places in one pass, so a percent sequence inside a
    // URL or name is not mistaken for a later placeholder, as it could be with chained calls.
    return QStringLiteral("%1 %2 user=%3 password=%4 name=%5 category=%6")
        .arg(repository.url().toString(), repository.isEnabled() ? QStringLiteral("on") : QStringLiteral("off"),
             repository.username(), repository.password(), repository.displayname(), repository.categoryname());
}

// One text per stored value, sorted, so that a table row can spell out
// what a key holds, nested repositories and categories included.
static QString render(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<Repository>())
        return render(value.value<Repository>());
    if (value.metaType() == QMetaType::fromType<RepositoryCategory>()) {
        const RepositoryCategory category = value.value<RepositoryCategory>();
        QStringList repositories;
        const QSet<Repository> set = category.repositories();
        for (const Repository &repository : set)
            repositories.append(render(repository));
        // QSet iterates in an unspecified order, so without the sort a category with two
        // repositories would match its row only by chance.
        repositories.sort();
        return QStringLiteral("[%1|%2|%3] %4").arg(category.displayname(), category.tooltip(),
            category.isEnabled() ? QStringLiteral("on") : QStringLiteral("off"), repositories.join(QLatin1String(", ")));
    }
    if (value.metaType() == QMetaType::fromType<QStringList>())
        return QLatin1Char('(') + value.toStringList().join(QLatin1Char('|')) + QLatin1Char(')');
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        QStringList pairs;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            pairs.append(it.key() + QLatin1Char(':') + it.value().toString());
        return QLatin1Char('{') + pairs.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    // The prefix tells a real bool from a string: CreateLocalRepository defaults to "bool:false",
    // while RemoveTargetDir, whose default is no bool, shows as plain "true".
    if (value.metaType() == QMetaType::fromType<bool>())
        return QStringLiteral("bool:") + value.toString();
    return value.toString();
}

// Renders the values stored under one key. A key without a value gives the Absent marker, which a
// row can tell from a stored empty string. Several values are sorted and joined by "; ", so rows
// do not depend on the order of storage.
static QString render(const Settings &settings, const QString &key)
{
    if (!settings.containsValue(key))
        return Absent;
    QStringList texts;
    const QVariantList values = settings.values(key);
    for (const QVariant &value : values)
        texts.append(render(value));
    texts.sort();
    return texts.join(QLatin1String("; "));
}

// Keeps a resource file registered for as long as it lives.
class ResourceRegistration
{
public:
    explicit ResourceRegistration(const QString &rccFile)
        : m_rccFile(rccFile)
        , m_registered(QResource::registerResource(rccFile))
    {
    }
    ~ResourceRegistration()
    {
        // Only a successful registration is undone. The destructor also runs when a failed check
        // returns from the test early, so the resource does not stay on into a later test, where
        // it would be read in place of that test's own file.
        if (m_registered)
            QResource::unregisterResource(m_rccFile);
    }
    bool isRegistered() const { return m_registered; }

private:
    const QString m_rccFile;
    const bool m_registered;
};

class TstConfigReader : public QObject
{
    Q_OBJECT

private:
    // Adds one row per parse mode; texts in "%1" name the configuration file.
    static void addRow(const char *name, Settings::ParseMode mode, const QString &xml, const QString &error,
                       const QStringList &values, const QStringList &warnings = QStringList())
    {
        // The mode becomes part of the row's tag, as in "attribute, strict". The values streamed
        // below must keep the order of the addColumn calls in read_data.
        const char *modeName = mode == Settings::StrictParsing ? "strict" : "lenient";
        QTest::addRow("%s, %s", name, modeName) << xml << mode << error << values << warnings;
    }

    // For input that both modes treat alike. No warnings are passed on, so the lenient row also
    // asserts that nothing is logged, because read() fails on a warning that was not announced.
    static void addRows(const char *name, const QString &xml, const QString &error, const QStringList &values)
    {
        addRow(name, Settings::StrictParsing, xml, error, values);
        addRow(name, Settings::LenientParsing, xml, error, values);
    }

private slots:
    void read_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<Settings::ParseMode>("mode");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QStringList>("warnings");

        const Settings::ParseMode strict = Settings::StrictParsing;
        const Settings::ParseMode lenient = Settings::LenientParsing;
        const QString ignoring = QStringLiteral("Ignoring following settings reader error in %1, ");

        addRows("minimal file", configText(QString()), QString(), {
            QStringLiteral("Prefix=/prefix"),
            QStringLiteral("Name=Product"),
            QStringLiteral("Version=1.0"),
            QStringLiteral("Title=") + Absent,
            QStringLiteral("InstallerApplicationIcon=:/installer"),
            QStringLiteral("InstallerWindowIcon=:/installer.png"),
            QStringLiteral("RemoveTargetDir=true"),
            QStringLiteral("MaintenanceToolName=maintenancetool"),
            QStringLiteral("MaintenanceToolIniFile=maintenancetool.ini"),
            QStringLiteral("TargetConfigurationFile=components.xml"),
            QStringLiteral("DependsOnLocalInstallerBinary=bool:false"),
            QStringLiteral("RepositorySettingsPageVisible=bool:true"),
            QStringLiteral("CreateLocalRepository=bool:false"),
            QStringLiteral("InstallActionColumnVisible=bool:false"),
            QStringLiteral("AllowUnstableComponents=bool:false"),
            QStringLiteral("SaveDefaultRepositories=bool:true"),
            QStringLiteral("Repositories=") + Absent,
            QStringLiteral("RepositoryCategories=") + Absent,
        });
        // Text is kept unconverted and untrimmed: "yes" stays a string, and the title loses only
        // the text of its nested element, leaving two spaces between "My" and "App". An empty
        // TargetConfigurationFile falls back to the default, and the settings file name follows
        // the tool name, so "tool" gives "tool.ini".
        addRows("values stored as written", configText(QStringLiteral(
                "<Title>  My <b>bold</b> App </Title>\n"
                "<AllowUnstableComponents>yes</AllowUnstableComponents>\n"
                "<TargetConfigurationFile></TargetConfigurationFile>\n"
                "<WizardDefaultWidth>40em</WizardDefaultWidth>\n"
                "<MaintenanceToolName>tool</MaintenanceToolName>\n")), QString(), {
            QStringLiteral("Title=  My  App "),
            QStringLiteral("AllowUnstableComponents=yes"),
            QStringLiteral("TargetConfigurationFile=components.xml"),
            QStringLiteral("WizardDefaultWidth=40em"),
            QStringLiteral("MaintenanceToolName=tool"),
            QStringLiteral("MaintenanceToolIniFile=tool.ini"),
        });
        addRows("repeated element", configText(QStringLiteral("<Title>a</Title>\n<Title>b</Title>\n")),
            QStringLiteral("Error in %1, line 6, column 7: Element \"Title\" has been defined before."), {});
        addRows("missing name", QStringLiteral("<Installer><Version>1</Version></Installer>"),
            QStringLiteral("Missing or empty <Name> tag in %1."), {});
        addRows("empty name", QStringLiteral("<Installer><Name/><Version>1</Version></Installer>"),
            QStringLiteral("Missing or empty <Name> tag in %1."), {});
        addRows("missing version", QStringLiteral("<Installer><Name>P</Name></Installer>"),
            QStringLiteral("Missing or empty <Version> tag in %1."), {});
        addRows("lower-case root", QStringLiteral("<installer><Name>P</Name></installer>"),
            QStringLiteral("Error in %1, line 1, column 11: Unexpected element \"installer\" as root element."), {});
        addRows("no element", QStringLiteral("<?xml version=\"1.0\"?>\n"),
            QStringLiteral("Error in %1, line 2, column 0: Premature end of document."), {});
        addRows("content after the root", configText(QString()) + QStringLiteral("<Installer>"),
            QStringLiteral("Error in %1, line 6, column 11: Extra content at end of document."), {});
        // Malformed XML is an error in both modes; the lenient rows below get past unexpected
        // elements and attributes only. The column is 14 + 13 + 2 + 15 = 44, just past the closing
        // tag that does not match.
        addRows("malformed list", configText(QStringLiteral("<Translations><Translation>de</Translations>\n")),
            QStringLiteral("Error in %1, line 5, column 44: Opening and ending tag mismatch."), {});

        addRow("unknown element", strict, configText(QStringLiteral("<Foo>bar</Foo>\n")),
            QStringLiteral("Error in %1, line 5, column 5: Unexpected element \"Foo\"."), {});
        addRow("unknown element", lenient, configText(QStringLiteral("<Foo>bar</Foo>\n")), QString(),
            { QStringLiteral("Foo=bar") }, { ignoring + QStringLiteral("line 5, column 5: Unexpected element \"Foo\".") });
        addRow("attribute", strict, configText(QStringLiteral("<Title lang=\"de\">T</Title>\n")),
            QStringLiteral("Error in %1, line 5, column 17: Unexpected attribute for element \"Title\"."), {});
        addRow("attribute", lenient, configText(QStringLiteral("<Title lang=\"de\">T</Title>\n")), QString(),
            { QStringLiteral("Title=T") },
            { ignoring + QStringLiteral("line 5, column 17: Unexpected attribute for element \"Title\".") });
        addRow("element named Prefix", strict, configText(QStringLiteral("<Prefix>x</Prefix>\n")),
            QStringLiteral("Error in %1, line 5, column 8: Element \"Prefix\" has been defined before."), {});
        // The key Prefix already holds the prefix passed to the reader, so the element counts as a
        // duplicate. Lenient mode logs it as unexpected and then still throws, because a duplicate
        // is an error in both modes.
        addRow("element named Prefix", lenient, configText(QStringLiteral("<Prefix>x</Prefix>\n")),
            QStringLiteral("Error in %1, line 5, column 8: Element \"Prefix\" has been defined before."), {},
            { ignoring + QStringLiteral("line 5, column 8: Unexpected element \"Prefix\".") });
        // The older names are logged as unexpected but stored under the current keys. The settings
        // file name is then derived as usual, "old" giving "old.ini".
        addRow("older maintenance tool names", lenient, configText(QStringLiteral(
                "<UninstallerName>old</UninstallerName>\n")), QString(), {
            QStringLiteral("MaintenanceToolName=old"),
            QStringLiteral("MaintenanceToolIniFile=old.ini"),
        }, { ignoring + QStringLiteral("line 5, column 17: Unexpected element \"UninstallerName\".") });
        addRow("older settings file name", lenient, configText(QStringLiteral(
                "<UninstallerIniFile>older.ini</UninstallerIniFile>\n")), QString(), {
            QStringLiteral("MaintenanceToolIniFile=older.ini"),
        }, { ignoring + QStringLiteral("line 5, column 20: Unexpected element \"UninstallerIniFile\".") });

        // Translations splits on runs of white space, line break included, whereas an Argument is
        // one item, so "-a b" keeps its space. The comment between the arguments does not end the
        // list.
        addRows("two lists", configText(QStringLiteral(
                "<Translations>de_DE   fr_FR\n en</Translations>\n"
                "<RunProgramArguments><Argument>-a b</Argument><!-- note --><Argument>c</Argument></RunProgramArguments>\n")),
            QString(), {
            QStringLiteral("Translations=(de_DE|fr_FR|en)"),
            QStringLiteral("RunProgramArguments=(-a b|c)"),
        });
        // Even an empty list claims its key, which makes the second Translations a duplicate.
        // RepositoryCategories differs, as its repeated row shows.
        addRows("empty list repeated", configText(QStringLiteral("<Translations/>\n<Translations>de</Translations>\n")),
            QStringLiteral("Error in %1, line 6, column 14: Element \"Translations\" has been defined before."), {});
        addRow("stray list item", strict, configText(QStringLiteral(
                "<RunProgramArguments><Argument>a</Argument><Arg>b</Arg><Argument>c</Argument></RunProgramArguments>\n"
                "<Title>T</Title>\n")),
            QStringLiteral("Error in %1, line 5, column 48: Unexpected element \"Arg\"."), {});
        // A stray item ends the list early: "a" is kept and the valid "c" is lost, but reading
        // goes on after the list, as the title shows. The column is 21 + 22 + 5 = 48.
        addRow("stray list item", lenient, configText(QStringLiteral(
                "<RunProgramArguments><Argument>a</Argument><Arg>b</Arg><Argument>c</Argument></RunProgramArguments>\n"
                "<Title>T</Title>\n")), QString(), {
            QStringLiteral("RunProgramArguments=(a)"),
            QStringLiteral("Title=T"),
        }, { ignoring + QStringLiteral("line 5, column 48: Unexpected element \"Arg\".") });

        // The map is keyed by image. An entry without an Image gets an empty key, one without a
        // Url an empty value, and of two Images in one entry the last wins, so a.png is missing.
        // The Skipped subtree and the Other element are passed over without a warning, even in
        // strict mode.
        addRows("product images", configText(QStringLiteral(
                "<ProductImages>\n"
                "<ProductImage><Image>b.png</Image><Url>http://b</Url><Other/></ProductImage>\n"
                "<ProductImage><Url>http://none</Url></ProductImage>\n"
                "<Skipped><ProductImage><Image>x.png</Image></ProductImage></Skipped>\n"
                "<ProductImage><Image>a.png</Image><Image>c.png</Image></ProductImage>\n"
                "</ProductImages>\n")), QString(), {
            QStringLiteral("ProductImages={:http://none,b.png:http://b,c.png:}"),
        });

        // Enabled is taken as a number, and anything but zero means on, so " 2 " and -1 are on.
        // Text that does not convert counts as zero: "true" is off, and so is 4294967297, which is
        // 2^32 + 1 and does not fit into 32 bits. Without the element a repository is on. The URL
        // listed twice collapses into one entry, and the second RemoteRepositories adds to the
        // first instead of being a duplicate.
        const QString repositories = QStringLiteral(
            "<RemoteRepositories>\n"
            "<Repository><Url>http://a/r</Url><Username>u</Username><Password>p</Password>"
            "<DisplayName>A</DisplayName><Enabled>1</Enabled></Repository>\n"
            "<Repository><Url>http://b/r</Url><Enabled>0</Enabled></Repository>\n"
            "<Repository><Url>http://c/r</Url><Enabled>true</Enabled></Repository>\n"
            "<Repository><Url>http://d/r</Url><Enabled> 2 </Enabled></Repository>\n"
            "<Repository><Url>http://e/r</Url><Enabled>4294967297</Enabled></Repository>\n"
            "<Repository><Url>http://n/r</Url><Enabled>-1</Enabled></Repository>\n"
            "<Repository><Url>http://f/r</Url></Repository>\n"
            "<Repository><Url>http://f/r</Url></Repository>\n"
            "</RemoteRepositories>\n"
            "<RemoteRepositories><Repository><Url>http://g/r</Url></Repository></RemoteRepositories>\n");
        addRows("repositories", configText(repositories), QString(), {
            QStringLiteral("Repositories=http://a/r on user=u password=p name=A category=; "
                           "http://b/r off user= password= name=http://b/r category=; "
                           "http://c/r off user= password= name=http://c/r category=; "
                           "http://d/r on user= password= name=http://d/r category=; "
                           "http://e/r off user= password= name=http://e/r category=; "
                           "http://f/r on user= password= name=http://f/r category=; "
                           "http://g/r on user= password= name=http://g/r category=; "
                           "http://n/r on user= password= name=http://n/r category="),
        });
        const QString strayInRepository = configText(QStringLiteral(
            "<RemoteRepositories><Repository><Url>http://a/r</Url><Mirror>m</Mirror></Repository></RemoteRepositories>\n"));
        addRow("unexpected element in a repository", strict, strayInRepository,
            QStringLiteral("Error in %1, line 5, column 61: Unexpected element \"Mirror\"."), {});
        addRow("unexpected element in a repository", lenient, strayInRepository, QString(), {
            QStringLiteral("Repositories=http://a/r on user= password= name=http://a/r category="),
        }, { ignoring + QStringLiteral("line 5, column 61: Unexpected element \"Mirror\".") });

        addRows("categories", configText(QStringLiteral(
                "<RepositoryCategories>\n"
                "<RepositoryCategoryDisplayname>Extras</RepositoryCategoryDisplayname>\n"
                "<RemoteRepositories>\n"
                "<DisplayName>One</DisplayName><Tooltip>First</Tooltip><Preselected>true</Preselected>\n"
                "<Repository><Url>http://a/r</Url></Repository>\n"
                "</RemoteRepositories>\n"
                "<RemoteRepositories>\n"
                "<Repository><Url>http://b/r</Url><Enabled>0</Enabled></Repository>\n"
                "<DisplayName>Two</DisplayName><Preselected>True</Preselected>\n"
                "<Repository><Url>http://c/r</Url></Repository>\n"
                "</RemoteRepositories>\n"
                "<RemoteRepositories><DisplayName>Three</DisplayName><Preselected>1</Preselected></RemoteRepositories>\n"
                "<RemoteRepositories><DisplayName>One</DisplayName><Tooltip>ignored</Tooltip></RemoteRepositories>\n"
                "<Unknown/>\n"
                "</RepositoryCategories>\n")), QString(), {
            QStringLiteral("RepositoryCategories="
                           "[One|First|on] http://a/r on user= password= name=http://a/r category=One; "
                           "[Three||off] ; "
                           "[Two||off] http://b/r off user= password= name=http://b/r category=, "
                           "http://c/r on user= password= name=http://c/r category=Two"),
            QStringLiteral("RepositoryCategoryDisplayName=Extras"),
            QStringLiteral("Repositories=") + Absent,
        });
        addRows("categories repeated", configText(QStringLiteral(
                "<RepositoryCategories><RepositoryCategoryDisplayname/></RepositoryCategories>\n"
                "<RepositoryCategories><RemoteRepositories><DisplayName>A</DisplayName></RemoteRepositories></RepositoryCategories>\n"
                "<RepositoryCategories/>\n")),
            QStringLiteral("Error in %1, line 7, column 23: Element \"RepositoryCategories\" has been defined before."), {});
    }

    void read()
    {
        QFETCH(QString, xml);
        QFETCH(Settings::ParseMode, mode);
        QFETCH(QString, error);
        QFETCH(QStringList, values);
        QFETCH(QStringList, warnings);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.xml"));
        QVERIFY(writeTextFile(path, xml));

        // A warning that the row has not announced fails the test. The ignoreMessage calls below
        // exempt the expected ones, and each of those must really appear, or the test fails as
        // well.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        for (const QString &warning : std::as_const(warnings))
            QTest::ignoreMessage(QtWarningMsg, qPrintable(warning.arg(path)));

        Settings settings;
        try {
            settings = Settings::fromFileAndPrefix(path, QStringLiteral("/prefix"), mode);
        } catch (const Karvo::Error &e) {
            // A row that expects success has an empty error, so an unexpected exception fails here
            // and shows its message.
            QCOMPARE(e.message(), error.arg(path));
            return;
        }
        QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("expected: ") + error));
        for (const QString &expected : std::as_const(values)) {
            const qsizetype equals = expected.indexOf(QLatin1Char('='));
            const QString key = expected.left(equals);
            QCOMPARE(render(settings, key), expected.mid(equals + 1));
        }
    }

    // The directory exists and only the file is missing. Lenient mode does not soften this into a
    // warning; the reader still throws.
    void openFailure()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("missing.xml"));
        try {
            Settings::fromFileAndPrefix(path, dir.path(), Settings::LenientParsing);
            QFAIL("a missing file was read");
        } catch (const Karvo::Error &e) {
            QCOMPARE(e.message(),
                QStringLiteral("Cannot open settings file %1 for reading: No such file or directory").arg(path));
        }
    }

    // Nothing a lenient read logs ever carries a repository's password.
    void passwordNeverLogged()
    {
        // A lambda used as a plain function pointer cannot capture, so the handler can reach this
        // list only because it is static. It therefore outlives the call and is cleared first.
        static QStringList lines;
        lines.clear();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.xml"));
        QVERIFY(writeTextFile(path, configText(QStringLiteral(
            "<RemoteRepositories><Repository><Url>http://u:s3cret@a/r</Url>"
            "<Password hint=\"x\">s3cret</Password><Secret>s3cret</Secret></Repository></RemoteRepositories>\n"))));

        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { lines.append(message); });
        const Settings settings = Settings::fromFileAndPrefix(path, dir.path(), Settings::LenientParsing);
        // Put back before the checks, so that messages from Qt Test itself do not land in the
        // list.
        qInstallMessageHandler(previous);

        // One message is for the attribute on Password and one for the Secret element. The exact
        // count also keeps the loop from passing on an empty list.
        QCOMPARE(lines.size(), 2);
        for (const QString &line : std::as_const(lines))
            QVERIFY2(!line.contains(QLatin1String("s3cret")), qPrintable(line));
        const QSet<Repository> repositories = settings.defaultRepositories();
        // Checked first because cbegin() may be dereferenced only if the set has an entry. The
        // password itself is read in full, while the display name, which falls back to the URL,
        // must leave out the password written there.
        QCOMPARE(repositories.size(), 1);
        QCOMPARE(repositories.cbegin()->password(), QStringLiteral("s3cret"));
        QVERIFY(!repositories.cbegin()->displayname().contains(QLatin1String("s3cret")));
    }

    void overrideResource_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("error");

        QTest::newRow("read in place of the file") << QStringLiteral("valid") << QStringLiteral("From the resource")
                                                   << QString();
        // A missing name is reported with the resource's own path, so this text has no %1. A read
        // error, as in the next row, names the path the caller gave, although the content came
        // from the resource.
        QTest::newRow("missing name names the resource") << QStringLiteral("noname") << QString()
            << QStringLiteral("Missing or empty <Name> tag in :/overrideconfig.xml.");
        QTest::newRow("read error names the given path") << QStringLiteral("repeated") << QString()
            << QStringLiteral("Error in %1, line 6, column 11: Element \"Title\" has been defined before.");
    }

    void overrideResource()
    {
        QFETCH(QString, fixture);
        QFETCH(QString, title);
        QFETCH(QString, error);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("config.xml"));
        // The file on disk is a complete configuration with another title. If the resource were
        // passed over, the read would succeed with "From the file" and the title check would fail.
        QVERIFY(writeTextFile(path, configText(QStringLiteral("<Title>From the file</Title>\n"))));

        const ResourceRegistration registration(QStringLiteral(TOLVANE_BINARY_DIR "/tests/config/overrideconfig/%1.rcc")
                                                    .arg(fixture));
        QVERIFY(registration.isRegistered());
        try {
            const Settings settings = Settings::fromFileAndPrefix(path, dir.path(), Settings::StrictParsing);
            QVERIFY(error.isEmpty());
            QCOMPARE(settings.title(), title);
            QCOMPARE(settings.value(QStringLiteral("Prefix")).toString(), dir.path());
        } catch (const Karvo::Error &e) {
            // arg() prints a warning when the text has no placeholder, so it is called only for an
            // error that contains %1.
            QCOMPARE(e.message(), error.contains(QLatin1String("%1")) ? error.arg(path) : error);
        }
    }
};

KARVO_TEST(TstConfigReader)
#include "tst_configreader.moc"
