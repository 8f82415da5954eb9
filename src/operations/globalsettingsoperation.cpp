#include "globalsettingsoperation.h"

#include <remote/qsettingswrapper.h>

namespace Karvo {

static const QString scOldValue = QStringLiteral("oldvalue");

GlobalSettingsOperation::GlobalSettingsOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("GlobalConfig"));
}

void GlobalSettingsOperation::backup()
{
}

bool GlobalSettingsOperation::performOperation()
{
    QString key;
    QString text;
    const std::unique_ptr<QSettingsWrapper> settings = setup(&key, &text, parsePerformOperationArguments());
    if (!settings)
        return false;

    if (!settings->isWritable()) {
        setError(OperationFailed, tr("Settings are not writable."));
        return false;
    }

    const QVariant oldValue = settings->value(key);
    settings->setValue(key, text);
    settings->sync();
    if (settings->status() != QSettings::NoError) {
        setError(OperationFailed, tr("Failed to write settings."));
        return false;
    }
    setValue(scOldValue, oldValue);
    return true;
}

bool GlobalSettingsOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    QString key;
    QString text;
    const std::unique_ptr<QSettingsWrapper> settings = setup(&key, &text, parsePerformOperationArguments());
    if (!settings)
        return false;

    // A key changed since the perform is someone else's now.
    const QVariant oldValue = value(scOldValue);
    if (settings->value(key) == QVariant(text)) {
        if (oldValue.isValid())
            settings->setValue(key, oldValue);
        else
            settings->remove(key);
    }
    return true;
}

bool GlobalSettingsOperation::testOperation()
{
    return true;
}

std::unique_ptr<QSettingsWrapper> GlobalSettingsOperation::setup(QString *key, QString *value,
    const QStringList &arguments)
{
    if (!checkArgumentCount(3, 5))
        return nullptr;

    *key = arguments.at(arguments.size() - 2);
    *value = arguments.last();
    switch (arguments.size()) {
    case 3:
        return std::make_unique<QSettingsWrapper>(arguments.at(0), QSettings::NativeFormat);
    case 4:
        return std::make_unique<QSettingsWrapper>(arguments.at(0), arguments.at(1));
    default:
        return std::make_unique<QSettingsWrapper>(arguments.at(0) == QLatin1String("SystemScope")
                ? QSettingsWrapper::SystemScope : QSettingsWrapper::UserScope,
            arguments.at(1), arguments.at(2));
    }
}

} // namespace Karvo
