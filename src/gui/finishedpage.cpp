/*
 * Shows how a run ended and rewires the wizard's buttons so that the user can close the window or,
 * in a package manager or updater, start over. The constructor only builds the widgets; entering()
 * picks the closing button from the core's mode, fills in the texts from its status and values,
 * and decides whether the program can be started. handleFinishClicked() later acts on the check
 * box. leaving() restores button texts and hides Cancel, while cleanupChangedConnects() takes back
 * signal connections when the user commits to another round.
 */
#include "finishedpage.h"

#include "clickablelabel.h"
#include "packagemanagergui.h"

#include <common/fileutils.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Karvo {

FinishedPage::FinishedPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("FinishedPage"));
    setColoredTitle(tr("Finished"));

    m_msgLabel = new QLabel(this);
    m_msgLabel->setWordWrap(true);
    m_msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    m_msgLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
        | Qt::LinksAccessibleByKeyboard);

    m_locationLabel = new ClickableLabel(QString(), QStringLiteral("LocationLabel"), this);
    m_locationLabel->hide();
    connect(m_locationLabel, &ClickableLabel::clicked, this, &FinishedPage::locationLinkActivated);

    m_finishText = new QLabel(this);
    m_finishText->setWordWrap(true);
    m_finishText->setObjectName(QStringLiteral("FinishText"));
    m_finishText->hide();

    m_runItCheckBox = new QCheckBox(this);
    m_runItCheckBox->setObjectName(QStringLiteral("RunItCheckBox"));
    // The box starts ticked, so the program runs unless the user or entering() clears it.
    m_runItCheckBox->setChecked(true);

    auto *layout = new QVBoxLayout(this);
    if (core->settings().wizardShowPageList())
        layout->setContentsMargins(0, -1, -1, -1);
    layout->addWidget(m_msgLabel);
    layout->addWidget(m_locationLabel);
    layout->addWidget(m_finishText);
    layout->addWidget(m_runItCheckBox);

    setCommitPage(true);
}

void FinishedPage::entering()
{
    // The page can be entered again, perhaps in another mode. The button kept from the last visit
    // gives up its handler first, because the choice below may fall on another button or on none.
    if (m_finishButton) {
        disconnect(m_finishButton, &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
        m_finishButton = nullptr;
    }

    PackageManagerCore *core = packageManagerCore();
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    // The run has finished: closing the window keeps its status.
    disconnect(gui, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
    const bool maintenance = core->isPackageManager() || core->isUpdater();
    if (!maintenance) {
        // Outside maintenance mode only an installer gets a finish button here. In an uninstaller
        // m_finishButton stays null and handleFinishClicked() is not connected, which fits the
        // check box being hidden there.
        if (core->isInstaller()) {
            m_finishButton = wizard()->button(QWizard::FinishButton);
            if (auto *finish = qobject_cast<QPushButton *>(m_finishButton))
                finish->setDefault(true);
        }
        wizard()->setOption(QWizard::NoCancelButton, true);
        if (QAbstractButton *cancel = wizard()->button(QWizard::CancelButton))
            cancel->setVisible(false);
    } else {
        wizard()->setOption(QWizard::NoCancelButton, false);
        if (QAbstractButton *cancel = wizard()->button(QWizard::CancelButton)) {
            // In maintenance mode Cancel plays the part of Finish: it gets that label below, and
            // its click reports to both the window and the core. Qt::UniqueConnection keeps a
            // second visit from doubling these calls.
            m_finishButton = cancel;
            cancel->setEnabled(true);
            cancel->setVisible(true);
            connect(cancel, &QAbstractButton::clicked, gui, &PackageManagerGui::finishButtonClicked,
                Qt::UniqueConnection);
            connect(cancel, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked,
                Qt::UniqueConnection);
            // Commit leads on to another round, in which Cancel must no longer finish the run; the
            // slot undoes the two connections above.
            connect(gui->button(QWizard::CommitButton), &QAbstractButton::clicked,
                this, &FinishedPage::cleanupChangedConnects, Qt::UniqueConnection);
        }
        setButtonText(QWizard::CommitButton, tr("Restart"));
        setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::FinishButton));
    }
    gui->updateButtonLayout();

    if (maintenance && core->status() != PackageManagerCore::EssentialUpdated) {
        if (auto *cancel = qobject_cast<QPushButton *>(wizard()->button(QWizard::CancelButton)))
            cancel->setDefault(true);
    }

    if (m_finishButton) {
        // Disconnecting first leaves exactly one connection, so one click starts the program at
        // most once.
        disconnect(m_finishButton, &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
        connect(m_finishButton, &QAbstractButton::clicked, this, &FinishedPage::handleFinishClicked);
    }

    // The ampersand marks a shortcut on a button and has no place in running text: "&Finish"
    // becomes "Finish".
    m_finishText->setText(QLatin1Char('\n') + tr("Select %1 to close the %2 Setup.")
        .arg(gui->defaultButtonText(QWizard::FinishButton).remove(QLatin1Char('&')), productName()));

    bool success = true;
    if (core->containsValue(QStringLiteral("FinishedText"))) {
        m_msgLabel->setText(core->value(QStringLiteral("FinishedText")));
    } else if (core->status() == PackageManagerCore::Success
            || core->status() == PackageManagerCore::EssentialUpdated) {
        m_finishText->show();
        QString message;
        if (core->isUninstaller())
            message = tr("%1 has now been uninstalled from your computer.").arg(productName());
        else if (core->isUpdater())
            message = tr("%1 has now been updated on your computer.").arg(productName());
        else if (core->isOfflineGenerator())
            message = tr("Offline installer has now been generated.");
        else
            message = tr("%1 has now been installed on your computer.").arg(productName());
        if (!core->isUninstaller()) {
            m_locationLabel->setText(core->value(QStringLiteral("TargetDir")));
            m_locationLabel->show();
            message += QLatin1String("\n\n") + tr("You find your installation in this location on your computer:");
        }
        m_msgLabel->setText(message);
    } else {
        m_msgLabel->setText(tr("%1 installation was not complete or was interrupted by some reason.")
            .arg(productName()));
        m_finishText->show();
        setColoredTitle(tr("%1 installation was unsuccessful.").arg(productName()));
        // The title now holds a whole sentence; the page list keeps the short name.
        setPageListTitle(tr("Finished"));
        success = false;
    }

    const QString runProgram = core->value(QStringLiteral("RunProgram"));
    if (!core->isUninstaller() && !core->isOfflineGenerator() && success && !runProgram.isEmpty()) {
        // The argument fills %1 in a custom description as well as in the default; for a product
        // Foo the default reads "Run Foo now."
        m_runItCheckBox->setText(core->value(QStringLiteral("RunProgramDescription"), tr("Run %1 now."))
            .arg(productName()));
        m_runItCheckBox->show();
    } else {
        m_runItCheckBox->hide();
        // Clearing the hidden box matters, because handleFinishClicked() looks at its state and
        // not at its visibility.
        m_runItCheckBox->setChecked(false);
    }
}

// Hands the next page a neutral button row: Cancel hidden, and both relabelled buttons back to the
// wizard's default texts.
void FinishedPage::leaving()
{
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    gui->setOption(QWizard::NoCancelButton, true);
    if (QAbstractButton *cancel = gui->button(QWizard::CancelButton))
        cancel->setVisible(false);
    gui->updateButtonLayout();
    setButtonText(QWizard::CommitButton, gui->defaultButtonText(QWizard::CommitButton));
    setButtonText(QWizard::CancelButton, gui->defaultButtonText(QWizard::CancelButton));
}

void FinishedPage::locationLinkActivated()
{
    // The label's text is passed on as the path, so entering() must put nothing but TargetDir into
    // it.
    showInGraphicalShell(m_locationLabel->text());
}

void FinishedPage::handleFinishClicked()
{
    if (m_runItCheckBox->isChecked())
        packageManagerCore()->runProgram();
}

// Runs on a click on Commit in maintenance mode. Cancel loses its closing duties, and rejecting
// the window marks the core as canceled again. Finally the slot detaches itself; the next visit in
// maintenance mode connects it anew.
void FinishedPage::cleanupChangedConnects()
{
    auto *gui = qobject_cast<PackageManagerGui *>(wizard());
    PackageManagerCore *core = packageManagerCore();
    if (QAbstractButton *cancel = gui->button(QWizard::CancelButton)) {
        disconnect(cancel, &QAbstractButton::clicked, gui, &PackageManagerGui::finishButtonClicked);
        disconnect(cancel, &QAbstractButton::clicked, core, &PackageManagerCore::finishButtonClicked);
        connect(gui, &QDialog::rejected, core, &PackageManagerCore::setCanceled, Qt::UniqueConnection);
    }
    disconnect(gui->button(QWizard::CommitButton), &QAbstractButton::clicked,
        this, &FinishedPage::cleanupChangedConnects);
}

} // namespace Karvo
