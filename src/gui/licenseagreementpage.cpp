/*
 * Lists the licenses of the components about to be installed and lets the wizard go on only while
 * the accept box is ticked. entering() rebuilds the list from the core and keeps each text in its
 * item's user data; selecting an item makes currentItemChanged() show that text in the browser.
 * The caption of the accept box is a separate label, and ClickForwarder passes clicks on it to the
 * box.
 */
#include "licenseagreementpage.h"

#include <components/component.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>

namespace Karvo {

// The button is both parent and target, so the forwarder is deleted with it and the pointer cannot
// dangle.
LicenseAgreementPage::ClickForwarder::ClickForwarder(QAbstractButton *button)
    : QObject(button)
    , m_abstractButton(button)
{
}

// A mouse release on the watched object becomes a click on the button and goes no further; other
// events take their normal course.
bool LicenseAgreementPage::ClickForwarder::eventFilter(QObject *object, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        m_abstractButton->click();
        return true;
    }
    return QObject::eventFilter(object, event);
}

LicenseAgreementPage::LicenseAgreementPage(PackageManagerCore *core)
    : PackageManagerPage(core)
{
    setPixmap(QWizard::WatermarkPixmap, QPixmap());
    setObjectName(QStringLiteral("LicenseAgreementPage"));
    setColoredTitle(tr("License Agreement"));

    m_licenseListWidget = new QListWidget(this);
    m_licenseListWidget->setObjectName(QStringLiteral("LicenseListWidget"));
    connect(m_licenseListWidget, &QListWidget::currentItemChanged,
        this, &LicenseAgreementPage::currentItemChanged);

    m_textBrowser = new QTextBrowser(this);
    m_textBrowser->setReadOnly(true);
    // With this off, a clicked link only emits anchorClicked. The browser does not navigate, so
    // the license text stays in place while openLicenseUrl() handles the address.
    m_textBrowser->setOpenLinks(false);
    m_textBrowser->setOpenExternalLinks(true);
    m_textBrowser->setObjectName(QStringLiteral("LicenseTextBrowser"));
    m_textBrowser->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    connect(m_textBrowser, &QTextBrowser::anchorClicked, this, &LicenseAgreementPage::openLicenseUrl);

    auto *licenseSplitter = new QSplitter(this);
    licenseSplitter->setOrientation(Qt::Vertical);
    licenseSplitter->setChildrenCollapsible(false);
    licenseSplitter->addWidget(m_licenseListWidget);
    licenseSplitter->addWidget(m_textBrowser);
    licenseSplitter->setStretchFactor(0, 1);
    licenseSplitter->setStretchFactor(1, 3);

    m_licenseInfoLabel = new QLabel(this);
    m_licenseInfoLabel->setWordWrap(true);
    m_licenseInfoLabel->setObjectName(QStringLiteral("LicenseInfoLabel"));
    m_licenseInfoLabel->hide();

    auto *layout = new QVBoxLayout(this);
    if (core->settings().wizardShowPageList())
        layout->setContentsMargins(0, -1, -1, -1);
    layout->addWidget(m_licenseInfoLabel);
    layout->addWidget(licenseSplitter);

    // A check box does not wrap its text, so it stays without one and a wrapping label stands
    // beside it. With no caption to carry a mnemonic, the shortcut is set by hand.
    m_acceptCheckBox = new QCheckBox(this);
    m_acceptCheckBox->setShortcut(QKeySequence(tr("Alt+A", "Agree license")));
    m_acceptCheckBox->setObjectName(QStringLiteral("AcceptLicenseCheckBox"));
    // completeChanged makes the wizard ask isComplete() again and update its buttons.
    connect(m_acceptCheckBox, &QAbstractButton::toggled, this, &QWizardPage::completeChanged);

    m_acceptLabel = new QLabel(this);
    m_acceptLabel->setWordWrap(true);
    m_acceptLabel->setObjectName(QStringLiteral("AcceptLicenseLabel"));
    m_acceptLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    m_acceptLabel->installEventFilter(new ClickForwarder(m_acceptCheckBox));

    auto *gridLayout = new QGridLayout;
    gridLayout->setColumnStretch(1, 1);
    gridLayout->addWidget(m_acceptCheckBox, 0, 0);
    gridLayout->addWidget(m_acceptLabel, 0, 1);
    layout->addLayout(gridLayout);
}

void LicenseAgreementPage::entering()
{
    // Clearing the list does not empty the browser, since currentItemChanged() ignores a null
    // item; the text is therefore cleared separately.
    m_licenseListWidget->clear();
    m_textBrowser->setHtml(QString());
    m_licenseListWidget->setVisible(false);

    PackageManagerCore *core = packageManagerCore();
    const QList<Component *> components = core->orderedComponentsToInstall();
    // The core collects the licenses of all these components, and sortedLicenses() below returns
    // them grouped by priority.
    for (const Component *component : components)
        core->addLicenseItem(component->licenses());

    const QHash<QString, QMap<QString, QString>> sortedLicenses = core->sortedLicenses();
    QStringList priorities = sortedLicenses.keys();
    std::sort(priorities.begin(), priorities.end());
    // Priorities run in descending string order, "2" before "1"; within one priority the names are
    // sorted without regard to case.
    for (auto priority = priorities.crbegin(); priority != priorities.crend(); ++priority) {
        const QMap<QString, QString> licenses = sortedLicenses.value(*priority);
        QStringList names = licenses.keys();
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        for (const QString &name : std::as_const(names)) {
            // Passing the list as parent appends the item, so creation order is display order.
            auto *item = new QListWidgetItem(name, m_licenseListWidget);
            item->setData(Qt::UserRole, licenses.value(name));
        }
    }

    if (m_licenseListWidget->count() > 0) {
        // A single license needs no choice, so the list stays hidden. Selecting the first item
        // fills the browser through currentItemChanged().
        m_licenseListWidget->setVisible(m_licenseListWidget->count() > 1);
        m_licenseListWidget->setCurrentItem(m_licenseListWidget->item(0));
    }
    // Empties the core's collection, so that the next visit does not add to licenses of components
    // that are no longer selected.
    core->clearLicenses();

    // Exactly one license gets the singular texts; two or more get the plural.
    if (m_licenseListWidget->count() == 1) {
        setColoredSubTitle(tr("Please read the following license agreement. You must accept the terms "
                              "contained in this agreement before continuing with the installation."));
        m_acceptLabel->setText(tr("I accept the license."));
    } else {
        setColoredSubTitle(tr("Please read the following license agreements. You must accept the terms "
                              "contained in these agreements before continuing with the installation."));
        m_acceptLabel->setText(tr("I accept the licenses."));
    }
    m_licenseListWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
}

bool LicenseAgreementPage::isComplete() const
{
    return m_acceptCheckBox->isChecked();
}

// The label stays hidden and takes no room until this is called.
void LicenseAgreementPage::setInfoText(const QString &text)
{
    m_licenseInfoLabel->setText(text);
    m_licenseInfoLabel->setVisible(true);
}

void LicenseAgreementPage::openLicenseUrl(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void LicenseAgreementPage::currentItemChanged(QListWidgetItem *current)
{
    // The current item is null when the list is emptied.
    if (current)
        m_textBrowser->setText(current->data(Qt::UserRole).toString());
}

} // namespace Karvo
