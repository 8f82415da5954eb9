/*
 * Implements what the wizard pages share: images and titles from the settings, the complete flag,
 * page validation, widget lookup and the choice of the next page. The constructor reads the core's
 * settings and links the page to the window's page list. QWizard then drives the page through
 * isComplete(), validatePage() and nextId(), whose answers come from state that the setters
 * changed earlier. The entering and leaving hooks are empty here and left to derived pages.
 */
#include "packagemanagerpage.h"

#include "packagemanagergui.h"

#include <common/fileutils.h>
#include <components/component.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QPixmap>

namespace Karvo {

PackageManagerPage::PackageManagerPage(PackageManagerCore *core)
    : m_core(core)
{
    const Settings &settings = core->settings();
    if (!settings.titleColor().isEmpty())
        m_titleColor = settings.titleColor();

    // The watermark fills the left side of a page, so it is loaded only when the page list is
    // switched off.
    if (!settings.wizardShowPageList())
        setPixmap(QWizard::WatermarkPixmap, wizardPixmap(QStringLiteral("Watermark")));
    setPixmap(QWizard::BannerPixmap, wizardPixmap(QStringLiteral("Banner")));
    setPixmap(QWizard::LogoPixmap, wizardPixmap(QStringLiteral("Logo")));

    // The core must already know its window when a page is built. With no window the cast gives
    // null and the page runs without this connection.
    if (auto *gui = qobject_cast<PackageManagerGui *>(core->guiObject())) {
        connect(this, &PackageManagerPage::showOnPageListChanged, gui,
            &PackageManagerGui::updatePageListWidget);
    }
}

PackageManagerPage::~PackageManagerPage() = default;

PackageManagerCore *PackageManagerPage::packageManagerCore() const
{
    return m_core;
}

QString PackageManagerPage::productName() const
{
    return m_core->value(QStringLiteral("ProductName"));
}

// Loads the image whose path the core stores under the type's name. Only a banner that loaded is
// resized: it takes the wizard's width and keeps its proportions, so 1000x100 at a width of 800
// becomes 800x80.
QPixmap PackageManagerPage::wizardPixmap(const QString &pixmapType) const
{
    QString path = m_core->value(pixmapType);
    replaceHighDpiImage(path);
    QPixmap pixmap(path);
    if (pixmapType != QLatin1String("Banner") || pixmap.isNull())
        return pixmap;

    const Settings &settings = m_core->settings();
    // Without a configured width the page's current width counts, which during construction is its
    // size before any layout.
    const int width = settings.containsValue(QStringLiteral("WizardDefaultWidth"))
        ? settings.wizardDefaultWidth() : this->width();
    return pixmap.scaledToWidth(width, Qt::SmoothTransformation);
}

bool PackageManagerPage::isInterruptible() const
{
    return false;
}

void PackageManagerPage::setColoredTitle(const QString &title)
{
    // Both values go into one arg() call, so a "%1" inside the title is not replaced. The title
    // itself is read as markup.
    setTitle(QStringLiteral("<font color=\"%1\">%2</font>").arg(m_titleColor, title));
}

void PackageManagerPage::setColoredSubTitle(const QString &subTitle)
{
    setSubTitle(QStringLiteral("<font color=\"%1\">%2</font>").arg(m_titleColor, subTitle));
}

QString PackageManagerPage::pageListTitle() const
{
    return m_pageListTitle;
}

void PackageManagerPage::setPageListTitle(const QString &title)
{
    m_pageListTitle = title;
}

bool PackageManagerPage::showOnPageList() const
{
    return m_showOnPageList;
}

void PackageManagerPage::setShowOnPageList(bool show)
{
    // Setting the same value again must not trigger a rebuild of the page list.
    if (m_showOnPageList == show)
        return;
    m_showOnPageList = show;
    emit showOnPageListChanged();
}

bool PackageManagerPage::isComplete() const
{
    return m_complete;
}

void PackageManagerPage::setComplete(bool complete)
{
    // The flag is stored before completeChanged is emitted, because QWizard answers that signal by
    // calling isComplete().
    m_complete = complete;
    // There is no wizard until the page has been added to one, so a call from a constructor skips
    // the focus change.
    if (QWizard *wizard = this->wizard()) {
        if (QAbstractButton *next = wizard->button(QWizard::NextButton))
            next->setFocus(Qt::OtherFocusReason);
    }
    emit completeChanged();
}

// Keeps a bare pointer without owning it. Passing null brings back the default, where the page
// validates at once.
void PackageManagerPage::setValidatePageComponent(Component *component)
{
    m_validatePageComponent = component;
}

bool PackageManagerPage::validatePage()
{
    // A false result keeps the wizard on this page.
    if (m_validatePageComponent)
        return m_validatePageComponent->validatePage();
    return true;
}

QWidget *PackageManagerPage::findWidget(const QString &objectName) const
{
    return findChild<QWidget *>(objectName);
}

// The offset counts from the sibling's place in its box layout: with the sibling at index 2,
// offset 0 inserts before it and offset 1 at index 3, right after it. Nothing is inserted when the
// sibling is not found or its parent has no box layout.
void PackageManagerPage::insertWidget(QWidget *widget, const QString &siblingName, int offset)
{
    QWidget *sibling = findWidget(siblingName);
    QWidget *parent = sibling ? sibling->parentWidget() : nullptr;
    auto *layout = parent ? qobject_cast<QBoxLayout *>(parent->layout()) : nullptr;
    if (layout)
        layout->insertWidget(layout->indexOf(sibling) + offset, widget);
}

void PackageManagerPage::removeCustomWidget(const QWidget *widget)
{
    // The map is keyed by number, so the widget has to be searched by value. erase() returns the
    // next valid iterator, and the widget itself is not deleted.
    for (auto it = m_customWidgets.begin(); it != m_customWidgets.end();) {
        if (it.value() == widget)
            it = m_customWidgets.erase(it);
        else
            ++it;
    }
}

// The licence page shows only when a component of the selection has a
// licence; an uninstaller never shows it.
int PackageManagerPage::nextId() const
{
    const int next = QWizardPage::nextId();
    if (next != PackageManagerCore::LicenseCheck)
        return next;

    const QList<int> ids = wizard()->pageIds();
    const int index = ids.indexOf(PackageManagerCore::LicenseCheck);
    // The ids are sorted. With the licence page at index 3 of 5 the page at index 4 follows; if it
    // is the last one, -1 ends the wizard.
    const int following = index + 1 < ids.size() ? ids.at(index + 1) : -1;
    if (m_core->isUninstaller())
        return following;

    // The selection may have changed since the last calculation, so it is worked out again before
    // the licences are asked for.
    m_core->recalculateAllComponents();
    return m_core->hasLicenses() ? int(PackageManagerCore::LicenseCheck) : following;
}

bool PackageManagerPage::settingsButtonRequested() const
{
    return m_needsSettingsButton;
}

void PackageManagerPage::setSettingsButtonRequested(bool request)
{
    m_needsSettingsButton = request;
}

void PackageManagerPage::entering()
{
}

void PackageManagerPage::leaving()
{
}

} // namespace Karvo
