#include "createdesktopentryoperation.h"

#include "exclusivecopy.h"
#include "xdgdatadirectory.h"

#include <common/fileutils.h>
#include <common/globals.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Karvo {

static const QString scDirectory = QStringLiteral("directory");
static const QString scBackup = QStringLiteral("backupOfExistingDesktopEntry");

CreateDesktopEntryOperation::CreateDesktopEntryOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("CreateDesktopEntry"));
}

QString CreateDesktopEntryOperation::absoluteFileName()
{
    const QString fileName = arguments().value(0);
    if (!QFileInfo(fileName).isRelative())
        return fileName;

    if (!hasValue(scDirectory))
        setValue(scDirectory, xdgDataDirectory(packageManager(), QStringLiteral("applications"), fileName));
    return QDir(value(scDirectory).toString()).absoluteFilePath(fileName);
}

void CreateDesktopEntryOperation::backup()
{
    if (parsePerformOperationArguments().size() < 2)
        return;

    const QString fileName = absoluteFileName();
    if (!QFileInfo::exists(fileName))
        return;

    const QString backupName = generateTemporaryFileName(fileName);
    setValue(scBackup, backupName);
    QString errorText;
    if (!copyToNewFile(fileName, backupName, &errorText))
        setErrorString(tr("Cannot backup file \"%1\": %2").arg(QDir::toNativeSeparators(fileName), errorText));
}

bool CreateDesktopEntryOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QStringList args = parsePerformOperationArguments();
    const QString fileName = absoluteFileName();
    QFile file(fileName);
    if (file.exists() && !file.remove()) {
        setError(OperationFailed, tr("Failed to overwrite file \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }

    if (!file.open(QIODevice::WriteOnly)) {
        setError(OperationFailed, tr("Cannot write desktop entry to \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    setDefaultFilePermissions(fileName, ExecutableFile);

    QByteArray content("[Desktop Entry]\n");
    const QStringList lines = args.at(1).split(QLatin1Char('\n'));
    for (const QString &line : lines)
        content += line.toUtf8() + '\n';
    const bool written = file.write(content) == content.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        setError(OperationFailed, tr("Cannot write desktop entry to \"%1\".").arg(QDir::toNativeSeparators(fileName)));
        return false;
    }
    return true;
}

bool CreateDesktopEntryOperation::undoOperation()
{
    if (parsePerformOperationArguments().size() < 2)
        return true;

    const QString fileName = absoluteFileName();
    QFile file(fileName);
    if (file.exists() && !file.remove()) {
        qCWarning(lcInstallerInstallLog) << "Cannot delete file" << fileName << ":" << file.errorString();
        return true;
    }
    if (!hasValue(scBackup))
        return true;

    QFile backupFile(value(scBackup).toString());
    if (!backupFile.exists()) {
        qCWarning(lcInstallerInstallLog) << "Cannot restore original desktop entry at" << fileName
            << ": Backup file" << backupFile.fileName() << "does not exist anymore.";
        return true;
    }
    if (!backupFile.rename(fileName))
        qCWarning(lcInstallerInstallLog) << "Cannot restore the file" << fileName << ":" << backupFile.errorString();
    return true;
}

bool CreateDesktopEntryOperation::testOperation()
{
    return true;
}

} // namespace Karvo
