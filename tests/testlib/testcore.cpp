/*
 * Builds a package manager core for tests and puts into it what a job needs. Call createCore()
 * first, then prepareJob() on the core it returns.
 */
#include "testcore.h"

#include <components/component.h>
#include <core/packagemanagercore_p.h>

namespace KarvoTest {

// The values are taken by value, so the log default added here does not reach the caller's hash.
std::unique_ptr<Karvo::PackageManagerCore> createCore(qint64 marker,
    QHash<QString, QString> params, bool commandLineInstance,
    const QList<Karvo::OperationBlob> &operations)
{
    // The writer skips a log whose directory does not exist.
    if (!params.contains(QStringLiteral("LogFileName")))
        params.insert(QStringLiteral("LogFileName"), QStringLiteral("/dev/null/InstallationLog.txt"));
    return std::make_unique<Karvo::PackageManagerCore>(marker, operations, QString(),
        QLatin1String(Karvo::Protocol::DefaultSocket), QLatin1String(Karvo::Protocol::StandardKey),
        Karvo::Protocol::ProductionMode, params, commandLineInstance);
}

void prepareJob(Karvo::PackageManagerCore *core)
{
    auto *component = new Karvo::Component(core);
    component->setValue(QStringLiteral("Name"), QStringLiteral("prepared"));
    // An updater keeps its components in a list of the private class, reached through get(); the
    // other modes take a root component.
    if (core->isUpdater()) {
        core->updaterComponentModel();
        Karvo::PackageManagerCorePrivate::get(core)->updaterComponents.append(component);
    } else {
        core->appendRootComponent(component);
    }
    // The component must be in place before the calculation, which therefore comes last.
    core->localInstalledPackages();
    core->calculateComponentsToInstall();
}

} // namespace KarvoTest
