/*
 * Keeps the list of installed components in memory and mirrors it to an XML file. Naming the file
 * loads it through refresh(), which fills a map keyed by component name and leaves an error code
 * behind. Adding, removing or clearing components changes the map and sets a modified flag.
 * writeToDisk() acts only on that flag, turns the map into text and replaces the file; the
 * destructor calls it too. Reading and writing must agree on tags, escaping and size bounds, or a
 * saved record would not load again.
 */
#include "localpackagehub.h"

#include <common/confinement/confineddirectory.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/xmlutils.h>

#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace ZvUpdater {

// Holds the loaded record, the state of the last load and the conversion in both directions
// between map and XML.
class LocalPackageHub::PackagesInfoData
{
    Q_DECLARE_TR_FUNCTIONS(LocalPackageHub)

public:
    QString errorMessage;
    // A hub that has not been given a file yet counts as one whose file is missing, which
    // isValid() accepts.
    Error error = FileMissing;
    QString fileName;
    QString applicationName;
    QString applicationVersion;
    // Set by changes to the map, cleared by a load or a successful write; without it writeToDisk()
    // does nothing.
    bool modified = false;
    // Keyed by the component's name, which keeps the names unique and the saved order sorted.
    QMap<QString, LocalPackage> packageInfoMap;

    void setError(Error code, const QString &message);
    void setInvalidContentError(const QString &detail);
    void addPackageFrom(const QDomElement &packageElement);
    QByteArray toXml(QString *refusal) const;
};

namespace {

// Empty parts are skipped, so an empty text yields an empty list and not a list with one empty
// name.
QStringList splitList(const QString &text)
{
    return text.split(Karvo::commaRegExp(), Qt::SkipEmptyParts);
}

// Escaped as the toolkit's document object model escapes, so that a record
// is written byte for byte as before: '<' and '&', the '>' of "]]>" and the
// carriage return; in an attribute also the double quote, the line feed and
// the tab.
void appendEscaped(QString *xml, const QString &text, bool attribute)
{
    // The look back at two characters finds the end of a CDATA section: "a]]>b" becomes
    // "a]]&gt;b", while the '>' in "a>b" stays as it is.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'<')
            xml->append(QLatin1String("&lt;"));
        else if (c == u'&')
            xml->append(QLatin1String("&amp;"));
        else if (c == u'>' && i >= 2 && text.at(i - 1) == u']' && text.at(i - 2) == u']')
            xml->append(QLatin1String("&gt;"));
        else if (c == u'\r')
            xml->append(QLatin1String("&#xd;"));
        else if (attribute && c == u'"')
            xml->append(QLatin1String("&quot;"));
        else if (attribute && c == u'\n')
            xml->append(QLatin1String("&#xa;"));
        else if (attribute && c == u'\t')
            xml->append(QLatin1String("&#x9;"));
        else
            xml->append(c);
    }
}

// The record's text, and the first element it left out because the reader
// would refuse it.
struct RecordXml
{
    QString text;
    // Keeps the tag of the first refused element only; empty means that nothing was left out.
    QString refused;
};

// An element at the depth that holds the text alone, in the form that
// reads back as it was.
void addTextChildHelper(RecordXml *xml, int depth, const QString &tag, const QString &text,
    const QString &attributeName = QString(), const QString &attributeValue = QString())
{
    // Text and attribute value are judged together, since a single mark on the element tells the
    // reader whether both are escaped.
    const bool escaped = Karvo::needsEscapedXml(text,
        attributeName.isEmpty() ? QStringList() : QStringList(attributeValue));
    const QString written = escaped ? Karvo::escapedXmlText(text) : text;
    const QString value = escaped ? Karvo::escapedXmlText(attributeValue) : attributeValue;
    // The reader refuses a text or an attribute value longer than the bound.
    if (written.size() > Karvo::MaxXmlTextLength || value.size() > Karvo::MaxXmlTextLength) {
        // Nothing is appended for a refused element. The caller must look at this field and drop
        // the whole text, or the record would silently lack a value.
        if (xml->refused.isEmpty())
            xml->refused = tag;
        return;
    }

    QString &out = xml->text;
    // Four blanks for each level, so an element inside a package, at depth 2, is indented by
    // eight.
    out.append(QString(depth * 4, u' ')).append(u'<').append(tag);
    if (escaped)
        out.append(u' ').append(Karvo::XmlEscapedAttribute).append(QLatin1String("=\"true\""));
    if (!attributeName.isEmpty()) {
        out.append(u' ').append(attributeName).append(QLatin1String("=\""));
        appendEscaped(&out, value, true);
        out.append(u'"');
    }
    out.append(u'>');
    // The document object model drops text made only of white space by default, so such text goes
    // into a CDATA section to survive the next load.
    if (Karvo::isBlankXmlText(written))
        out.append(QLatin1String("<![CDATA[")).append(written).append(QLatin1String("]]>"));
    else
        appendEscaped(&out, written, false);
    out.append(QLatin1String("</")).append(tag).append(QLatin1String(">\n"));
}

} // namespace

void LocalPackageHub::PackagesInfoData::setError(Error code, const QString &message)
{
    error = code;
    errorMessage = message;
}

void LocalPackageHub::PackagesInfoData::setInvalidContentError(const QString &detail)
{
    // Relies on fileName being set already, as the message names the file.
    setError(InvalidContent, tr("%1 contains invalid content: %2").arg(fileName, detail));
}

void LocalPackageHub::PackagesInfoData::addPackageFrom(const QDomElement &packageElement)
{
    // A package element without children carries no data and adds no entry.
    if (packageElement.isNull() || !packageElement.hasChildNodes())
        return;

    LocalPackage info;
    // The elements may come in any order. Unknown tags are skipped, absent ones leave the
    // defaults, and of a repeated tag the last one counts.
    for (QDomElement element = packageElement.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        const QString text = Karvo::xmlElementText(element);
        if (tag == QLatin1String("Name")) {
            info.name = text;
        } else if (tag == QLatin1String("Title")) {
            info.title = text;
        } else if (tag == QLatin1String("Description")) {
            info.description = text;
        } else if (tag == QLatin1String("SortingPriority")) {
            // The whole text must be a number: "10" gives 10, while "10x" gives the default
            // priority 0.
            bool ok = false;
            const int priority = text.toInt(&ok);
            info.sortingPriority = ok ? priority : 0;
        } else if (tag == QLatin1String("TreeName")) {
            const QString moveChildren = Karvo::xmlElementAttribute(element, QStringLiteral("moveChildren"));
            // Absent, empty, "0" and "false" in any case mean false; other values, such as "1" or
            // "yes", mean true.
            info.treeName = qMakePair(text, !(moveChildren.isEmpty()
                || moveChildren == QLatin1String("0")
                || moveChildren.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0));
        } else if (tag == QLatin1String("Version")) {
            info.version = text;
            info.inheritVersionFrom = Karvo::xmlElementAttribute(element, QStringLiteral("inheritVersionFrom"));
        } else if (tag == QLatin1String("LastUpdateDate")) {
            // Text that is not an ISO date gives an invalid date, which toXml() writes back as an
            // empty element.
            info.lastUpdateDate = QDate::fromString(text, Qt::ISODate);
        } else if (tag == QLatin1String("InstallDate")) {
            info.installDate = QDate::fromString(text, Qt::ISODate);
        } else if (tag == QLatin1String("Size")) {
            bool ok = false;
            const quint64 size = text.toULongLong(&ok);
            info.uncompressedSize = ok ? size : 0;
        } else if (tag == QLatin1String("Dependencies")) {
            info.dependencies = splitList(text);
        } else if (tag == QLatin1String("AutoDependOn")) {
            info.autoDependencies = splitList(text);
        } else if (tag == QLatin1String("ForcedInstallation")) {
            info.forcedInstallation = Karvo::isTrueText(text);
        } else if (tag == QLatin1String("Virtual")) {
            info.virtualPackage = Karvo::isTrueText(text);
        } else if (tag == QLatin1String("Checkable")) {
            info.checkable = Karvo::isTrueText(text);
        } else if (tag == QLatin1String("ExpandedByDefault")) {
            info.expandedByDefault = Karvo::isTrueText(text);
        } else if (tag == QLatin1String("ContentSha1")) {
            info.contentSha1 = text;
        }
    }
    // A later package with the same name replaces the earlier one, as the map holds one entry for
    // each key.
    packageInfoMap.insert(info.name, info);
}

// Written as text, as the toolkit's document object model writes it with
// an indentation of 4: a run writes the record again and again, and a
// document object of every package cost ten times as much.
QByteArray LocalPackageHub::PackagesInfoData::toXml(QString *refusal) const
{
    // Collects the text and the first refusal. On a refusal the method fills the caller's message
    // and returns an empty array, so the caller has to test the message before it writes.
    RecordXml xml;
    xml.text = QStringLiteral("<Packages>\n");
    addTextChildHelper(&xml, 1, QStringLiteral("ApplicationName"), applicationName);
    addTextChildHelper(&xml, 1, QStringLiteral("ApplicationVersion"), applicationVersion);
    if (!xml.refused.isEmpty()) {
        *refusal = tr("The %1 is longer than %2 characters.").arg(xml.refused).arg(Karvo::MaxXmlTextLength);
        return QByteArray();
    }

    // The map iterates in ascending order of names, so the same set of components is written in
    // the same order whatever order it was added in.
    for (const LocalPackage &info : packageInfoMap) {
        xml.text.append(QLatin1String("    <Package>\n"));
        addTextChildHelper(&xml, 2, QStringLiteral("Name"), info.name);
        addTextChildHelper(&xml, 2, QStringLiteral("Title"), info.title);
        addTextChildHelper(&xml, 2, QStringLiteral("Description"), info.description);
        addTextChildHelper(&xml, 2, QStringLiteral("SortingPriority"),
            QString::number(info.sortingPriority));
        addTextChildHelper(&xml, 2, QStringLiteral("TreeName"), info.treeName.first,
            QStringLiteral("moveChildren"),
            info.treeName.second ? QStringLiteral("true") : QStringLiteral("false"));
        // The attribute is left out when there is no source to inherit from; the reader then gets
        // an empty string for it.
        if (info.inheritVersionFrom.isEmpty()) {
            addTextChildHelper(&xml, 2, QStringLiteral("Version"), info.version);
        } else {
            addTextChildHelper(&xml, 2, QStringLiteral("Version"), info.version,
                QStringLiteral("inheritVersionFrom"), info.inheritVersionFrom);
        }
        // A null date turns into empty text, so a component that was never updated still gets the
        // element, and reads back with an invalid date.
        addTextChildHelper(&xml, 2, QStringLiteral("LastUpdateDate"),
            info.lastUpdateDate.toString(Qt::ISODate));
        addTextChildHelper(&xml, 2, QStringLiteral("InstallDate"),
            info.installDate.toString(Qt::ISODate));
        addTextChildHelper(&xml, 2, QStringLiteral("Size"),
            QString::number(info.uncompressedSize));

        // Joined with the separator the reader's split takes whole, so that
        // a name's own leading blank survives a save.
        if (!info.dependencies.isEmpty()) {
            addTextChildHelper(&xml, 2, QStringLiteral("Dependencies"),
                info.dependencies.join(QLatin1String(", ")));
        }
        if (!info.autoDependencies.isEmpty()) {
            addTextChildHelper(&xml, 2, QStringLiteral("AutoDependOn"),
                info.autoDependencies.join(QLatin1String(", ")));
        }
        // Only set flags are written. A missing element reads back as false, the default in
        // LocalPackage, so nothing is lost.
        const auto addFlag = [&xml](const QString &tag, bool set) {
            if (set)
                addTextChildHelper(&xml, 2, tag, QStringLiteral("true"));
        };
        addFlag(QStringLiteral("ForcedInstallation"), info.forcedInstallation);
        addFlag(QStringLiteral("Virtual"), info.virtualPackage);
        addFlag(QStringLiteral("Checkable"), info.checkable);
        addFlag(QStringLiteral("ExpandedByDefault"), info.expandedByDefault);
        if (!info.contentSha1.isEmpty())
            addTextChildHelper(&xml, 2, QStringLiteral("ContentSha1"), info.contentSha1);

        xml.text.append(QLatin1String("    </Package>\n"));
        // Tested once for each package, as the first refused tag is kept until here and info still
        // gives the component's name for the message.
        if (!xml.refused.isEmpty()) {
            *refusal = tr("The %1 of the component \"%2\" is longer than %3 characters.")
                .arg(xml.refused, info.name).arg(Karvo::MaxXmlTextLength);
            return QByteArray();
        }
    }
    // The limit on the file applies to the encoded bytes, whereas the limit on a single text
    // counts characters: one "é" is one character but two bytes in UTF-8.
    const QByteArray bytes = xml.text.append(QLatin1String("</Packages>\n")).toUtf8();
    return Karvo::checkXmlFileSize(bytes.size(), fileName, refusal) ? bytes : QByteArray();
}

LocalPackageHub::LocalPackageHub()
    : d(new PackagesInfoData)
{}

LocalPackageHub::~LocalPackageHub()
{
    // Last chance to save pending changes. The result is dropped, so a caller that must know of a
    // failure has to call writeToDisk() itself beforehand.
    writeToDisk();
}

bool LocalPackageHub::isValid() const
{
    // A missing file is no failure: it is the normal state before the first component is recorded.
    return d->error == NoError || d->error == FileMissing;
}

LocalPackageHub::Error LocalPackageHub::error() const
{
    return d->error;
}

QString LocalPackageHub::errorString() const
{
    return d->errorMessage;
}

void LocalPackageHub::setFileName(const QString &fileName)
{
    // Setting the same name again does not reload, which also keeps unsaved changes; refresh() is
    // the way to read the file anew.
    if (d->fileName == fileName)
        return;
    d->fileName = fileName;
    refresh();
}

QString LocalPackageHub::fileName() const
{
    return d->fileName;
}

void LocalPackageHub::refresh()
{
    // Everything is emptied before the file is looked at, so a failed load leaves no components of
    // the previous one. Unsaved changes are lost with it.
    d->applicationName.clear();
    d->applicationVersion.clear();
    d->packageInfoMap.clear();
    d->modified = false;

    // Checked ahead of reading, so that an absent file gets its own code, which isValid() accepts,
    // and not the one for unreadable files.
    if (!QFile::exists(d->fileName)) {
        d->setError(FileMissing, PackagesInfoData::tr("The file %1 does not exist.")
            .arg(d->fileName));
        return;
    }
    // A FIFO, a device or a file beyond the bound is refused unread.
    QByteArray contents;
    QString message;
    if (!Karvo::readRecordFile(d->fileName, &contents, &message)) {
        d->setError(FileUnreadable, PackagesInfoData::tr("Cannot open %1: %2").arg(d->fileName, message));
        return;
    }

    QDomDocument document;
    int line = 0;
    int column = 0;
    // Fills the message and the position on failure, which the error text below passes on as line
    // and column.
    if (!Karvo::setBoundedDomContent(&document, contents, &message, &line, &column)) {
        d->setError(ParseFailed, PackagesInfoData::tr("Parse error in %1 at %2, %3: %4")
            .arg(d->fileName, QString::number(line), QString::number(column), message));
        return;
    }

    const QDomElement root = document.documentElement();
    // Any other root is refused before its children are read, so a well-formed but foreign XML
    // file yields no components.
    if (root.tagName() != QLatin1String("Packages")) {
        d->setInvalidContentError(PackagesInfoData::tr("Root element %1 unexpected, should be "
            "'Packages'.").arg(root.tagName()));
        return;
    }

    // The application's values and the packages are siblings here and may be mixed freely; other
    // tags are passed over.
    for (QDomElement element = root.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        if (tag == QLatin1String("ApplicationName"))
            d->applicationName = Karvo::xmlElementText(element);
        else if (tag == QLatin1String("ApplicationVersion"))
            d->applicationVersion = Karvo::xmlElementText(element);
        else if (tag == QLatin1String("Package"))
            d->addPackageFrom(element);
    }
    // Reached only after the whole record was walked; it also clears the message of an earlier
    // failed load.
    d->setError(NoError, QString());
}

bool LocalPackageHub::writeToDisk()
{
    // Calling this without a change costs nothing and reports success, so it can be called
    // repeatedly.
    if (!d->modified)
        return true;
    // No empty record is created where none existed.
    if (d->packageInfoMap.isEmpty() && !QFileInfo::exists(d->fileName))
        return true;

    // Written beside the record and renamed over it, so the old record stays
    // whole until the new one is complete; beneath the installation's
    // directory, replacing a link at its path.
    QString reason;
    const QByteArray xml = d->toXml(&reason);
    // The tests run from left to right: once toXml() has given a reason, the directory is not
    // opened and the old file stays untouched.
    if (!reason.isEmpty() || !Karvo::ConfinedDirectory::open(QFileInfo(d->fileName).absolutePath())
            ->writeFile(d->fileName, xml, QFileDevice::Permissions(Karvo::PlainFile), &reason)) {
        qCWarning(Karvo::lcInstallerInstallLog) << "Cannot write" << d->fileName << ":" << reason;
        // The modified flag is still set at this point, so a later call, at the latest the one in
        // the destructor, tries again.
        return false;
    }
    d->modified = false;
    return true;
}

void LocalPackageHub::setApplicationName(const QString &name)
{
    d->applicationName = name;
}

QString LocalPackageHub::applicationName() const
{
    return d->applicationName;
}

void LocalPackageHub::setApplicationVersion(const QString &version)
{
    d->applicationVersion = version;
}

QString LocalPackageHub::applicationVersion() const
{
    return d->applicationVersion;
}

int LocalPackageHub::packageInfoCount() const
{
    return int(d->packageInfoMap.size());
}

QStringList LocalPackageHub::packageNames() const
{
    // The names come in ascending order, as they are the map's keys.
    return d->packageInfoMap.keys();
}

LocalPackage LocalPackageHub::packageInfo(const QString &name) const
{
    // An unknown name gives a default LocalPackage, recognizable by its empty name.
    return d->packageInfoMap.value(name);
}

QList<LocalPackage> LocalPackageHub::packageInfos() const
{
    return d->packageInfoMap.values();
}

QMap<QString, LocalPackage> LocalPackageHub::localPackages() const
{
    // The returned map is an implicitly shared copy: cheap to hand out, and later changes to the
    // hub do not show in it.
    return d->packageInfoMap;
}

void LocalPackageHub::addPackage(const QString &name, const QString &version,
    const QString &title, const QPair<QString, bool> &treeName, const QString &description,
    int sortingPriority, const QStringList &dependencies, const QStringList &autoDependencies,
    bool forcedInstallation, bool virtualPackage, quint64 uncompressedSize,
    const QString &inheritVersionFrom, bool checkable, bool expandedByDefault,
    const QString &contentSha1)
{
    d->modified = true;
    const auto existing = d->packageInfoMap.find(name);
    // For a known name only the version and the update date change; the other arguments are not
    // used. Adding "a" as 1.0 and later as 1.1 leaves one entry with version 1.1 and its first
    // install date.
    if (existing != d->packageInfoMap.end()) {
        existing->version = version;
        existing->lastUpdateDate = QDate::currentDate();
        return;
    }

    LocalPackage info;
    info.name = name;
    info.version = version;
    info.title = title;
    info.treeName = treeName;
    info.description = description;
    info.sortingPriority = sortingPriority;
    info.dependencies = dependencies;
    info.autoDependencies = autoDependencies;
    info.forcedInstallation = forcedInstallation;
    info.virtualPackage = virtualPackage;
    info.uncompressedSize = uncompressedSize;
    info.inheritVersionFrom = inheritVersionFrom;
    info.checkable = checkable;
    info.expandedByDefault = expandedByDefault;
    info.contentSha1 = contentSha1;
    // Only the install date is set here; the update date stays null until the name is added a
    // second time.
    info.installDate = QDate::currentDate();
    d->packageInfoMap.insert(name, info);
}

bool LocalPackageHub::removePackage(const QString &name)
{
    // The map returns how many entries it removed. For an unknown name that is 0, and no write is
    // scheduled.
    if (d->packageInfoMap.remove(name) == 0)
        return false;
    d->modified = true;
    return true;
}

void LocalPackageHub::clearPackageInfos()
{
    d->packageInfoMap.clear();
    // Marked even if the map was empty already, so an existing file is rewritten without packages
    // at the next save.
    d->modified = true;
}

} // namespace ZvUpdater
