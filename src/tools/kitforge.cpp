/*
 * Builds an installer from a template executable, package archives and a configuration file.
 * createBinary checks the arguments, gathers metadata and configuration in a temporary directory,
 * packs the metadata into a resource file and hands the result to assemble, which appends it to a
 * copy of the template. The meta folder must be complete before it is packed, so the order of the
 * steps matters. Helpers report failure by throwing Karvo::Error, which createBinary turns into a
 * message and a return code. One mode stops after writing a resource file; another appends an
 * empty maintenance-tool block instead of packages.
 */
#include "kitforge.h"

#include <common/binarycontent.h>
#include <common/binaryfileutils.h>
#include <common/creationtime.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/resource.h>
#include <common/resourcecollection.h>
#include <config/settings.h>
#include <tools/qtpatch.h>
#include <tools/resourcefiles.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace KarvoTools {

namespace {

// The only filter entry of an online-only build. createBinary adds it and
// checkIncludedPackagesFound skips it, so both must use this constant.
const QString scOnlineOnlyFakeName =
    QStringLiteral("X_fake_filter_component_for_online_only_installer_X");

void raiseOpenFileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    // The soft limit may not exceed the hard one: a hard limit of 4096 gives 4096, an unlimited
    // one gives 10240. If setting it fails, the build goes on with the old limit.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 10240);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Returns the message of the first check that fails, or an empty string when all pass. It only
// reads args and the file system, so it can run before anything is created.
QString argumentError(const KitforgeArgs &args)
{
    for (const QString &directory : args.packageDirectories) {
        if (!QFileInfo::exists(directory))
            return QStringLiteral("Error: Package directory not found at the specified location.");
    }
    for (const QString &directory : args.repositoryDirectories) {
        if (!QFileInfo::exists(directory))
            return QStringLiteral("Error: Only local filesystem repositories now supported.");
    }
    // createBinary adds its own filter entry for online-only builds after this check; added
    // earlier, that entry would trip the test.
    if (!args.filteredPackages.isEmpty() && args.onlineOnly) {
        return QStringLiteral("Error: 'online-only' option cannot be used in conjunction with "
            "the 'include' or 'exclude' option. An 'online-only' installer will never contain any "
            "components apart from the root component.");
    }
    if (!QFileInfo::exists(args.templateFile))
        return QStringLiteral("Error: Template not found at the specified location.");

    const QFileInfo config(args.configFile);
    // An empty option also fails the exists() test below, so a missing option and a missing file
    // end in the same error.
    const QString configPath = args.configFile.isEmpty() ? QString() : config.absoluteFilePath();
    if (!config.exists())
        return QStringLiteral("Error: Config file %1 not found at the specified location.").arg(configPath);
    if (!config.isFile())
        return QStringLiteral("Error: Configuration %1 is not a file.").arg(configPath);
    if (!config.isReadable())
        return QStringLiteral("Error: Config file %1 is not readable.").arg(configPath);

    if (args.onlineOnly && args.offlineOnly)
        return QStringLiteral("You cannot use --online-only and --offline-only at the same time.");
    // A resource-only run writes no installer, and a maintenance tool takes its file name from the
    // settings, so neither needs a target or a package source.
    const bool buildsInstaller = !args.updateResourceOnly && !args.createMaintenanceTool;
    if (args.target.isEmpty() && buildsInstaller)
        return QStringLiteral("Error: Target parameter missing.");
    if (args.packageDirectories.isEmpty() && args.repositoryDirectories.isEmpty() && buildsInstaller)
        return QStringLiteral("Error: Both Package directory and Repository parameters missing.");
    return QString();
}

// An Include filter must name only packages that some source holds.
void checkIncludedPackagesFound(const KitforgeArgs &args, const PackageInfoVector &packages)
{
    if (args.filterType != Include)
        return;
    QSet<QString> found;
    for (const PackageInfo &info : packages)
        found.insert(info.name);
    QStringList missing;
    // Repeated names are reported once: a filter of a, b, b against packages holding only a yields
    // the single entry b.
    for (const QString &name : args.filteredPackages) {
        if (name != scOnlineOnlyFakeName && !found.contains(name) && !missing.contains(name))
            missing.append(name);
    }
    if (!missing.isEmpty()) {
        throw Karvo::Error(QStringLiteral("The following packages could not be found: %1")
            .arg(missing.join(QLatin1String(", "))));
    }
}

// Records the mode of the installer as two true or false values. It must run before the meta
// folder is packed, or the resource would lack this file.
void writeConfigInternal(const QString &metaDirectory, bool offlineOnly, bool hybridInstaller)
{
    const QString path = metaDirectory + QLatin1String("/config/config-internal.ini");
    // QSaveFile does not create missing folders, so the config folder has to exist first.
    Karvo::mkpath(QFileInfo(path).absolutePath());
    const auto boolText = [](bool value) { return value ? "true" : "false"; };
    const QByteArray content = QByteArray("[General]\nofflineOnly=") + boolText(offlineOnly)
        + "\nhybridInstaller=" + boolText(hybridInstaller) + "\n";
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
            || !Karvo::writeAndCommit(&file, content)) {
        throw Karvo::Error(QStringLiteral("Cannot write file \"%1\".").arg(path));
    }
}

// The template's executable bytes followed by the installer data, written
// to a private file in the output's folder and renamed over the output path
// only when complete.
int assemble(Input input, const KitforgeArgs &args, QString *errorMessage)
{
    // A target of out/Setup.dmg is written as out/Setup.
    QString outputPath = input.outputPath;
    if (outputPath.endsWith(QLatin1String(".dmg")))
        outputPath.chop(4);
    outputPath = QFileInfo(outputPath).absoluteFilePath();

    // The temporary file lies in the output's own folder because rename() works only within one
    // file system. Until auto-removal is switched off at the end, the destructor deletes the file,
    // so early returns and exceptions leave no partial output behind.
    QTemporaryFile output(outputPath + QLatin1String(".XXXXXX"));
    if (!output.open()) {
        throw Karvo::Error(QStringLiteral("Cannot copy %1 to %2: %3")
            .arg(input.templatePath, outputPath, output.errorString()));
    }
    try {
        QFile templateFile(input.templatePath);
        Karvo::openForRead(&templateFile);
        // Only the first size bytes are copied, so data behind the template's executable part is
        // not carried over. Measuring may move the read position, hence the seek back to the
        // start.
        const qint64 size = Karvo::BinaryContent::executableSize(&templateFile);
        if (!templateFile.seek(0))
            throw Karvo::Error(templateFile.errorString());
        Karvo::appendData(&output, &templateFile, size);
    } catch (const Karvo::Error &error) {
        throw Karvo::Error(QStringLiteral("Cannot copy %1 to %2: %3")
            .arg(input.templatePath, output.fileName(), error.message()));
    }

    // The text is 21 bytes long: ten for the date, three for the separator and eight for the time.
    // The last seek in the condition below matters, because the installer data must follow the
    // executable and not overwrite it.
    const QByteArray stamp = QDateTime::currentDateTime()
        .toString(QStringLiteral("yyyy-MM-dd - HH:mm:ss")).toLatin1();
    if (!output.seek(0) || !QtPatch::patchBinaryFile(&output, Karvo::creationTimeField(), stamp)
            || !output.seek(output.size())) {
        throw Karvo::Error(QStringLiteral("Cannot write installer to %1: %2")
            .arg(outputPath, output.errorString()));
    }

    // In this branch input.packages and input.collections stay unused.
    if (args.createMaintenanceTool) {
        createMTDatFile(output);
    } else {
        for (const PackageInfo &info : std::as_const(input.packages)) {
            qDebug() << "Creating resource archive for" << info.name;
            // Each package becomes one collection named after it, with its files in list order; a
            // package without archives gets an empty one. They join the meta resources that
            // createBinary has already inserted.
            Karvo::ResourceCollection collection(info.name.toUtf8());
            for (const QString &archive : info.archiveFiles) {
                const QSharedPointer<Karvo::Resource> resource =
                    QSharedPointer<Karvo::Resource>::create(archive);
                qDebug().nospace().noquote() << "Appending " << archive << " ("
                    << Karvo::humanReadableSize(QFileInfo(archive).size()) << ")";
                collection.appendResource(resource);
            }
            input.collections.insertCollection(collection);
        }
        Karvo::BinaryContent::writeBinaryContent(&output, {}, input.collections,
            Karvo::BinaryContent::InstallerMarker, Karvo::BinaryContent::BinaryContentCookie);
    }
    // Temporary files are created accessible to their owner only, so execute permission has to be
    // added. Flushing first brings out write errors while they can still be reported.
    if (!output.flush() || !Karvo::setDefaultFilePermissions(output.fileName(), Karvo::ExecutableFile)) {
        throw Karvo::Error(QStringLiteral("Cannot write installer to %1: %2")
            .arg(outputPath, output.errorString()));
    }
    output.close();

    // The signature covers the finished bytes, so nothing may be written to the file afterwards.
    // Signing comes before the rename, so if codesign cannot start, crashes or returns a nonzero
    // code, the target is still untouched. The wait has no time limit.
    if (!args.signingIdentity.isEmpty()) {
        qDebug() << "Signing .app bundle...";
        const QString program = QStringLiteral("codesign");
        const QStringList arguments = { QStringLiteral("--force"), QStringLiteral("--deep"),
            QStringLiteral("--sign"), args.signingIdentity, output.fileName() };
        QProcess process;
        process.start(program, arguments);
        // A crash or a kill is no signing either.
        if (!process.waitForFinished(-1) || process.exitStatus() == QProcess::CrashExit) {
            *errorMessage = QStringLiteral("Failed to sign app bundle: error while running '%1 %2': %3")
                .arg(program, arguments.join(QLatin1Char(' ')), process.errorString());
            return 1;
        }
        if (process.exitCode() != 0) {
            *errorMessage = QStringLiteral("Failed to sign app bundle: running codesign failed "
                "with exit code %1: %2").arg(QString::number(process.exitCode()),
                QString::fromLocal8Bit(process.readAllStandardError()));
            return 1;
        }
        qDebug() << "done.";
    }

    // rename() replaces an existing target in one step, whereas QFile::rename refuses to overwrite
    // a file.
    if (::rename(QFile::encodeName(output.fileName()).constData(),
            QFile::encodeName(outputPath).constData()) != 0) {
        *errorMessage = QStringLiteral("Cannot write installer to %1: %2")
            .arg(outputPath, QString::fromLocal8Bit(std::strerror(errno)));
        return 1;
    }
    // The temporary name is gone after the rename, so the destructor has nothing left to delete.
    output.setAutoRemove(false);
    return 0;
}

} // namespace

// args is taken by value because its filter and mode flags are changed on the way. The caller's
// record stays as it was.
int createBinary(KitforgeArgs args, QString &errorMessage)
{
    raiseOpenFileLimit();

    const QString argumentProblem = argumentError(args);
    if (!argumentProblem.isEmpty()) {
        errorMessage = argumentProblem;
        return 1;
    }
    // argumentError has made sure the filter is empty here, so the placeholder becomes its only
    // entry and the Include filter matches no real package.
    if (args.onlineOnly) {
        args.filteredPackages.append(scOnlineOnlyFakeName);
        args.filterType = Include;
    }
    qDebug() << "Parsed arguments, ok.";

    // Deleted with its contents when the function returns, on failure too. It has to outlive
    // assemble, which reads resource files from it.
    QTemporaryDir workDirectory;
    if (!workDirectory.isValid()) {
        errorMessage = QStringLiteral("Cannot create temporary directory: %1")
            .arg(workDirectory.errorString());
        return 1;
    }
    const QString metaDirectory = workDirectory.filePath(QStringLiteral("meta"));
    const QString dataDirectory = workDirectory.filePath(QStringLiteral("data"));
    const QString resourceDirectory = workDirectory.filePath(QStringLiteral("resources"));

    int result = 1;
    try {
        for (const QString &directory : { metaDirectory, dataDirectory, resourceDirectory })
            Karvo::mkpath(directory);

        const Karvo::Settings settings = Karvo::Settings::fromFileAndPrefix(args.configFile,
            QFileInfo(args.configFile).absolutePath(), Karvo::Settings::StrictParsing);

        PackageInfoVector packages;
        QStringList uniteMetadatas;
        if (!args.repositoryDirectories.isEmpty()) {
            packages.append(createListOfRepositoryPackages(args.repositoryDirectories,
                &args.filteredPackages, args.filterType));
            for (const QString &directory : std::as_const(args.repositoryDirectories)) {
                // Only files directly in the repository folder count, and case matters: x_meta.7z
                // is taken, x_META.7z is not.
                const QFileInfoList metas = QDir(directory).entryInfoList(
                    { QStringLiteral("*_meta.7z") }, QDir::Files | QDir::CaseSensitive);
                for (const QFileInfo &meta : metas)
                    uniteMetadatas.append(meta.absoluteFilePath());
            }
        }
        if (!args.packageDirectories.isEmpty()) {
            // createListOfPackages removes the names it finds from its list, so it gets a copy;
            // checkIncludedPackagesFound needs the full list later.
            QStringList filter = args.filteredPackages;
            PackageInfoVector collected = createListOfPackages(args.packageDirectories, &filter,
                args.filterType, QStringList());
            copyComponentData(args.packageDirectories, dataDirectory, &collected,
                args.archiveSuffix, args.compressionLevel);
            // Appended only after copyComponentData, which receives the list through a pointer and
            // may change its entries.
            packages.append(collected);
        }
        // A package may come from either kind of source, so the check waits until both lists are
        // joined.
        checkIncludedPackagesFound(args, packages);

        copyMetaData(metaDirectory, dataDirectory, packages, settings.applicationName(),
            settings.version(), uniteMetadatas);
        copyConfigData(args, metaDirectory + QLatin1String("/installer-config"));

        // copyConfigData has already run with the caller's offlineOnly, so the value derived here
        // does not affect which elements it removes. Online-only comes last and wins: without
        // repositories, offlineOnly first becomes true and then false again.
        if (settings.repositories().isEmpty())
            args.offlineOnly = true;
        if (args.onlineOnly)
            args.offlineOnly = false;
        writeConfigInternal(metaDirectory, args.offlineOnly, args.hybridInstaller);

        if (args.updateResourceOnly) {
            createDefaultResourceFile(metaDirectory, QStringLiteral("update.rcc"));
            result = 0;
        } else {
            Karvo::ResourceCollection metaResources(Karvo::MetaResourcesName);
            metaResources.appendResource(createDefaultResourceFile(metaDirectory,
                resourceDirectory + QLatin1String("/metadata.rcc")));
            metaResources.appendResources(createBinaryResourceFiles(args.resourceFiles,
                resourceDirectory));

            Input input;
            input.collections.insertCollection(metaResources);
            input.packages = packages;
            // A maintenance tool ignores args.target. assemble resolves a relative name against
            // the current directory.
            input.outputPath = args.createMaintenanceTool ? settings.maintenanceToolName()
                                                          : args.target;
            input.templatePath = args.templateFile;
            qDebug() << "Creating the binary";
            result = assemble(input, args, &errorMessage);
        }
    } catch (const Karvo::Error &error) {
        errorMessage = error.message();
        result = 1;
    } catch (...) {
        errorMessage = QStringLiteral("Unknown exception caught");
        result = 1;
    }

    qDebug() << "Cleaning up...";
    return result;
}

void copyHighDPIImage(const QFileInfo &source, const QString &kind, const QString &target)
{
    const QFileInfo companion(source.absolutePath() + QLatin1Char('/') + source.baseName()
        + QLatin1String("@2x.") + source.suffix());
    if (!companion.exists())
        return;
    const QFileInfo targetInfo(target);
    const QString targetCompanion = targetInfo.absolutePath() + QLatin1Char('/')
        + targetInfo.baseName() + QLatin1String("@2x.") + targetInfo.suffix();
    if (!QFileInfo::exists(targetCompanion))
        copyWithException(companion.absoluteFilePath(), targetCompanion, kind);
}

// Works on a trimmed copy and never on the source: the copy is parsed, the files it names are
// copied beside it, their new names go into the DOM, and the DOM is saved over the copy.
void copyConfigData(const KitforgeArgs &args, const QString &targetDir)
{
    qDebug() << "Begin to copy configuration file and data.";

    const QString source = QFileInfo(args.configFile).absoluteFilePath();
    const QString sourceDir = QFileInfo(source).absolutePath();
    const QString copy = targetDir + QLatin1String("/config.xml");
    QStringList removed;
    // A hybrid installer keeps its remote repositories even when offlineOnly is set.
    if (args.offlineOnly && !args.hybridInstaller)
        removed << QStringLiteral("RemoteRepositories") << QStringLiteral("RepositoryCategories");
    Karvo::trimmedCopyConfigData(source, copy, removed);
    Karvo::setDefaultFilePermissions(copy, Karvo::PlainFile);

    QDomDocument dom;
    {
        QFile file(copy);
        Karvo::openForRead(&file);
        dom.setContent(&file);
    }

    const QString iconSuffix = Karvo::Settings::systemIconSuffix();
    // Only names relative to the configuration's folder are its files; an
    // absolute path names a file of the machine the installer runs on.
    for (QDomElement element = dom.documentElement().firstChildElement(); !element.isNull();
            element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        qDebug().noquote() << QStringLiteral("Read dom element: <%1>%2</%1>.").arg(tag, element.text());

        // These images are nested two levels down and keep their relative path: images/a.png lands
        // in images/a.png under targetDir, so the element's text needs no change.
        if (tag == QLatin1String("ProductImages")) {
            for (QDomElement image = element.firstChildElement(QStringLiteral("ProductImage"));
                    !image.isNull(); image = image.nextSiblingElement(QStringLiteral("ProductImage"))) {
                for (QDomElement file = image.firstChildElement(QStringLiteral("Image"));
                        !file.isNull(); file = file.nextSiblingElement(QStringLiteral("Image"))) {
                    if (QDir::isAbsolutePath(file.text()))
                        continue;
                    const QString targetFile = targetDir + QLatin1Char('/') + file.text();
                    const QFileInfo imageSource(QDir(sourceDir), file.text());
                    if (!QFileInfo::exists(targetFile))
                        copyWithException(imageSource.absoluteFilePath(), targetFile, QStringLiteral("Image"));
                    copyHighDPIImage(imageSource, QStringLiteral("Image"), targetFile);
                }
            }
            continue;
        }

        QString flatName = Karvo::flatFileName(element.text());
        QFileInfo elementSource;
        QString targetFile;
        if (tag == QLatin1String("InstallerApplicationIcon")) {
            // The configuration names the icon without its suffix. The suffix is added to both
            // file paths, but flatName, which goes back into the DOM, stays without it.
            elementSource = QFileInfo(QDir(sourceDir), element.text() + iconSuffix);
            targetFile = targetDir + QLatin1Char('/') + flatName + iconSuffix;
        } else {
            elementSource = QFileInfo(QDir(sourceDir), element.text());
            // completeSuffix() is everything after the first dot, so style.min.qss adds .min.qss.
            if (!elementSource.completeSuffix().isEmpty())
                flatName += QLatin1Char('.') + elementSource.completeSuffix();
            targetFile = targetDir + QLatin1Char('/') + flatName;
        }
        // This test tells file names from plain values: a title that matches no file keeps its
        // text. An element without text resolves to the folder itself, which isDir() rules out.
        if (QDir::isAbsolutePath(element.text()) || !elementSource.exists() || elementSource.isDir())
            continue;
        // The text has to follow the file to its flat name, or the saved configuration would still
        // point to the old relative path.
        element.replaceChild(dom.createTextNode(flatName), element.firstChild());
        // A file named by two elements is copied once, while both elements get the new name.
        if (!QFileInfo::exists(targetFile))
            copyWithException(elementSource.absoluteFilePath(), targetFile, tag);
        copyHighDPIImage(elementSource, tag, targetFile);
    }

    // Until this commit the flat names exist only in memory; if it fails, the trimmed copy still
    // holds the old ones.
    QSaveFile file(copy);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
            || !Karvo::writeAndCommit(&file, dom.toByteArray(4))) {
        throw Karvo::Error(QCoreApplication::translate("Karvo",
            "Cannot open file \"%1\" for writing: %2")
            .arg(QDir::toNativeSeparators(copy), file.errorString()));
    }
    qDebug() << "done.\n";
}

// Each call writes where the previous one stopped, so the order of the calls is the layout of the
// block. assemble calls this with the position at the end of the executable.
void createMTDatFile(QFile &file)
{
    // Operations range, meta-resource count, content size, marker, cookie.
    Karvo::appendInt64(&file, 0);
    Karvo::appendInt64(&file, 0);
    Karvo::appendInt64(&file, 0);
    Karvo::appendInt64(&file, 32);
    Karvo::appendInt64(&file, Karvo::BinaryContent::UninstallerMarker);
    Karvo::appendInt64(&file, qint64(Karvo::BinaryContent::BinaryContentCookie));
}

} // namespace KarvoTools
