/*
 * Turns alias definition files, in XML or JSON, into ComponentAlias objects, one per name. run()
 * first parses the sources into m_definitions, where definitions of one name from several files
 * sit side by side, then weighs them with checkPriorityAndVersion() and fills m_aliasTable with
 * the accepted ones. Sources must be set before run(). The finder owns the objects it creates, so
 * pointers from aliases() end with the next clear(), setAliasSources() or run(), or with the
 * finder.
 */
#include "aliasfinder.h"

#include "componentalias.h"

#include <common/globals.h>
#include <common/xmlutils.h>
#include <updater/compareversion.h>

#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace Karvo {

// Internal key under which a definition carries its AliasSource. It differs from the names in
// scPossibleElements(), so an element read from a file cannot overwrite it.
static const QString scSource = QStringLiteral("source");
static const QString scName = QStringLiteral("Name");
static const QString scVersion = QStringLiteral("Version");
static const QString scVirtual = QStringLiteral("Virtual");

static const QStringList &scPossibleElements()
{
    static const QStringList elements = {
        scName,
        QStringLiteral("DisplayName"),
        QStringLiteral("Description"),
        scVersion,
        scVirtual,
        QStringLiteral("RequiredComponents"),
        QStringLiteral("RequiredAliases"),
        QStringLiteral("OptionalComponents"),
        QStringLiteral("OptionalAliases"),
        QStringLiteral("ReleaseDate")
    };
    return elements;
}

static bool isListElement(const QString &key)
{
    return key.endsWith(QLatin1String("Components")) || key.endsWith(QLatin1String("Aliases"));
}

static QString aliasName(const AliasDefinition &definition)
{
    return definition.value(scName).toString();
}

static AliasSource sourceOf(const AliasDefinition &definition)
{
    return definition.value(scSource).value<AliasSource>();
}

AliasFinder::AliasFinder(PackageManagerCore *core)
    : m_core(core)
{
}

AliasFinder::~AliasFinder()
{
    clear();
}

void AliasFinder::setAliasSources(const QSet<AliasSource> &sources)
{
    clear();
    m_sources = sources;
}

bool AliasFinder::run()
{
    clear();
    if (m_sources.isEmpty())
        return false;

    // A source that cannot be opened only logs a warning; the rest still count. All files must be
    // parsed before the weighing below, because a definition is compared with others of its name.
    for (const AliasSource &source : std::as_const(m_sources)) {
        switch (source.format) {
        case AliasSource::SourceFileFormat::Xml:
            parseXml(source);
            break;
        case AliasSource::SourceFileFormat::Json:
            parseJson(source);
            break;
        case AliasSource::SourceFileFormat::Unspecified:
            qCWarning(lcInstallerInstallLog) << "Unknown alias source format for file:"
                                             << source.filename;
            break;
        }
    }

    QSet<QString> conflicts;
    for (const QString &name : m_definitions.uniqueKeys()) {
        const QList<AliasDefinition> definitions = m_definitions.values(name);
        for (const AliasDefinition &definition : definitions) {
            const Resolution resolution = checkPriorityAndVersion(definition);
            if (resolution == Conflict)
                conflicts.insert(name);
            // With versions 2.0 and 1.0 of one name, the first gives RemoveOther and goes on to
            // become an alias, while the second gives SkipThis and stops here.
            if (resolution == SkipThis || resolution == Conflict)
                continue;

            // An earlier definition may already have produced an alias for this name, for example
            // when a file holds the same definition twice. Otherwise take() gives null, and
            // deleting null does nothing.
            delete m_aliasTable.take(name);
            auto *alias = new ComponentAlias(m_core);
            for (auto it = definition.cbegin(); it != definition.cend(); ++it) {
                // The source serves only the weighing and is no value of the alias. The others go
                // in as text, a bool as "true" or "false".
                if (it.key() != scSource)
                    alias->setValue(it.key(), it.value().toString());
            }
            m_aliasTable.insert(name, alias);
        }
    }
    // Reported only after the loop, since another definition of the name may still have been
    // accepted.
    for (const QString &name : std::as_const(conflicts)) {
        if (!m_aliasTable.contains(name))
            qCWarning(lcInstallerInstallLog) << "Conflicting alias definitions, none used:" << name;
    }
    return !m_aliasTable.isEmpty();
}

QList<ComponentAlias *> AliasFinder::aliases() const
{
    return m_aliasTable.values();
}

// Keeps m_sources, so that run() can start over with the same files.
void AliasFinder::clear()
{
    qDeleteAll(m_aliasTable);
    m_aliasTable.clear();
    m_definitions.clear();
}

bool AliasFinder::parseXml(AliasSource source)
{
    QFile file(source.filename);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcInstallerInstallLog) << "Cannot open alias definition for reading:"
                                         << file.errorString();
        return false;
    }

    QDomDocument document;
    QString error;
    int errorLine = 0;
    int errorColumn = 0;
    if (!setDomContent(&document, &file, &error, &errorLine, &errorColumn)) {
        qCWarning(lcInstallerInstallLog) << "Cannot read alias definition document:" << error
                                         << "line:" << errorLine << "column:" << errorColumn;
        return false;
    }

    const QDomNodeList aliases = document.documentElement().childNodes();
    for (int i = 0; i < aliases.count(); ++i) {
        // A comment node is no element: toElement() gives a null element with an empty tag name,
        // which the check below skips.
        const QDomElement aliasElement = aliases.at(i).toElement();
        if (aliasElement.tagName() != QLatin1String("Alias")) {
            qCWarning(lcInstallerInstallLog) << "Unexpected element name:" << aliasElement.tagName();
            continue;
        }
        AliasDefinition definition;
        definition.insert(scSource, QVariant::fromValue(source));
        const QDomNodeList children = aliasElement.childNodes();
        for (int j = 0; j < children.count(); ++j) {
            const QDomElement element = children.at(j).toElement();
            if (!scPossibleElements().contains(element.tagName())) {
                qCWarning(lcInstallerInstallLog) << "Unexpected element name:" << element.tagName();
                continue;
            }
            // A repeated element replaces the earlier value, so the last one counts.
            definition.insert(element.tagName(), element.text());
        }
        m_definitions.insert(aliasName(definition), definition);
    }
    return true;
}

bool AliasFinder::parseJson(AliasSource source)
{
    QFile file(source.filename);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcInstallerInstallLog) << "Cannot open alias definition for reading:"
                                         << file.errorString();
        return false;
    }

    // Each step yields an empty value when the content does not fit, so a file without the array
    // adds no definitions and the method still returns true.
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).object()
        .value(QLatin1String("alias-packages")).toArray();
    for (const QJsonValue &entry : entries) {
        AliasDefinition definition;
        definition.insert(scSource, QVariant::fromValue(source));
        const QJsonObject object = entry.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key();
            if (!scPossibleElements().contains(key)) {
                qCWarning(lcInstallerInstallLog) << "Unexpected element name:" << key;
                continue;
            }
            // Anything but a JSON true or false becomes false here, even the string "true".
            if (key == scVirtual) {
                definition.insert(key, it.value().toBool());
            } else if (isListElement(key)) {
                QStringList names;
                for (const QJsonValue &name : it.value().toArray())
                    names.append(name.toString());
                // An array of "A" and "B" becomes "A,B". A variant holding a list of several names
                // would turn into an empty string at toString() in run().
                definition.insert(key, names.join(QLatin1Char(',')));
            } else {
                // Numbers are not converted: a Version given as 1.5 without quotes becomes an
                // empty string.
                definition.insert(key, it.value().toString());
            }
        }
        m_definitions.insert(aliasName(definition), definition);
    }
    return true;
}

// Weighs the definition against the most recently read definition of its
// name that differs from it.
AliasFinder::Resolution AliasFinder::checkPriorityAndVersion(const AliasDefinition &definition) const
{
    const QString name = aliasName(definition);
    const QList<AliasDefinition> sameName = m_definitions.values(name);
    // values() lists the latest insert first. Whole maps are compared, source included, so equal
    // contents from two different files count as two definitions.
    const auto other = std::find_if(sameName.cbegin(), sameName.cend(),
        [&definition](const AliasDefinition &candidate) { return candidate != definition; });
    if (other == sameName.cend())
        return NoOtherDefinition;

    const QString version = definition.value(scVersion).toString();
    const QString otherVersion = other->value(scVersion).toString();
    const AliasSource source = sourceOf(definition);
    const AliasSource otherSource = sourceOf(*other);
    const int versionMatch = ZvUpdater::compareVersion(version, otherVersion);
    if (versionMatch > 0) {
        qCDebug(lcDeveloperBuild).nospace() << "Remove Alias 'Name: " << name << ", Version: "
            << otherVersion << ", Source: " << otherSource.filename
            << "' found an alias with higher version 'Name: " << name << ", Version: " << version
            << ", Source: " << source.filename << "'";
        // The result is only a verdict: this const method removes nothing, and run() replaces the
        // table entry.
        return RemoveOther;
    }
    if (versionMatch < 0)
        return SkipThis;
    if (source.priority > otherSource.priority) {
        qCDebug(lcDeveloperBuild).nospace() << "Remove Alias 'Name: " << name << ", Priority: "
            << otherSource.priority << ", Source: " << otherSource.filename
            << "' found an alias with higher priority 'Name: " << name << ", Priority: "
            << source.priority << ", Source: " << source.filename << "'";
        return RemoveOther;
    }
    // Reached at equal versions: priority 5 against 3 has returned RemoveOther above, 3 against 5
    // gives SkipThis, and 3 against 3 gives Conflict.
    return source.priority == otherSource.priority ? Conflict : SkipThis;
}

} // namespace Karvo
