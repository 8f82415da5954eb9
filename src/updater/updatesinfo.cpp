#include "updatesinfo.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QMetaType>
#include <QPair>
#include <QSharedData>
#include <QStringList>
#include <QXmlStreamReader>

#include <optional>

namespace ZvUpdater {

namespace {

using TreeName = QPair<QString, bool>;
using Operation = QPair<QString, QVariant>;
using OperationList = QList<Operation>;

void registerValueTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<TreeName>();
        qRegisterMetaType<Operation>();
        qRegisterMetaType<OperationList>();
        return true;
    }();
    Q_UNUSED(registered)
}

// The text of the current element as readElementText() with
// ErrorOnUnexpectedElement delivers it; a text equal to same shares its data.
QString elementText(QXmlStreamReader &reader, const QString &same = QString())
{
    QString text;
    while (true) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            if (!text.isNull())
                text += reader.text();
            else if (!reader.text().isEmpty())
                text = reader.text() == same ? same : reader.text().toString();
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::EndElement:
            return text;
        default:
            if (!reader.hasError())
                reader.raiseError(QCoreApplication::translate("QXmlStream",
                                                              "Expected character data."));
            return text;
        }
    }
}

// Moves to the next start tag inside the element named end, at any depth.
// False at that element's end tag, at the end of the input or on an error.
bool readNextStartElementWithin(QXmlStreamReader &reader, QLatin1String end)
{
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement())
            return true;
        if (reader.isEndElement() && reader.name() == end)
            return false;
    }
    return false;
}

// The scripts of one entry, before they become its "Script" map.
struct EntryScripts
{
    std::optional<QString> install;
    std::optional<QString> postLoad;

    bool isEmpty() const { return !install && !postLoad; }
    bool operator==(const EntryScripts &other) const
    {
        return install == other.install && postLoad == other.postLoad;
    }
    QVariant toVariant() const
    {
        QVariantHash scripts;
        if (install)
            scripts.insert(QStringLiteral("installScript"), *install);
        if (postLoad)
            scripts.insert(QStringLiteral("postLoadScript"), *postLoad);
        return scripts;
    }
};

// Holds once what the entries of one file repeat: element names become keys
// that every entry shares, and a text or a script map equal to the previous
// entry's shares its data. The previous entry's texts are looked up by their
// place among its texts, not hashed again.
class RepeatedValues
{
public:
    // Bounded, because the names come from the file.
    QString key(QStringView name)
    {
        for (const QString &key : std::as_const(m_keys)) {
            if (key == name)
                return key;
        }
        if (m_keys.size() >= MaximumKeys)
            return name.toString();
        m_keys.append(name.toString());
        return m_keys.constLast();
    }

    QString text(QXmlStreamReader &reader, const QString &key)
    {
        return record(key, elementText(reader, previousText(key)));
    }

    // The attribute named like its key.
    QString attribute(const QXmlStreamAttributes &attributes, const QString &key)
    {
        const QStringView value = attributes.value(key);
        const QString &same = previousText(key);
        return record(key, !value.isEmpty() && value == same ? same : value.toString());
    }

    QVariant scripts(const EntryScripts &scripts)
    {
        if (!(scripts == m_scripts)) {
            m_scripts = scripts;
            m_scriptsValue = scripts.toVariant();
        }
        return m_scriptsValue;
    }

    qsizetype previousCount() const { return m_previous.size(); }

    void nextEntry()
    {
        m_previous.swap(m_current);
        m_current.clear();
        m_place = 0;
    }

private:
    const QString &previousText(const QString &key)
    {
        static const QString none;
        if (m_place < m_previous.size() && m_previous.at(m_place).first == key)
            return m_previous.at(m_place++).second;
        for (qsizetype place = 0; place < m_previous.size(); ++place) {
            if (m_previous.at(place).first == key) {
                m_place = place + 1;
                return m_previous.at(place).second;
            }
        }
        return none;
    }

    QString record(const QString &key, const QString &text)
    {
        m_current.append(qMakePair(key, text));
        return m_current.constLast().second;
    }

    static constexpr qsizetype MaximumKeys = 64;
    QStringList m_keys;
    QList<QPair<QString, QString>> m_previous;
    QList<QPair<QString, QString>> m_current;
    qsizetype m_place = 0;
    EntryScripts m_scripts;
    QVariant m_scriptsValue;
};

} // namespace

class UpdatesInfoData : public QSharedData
{
    Q_DECLARE_TR_FUNCTIONS(ZvUpdater::UpdatesInfoData)

public:
    explicit UpdatesInfoData(bool postLoadComponentScript)
        : postLoadComponentScript(postLoadComponentScript)
    {}

    UpdatesInfo::Error error = UpdatesInfo::NotYetReadError;
    QString errorMessage;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    QList<UpdateInfo> updateInfoList;
    bool postLoadComponentScript;

    void parseFile();
    bool parsePackageUpdateElement(QXmlStreamReader &reader, const QString &localeName,
        RepeatedValues &repeated);
    void processLocalizedTag(QXmlStreamReader &reader, const QString &key,
        const QString &localeName, RepeatedValues &repeated,
        QHash<QString, QVariant> &info) const;
    void parseLicenses(QXmlStreamReader &reader, QHash<QString, QVariant> &info) const;
    void parseOperations(QXmlStreamReader &reader, QHash<QString, QVariant> &info) const;
    void setInvalidContentError(const QString &detail);
    void setXmlError(const QXmlStreamReader &reader);
};

void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::InvalidContentError;
    errorMessage = tr("Updates.xml contains invalid content: %1").arg(detail);
}

void UpdatesInfoData::setXmlError(const QXmlStreamReader &reader)
{
    setInvalidContentError(tr("Line %1, column %2: %3").arg(reader.lineNumber())
        .arg(reader.columnNumber()).arg(reader.errorString()));
}

void UpdatesInfoData::parseFile()
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = UpdatesInfo::CouldNotReadUpdateInfoFileError;
        errorMessage = tr("Cannot read \"%1\"").arg(fileName);
        return;
    }

    const QString localeName = QLocale().name();
    RepeatedValues repeated;
    QXmlStreamReader reader(&file);
    if (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Updates")) {
            setInvalidContentError(tr("Root element %1 unexpected, should be \"Updates\".")
                .arg(reader.name()));
            return;
        }
        while (reader.readNextStartElement()) {
            const QStringView name = reader.name();
            if (name == QLatin1String("ApplicationName")) {
                applicationName = elementText(reader);
            } else if (name == QLatin1String("ApplicationVersion")) {
                applicationVersion = elementText(reader);
            } else if (name == QLatin1String("PackageUpdate")) {
                if (!parsePackageUpdateElement(reader, localeName, repeated))
                    return;
            } else {
                reader.skipCurrentElement();
            }
        }
        // Whatever follows the root must still be well-formed.
        while (!reader.atEnd())
            reader.readNext();
    }

    if (reader.hasError()) {
        setXmlError(reader);
        return;
    }
    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }
    error = UpdatesInfo::NoError;
    errorMessage.clear();
}

bool UpdatesInfoData::parsePackageUpdateElement(QXmlStreamReader &reader,
    const QString &localeName, RepeatedValues &repeated)
{
    QHash<QString, QVariant> info;
    info.reserve(repeated.previousCount());
    EntryScripts scripts;
    while (readNextStartElementWithin(reader, QLatin1String("PackageUpdate"))) {
        const QStringView name = reader.name();
        if (name == QLatin1String("Version")) {
            info.insert(QStringLiteral("inheritVersionFrom"),
                repeated.attribute(reader.attributes(), QStringLiteral("inheritVersionFrom")));
            info.insert(QStringLiteral("Version"),
                repeated.text(reader, QStringLiteral("Version")));
        } else if (name == QLatin1String("DisplayName")) {
            processLocalizedTag(reader, QStringLiteral("DisplayName"), localeName, repeated, info);
        } else if (name == QLatin1String("Description")) {
            processLocalizedTag(reader, QStringLiteral("Description"), localeName, repeated, info);
        } else if (name == QLatin1String("UpdateFile")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            info.insert(QStringLiteral("CompressedSize"),
                repeated.attribute(attributes, QStringLiteral("CompressedSize")));
            info.insert(QStringLiteral("UncompressedSize"),
                repeated.attribute(attributes, QStringLiteral("UncompressedSize")));
        } else if (name == QLatin1String("Licenses")) {
            parseLicenses(reader, info);
        } else if (name == QLatin1String("Operations")) {
            parseOperations(reader, info);
        } else if (name == QLatin1String("Script")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            const bool postLoad = attributes.hasAttribute(QLatin1String("postLoad"))
                ? attributes.value(QLatin1String("postLoad")).compare(QLatin1String("true"),
                      Qt::CaseInsensitive) == 0
                : postLoadComponentScript;
            const QString key = postLoad ? QStringLiteral("postLoadScript")
                                         : QStringLiteral("installScript");
            (postLoad ? scripts.postLoad : scripts.install) = repeated.text(reader, key);
        } else if (name == QLatin1String("TreeName")) {
            const bool moveChildren = reader.attributes().value(QLatin1String("moveChildren"))
                .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            info.insert(QStringLiteral("TreeName"),
                QVariant::fromValue(TreeName(elementText(reader), moveChildren)));
        } else {
            const QString key = repeated.key(name); // the view dies with the next token
            info.insert(key, repeated.text(reader, key));
        }
    }
    repeated.nextEntry();
    // An entry cut short by broken XML is not kept.
    if (reader.hasError()) {
        setXmlError(reader);
        return false;
    }

    if (!scripts.isEmpty())
        info.insert(QStringLiteral("Script"), repeated.scripts(scripts));

    if (!info.contains(QLatin1String("Name"))) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!info.contains(QLatin1String("Version"))) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    if (!info.contains(QLatin1String("ReleaseDate"))) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }
    updateInfoList.append(UpdateInfo{info});
    return true;
}

void UpdatesInfoData::processLocalizedTag(QXmlStreamReader &reader, const QString &key,
    const QString &localeName, RepeatedValues &repeated, QHash<QString, QVariant> &info) const
{
    const QXmlStreamAttributes attributes = reader.attributes();
    const QStringView language = attributes.value(QLatin1String("xml:lang"));
    // A matching language replaces, a text without one only fills a gap.
    const bool use = language.isEmpty() ? !info.contains(key)
                                        : localeName.startsWith(language, Qt::CaseInsensitive);
    const QString text = repeated.text(reader, key);
    if (use)
        info.insert(key, text);
}

void UpdatesInfoData::parseLicenses(QXmlStreamReader &reader,
    QHash<QString, QVariant> &info) const
{
    QVariantHash licenses;
    while (readNextStartElementWithin(reader, QLatin1String("Licenses"))) {
        if (reader.name() != QLatin1String("License"))
            continue;

        const QXmlStreamAttributes attributes = reader.attributes();
        QVariantMap license;
        license.insert(QStringLiteral("file"), attributes.value(QLatin1String("file")).toString());
        license.insert(QStringLiteral("priority"),
            attributes.hasAttribute(QLatin1String("priority"))
                ? attributes.value(QLatin1String("priority")).toString()
                : QStringLiteral("0"));
        licenses.insert(attributes.value(QLatin1String("name")).toString(), license);
    }
    if (!licenses.isEmpty())
        info.insert(QStringLiteral("Licenses"), licenses);
}

void UpdatesInfoData::parseOperations(QXmlStreamReader &reader,
    QHash<QString, QVariant> &info) const
{
    OperationList operations;
    while (readNextStartElementWithin(reader, QLatin1String("Operations"))) {
        if (reader.name() != QLatin1String("Operation"))
            continue;

        const QString operationName = reader.attributes().value(QLatin1String("name")).toString();
        QStringList arguments;
        while (readNextStartElementWithin(reader, QLatin1String("Operation"))) {
            if (reader.name() == QLatin1String("Argument"))
                arguments.append(elementText(reader));
        }
        operations.append(Operation(operationName, QVariant::fromValue(arguments)));
    }
    info.insert(QStringLiteral("Operations"), QVariant::fromValue(operations));
}

UpdatesInfo::UpdatesInfo(bool postLoadComponentScript)
    : d(new UpdatesInfoData(postLoadComponentScript))
{
    registerValueTypes();
}

UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;

void UpdatesInfo::setFileName(const QString &fileName)
{
    if (d->fileName == fileName)
        return;

    d->applicationName.clear();
    d->applicationVersion.clear();
    d->updateInfoList.clear();
    d->fileName = fileName;
}

QString UpdatesInfo::fileName() const
{
    return d->fileName;
}

void UpdatesInfo::parseFile()
{
    d->parseFile();
}

bool UpdatesInfo::isValid() const
{
    return d->error == NoError;
}

UpdatesInfo::Error UpdatesInfo::error() const
{
    return d->error;
}

QString UpdatesInfo::errorString() const
{
    return d->errorMessage;
}

QString UpdatesInfo::applicationName() const
{
    return d->applicationName;
}

QString UpdatesInfo::applicationVersion() const
{
    return d->applicationVersion;
}

int UpdatesInfo::updateInfoCount() const
{
    return int(d->updateInfoList.size());
}

UpdateInfo UpdatesInfo::updateInfo(int index) const
{
    if (index < 0 || index >= d->updateInfoList.size())
        return UpdateInfo();
    return d->updateInfoList.at(index);
}

QList<UpdateInfo> UpdatesInfo::updatesInfo() const
{
    return d->updateInfoList;
}

} // namespace ZvUpdater
