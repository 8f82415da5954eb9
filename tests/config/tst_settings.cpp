/*
 * Checks the values Settings reports when default-constructed, when read from a configuration, and
 * after its setters have run. readConfig() takes a fragment of XML elements and yields the
 * Settings to inspect; an empty fragment shows the defaults of a minimal configuration. Data rows
 * name a getter as text, and accessors() maps that text to a callable, so one test body can cover
 * many getters. The remaining tests pin down the parsing of lengths, booleans and paths, the
 * independence of copies, and the choice of cache location.
 */
#include "configfixture.h"
#include "testregistry.h"

#include <config/settings.h>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using Karvo::Repository;
using Karvo::Settings;

using Accessor = std::function<QVariant(const Settings &)>;

// Getter lookup by name. The table is built on the first call and shared afterwards, so handing
// out a const reference is enough.
static const QHash<QString, Accessor> &accessors()
{
    // Accessor returns QVariant, which lets getters of type QString, bool, int, list and map share
    // one table. The proxy type is cast to int so that it compares as a plain number.
    static const QHash<QString, Accessor> table = {
        { QStringLiteral("applicationName"), [](const Settings &s) { return s.applicationName(); } },
        { QStringLiteral("title"), [](const Settings &s) { return s.title(); } },
        { QStringLiteral("targetDir"), [](const Settings &s) { return s.targetDir(); } },
        { QStringLiteral("maintenanceToolName"), [](const Settings &s) { return s.maintenanceToolName(); } },
        { QStringLiteral("maintenanceToolIniFile"), [](const Settings &s) { return s.maintenanceToolIniFile(); } },
        { QStringLiteral("removeTargetDir"), [](const Settings &s) { return s.removeTargetDir(); } },
        { QStringLiteral("configurationFileName"), [](const Settings &s) { return s.configurationFileName(); } },
        { QStringLiteral("logo"), [](const Settings &s) { return s.logo(); } },
        { QStringLiteral("installerApplicationIcon"), [](const Settings &s) { return s.installerApplicationIcon(); } },
        { QStringLiteral("installerWindowIcon"), [](const Settings &s) { return s.installerWindowIcon(); } },
        { QStringLiteral("allowSpaceInPath"), [](const Settings &s) { return s.allowSpaceInPath(); } },
        { QStringLiteral("allowNonAsciiCharacters"), [](const Settings &s) { return s.allowNonAsciiCharacters(); } },
        { QStringLiteral("allowRepositoriesForOfflineInstaller"),
          [](const Settings &s) { return s.allowRepositoriesForOfflineInstaller(); } },
        { QStringLiteral("disableAuthorizationFallback"), [](const Settings &s) { return s.disableAuthorizationFallback(); } },
        { QStringLiteral("disableCommandLineInterface"), [](const Settings &s) { return s.disableCommandLineInterface(); } },
        { QStringLiteral("wizardShowPageList"), [](const Settings &s) { return s.wizardShowPageList(); } },
        { QStringLiteral("persistentLocalCache"), [](const Settings &s) { return s.persistentLocalCache(); } },
        { QStringLiteral("supportsModify"), [](const Settings &s) { return s.supportsModify(); } },
        { QStringLiteral("createLocalRepository"), [](const Settings &s) { return s.createLocalRepository(); } },
        { QStringLiteral("installActionColumnVisible"), [](const Settings &s) { return s.installActionColumnVisible(); } },
        { QStringLiteral("dependsOnLocalInstallerBinary"), [](const Settings &s) { return s.dependsOnLocalInstallerBinary(); } },
        { QStringLiteral("repositorySettingsPageVisible"), [](const Settings &s) { return s.repositorySettingsPageVisible(); } },
        { QStringLiteral("saveDefaultRepositories"), [](const Settings &s) { return s.saveDefaultRepositories(); } },
        { QStringLiteral("allowUnstableComponents"), [](const Settings &s) { return s.allowUnstableComponents(); } },
        { QStringLiteral("wizardDefaultWidth"), [](const Settings &s) { return s.wizardDefaultWidth(); } },
        { QStringLiteral("wizardDefaultHeight"), [](const Settings &s) { return s.wizardDefaultHeight(); } },
        { QStringLiteral("wizardMinimumWidth"), [](const Settings &s) { return s.wizardMinimumWidth(); } },
        { QStringLiteral("wizardMinimumHeight"), [](const Settings &s) { return s.wizardMinimumHeight(); } },
        { QStringLiteral("proxyType"), [](const Settings &s) { return int(s.proxyType()); } },
        { QStringLiteral("repositoryCategoryDisplayName"), [](const Settings &s) { return s.repositoryCategoryDisplayName(); } },
        { QStringLiteral("localCacheDir"), [](const Settings &s) { return s.localCacheDir(); } },
        { QStringLiteral("translations"), [](const Settings &s) { return s.translations(); } },
        { QStringLiteral("productImages"), [](const Settings &s) { return s.productImages(); } },
    };
    return table;
}

// The name must be in the table: QHash::value() returns an empty std::function for an unknown key,
// and calling that throws std::bad_function_call.
static int lengthOf(const Settings &settings, const QString &accessor)
{
    return accessors().value(accessor)(settings).toInt();
}

class TstSettings : public QObject
{
    Q_OBJECT

private slots:
    // Each row holds two expectations for one getter: newStore for a default-constructed Settings,
    // minimalFile for a configuration without optional elements. The two differ where reading a
    // file fills in a default, for example "" against "components.xml" for configurationFileName.
    void defaults_data()
    {
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<QVariant>("newStore");
        QTest::addColumn<QVariant>("minimalFile");

        const QString empty;
        QTest::newRow("applicationName") << "applicationName" << QVariant(empty) << QVariant("Product");
        QTest::newRow("title") << "title" << QVariant(empty) << QVariant(empty);
        QTest::newRow("targetDir") << "targetDir" << QVariant(empty) << QVariant(empty);
        QTest::newRow("maintenanceToolName") << "maintenanceToolName" << QVariant(empty) << QVariant("maintenancetool");
        QTest::newRow("maintenanceToolIniFile") << "maintenanceToolIniFile" << QVariant(empty)
                                                << QVariant("maintenancetool.ini");
        // The expected value is the text "true", not a bool, unlike the switches further down.
        QTest::newRow("removeTargetDir") << "removeTargetDir" << QVariant(empty) << QVariant("true");
        QTest::newRow("configurationFileName") << "configurationFileName" << QVariant(empty)
                                               << QVariant("components.xml");
        QTest::newRow("logo") << "logo" << QVariant(empty) << QVariant(empty);
        QTest::newRow("installerApplicationIcon") << "installerApplicationIcon" << QVariant(empty)
                                                  << QVariant(":/installer.png");
        QTest::newRow("installerWindowIcon") << "installerWindowIcon" << QVariant(empty) << QVariant(":/installer.png");
        QTest::newRow("allowSpaceInPath") << "allowSpaceInPath" << QVariant(true) << QVariant(true);
        QTest::newRow("allowNonAsciiCharacters") << "allowNonAsciiCharacters" << QVariant(false) << QVariant(false);
        QTest::newRow("allowRepositoriesForOfflineInstaller") << "allowRepositoriesForOfflineInstaller"
                                                              << QVariant(true) << QVariant(true);
        QTest::newRow("disableAuthorizationFallback") << "disableAuthorizationFallback" << QVariant(false)
                                                      << QVariant(false);
        QTest::newRow("disableCommandLineInterface") << "disableCommandLineInterface" << QVariant(false)
                                                     << QVariant(false);
        QTest::newRow("wizardShowPageList") << "wizardShowPageList" << QVariant(true) << QVariant(true);
        QTest::newRow("persistentLocalCache") << "persistentLocalCache" << QVariant(true) << QVariant(true);
        QTest::newRow("supportsModify") << "supportsModify" << QVariant(true) << QVariant(true);
        QTest::newRow("createLocalRepository") << "createLocalRepository" << QVariant(false) << QVariant(false);
        QTest::newRow("installActionColumnVisible") << "installActionColumnVisible" << QVariant(false)
                                                    << QVariant(false);
        QTest::newRow("dependsOnLocalInstallerBinary") << "dependsOnLocalInstallerBinary" << QVariant(false)
                                                       << QVariant(false);
        QTest::newRow("repositorySettingsPageVisible") << "repositorySettingsPageVisible" << QVariant(true)
                                                       << QVariant(true);
        QTest::newRow("saveDefaultRepositories") << "saveDefaultRepositories" << QVariant(true) << QVariant(true);
        // The default flips: a new store allows unstable components, while a configuration that
        // does not mention them turns them off.
        QTest::newRow("allowUnstableComponents") << "allowUnstableComponents" << QVariant(true) << QVariant(false);
        // This is the only length with a default other than 0. The 800 depends on the page list
        // being shown, see defaultWidthWithoutPageList().
        QTest::newRow("wizardDefaultWidth") << "wizardDefaultWidth" << QVariant(800) << QVariant(800);
        QTest::newRow("wizardDefaultHeight") << "wizardDefaultHeight" << QVariant(0) << QVariant(0);
        QTest::newRow("wizardMinimumWidth") << "wizardMinimumWidth" << QVariant(0) << QVariant(0);
        QTest::newRow("wizardMinimumHeight") << "wizardMinimumHeight" << QVariant(0) << QVariant(0);
        QTest::newRow("proxyType") << "proxyType" << QVariant(int(Settings::NoProxyType))
                                   << QVariant(int(Settings::NoProxyType));
        QTest::newRow("repositoryCategoryDisplayName") << "repositoryCategoryDisplayName" << QVariant("Categories")
                                                       << QVariant("Categories");
        // The last path part differs between a new store and the minimal configuration, but each
        // is compared with fixed text, so it must come out the same on every run. cacheLocation()
        // expects the same two names.
        QTest::newRow("localCacheDir") << "localCacheDir"
                                       << QVariant("ozterra/4ae71336-e44b-39bf-b9d2-752e234818a5")
                                       << QVariant("ozterra/da5aaf4a-ecd9-3e50-9e0d-c6d98b0c234e");
        QTest::newRow("translations") << "translations" << QVariant(QStringList()) << QVariant(QStringList());
        QTest::newRow("productImages") << "productImages" << QVariant(QVariantMap()) << QVariant(QVariantMap());
    }

    void defaults()
    {
        QFETCH(QString, accessor);
        QFETCH(QVariant, newStore);
        QFETCH(QVariant, minimalFile);

        QTemporaryDir dir;
        const Accessor get = accessors().value(accessor);
        // Catches a row whose accessor name is missing from the table before the empty function is
        // called.
        QVERIFY(get);
        QCOMPARE(get(Settings()), newStore);
        QCOMPARE(get(readConfig(dir, QString())), minimalFile);
    }

    // A length is a whole number with an optional px suffix in either case, and blanks around it
    // are ignored. Text that does not fit this gives 0.
    void length_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixels");

        QTest::newRow("plain") << "640" << 640;
        QTest::newRow("px") << "640px" << 640;
        QTest::newRow("upper-case PX") << "640PX" << 640;
        QTest::newRow("blanks around") << "  640 \n" << 640;
        // Negative values pass through; they are not clamped to 0.
        QTest::newRow("negative") << "-20px" << -20;
        // A fraction is rejected as a whole, not cut down to 12.
        QTest::newRow("fraction") << "12.5" << 0;
        QTest::newRow("letters") << "wide" << 0;
        QTest::newRow("points") << "10pt" << 0;
        // One more than the largest 32-bit int, 2147483647. The result is 0, not a value wrapped
        // to negative.
        QTest::newRow("beyond 32 bits") << "2147483648" << 0;
        // For the default width this also shows that an element with unusable text gives 0 and
        // does not fall back to 800.
        QTest::newRow("empty") << "" << 0;
        // Font-based units need a graphical application.
        QTest::newRow("em without a GUI") << "1.5em" << 0;
        QTest::newRow("ex without a GUI") << "2EX" << 0;
    }

    void length()
    {
        QFETCH(QString, text);
        QFETCH(int, pixels);

        QTemporaryDir dir;
        // A single arg() call replaces every %1, so all four elements carry the same text and must
        // obey the same rule.
        const Settings settings = readConfig(dir, QStringLiteral(
            "<WizardDefaultWidth>%1</WizardDefaultWidth><WizardDefaultHeight>%1</WizardDefaultHeight>"
            "<WizardMinimumWidth>%1</WizardMinimumWidth><WizardMinimumHeight>%1</WizardMinimumHeight>\n").arg(text));
        for (const char *accessor : { "wizardDefaultWidth", "wizardDefaultHeight", "wizardMinimumWidth",
                                      "wizardMinimumHeight" }) {
            QCOMPARE(lengthOf(settings, QLatin1String(accessor)), pixels);
        }
    }

    void defaultWidthWithoutPageList()
    {
        // With the page list hidden the width default is 0, where the defaults() rows expect 800
        // with the list shown.
        QTemporaryDir dir;
        QCOMPARE(readConfig(dir, QStringLiteral("<WizardShowPageList>false</WizardShowPageList>\n"))
                     .wizardDefaultWidth(), 0);
    }

    // Only an empty text, "0" and "false" in any letter case count as false in these rows. Other
    // words are true, so "no" and "off" switch the setting on.
    void booleanRule_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("value");

        QTest::newRow("no") << "no" << true;
        QTest::newRow("off") << "off" << true;
        QTest::newRow("yes") << "yes" << true;
        QTest::newRow("False") << "False" << false;
        QTest::newRow("0") << "0" << false;
        // Blanks are not trimmed here, unlike in lengths, so " false" is not recognised as false.
        QTest::newRow("blank before false") << " false" << true;
        // An empty element differs from an absent one: empty gives false, while the default
        // without the element is true.
        QTest::newRow("empty") << "" << false;
    }

    void booleanRule()
    {
        QFETCH(QString, text);
        QFETCH(bool, value);

        QTemporaryDir dir;
        QCOMPARE(readConfig(dir, QStringLiteral("<AllowSpaceInPath>%1</AllowSpaceInPath>\n").arg(text))
                     .allowSpaceInPath(), value);
    }

    // Relative paths are expected under /cfg, while absolute paths, ":/" resources and the
    // installer scheme stay as written. The application icon also gains a .png suffix.
    void pathRule_data()
    {
        QTest::addColumn<QString>("element");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<QString>("path");

        QTest::newRow("relative") << "Logo" << "img/logo.png" << "logo" << "/cfg/img/logo.png";
        QTest::newRow("absolute") << "Logo" << "/abs/logo.png" << "logo" << "/abs/logo.png";
        QTest::newRow("resource") << "Logo" << ":/res/logo.png" << "logo" << ":/res/logo.png";
        QTest::newRow("installer scheme") << "Logo" << "INSTALLER://c/logo.png" << "logo" << "INSTALLER://c/logo.png";
        // Empty text stays empty; joining it to the base would wrongly yield the /cfg directory.
        QTest::newRow("empty") << "Logo" << "" << "logo" << "";
        QTest::newRow("icon suffix, resource") << "InstallerApplicationIcon" << ":/installer"
                                               << "installerApplicationIcon" << ":/installer.png";
        // Both steps apply: "icons/app" is placed under /cfg and then given its suffix, ending as
        // /cfg/icons/app.png.
        QTest::newRow("icon suffix, relative") << "InstallerApplicationIcon" << "icons/app"
                                               << "installerApplicationIcon" << "/cfg/icons/app.png";
        // The window icon is resolved like the others but gets no extra suffix, so w.ico does not
        // become w.ico.png.
        QTest::newRow("window icon keeps its suffix") << "InstallerWindowIcon" << "icons/w.ico"
                                                      << "installerWindowIcon" << "/cfg/icons/w.ico";
    }

    void pathRule()
    {
        QFETCH(QString, element);
        QFETCH(QString, text);
        QFETCH(QString, accessor);
        QFETCH(QString, path);

        QTemporaryDir dir;
        // %1 fills both the opening and the closing tag. The two-argument arg() substitutes in one
        // pass, so a percent sequence inside the text would not be replaced again.
        const Settings settings = readConfig(dir, QStringLiteral("<%1>%2</%1>\n").arg(element, text));
        QCOMPARE(accessors().value(accessor)(settings).toString(), path);
    }

    void copyOnWrite()
    {
        QTemporaryDir dir;
        const Settings original = readConfig(dir, QString());
        // Both objects may share data until the first setter runs on the copy. Each setter must
        // then leave the original as it was, including the replacement flag set along with the
        // temporary repositories.
        Settings copy = original;
        copy.setLocalCachePath(QStringLiteral("/elsewhere"));
        copy.setAllowUnstableComponents(true);
        copy.setTemporaryRepositories({ Repository(QUrl(QStringLiteral("http://t/r")), false) }, true);

        QCOMPARE(copy.localCachePath(), QStringLiteral("/elsewhere"));
        QVERIFY(copy.allowUnstableComponents());
        QVERIFY(original.localCachePath() != QStringLiteral("/elsewhere"));
        QVERIFY(!original.allowUnstableComponents());
        QVERIFY(original.temporaryRepositories().isEmpty());
        QVERIFY(!original.hasReplacementRepos());
    }

    void valueLookup()
    {
        const Settings settings;
        // For an unknown key the caller's fallback comes back unchanged; without one the result is
        // an invalid QVariant, which can be told apart from a stored value.
        QCOMPARE(settings.value(QStringLiteral("Missing"), 5), QVariant(5));
        QVERIFY(!settings.value(QStringLiteral("Missing")).isValid());
        QCOMPARE(settings.values(QStringLiteral("Missing"), { 1, 2 }), QVariantList({ 1, 2 }));
        QVERIFY(!settings.containsValue(QStringLiteral("Missing")));
    }

    void cacheLocation()
    {
        // The base directory depends on the platform and user, so it is asked from Qt instead of
        // being written into the expected paths.
        const QString genericCache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        Settings settings;
        QCOMPARE(settings.localCachePath(),
                 genericCache + QStringLiteral("/ozterra/4ae71336-e44b-39bf-b9d2-752e234818a5"));
        // setLocalCacheDir() takes a name below the generic cache directory, whereas
        // setLocalCachePath() further down sets the full path and overrides that base.
        settings.setLocalCacheDir(QStringLiteral("vendor/product"));
        QCOMPARE(settings.localCachePath(), genericCache + QStringLiteral("/vendor/product"));
        settings.setLocalCachePath(QStringLiteral("/var/cache/product"));
        QCOMPARE(settings.localCachePath(), QStringLiteral("/var/cache/product"));

        // An empty name never points the cache at the shared location itself.
        QTemporaryDir dir;
        // The element is present but empty, and the result equals the minimalFile default of
        // localCacheDir, so empty is treated like absent.
        QCOMPARE(readConfig(dir, QStringLiteral("<LocalCacheDir></LocalCacheDir>\n")).localCachePath(),
                 genericCache + QStringLiteral("/ozterra/da5aaf4a-ecd9-3e50-9e0d-c6d98b0c234e"));
    }

    void runTimeSettings()
    {
        Settings settings;
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example"), 3128);
        settings.setProxyType(Settings::ManualProxyType);
        settings.setHttpProxy(proxy);
        // These three switches default to true, so setting them to false proves that the setters
        // take effect.
        settings.setRepositorySettingsPageVisible(false);
        settings.setPersistentLocalCache(false);
        settings.setSaveDefaultRepositories(false);
        settings.setRepositoryCategoryDisplayName(QStringLiteral("Sources"));

        QCOMPARE(settings.proxyType(), Settings::ManualProxyType);
        QCOMPARE(settings.httpProxy(), proxy);
        // The HTTP and FTP proxies are separate: setting one leaves the other default-constructed.
        QCOMPARE(settings.ftpProxy(), QNetworkProxy());
        QVERIFY(!settings.repositorySettingsPageVisible());
        QVERIFY(!settings.persistentLocalCache());
        QVERIFY(!settings.saveDefaultRepositories());
        QCOMPARE(settings.repositoryCategoryDisplayName(), QStringLiteral("Sources"));

        // Setting an empty name restores the default label, so the getter does not return an empty
        // text.
        settings.setRepositoryCategoryDisplayName(QString());
        QCOMPARE(settings.repositoryCategoryDisplayName(), QStringLiteral("Categories"));
    }
};

// As the class uses Q_OBJECT in a .cpp file, its moc output has to be included below, after the
// class definition.
KARVO_TEST(TstSettings)
#include "tst_settings.moc"
