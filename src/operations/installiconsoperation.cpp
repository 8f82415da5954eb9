#include "installiconsoperation.h"

#include "exclusivecopy.h"
#include "xdgdatadirectory.h"

#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <core/packagemanagercore.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>

namespace Karvo {

static const QString scDirectory = QStringLiteral("directory");
static const QString scFiles = QStringLiteral("files");
static const QString scBackupFiles = QStringLiteral("backupfiles");
static const QString scCreatedDirectories = QStringLiteral("createddirectories");

// The destination renamed after the vendor: the prefix, the source's base
// name from its first "-" on, a "." and the source's complete suffix.
static QString vendorName(const QString &destination, const QString &source, const QString &vendor)
{
    const QFileInfo info(source);
    const QString baseName = info.baseName();
    const int dash = baseName.indexOf(QLatin1Char('-'));
    const QString rest = dash < 0 ? QString() : baseName.mid(dash);
    return QFileInfo(destination).path() + QLatin1Char('/') + vendor + rest + QLatin1Char('.') + info.completeSuffix();
}

// The list as pairs; an unpaired last entry is left out with a warning.
static QStringList pairedValues(const InstallIconsOperation &operation, const QString &key)
{
    QStringList list = operation.value(key).toStringList();
    if (list.size() % 2 != 0) {
        qCWarning(lcInstallerInstallLog) << "Ignoring the unpaired last entry" << list.last() << "of" << key
                                         << "in" << operation.name();
        list.removeLast();
    }
    return list;
}

InstallIconsOperation::InstallIconsOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("InstallIcons"));
}

QString InstallIconsOperation::targetDirectory()
{
    if (!hasValue(scDirectory))
        setValue(scDirectory, xdgDataDirectory(packageManager(), QStringLiteral("icons"), QStringLiteral("tmpfile")));
    return value(scDirectory).toString();
}

void InstallIconsOperation::backup()
{
}

bool InstallIconsOperation::performOperation()
{
    if (!checkArgumentCount(1, 2, tr("<source path> [vendor prefix]")))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString source = args.at(0);
    const QString vendor = args.value(1);
    if (source.isEmpty()) {
        setError(InvalidArguments, tr("Invalid Argument: source directory must not be empty."));
        return false;
    }

    const QString target = targetDirectory();
    QStringList files;
    QStringList backupFiles;
    QStringList createdDirectories;
    const auto storeValues = [&] {
        setValue(scFiles, files);
        setValue(scBackupFiles, backupFiles);
        setValue(scCreatedDirectories, createdDirectories);
    };
    // The values describe the work done however the walk ends.
    auto stored = qScopeGuard(storeValues);
    const auto fail = [&](const QString &errorText) {
        setError(OperationFailed, errorText);
        storeValues();
        stored.dismiss();
        undoOperation();
        return false;
    };

    const PackageManagerCore *core = packageManager();
    const QDir sourceDir(source);
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A FIFO, socket or device (or a link to one) is never opened: that
        // may wait for ever.
        const QFileInfo info = it.fileInfo();
        if (info.exists() && !info.isDir() && !info.isFile())
            continue;
        if (core && (core->status() == PackageManagerCore::Failure || core->status() == PackageManagerCore::Canceled))
            return true;

        QString destination = target + QLatin1Char('/') + sourceDir.relativeFilePath(path);
        emit outputTextChanged(destination);

        if (info.isDir()) {
            if (QFileInfo::exists(destination))
                continue;
            QString reason;
            if (!createDirectory(destination, &reason, true)) {
                return fail(tr("Cannot create directory \"%1\": %2")
                    .arg(QDir::toNativeSeparators(destination), reason));
            }
            createdDirectories.prepend(destination);
            continue;
        }

        if (!vendor.isEmpty())
            destination = vendorName(destination, path, vendor);
        if (entryExists(destination)) {
            QString backupName;
            try {
                backupName = generateTemporaryFileName(destination);
            } catch (const Karvo::Error &error) {
                return fail(tr("Cannot prepare to backup file \"%1\": %2")
                    .arg(QDir::toNativeSeparators(destination), error.message()));
            }
            QString errorText;
            if (!copyToNewFile(destination, backupName, &errorText)) {
                return fail(tr("Cannot backup file \"%1\": %2")
                    .arg(QDir::toNativeSeparators(destination), errorText));
            }
            backupFiles << destination << backupName;
            if (!deleteFileNowOrLater(destination, &errorText)) {
                return fail(tr("Failed to overwrite \"%1\": %2")
                    .arg(QDir::toNativeSeparators(destination), errorText));
            }
        }

        QString errorText;
        if (!copyToNewFile(path, destination, &errorText)) {
            return fail(tr("Failed to copy file \"%1\": %2")
                .arg(QDir::toNativeSeparators(destination), errorText));
        }
        deleteFileNowOrLater(path);
        files << path << destination;
    }

    try {
        removeDirectory(source);
    } catch (const Karvo::Error &) {
    }
    return true;
}

bool InstallIconsOperation::undoOperation()
{
    QStringList problems;

    const QStringList files = pairedValues(*this, scFiles);
    QStringList remainingFiles;
    for (int i = 0; i + 1 < files.size(); i += 2) {
        const QString &source = files.at(i);
        const QString &installed = files.at(i + 1);
        QDir().mkpath(QFileInfo(source).absolutePath());
        QFile installedFile(installed);
        if (!installedFile.exists())
            continue;
        QString errorText;
        if (!copyToNewFile(installed, source, &errorText) || !installedFile.remove()) {
            if (errorText.isEmpty())
                errorText = installedFile.errorString();
            problems.append(QStringLiteral("Cannot move file from \"%1\" to \"%2\": %3)")
                .arg(installed, source, errorText));
            remainingFiles << source << installed;
        }
    }
    setValue(scFiles, remainingFiles);

    // A pair whose backup is gone was restored before: the icon at its place
    // is the restored one and stays.
    const QStringList backupFiles = pairedValues(*this, scBackupFiles);
    QStringList remainingBackups;
    for (int i = 0; i + 1 < backupFiles.size(); i += 2) {
        const QString &installed = backupFiles.at(i);
        const QString &backupName = backupFiles.at(i + 1);
        if (!QFileInfo::exists(backupName))
            continue;
        deleteFileNowOrLater(installed);
        QString errorText;
        bool restored = copyToNewFile(backupName, installed, &errorText);
        if (!restored)
            problems.append(QStringLiteral("Cannot restore the backup \"%1\" to \"%2\".").arg(backupName, installed));
        if (restored && !deleteFileNowOrLater(backupName)) {
            problems.append(QStringLiteral("Cannot remove the backup \"%1\".").arg(backupName));
            restored = false;
        }
        if (!restored)
            remainingBackups << installed << backupName;
    }
    setValue(scBackupFiles, remainingBackups);

    const QStringList createdDirectories = value(scCreatedDirectories).toStringList();
    QStringList remainingDirectories;
    for (const QString &directory : createdDirectories) {
        removeSystemGeneratedFiles(directory);
        if (QFileInfo::exists(directory) && !QDir().rmdir(directory)) {
            problems.append(QStringLiteral("Cannot remove directory \"%1\".").arg(directory));
            remainingDirectories.append(directory);
        }
    }
    setValue(scCreatedDirectories, remainingDirectories);

    if (!problems.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Undo of operation" << name() << "with arguments"
                                         << arguments().join(QLatin1String(", ")) << "had some problems.";
        for (const QString &problem : std::as_const(problems))
            qCWarning(lcInstallerInstallLog).noquote() << problem;
    }
    return true;
}

bool InstallIconsOperation::testOperation()
{
    return true;
}

} // namespace Karvo
