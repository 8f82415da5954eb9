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
    void setValue(const QString &key, const QString &value);
    QString value(const QString &key, const QString &defaultValue = QString()) const;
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
    bool isFromOnlineRepository() const;

    // For the archive download only; never a value of the store.
    void setRepositoryCredentials(const QString &userName, const QString &password);
    QString repositoryUserName() const;
    QString repositoryPassword() const;

    Component *parentComponent() const;
    void appendComponent(Component *component);
    void removeComponent(Component *component);
    QList<Component *> descendantComponents() const;

    bool isVirtual() const;
    bool isDefault() const;

    qint64 updateUncompressedSize();
    qint64 uncompressedSize(InstallAction action) const;

    void markAsPerformedInstallation();

    QStringList dependencies() const;
    QStringList localDependencies() const;
    QStringList autoDependencies() const;
    QStringList currentDependencies() const;
    void addDependency(const QString &newDependency);
    void addAutoDependOn(const QString &newDependOn);
    bool isAutoDependOn(const QSet<QString> &componentsToInstall) const;

    bool forcedInstallation() const;
    bool isEssential() const;
    bool isForcedUpdate() const;

    bool isInstalled(const QString &version = QString()) const;
    void setInstalled();
    void setUninstalled();
    bool isUninstalled() const;

    bool isSelected() const;
    bool isSelectedForInstallation() const;
    bool installationRequested() const;
    bool updateRequested() const;
    bool uninstallationRequested() const;
    bool componentChangeRequested() const;

    void setUpdateAvailable(bool isUpdateAvailable);
    bool isUpdateAvailable() const;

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
