#ifndef KARVO_COMPONENT_H
#define KARVO_COMPONENT_H

#include "componentmodelhelper.h"

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace ZvUpdater {
struct LocalPackage;
class Update;
}

namespace Karvo {

class PackageManagerCore;

// One installable package and one node of the component tree: its values,
// its children and its install state.
class Component : public QObject, public ComponentModelHelper
{
    Q_OBJECT
    Q_DISABLE_COPY(Component)

    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString displayName READ displayName)
    Q_PROPERTY(QStringList dependencies READ dependencies)
    Q_PROPERTY(QStringList autoDependencies READ autoDependencies)
    Q_PROPERTY(bool fromOnlineRepository READ isFromOnlineRepository)
    Q_PROPERTY(QUrl repositoryUrl READ repositoryUrl)
    Q_PROPERTY(bool default READ isDefault)
    Q_PROPERTY(bool installed READ isInstalled)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled)
    Q_PROPERTY(bool unstable READ isUnstable)
    Q_PROPERTY(QString treeName READ treeName)

public:
    enum UnstableError {
        DepencyToUnstable = 0,
        ShaMismatch,
        ScriptLoadingFailed,
        MissingDependency,
        InvalidTreeName,
        DescendantOfUnstable
    };
    Q_ENUM(UnstableError)

    // Sibling order: higher "SortingPriority" first, then display names.
    struct SortingPriorityGreaterThan
    {
        bool operator()(const Component *lhs, const Component *rhs) const;
    };

    explicit Component(PackageManagerCore *core);
    ~Component() override;

    void loadDataFromPackage(const ZvUpdater::Update &package);
    void loadDataFromPackage(const ZvUpdater::LocalPackage &package);

    QHash<QString, QString> variables() const;
    Q_INVOKABLE void setValue(const QString &key, const QString &value);
    Q_INVOKABLE QString value(const QString &key, const QString &defaultValue = QString()) const;
    void removeValue(const QString &key);

    QString name() const;
    QString displayName() const;
    QString treeName() const;
    bool treeNameMoveChildren() const;

    PackageManagerCore *packageManagerCore() const;

    QString localTempPath() const;
    void setLocalTempPath(const QString &path);

    QUrl repositoryUrl() const;
    void setRepositoryUrl(const QUrl &url);
    Q_INVOKABLE bool isFromOnlineRepository() const;

    // For the archive download only; never a value of the store.
    void setRepositoryCredentials(const QString &userName, const QString &password);
    QString repositoryUserName() const;
    QString repositoryPassword() const;

    Component *parentComponent() const;
    void appendComponent(Component *component);
    void removeComponent(Component *component);
    QList<Component *> descendantComponents() const;

    bool isVirtual() const;
    Q_INVOKABLE bool isDefault() const;

    qint64 updateUncompressedSize();
    qint64 uncompressedSize(InstallAction action) const;

    void markAsPerformedInstallation();

    QStringList dependencies() const;
    QStringList localDependencies() const;
    QStringList autoDependencies() const;
    QStringList currentDependencies() const;
    Q_INVOKABLE void addDependency(const QString &newDependency);
    Q_INVOKABLE void addAutoDependOn(const QString &newDependOn);
    Q_INVOKABLE bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;

    bool forcedInstallation() const;
    bool isEssential() const;
    Q_INVOKABLE bool isForcedUpdate() const;

    Q_INVOKABLE bool isInstalled(const QString &version = QString()) const;
    Q_INVOKABLE void setInstalled();
    Q_INVOKABLE void setUninstalled();
    Q_INVOKABLE bool isUninstalled() const;

    bool isSelected() const;
    bool isSelectedForInstallation() const;
    Q_INVOKABLE bool installationRequested() const;
    Q_INVOKABLE bool updateRequested() const;
    Q_INVOKABLE bool uninstallationRequested() const;
    Q_INVOKABLE bool componentChangeRequested() const;

    Q_INVOKABLE void setUpdateAvailable(bool isUpdateAvailable);
    Q_INVOKABLE bool isUpdateAvailable() const;

    void setUnstable(UnstableError error, const QString &message);
    void markComponentUnstable(UnstableError error, const QString &message);
    bool isUnstable() const;

Q_SIGNALS:
    void virtualStateChanged();
    void valueChanged(const QString &key, const QString &value);

private Q_SLOTS:
    void updateModelData(const QString &key, const QString &value);

private:
    QStringList splitValue(const QString &key) const;
    void appendToList(const QString &key, const QString &entry);
    void updateTooltip();

    std::unique_ptr<ComponentPrivate> const d;
};

QDebug operator<<(QDebug debug, Component *component);

} // namespace Karvo

#endif // KARVO_COMPONENT_H
