// Reading config.xml into the settings store.
#include "configelements.h"
#include "settings.h"
#include "settings_p.h"

#include <common/errors.h>
#include <common/globals.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace Karvo {

static const QString scDisplayName = QStringLiteral("DisplayName");
static const QString scRemoteRepositories = QStringLiteral("RemoteRepositories");

// The list is built on the first call and shared by reference afterwards. An element missing from
// it ends a strict read, while a lenient one logs it and still stores its text, so a new setting
// has to be entered here as well.
const QStringList &configElements()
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

// Under strict parsing a problem becomes the reader's error and ends the
// read; under lenient parsing it is only logged.
static void raiseError(QXmlStreamReader &reader, const QString &error, Settings::ParseMode parseMode)
{
    // An error set on the reader makes later reads return Invalid, so the callers' loops run out
    // by themselves and fromFileAndPrefix() throws at the end. In the lenient case the reader
    // stays where it is, and the caller must still consume the element.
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

// Leaves the reader on the element's end tag, as the readNextStartElement() loops of the callers
// need. A child element is an error in either parse mode, because the reader itself raises it.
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
            // Indentation between item elements arrives as characters too and is passed over. Of
            // other text, " -a  -b " gives the two entries "-a" and "-b", because empty parts are
            // dropped.
            if (!reader.isWhitespace())
                entries.append(reader.text().toString().split(whitespace, Qt::SkipEmptyParts));
            break;
        case QXmlStreamReader::StartElement:
            if (reader.attributes().isEmpty() && reader.name() == itemName) {
                // An item's text stays one entry, blanks included: "a b" as an item is one entry,
                // as bare text it is two. The reader is then on the item's end tag, so the loop
                // goes on with the next sibling.
                entries.append(readPlainText(reader));
                break;
            }
            if (reader.attributes().isEmpty())
                reportUnexpectedElement(reader, parseMode);
            else
                reportAttributes(reader, parseMode);
            // The first call stops at the child's end tag, the second at the list's own; with only
            // one, the caller would go on reading inside the list. What was gathered so far is
            // kept.
            reader.skipCurrentElement(); // the child
            reader.skipCurrentElement(); // the rest of the list
            return entries;
        // Item end tags are consumed by readPlainText(), so an end tag seen here closes the list.
        // Invalid must leave the loop as well, since a reader in error returns it on each further
        // read.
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
    // Maps image to URL. A repeated image keeps the last URL, and a missing Url child gives an
    // empty one. Unknown children are skipped without a report in both parse modes.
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

// A non-zero decimal number counts as true: "1" and " 2 " do, "0" does not. Text that is no int,
// "true" included, fails the conversion and gives false.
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
            // In lenient mode the loop goes on, so the unknown child must be consumed here;
            // otherwise its own children would be taken for fields of the repository.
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
            // The name is copied at this point, so a category's DisplayName has to stand before
            // its Repository elements to reach them.
            if (category && !category->displayname().isEmpty())
                repository.setCategoryName(category->displayname());
            repositories.insert(repository);
        } else if (name == scDisplayName) {
            // The text is read even without a category, because the element must be consumed: left
            // unread, its end tag would make the next readNextStartElement() return false and end
            // the loop early.
            const QString text = readPlainText(reader);
            if (category)
                category->setDisplayName(text);
        } else if (name == QLatin1String("Tooltip")) {
            const QString text = readPlainText(reader);
            if (category)
                category->setTooltip(text);
        } else if (name == QLatin1String("Preselected")) {
            const QString text = readPlainText(reader);
            // Only the exact text "true" enables the category; "1" or "True" disables it.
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
    // Below this element each RemoteRepositories is one category, whereas at the root it lists
    // default repositories. Of equal categories the set keeps the first.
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

Settings Settings::fromFileAndPrefix(const QString &path, const QString &prefix, ParseMode parseMode)
{
    const QString overridePath = QStringLiteral(":/overrideconfig.xml");
    QFile file(QFileInfo::exists(overridePath) ? overridePath : path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(tr("Cannot open settings file %1 for reading: %2").arg(path, file.errorString()));

    QXmlStreamReader reader(&file);
    // A wrong root is fatal in both parse modes. If this first read fails, the loop below does not
    // start and the error is thrown after it.
    if (reader.readNextStartElement() && reader.name() != QLatin1String("Installer"))
        reader.raiseError(QStringLiteral("Unexpected element \"%1\" as root element.").arg(reader.name()));

    Settings s;
    s.d->data.replace(scPrefix, prefix);
    while (reader.readNextStartElement()) {
        const QString name = reader.name().toString();
        // In lenient mode an unknown element is only logged and goes on to the last branch below,
        // which stores it under its own name. An unlisted UninstallerName can therefore still be
        // found further down.
        if (!configElements().contains(name))
            reportUnexpectedElement(reader, parseMode);
        reportAttributes(reader, parseMode);
        // A repeated element is raised on the reader directly, so it ends the read under lenient
        // parsing too. The check must come before the element's own values are stored.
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
            // Child elements are skipped with their text; only the element's own text is stored,
            // untrimmed and as a string.
            s.d->data.replace(name, reader.readElementText(QXmlStreamReader::SkipChildElements));
        }
    }
    // Whatever follows the root element must be well-formed, too.
    while (!reader.atEnd() && !reader.hasError())
        reader.readNext();

    // Malformed XML and the errors raised above surface here as one exception, so the checks below
    // see a completely read file.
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
    // The contains() checks leave an element that is present but empty alone. The name checks
    // below use isEmpty() instead, so there an empty element gets the default as well.
    if (!data.contains(scInstallerApplicationIcon))
        data.replace(scInstallerApplicationIcon, QStringLiteral(":/installer"));
    if (!data.contains(scInstallerWindowIcon))
        data.replace(scInstallerWindowIcon, QStringLiteral(":/installer") + systemIconSuffix());
    if (!data.contains(scRemoveTargetDir))
        data.replace(scRemoveTargetDir, QStringLiteral("true"));
    // The tool name must be settled before the INI name, which is derived from it: without any of
    // these elements they become "maintenancetool" and "maintenancetool.ini", and with only
    // UninstallerName "remove" they become "remove" and "remove.ini".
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
    // The fallbacks are stored as bool but values from the file as strings, so whoever reads them
    // has to convert with toBool(). Afterwards each of these keys is present.
    for (const auto &[key, fallback] : booleans) {
        if (!data.contains(key))
            data.replace(key, fallback);
    }
    return s;
}

} // namespace Karvo
