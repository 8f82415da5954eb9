/*
 * Builds a repository in two stages. Each add() writes one component's files below folder and
 * appends its catalogue entry to packages, in memory only; write() then wraps the collected
 * entries into Updates.xml. Folder and version must therefore be set before the first add(), and
 * write() belongs after the last.
 */
#include "repositorywriter.h"

#include "archiveinstaller.h"
#include "archivetables.h"
#include "fixturefiles.h"

#include <QFile>

namespace KarvoTest {

QString RepositoryWriter::add(const QString &name, const QList<FixtureEntry> &entries, const QByteArray &steps,
                              const QByteArray &dependencies, const QString &licence,
                              const QByteArray &createOperations)
{
    const QString component = folder + QLatin1Char('/') + name + QLatin1Char('/');
    const QString archive = component + QStringLiteral("1.0data.tar.gz");
    const QString renamed = component + QLatin1String(version) + QStringLiteral("data.tar.gz");
    QString error = writeArchiveComponent(folder, name, entries);
    // The archive is expected under version 1.0. For version 2.0, 1.0data.tar.gz becomes
    // 2.0data.tar.gz, and its .sha1 file moves along; for 1.0 both names are equal and nothing is
    // renamed.
    if (error.isEmpty() && archive != renamed
            && (!QFile::rename(archive, renamed)
                || !QFile::rename(archive + QStringLiteral(".sha1"), renamed + QStringLiteral(".sha1")))) {
        error = QStringLiteral("Cannot rename ") + archive;
    }
    // Collects the optional elements that go into the catalogue entry, while meta collects the
    // files they refer to.
    QByteArray body = steps.isEmpty() ? QByteArray() : "<Operations>" + steps + "</Operations>";
    QList<FixtureEntry> meta;
    if (!licence.isEmpty()) {
        meta.append(ArchiveTables::file(name + QLatin1Char('/') + licence, licenceText(name, version)));
        body += "<Licenses><License name=\"" + name.toUtf8() + "\" file=\"" + licence.toUtf8() + "\"/></Licenses>";
    }
    if (!createOperations.isEmpty()) {
        // The generated script calls the component's own createOperations() first, so the given
        // lines add to its operations.
        meta.append(ArchiveTables::file(name + QStringLiteral("/script.qs"), "function Component() {}\n"
            "Component.prototype.createOperations = function() {\n"
            "    component.createOperations();\n" + createOperations + "}\n"));
        body += "<Script>script.qs</Script>";
    }
    if (error.isEmpty() && !meta.isEmpty())
        error = writeFixtureArchive(component + QLatin1String(version) + QStringLiteral("meta.7z"), meta);
    // The entry is made for version 1.0 and adapted as text: the version is swapped and body goes
    // in before the closing tag. This happens even after an error, so the caller has to check the
    // result.
    packages += archivePackageUpdate(name.toUtf8(), dependencies)
        .replace("<Version>1.0</Version>", "<Version>" + version + "</Version>")
        .replace("</PackageUpdate>", body + "</PackageUpdate>");
    return error;
}

QString RepositoryWriter::write() const
{
    if (writeFile(folder + QStringLiteral("/Updates.xml"), "<Updates><ApplicationName>{AnyApplication}"
            "</ApplicationName><ApplicationVersion>1.0</ApplicationVersion>" + packages + "</Updates>")) {
        return QString();
    }
    return QStringLiteral("Cannot write the catalogue in ") + folder;
}

QByteArray RepositoryWriter::licenceText(const QString &name, const QByteArray &version)
{
    return name.toUtf8() + " terms " + version + "\n";
}

} // namespace KarvoTest
