// Repository generator: the catalogue "Updates.xml" and the meta folders.
#include "depotmill.h"
#include "depotmill_p.h"

#include <archive/archivefactory.h>
#include <common/binaryfileutils.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/xmlutils.h>
#include <components/scriptengine.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <memory>

using Karvo::AbstractArchive;
using Karvo::ArchiveFactory;
using Karvo::Error;

namespace {

// QPointer turns null when the engine is destroyed, by whichever route, so testScriptEngine() then
// sees no engine and builds a new one.
QPointer<Karvo::ScriptEngine> sTestScriptEngine;

// One engine checks every script. It belongs to the thread that made it and
// goes with that thread, or on the application's thread with the application.
Karvo::ScriptEngine *testScriptEngine()
{
    if (sTestScriptEngine)
        return sTestScriptEngine;
    sTestScriptEngine = new Karvo::ScriptEngine(nullptr);
    const QCoreApplication *application = QCoreApplication::instance();
    // The post routine runs while the application object is being destroyed, so the engine does
    // not outlive it. qAddPostRoutine() takes a plain function pointer, hence a lambda without
    // captures that reads the static pointer; if the engine is already gone, it deletes null,
    // which does nothing.
    if (application && application->thread() == QThread::currentThread()) {
        qAddPostRoutine([] { delete sTestScriptEngine; });
    } else {
        // Qt still handles deferred deletions for a thread that has emitted finished(), so
        // deleteLater() works although the event loop has stopped. The engine is then deleted in
        // the thread it belongs to.
        QObject::connect(QThread::currentThread(), &QThread::finished, sTestScriptEngine,
            &QObject::deleteLater);
    }
    return sTestScriptEngine;
}

} // namespace

// Copies the files that one group of package description elements names.
static QStringList copyFilesFromNode(const QString &parentNode, const QString &childNode,
    const QString &attr, const QString &kind, const QDomNode &package,
    const KarvoTools::PackageInfo &info, const QString &targetDir)
{
    QStringList copiedFiles;
    // If the parent element is missing, firstChildElement() gives a null element without children.
    // The loop does not run and the caller gets an empty list, not an error.
    const QDomNodeList nodes = package.firstChildElement(parentNode).childNodes();
    for (int i = 0; i < nodes.count(); ++i) {
        const QDomNode node = nodes.at(i);
        if (node.nodeName() != childNode)
            continue;

        const QDir dir(QString::fromLatin1("%1/meta").arg(info.directory));
        // The value is a name filter with wildcards, not just a file name: "*.ui" picks up both
        // "a.ui" and "b.ui" from the meta folder. With an empty attr it is the element's text,
        // otherwise the named attribute, as for licenses with "file".
        const QString filter = attr.isEmpty() ? node.toElement().text()
                                              : node.toElement().attribute(attr);
        const QStringList files = dir.entryList(QStringList(filter), QDir::Files);
        // An element that matches no file stops the run, so a mistyped name in the package
        // description does not go unnoticed. "%1" occurs twice in the message and takes the same
        // kind both times.
        if (files.isEmpty()) {
            throw Error(QString::fromLatin1("Cannot find any %1 matching \"%2\" while copying %1 of \"%3\".")
                .arg(kind, filter, info.name));
        }
        for (const QString &file : files) {
            KarvoTools::copyWithException(dir.absoluteFilePath(file),
                QString::fromLatin1("%1/%2/%3").arg(targetDir, info.name, file), kind);
            // The list holds bare file names without a folder, since the caller writes them into
            // the catalogue.
            copiedFiles.append(file);
        }
    }
    return copiedFiles;
}

namespace KarvoTools {

// Repeats the signature of copyMetaData() by hand, so it has to be changed along with it. Both
// extractArchive() calls there pass it on.
static const char CopyMetaDataFunction[] = "void KarvoTools::copyMetaData(const QString &, "
    "const QString &, const PackageInfoVector &, const QString &, const QString &, "
    "const QStringList &)";

// The "PackageUpdate" element of a package from a package directory, with
// its meta files copied into targetDir.
static void writePackageEntry(QDomDocument &doc, QDomElement &root, const PackageInfo &info,
    const QString &targetDir, const QString &dataDir)
{
    // Comes first because the later copies go into this folder. mkpath() also succeeds if the
    // folder already exists.
    if (!QDir().mkpath(QString::fromLatin1("%1/%2").arg(targetDir, info.name)))
        throw Error(QString::fromLatin1("Cannot create directory \"%1\".").arg(info.name));

    const QString packageXmlPath = QString::fromLatin1("%1/meta/package.xml").arg(info.directory);
    qDebug() << "Copy meta data for package" << info.name << "using" << packageXmlPath;

    QFile file(packageXmlPath);
    Karvo::openForRead(&file);
    QDomDocument packageXml;
    QString error;
    int errorLine = 0;
    int errorColumn = 0;
    if (!Karvo::setDomContent(&packageXml, &file, &error, &errorLine, &errorColumn)) {
        throw Error(QString::fromLatin1("Cannot parse \"%1\": line: %2, column: %3: %4 (%5)")
            .arg(QDir::toNativeSeparators(packageXmlPath), QString::number(errorLine),
                 QString::number(errorColumn), error, info.name));
    }

    QDomElement update = doc.createElement(QLatin1String("PackageUpdate"));
    QDomElement nameElement = doc.createElement(QLatin1String("Name"));
    nameElement.appendChild(doc.createTextNode(info.name));
    update.appendChild(nameElement);

    // These elements do not go through the generic copy below. The name is taken from info.name
    // instead, and the other four are added further down, after their files have been copied or
    // with their nested structure intact.
    static const QStringList notCopied = { QStringLiteral("UserInterfaces"),
        QStringLiteral("Translations"), QStringLiteral("Licenses"), QStringLiteral("Name"),
        QStringLiteral("Operations") };
    bool foundDownloadableArchives = false;
    bool foundDisplayName = false;
    bool foundDefault = false;
    bool foundVirtual = false;
    bool foundCheckable = false;
    // If the document has no "Package" root, this is a null element without children. The entry
    // then gets its display name from the fallback below.
    const QDomElement package = packageXml.firstChildElement(QLatin1String("Package"));
    const QDomNodeList childNodes = package.childNodes();
    for (int i = 0; i < childNodes.count(); ++i) {
        const QDomNode node = childNodes.at(i);
        const QString key = node.nodeName();
        foundDownloadableArchives |= key == QLatin1String("DownloadableArchives");
        foundDisplayName |= key == QLatin1String("DisplayName");
        foundDefault |= key == QLatin1String("Default");
        foundVirtual |= key == QLatin1String("Virtual");
        foundCheckable |= key == QLatin1String("Checkable");
        // Only elements: a stray text or instruction would give no valid name.
        if (!node.isElement() || notCopied.contains(key))
            continue;

        // Attributes are kept, but the content is flattened to text: "<A><B>x</B>y</A>" becomes
        // "<A>xy</A>". An element whose child elements matter therefore belongs in notCopied and
        // needs its own handling, as Operations has.
        QDomElement element = doc.createElement(key);
        const QDomNamedNodeMap attributes = node.attributes();
        for (int j = 0; j < attributes.count(); ++j) {
            const QDomNode attribute = attributes.item(j);
            element.setAttribute(attribute.nodeName(), attribute.nodeValue());
        }
        element.appendChild(doc.createTextNode(node.toElement().text()));
        update.appendChild(element);
    }

    // Checked after the loop, so the order of the elements in the package file does not matter.
    if (foundDefault && foundVirtual) {
        throw Error(QString::fromLatin1("Error: <Default> and <Virtual> elements are mutually "
            "exclusive in file \"%1\".").arg(QDir::toNativeSeparators(packageXmlPath)));
    }
    if (foundDefault && foundCheckable) {
        throw Error(QString::fromLatin1("Error: <Default> and <Checkable>elements are mutually "
            "exclusive in file \"%1\".").arg(QDir::toNativeSeparators(packageXmlPath)));
    }

    if (!foundDisplayName) {
        qWarning() << "No DisplayName tag found at" << info.name << ", using component Name instead.";
        QDomElement displayName = doc.createElement(QLatin1String("DisplayName"));
        displayName.appendChild(doc.createTextNode(info.name));
        update.appendChild(displayName);
    }

    const QString componentDir = QString::fromLatin1("%1/%2").arg(dataDir, info.name);
    const QDir dataSubDir(componentDir + QLatin1String("/data"));
    // With a "data" folder, its files and folders are counted. Without one, only the files
    // directly in the component folder count, and subfolders are left out.
    const QFileInfoList entries = dataSubDir.exists()
        ? dataSubDir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)
        : QDir(componentDir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    qDebug() << "calculate size of directory" << dataSubDir.absolutePath();
    // The totals differ only through archives. A 40 byte archive that holds two files of 100
    // bytes, next to a plain file of 10 bytes, gives 50 compressed and 210 uncompressed.
    quint64 compressedComponentSize = 0;
    quint64 allComponentSize = 0;
    for (const QFileInfo &fi : entries) {
        if (fi.isDir()) {
            // Files inside a folder are not opened as archives, so their size goes into both
            // totals unchanged.
            QDirIterator recursDirIt(fi.filePath(), QDirIterator::Subdirectories);
            while (recursDirIt.hasNext()) {
                recursDirIt.next();
                const quint64 size = quint64(Karvo::fileSize(recursDirIt.fileInfo()));
                compressedComponentSize += size;
                allComponentSize += size;
            }
            continue;
        }
        const quint64 size = quint64(Karvo::fileSize(fi));
        std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(fi.filePath()));
        // The order matters: create() can yield null, and the archive is opened before it is asked
        // whether it is supported. If one of the checks fails, the file counts as plain data with
        // the same size in both totals.
        if (archive && archive->open(QIODevice::ReadOnly) && archive->isSupported()) {
            compressedComponentSize += size;
            const QList<Karvo::ArchiveEntry> files = archive->list();
            for (const Karvo::ArchiveEntry &fileEntry : files)
                allComponentSize += quint64(fileEntry.uncompressedSize);
        } else {
            compressedComponentSize += size;
            allComponentSize += size;
        }
    }

    QDomElement fileElement = doc.createElement(QLatin1String("UpdateFile"));
    fileElement.setAttribute(QLatin1String("UncompressedSize"), QString::number(allComponentSize));
    fileElement.setAttribute(QLatin1String("CompressedSize"), QString::number(compressedComponentSize));
    fileElement.setAttribute(QLatin1String("OS"), QLatin1String("Any"));
    update.appendChild(fileElement);

    if (info.writeContentSha1) {
        QDomElement contentSha1 = doc.createElement(QLatin1String("ContentSha1"));
        contentSha1.appendChild(doc.createTextNode(info.contentSha1));
        update.appendChild(contentSha1);
    }

    // QDom handles share their node, so what is appended to update after this point still ends up
    // in the catalogue.
    root.appendChild(update);

    // Has to run before the test below, because it sets foundDownloadableArchives when a script
    // deals with the archives itself. The list is then not generated from info.archiveFiles.
    copyScriptFiles(childNodes, info, foundDownloadableArchives, targetDir);
    if (!foundDownloadableArchives && !info.archiveFiles.isEmpty()) {
        QStringList realContentFiles;
        for (const QString &path : info.archiveFiles) {
            if (path.endsWith(QLatin1String(".sha1"), Qt::CaseInsensitive))
                continue;
            // Drops as many leading characters as the version has, so the file names are expected
            // to start with it: with version "1.0", "1.0content.7z" is listed as "content.7z". An
            // empty version leaves the name as it is.
            realContentFiles.append(QFileInfo(path).fileName().mid(info.version.size()));
        }
        QDomElement archives = doc.createElement(QLatin1String("DownloadableArchives"));
        archives.appendChild(doc.createTextNode(realContentFiles.join(QLatin1Char(','))));
        update.appendChild(archives);
    }

    const auto appendList = [&](const QString &tag, const QStringList &files) {
        QDomElement element = doc.createElement(tag);
        element.appendChild(doc.createTextNode(files.join(QLatin1Char(','))));
        update.appendChild(element);
    };

    const QStringList userInterfaces = copyFilesFromNode(QLatin1String("UserInterfaces"),
        QLatin1String("UserInterface"), QString(), QLatin1String("user interface"), package, info,
        targetDir);
    if (!userInterfaces.isEmpty())
        appendList(QLatin1String("UserInterfaces"), userInterfaces);

    QStringList translations;
    // With this argument the list stays empty, which also switches off the copying of translated
    // licenses below.
    if (!hasProcessArgument("--ignore-translations")) {
        translations = copyFilesFromNode(QLatin1String("Translations"), QLatin1String("Translation"),
            QString(), QLatin1String("translation"), package, info, targetDir);
        if (!translations.isEmpty())
            appendList(QLatin1String("Translations"), translations);
    }

    const QStringList licenses = copyFilesFromNode(QLatin1String("Licenses"),
        QLatin1String("License"), QLatin1String("file"), QLatin1String("license"), package, info,
        targetDir);
    if (!licenses.isEmpty()) {
        for (const QString &translation : std::as_const(translations)) {
            for (const QString &license : licenses) {
                const QFileInfo licenseInfo(license);
                // Arguments fill the lowest place marker first, so "%2" takes the first one.
                // "license.txt" and the translation "de.qm" give "license_de.txt". baseName() ends
                // at the first dot and completeSuffix() starts after it, so "a.b.txt" gives
                // "a_de.b.txt".
                const QString translatedLicense = QString::fromLatin1("%2_%3.%4")
                    .arg(licenseInfo.baseName(), QFileInfo(translation).baseName(),
                         licenseInfo.completeSuffix());
                // A missing translated licence is no error.
                QFile::copy(QString::fromLatin1("%1/meta/%2").arg(info.directory, translatedLicense),
                    QString::fromLatin1("%1/%2/%3").arg(targetDir, info.name, translatedLicense));
            }
        }
        // The whole element is imported, not a comma separated list, so each license keeps its
        // attributes. importNode() makes the copy belong to doc, as the source node is part of
        // another document.
        update.appendChild(doc.importNode(package.firstChildElement(QLatin1String("Licenses")), true));
    }

    const QDomElement operations = package.firstChildElement(QLatin1String("Operations"));
    if (!operations.isNull())
        update.appendChild(doc.importNode(operations, true));
}

void copyMetaData(const QString &outDir, const QString &metaDataDir,
    const PackageInfoVector &packages, const QString &appName, const QString &appVersion,
    const QStringList &uniteMetadatas)
{
    const QString targetDir = makePathAbsolute(outDir);
    if (!QFile::exists(targetDir))
        Karvo::mkpath(targetDir);

    QDomDocument doc;
    QDomElement root;
    QFile existingUpdatesXml(metaDataDir + QLatin1String("/Updates.xml"));
    QDomDocument existing;
    // An existing catalogue in the meta data folder is carried on, and only the entries of the
    // given packages are replaced. If it cannot be opened or parsed, a new one is started without
    // an error.
    if (existingUpdatesXml.open(QIODevice::ReadOnly)
            && Karvo::setDomContent(&existing, &existingUpdatesXml)) {
        root = doc.importNode(existing.documentElement(), true).toElement();
        for (const PackageInfo &info : packages) {
            const QDomNodeList nodes = root.childNodes();
            // The node list is live and shrinks with each removal. Going backwards keeps the
            // indexes still to be visited valid: removing node 3 does not move node 2. The loop
            // does not stop at the first match, so duplicates of a package go too.
            for (int i = nodes.count() - 1; i >= 0; --i) {
                const QDomNode node = nodes.at(i);
                if (node.nodeName() == QLatin1String("PackageUpdate")
                        && node.firstChildElement(QLatin1String("Name")).text() == info.name) {
                    root.removeChild(node);
                }
            }
        }
    } else {
        root = doc.createElement(QLatin1String("Updates"));
        const auto appendText = [&](const char *tag, const QString &text) {
            QDomElement element = doc.createElement(QLatin1String(tag));
            element.appendChild(doc.createTextNode(text));
            root.appendChild(element);
        };
        appendText("ApplicationName", appName);
        appendText("ApplicationVersion", appVersion);
        appendText("Checksum", QLatin1String("true"));
    }
    // If the output folder is the meta data folder, the final write replaces this very file, so it
    // is closed before that. Closing a file that was never opened has no effect.
    existingUpdatesXml.close();

    for (const PackageInfo &info : packages) {
        // A package comes in one of three forms: a package directory, from which the entry is
        // built; a folder of cached meta files with a ready entry; or a meta archive with a ready
        // entry.
        if (info.metaArchive.isEmpty() && info.catalogueEntry.isEmpty()) {
            writePackageEntry(doc, root, info, targetDir, metaDataDir);
            continue;
        }
        if (info.metaArchive.isEmpty()) {
            // Cached meta data holds no links; one left by an earlier
            // version is not followed.
            const QStringList files = QDir(info.directory).entryList(QDir::Files | QDir::NoSymLinks);
            for (const QString &file : files) {
                // Payload archives and their checksums may lie in the same folder, but only meta
                // files belong in the target.
                if (isArchiveOrChecksum(file))
                    continue;
                copyWithException(QString::fromLatin1("%1/%2").arg(info.directory, file),
                    QString::fromLatin1("%1/%2/%3").arg(targetDir, info.name, file),
                    QLatin1String("cached metadata"));
            }
        } else {
            // The target is the common folder, not the package's own, so the paths inside the
            // archive decide where its files land.
            extractArchive(info.metaArchive, targetDir, CopyMetaDataFunction);
        }

        QDomDocument entry;
        // Both cached forms need a parsable entry. A package with a meta archive but an empty
        // catalogueEntry therefore ends here with an error.
        if (!Karvo::setDomContent(&entry, info.catalogueEntry)) {
            throw Error(QString::fromLatin1("Cannot restore \"PackageUpdate\" description for node %1")
                .arg(info.name));
        }
        root.appendChild(doc.importNode(entry.documentElement(), true));
    }

    // These archives add files only; no "PackageUpdate" element is made for them here. Relative
    // names are resolved against metaDataDir, while absolute ones stay as they are.
    for (const QString &uniteMetadata : uniteMetadatas)
        extractArchive(QDir(metaDataDir).absoluteFilePath(uniteMetadata), targetDir, CopyMetaDataFunction);

    // Until now root was created by doc but not part of its tree, and without this step the output
    // would lack all entries.
    doc.appendChild(root);
    // Written last, so an exception in an earlier step leaves no catalogue that lists packages
    // whose files were not copied.
    writeFileAtomically(targetDir + QLatin1String("/Updates.xml"), doc.toByteArray(1));
}

// Tests each script by running it and copies it only if that succeeds. hasDownloadableArchives is
// only ever set to true here, so a value found by the caller survives.
void copyScriptFiles(const QDomNodeList &childNodes, const PackageInfo &info,
    bool &hasDownloadableArchives, const QString &targetDir)
{
    for (int i = 0; i < childNodes.count(); ++i) {
        const QDomNode node = childNodes.at(i);
        // For a node that is not an element, toElement() gives a null element with empty text, so
        // such nodes are skipped below.
        const QString scriptName = node.toElement().text();
        if (node.nodeName() != QLatin1String("Script") || scriptName.isEmpty())
            continue;

        const QString scriptPath = QString::fromLatin1("%1/meta/%2").arg(info.directory, scriptName);
        const QString cannotOpen = QString::fromLatin1("Cannot open component script at \"%1\".")
            .arg(QDir::toNativeSeparators(scriptPath));
        // The name stays inside the package's meta folder.
        if (QDir::isAbsolutePath(scriptName)
                || scriptName.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
            throw Error(cannotOpen);
        }
        QFile scriptFile(scriptPath);
        if (!scriptFile.open(QIODevice::ReadOnly | QIODevice::Text))
            throw Error(cannotOpen);

        // The function scope keeps the script's own declarations out of the shared engine, so a
        // Component declared by one script does not satisfy the check for the next. The opening
        // text adds no line break, which keeps the line numbers equal to those in the file.
        const QString script = QLatin1String("(function() {")
            + QString::fromUtf8(scriptFile.readAll())
            + QLatin1String(";    if (typeof Component == \"undefined\")"
                            "        throw \"Missing Component constructor. Please check your script.\";"
                            "})();");
        scriptFile.close();
        // A plain text search in the source, so a mention in a comment counts as well.
        if (script.contains(QLatin1String("addDownloadableArchive"))
                || script.contains(QLatin1String("removeDownloadableArchive"))) {
            hasDownloadableArchives = true;
        }

        QStringList exceptionStackTrace;
        const QJSValue value = testScriptEngine()->evaluate(script, scriptPath, 1,
            &exceptionStackTrace);
        // A thrown plain value carries no line of its own: the innermost
        // frame holds it ("function:line:column:source").
        if (value.isError() || !exceptionStackTrace.isEmpty()) {
            // Section 1 of the frame "load:12:5:a.qs" is "12". The stack trace is read only when
            // value is no error object, and then the condition above guarantees that it has an
            // entry.
            const QString line = value.isError()
                ? value.property(QLatin1String("lineNumber")).toString()
                : exceptionStackTrace.constFirst().section(QLatin1Char(':'), 1, 1);
            const QString text = value.toString();
            throw Error(QString::fromLatin1("Exception while loading component script at \"%1\": %2")
                .arg(QDir::toNativeSeparators(scriptPath), text.isEmpty()
                     ? QString::fromLatin1("Unknown error.")
                     : text + QLatin1String(" on line number: ") + line));
        }

        // Reached only after the script ran without an exception, so a failing script is not
        // copied to the target.
        copyWithException(scriptPath, QString::fromLatin1("%1/%2/%3").arg(targetDir, info.name,
            scriptName), QLatin1String("script"));
    }
}

} // namespace KarvoTools
