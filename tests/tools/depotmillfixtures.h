/*
 * Helpers for tests of the repository tool: they write package folders, run the driver program on
 * them and bring its output into a form that can be compared. Package bodies from plainPackage()
 * go into writePackage(), and runDriver() then works on the folders. The readers turn a package
 * list, an XML document or an archive into plain strings or elements, so that a test compares
 * whole lists at once.
 */
#ifndef DEPOTMILLFIXTURES_H
#define DEPOTMILLFIXTURES_H

#include "fixturefiles.h"
#include "programrun.h"

#include <tools/depotmill.h>

#include <QDomDocument>
#include <QDomElement>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace DepotmillTest {

inline const QString &driver()
{
    // The build must define TOLVANE_BINARY_DIR as a string literal, as it is joined with the next
    // one at compile time.
    static const QString path = QStringLiteral(TOLVANE_BINARY_DIR
        "/tests/tools/depotmilldriver/depotmilldriver");
    return path;
}

inline ProgramRun runDriver(const QStringList &arguments)
{
    return runProgram(driver(), arguments);
}

// A package folder <root>/<name> with meta/package.xml holding body inside
// <Package>.
inline QString writePackage(const QString &root, const QString &name, const QByteArray &body)
{
    const QString directory = root + QLatin1Char('/') + name;
    KarvoTest::writeFile(directory + QLatin1String("/meta/package.xml"),
        "<?xml version=\"1.0\"?>\n<Package>\n" + body + "\n</Package>\n");
    return directory;
}

// A body for writePackage() with a name, a version and a release date; a test appends further
// elements to it.
inline QByteArray plainPackage(const QByteArray &version = "1.0")
{
    return "<DisplayName>Name</DisplayName><Version>" + version
        + "</Version><ReleaseDate>2024-01-01</ReleaseDate>";
}

// A relative root is resolved against the current directory of the test.
inline QString absolutePackageXml(const QString &root, const QString &name)
{
    return QFileInfo(root + QLatin1Char('/') + name + QLatin1String("/meta/package.xml"))
        .absoluteFilePath();
}

// "name version" per record.
inline QStringList records(const KarvoTools::PackageInfoVector &packages)
{
    QStringList result;
    for (const KarvoTools::PackageInfo &package : packages)
        result.append(package.name + QLatin1Char(' ') + package.version);
    return result;
}

inline QDomDocument readDocument(const QString &path)
{
    QDomDocument document;
    document.setContent(KarvoTest::readFile(path));
    return document;
}

// Direct children in document order, repeated tags included; a null element gives an empty list.
inline QStringList childTags(const QDomElement &element)
{
    QStringList tags;
    for (QDomElement child = element.firstChildElement(); !child.isNull();
            child = child.nextSiblingElement()) {
        tags.append(child.tagName());
    }
    return tags;
}

// The first entry whose Name text equals the name exactly, or a null element when there is none;
// check isNull() before reading from it.
inline QDomElement packageUpdate(const QDomDocument &catalogue, const QString &name)
{
    const QDomElement root = catalogue.documentElement();
    for (QDomElement entry = root.firstChildElement(QStringLiteral("PackageUpdate"));
            !entry.isNull(); entry = entry.nextSiblingElement(QStringLiteral("PackageUpdate"))) {
        if (entry.firstChildElement(QStringLiteral("Name")).text() == name)
            return entry;
    }
    return QDomElement();
}

// The text with the attributes of every tag in a fixed order: the document
// model writes them in an order of its own.
inline QString sortedAttributes(const QString &xml)
{
    // Matches tags with at least one attribute in double quotes. The captures are the tag name,
    // the run of attributes and the slash of an empty element; other tags and the XML declaration
    // do not match and are copied as they are.
    static const QRegularExpression tag(QStringLiteral("<(\\w+)((?: [^ =]+=\"[^\"]*\")+)(/?)>"));
    static const QRegularExpression attribute(QStringLiteral(" [^ =]+=\"[^\"]*\""));
    QString result;
    qsizetype position = 0;
    for (auto it = tag.globalMatch(xml); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QStringList attributes;
        // A captured attribute keeps its leading space, so the sorted list joins without a
        // separator: y="2" x="1" becomes x="1" y="2".
        for (auto a = attribute.globalMatch(match.captured(2)); a.hasNext();)
            attributes.append(a.next().captured());
        attributes.sort();
        // Copies the text between the last match and this one. With a tag at 3 to 19, characters 0
        // to 2 are copied here, position becomes 19, and the return adds the rest from there.
        result += QStringView(xml).mid(position, match.capturedStart() - position);
        result += QLatin1Char('<') + match.captured(1) + attributes.join(QString())
            + match.captured(3) + QLatin1Char('>');
        position = match.capturedEnd();
    }
    return result + xml.mid(position);
}

// Entry names of an archive as bsdtar lists them, sorted.
inline QStringList archiveEntries(const QString &path)
{
    // The program bsdtar must be installed where runProgram() can start it.
    const ProgramRun run = runProgram(QStringLiteral("bsdtar"), { QStringLiteral("-tf"), path });
    QStringList entries = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A folder is listed with a trailing slash. It goes before sorting, as it would change the
    // order: "a.txt" sorts before "a/" but after "a".
    for (QString &entry : entries) {
        if (entry.endsWith(QLatin1Char('/')))
            entry.chop(1);
    }
    entries.sort();
    return entries;
}

} // namespace DepotmillTest

#endif // DEPOTMILLFIXTURES_H
