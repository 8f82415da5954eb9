/*
 * Builds and runs the progress display: a bar and labels on top, and below them either the product
 * images or the details log. setupUi() must run before the other methods, since it creates the
 * widgets they use. Between start and stop a timer polls the progress coordinator, while status
 * texts and details arrive through slots. The visibility of the details log is the one record of
 * which view is active.
 */
#include "performinstallationform.h"

#include "aspectratiolabel.h"

#include <common/fileutils.h>
#include <common/globals.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <core/progresscoordinator.h>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace Karvo {

namespace {
// The last label text any form showed; all forms of the process share it.
QString lastLabelText;
}

PerformInstallationForm::PerformInstallationForm(PackageManagerCore *core, QObject *parent)
    : QObject(parent)
    , m_core(core)
{
}

// The widgets become children of the given widget, which deletes them; the form just keeps
// pointers to them.
void PerformInstallationForm::setupUi(QWidget *widget)
{
    auto *baseLayout = new QVBoxLayout(widget);
    baseLayout->setObjectName(QStringLiteral("BaseLayout"));
    if (m_core->settings().wizardShowPageList())
        baseLayout->setContentsMargins(0, -1, -1, -1);

    auto *topLayout = new QVBoxLayout();
    topLayout->setObjectName(QStringLiteral("TopLayout"));

    m_progressBar = new QProgressBar(widget);
    m_progressBar->setRange(1, 100);
    m_progressBar->setObjectName(QStringLiteral("ProgressBar"));
    topLayout->addWidget(m_progressBar);

    m_progressLabel = new QLabel(widget);
    m_progressLabel->setObjectName(QStringLiteral("ProgressLabel"));
    m_progressLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    topLayout->addWidget(m_progressLabel);

    m_downloadStatus = new QLabel(widget);
    m_downloadStatus->setObjectName(QStringLiteral("DownloadStatus"));
    m_downloadStatus->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    m_downloadStatus->setWordWrap(true);
    // The status is read as markup, unlike the lines in the details log.
    m_downloadStatus->setTextFormat(Qt::RichText);
    topLayout->addWidget(m_downloadStatus);
    connect(ProgressCoordinator::instance(), &ProgressCoordinator::additionalProgressStatusChanged,
        this, &PerformInstallationForm::onAdditionalProgressStatusChanged);

    m_detailsButton = new QPushButton(tr("&Show Details"), widget);
    m_detailsButton->setObjectName(QStringLiteral("DetailsButton"));
    m_detailsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(m_detailsButton, &QAbstractButton::clicked, this, &PerformInstallationForm::toggleDetails);
    topLayout->addWidget(m_detailsButton);

    auto *bottomLayout = new QVBoxLayout();
    bottomLayout->setObjectName(QStringLiteral("BottomLayout"));
    bottomLayout->addStretch(0);

    m_productImagesScrollArea = new QScrollArea(widget);
    m_productImagesScrollArea->setObjectName(QStringLiteral("ProductImagesScrollArea"));
    // Lets the image label grow and shrink with the scroll area instead of keeping its own size.
    m_productImagesScrollArea->setWidgetResizable(true);
    m_productImagesScrollArea->setFrameShape(QFrame::NoFrame);
    m_productImagesScrollArea->setStyleSheet(QStringLiteral("background-color:transparent;"));

    m_productImagesLabel = new AspectRatioLabel(widget);
    m_productImagesLabel->setObjectName(QStringLiteral("ProductImagesLabel"));
    m_productImagesScrollArea->setWidget(m_productImagesLabel);
    bottomLayout->addWidget(m_productImagesScrollArea);

    m_detailsBrowser = new QTextEdit(widget);
    m_detailsBrowser->setReadOnly(true);
    m_detailsBrowser->setWordWrapMode(QTextOption::NoWrap);
    m_detailsBrowser->setObjectName(QStringLiteral("DetailsBrowser"));
    m_detailsBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    bottomLayout->addWidget(m_detailsBrowser);

    // Index 0 is the stretch item, 1 the image area and 2 the details log. The two views have
    // equal weight, and since toggling hides one of them, the other gets the whole space.
    bottomLayout->setStretch(1, 10);
    bottomLayout->setStretch(2, 10);

    baseLayout->addLayout(topLayout);
    baseLayout->addLayout(bottomLayout);

    m_updateTimer = new QTimer(widget);
    connect(m_updateTimer, &QTimer::timeout, this, &PerformInstallationForm::updateProgress);
    // In milliseconds. The timer stays idle until startUpdateProgress() starts it.
    m_updateTimer->setInterval(30);

    // Replaces the range set at creation, so that the bar takes percentages from 0 to 100.
    m_progressBar->setRange(0, 100);
}

void PerformInstallationForm::updateProgress()
{
    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    m_progressBar->setValue(coordinator->progressInPercentage());

    const QString labelText = coordinator->labelText();
    // The bar moves on each tick, but the label is touched only when its text changed.
    if (labelText == lastLabelText)
        return;
    // Keeps the full text: the shortened one would differ from the coordinator's text at each tick
    // and defeat the comparison.
    lastLabelText = labelText;
    m_progressLabel->setText(m_progressLabel->fontMetrics().elidedText(labelText, Qt::ElideRight,
        m_progressLabel->width()));
}

void PerformInstallationForm::startUpdateProgress()
{
    m_updateTimer->start();
    // Shows the current state at once instead of waiting for the first tick.
    updateProgress();
}

void PerformInstallationForm::stopUpdateProgress()
{
    m_updateTimer->stop();
    // One last poll picks up what changed since the final tick, such as the end value.
    updateProgress();
}

void PerformInstallationForm::toggleDetails()
{
    // Read once before anything changes, because the visibility calls below alter the answer of
    // isShowingDetails().
    const bool willShow = !isShowingDetails();
    m_detailsButton->setText(willShow ? tr("&Hide Details") : tr("&Show Details"));
    m_detailsBrowser->setVisible(willShow);
    m_productImagesScrollArea->setVisible(!willShow);
    // Emitted after the switch, so that a listener asking isShowingDetails() gets the new state.
    emit showDetailsChanged();
}

// Puts the form back to the image view for a new run. It does not emit showDetailsChanged, so the
// caller has to set the automatic page switch itself.
void PerformInstallationForm::enableDetails()
{
    m_detailsButton->setEnabled(true);
    m_detailsButton->setText(tr("&Show Details"));
    m_detailsBrowser->setVisible(false);
    m_productImagesScrollArea->setVisible(true);
}

// Affects the button alone; the log keeps its state.
void PerformInstallationForm::setDetailsWidgetVisible(bool visible)
{
    m_detailsButton->setVisible(visible);
}

void PerformInstallationForm::setDetailsButtonEnabled(bool enabled)
{
    m_detailsButton->setEnabled(enabled);
}

bool PerformInstallationForm::isShowingDetails() const
{
    // isVisible() would also be false while the page itself is off screen. isHidden() reports the
    // log's own state, whatever its parents do.
    return !m_detailsBrowser->isHidden();
}

// A new paragraph of plain text: catalogue texts in the details are never
// read as markup. The view follows the end when it was showing it.
void PerformInstallationForm::appendProgressDetails(const QString &details)
{
    QScrollBar *scrollBar = m_detailsBrowser->verticalScrollBar();
    // Measured before the insertion, which can raise the maximum. At 80 of 80 the view follows to
    // a new end of 95; a user who scrolled back to 40 stays there.
    const bool atEnd = scrollBar->value() >= scrollBar->maximum();
    // A separate cursor leaves the user's own cursor and selection in the log alone.
    QTextCursor cursor(m_detailsBrowser->document());
    cursor.movePosition(QTextCursor::End);
    // The first text uses the block an empty document already has; a new block would leave a blank
    // line on top.
    if (!m_detailsBrowser->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(details);
    if (atEnd)
        scrollBar->setValue(scrollBar->maximum());
}

void PerformInstallationForm::clearDetailsBrowser()
{
    m_detailsBrowser->clear();
}

void PerformInstallationForm::onAdditionalProgressStatusChanged(const QString &status)
{
    m_downloadStatus->setText(status);
}

// A relative name is looked up below the Prefix setting: "img/a.png" with the prefix "/opt/app"
// becomes "/opt/app/img/a.png". If the file is absent or cannot be read, a warning is logged and
// the previous image stays.
void PerformInstallationForm::setImageFromFileName(const QString &fileName, const QString &url)
{
    QString imagePath = QDir::isRelativePath(fileName)
        ? m_core->settings().value(QStringLiteral("Prefix"), QString()).toString()
            + QLatin1Char('/') + fileName
        : fileName;
    replaceHighDpiImage(imagePath);
    if (!QFileInfo::exists(imagePath)) {
        qCWarning(lcInstallerInstallLog) << "Image file does not exist:" << fileName;
        return;
    }
    // Reading through QImageReader gives an error text for the log, which loading the pixmap by
    // path would not.
    QImageReader reader(imagePath);
    const QPixmap pixmap = QPixmap::fromImageReader(&reader);
    if (pixmap.isNull()) {
        qCWarning(lcInstallerInstallLog) << QStringLiteral("Failed to load image '%1' : %2.")
            .arg(imagePath, reader.errorString());
        return;
    }
    m_productImagesLabel->setPixmapAndUrl(pixmap, url);
}

} // namespace Karvo
