/*
 * Checks what a maintenance-tool core reads from and writes to maintenancetool.ini and network.xml
 * in its target directory. The round-trip tests change one core, call
 * writeMaintenanceConfigFiles(), let that core go out of scope and then build a second one over
 * the same directory, so that the values can only have come through the files. Other tests lay out
 * a file by hand first and look at what a new core makes of it. An EmbeddedConfig is set up before
 * each core that a test builds in this process, and every test works in a temporary directory of
 * its own.
 */
#include "embeddedconfig.h"
#include "fixturefiles.h"
#include "ordinaryuser.h"
#include "readonlyprobe.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/repository.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>

#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using Karvo::PackageManagerCore;
using Karvo::Repository;
using KarvoTest::EmbeddedConfig;

namespace {

const QString iniName = QStringLiteral("maintenancetool.ini");

// Makes a core with the maintenance-tool marker whose TargetDir is dir, which is where it looks
// for its two settings files. A second call with the same directory gives a core that starts from
// what the first one wrote.
std::unique_ptr<PackageManagerCore> toolIn(const QString &dir)
{
    return KarvoTest::createCore(Karvo::BinaryContent::UninstallerMarker,
        { { QStringLiteral("TargetDir"), dir } });
}

// Builds the network file by hand, so that it can hold elements the reader does not know.
// LocalCachePath comes after the nested Unknown element, and a test that reads "/cache" thereby
// shows that the reader got past it.
QString networkFile(const QString &repositories, const QString &extra = QString())
{
    // The text has %2 before %1, but arg() with two strings goes by number: repositories fills %1
    // and extra fills %2. Both are put in during one pass, so a percent sign in either is left
    // alone.
    return QStringLiteral("<?xml version=\"1.0\"?>\n<Network>\n<ProxyType>2</ProxyType>\n%2"
        "<Repositories>%1</Repositories>\n<Unknown><Nested/></Unknown>\n"
        "<LocalCachePath>/cache</LocalCachePath>\n</Network>\n").arg(repositories, extra);
}

// Turns octal mode bits into Qt's flags. Qt tells the file's owner from the user running the
// process; here they are the same, so one owner bit sets both flags. 0644 gives read for owner,
// user, group and others and write for owner and user. Execute bits and write bits for group and
// others are not translated, so only modes without them can be compared.
QFileDevice::Permissions mode(int bits)
{
    QFileDevice::Permissions permissions;
    if (bits & 0400)
        permissions |= QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (bits & 0200)
        permissions |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (bits & 040)
        permissions |= QFileDevice::ReadGroup;
    if (bits & 04)
        permissions |= QFileDevice::ReadOther;
    return permissions;
}

} // namespace

class tst_MaintenanceSettings : public QObject
{
    Q_OBJECT

private slots:
    // Shows which source wins when a variable has several: a stored value beats the configured
    // StartMenuDir, and a parameter given to the core beats a stored value.
    void storedVariables()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig(
            QStringLiteral("<StartMenuDir>Configured</StartMenuDir>")));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        {
            // The inner block ends the life of this QSettings, whose destructor writes the file,
            // before the core is built to read it.
            QSettings stored(dir.filePath(iniName), QSettings::IniFormat);
            stored.setValue(QStringLiteral("Variables"), QVariantHash{
                { QStringLiteral("StartMenuDir"), QStringLiteral("Stored") },
                { QStringLiteral("TargetDir"), QStringLiteral("/elsewhere") },
                { QStringLiteral("ProductName"), QStringLiteral("Other") },
                { QStringLiteral("Data"), QStringLiteral("@RELOCATABLE_PATH@/data") },
                { QStringLiteral("Plain"), QStringLiteral("text/@RELOCATABLE_PATH@") },
                { QStringLiteral("Given"), QStringLiteral("stored") } });
        }

        // TargetDir and Given are both stored and passed as parameters, so their checks below show
        // the precedence.
        const auto tool = KarvoTest::createCore(Karvo::BinaryContent::UninstallerMarker,
            { { QStringLiteral("TargetDir"), dir.path() }, { QStringLiteral("Given"), QStringLiteral("command line") } });
        QCOMPARE(tool->value(QStringLiteral("StartMenuDir")), QStringLiteral("Stored"));
        QCOMPARE(tool->value(QStringLiteral("TargetDir")), dir.path());
        // The stored "Other" has no effect on the product name.
        QCOMPARE(tool->value(QStringLiteral("ProductName")), QStringLiteral("Product"));
        // A marker at the start of a stored value becomes the target directory:
        // "@RELOCATABLE_PATH@/data" reads as the directory's path followed by "/data".
        QCOMPARE(tool->value(QStringLiteral("Data")), dir.filePath(QStringLiteral("data")));
        // Further inside a value the marker is plain text and stays.
        QCOMPARE(tool->value(QStringLiteral("Plain")), QStringLiteral("text/@RELOCATABLE_PATH@"));
        QCOMPARE(tool->value(QStringLiteral("Given")), QStringLiteral("command line"));
    }

    void roundTrip()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig(
            QStringLiteral("<RunProgram>@TargetDir@/run</RunProgram>")));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        {
            const auto tool = toolIn(dir.path());
            tool->setValue(QStringLiteral("Data"), dir.filePath(QStringLiteral("data")));
            tool->setValue(QStringLiteral("RunProgram"), QStringLiteral("/bin/run"));
            tool->setValue(QStringLiteral("RunProgramArguments"), QStringLiteral("-x"));
            tool->setValue(QStringLiteral("RunProgramDescription"), QStringLiteral("Run"));
            Repository repository(QUrl(QStringLiteral("http://127.0.0.1/repo")), false);
            repository.setUsername(QStringLiteral("user"));
            repository.setDisplayName(QStringLiteral("Mine"));
            // Disabled on purpose: a repository without an Enabled element reads as enabled, so
            // only a false that comes back proves that the state was stored.
            repository.setEnabled(false);
            // The tests read the settings through tool->settings() as const; changes go through
            // the private object instead.
            Karvo::Settings &settings = Karvo::PackageManagerCorePrivate::get(tool.get())->data.settings();
            settings.setUserRepositories({ repository });
            settings.setProxyType(Karvo::Settings::ManualProxyType);
            // Neither the proxy nor the repository gets a password, which is why network.xml is
            // expected with mode 0644 below.
            settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128,
                QStringLiteral("puser")));
            settings.setLocalCachePath(QStringLiteral("/cache"));
            tool->writeMaintenanceConfigFiles();
        }

        // QSettings reads the raw file here, so the checks see the stored form of a value before a
        // core has replaced its marker.
        const QSettings written(dir.filePath(iniName), QSettings::IniFormat);
        const QVariantHash variables = written.value(QStringLiteral("Variables")).toHash();
        // The reverse of the replacement on reading: a path below the target directory is stored
        // with the marker in the directory's place, so the value still fits after the directory
        // has moved.
        QCOMPARE(variables.value(QStringLiteral("Data")).toString(), QStringLiteral("@RELOCATABLE_PATH@/data"));
        // The three run-program variables were set on the core above and must still be left out of
        // the file.
        QVERIFY(!variables.contains(QStringLiteral("RunProgram")));
        QVERIFY(!variables.contains(QStringLiteral("RunProgramArguments")));
        QVERIFY(!variables.contains(QStringLiteral("RunProgramDescription")));
        QVERIFY(written.contains(QStringLiteral("DefaultRepositories")));
        QCOMPARE(QFileInfo(dir.filePath(iniName)).permissions(), mode(0644));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("network.xml"))).permissions(), mode(0644));
        // Hidden files are listed too, so a temporary file left behind by the write would fail
        // this comparison.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({ iniName, QStringLiteral("network.xml") }));

        const auto tool = toolIn(dir.path());
        const Karvo::Settings &settings = tool->settings();
        QCOMPARE(tool->value(QStringLiteral("Data")), dir.filePath(QStringLiteral("data")));
        QCOMPARE(settings.userRepositories().size(), 1);
        const Repository read = *settings.userRepositories().cbegin();
        QCOMPARE(read.url(), QUrl(QStringLiteral("http://127.0.0.1/repo")));
        QCOMPARE(read.username(), QStringLiteral("user"));
        // The display name is read from the file but never written to it.
        QVERIFY(!KarvoTest::readFile(dir.filePath(QStringLiteral("network.xml"))).contains("DisplayName"));
        // Without a stored display name the repository shows its URL, so "Mine" is gone after the
        // round trip.
        QCOMPARE(read.displayname(), read.url().toString());
        QVERIFY(!read.isEnabled());
        QCOMPARE(settings.proxyType(), Karvo::Settings::ManualProxyType);
        QCOMPARE(settings.httpProxy().hostName(), QStringLiteral("proxy"));
        QCOMPARE(settings.httpProxy().port(), quint16(3128));
        QCOMPARE(settings.httpProxy().user(), QStringLiteral("puser"));
        QCOMPARE(settings.localCachePath(), QStringLiteral("/cache"));
    }

    // Texts that scripts and users hand to the settings read back as they
    // were: variables, user repositories, the proxy and the cache path.
    void oddTextRoundTrip_data()
    {
        QTest::addColumn<QString>("text");

        // XML 1.0 allows neither this control character nor the form feed of the next row, not
        // even as a character reference, so network.xml needs some other form for them.
        QTest::newRow("escape sequence") << QStringLiteral("u\x1b[0m");
        QTest::newRow("form feed") << QStringLiteral("a\x0c");
        // Text of nothing but white space is easily dropped when XML is read.
        QTest::newRow("blank") << QStringLiteral(" ");
        // An XML parser turns a raw "\r\n" or a lone "\r" into "\n", so these characters survive
        // only if they are written in an escaped form.
        QTest::newRow("line ends") << QStringLiteral("a\r\nb\r");
        // The value holds a real backslash followed by "u001b". It looks like an escape sequence
        // and must not come back as the control character.
        QTest::newRow("backslash") << QStringLiteral("C:\\u001b");
    }

    void oddTextRoundTrip()
    {
        QFETCH(QString, text);

        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        {
            const auto tool = toolIn(dir.path());
            // The variable travels through maintenancetool.ini, the repository and the cache path
            // through network.xml, so each row tries both formats.
            tool->setValue(QStringLiteral("Odd"), text);
            Repository repository(QUrl(QStringLiteral("http://127.0.0.1/repo")), false);
            repository.setUsername(text);
            repository.setPassword(text);
            Karvo::Settings &settings = Karvo::PackageManagerCorePrivate::get(tool.get())->data.settings();
            settings.setUserRepositories({ repository });
            settings.setHttpProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy"), 3128, text, text));
            settings.setLocalCachePath(text);
            tool->writeMaintenanceConfigFiles();
        }

        const auto tool = toolIn(dir.path());
        QCOMPARE(tool->value(QStringLiteral("Odd")), text);
        const Karvo::Settings &settings = tool->settings();
        QCOMPARE(settings.userRepositories().size(), 1);
        const Repository read = *settings.userRepositories().cbegin();
        QCOMPARE(read.username(), text);
        QCOMPARE(read.password(), text);
        QCOMPARE(settings.httpProxy().user(), text);
        QCOMPARE(settings.httpProxy().password(), text);
        QCOMPARE(settings.localCachePath(), text);
    }

    void defaultRepositories_data()
    {
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("expected");

        // With saving on, the second core must get the repository that the first one was changed
        // to; with saving off, the one from the configuration.
        QTest::newRow("saved") << true << QStringLiteral("http://127.0.0.1/changed");
        QTest::newRow("not saved") << false << QStringLiteral("http://127.0.0.1/configured");
    }

    void defaultRepositories()
    {
        QFETCH(bool, save);
        QFETCH(QString, expected);

        const EmbeddedConfig config(KarvoTest::installerConfig(QStringLiteral(
            "<SaveDefaultRepositories>%1</SaveDefaultRepositories><RemoteRepositories><Repository>"
            "<Url>http://127.0.0.1/configured</Url></Repository></RemoteRepositories>")
            .arg(save ? QStringLiteral("true") : QStringLiteral("false"))));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        {
            const auto tool = toolIn(dir.path());
            Karvo::PackageManagerCorePrivate::get(tool.get())->data.settings().setDefaultRepositories(
                { Repository(QUrl(QStringLiteral("http://127.0.0.1/changed")), true) });
            tool->writeMaintenanceConfigFiles();
        }
        const auto tool = toolIn(dir.path());
        // A QSet has no order, so the size check has to come first: it makes cbegin() the one
        // repository there is.
        const QSet<Repository> defaults = tool->settings().defaultRepositories();
        QCOMPARE(defaults.size(), 1);
        QCOMPARE(defaults.cbegin()->url(), QUrl(expected));
    }

    void networkFileEdges_data()
    {
        QTest::addColumn<QString>("repository");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<quint16>("port");

        // The expected port also picks the port text that networkFileEdges() writes: "70000" for
        // 4464, and "x" for every other row.
        QTest::newRow("no Enabled") << QStringLiteral("<Host>http://127.0.0.1/a</Host>") << true << quint16(0);
        // A value that is not a number counts as disabled, while a missing element counts as
        // enabled.
        QTest::newRow("Enabled x") << QStringLiteral("<Host>http://127.0.0.1/a</Host><Enabled>x</Enabled>")
            << false << quint16(0);
        // A number other than 1 still enables. Enabled stands before Host here, so the order of
        // the elements makes no difference either.
        QTest::newRow("Enabled 2") << QStringLiteral("<Enabled>2</Enabled><Host>http://127.0.0.1/a</Host>")
            << true << quint16(0);
        // The port is cut to 16 bits: 70000 - 65536 = 4464.
        QTest::newRow("Port 70000") << QStringLiteral("<Host>http://127.0.0.1/a</Host>") << true << quint16(4464);
        QTest::newRow("Port not a number") << QStringLiteral("<Host>http://127.0.0.1/a</Host>") << true << quint16(0);
        QTest::newRow("DisplayName") << QStringLiteral("<Host>http://127.0.0.1/a</Host><DisplayName>Mine</DisplayName>")
            << true << quint16(0);
    }

    void networkFileEdges()
    {
        QFETCH(QString, repository);
        QFETCH(bool, enabled);
        QFETCH(quint16, port);

        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        const QString portText = port == 4464 ? QStringLiteral("70000") : QStringLiteral("x");
        // Other and Extra are unknown elements inside known ones; the reader must skip them
        // without losing the values around them.
        QVERIFY(KarvoTest::writeFile(dir.filePath(QStringLiteral("network.xml")), networkFile(
            QStringLiteral("<Repository>%1<Other>skip</Other></Repository>").arg(repository),
            QStringLiteral("<Ftp><Host>ftp</Host><Port>%1</Port><Extra/></Ftp>\n").arg(portText)).toUtf8()));

        const auto tool = toolIn(dir.path());
        const Karvo::Settings &settings = tool->settings();
        QCOMPARE(settings.userRepositories().size(), 1);
        QCOMPARE(settings.userRepositories().cbegin()->isEnabled(), enabled);
        QCOMPARE(settings.userRepositories().cbegin()->displayname(),
            repository.contains(QLatin1String("DisplayName")) ? QStringLiteral("Mine")
                                                              : QStringLiteral("http://127.0.0.1/a"));
        QCOMPARE(settings.ftpProxy().hostName(), QStringLiteral("ftp"));
        // The proxy for FTP is itself an HTTP proxy.
        QCOMPARE(settings.ftpProxy().type(), QNetworkProxy::HttpProxy);
        QCOMPARE(settings.ftpProxy().port(), port);
        QCOMPARE(settings.localCachePath(), QStringLiteral("/cache"));
    }

    void passwordsKeepFilesPrivate_data()
    {
        QTest::addColumn<bool>("defaultPassword");
        QTest::addColumn<bool>("userPassword");
        QTest::addColumn<int>("iniMode");
        QTest::addColumn<int>("networkMode");

        // Only the file that holds the password loses its read rights for others: network.xml for
        // a user repository, maintenancetool.ini for a default one. Both modes are checked in each
        // row.
        QTest::newRow("none") << false << false << 0644 << 0644;
        QTest::newRow("user repository") << false << true << 0644 << 0600;
        QTest::newRow("default repository") << true << false << 0600 << 0644;
    }

    void passwordsKeepFilesPrivate()
    {
        QFETCH(bool, defaultPassword);
        QFETCH(bool, userPassword);
        QFETCH(int, iniMode);
        QFETCH(int, networkMode);

        // Default repositories are stored only with this element set to true, and without it no
        // password would reach maintenancetool.ini.
        const EmbeddedConfig config(KarvoTest::installerConfig(
            QStringLiteral("<SaveDefaultRepositories>true</SaveDefaultRepositories>")));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        // An earlier, wider file is replaced, not widened.
        QVERIFY(KarvoTest::writeFile(dir.filePath(iniName)));
        QVERIFY(QFile::setPermissions(dir.filePath(iniName), mode(0644)));

        const auto tool = toolIn(dir.path());
        Karvo::Settings &settings = Karvo::PackageManagerCorePrivate::get(tool.get())->data.settings();
        Repository repository(QUrl(QStringLiteral("http://127.0.0.1/r")), false);
        repository.setPassword(QStringLiteral("s3cr3t"));
        if (defaultPassword)
            settings.setDefaultRepositories({ repository });
        if (userPassword)
            settings.setUserRepositories({ repository });
        tool->writeMaintenanceConfigFiles();
        QCOMPARE(QFileInfo(dir.filePath(iniName)).permissions(), mode(iniMode));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("network.xml"))).permissions(), mode(networkMode));
    }

    // A target directory an ordinary user may only read.
    void unwritableTarget()
    {
        QString reason;
        const QStringList asNobody = KarvoTest::ordinaryUserCommand(&reason);
        if (asNobody.isEmpty())
            QSKIP(qPrintable(reason));

        QTemporaryDir dir;
        // Root is not held back by permission bits, so the write has to run in a process of
        // another user.
        QProcess probe;
        QVERIFY(KarvoTest::startReadOnlyProbe(&probe, asNobody, QStringLiteral("write"), dir.path()));
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 1);
        // The first file that cannot be written ends the attempt: the message names
        // maintenancetool.ini, and nothing about network.xml follows.
        QCOMPARE(QString::fromLocal8Bit(probe.readAllStandardError()).trimmed(),
            QStringLiteral("Cannot write installer configuration to %1: Access error")
                .arg(dir.filePath(iniName)));
    }
};

// The moc output has to be included below because the Q_OBJECT class is declared in a .cpp file.
KARVO_TEST(tst_MaintenanceSettings)
#include "tst_maintenancesettings.moc"
