/*
 * Holds the shared data behind Settings and the key names that its accessors have in common. The
 * public getters and setters reach the one hash through the shared data pointer, and path and
 * boolean lookups go through helpers here so that their fallback rules are the same everywhere
 * they are used. The base class carries the reference count that lets copies share the data.
 */
#ifndef KARVO_SETTINGS_P_H
#define KARVO_SETTINGS_P_H

#include "settings.h"

#include <QSharedData>
#include <QString>

namespace Karvo {

// The directory that absolutePathFromKey() puts in front of relative paths. These constants have
// internal linkage, so a source file that includes this header gets its own set.
static const QString scPrefix = QStringLiteral("Prefix");
static const QString scName = QStringLiteral("Name");
static const QString scVersion = QStringLiteral("Version");
static const QString scInstallerApplicationIcon = QStringLiteral("InstallerApplicationIcon");
static const QString scInstallerWindowIcon = QStringLiteral("InstallerWindowIcon");
static const QString scRemoveTargetDir = QStringLiteral("RemoveTargetDir");
static const QString scMaintenanceToolName = QStringLiteral("MaintenanceToolName");
static const QString scMaintenanceToolIniFile = QStringLiteral("MaintenanceToolIniFile");
static const QString scTargetConfigurationFile = QStringLiteral("TargetConfigurationFile");
static const QString scDependsOnLocalInstallerBinary = QStringLiteral("DependsOnLocalInstallerBinary");
static const QString scRepositorySettingsPageVisible = QStringLiteral("RepositorySettingsPageVisible");
static const QString scCreateLocalRepository = QStringLiteral("CreateLocalRepository");
static const QString scInstallActionColumnVisible = QStringLiteral("InstallActionColumnVisible");
static const QString scAllowUnstableComponents = QStringLiteral("AllowUnstableComponents");
static const QString scSaveDefaultRepositories = QStringLiteral("SaveDefaultRepositories");
static const QString scWizardShowPageList = QStringLiteral("WizardShowPageList");
static const QString scTranslations = QStringLiteral("Translations");
static const QString scRunProgramArguments = QStringLiteral("RunProgramArguments");
static const QString scProductImages = QStringLiteral("ProductImages");
static const QString scRepositoryCategories = QStringLiteral("RepositoryCategories");

class Settings::Private : public QSharedData
{
public:
    QString absolutePathFromKey(const QString &key, const QString &suffix = QString()) const;
    bool boolValue(const QString &key, bool fallback) const;

    QSet<Repository> repositories(const QString &key) const;
    void addRepositories(const QString &key, const QSet<Repository> &repositories);
    void setRepositories(const QString &key, const QSet<Repository> &repositories);
    int updateRepositories(const QString &key, const RepositoryUpdates &updates);

    // A multi hash, because one key may occur several times. Code that wants a single value under
    // a key has to write it with replace().
    QMultiHash<QString, QVariant> data;
    bool replacementRepos = false;
};

} // namespace Karvo

#endif // KARVO_SETTINGS_P_H
