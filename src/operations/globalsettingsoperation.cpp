#include "globalsettingsoperation.h"

#include "settingsfile.h"

#include <common/globals.h>
#include <remote/qsettingswrapper.h>
#include <updater/updateoperations.h>

#include <QDir>
#include <QScopeGuard>

namespace Karvo {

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

    // Until the file is written there is nothing for an undo to take back;
    // the folders made for a new file go with the undo.
    setValue(ZvUpdater::performedKey(), false);
    QString reason;
    if (!SettingsFile::makeFolders(this, m_fileName, &reason)) {
        setError(OperationFailed, reason);
        return false;
    }

    reason = ZvUpdater::othersEntryReason(m_fileName);
    if (!reason.isEmpty() || !file->load(&reason)) {
        setError(OperationFailed, tr("Cannot write settings file \"%1\": %2")
            .arg(QDir::toNativeSeparators(m_fileName), reason));
        return false;
    }
    setValue(scFileExisted, file->existed());
    // A file that the installation made stays its own across its updates.
    setValue(scMadeByInstallation, file->existed() && ZvUpdater::isMadeByInstallation(m_fileName));
    if (!file->isWritable(&reason)) {
        setError(OperationFailed, tr("Settings are not writable.") + QLatin1Char(' ')
            + tr("Cannot write settings file \"%1\": %2").arg(QDir::toNativeSeparators(m_fileName), reason));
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
    setValue(ZvUpdater::performedKey(), true);
    setValue(scWrittenValue, file->writtenValue(key));
    setValue(scFileIdentity, file->identity());
    SettingsKey(m_fileName, key).takePlace(this);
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

    // What was kept of the earlier value is not needed once this undo ends,
    // unless it fails: it stays stored for the next removal.
    auto discard = qScopeGuard([this] { SettingsFile::discardOldValue(this); });
    const auto fail = [this, &discard](const QString &reason) {
        discard.dismiss();
        setError(OperationFailed, tr("Cannot undo the change of \"%1\": %2")
            .arg(QDir::toNativeSeparators(m_fileName), reason));
        return false;
    };
    // Another user's entry in the file's place stays, named once.
    const QString others = file->othersEntry();
    if (!others.isEmpty()) {
        keepOthersEntry(others);
        return true;
    }
    QString reason;
    if (!file->load(&reason)) {
        if (!file->holdsNoFile())
            return fail(reason);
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
    const QVariant written = hasValue(scWrittenValue) ? value(scWrittenValue) : QVariant(text);
    if (!SettingsKey(m_fileName, key).undoSet(this, file.get(), written, oldValue,
                                              madeFile && file->isOwn(value(scFileIdentity).toString()), &reason)) {
        return fail(reason);
    }
    QSettings &settings = file->settings();
    if (!file->save(&reason))
        return fail(reason);

    // A file the perform made goes once it holds no key, with the folders
    // made for it; an earlier version kept neither.
    if (!hasValue(scFileExisted) || !isMadeFile() || !settings.allKeys().isEmpty()
            || ZvUpdater::isShared(m_fileName)) {
        return true;
    }
    if (file->existed() && !file->remove(&reason))
        return fail(reason);
    if (!SettingsFile::removeMadeFolders(this, m_fileName, &reason)) {
        discard.dismiss();
        setError(OperationFailed, reason);
        return false;
    }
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

qint64 GlobalSettingsOperation::undoStagingSize()
{
    const QStringList arguments = parsePerformOperationArguments();
    if (skipUndoOperation() || !ZvUpdater::wasPerformed(this) || arguments.size() < 3 || arguments.size() > 5)
        return 0;
    return SettingsFile::stagingSize(fileNameOf(arguments));
}

std::unique_ptr<SettingsFile> GlobalSettingsOperation::setup(QString *key, QString *value,
    const QStringList &arguments)
{
    if (!checkArgumentCount(3, 5))
        return nullptr;

    *key = arguments.at(arguments.size() - 2);
    *value = arguments.last();
    m_fileName = fileNameOf(arguments);
    return std::make_unique<SettingsFile>(m_fileName, QSettings::NativeFormat);
}

// The native store of an organization names its file; the file is then
// changed like a named one.
QString GlobalSettingsOperation::fileNameOf(const QStringList &arguments)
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

std::optional<SettingsKey> GlobalSettingsOperation::changedKey() const
{
    const QStringList arguments = parsePerformOperationArguments();
    if (!ZvUpdater::wasPerformed(this) || arguments.size() < 3 || arguments.size() > 5)
        return std::nullopt;
    return SettingsKey(fileNameOf(arguments), arguments.at(arguments.size() - 2));
}

HeldEntries::Holding GlobalSettingsOperation::heldEntries() const
{
    const QStringList arguments = parsePerformOperationArguments();
    if (!ZvUpdater::wasPerformed(this) || !hasValue(scFileExisted) || !isMadeFile()
            || arguments.size() < 3 || arguments.size() > 5) {
        return {};
    }
    return { SettingsFile::madeEntries(*this, fileNameOf(arguments)), {} };
}

} // namespace Karvo
