// The engine's offline installer generation.
#include "packagemanagercore_p.h"
#include "progresscoordinator.h"

#include <common/binarycontent.h>
#include <common/binaryfileutils.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <components/component.h>
#include <config/settings.h>
#include <tools/depotmill.h>
#include <tools/kitforge.h>

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace Karvo {

// Builds one installer executable holding the components chosen for installation, without touching
// the installed state. runOfflineGenerator() drives the work: it prepares the target folder,
// fetches the archives, puts down a base binary, trims a copy of the configuration and hands all
// of it to createBinary(). The steps meet at one path, offlineBinaryName() plus ".new": the base
// binary is written there, offlineInstallerArgs() names it as the template, and the run deletes it
// at the end. Steps fail by throwing, a single catch reports the failure, and the status then
// decides the result. The hybrid flag must be set before the run, which reads it twice.
QString PackageManagerCorePrivate::offlineBinaryName() const
{
    // The ISO form joins year, month and day with hyphens, so the default name contains no slash
    // or colon that would break the path built below.
    const QString defaultName = QCoreApplication::applicationName() + QLatin1String("_offline-")
        + QDate::currentDate().toString(Qt::ISODate);
    return QStringLiteral("%1/%2").arg(targetDir(),
        core->value(QStringLiteral("OfflineBinaryName"), defaultName));
}

void PackageManagerCorePrivate::setHybridInstaller(PackageManagerCore::HybridInstaller hybrid)
{
    hybridInstaller = hybrid;
}

bool PackageManagerCorePrivate::isHybridInstaller() const
{
    return hybridInstaller != PackageManagerCore::NotHybrid;
}

// The highest folder of the path that does not exist yet.
static QString firstMissingFolder(const QString &path)
{
    // With "/a" present and "/a/b/c" asked for, the loop moves from "/a/b/c" to "/a/b" and stops
    // because "/a" exists, giving "/a/b". The path itself is taken as missing without a check, so
    // the caller tests that first. At a root the parent equals the path, which ends the loop.
    QString missing = path;
    for (QString parent = QFileInfo(path).path(); parent != missing && !QFileInfo::exists(parent);
         parent = QFileInfo(parent).path()) {
        missing = parent;
    }
    return missing;
}

// A generation that made nothing leaves no folder it made: each from the
// target up to the first one made goes while it is empty.
static void removeMadeFolders(const QString &target, const QString &firstMade)
{
    // rmdir() refuses a folder that still has content, so the walk ends at the first one in use.
    // The comparison comes after the removal: firstMade itself is removed, but its parent, which
    // was there before the run, is left alone.
    for (QString folder = target; QDir().rmdir(folder) && folder != firstMade;
         folder = QFileInfo(folder).path()) {
    }
}

// The copy of the configuration holds the files that its elements name
// exactly; the application icon is named without its suffix, so it and its
// companion follow beside the copy, where the build looks for them.
static void copyApplicationIcon(const Settings &settings, const QString &configDir)
{
    const QString name = settings.value(QStringLiteral("InstallerApplicationIcon")).toString();
    // An absolute name stays valid from wherever the configuration copy is read, so only a
    // relative one needs its file carried along.
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return;
    const QFileInfo icon(settings.installerApplicationIcon());
    if (!icon.isFile())
        return;
    const QString kind = QStringLiteral("InstallerApplicationIcon");
    // The name is kept as the configuration writes it, so that it resolves the same way against
    // the copy. A name of "app" with a suffix of ".png" becomes "app.png" directly in configDir.
    const QString target = configDir + QLatin1Char('/') + name + Settings::systemIconSuffix();
    KarvoTools::copyWithException(icon.absoluteFilePath(), target, kind);
    KarvoTools::copyHighDPIImage(icon, kind, target);
}

bool PackageManagerCorePrivate::runOfflineGenerator()
{
    const QString baseBinary = offlineBinaryName() + QLatin1String(".new");
    // Private to this run and removed on every way out.
    QTemporaryDir configDir;
    const QString configCopy = configDir.filePath(QStringLiteral("config.xml"));

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    // These three are declared outside the try block because the cleanup after it needs to know
    // how far the run got. firstMade stays empty when the target already existed, and then no
    // folder is removed.
    bool adminRightsGained = false;
    QString target;
    QString firstMade;
    try {
        setStatus(PackageManagerCore::Running);
        emit offlineGenerationStarted();
        needToWriteMaintenanceTool = false;
        coordinator->addReservePercentagePoints(1);

        // One separator style and a cleaned path matter later as well: removeMadeFolders()
        // recognises its last folder by comparing path strings.
        target = QDir::cleanPath(targetDir().replace(QLatin1Char('\\'), QLatin1Char('/')));
        if (target.isEmpty())
            throw Error(tr("Variable 'TargetDir' not set."));
        if (!QFileInfo::exists(target)) {
            // This has to be worked out before mkpath(), since afterwards nothing on the path is
            // missing any more.
            firstMade = firstMissingFolder(target);
            if (!QDir().mkpath(target)) {
                // Rights are requested only once the plain attempt has failed, and the same call
                // is then repeated with them.
                adminRightsGained = core->gainAdminRights();
                if (!QDir().mkpath(target))
                    throw Error(tr("Cannot create target directory for installer."));
            }
        } else if (!directoryWritable(targetDir())) {
            adminRightsGained = core->gainAdminRights();
        }
        setDefaultFilePermissions(target, DefaultFilePermissions::ExecutableFile);

        coordinator->addManualPercentagePoints(1);
        coordinator->emitLabelAndDetailTextChanged(tr("Preparing offline generation..."));
        const QList<Component *> components = core->orderedComponentsToInstall();
        qCDebug(lcInstallerInstallLog) << "Included components:" << components.size();
        // The archives have to be in place before the arguments are gathered, because those point
        // at each component's local directory.
        core->downloadNeededArchives(1.0);

        // A replacement that is unset or does not exist is no error: the running executable then
        // serves as the base instead.
        const QString replacement = replaceVariables(offlineBaseBinary);
        if (!replacement.isEmpty() && QFileInfo::exists(replacement)) {
            qCDebug(lcInstallerInstallLog) << "Got a replacement tolvane binary:" << replacement;
            // QFile::copy() does not overwrite, so a file left at this path has to go first. If
            // that removal fails, the copy is not tried and the same error is thrown.
            if ((QFileInfo::exists(baseBinary) && !QFile::remove(baseBinary))
                    || !QFile::copy(replacement, baseBinary)) {
                throw Error(tr("Cannot copy replacemement binary to temporary location \"%1\" "
                               "from \"%2\".").arg(baseBinary, replacement));
            }
        } else {
            writeOfflineBaseBinary();
        }

        coordinator->emitLabelAndDetailTextChanged(tr("Preparing installer configuration..."));
        if (!configDir.isValid()) {
            throw Error(tr("Cannot create temporary directory \"%1\": %2")
                .arg(configDir.path(), configDir.errorString()));
        }
        // A hybrid installer keeps its repository settings; a purely offline one has both elements
        // dropped from its configuration.
        const QStringList elementsToRemove = isHybridInstaller() ? QStringList()
            : QStringList { QStringLiteral("RemoteRepositories"),
                            QStringLiteral("RepositoryCategories") };
        trimmedCopyConfigData(data.settingsFilePath(), configCopy, elementsToRemove);
        copyApplicationIcon(data.settings(), configDir.path());

        passLastCancelPoint();
        coordinator->emitLabelAndDetailTextChanged(tr("Creating the installer..."));
        QString errorMessage;
        // A result of 1 marks failure, and errorMessage then carries the reason into the
        // exception.
        if (KarvoTools::createBinary(offlineInstallerArgs(components, configCopy), errorMessage) == 1)
            throw Error(tr("Failed to create offline installer. %1").arg(errorMessage));

        setStatus(PackageManagerCore::Success);
        coordinator->completeProgress();
    } catch (const std::exception &) {
        // The exception is captured while its handler is still active; outside the handler
        // std::current_exception() would be null.
        reportJobFailure(std::current_exception());
    }

    // From here on the code runs after success and failure alike. The base binary was only a
    // template, and failing to delete it is logged without changing the result.
    QFile base(baseBinary);
    if (base.exists() && !base.remove()) {
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot remove temporary file \"%1\": %2")
            .arg(baseBinary, base.errorString());
    }
    if (configDir.isValid() && !configDir.remove()) {
        qCWarning(lcInstallerInstallLog).noquote()
            << tr("Cannot remove temporary directory \"%1\".").arg(configDir.path());
    }
    const bool success = status == PackageManagerCore::Success;
    // This comes after the ".new" file is deleted, since a folder that still held it could not be
    // removed, and before the rights are dropped, since the folder may have been made with them.
    if (!success && !firstMade.isEmpty())
        removeMadeFolders(target, firstMade);
    // Only rights gained by this run are given back; those held before it stay.
    if (adminRightsGained)
        core->dropAdminRights();
    coordinator->emitLabelAndDetailTextChanged(QStringLiteral("\n%1").arg(success
        ? tr("Offline generation completed successfully.") : tr("Offline generation aborted!")));
    emit offlineGenerationFinished();
    return success;
}

// The build of the offline installer: the chosen components from the
// directories they were fetched to, over the template beside the target.
KarvoTools::KitforgeArgs PackageManagerCorePrivate::offlineInstallerArgs(
    const QList<Component *> &components, const QString &configFile) const
{
    const QString offlineBinary = offlineBinaryName();
    KarvoTools::KitforgeArgs args;
    args.target = offlineBinary;
    args.templateFile = offlineBinary + QLatin1String(".new");
    args.configFile = configFile;
    args.offlineOnly = true;
    args.hybridInstaller = isHybridInstaller();
    args.resourceFiles = offlineGenerationResources;
    // With the Include filter the package names below are the complete selection, so other
    // packages found in the same directories stay out.
    args.filterType = KarvoTools::Include;
    for (const Component *component : components) {
        args.filteredPackages.append(component->name());
        // Components may share a directory. Two of them fetched to one place add two names but a
        // single directory.
        if (!args.repositoryDirectories.contains(component->localTempPath()))
            args.repositoryDirectories.append(component->localTempPath());
    }
    return args;
}

// The running executable without the installer data appended to it.
void PackageManagerCorePrivate::writeOfflineBaseBinary()
{
    const QString baseBinary = offlineBinaryName() + QLatin1String(".new");
    QFile input(QCoreApplication::applicationFilePath());
    openForRead(&input);
    // This is the length of the program part alone. If it is 20 MB of a 50 MB file, only the first
    // 20 MB are copied below.
    const qint64 size = BinaryContent::executableSize(&input);

    qCDebug(lcInstallerInstallLog) << "Writing offline base binary:" << baseBinary;
    ProgressCoordinator::instance()->emitLabelAndDetailTextChanged(tr("Writing offline base binary."));

    QTemporaryFile temporary;
    if (!temporary.open()) {
        throw Error(tr("Cannot write offline binary to \"%1\": %2").arg(baseBinary,
            tr("Cannot create a file in \"%1\": %2").arg(QDir::toNativeSeparators(QDir::tempPath()),
                                                         temporary.errorString())));
    }
    // Finding the size may have moved the read position, and the copy has to begin at the first
    // byte.
    if (!input.seek(0)) {
        throw Error(tr("Failed to seek in file %1: %2").arg(input.fileName(),
            input.errorString()));
    }
    appendData(&temporary, &input, size);
    // The file is copied by name further down, so bytes still in this object's buffer would be
    // missing from the result.
    if (!temporary.flush()) {
        throw Error(tr("Cannot write offline binary to \"%1\": %2")
            .arg(baseBinary, temporary.errorString()));
    }

    // An existing file would make QFile::copy() fail. It is removed only now, when the new content
    // is complete, so an earlier error leaves it in place.
    QFile existing(baseBinary);
    if (existing.exists() && !existing.remove()) {
        throw Error(tr("Cannot remove file \"%1\": %2").arg(baseBinary, existing.errorString()));
    }
    const QString baseDir = QFileInfo(baseBinary).absolutePath();
    // mkpath() also succeeds when the directory is already there.
    if (!QDir().mkpath(baseDir))
        throw Error(tr("Cannot create directory \"%1\".").arg(baseDir));
    if (!QFile::copy(temporary.fileName(), baseBinary)) {
        throw Error(tr("Cannot write offline binary to \"%1\": %2")
            .arg(baseBinary, temporary.errorString()));
    }
}

} // namespace Karvo
