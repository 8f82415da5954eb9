#ifndef COREFIXTURE_H
#define COREFIXTURE_H

#include "embeddedconfig.h"
#include "testcore.h"

#include <common/binarycontent.h>
#include <components/component.h>
#include <core/packagemanagercore.h>
#include <updater/localpackagehub.h>

#include <QHash>
#include <QTemporaryDir>

#include <memory>

namespace KarvoTest {

// A headless installer core over an embedded configuration, with a
// temporary target directory. Tests switch the mode with the core's setters.
// The configuration may carry further elements.
class CoreFixture
{
public:
    explicit CoreFixture(const QString &configElements = QString())
        : m_config(installerConfig(configElements))
    {
        QHash<QString, QString> params;
        params.insert(QStringLiteral("TargetDir"), m_targetDir.path());
        m_core = createCore(Karvo::BinaryContent::InstallerMarker, params, true);
    }

    bool isValid() const { return m_config.isValid() && m_targetDir.isValid(); }
    QString errorString() const { return m_config.errorString(); }

    Karvo::PackageManagerCore *core() const { return m_core.get(); }
    QString targetDir() const { return m_targetDir.path(); }

    // Records the packages (name to dependencies) as installed in the target
    // directory; the core reads them once it runs as a maintenance tool.
    bool recordInstalled(const QHash<QString, QStringList> &packages) const
    {
        ZvUpdater::LocalPackageHub hub;
        hub.setFileName(m_targetDir.filePath(QStringLiteral("components.xml")));
        hub.setApplicationName(QStringLiteral("Product"));
        hub.setApplicationVersion(QStringLiteral("1.0"));
        for (auto it = packages.cbegin(); it != packages.cend(); ++it) {
            hub.addPackage(it.key(), QStringLiteral("1.0"), it.key(), {}, QString(), 0, it.value(), {},
                false, false, 0, QString(), true, false, QString());
        }
        return hub.writeToDisk();
    }

    // A component of the core, not placed in the core's lists.
    std::unique_ptr<Karvo::Component> component(const QString &name,
        const QHash<QString, QString> &values = {}) const
    {
        auto component = std::make_unique<Karvo::Component>(m_core.get());
        component->setValue(QStringLiteral("Name"), name);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            component->setValue(it.key(), it.value());
        return component;
    }

private:
    EmbeddedConfig m_config;
    QTemporaryDir m_targetDir;
    std::unique_ptr<Karvo::PackageManagerCore> m_core;
};

// Switches the core to "installer", "uninstaller", "packagemanager" or
// "updater" with its mode setters.
inline void switchMode(Karvo::PackageManagerCore *core, const QString &mode)
{
    if (mode == QLatin1String("installer"))
        core->setInstaller();
    else if (mode == QLatin1String("uninstaller"))
        core->setUninstaller();
    else if (mode == QLatin1String("packagemanager"))
        core->setPackageManager();
    else if (mode == QLatin1String("updater"))
        core->setUpdater();
}

inline QStringList componentNames(const QList<Karvo::Component *> &components)
{
    QStringList names;
    for (const Karvo::Component *component : components)
        names.append(component->name());
    return names;
}

// Restores the core's process-wide switches that a test changes.
class SwitchesRestorer
{
public:
    SwitchesRestorer()
        : m_virtualVisible(Karvo::PackageManagerCore::virtualComponentsVisible())
        , m_noForce(Karvo::PackageManagerCore::noForceInstallation())
        , m_noDefault(Karvo::PackageManagerCore::noDefaultInstallation())
    {
    }
    ~SwitchesRestorer()
    {
        Karvo::PackageManagerCore::setVirtualComponentsVisible(m_virtualVisible);
        Karvo::PackageManagerCore::setNoForceInstallation(m_noForce);
        Karvo::PackageManagerCore::setNoDefaultInstallation(m_noDefault);
    }

private:
    const bool m_virtualVisible;
    const bool m_noForce;
    const bool m_noDefault;
};

} // namespace KarvoTest

#endif // COREFIXTURE_H
