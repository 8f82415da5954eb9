#ifndef KARVO_COMPONENT_P_H
#define KARVO_COMPONENT_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include <QHash>
#include <QJSValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWidget>

namespace ZvUpdater {
class UpdateOperation;
}

namespace Karvo {

class Component;
class PackageManagerCore;
class ScriptEngine;

// The data of one component. The component owns it and decides what of the
// operations and children is deleted.
class ComponentPrivate
{
    Q_DISABLE_COPY(ComponentPrivate)

public:
    ComponentPrivate(PackageManagerCore *core, Component *owner);
    ~ComponentPrivate();

    ScriptEngine *scriptEngine() const;

    Component *owner;
    PackageManagerCore *core;
    Component *parentComponent = nullptr;

    QList<ZvUpdater::UpdateOperation *> operations;
    ZvUpdater::UpdateOperation *licenseOperation = nullptr;
    ZvUpdater::UpdateOperation *minimumProgressOperation = nullptr;

    int installed = 0;
    bool installationPerformed = false;
    bool operationsCreated = false;
    bool autoCreateOperations = true;
    bool operationsCreatedSuccessfully = true;
    bool updateAvailable = false;
    bool treeNameMoveChildren = false;
    // A child's sorting priority or display name changed since the children
    // were last put in order.
    bool childOrderChanged = false;

    QString name;
    QUrl repositoryUrl;
    QString localTempPath;
    QJSValue scriptContext;
    QJSValue postLoadScriptContext;
    QHash<QString, QString> variables;
    QList<Component *> childComponents;
    QList<Component *> allChildComponents;
    QStringList downloadableArchives;
    QString downloadableArchivesText;
    QStringList stopProcessForUpdateRequests;
    QHash<QString, QPointer<QWidget>> userInterfaces;
    QHash<QString, QVariant> scripts;
    QHash<QString, QVariantMap> licenses;
    QList<QPair<QString, bool>> pathsForUninstallation;

    // The credentials of the component's repository stay out of the value
    // store, so that scripts never read them.
    QString repositoryUserName;
    QString repositoryPassword;
};

} // namespace Karvo

#endif // KARVO_COMPONENT_P_H
