#include "licenseoperation.h"

#include <common/confinement/confineddirectory.h>
#include <common/confinement/heldentries.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <core/packagemanagercore.h>
#include <updater/updateoperations.h>

#include <QDir>

namespace Karvo {

static const QString scLicenses = QStringLiteral("licenses");
// True when the undo removes the licence folder once empty: perform made
// it, or found it holding what other steps wrote there. An empty folder
// that was there (one the product ships) stays.
static const QString scCreatedFolder = QStringLiteral("createdfolder");

// A licence name from a catalogue names one file inside the folder.
static bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/'));
}

LicenseOperation::LicenseOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("License"));
}

void LicenseOperation::backup()
{
}

bool LicenseOperation::performOperation()
{
    const QVariantMap licenses = value(scLicenses).toMap();
    if (licenses.isEmpty()) {
        setError(OperationFailed, tr("No license files found to copy."));
        return false;
    }

    PackageManagerCore *const core = packageManager();
    if (!core) {
        setError(OperationFailed, tr("Needed installer object in %1 operation is empty.").arg(name()));
        return false;
    }

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!isPlainFileName(it.key())) {
            setError(OperationFailed, tr("Invalid license file name \"%1\".").arg(it.key()));
            return false;
        }
    }

    const QString folder = QStringLiteral("%1%2%3").arg(core->value(QStringLiteral("TargetDir")),
        QStringLiteral("/"), QStringLiteral("Licenses"));
    // Before anything is written, or recorded for the undo to remove.
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QString refusal = ZvUpdater::othersEntryReason(folder + QLatin1Char('/') + it.key());
        if (!refusal.isEmpty()) {
            setError(OperationFailed, refusal);
            return false;
        }
    }
    // Beneath the installation, so that no link in the way leads the
    // licences, or their removal, out of it. A folder that was there keeps
    // its owner and mode: the product's own may be open to others.
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(folder);
    QString ignored;
    const bool existed = directory->entryType(folder) != ConfinedDirectory::EntryType::None;
    if (!existed && directory->makeDirectory(folder, &ignored)) {
        directory->setPermissions(folder, QFileDevice::Permissions(ExecutableFile), &ignored);
        setValue(scCreatedFolder, true);
    } else if (existed && !QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System
                                                 | QDir::NoDotAndDotDot)) {
        setValue(scCreatedFolder, true);
    }

    setArguments(QStringList(folder));

    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QString fileName = folder + QLatin1Char('/') + it.key();
        QString reason;
        if (!directory->writeFile(fileName, it.value().toString().toUtf8(), QFileDevice::Permissions(PlainFile),
                &reason)) {
            setError(OperationFailed, tr("Can not write license file \"%1\".")
                .arg(QDir::toNativeSeparators(fileName)));
            return false;
        }
    }
    return true;
}

bool LicenseOperation::undoOperation()
{
    const QVariantMap licenses = value(scLicenses).toMap();
    if (licenses.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("No license files found to delete.");
        return true;
    }

    // Without the folder that perform records there is nothing of ours.
    if (arguments().isEmpty())
        return true;

    // A licence that another installed component also wrote stays, with
    // that component's text; another user's entry in its place stays too,
    // and the run names it.
    const QString folder = arguments().at(0);
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(folder);
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!isPlainFileName(it.key()))
            continue;
        const QString fileName = folder + QLatin1Char('/') + it.key();
        QString reason;
        switch (directory->placeOf(fileName, QString())) {
        case ConfinedDirectory::Place::Empty:
            break;
        case ConfinedDirectory::Place::Others:
            keepOthersEntry(fileName);
            break;
        case ConfinedDirectory::Place::Shared:
            if (const std::optional<QByteArray> text = HeldEntries::instance().contentOf(fileName);
                    text && !directory->writeFile(fileName, *text, QFileDevice::Permissions(PlainFile), &reason)) {
                setError(OperationFailed, tr("Can not write license file \"%1\".")
                    .arg(QDir::toNativeSeparators(fileName)) + QLatin1Char(' ') + reason);
                return false;
            }
            break;
        case ConfinedDirectory::Place::AsLeft:
        case ConfinedDirectory::Place::Refilled:
            // A folder there was never a licence the step wrote.
            if (directory->entryType(fileName) != ConfinedDirectory::EntryType::Directory
                    && !directory->removeFile(fileName, &reason)) {
                setError(OperationFailed, tr("Cannot remove license file \"%1\": %2")
                    .arg(QDir::toNativeSeparators(fileName), reason));
                return false;
            }
            break;
        }
    }
    QString ignored;
    if (value(scCreatedFolder).toBool() && !ZvUpdater::isShared(*directory, folder))
        directory->removeEmptyDirectory(folder, &ignored);
    return true;
}

HeldEntries::Holding LicenseOperation::heldEntries() const
{
    const QVariantMap licenses = value(scLicenses).toMap();
    if (arguments().isEmpty() || licenses.isEmpty())
        return {};
    const QString folder = arguments().at(0);
    HeldEntries::Holding holding;
    if (value(scCreatedFolder).toBool())
        holding.paths.append(folder);
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        if (!isPlainFileName(it.key()))
            continue;
        const QString fileName = folder + QLatin1Char('/') + it.key();
        holding.paths.append(fileName);
        holding.contents.insert(fileName, it.value().toString().toUtf8());
    }
    return holding;
}

bool LicenseOperation::testOperation()
{
    return true;
}

} // namespace Karvo
