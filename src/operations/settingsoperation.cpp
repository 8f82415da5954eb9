#include "settingsoperation.h"

#include <common/globals.h>
#include <core/packagemanagercore.h>
#include <remote/qsettingswrapper.h>
#include <updater/mkdiroperation.h>

#include <QDir>
#include <QFileInfo>

namespace Karvo {

static const QString scPath = QStringLiteral("path");
static const QString scMethod = QStringLiteral("method");
static const QString scKey = QStringLiteral("key");
static const QString scValue = QStringLiteral("value");
static const QString scCreatedDir = QStringLiteral("createddir");
static const QString scOldValue = QStringLiteral("oldvalue");
static const QString scFileExisted = QStringLiteral("fileexisted");

static const QString scSet = QStringLiteral("set");
static const QString scRemove = QStringLiteral("remove");
static const QString scAddArrayValue = QStringLiteral("add_array_value");
static const QString scRemoveArrayValue = QStringLiteral("remove_array_value");

static QString absoluteDirectory(const QString &filePath)
{
    return QFileInfo(filePath).absolutePath();
}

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

    ZvUpdater::MkdirOperation mkdir(nullptr);
    mkdir.setArguments(QStringList(absoluteDirectory(path)));
    mkdir.backup();
    if (!mkdir.performOperation()) {
        setError(mkdir.error(), mkdir.errorString());
        return false;
    }
    setValue(scCreatedDir, mkdir.value(scCreatedDir));
    setValue(scFileExisted, QFileInfo::exists(path));

    QSettingsWrapper settings(path, QSettings::IniFormat);
    // Kept before the write, so that the undo of a failed write finds it too.
    const auto replace = [&](const QVariant &current) {
        if (current.isValid())
            setValue(scOldValue, current);
        settings.setValue(key, text);
    };
    if (method == scSet) {
        replace(settings.value(key));
    } else if (method == scRemove) {
        settings.remove(key);
    } else if (method == scAddArrayValue) {
        const QVariant current = settings.value(key);
        if (current.canConvert<QStringList>())
            settings.setValue(key, current.toStringList() << text);
        else
            replace(current);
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

    settings.sync();
    if (settings.status() != QSettings::NoError) {
        setError(OperationFailed, tr("Cannot write settings file \"%1\".").arg(QDir::toNativeSeparators(path)));
        return false;
    }
    return true;
}

bool SettingsOperation::undoOperation()
{
    if (!checkArguments())
        return false;

    const QString method = argumentKeyValue(scMethod);
    if (method.startsWith(scRemove))
        return true;

    QString path = replaced(argumentKeyValue(scPath));
    const QString key = argumentKeyValue(scKey);
    const QString text = replaced(argumentKeyValue(scValue));
    variableReplacement(&path);

    // The value the perform replaced comes back; without one the key goes.
    const QVariant oldValue = value(scOldValue);
    bool empty = false;
    {
        QSettingsWrapper settings(path, QSettings::IniFormat);
        const auto restore = [&] {
            if (oldValue.isValid())
                settings.setValue(key, oldValue);
            else
                settings.remove(key);
        };
        if (method == scAddArrayValue) {
            const QVariant current = settings.value(key);
            // A key that holds neither text nor a list was changed by
            // someone else since.
            if (current.canConvert<QStringList>()) {
                QStringList list = current.toStringList();
                list.removeOne(text);
                if (list.isEmpty())
                    restore();
                else
                    settings.setValue(key, list);
            }
        } else {
            restore();
        }
        settings.sync();
        empty = settings.allKeys().isEmpty();
    }
    // A file that was there before the perform stays.
    if (!empty || value(scFileExisted).toBool())
        return true;

    QFile file(path);
    if (file.exists() && !file.remove())
        qCWarning(lcInstallerInstallLog).noquote() << file.errorString();

    const QString createdDir = value(scCreatedDir).toString();
    if (!createdDir.isEmpty()) {
        ZvUpdater::MkdirOperation mkdir(packageManager());
        mkdir.setArguments(QStringList(absoluteDirectory(path)));
        mkdir.setValue(scCreatedDir, createdDir);
        if (!mkdir.undoOperation())
            qCWarning(lcInstallerInstallLog).noquote() << mkdir.errorString();
    }
    return true;
}

bool SettingsOperation::testOperation()
{
    return true;
}

} // namespace Karvo
