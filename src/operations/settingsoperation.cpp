#include "settingsoperation.h"

#include "settingsfile.h"
#include "settingskey.h"

#include <common/globals.h>
#include <core/packagemanagercore.h>
#include <updater/updateoperations.h>

#include <QDir>
#include <QScopeGuard>
#include <QSettings>

namespace Karvo {

static const QString scPath = QStringLiteral("path");
static const QString scMethod = QStringLiteral("method");
static const QString scKey = QStringLiteral("key");
static const QString scValue = QStringLiteral("value");
static const QString scCreatedDir = QStringLiteral("createddir");
static const QString scFileExisted = QStringLiteral("fileexisted");
// The identity of the file the perform wrote (SettingsFile::identity()).
static const QString scFileIdentity = QStringLiteral("fileidentity");
// Whether the file that was there is one the installation made: the undo
// removes it once empty, like one the perform made.
static const QString scMadeByInstallation = QStringLiteral("madebyinstallation");
// The value as the store wrote it, which undo compares with.
static const QString scWrittenValue = QStringLiteral("writtenvalue");

static const QString scSet = QStringLiteral("set");
static const QString scRemove = QStringLiteral("remove");
static const QString scAddArrayValue = QStringLiteral("add_array_value");
static const QString scRemoveArrayValue = QStringLiteral("remove_array_value");

SettingsOperation::SettingsOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("Settings"));
    setRequiresUnreplacedVariables(true);
}

void SettingsOperation::backup()
{
}

bool SettingsOperation::checkArguments()
{
    const QString path = argumentKeyValue(scPath);
    const QString method = argumentKeyValue(scMethod);
    const QString key = argumentKeyValue(scKey);
    const QString text = argumentKeyValue(scValue);

    QStringList missing;
    if (path.isEmpty())
        missing.append(scPath);
    if (method.isEmpty())
        missing.append(scMethod);
    if (key.isEmpty())
        missing.append(scKey);
    if (text.isEmpty() && method != scRemove)
        missing.append(scValue);

    const QString allArguments = arguments().join(QLatin1String("; "));
    if (!missing.isEmpty()) {
        setError(InvalidArguments, tr("Missing argument(s) \"%1\" calling %2 with arguments \"%3\".")
            .arg(missing.join(QLatin1String("; ")), name(), allArguments));
        return false;
    }

    if (method != scSet && method != scRemove && method != scAddArrayValue && method != scRemoveArrayValue) {
        setError(InvalidArguments, tr("Current method argument calling \"%1\" with arguments \"%2\" is not "
            "supported. Please use set, remove, add_array_value, or remove_array_value.").arg(name(), allArguments));
        return false;
    }
    return true;
}

QString SettingsOperation::replaced(const QString &text) const
{
    return packageManager() ? packageManager()->replaceVariables(text) : text;
}

bool SettingsOperation::performOperation()
{
    if (!checkArguments())
        return false;

    const QString path = replaced(argumentKeyValue(scPath));
    const QString method = argumentKeyValue(scMethod);
    const QString key = argumentKeyValue(scKey);
    const QString text = replaced(argumentKeyValue(scValue));

    // Until the file is written there is nothing for an undo to take back.
    setValue(ZvUpdater::performedKey(), false);
    QString reason;
    if (!SettingsFile::makeFolders(this, path, &reason)) {
        setError(OperationFailed, reason);
        return false;
    }

    SettingsFile file(path, QSettings::IniFormat);
    reason = ZvUpdater::othersEntryReason(path);
    if (!reason.isEmpty() || !file.load(&reason)) {
        setError(OperationFailed, tr("Cannot write settings file \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    setValue(scFileExisted, file.existed());
    // A file that the installation made stays its own across its updates.
    setValue(scMadeByInstallation, file.existed() && ZvUpdater::isMadeByInstallation(path));

    QSettings &settings = file.settings();
    // Kept before the write: a value that cannot be kept fails the step
    // before anything is written.
    const auto replace = [&](const QVariant &current) {
        if (current.isValid() && !file.keepOldValue(this, current, &reason))
            return false;
        settings.setValue(key, text);
        return true;
    };
    bool kept = true;
    if (method == scSet) {
        kept = replace(settings.value(key));
    } else if (method == scRemove) {
        settings.remove(key);
    } else if (method == scAddArrayValue) {
        const QVariant current = settings.value(key);
        if (current.canConvert<QStringList>())
            settings.setValue(key, current.toStringList() << text);
        else
            kept = replace(current);
    } else if (method == scRemoveArrayValue) {
        const QVariant current = settings.value(key);
        if (current.canConvert<QStringList>()) {
            QStringList list = current.toStringList();
            list.removeOne(text);
            settings.setValue(key, list);
        } else {
            settings.remove(key);
        }
    }
    if (!kept) {
        setError(OperationFailed, tr("Cannot backup file \"%1\": %2").arg(QDir::toNativeSeparators(path), reason));
        return false;
    }

    if (!file.save(&reason)) {
        SettingsFile::discardOldValue(this);
        setError(OperationFailed, tr("Cannot write settings file \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    }
    setValue(ZvUpdater::performedKey(), true);
    setValue(scFileIdentity, file.identity());
    if (method == scSet)
        setValue(scWrittenValue, file.writtenValue(key));
    if (const std::optional<SettingsKey> changed = changedKey())
        changed->takePlace(this);
    return true;
}

bool SettingsOperation::undoOperation()
{
    if (!checkArguments())
        return false;
    if (!ZvUpdater::wasPerformed(this))
        return true;

    const QString method = argumentKeyValue(scMethod);
    if (method.startsWith(scRemove))
        return true;

    const QString path = undoPath();
    const QString key = argumentKeyValue(scKey);
    const QString text = replaced(argumentKeyValue(scValue));

    // The value the perform replaced comes back; without one the key goes.
    // What was kept of it is not needed once this undo ends, unless it
    // fails: it stays stored for the next removal.
    auto discard = qScopeGuard([this] { SettingsFile::discardOldValue(this); });
    const auto fail = [this, &discard, &path](const QString &reason) {
        discard.dismiss();
        setError(OperationFailed, tr("Cannot undo the change of \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), reason));
        return false;
    };
    SettingsFile file(path, QSettings::IniFormat);
    // Another user's entry in the file's place stays, named once.
    const QString others = file.othersEntry();
    if (!others.isEmpty()) {
        keepOthersEntry(others);
        return true;
    }
    QString reason;
    if (!file.load(&reason)) {
        if (!file.holdsNoFile())
            return fail(reason);
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot undo the change of \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), reason);
        return true;
    }
    // Only into the very file the perform wrote: one put in place of a file
    // that was there before stays as it is.
    QVariant oldValue;
    if (!file.oldValueToRestore(*this, value(scFileExisted).toBool(), value(scFileIdentity).toString(), &oldValue))
        return true;
    QSettings &settings = file.settings();
    if (method == scAddArrayValue) {
        const QVariant current = settings.value(key);
        // A key that holds neither text nor a list was changed by someone
        // else since; an empty list reads back as no value.
        if (current.canConvert<QStringList>() || (!current.isValid() && settings.contains(key))) {
            QStringList list = current.toStringList();
            list.removeOne(text);
            if (!list.isEmpty())
                settings.setValue(key, list);
            else if (oldValue.isValid())
                settings.setValue(key, oldValue);
            else
                settings.remove(key);
        }
    } else {
        // A key changed since is someone else's, unless the perform made the
        // file and it is still the installation's own: then a later step of
        // the installation changed it.
        const QVariant written = hasValue(scWrittenValue) ? value(scWrittenValue) : QVariant(text);
        const bool madeFile = hasValue(scFileExisted) && !value(scFileExisted).toBool();
        if (!SettingsKey(path, key).undoSet(this, &file, written, oldValue,
                                            madeFile && file.isOwn(value(scFileIdentity).toString()), &reason)) {
            return fail(reason);
        }
    }
    if (!file.save(&reason))
        return fail(reason);
    // A file that was there before the installation stays, and so does one
    // that another installed step holds.
    if (!settings.allKeys().isEmpty() || !isMadeFile() || ZvUpdater::isShared(path))
        return true;

    if (file.existed() && !file.remove(&reason))
        return fail(reason);
    const QString createdDir = value(scCreatedDir).toString();
    if (!createdDir.isEmpty() && !SettingsFile::removeMadeFolders(this, path, &reason)) {
        discard.dismiss();
        setError(OperationFailed, reason);
        return false;
    }
    return true;
}

std::optional<SettingsKey> SettingsOperation::changedKey()
{
    const QString key = argumentKeyValue(scKey);
    const QString path = undoPath();
    if (!ZvUpdater::wasPerformed(this) || key.isEmpty() || path.isEmpty())
        return std::nullopt;
    return SettingsKey(path, key);
}

HeldEntries::Holding SettingsOperation::heldEntries() const
{
    if (!ZvUpdater::wasPerformed(this) || !hasValue(scFileExisted) || !isMadeFile())
        return {};
    const QString path = replaced(argumentKeyValue(scPath));
    if (path.isEmpty())
        return {};
    return { SettingsFile::madeEntries(*this, path), {} };
}

bool SettingsOperation::isMadeFile() const
{
    return !value(scFileExisted).toBool() || value(scMadeByInstallation).toBool();
}

bool SettingsOperation::testOperation()
{
    return true;
}

qint64 SettingsOperation::undoStagingSize()
{
    if (!ZvUpdater::wasPerformed(this) || argumentKeyValue(scMethod).startsWith(scRemove))
        return 0;
    return SettingsFile::stagingSize(undoPath());
}

QString SettingsOperation::undoPath()
{
    QString path = replaced(argumentKeyValue(scPath));
    variableReplacement(&path);
    return path;
}

} // namespace Karvo
