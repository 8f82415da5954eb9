/*
 * Shows the space figures that the core reports and keeps them current through two core signals. A
 * changed directory refreshes the available figure, and a changed space status refreshes the
 * required figure and picks at most one warning. The two paths are separate, so a new status
 * leaves the available label as it was.
 */
#include "spacewidget.h"

#include "horizontalruler.h"
#include "labelwithpixmap.h"

#include <common/fileutils.h>
#include <updater/volumeinfo.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QVBoxLayout>

namespace Karvo {

SpaceWidget::SpaceWidget(PackageManagerCore *core, bool warnings, QWidget *parent)
    : QWidget(parent)
    , m_core(core)
    , m_warnings(warnings)
{
    setObjectName(QStringLiteral("SpaceItem"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HorizontalRuler(this));
    auto *line = new QHBoxLayout();
    line->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(line);

    m_requiredLabel = new QLabel(this);
    line->addWidget(m_requiredLabel);
    line->addWidget(new QLabel(QStringLiteral("|"), this));
    m_availableLabel = new QLabel(this);
    line->addWidget(m_availableLabel);

    // The warning labels exist only in this case; otherwise both pointers stay null. They start
    // hidden, and their initial text is replaced before either is shown.
    if (m_warnings) {
        const QString text = tr("There is not enough disk space for the installation");
        m_spaceWarning = new LabelWithPixmap(text, QStringLiteral(":/Notification-Type.png"), this);
        m_spaceWarning->hide();
        m_spaceWarning->setObjectName(QStringLiteral("SpaceWarning"));
        line->addWidget(m_spaceWarning);
        m_spaceRecommendation = new LabelWithPixmap(text, QStringLiteral(":/warning.png"), this);
        m_spaceRecommendation->hide();
        m_spaceRecommendation->setObjectName(QStringLiteral("SpaceRecommendation"));
        line->addWidget(m_spaceRecommendation);
    }
    line->addStretch();

    // Fills the available label at once, since the signal reports later changes only. It has to
    // follow the creation of m_availableLabel. The required label stays empty until a status
    // arrives or updateSpaceRequiredText is called.
    installDirectoryChanged(m_core->value(QStringLiteral("TargetDir")));
    connect(m_core, &PackageManagerCore::installDirectoryChanged, this, &SpaceWidget::installDirectoryChanged);
    connect(m_core, &PackageManagerCore::availableSpaceChanged, this, &SpaceWidget::availableSpaceChanged);
}

void SpaceWidget::installDirectoryChanged(const QString &newDirectory)
{
    const ZvUpdater::VolumeInfo volume = ZvUpdater::VolumeInfo::fromPath(newDirectory);
    m_availableLabel->setText(tr("Space available: %1")
        .arg(humanReadableSize(qint64(volume.availableSize()), 2)));
}

void SpaceWidget::updateSpaceRequiredText()
{
    const qint64 required = m_core->requiredDiskSpace();
    const QString size = humanReadableSize(required, 2);
    // The sign selects the wording: a negative requirement reads as space freed, while zero still
    // reads as space required.
    m_requiredLabel->setText(required < 0 ? tr("Space freed: %1").arg(size)
                                          : tr("Space required: %1").arg(size));
}

void SpaceWidget::availableSpaceChanged(PackageManagerCore::SpaceInfo spaceStatus)
{
    updateSpaceRequiredText();
    // Without warnings the label pointers are null, so nothing below may run.
    if (!m_warnings)
        return;
    // Both are hidden first, so a status without a case of its own clears an earlier warning.
    m_spaceWarning->hide();
    m_spaceRecommendation->hide();
    switch (spaceStatus) {
    case PackageManagerCore::SpaceInsufficient:
        m_spaceWarning->setWarningText(tr("There is not enough disk space for the installation"));
        m_spaceWarning->show();
        break;
    case PackageManagerCore::SpaceExceedsExecutableLimit:
        // The limit shown is 0xFFFFFFFF, or 4294967295 bytes, one byte short of 4 GiB.
        m_spaceWarning->setWarningText(tr("Space exceeds the supported executable size %1 in Windows")
            .arg(humanReadableSize(Q_INT64_C(0xFFFFFFFF), 2)));
        m_spaceWarning->show();
        break;
    case PackageManagerCore::SpaceAboveRecommendation:
        // 0xC80000000 is 53687091200 bytes, which is 50 GiB. This text appears in the
        // recommendation label, not in the warning label.
        m_spaceRecommendation->setWarningText(tr("Space required on your hard drive is more than %1")
            .arg(humanReadableSize(Q_INT64_C(0xC80000000), 2)));
        m_spaceRecommendation->show();
        break;
    default:
        break;
    }
}

// A plain QWidget subclass does not draw its style sheet background and border by itself; drawing
// PE_Widget through the style makes such rules take effect.
void SpaceWidget::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

} // namespace Karvo
