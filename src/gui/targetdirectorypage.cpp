/*
 * Takes the installation path from the core or builds a default, checks it as it changes, and
 * writes it back on leaving. Edits restart a short timer whose timeout makes the wizard ask
 * isComplete again. That check asks the core for a warning, shows it, and announces an acceptable
 * path through the core's installDirectoryChanged signal, which SpaceWidget uses for its available
 * space. validatePage repeats the check at once, without waiting for the timer.
 */
#include "targetdirectorypage.h"

#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Karvo {

TargetDirectoryPage::TargetDirectoryPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setObjectName(QStringLiteral("TargetDirectoryPage"));
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setColoredTitle(tr("Installation Folder"));

    auto *layout = new QVBoxLayout(this);
    // Negative margins keep the style's default for that side.
    if (core->settings().wizardShowPageList())
        layout->setContentsMargins(0, -1, -1, 0);

    auto *msgLabel = new QLabel(this);
    msgLabel->setWordWrap(true);
    msgLabel->setObjectName(QStringLiteral("MessageLabel"));
    msgLabel->setText(tr("Please specify the directory where %1 will be installed.").arg(productName()));
    layout->addWidget(msgLabel);

    auto *hlayout = new QHBoxLayout;
    m_lineEdit = new QLineEdit(this);
    m_lineEdit->setObjectName(QStringLiteral("TargetDirectoryLineEdit"));
    hlayout->addWidget(m_lineEdit);

    auto *browseButton = new QPushButton(this);
    browseButton->setObjectName(QStringLiteral("BrowseDirectoryButton"));
    browseButton->setText(tr("B&rowse..."));
    browseButton->setShortcut(QKeySequence(tr("Alt+R", "Browse file system to choose a file")));
    browseButton->setToolTip(tr("Browse file system to choose the installation directory."));
    hlayout->addWidget(browseButton);
    layout->addLayout(hlayout);

    m_warningLabel = new QLabel(this);
    m_warningLabel->setWordWrap(true);
    m_warningLabel->setObjectName(QStringLiteral("WarningLabel"));
    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::red);
    m_warningLabel->setPalette(palette);
    layout->addWidget(m_warningLabel);

    // Each edit restarts the 200 ms, so a burst of typing leads to one check. Three characters
    // typed 100 ms apart are checked once, 200 ms after the last.
    m_textChangeTimer.setSingleShot(true);
    m_textChangeTimer.setInterval(200);
    connect(m_lineEdit, &QLineEdit::textChanged, &m_textChangeTimer, qOverload<>(&QTimer::start));
    connect(&m_textChangeTimer, &QTimer::timeout, this, &QWizardPage::completeChanged);
    connect(browseButton, &QAbstractButton::clicked, this, &TargetDirectoryPage::dirRequested);
}

QString TargetDirectoryPage::targetDir() const
{
    return m_lineEdit->text().trimmed();
}

void TargetDirectoryPage::setTargetDir(const QString &dirName)
{
    m_lineEdit->setText(dirName);
}

// A path already set in the core wins; otherwise the default lies below the home directory.
void TargetDirectoryPage::initializePage()
{
    PackageManagerCore *core = packageManagerCore();
    QString targetDir = core->value(QStringLiteral("TargetDir"));
    if (targetDir.isEmpty()) {
        targetDir = QDir::homePath() + QLatin1Char('/');
        if (core->settings().allowSpaceInPath()) {
            targetDir += productName();
        } else {
            // The home path itself may contain a space, and then the file system root replaces it.
            // With the product "My App", "/home/my user/" gives "/MyApp", while "/home/user/"
            // gives "/home/user/MyApp".
            if (targetDir.contains(QLatin1Char(' ')))
                targetDir = QDir::rootPath();
            targetDir += productName().remove(QLatin1Char(' '));
        }
    }
    m_lineEdit->setText(QDir::toNativeSeparators(QDir(targetDir).absolutePath()));

    PackageManagerPage::initializePage();
}

// Besides answering, it updates the warning label and emits installDirectoryChanged on the core.
// The wizard may ask repeatedly for the same path, so receivers must cope with repeats.
bool TargetDirectoryPage::isComplete() const
{
    const QString dir = targetDir();
    const QString warning = packageManagerCore()->targetDirWarning(dir);
    if (warning.isEmpty())
        emit packageManagerCore()->installDirectoryChanged(dir);
    m_warningLabel->setText(warning);
    return warning.isEmpty();
}

bool TargetDirectoryPage::validatePage()
{
    // The check below covers the current text, so a pending timeout would only repeat it.
    m_textChangeTimer.stop();
    if (!isComplete())
        return false;
    // A page that is not visible skips the directory check below and passes on the warning check
    // alone.
    if (!isVisible())
        return true;

    PackageManagerCore *core = packageManagerCore();
    // Only when the target directory is to be removed later does the core decide whether this
    // directory may be used.
    if (QVariant(core->value(QStringLiteral("RemoveTargetDir"))).toBool())
        return core->installationAllowedToDirectory(targetDir());
    return true;
}

void TargetDirectoryPage::entering()
{
    // Makes Enter continue rather than trigger another button, such as the browse button.
    if (auto *next = qobject_cast<QPushButton *>(wizard()->button(QWizard::NextButton)))
        next->setDefault(true);
}

void TargetDirectoryPage::leaving()
{
    packageManagerCore()->setValue(QStringLiteral("TargetDir"), targetDir());
}

void TargetDirectoryPage::dirRequested()
{
    const QString current = targetDir();
    const QString newDirName = QFileDialog::getExistingDirectory(this,
        tr("Select Installation Folder"), current);
    // An empty name means the selection was cancelled; the typed path then stays.
    if (newDirName.isEmpty() || newDirName == current)
        return;
    m_lineEdit->setText(QDir::toNativeSeparators(newDirName));
}

} // namespace Karvo
