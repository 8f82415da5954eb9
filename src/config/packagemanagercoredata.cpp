/*
 * Holds the named values of a run and replaces "@Name@" placeholders in text and bytes with them.
 * The main constructor fills the variables in a fixed order: the caller's own first, then
 * predefined ones, then those taken from the configuration, which may refer to earlier ones. A
 * lookup tries the variables before the settings; the target directory has its own path, which
 * expands and cleans it. Replacement uses that lookup for each name, and the target directory uses
 * replacement in turn, with a flag that stops the circle.
 */
#include "packagemanagercoredata.h"

#include <common/version.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Karvo {

static const QString scTargetDir = QStringLiteral("TargetDir");

static QString configurationPath()
{
    return QStringLiteral(":/metadata/installer-config/config.xml");
}

// One pass from left to right. Inserted values are not scanned again; a
// placeholder that resolves to nothing leaves the whole input unchanged.
template <typename Text, typename Lookup>
static Text replacePlaceholders(const Text &input, typename Text::value_type at, Lookup lookup)
{
    // "a@X@b@Y" with X set to "1" gives "a1b@Y": after the pair, pos is 4, and the last "@" has no
    // partner, so the rest from there is copied as it stands.
    Text result;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype start = input.indexOf(at, pos);
        if (start < 0)
            break;
        const qsizetype end = input.indexOf(at, start + 1);
        if (end < 0)
            break;
        result += input.mid(pos, start - pos);
        const Text value = lookup(input.mid(start + 1, end - start - 1));
        // Plain text with two "@" signs, as in "a@b, c@d", survives this way when "b, c" resolves
        // to nothing. In return, placeholders already resolved in the same input stay unreplaced
        // too.
        if (value.isEmpty())
            return input;
        result += value;
        pos = end + 1;
    }
    result += input.mid(pos);
    return result;
}

PackageManagerCoreData::PackageManagerCoreData()
    : m_settingsFilePath(configurationPath())
{
}

PackageManagerCoreData::PackageManagerCoreData(const QHash<QString, QString> &variables, bool isInstaller)
    : m_settingsFilePath(configurationPath())
{
    // The caller's variables go in first, because addNewVariable() keeps what is there; this lets
    // them override every predefined value below.
    setUserDefinedVariables(variables);
    addDynamicPredefinedVariables();

    addNewVariable(QStringLiteral("InstallerDirPath"), QCoreApplication::applicationDirPath());
    addNewVariable(QStringLiteral("InstallerFilePath"), QCoreApplication::applicationFilePath());
    addNewVariable(QStringLiteral("os"), QStringLiteral("linux"));

    // From here on replaceVariables() can also fall back on the settings. An Error from reading
    // them leaves the constructor, so no half-filled object remains.
    m_settings = Settings::fromFileAndPrefix(m_settingsFilePath, QFileInfo(m_settingsFilePath).absolutePath(),
                                             Settings::LenientParsing);

    // Order matters: a title "@ProductName@ @ProductVersion@" with the name Foo and the version
    // 1.2 becomes "Foo 1.2" because both variables are added before it.
    addNewVariable(QStringLiteral("ProductName"), m_settings.applicationName());
    addNewVariable(QStringLiteral("ProductVersion"), replaceVariables(m_settings.version()));
    addNewVariable(QStringLiteral("Title"), replaceVariables(m_settings.title()));
    addNewVariable(QStringLiteral("Publisher"), m_settings.publisher());
    addNewVariable(QStringLiteral("Url"), m_settings.url());
    addNewVariable(QStringLiteral("Logo"), m_settings.logo());
    addNewVariable(QStringLiteral("Watermark"), m_settings.watermark());
    addNewVariable(QStringLiteral("Banner"), m_settings.banner());
    addNewVariable(QStringLiteral("PageListPixmap"), m_settings.pageListPixmap());
    const QString description = m_settings.runProgramDescription();
    if (!description.isEmpty())
        addNewVariable(QStringLiteral("RunProgramDescription"), description);

    if (isInstaller) {
        addNewVariable(scTargetDir, replaceVariables(m_settings.targetDir()));
        addNewVariable(QStringLiteral("TargetConfigurationFile"), m_settings.configurationFileName());
        addNewVariable(QStringLiteral("StartMenuDir"), replaceVariables(m_settings.startMenuDir()));
    } else {
        // The maintenance tool lies directly in the target directory.
        addNewVariable(scTargetDir, QFileInfo(QCoreApplication::applicationDirPath()).absoluteFilePath());
    }
    addNewVariable(QStringLiteral("RemoveTargetDir"), replaceVariables(m_settings.removeTargetDir()));
}

void PackageManagerCoreData::clear()
{
    m_variables.clear();
    m_settings = Settings();
}

void PackageManagerCoreData::setUserDefinedVariables(const QHash<QString, QString> &variables)
{
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        m_variables.insert(it.key(), it.value());
}

void PackageManagerCoreData::addDynamicPredefinedVariables()
{
    addNewVariable(QStringLiteral("rootDir"), QDir::rootPath());
    addNewVariable(QStringLiteral("homeDir"), QDir::homePath());
    addNewVariable(QStringLiteral("RootDir"), QDir::rootPath());
    addNewVariable(QStringLiteral("HomeDir"), QDir::homePath());

    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    // value() gives an empty string past the end of the list. With a single location all four
    // variables below get that one; with none, all are empty.
    const QString userLocation = locations.value(0);
    QString location = locations.value(1);
    if (location.isEmpty())
        location = userLocation;
    addNewVariable(QStringLiteral("ApplicationsDir"), location);
    addNewVariable(QStringLiteral("ApplicationsDirUser"), userLocation);
    addNewVariable(QStringLiteral("ApplicationsDirX86"), location);
    addNewVariable(QStringLiteral("ApplicationsDirX64"), location);

    addNewVariable(QStringLiteral("FrameworkVersion"), scFrameworkVersion);
    addNewVariable(QStringLiteral("QVR_VERSION_STR"), scFrameworkVersion);
}

void PackageManagerCoreData::addNewVariable(const QString &key, const QString &value)
{
    // An empty value counts as present, too, and is not replaced.
    if (!m_variables.contains(key))
        m_variables.insert(key, value);
}

Settings &PackageManagerCoreData::settings()
{
    return m_settings;
}

const Settings &PackageManagerCoreData::settings() const
{
    return m_settings;
}

QString PackageManagerCoreData::settingsFilePath() const
{
    return m_settingsFilePath;
}

QStringList PackageManagerCoreData::keys() const
{
    return m_variables.keys();
}

bool PackageManagerCoreData::contains(const QString &key) const
{
    // Covers the settings as well, so a key can be contained here and still be missing from
    // keys().
    return m_variables.contains(key) || m_settings.containsValue(key);
}

bool PackageManagerCoreData::setValue(const QString &key, const QString &value)
{
    // Only variables are compared: a first assignment returns true even if the settings already
    // hold the same value.
    const auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd() && it.value() == value)
        return false;
    m_variables.insert(key, value);
    return true;
}

QVariant PackageManagerCoreData::value(const QString &key, const QVariant &defaultValue,
                                       const QSettings::Format &format) const
{
    Q_UNUSED(format)
    if (key == scTargetDir)
        return targetDir(defaultValue);

    // A variable hides the setting of the same name even when it is empty. For the target
    // directory, handled above, an empty one falls through to the setting.
    const auto it = m_variables.constFind(key);
    if (it != m_variables.constEnd())
        return it.value();
    return m_settings.value(key, defaultValue);
}

QString PackageManagerCoreData::key(const QString &value) const
{
    return m_variables.key(value);
}

QString PackageManagerCoreData::replaceVariables(const QString &text) const
{
    return replace(text, true);
}

QByteArray PackageManagerCoreData::replaceVariables(const QByteArray &bytes) const
{
    // Names and values pass through the local 8-bit encoding, while bytes outside placeholders are
    // copied unchanged.
    return replacePlaceholders(bytes, '@', [this](const QByteArray &name) {
        return value(QString::fromLocal8Bit(name)).toString().toLocal8Bit();
    });
}

// The configured target directory may hold placeholders itself; one naming
// the target directory again counts as unresolved, so lookup ends. Every
// reader gets the same cleaned path, whatever set it.
QString PackageManagerCoreData::targetDir(const QVariant &defaultValue) const
{
    QString dir = m_variables.value(scTargetDir);
    if (dir.isEmpty())
        dir = replace(m_settings.value(scTargetDir, defaultValue).toString(), false);
    // "~/apps/../x/" becomes "/home/u/x" when home is "/home/u": expanded here, cleaned below. A
    // bare "~" is not expanded.
    if (dir.startsWith(QLatin1String("~/")))
        dir = QDir::home().absoluteFilePath(dir.mid(2));
    return QDir::cleanPath(dir);
}

QString PackageManagerCoreData::replace(const QString &text, bool resolveTargetDir) const
{
    return replacePlaceholders(text, QLatin1Char('@'), [this, resolveTargetDir](const QString &name) {
        // An empty result makes replacePlaceholders() return the whole text, which ends the chain
        // from targetDir() through replace() and value() back to targetDir().
        if (!resolveTargetDir && name == scTargetDir)
            return QString();
        return value(name).toString();
    });
}

} // namespace Karvo
