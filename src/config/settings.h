/*
 * Gives typed access to a store of named values: a getter looks up its key, converts the value and
 * supplies a fallback where the key is missing. The store sits behind a shared data pointer, so a
 * Settings object is cheap to pass by value and a copy becomes separate when it is first written
 * to. Path values are resolved against a stored prefix and lengths are turned into pixels at the
 * time of the call, so the store keeps them as they were configured. Values changed at run time go
 * into the same store under the same keys, and later reads see them without a reload.
 */
#ifndef KARVO_SETTINGS_H
#define KARVO_SETTINGS_H

#include <common/repository.h>
#include <common/repositorycategory.h>

#include <QCoreApplication>
#include <QMap>
#include <QMultiHash>
#include <QNetworkProxy>
#include <QPair>
#include <QSet>
#include <QSharedDataPointer>
#include <QStringList>
#include <QVariant>

namespace Karvo {

using RepositoryUpdates = QMultiHash<QString, QPair<Repository, Repository>>;

// The installer's configuration: read once from config.xml, implicitly
// shared, with the run-time repository, proxy and cache settings on top.
class Settings
{
    // Provides tr() with this class as the translation context, since the class is not a QObject.
    Q_DECLARE_TR_FUNCTIONS(Settings)

public:
    enum ParseMode {
        StrictParsing,
        LenientParsing
    };

    // Stored as an int, so the numeric values matter: NoProxyType has to stay 0, the value that
    // unreadable text converts to.
    enum ProxyType {
        NoProxyType,
        SystemProxyType,
        ManualProxyType
    };

    Settings();
    ~Settings();
    Settings(const Settings &other);
    Settings &operator=(const Settings &other);

    static Settings fromFileAndPrefix(const QString &path, const QString &prefix,
                                      ParseMode parseMode);

    bool containsValue(const QString &key) const;
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;
    QVariantList values(const QString &key, const QVariantList &defaultValues = QVariantList()) const;

    QString applicationName() const;
    QString version() const;
    QString title() const;
    QString publisher() const;
    QString url() const;
    QString targetDir() const;
    QString adminTargetDir() const;
    QString startMenuDir() const;
    QString maintenanceToolName() const;
    QString maintenanceToolIniFile() const;
    QString maintenanceToolAlias() const;
    QString removeTargetDir() const;
    QString runProgram() const;
    QString runProgramDescription() const;
    QString wizardStyle() const;
    QString titleColor() const;
    QString configurationFileName() const;
    QString controlScript() const;

    QString logo() const;
    QString watermark() const;
    QString banner() const;
    QString background() const;
    QString pageListPixmap() const;
    QString styleSheet() const;
    QString aliasDefinitionsFile() const;
    // The extension is added by the getter, from systemIconSuffix(); the window icon below gets
    // none.
    QString installerApplicationIcon() const;
    QString installerWindowIcon() const;
    static QString systemIconSuffix();

    bool allowSpaceInPath() const;
    bool allowNonAsciiCharacters() const;
    bool allowRepositoriesForOfflineInstaller() const;
    bool disableAuthorizationFallback() const;
    bool disableCommandLineInterface() const;
    bool wizardShowPageList() const;
    bool createLocalRepository() const;
    bool installActionColumnVisible() const;
    bool dependsOnLocalInstallerBinary() const;

    bool repositorySettingsPageVisible() const;
    void setRepositorySettingsPageVisible(bool visible);

    bool persistentLocalCache() const;
    void setPersistentLocalCache(bool persistent);

    bool supportsModify() const;

    bool allowUnstableComponents() const;
    void setAllowUnstableComponents(bool allow);

    bool saveDefaultRepositories() const;
    void setSaveDefaultRepositories(bool save);

    int wizardDefaultWidth() const;
    // Sizes are in pixels, and 0 means not configured or not readable. Font-based lengths are
    // converted on each call, so the result can change when the application font does.
    int wizardDefaultHeight() const;
    int wizardMinimumWidth() const;
    int wizardMinimumHeight() const;

    QMap<QString, QVariant> productImages() const;
    void setProductImages(const QMap<QString, QVariant> &images);

    QStringList runProgramArguments() const;
    void setRunProgramArguments(const QStringList &arguments);

    QStringList translations() const;
    void setTranslations(const QStringList &translations);

    // Only the part below the user's cache location, while localCachePath() is the complete path.
    // Once a non-empty complete path is set, changing this name no longer affects it.
    QString localCacheDir() const;
    void setLocalCacheDir(const QString &dir);

    QString localCachePath() const;
    void setLocalCachePath(const QString &path);

    ProxyType proxyType() const;
    void setProxyType(ProxyType type);

    QNetworkProxy httpProxy() const;
    void setHttpProxy(const QNetworkProxy &proxy);

    QNetworkProxy ftpProxy() const;
    void setFtpProxy(const QNetworkProxy &proxy);

    QSet<Repository> repositories() const;

    QSet<Repository> defaultRepositories() const;
    void setDefaultRepositories(const QSet<Repository> &repositories);
    void addDefaultRepositories(const QSet<Repository> &repositories);
    int updateDefaultRepositories(const RepositoryUpdates &updates);

    QSet<Repository> userRepositories() const;
    void setUserRepositories(const QSet<Repository> &repositories);
    void addUserRepositories(const QSet<Repository> &repositories);
    int updateUserRepositories(const RepositoryUpdates &updates);

    QSet<Repository> temporaryRepositories() const;
    void setTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    void addTemporaryRepositories(const QSet<Repository> &repositories, bool replace);
    bool hasReplacementRepos() const;

    QSet<RepositoryCategory> repositoryCategories() const;
    QMap<QString, RepositoryCategory> organizedRepositoryCategories() const;
    void setRepositoryCategories(const QSet<RepositoryCategory> &categories);
    void addRepositoryCategories(const QSet<RepositoryCategory> &categories);
    int updateRepositoryCategories(const RepositoryUpdates &updates);

    QString repositoryCategoryDisplayName() const;
    void setRepositoryCategoryDisplayName(const QString &name);

private:
    // Defined in settings_p.h, so that the layout of the store can change without touching the
    // code that uses this header.
    class Private;
    // Const members read through it without copying. Any use of the arrow operator in a non-const
    // member detaches first, even for a plain read, so getters should stay const.
    QSharedDataPointer<Private> d;
};

} // namespace Karvo

// Lets a Settings object travel in a QVariant. The macro specialises a template at global scope,
// which is why it stands outside the namespace and uses the qualified name.
Q_DECLARE_METATYPE(Karvo::Settings)

#endif // KARVO_SETTINGS_H
