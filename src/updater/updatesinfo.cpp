/*
 * Turns an XML catalogue of package updates into a list of UpdateInfo values, each wrapping a hash
 * built from one PackageUpdate element. UpdatesInfo takes a file name, reads it when parseFile()
 * is called, and answers queries from its data object; the outcome is found through isValid() and
 * errorString(), not a return value. One reader passes forward through the file once, so a start
 * tag's attributes are taken before its text. Values gather in an EntryValues, and a
 * RepeatedValues that lives for the whole parse turns them into the hash, sharing strings and hash
 * layout between neighbouring entries. The first failure ends the parse and sets the error.
 */
#include "updatesinfo.h"

#include <common/boundedxmlreader.h>
#include <common/globals.h>
#include <common/xmlutils.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QMetaType>
#include <QPair>
#include <QSharedData>
#include <QStringList>
#include <QVarLengthArray>

#include <optional>

namespace ZvUpdater {

namespace {

using TreeName = QPair<QString, bool>;
using Operation = QPair<QString, QVariant>;
using OperationList = QList<Operation>;

// The initialiser of the function's static runs once per process, so constructing many UpdatesInfo
// objects repeats no registration.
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

// Reads to the end tag of the current element as readElementText() with
// ErrorOnUnexpectedElement does, handing each piece of its text to take.
template<typename Take>
void readElementText(Karvo::BoundedXmlReader &reader, Take take)
{
    // One element's text can arrive in several pieces, for instance when a comment splits it, so
    // this loops until the end tag and does not stop at the first piece.
    while (true) {
        switch (reader.readNext()) {
        case QXmlStreamReader::Characters:
        case QXmlStreamReader::EntityReference:
            take(reader.text());
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            break;
        case QXmlStreamReader::EndElement:
            return;
        default:
            // Any other token, such as a child's start tag, makes the content invalid. An error
            // the reader already holds is kept, because it names the earlier cause. The
            // "QXmlStream" context looks the message up among Qt's own translations.
            if (!reader.hasError())
                reader.raiseError(QCoreApplication::translate("QXmlStream",
                                                              "Expected character data."));
            return;
        }
    }
}

// The text of the current element; a text equal to same shares its data.
QString elementText(Karvo::BoundedXmlReader &reader, const QString &same = QString())
{
    // Stays null for an element without text. Sharing is decided on the first non-empty piece: if
    // same is "1.0" and the pieces are "1.0" and ".2", text first shares same, then the append
    // detaches it and gives "1.0.2", leaving same unchanged.
    QString text;
    readElementText(reader, [&text, &same](QStringView piece) {
        if (!text.isNull())
            text += piece;
        else if (!piece.isEmpty())
            text = piece == same ? same : piece.toString();
    });
    return text;
}

void skipElementText(Karvo::BoundedXmlReader &reader)
{
    readElementText(reader, [](QStringView) {});
}

// Moves to the next start tag inside the element named end, at any depth.
// False at that element's end tag, at the end of the input or on an error.
bool readNextStartElementWithin(Karvo::BoundedXmlReader &reader, QLatin1String end)
{
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement())
            return true;
        // End tags of other names are passed over. Callers can therefore leave an element after
        // reading only its attributes, and the next call steps past its end tag.
        if (reader.isEndElement() && reader.name() == end)
            return false;
    }
    return false;
}

// The scripts of one entry, before they become its "Script" map.
struct EntryScripts
{
    // The optional tells a missing element from an empty one: an empty Script element still sets
    // its optional, so its key appears in the map with an empty text.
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

// Keys are mostly shared, so their data is compared first.
bool sameKey(const QString &key, const QString &other)
{
    return key.size() == other.size() && (key.constData() == other.constData() || key == other);
}

// Finds the first place of a key among pairs of a key and a value that are
// only ever appended: by a linear search while they are few, through a hash
// of the places past that, so that an entry of many names reads in linear time.
class KeyPlaces
{
public:
    template<typename Pairs>
    qsizetype indexOf(const Pairs &pairs, const QString &key)
    {
        if (pairs.size() <= LinearSearchLimit) {
            for (qsizetype index = 0; index < pairs.size(); ++index) {
                if (sameKey(pairs.at(index).first, key))
                    return index;
            }
            return -1;
        }
        // Indexes only the pairs appended since the last call. With 33 pairs the first call past
        // the limit adds places 0 to 32; after one more append the next call adds only place 33. A
        // repeated key keeps its first place, as in the linear search.
        for (; m_indexed < pairs.size(); ++m_indexed) {
            qsizetype &place = m_places[pairs.at(m_indexed).first]; // one past it, 0 when new
            if (place == 0)
                place = m_indexed + 1;
        }
        // A missing key gives the default 0, which becomes -1, the same answer as the linear
        // search.
        return m_places.value(key) - 1;
    }

    // Must be called when the pairs are replaced by others, because the hash and m_indexed
    // describe the old list and would give stale places.
    void clear()
    {
        m_places.clear();
        m_indexed = 0;
    }

private:
    static constexpr qsizetype LinearSearchLimit = 32;
    QHash<QString, qsizetype> m_places;
    qsizetype m_indexed = 0;
};

// The values of one entry in document order, before they become its map.
class EntryValues
{
public:
    qsizetype size() const { return m_values.size(); }
    const QString &key(qsizetype index) const { return m_values.at(index).first; }
    // Moves the value out, so each index may be taken once and the entry is spent afterwards.
    QVariant take(qsizetype index) { return std::move(m_values[index].second); }

    qsizetype indexOf(const QString &key) const { return m_places.indexOf(m_values, key); }

    bool contains(const QString &key) const { return indexOf(key) >= 0; }

    // Replaces what an earlier element stored under the key.
    void insert(const QString &key, QVariant value)
    {
        // Replacing in place keeps the keys unique, which fillSlots() relies on when it compares
        // only counts and lookups.
        const qsizetype index = indexOf(key);
        if (index < 0)
            m_values.append(std::make_pair(key, std::move(value)));
        else
            m_values[index].second = std::move(value);
    }

private:
    // The first 24 values need no heap allocation for the array itself.
    QVarLengthArray<std::pair<QString, QVariant>, 24> m_values;
    // Mutable because a lookup from a const method may have to extend the index.
    mutable KeyPlaces m_places;
};

// Holds once what the entries of one file repeat: element names become keys
// that every entry shares, and a text or a script map equal to the previous
// entry's shares its data. The previous entry's texts are looked up by their
// place among its texts, not hashed again. An entry with the keys of the map
// before it is made as a copy of that map's layout, which places every key
// without hashing it again.
class RepeatedValues
{
public:
    // Bounded, because the names come from the file.
    QString key(QStringView name)
    {
        // Known names are still found once the list is full; a new name past the bound gets its
        // own copy and is not remembered, which costs sharing but changes no result.
        for (const QString &key : std::as_const(m_keys)) {
            if (key == name)
                return key;
        }
        if (m_keys.size() >= MaximumKeys)
            return name.toString();
        m_keys.append(name.toString());
        return m_keys.constLast();
    }

    // The reader must stand on the element's start tag. previousText() moves the cursor through
    // the previous entry, so it is called once for each text that is recorded.
    QString text(Karvo::BoundedXmlReader &reader, const QString &key)
    {
        return record(key, elementText(reader, previousText(key)));
    }

    // The attribute named like its key.
    QString attribute(const QXmlStreamAttributes &attributes, const QString &key)
    {
        // A missing attribute is recorded too, as an empty text. Null and empty strings compare
        // equal in Qt, so without the isEmpty() test a missing attribute could take over the
        // previous entry's empty one, or the reverse.
        const QStringView value = attributes.value(key);
        const QString &same = previousText(key);
        return record(key, !value.isEmpty() && value == same ? same : value.toString());
    }

    // Expects at least one script. Before any entry had scripts, an empty set would equal the
    // initial m_scripts and return the invalid m_scriptsValue, so the caller tests isEmpty()
    // first.
    QVariant scripts(const EntryScripts &scripts)
    {
        if (!(scripts == m_scripts)) {
            m_scripts = scripts;
            m_scriptsValue = scripts.toVariant();
        }
        return m_scriptsValue;
    }

    // Empties values into the returned map. When the keys differ from the layout, the map is built
    // by hashing and then becomes the layout for the entries that follow.
    QHash<QString, QVariant> map(EntryValues &values)
    {
        if (!fillSlots(values)) {
            QHash<QString, QVariant> map;
            map.reserve(values.size());
            for (qsizetype index = 0; index < values.size(); ++index)
                map.emplace(values.key(index), values.take(index));
            takeLayout(map);
            return map;
        }
        // The loop's begin() detaches this copy, so m_layout keeps its empty values. Slots are in
        // the layout's iteration order, which the copy shares: if the layout runs Version, Name
        // and the values hold Name at 0 and Version at 1, the slots are 1, 0.
        QHash<QString, QVariant> map = m_layout;
        auto slot = m_slots.cbegin();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = values.take(*slot++);
        return map;
    }

    // Called once the texts of an entry are read. The swap makes them the previous ones without
    // copying, and the places must go with it because they index the replaced list.
    void nextEntry()
    {
        m_previous.swap(m_current);
        m_current.clear();
        m_previousPlaces.clear();
        m_place = 0;
    }

private:
    // Entries tend to repeat the same elements in the same order, so the place after the last
    // match is tried first and a search is made only when that fails. After a match at place 4 the
    // next try is place 5. A key recorded twice is then matched record by record.
    const QString &previousText(const QString &key)
    {
        // Static because a reference is returned; it also stands for "no previous text".
        static const QString none;
        if (m_place < m_previous.size() && m_previous.at(m_place).first == key)
            return m_previous.at(m_place++).second;
        const qsizetype place = m_previousPlaces.indexOf(m_previous, key);
        if (place < 0)
            return none;
        m_place = place + 1;
        return m_previous.at(place).second;
    }

    // The reference from previousText() points into m_previous, so appending to m_current cannot
    // invalidate it.
    QString record(const QString &key, const QString &text)
    {
        m_current.append(qMakePair(key, text));
        return m_current.constLast().second;
    }

    // Where each key of the layout, in its order, is found among the values;
    // false when the values hold other keys.
    bool fillSlots(const EntryValues &values)
    {
        // Keys are unique on both sides, so equal counts plus a hit for each layout key prove that
        // the two key sets are the same.
        if (m_layoutKeys.isEmpty() || m_layoutKeys.size() != values.size())
            return false;
        m_slots.clear();
        for (const QString &key : std::as_const(m_layoutKeys)) {
            const qsizetype slot = values.indexOf(key);
            if (slot < 0)
                return false;
            m_slots.append(slot);
        }
        return true;
    }

    // Keeps the map's keys in their places, without its values.
    void takeLayout(const QHash<QString, QVariant> &map)
    {
        // Shares data with map until the non-const begin() detaches it, so clearing the values
        // here leaves the map being returned intact. The keys are read from the detached hash
        // because its order is the one that later copies follow.
        m_layout = map;
        m_layoutKeys.clear();
        for (auto it = m_layout.begin(); it != m_layout.end(); ++it) {
            it.value() = QVariant();
            m_layoutKeys.append(it.key());
        }
    }

    static constexpr qsizetype MaximumKeys = 64;
    QStringList m_keys;
    QList<QPair<QString, QString>> m_previous;
    QList<QPair<QString, QString>> m_current;
    KeyPlaces m_previousPlaces;
    qsizetype m_place = 0;
    EntryScripts m_scripts;
    QVariant m_scriptsValue;
    QHash<QString, QVariant> m_layout;
    QVarLengthArray<QString, 24> m_layoutKeys;
    QVarLengthArray<qsizetype, 24> m_slots;
};

} // namespace

// The state behind UpdatesInfo. The error starts as NotYetReadError, so a fresh object is not
// valid until a parse has succeeded.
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
    // Decides the kind of a Script element that has no postLoad attribute of its own.
    bool postLoadComponentScript;

    void parseFile();
    bool parsePackageUpdateElement(Karvo::BoundedXmlReader &reader, const QString &localeName,
        RepeatedValues &repeated);
    void processLocalizedTag(Karvo::BoundedXmlReader &reader, const QString &key,
        const QString &localeName, RepeatedValues &repeated,
        EntryValues &info) const;
    void parseLicenses(Karvo::BoundedXmlReader &reader, EntryValues &info) const;
    void parseOperations(Karvo::BoundedXmlReader &reader, EntryValues &info) const;
    void setInvalidContentError(const QString &detail);
    void setXmlError(const Karvo::BoundedXmlReader &reader);
};

void UpdatesInfoData::setInvalidContentError(const QString &detail)
{
    error = UpdatesInfo::InvalidContentError;
    errorMessage = tr("Updates.xml contains invalid content: %1").arg(detail);
}

void UpdatesInfoData::setXmlError(const Karvo::BoundedXmlReader &reader)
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
    QString tooLarge;
    // Checked before the reader sees any content, so an oversized file costs no parsing.
    if (!Karvo::checkXmlFileSize(file.size(), fileName, &tooLarge)) {
        setInvalidContentError(tooLarge);
        return;
    }

    const QString localeName = QLocale().name();
    // Lives across all entries of this parse, since each entry is compared with the one before it.
    RepeatedValues repeated;
    Karvo::BoundedXmlReader reader(&file);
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
                // On false the error is already set, so it must not be overwritten by the checks
                // below.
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

    // Comes before the checks for missing elements: XML that breaks off early may also lack them,
    // and the syntax error with its position is the real cause.
    if (reader.hasError()) {
        setXmlError(reader);
        return;
    }
    // An empty element counts as missing here, unlike the required keys of a PackageUpdate, which
    // only have to be present.
    if (applicationName.isEmpty()) {
        setInvalidContentError(tr("ApplicationName element is missing."));
        return;
    }
    if (applicationVersion.isEmpty()) {
        setInvalidContentError(tr("ApplicationVersion element is missing."));
        return;
    }
    // Reached only when the whole file was accepted. Entries appended before a failure stay in
    // updateInfoList, so the error, not the list, tells whether the parse succeeded.
    error = UpdatesInfo::NoError;
    errorMessage.clear();
}

bool UpdatesInfoData::parsePackageUpdateElement(Karvo::BoundedXmlReader &reader,
    const QString &localeName, RepeatedValues &repeated)
{
    EntryValues info;
    EntryScripts scripts;
    while (readNextStartElementWithin(reader, QLatin1String("PackageUpdate"))) {
        const QStringView name = reader.name();
        if (name == QLatin1String("Version")) {
            // The attribute is read first, because reading the text moves the reader past the
            // start tag that holds it.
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
            // An explicit attribute overrides the default given to the constructor. An entry may
            // hold one script of each kind; a second of the same kind replaces the first.
            const bool postLoad = attributes.hasAttribute(QLatin1String("postLoad"))
                ? Karvo::isTrueText(attributes.value(QLatin1String("postLoad")).toString())
                : postLoadComponentScript;
            const QString key = postLoad ? QStringLiteral("postLoadScript")
                                         : QStringLiteral("installScript");
            (postLoad ? scripts.postLoad : scripts.install) = repeated.text(reader, key);
        } else if (name == QLatin1String("TreeName")) {
            const bool moveChildren = Karvo::isTrueText(
                reader.attributes().value(QLatin1String("moveChildren")).toString());
            info.insert(QStringLiteral("TreeName"),
                QVariant::fromValue(TreeName(elementText(reader), moveChildren)));
        } else {
            const QString key = repeated.key(name); // the view dies with the next token
            // Name and ReleaseDate arrive through this branch, as do element names not handled
            // above. A child element inside one of them is an error, since only text is accepted.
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

    // The required keys are checked after the loop because elements may come in any order.
    if (!info.contains(QStringLiteral("Name"))) {
        setInvalidContentError(tr("PackageUpdate element without Name"));
        return false;
    }
    if (!info.contains(QStringLiteral("Version"))) {
        setInvalidContentError(tr("PackageUpdate element without Version"));
        return false;
    }
    if (!info.contains(QStringLiteral("ReleaseDate"))) {
        setInvalidContentError(tr("PackageUpdate element without ReleaseDate"));
        return false;
    }
    QString tooMany;
    // Counts this entry before it is appended, so a refused one never enters the list.
    if (!Karvo::checkCataloguePackageCount(updateInfoList.size() + 1, &tooMany)) {
        setInvalidContentError(tooMany);
        return false;
    }
    // Moves the values out of info, so this must stay after the last lookup in it.
    updateInfoList.append(UpdateInfo{repeated.map(info)});
    return true;
}

void UpdatesInfoData::processLocalizedTag(Karvo::BoundedXmlReader &reader, const QString &key,
    const QString &localeName, RepeatedValues &repeated, EntryValues &info) const
{
    bool use;
    {
        const QXmlStreamAttributes attributes = reader.attributes();
        const QStringView language = attributes.value(QLatin1String("xml:lang"));
        // A matching language replaces, a text without one only fills a gap.
        use = language.isEmpty() ? !info.contains(key)
                                 : localeName.startsWith(language, Qt::CaseInsensitive);
    }
    if (use)
        info.insert(key, repeated.text(reader, key));
    else
        skipElementText(reader);
}

void UpdatesInfoData::parseLicenses(Karvo::BoundedXmlReader &reader,
    EntryValues &info) const
{
    // Keyed by license name, so a later license of the same name replaces the earlier one. The key
    // "Licenses" is left out of the entry when no License was found.
    QVariantHash licenses;
    while (readNextStartElementWithin(reader, QLatin1String("Licenses"))) {
        if (reader.name() != QLatin1String("License"))
            continue;

        const QXmlStreamAttributes attributes = reader.attributes();
        QVariantMap license;
        license.insert(QStringLiteral("file"), attributes.value(QLatin1String("file")).toString());
        // Only a missing attribute gives "0"; one that is present but empty stays empty.
        license.insert(QStringLiteral("priority"),
            attributes.hasAttribute(QLatin1String("priority"))
                ? attributes.value(QLatin1String("priority")).toString()
                : QStringLiteral("0"));
        licenses.insert(attributes.value(QLatin1String("name")).toString(), license);
    }
    if (!licenses.isEmpty())
        info.insert(QStringLiteral("Licenses"), licenses);
}

void UpdatesInfoData::parseOperations(Karvo::BoundedXmlReader &reader,
    EntryValues &info) const
{
    OperationList operations;
    while (readNextStartElementWithin(reader, QLatin1String("Operations"))) {
        if (reader.name() != QLatin1String("Operation"))
            continue;

        // Copied to a string before the inner loop moves the reader on. An operation "Copy" with
        // arguments "a" and "b" is stored as the pair of "Copy" and the list "a", "b", in document
        // order.
        const QString operationName = reader.attributes().value(QLatin1String("name")).toString();
        QStringList arguments;
        while (readNextStartElementWithin(reader, QLatin1String("Operation"))) {
            if (reader.name() == QLatin1String("Argument"))
                arguments.append(elementText(reader));
        }
        operations.append(Operation(operationName, QVariant::fromValue(arguments)));
    }
    // Stored even when the list is empty, unlike the licenses, so the key shows that the element
    // was there.
    info.insert(QStringLiteral("Operations"), QVariant::fromValue(operations));
}

UpdatesInfo::UpdatesInfo(bool postLoadComponentScript)
    : d(new UpdatesInfoData(postLoadComponentScript))
{
    // Registers the types before a parse can put their values into variants.
    registerValueTypes();
}

UpdatesInfo::UpdatesInfo(const UpdatesInfo &other) = default;
UpdatesInfo &UpdatesInfo::operator=(const UpdatesInfo &other) = default;
UpdatesInfo::~UpdatesInfo() = default;

void UpdatesInfo::setFileName(const QString &fileName)
{
    // Setting the same name again keeps the results already parsed. A new name drops the old
    // file's results at once, but nothing is read until parseFile() is called.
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
    // An index out of range gives a default-constructed UpdateInfo, so callers need no bounds
    // check of their own to avoid a failed access.
    if (index < 0 || index >= d->updateInfoList.size())
        return UpdateInfo();
    return d->updateInfoList.at(index);
}

QList<UpdateInfo> UpdatesInfo::updatesInfo() const
{
    return d->updateInfoList;
}

} // namespace ZvUpdater
