// Settings store and its accessors.
#include "settings.h"
#include "settings_p.h"

#include <common/messageboxhandler.h>

#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QUuid>

#include <climits>
#include <cmath>

namespace Karvo {

// Resource and "installer://" paths count as absolute.
static bool isAbsolutePath(const QString &path)
{
    return path.startsWith(QLatin1Char(':'))
        || path.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive)
        || QDir::isAbsolutePath(path);
}

// The suffix is joined on before the path is judged, and an empty value gives a null string rather
// than the bare prefix directory. With the prefix "/opt/app", the value "logo.png" becomes
// "/opt/app/logo.png", while ":/logo.png" comes back unchanged.
QString Settings::Private::absolutePathFromKey(const QString &key, const QString &suffix) const
{
    const QString value = data.value(key).toString();
    if (value.isEmpty())
        return QString();
    const QString path = value + suffix;
    if (isAbsolutePath(path))
        return path;
    return data.value(scPrefix).toString() + QLatin1Char('/') + path;
}

// The fallback applies only when the key is missing. A value that is present goes through
// QVariant::toBool(): for text, an empty string, "0" and "false" in any letter case read as false
// and everything else as true, so "no" reads as true.
bool Settings::Private::boolValue(const QString &key, bool fallback) const
{
    return data.value(key, fallback).toBool();
}

// The length rule: a pixel count ("640", "640px"), or a multiple of the
// application font's height ("em") or x-height ("ex").
static int fontLength(const QString &number, qreal (QFontMetricsF::*metric)() const)
{
    // QFontMetricsF needs a GUI application. Under a plain QCoreApplication a font-based length
    // therefore gives 0 instead of touching the font system.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return 0;
    // With a font height of 16.5, "2em" gives 33. Text that is not a number converts to 0 and so
    // gives 0.
    const double length = std::round(number.toDouble() * (QFontMetricsF(QGuiApplication::font()).*metric)());
    // Written as a negated range test so that NaN, which fails both comparisons, is turned away
    // too. Converting NaN or an out-of-range double to int would be undefined behaviour.
    if (!(length >= double(INT_MIN) && length <= double(INT_MAX)))
        return 0;
    return int(length);
}

// The last two letters, in any case, decide the unit, and a value without a unit is taken as
// pixels. "640px" loses its unit and gives 640; "12.5px" leaves "12.5", which toInt() cannot read,
// and gives 0. A missing value arrives as empty text and gives 0 as well.
static int lengthToInt(const QVariant &variant)
{
    QString length = variant.toString().trimmed();
    if (length.endsWith(QLatin1String("em"), Qt::CaseInsensitive))
        return fontLength(length.chopped(2), &QFontMetricsF::height);
    if (length.endsWith(QLatin1String("ex"), Qt::CaseInsensitive))
        return fontLength(length.chopped(2), &QFontMetricsF::xHeight);
    if (length.endsWith(QLatin1String("px"), Qt::CaseInsensitive))
        length.chop(2);
    return length.toInt();
}

// Starts with an empty store, so the getters give their fallbacks or empty values until something
// is stored.
Settings::Settings()
    : d(new Private)
{
}

// Defaulted here and not in the header, because QSharedDataPointer needs the complete Private type
// to copy or release it.
Settings::~Settings() = default;
Settings::Settings(const Settings &other) = default;
Settings &Settings::operator=(const Settings &other) = default;

bool Settings::containsValue(const QString &key) const
{
    // True also for a key whose stored value is empty.
    return d->data.contains(key);
}

// A key can hold several values, and this returns the one inserted last. The default is used only
// when the key is absent, not when its value is empty.
QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    return d->data.value(key, defaultValue);
}

// QMultiHash lists the values of a key with the latest insertion first, so a caller that needs the
// order of insertion has to reverse the list. The defaults come back only when the key has no
// value at all.
QVariantList Settings::values(const QString &key, const QVariantList &defaultValues) const
{
    const QVariantList list = d->data.values(key);
    return list.isEmpty() ? defaultValues : list;
}

// This name also seeds the default directory in localCacheDir(), so changing it moves the default
// cache.
QString Settings::applicationName() const
{
    return d->data.value(scName).toString();
}

QString Settings::version() const
{
    return d->data.value(scVersion).toString();
}

QString Settings::title() const
{
    return d->data.value(QStringLiteral("Title")).toString();
}

QString Settings::publisher() const
{
    return d->data.value(QStringLiteral("Publisher")).toString();
}

QString Settings::url() const
{
    return d->data.value(QStringLiteral("ProductUrl")).toString();
}

QString Settings::targetDir() const
{
    return d->data.value(QStringLiteral("TargetDir")).toString();
}

QString Settings::adminTargetDir() const
{
    return d->data.value(QStringLiteral("AdminTargetDir")).toString();
}

QString Settings::startMenuDir() const
{
    return d->data.value(QStringLiteral("StartMenuDir")).toString();
}

QString Settings::maintenanceToolName() const
{
    return d->data.value(scMaintenanceToolName).toString();
}

QString Settings::maintenanceToolIniFile() const
{
    return d->data.value(scMaintenanceToolIniFile).toString();
}

QString Settings::maintenanceToolAlias() const
{
    return d->data.value(QStringLiteral("MaintenanceToolAlias")).toString();
}

QString Settings::removeTargetDir() const
{
    return d->data.value(scRemoveTargetDir).toString();
}

QString Settings::runProgram() const
{
    return d->data.value(QStringLiteral("RunProgram")).toString();
}

QString Settings::runProgramDescription() const
{
    return d->data.value(QStringLiteral("RunProgramDescription")).toString();
}

QString Settings::wizardStyle() const
{
    return d->data.value(QStringLiteral("WizardStyle")).toString();
}

QString Settings::titleColor() const
{
    return d->data.value(QStringLiteral("TitleColor")).toString();
}

QString Settings::configurationFileName() const
{
    return d->data.value(scTargetConfigurationFile).toString();
}

QString Settings::controlScript() const
{
    return d->data.value(QStringLiteral("ControlScript")).toString();
}

// Empty when nothing is configured; a relative path is resolved against the stored prefix. The
// path getters below work the same way.
QString Settings::logo() const
{
    return d->absolutePathFromKey(QStringLiteral("Logo"));
}

QString Settings::watermark() const
{
    return d->absolutePathFromKey(QStringLiteral("Watermark"));
}

QString Settings::banner() const
{
    return d->absolutePathFromKey(QStringLiteral("Banner"));
}

QString Settings::background() const
{
    return d->absolutePathFromKey(QStringLiteral("Background"));
}

QString Settings::pageListPixmap() const
{
    return d->absolutePathFromKey(QStringLiteral("PageListPixmap"));
}

QString Settings::styleSheet() const
{
    return d->absolutePathFromKey(QStringLiteral("StyleSheet"));
}

QString Settings::aliasDefinitionsFile() const
{
    return d->absolutePathFromKey(QStringLiteral("AliasDefinitionsFile"));
}

// The configured value is a path without its extension, as the suffix is appended in any case.
// With the prefix "/opt/app", "icons/app" gives "/opt/app/icons/app.png".
QString Settings::installerApplicationIcon() const
{
    return d->absolutePathFromKey(scInstallerApplicationIcon, systemIconSuffix());
}

// No suffix is added here, so unlike the application icon the configured value must carry its own
// extension.
QString Settings::installerWindowIcon() const
{
    return d->absolutePathFromKey(scInstallerWindowIcon);
}

QString Settings::systemIconSuffix()
{
    return QStringLiteral(".png");
}

bool Settings::allowSpaceInPath() const
{
    return d->boolValue(QStringLiteral("AllowSpaceInPath"), true);
}

bool Settings::allowNonAsciiCharacters() const
{
    return d->boolValue(QStringLiteral("AllowNonAsciiCharacters"), false);
}

bool Settings::allowRepositoriesForOfflineInstaller() const
{
    return d->boolValue(QStringLiteral("AllowRepositoriesForOfflineInstaller"), true);
}

bool Settings::disableAuthorizationFallback() const
{
    return d->boolValue(QStringLiteral("DisableAuthorizationFallback"), false);
}

bool Settings::disableCommandLineInterface() const
{
    return d->boolValue(QStringLiteral("DisableCommandLineInterface"), false);
}

// The result also picks the fallback in wizardDefaultWidth().
bool Settings::wizardShowPageList() const
{
    return d->boolValue(scWizardShowPageList, true);
}

bool Settings::createLocalRepository() const
{
    return d->boolValue(scCreateLocalRepository, false);
}

bool Settings::installActionColumnVisible() const
{
    return d->boolValue(scInstallActionColumnVisible, false);
}

bool Settings::dependsOnLocalInstallerBinary() const
{
    return d->boolValue(scDependsOnLocalInstallerBinary, false);
}

bool Settings::repositorySettingsPageVisible() const
{
    return d->boolValue(scRepositorySettingsPageVisible, true);
}

void Settings::setRepositorySettingsPageVisible(bool visible)
{
    // On a QMultiHash, replace() overwrites the latest value of the key, while insert() would put
    // a second one beside it. Going through the non-const pointer also detaches this object from
    // copies that share the store, so they keep the old value.
    d->data.replace(scRepositorySettingsPageVisible, visible);
}

bool Settings::persistentLocalCache() const
{
    return d->boolValue(QStringLiteral("PersistentLocalCache"), true);
}

void Settings::setPersistentLocalCache(bool persistent)
{
    d->data.replace(QStringLiteral("PersistentLocalCache"), persistent);
}

bool Settings::supportsModify() const
{
    return d->boolValue(QStringLiteral("SupportsModify"), true);
}

bool Settings::allowUnstableComponents() const
{
    return d->boolValue(scAllowUnstableComponents, true);
}

void Settings::setAllowUnstableComponents(bool allow)
{
    d->data.replace(scAllowUnstableComponents, allow);
}

bool Settings::saveDefaultRepositories() const
{
    return d->boolValue(scSaveDefaultRepositories, true);
}

void Settings::setSaveDefaultRepositories(bool save)
{
    d->data.replace(scSaveDefaultRepositories, save);
}

// Without a configured width the result is 800 when the page list is shown and 0 when it is
// hidden. A configured width follows the length rule, so "50em" varies with the application font.
int Settings::wizardDefaultWidth() const
{
    return lengthToInt(d->data.value(QStringLiteral("WizardDefaultWidth"), wizardShowPageList() ? 800 : 0));
}

// Gives 0 when nothing is configured, because a missing value converts to empty text. The two
// minimum sizes below do the same.
int Settings::wizardDefaultHeight() const
{
    return lengthToInt(d->data.value(QStringLiteral("WizardDefaultHeight")));
}

int Settings::wizardMinimumWidth() const
{
    return lengthToInt(d->data.value(QStringLiteral("WizardMinimumWidth")));
}

int Settings::wizardMinimumHeight() const
{
    return lengthToInt(d->data.value(QStringLiteral("WizardMinimumHeight")));
}

QMap<QString, QVariant> Settings::productImages() const
{
    return d->data.value(scProductImages).toMap();
}

void Settings::setProductImages(const QMap<QString, QVariant> &images)
{
    d->data.insert(scProductImages, images);
}

QStringList Settings::runProgramArguments() const
{
    return d->data.value(scRunProgramArguments).toStringList();
}

void Settings::setRunProgramArguments(const QStringList &arguments)
{
    d->data.replace(scRunProgramArguments, arguments);
}

QStringList Settings::translations() const
{
    return d->data.value(scTranslations).toStringList();
}

void Settings::setTranslations(const QStringList &translations)
{
    d->data.replace(scTranslations, translations);
}

// An empty directory name would put the cache straight into the generic
// cache location, shared with every other program.
QString Settings::localCacheDir() const
{
    const QString dir = d->data.value(QStringLiteral("LocalCacheDir")).toString();
    if (!dir.isEmpty())
        return dir;
    // A version 3 UUID is computed from the bytes of the name, so the same application finds the
    // same directory on each run. It also keeps characters of the name that a file system may
    // refuse out of the path.
    const QUuid uuid = QUuid::createUuidV3(QUuid(), applicationName().toUtf8());
    return QStringLiteral("ozterra/") + uuid.toString(QUuid::WithoutBraces);
}

void Settings::setLocalCacheDir(const QString &dir)
{
    d->data.replace(QStringLiteral("LocalCacheDir"), dir);
}

// A full path stored under its own key wins, and localCacheDir() is then not consulted. Otherwise
// the directory name goes below the user's generic cache location.
QString Settings::localCachePath() const
{
    const QString path = d->data.value(QStringLiteral("LocalCachePath")).toString();
    if (!path.isEmpty())
        return path;
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QLatin1Char('/') + localCacheDir();
}

void Settings::setLocalCachePath(const QString &path)
{
    d->data.replace(QStringLiteral("LocalCachePath"), path);
}

Settings::ProxyType Settings::proxyType() const
{
    // The enumerator is kept as a plain int. Text that is not a number converts to 0, which is
    // NoProxyType, the same as for a missing key.
    return ProxyType(d->data.value(QStringLiteral("ProxyType"), int(NoProxyType)).toInt());
}

void Settings::setProxyType(ProxyType type)
{
    d->data.replace(QStringLiteral("ProxyType"), int(type));
}

// Without a stored proxy this is a default-constructed QNetworkProxy, whose type is DefaultProxy
// and not NoProxy.
QNetworkProxy Settings::httpProxy() const
{
    return d->data.value(QStringLiteral("HttpProxy")).value<QNetworkProxy>();
}

void Settings::setHttpProxy(const QNetworkProxy &proxy)
{
    // The password is handed to the message box handler before the proxy enters the store, so that
    // no proxy set here is readable while its password is still unregistered.
    MessageBoxHandler::addSecret(proxy.password());
    d->data.replace(QStringLiteral("HttpProxy"), QVariant::fromValue(proxy));
}

QNetworkProxy Settings::ftpProxy() const
{
    return d->data.value(QStringLiteral("FtpProxy")).value<QNetworkProxy>();
}

void Settings::setFtpProxy(const QNetworkProxy &proxy)
{
    // Same order as in setHttpProxy(): register the password, then store.
    MessageBoxHandler::addSecret(proxy.password());
    d->data.replace(QStringLiteral("FtpProxy"), QVariant::fromValue(proxy));
}

} // namespace Karvo
