/*
 * Acts as a pass-through step: entering() either accepts the wizard for a hard restart or prepares
 * its buttons and emits restart(), while nextId() leads back to the introduction.
 */
#include "restartpage.h"

#include "packagemanagergui.h"

#include <core/packagemanagercore.h>

#include <QAbstractButton>

namespace Karvo {

RestartPage::RestartPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("RestartPage"));
    setColoredTitle(tr("Finished"));
    setShowOnPageList(false);
    setFinalPage(false);
}

int RestartPage::nextId() const
{
    return PackageManagerCore::Introduction;
}

void RestartPage::entering()
{
    if (packageManagerCore()->needsHardRestart()) {
        if (QWizard *gui = wizard())
            gui->accept();
        return;
    }
    if (QAbstractButton *finish = wizard()->button(QWizard::FinishButton))
        finish->setVisible(false);
    // The next round has the Cancel button that the finished page took away.
    if (auto *gui = qobject_cast<PackageManagerGui *>(wizard())) {
        gui->setOption(QWizard::NoCancelButton, false);
        gui->updateButtonLayout();
    }
    // Queued, so the signal goes out from the event loop after entering() has returned, and not
    // while the wizard is still changing pages.
    QMetaObject::invokeMethod(this, &RestartPage::restart, Qt::QueuedConnection);
}

} // namespace Karvo
