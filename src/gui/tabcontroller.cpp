#include "tabcontroller.h"

#include "packagemanagergui.h"
#include "packagemanagerpage.h"

#include <common/globals.h>
#include <core/packagemanagercore.h>

#include <QTimer>

using namespace Karvo;

class TabController::Private
{
public:
    ~Private() { delete m_gui; }

    bool m_init = false;
    QString m_controlScript;
    PackageManagerGui *m_gui = nullptr;
    PackageManagerCore *m_core = nullptr;
};

TabController::TabController(QObject *parent)
    : QObject(parent)
    , d(new Private)
{
}

TabController::~TabController()
{
    d->m_core->writeMaintenanceTool();
    delete d;
}

void TabController::setGui(PackageManagerGui *gui)
{
    d->m_gui = gui;
    connect(d->m_gui, &PackageManagerGui::gotRestarted, this, &TabController::restartWizard);
}

void TabController::setManager(PackageManagerCore *core)
{
    d->m_core = core;
}

void TabController::setControlScript(const QString &script)
{
    d->m_controlScript = script;
}

int TabController::init()
{
    if (!d->m_init) {
        d->m_init = true;
        if (!d->m_controlScript.isEmpty()) {
            d->m_gui->loadControlScript(d->m_controlScript);
            qCDebug(lcInstallerInstallLog) << "Using control script:" << d->m_controlScript;
        }
        connect(d->m_gui, &QWizard::currentIdChanged, this, &TabController::onCurrentIdChanged);
    }

    d->m_gui->restart();
    d->m_gui->setVisible(!d->m_gui->isSilent());
    onCurrentIdChanged(d->m_gui->currentId());
    return 0;
}

void TabController::restartWizard()
{
    d->m_core->writeMaintenanceTool();
    d->m_core->reset();
    QTimer::singleShot(0, this, &TabController::init);
}

void TabController::onCurrentIdChanged(int newId)
{
    if (auto *page = qobject_cast<PackageManagerPage *>(d->m_gui->page(newId)))
        d->m_gui->requestSettingsButtonByInstaller(page->settingsButtonRequested());
}
