#include "settings.h"

#include <common/errors.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>
#include <QXmlStreamReader>

#include <climits>
#include <cmath>

namespace Karvo {

static const QString scPrefix = QStringLiteral("Prefix");
static const QString scName = QStringLiteral("Name");
static const QString scVersion = QStringLiteral("Version");
static const QString scInstallerApplicationIcon = QStringLiteral("InstallerApplicationIcon");
static const QString scInstallerWindowIcon = QStringLiteral("InstallerWindowIcon");
static const QString scRemoveTargetDir = QStringLiteral("RemoveTargetDir");
static const QString scMaintenanceToolName = QStringLiteral("MaintenanceToolName");
static const QString scMaintenanceToolIniFile = QStringLiteral("MaintenanceToolIniFile");
static const QString scTargetConfigurationFile = QStringLiteral("TargetConfigurationFile");
static const QString scDependsOnLocalInstallerBinary = QStringLiteral("DependsOnLocalInstallerBinary");
static const QString scRepositorySettingsPageVisible = QStringLiteral("RepositorySettingsPageVisible");
static const QString scCreateLocalRepository = QStringLiteral("CreateLocalRepository");
static const QString scInstallActionColumnVisible = QStringLiteral("InstallActionColumnVisible");
static const QString scAllowUnstableComponents = QStringLiteral("AllowUnstableComponents");
static const QString scSaveDefaultRepositories = QStringLiteral("SaveDefaultRepositories");
static const QString scWizardShowPageList = QStringLiteral("WizardShowPageList");
static const QString scTranslations = QStringLiteral("Translations");
static const QString scRunProgramArguments = QStringLiteral("RunProgramArguments");
static const QString scProductImages = QStringLiteral("ProductImages");
static const QString scRemoteRepositories = QStringLiteral("RemoteRepositories");
static const QString scRepositoryCategories = QStringLiteral("RepositoryCategories");
static const QString scRepositoryCategoryDisplayName = QStringLiteral("RepositoryCategoryDisplayName");
static const QString scRepositories = QStringLiteral("Repositories");
static const QString scUserRepositories = QStringLiteral("UserRepositories");
static const QString scTemporaryRepositories = QStringLiteral("TemporaryRepositories");
static const QString scDisplayName = QStringLiteral("DisplayName");

static const QStringList &knownElements()
{
    static const QStringList elements = {
        scName, scVersion, QStringLiteral("Title"), QStringLiteral("Publisher"),
        QStringLiteral("ProductUrl"), QStringLiteral("TargetDir"), QStringLiteral("AdminTargetDir"),
        scInstallerApplicationIcon, scInstallerWindowIcon, QStringLiteral("Logo"),
        QStringLiteral("Watermark"), QStringLiteral("Banner"), QStringLiteral("Background"),
        QStringLiteral("PageListPixmap"), QStringLiteral("AliasDefinitionsFile"),
        QStringLiteral("StartMenuDir"), scMaintenanceToolName, scMaintenanceToolIniFile,
        QStringLiteral("MaintenanceToolAlias"), scRemoveTargetDir, QStringLiteral("LocalCacheDir"),
        QStringLiteral("PersistentLocalCache"), QStringLiteral("RunProgram"), scRunProgramArguments,
        QStringLiteral("RunProgramDescription"), scDependsOnLocalInstallerBinary,
        QStringLiteral("AllowSpaceInPath"), QStringLiteral("AllowNonAsciiCharacters"),
        QStringLiteral("AllowRepositoriesForOfflineInstaller"),
        QStringLiteral("DisableAuthorizationFallback"), QStringLiteral("DisableCommandLineInterface"),
        QStringLiteral("WizardStyle"), QStringLiteral("StyleSheet"), QStringLiteral("TitleColor"),
        QStringLiteral("WizardDefaultWidth"), QStringLiteral("WizardDefaultHeight"),
        QStringLiteral("WizardMinimumWidth"), QStringLiteral("WizardMinimumHeight"),
        scWizardShowPageList, scProductImages, scRepositorySettingsPageVisible,
        scTargetConfigurationFile, scRemoteRepositories, scTranslations,
        QStringLiteral("UrlQueryString"), QStringLiteral("ControlScript"), scCreateLocalRepository,
        scInstallActionColumnVisible, QStringLiteral("SupportsModify"), scAllowUnstableComponents,
        scSaveDefaultRepositories, scRepositoryCategories
    };
    return elements;
}

// Reading config.xml

// Under strict parsing a problem becomes the reader's error and ends the
// read; under lenient parsing it is only logged.
static void raiseError(QXmlStreamReader &reader, const QString &error, Settings::ParseMode parseMode)
{
    if (parseMode == Settings::StrictParsing) {
        reader.raiseError(error);
        return;
    }
    const QFile *file = qobject_cast<const QFile *>(reader.device());
    qCWarning(lcInstallerInstallLog).noquote()
        << QStringLiteral("Ignoring following settings reader error in %1, line %2, column %3: %4")
               .arg(file ? file->fileName() : QString(), QString::number(reader.lineNumber()),
                    QString::number(reader.columnNumber()), error);
}

static void reportUnexpectedElement(QXmlStreamReader &reader, Settings::ParseMode parseMode)
{
    raiseError(reader, QStringLiteral("Unexpected element \"%1\".").arg(reader.name()), parseMode);
}

static void reportAttributes(QXmlStreamReader &reader, Settings::ParseMode parseMode)
{
    if (!reader.attributes().isEmpty()) {
        raiseError(reader, QStringLiteral("Unexpected attribute for element \"%1\".").arg(reader.name()),
                   parseMode);
    }
}

static QString readPlainText(QXmlStreamReader &reader)
{
    return reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
}

// Reads a list given as blank-separated words, as item elements, or both.
// The first unexpected child ends the list and the rest of it is skipped.
static QStringList readArgumentAttributes(QXmlStreamReader &reader, Settings::ParseMode parseMode,
                                          const QString &itemName)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QStringList entries;
    for (;;) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
            if (!reader.isWhitespace())
                entries.append(reader.text().toString().split(whitespace, Qt::SkipEmptyParts));
            break;
        case QXmlStreamReader::StartElement:
            if (reader.attributes().isEmpty() && reader.name() == itemName) {
                entries.append(readPlainText(reader));
                break;
            }
            if (reader.attributes().isEmpty())
                reportUnexpectedElement(reader, parseMode);
            else
                reportAttributes(reader, parseMode);
            reader.skipCurrentElement(); // the child
            reader.skipCurrentElement(); // the rest of the list
            return entries;
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::EndDocument:
        case QXmlStreamReader::Invalid:
            return entries;
        default:
            break;
        }
    }
}

static QMap<QString, QVariant> readProductImages(QXmlStreamReader &reader)
{
    QMap<QString, QVariant> images;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("ProductImage")) {
            reader.skipCurrentElement();
            continue;
        }
        QString image;
        QString url;
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("Image"))
                image = readPlainText(reader);
            else if (reader.name() == QLatin1String("Url"))
                url = readPlainText(reader);
            else
                reader.skipCurrentElement();
        }
        images.insert(image, url);
    }
    return images;
}

static bool readEnabled(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok && value != 0;
}

static Repository readRepository(QXmlStreamReader &reader, Settings::ParseMode parseMode)
{
    Repository repository(QUrl(), true, false);
    while (reader.readNextStartElement()) {
        reportAttributes(reader, parseMode);
        const QStringView name = reader.name();
        if (name == QLatin1String("Url"))
            repository.setUrl(QUrl(readPlainText(reader), QUrl::TolerantMode));
        else if (name == QLatin1String("Username"))
            repository.setUsername(readPlainText(reader));
        else if (name == QLatin1String("Password"))
            repository.setPassword(readPlainText(reader));
        else if (name == scDisplayName)
            repository.setDisplayName(readPlainText(reader));
        else if (name == QLatin1String("Enabled"))
            repository.setEnabled(readEnabled(readPlainText(reader)));
        else {
            reportUnexpectedElement(reader, parseMode);
            reader.skipCurrentElement();
        }
    }
    return repository;
}

// Reads the repositories of a "RemoteRepositories" element. Inside a
// repository category, the category's own elements go to \a category;
// elsewhere they have no destination and are passed over.
static QSet<Repository> readRepositories(QXmlStreamReader &reader, Settings::ParseMode parseMode,
                                         RepositoryCategory *category)
{
    QSet<Repository> repositories;
    while (reader.readNextStartElement()) {
        reportAttributes(reader, parseMode);
        const QStringView name = reader.name();
        if (name == QLatin1String("Repository")) {
            Repository repository = readRepository(reader, parseMode);
            if (category && !category->displayname().isEmpty())
                repository.setCategoryName(category->displayname());
            repositories.insert(repository);
        } else if (name == scDisplayName) {
            const QString text = readPlainText(reader);
            if (category)
                category->setDisplayName(text);
        } else if (name == QLatin1String("Tooltip")) {
            const QString text = readPlainText(reader);
            if (category)
                category->setTooltip(text);
        } else if (name == QLatin1String("Preselected")) {
            const QString text = readPlainText(reader);
            if (category)
                category->setEnabled(text == QLatin1String("true"));
        } else {
            reportUnexpectedElement(reader, parseMode);
            reader.skipCurrentElement();
        }
    }
    return repositories;
}

static void readRepositoryCategories(QXmlStreamReader &reader, Settings::ParseMode parseMode,
                                     Settings *settings)
{
    QSet<RepositoryCategory> categories;
    QString title;
    while (reader.readNextStartElement()) {
        if (reader.name() == scRemoteRepositories) {
            RepositoryCategory category;
            const QSet<Repository> repositories = readRepositories(reader, parseMode, &category);
            category.setRepositories(repositories, false);
            categories.insert(category);
        } else if (reader.name() == QLatin1String("RepositoryCategoryDisplayname")) {
            title = readPlainText(reader);
        } else {
            reader.skipCurrentElement();
        }
    }
    settings->addRepositoryCategories(categories);
    if (!title.isEmpty())
        settings->setRepositoryCategoryDisplayName(title);
}

// The settings store

class Settings::Private : public QSharedData
{
public:
    QString absolutePathFromKey(const QString &key, const QString &suffix = QString()) const;
    bool boolValue(const QString &key, bool fallback) const;

    QSet<Repository> repositories(const QString &key) const;
    void addRepositories(const QString &key, const QSet<Repository> &repositories);
    void setRepositories(const QString &key, const QSet<Repository> &repositories);
    int updateRepositories(const QString &key, const RepositoryUpdates &updates);

    QMultiHash<QString, QVariant> data;
    bool replacementRepos = false;
};

// Resource and "installer://" paths count as absolute.
static bool isAbsolutePath(const QString &path)
{
    return path.startsWith(QLatin1Char(':'))
        || path.startsWith(QLatin1String("installer://"), Qt::CaseInsensitive)
        || QDir::isAbsolutePath(path);
}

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

bool Settings::Private::boolValue(const QString &key, bool fallback) const
{
    return data.value(key, fallback).toBool();
}

// Entries come newest first and a set keeps the first of equal elements,
// so the newest of equal entries wins.
template <typename T>
static QSet<T> toSet(const QVariantList &entries)
{
    QSet<T> set;
    for (const QVariant &entry : entries)
        set.insert(entry.value<T>());
    return set;
}

QSet<Repository> Settings::Private::repositories(const QString &key) const
{
    return toSet<Repository>(data.values(key));
}

void Settings::Private::addRepositories(const QString &key, const QSet<Repository> &repositories)
{
    for (const Repository &repository : repositories)
        data.insert(key, QVariant::fromValue(repository));
}

void Settings::Private::setRepositories(const QString &key, const QSet<Repository> &repositories)
{
    data.remove(key);
    addRepositories(key, repositories);
}

static bool urlMatches(const QUrl &stored, const QUrl &wanted)
{
    return stored.matches(wanted, QUrl::NormalizePathSegments);
}

static bool removeMatching(QMultiHash<QUrl, Repository> *repositories, const QUrl &url)
{
    bool removed = false;
    for (auto it = repositories->begin(); it != repositories->end();) {
        if (urlMatches(it.key(), url)) {
            it = repositories->erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

static bool containsMatching(const QMultiHash<QUrl, Repository> &repositories, const QUrl &url)
{
    for (auto it = repositories.cbegin(); it != repositories.cend(); ++it) {
        if (urlMatches(it.key(), url))
            return true;
    }
    return false;
}

// Replacements first, then removals, then additions; each action's pairs
// newest first.
static bool apply(const RepositoryUpdates &updates, QMultiHash<QUrl, Repository> *repositories)
{
    bool changed = false;
    const auto replacements = updates.values(QStringLiteral("replace"));
    for (const auto &update : replacements) {
        if (removeMatching(repositories, update.first.url())) {
            repositories->insert(update.second.url(), update.second);
            changed = true;
        }
    }

    const auto removals = updates.values(QStringLiteral("remove"));
    for (const auto &update : removals)
        changed |= removeMatching(repositories, update.first.url());

    const auto additions = updates.values(QStringLiteral("add"));
    for (const auto &update : additions) {
        if (!containsMatching(*repositories, update.first.url())) {
            repositories->insert(update.first.url(), update.first);
            changed = true;
        }
    }
    return changed;
}

int Settings::Private::updateRepositories(const QString &key, const RepositoryUpdates &updates)
{
    if (updates.isEmpty())
        return 1;

    QMultiHash<QUrl, Repository> working;
    const QSet<Repository> current = repositories(key);
    for (const Repository &repository : current)
        working.insert(repository.url(), repository);

    if (!apply(updates, &working))
        return 1;

    const QList<Repository> updated = working.values();
    setRepositories(key, QSet<Repository>(updated.cbegin(), updated.cend()));
    return 0;
}

// The length rule: a pixel count ("640", "640px"), or a multiple of the
// application font's height ("em") or x-height ("ex").
static int fontLength(const QString &number, qreal (QFontMetricsF::*metric)() const)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return 0;
    const double length = std::round(number.toDouble() * (QFontMetricsF(QGuiApplication::font()).*metric)());
    if (!(length >= double(INT_MIN) && length <= double(INT_MAX)))
        return 0;
    return int(length);
}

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

Settings::Settings()
    : d(new Private)
{
}

Settings::~Settings() = default;
Settings::Settings(const Settings &other) = default;
Settings &Settings::operator=(const Settings &other) = default;

Settings Settings::fromFileAndPrefix(const QString &path, const QString &prefix, ParseMode parseMode)
{
    const QString overridePath = QStringLiteral(":/overrideconfig.xml");
    QFile file(QFileInfo::exists(overridePath) ? overridePath : path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(tr("Cannot open settings file %1 for reading: %2").arg(path, file.errorString()));

    QXmlStreamReader reader(&file);
    if (reader.readNextStartElement() && reader.name() != QLatin1String("Installer"))
        reader.raiseError(QStringLiteral("Unexpected element \"%1\" as root element.").arg(reader.name()));

    Settings s;
    s.d->data.replace(scPrefix, prefix);
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        if (!knownElements().contains(name))
            reportUnexpectedElement(reader, parseMode);
        reportAttributes(reader, parseMode);
        if (s.containsValue(name))
            reader.raiseError(QStringLiteral("Element \"%1\" has been defined before.").arg(name));
        if (reader.hasError())
            break;

        if (name == scTranslations) {
            s.setTranslations(readArgumentAttributes(reader, parseMode, QStringLiteral("Translation")));
        } else if (name == scRunProgramArguments) {
            s.setRunProgramArguments(readArgumentAttributes(reader, parseMode, QStringLiteral("Argument")));
        } else if (name == scProductImages) {
            s.setProductImages(readProductImages(reader));
        } else if (name == scRemoteRepositories) {
            s.addDefaultRepositories(readRepositories(reader, parseMode, nullptr));
        } else if (name == scRepositoryCategories) {
            readRepositoryCategories(reader, parseMode, &s);
        } else {
            s.d->data.replace(name, reader.readElementText(QXmlStreamReader::SkipChildElements));
        }
    }
    // Whatever follows the root element must be well-formed, too.
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();

    if (reader.hasError()) {
        throw Error(QStringLiteral("Error in %1, line %2, column %3: %4")
                        .arg(path, QString::number(reader.lineNumber()),
                             QString::number(reader.columnNumber()), reader.errorString()));
    }
    if (s.applicationName().isEmpty())
        throw Error(QStringLiteral("Missing or empty <Name> tag in %1.").arg(file.fileName()));
    if (s.version().isEmpty())
        throw Error(QStringLiteral("Missing or empty <Version> tag in %1.").arg(file.fileName()));

    QMultiHash<QString, QVariant> &data = s.d->data;
    if (!data.contains(scInstallerApplicationIcon))
        data.replace(scInstallerApplicationIcon, QStringLiteral(":/installer"));
    if (!data.contains(scInstallerWindowIcon))
        data.replace(scInstallerWindowIcon, QStringLiteral(":/installer") + systemIconSuffix());
    if (!data.contains(scRemoveTargetDir))
        data.replace(scRemoveTargetDir, QStringLiteral("true"));
    if (s.maintenanceToolName().isEmpty()) {
        const QString name = data.value(QStringLiteral("UninstallerName")).toString();
        data.replace(scMaintenanceToolName, name.isEmpty() ? QStringLiteral("maintenancetool") : name);
    }
    if (s.configurationFileName().isEmpty())
        data.replace(scTargetConfigurationFile, QStringLiteral("components.xml"));
    if (s.maintenanceToolIniFile().isEmpty()) {
        const QString iniFile = data.value(QStringLiteral("UninstallerIniFile")).toString();
        data.replace(scMaintenanceToolIniFile,
                     iniFile.isEmpty() ? s.maintenanceToolName() + QLatin1String(".ini") : iniFile);
    }

    const std::pair<QString, bool> booleans[] = {
        { scDependsOnLocalInstallerBinary, false },
        { scRepositorySettingsPageVisible, true },
        { scCreateLocalRepository, false },
        { scInstallActionColumnVisible, false },
        { scAllowUnstableComponents, false },
        { scSaveDefaultRepositories, true }
    };
    for (const auto &[key, fallback] : booleans) {
        if (!data.contains(key))
            data.replace(key, fallback);
    }
    return s;
}

bool Settings::containsValue(const QString &key) const
{
    return d->data.contains(key);
}

QVariant Settings::value(const QString &key, const QVariant &defaultValue) const
{
    return d->data.value(key, defaultValue);
}

QVariantList Settings::values(const QString &key, const QVariantList &defaultValues) const
{
    const QVariantList list = d->data.values(key);
    return list.isEmpty() ? defaultValues : list;
}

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

QString Settings::installerApplicationIcon() const
{
    return d->absolutePathFromKey(scInstallerApplicationIcon, systemIconSuffix());
}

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

int Settings::wizardDefaultWidth() const
{
    return lengthToInt(d->data.value(QStringLiteral("WizardDefaultWidth"), wizardShowPageList() ? 800 : 0));
}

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
    const QUuid uuid = QUuid::createUuidV3(QUuid(), applicationName().toUtf8());
    return QStringLiteral("ozterra/") + uuid.toString(QUuid::WithoutBraces);
}

void Settings::setLocalCacheDir(const QString &dir)
{
    d->data.replace(QStringLiteral("LocalCacheDir"), dir);
}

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
    return ProxyType(d->data.value(QStringLiteral("ProxyType"), int(NoProxyType)).toInt());
}

void Settings::setProxyType(ProxyType type)
{
    d->data.replace(QStringLiteral("ProxyType"), int(type));
}

QNetworkProxy Settings::httpProxy() const
{
    return d->data.value(QStringLiteral("HttpProxy")).value<QNetworkProxy>();
}

void Settings::setHttpProxy(const QNetworkProxy &proxy)
{
    MessageBoxHandler::addSecret(proxy.password());
    d->data.replace(QStringLiteral("HttpProxy"), QVariant::fromValue(proxy));
}

QNetworkProxy Settings::ftpProxy() const
{
    return d->data.value(QStringLiteral("FtpProxy")).value<QNetworkProxy>();
}

void Settings::setFtpProxy(const QNetworkProxy &proxy)
{
    MessageBoxHandler::addSecret(proxy.password());
    d->data.replace(QStringLiteral("FtpProxy"), QVariant::fromValue(proxy));
}

// Repositories of categories are never part of this set.
QSet<Repository> Settings::repositories() const
{
    if (d->replacementRepos)
        return temporaryRepositories();
    return defaultRepositories().unite(userRepositories()).unite(temporaryRepositories());
}

QSet<Repository> Settings::defaultRepositories() const
{
    return d->repositories(scRepositories);
}

void Settings::setDefaultRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(scRepositories, repositories);
}

void Settings::addDefaultRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(scRepositories, repositories);
}

int Settings::updateDefaultRepositories(const RepositoryUpdates &updates)
{
    return d->updateRepositories(scRepositories, updates);
}

QSet<Repository> Settings::userRepositories() const
{
    return d->repositories(scUserRepositories);
}

void Settings::setUserRepositories(const QSet<Repository> &repositories)
{
    d->setRepositories(scUserRepositories, repositories);
}

void Settings::addUserRepositories(const QSet<Repository> &repositories)
{
    d->addRepositories(scUserRepositories, repositories);
}

int Settings::updateUserRepositories(const RepositoryUpdates &updates)
{
    return d->updateRepositories(scUserRepositories, updates);
}

QSet<Repository> Settings::temporaryRepositories() const
{
    return d->repositories(scTemporaryRepositories);
}

void Settings::setTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->data.remove(scTemporaryRepositories);
    addTemporaryRepositories(repositories, replace);
}

void Settings::addTemporaryRepositories(const QSet<Repository> &repositories, bool replace)
{
    d->replacementRepos = replace;
    d->addRepositories(scTemporaryRepositories, repositories);
}

bool Settings::hasReplacementRepos() const
{
    return d->replacementRepos;
}

QSet<RepositoryCategory> Settings::repositoryCategories() const
{
    return toSet<RepositoryCategory>(d->data.values(scRepositoryCategories));
}

QMap<QString, RepositoryCategory> Settings::organizedRepositoryCategories() const
{
    QMap<QString, RepositoryCategory> map;
    const QSet<RepositoryCategory> categories = repositoryCategories();
    for (const RepositoryCategory &category : categories)
        map.insert(category.displayname(), category);
    return map;
}

void Settings::setRepositoryCategories(const QSet<RepositoryCategory> &categories)
{
    d->data.remove(scRepositoryCategories);
    addRepositoryCategories(categories);
}

void Settings::addRepositoryCategories(const QSet<RepositoryCategory> &categories)
{
    for (const RepositoryCategory &category : categories)
        d->data.insert(scRepositoryCategories, QVariant::fromValue(category));
}

// Only the newest replacement applies, and a category repository must equal
// the replaced one in every compared field, not just by URL.
int Settings::updateRepositoryCategories(const RepositoryUpdates &updates)
{
    if (updates.isEmpty())
        return 1;

    const QPair<Repository, Repository> update = updates.value(QStringLiteral("replace"));
    const QSet<RepositoryCategory> current = repositoryCategories();
    QList<RepositoryCategory> categories(current.cbegin(), current.cend());
    bool changed = false;
    for (RepositoryCategory &category : categories) {
        QSet<Repository> repositories = category.repositories();
        if (!repositories.remove(update.first))
            continue;
        repositories.insert(update.second);
        category.setRepositories(repositories, true);
        changed = true;
    }
    if (!changed)
        return 1;

    setRepositoryCategories(QSet<RepositoryCategory>(categories.cbegin(), categories.cend()));
    return 0;
}

QString Settings::repositoryCategoryDisplayName() const
{
    const QString name = d->data.value(scRepositoryCategoryDisplayName).toString();
    return name.isEmpty() ? tr("Categories") : name;
}

void Settings::setRepositoryCategoryDisplayName(const QString &name)
{
    d->data.replace(scRepositoryCategoryDisplayName, name);
}

} // namespace Karvo
