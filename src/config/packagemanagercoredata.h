/*
 * Declares a store that answers lookups from two layers: variables held here and, below them, the
 * settings read from the configuration. Both replaceVariables() overloads resolve each placeholder
 * through value(), so replaced text and single lookups agree.
 */
#ifndef KARVO_PACKAGEMANAGERCOREDATA_H
#define KARVO_PACKAGEMANAGERCOREDATA_H

#include <config/settings.h>

#include <QHash>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace Karvo {

// The value store of one run: variables over the installer's configuration,
// with placeholder ("@Name@") replacement.
class PackageManagerCoreData
{
public:
    PackageManagerCoreData();
    PackageManagerCoreData(const QHash<QString, QString> &variables, bool isInstaller);

    void clear();

    void setUserDefinedVariables(const QHash<QString, QString> &variables);
    void addDynamicPredefinedVariables();
    void addNewVariable(const QString &key, const QString &value);

    Settings &settings();
    const Settings &settings() const;
    // The configuration file the settings were read from.
    QString settingsFilePath() const;

    QStringList keys() const;
    bool contains(const QString &key) const;
    // Returns whether the stored variable was added or changed.
    bool setValue(const QString &key, const QString &value);
    // The format has no influence on the result.
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant(),
                   const QSettings::Format &format = QSettings::NativeFormat) const;
    QString key(const QString &value) const;

    QString replaceVariables(const QString &text) const;
    QByteArray replaceVariables(const QByteArray &bytes) const;

private:
    QString targetDir(const QVariant &defaultValue) const;
    // With resolveTargetDir false, "@TargetDir@" counts as unresolved; targetDir() needs this to
    // avoid calling itself without end.
    QString replace(const QString &text, bool resolveTargetDir) const;

    Settings m_settings;
    QString m_settingsFilePath;
    QHash<QString, QString> m_variables;
};

} // namespace Karvo

#endif // KARVO_PACKAGEMANAGERCOREDATA_H
