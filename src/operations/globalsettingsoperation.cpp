#include "globalsettingsoperation.h"

#include "settingsfile.h"

#include <common/globals.h>
#include <remote/qsettingswrapper.h>
#include <updater/mkdiroperation.h>
#include <updater/updateoperations.h>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

namespace Karvo {

static const QString scCreatedDir = QStringLiteral("createddir");
static const QString scFileExisted = QStringLiteral("fileexisted");
// The value as the store wrote it, which undo compares with.
static const QString scWrittenValue = QStringLiteral("writtenvalue");
// The identity of the file the perform wrote (SettingsFile::identity()).
static const QString scFileIdentity = QStringLiteral("fileidentity");
// Whether the file that was there is one the installation made: the undo
// removes it once empty, like one the perform made.
static const QString scMadeByInstallation = QStringLiteral("madebyinstallation");

GlobalSettingsOperation::GlobalSettingsOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("GlobalConfig"));
}

// A value kept that undo will not need goes; any other stays for an undo in
// a later run.
GlobalSettingsOperation::~GlobalSettingsOperation()
{
    if (skipUndoOperation())
        SettingsFile::discardOldValue(this);
}

void GlobalSettingsOperation::backup()
{
}

bool GlobalSettingsOperation::performOperation()
{
    QString key;
    QString text;
    const std::unique_ptr<SettingsFile> file = setup(&key, &text, parsePerformOperationArguments());
    if (!file)
        return false;

    // The folders the store makes for a new file go with the undo.
    ZvUpdater::MkdirOperation mkdir(nullptr);
    mkdir.setArguments(QStringList(QFileInfo(m_fileName).absolutePath()));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(OperationFailed, mkdir.errorString());
        return false;
    }
    setValue(scCreatedDir, mkdir.value(scCreatedDir));

    QString reason = ZvUpdater::othersEntryReason(m_fileName);
    // The undo of a refused step leaves the file alone.
    setValue(ZvUpdater::performedKey(), reason.isEmpty());
    if (!reason.isEmpty() || !file->load(&reason)) {
        setError(OperationFailed, tr("Cannot write settings file \"%1\": %2")
            .arg(QDir::toNativeSeparators(m_fileName), reason));
        return false;
    }
    setValue(scFileExisted, file->existed());
    // A file that the installation made stays its own across its updates.
    setValue(scMadeByInstallation, file->existed() && ZvUpdater::isMadeByInstallation(m_fileName));
    if (!file->isWritable()) {
        setError(OperationFailed, tr("Settings are not writable."));
        return false;
    }

    QSettings &settings = file->settings();
    if (!file->keepOldValue(this, settings.value(key), &reason)) {
        setError(OperationFailed, tr("Cannot backup file \"%1\": %2").arg(QDir::toNativeSeparators(m_fileName), reason));
        return false;
    }
    settings.setValue(key, text);
    if (!file->save(&reason)) {
        SettingsFile::discardOldValue(this);
        setError(OperationFailed, settings.status() != QSettings::NoError ? tr("Failed to write settings.")
            : tr("Cannot write settings file \"%1\": %2").arg(QDir::toNativeSeparators(m_fileName), reason));
        return false;
    }
    setValue(scWrittenValue, file->writtenValue(key));
    setValue(scFileIdentity, file->identity());
    return true;
}

bool GlobalSettingsOperation::undoOperation()
{
    if (skipUndoOperation() || !ZvUpdater::wasPerformed(this))
        return true;

    QString key;
    QString text;
    const std::unique_ptr<SettingsFile> file = setup(&key, &text, parsePerformOperationArguments());
    if (!file)
        return false;

    // What was kept of the earlier value is not needed once this undo ends.
    const auto discard = qScopeGuard([this] { SettingsFile::discardOldValue(this); });
    QString reason;
    if (!file->load(&reason)) {
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot undo the change of \"%1\": %2")
            .arg(QDir::toNativeSeparators(m_fileName), reason);
        return true;
    }
    // The earlier value goes back only into the very file the perform
    // wrote: one put in its place since stays as it is.
    const bool madeFile = hasValue(scFileExisted) && !value(scFileExisted).toBool();
    QVariant oldValue;
    if (!file->oldValueToRestore(*this, !madeFile, value(scFileIdentity).toString(), &oldValue))
        return true;
    // A key changed since the perform is someone else's now, unless the
    // perform made the file and it is still the installation's own: then a
    // later step of the installation changed it.
    QSettings &settings = file->settings();
    const QVariant written = hasValue(scWrittenValue) ? value(scWrittenValue) : QVariant(text);
    if ((madeFile && file->isOwn(value(scFileIdentity).toString())) || settings.value(key) == written) {
        if (oldValue.isValid())
            settings.setValue(key, oldValue);
        else
            settings.remove(key);
    }
    if (!file->save(&reason)) {
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot undo the change of \"%1\": %2")
            .arg(QDir::toNativeSeparators(m_fileName), reason);
        return true;
    }

    // A file the perform made goes once it holds no key, with the folders
    // made for it; an earlier version kept neither.
    if (!hasValue(scFileExisted) || !isMadeFile() || !settings.allKeys().isEmpty()
            || ZvUpdater::isShared(m_fileName)) {
        return true;
    }
    if (file->existed() && !file->remove(&reason))
        qCWarning(lcInstallerInstallLog).noquote() << reason;
    ZvUpdater::MkdirOperation mkdir(packageManager());
    mkdir.setArguments(QStringList(QFileInfo(m_fileName).absolutePath()));
    mkdir.setValue(scCreatedDir, value(scCreatedDir));
    if (!mkdir.undoOperation())
        qCWarning(lcInstallerInstallLog).noquote() << mkdir.errorString();
    return true;
}

bool GlobalSettingsOperation::isMadeFile() const
{
    return !value(scFileExisted).toBool() || value(scMadeByInstallation).toBool();
}

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

// The native store of an organization names its file; the file is then
// changed like a named one.
static QString storeFileName(const QStringList &arguments)
{
    switch (arguments.size()) {
    case 3:
        return arguments.at(0);
    case 4:
        return QSettingsWrapper(arguments.at(0), arguments.at(1)).fileName();
    default:
        return QSettingsWrapper(arguments.at(0) == QLatin1String("SystemScope")
                ? QSettingsWrapper::SystemScope : QSettingsWrapper::UserScope,
            arguments.at(1), arguments.at(2)).fileName();
    }
}

std::unique_ptr<SettingsFile> GlobalSettingsOperation::setup(QString *key, QString *value,
    const QStringList &arguments)
{
    if (!checkArgumentCount(3, 5))
        return nullptr;

    *key = arguments.at(arguments.size() - 2);
    *value = arguments.last();
    m_fileName = storeFileName(arguments);
    return std::make_unique<SettingsFile>(m_fileName, QSettings::NativeFormat);
}

HeldEntries::Holding GlobalSettingsOperation::heldEntries() const
{
    const QStringList arguments = parsePerformOperationArguments();
    if (!ZvUpdater::wasPerformed(this) || !hasValue(scFileExisted) || !isMadeFile()
            || arguments.size() < 3 || arguments.size() > 5) {
        return {};
    }
    const QString fileName = QFileInfo(storeFileName(arguments)).absoluteFilePath();
    return { QStringList(fileName)
                 + ZvUpdater::madeFolders(QFileInfo(fileName).absolutePath(), value(scCreatedDir).toString()), {} };
}

} // namespace Karvo
