/*
 * Runs the wizard window: it carries out the core's requests, tells the core about page changes
 * and user choices, and calls the control script as pages change. The constructor applies the
 * settings and wires the signals; the destructor still calls the core, which must outlive the
 * window. On a page change the old page is left, the new one entered, the page list redrawn and
 * the script callback run, in that order. Page ids fix the order of pages, and hidden pages wait
 * in Private until shown again. The sizing code grows the window to fit its pages within the
 * screen.
 */
#include "packagemanagergui.h"

#include "dynamicinstallerpage.h"
#include "labelwithpixmap.h"
#include "packagemanagerpage.h"

#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <components/component.h>
#include <components/scriptengine.h>
#include <config/settings.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QShowEvent>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

namespace Karvo {

class PackageManagerGui::Private
{
public:
    explicit Private(PackageManagerGui *wizard);

    QString buttonType(int button) const;
    int buttonOnPage(int button) const;
    void showSettingsButton(bool show);
    void addAndOrderCustomWidgets(PackageManagerPage *page, QWidget *widget);
    QSize availableSize() const;
    QSize sizeForEveryPage() const;
    void fitCurrentPage();

    PackageManagerGui *m_wizard;
    // Kept apart from QWizard::currentId(), which already holds the new id when currentIdChanged
    // arrives; onCurrentIdChanged() needs the old one to leave that page. It is -1 until the first
    // page is entered.
    int m_currentPageId = -1;
    bool m_isModified = false;
    bool m_automaticPageSwitch = true;
    bool m_settingsButtonShown = false;
    bool m_isSilent = false;
    QHash<int, QWizardPage *> m_hiddenPages;
    QHash<int, QString> m_defaultButtonTexts;
    QJSValue m_controlScriptObject;
    QHash<QWizard::WizardButton, QString> m_buttonNames;
};

PackageManagerGui::Private::Private(PackageManagerGui *wizard)
    : m_wizard(wizard)
{
    m_buttonNames.insert(QWizard::BackButton, QStringLiteral("QWizard::BackButton"));
    m_buttonNames.insert(QWizard::NextButton, QStringLiteral("QWizard::NextButton"));
    m_buttonNames.insert(QWizard::CommitButton, QStringLiteral("QWizard::CommitButton"));
    m_buttonNames.insert(QWizard::FinishButton, QStringLiteral("QWizard::FinishButton"));
    m_buttonNames.insert(QWizard::CancelButton, QStringLiteral("QWizard::CancelButton"));
    m_buttonNames.insert(QWizard::HelpButton, QStringLiteral("QWizard::HelpButton"));
    m_buttonNames.insert(QWizard::CustomButton1, QStringLiteral("QWizard::CustomButton1"));
    m_buttonNames.insert(QWizard::CustomButton2, QStringLiteral("QWizard::CustomButton2"));
    m_buttonNames.insert(QWizard::CustomButton3, QStringLiteral("QWizard::CustomButton3"));
    m_buttonNames.insert(QWizard::Stretch, QStringLiteral("QWizard::Stretch"));
}

QString PackageManagerGui::Private::buttonType(int button) const
{
    return m_buttonNames.value(QWizard::WizardButton(button), QStringLiteral("unknown button"));
}

// On the finished page of a maintenance tool, Cancel stands for Finish.
int PackageManagerGui::Private::buttonOnPage(int button) const
{
    const PackageManagerCore *core = m_wizard->m_core;
    // Both clickButton(int) and isButtonEnabled() pass through here, so a script that asks for
    // Finish on that page tests and clicks the same Cancel button. Installers and uninstallers
    // keep the real Finish.
    if (button == QWizard::FinishButton
        && m_wizard->currentId() == PackageManagerCore::InstallationFinished
        && !core->isInstaller() && !core->isUninstaller()) {
        return QWizard::CancelButton;
    }
    return button;
}

// Does the work for both public ways to show the button. m_settingsButtonShown spares repeated
// layout changes and also decides whether onCustomButtonClicked() passes a click on.
void PackageManagerGui::Private::showSettingsButton(bool show)
{
    if (m_settingsButtonShown == show)
        return;
    m_wizard->setOption(QWizard::HaveCustomButton1, show);
    m_wizard->setButtonText(QWizard::CustomButton1, PackageManagerGui::tr("&Settings"));
    m_wizard->button(QWizard::CustomButton1)->setToolTip(PackageManagerGui::tr("Specify proxy "
        "settings and configure repositories for add-on components."));
    m_wizard->updateButtonLayout();
    m_settingsButtonShown = show;
}

// Custom widgets follow the page's own content, ordered by position; of
// equal positions the one added last comes first.
void PackageManagerGui::Private::addAndOrderCustomWidgets(PackageManagerPage *page, QWidget *widget)
{
    QLayout *layout = page->layout();
    if (!layout)
        return;
    // The caller has already put the widget into m_customWidgets, so a size of 1 means it is the
    // only one and can simply go at the end.
    if (page->m_customWidgets.size() < 2) {
        layout->addWidget(widget);
        return;
    }
    // addWidget() appends, so all are taken out and added again in list order. With A shown and B
    // inserted at 0 the list is B, A; appending B alone would show A, B.
    for (QWidget *custom : std::as_const(page->m_customWidgets))
        layout->removeWidget(custom);
    for (QWidget *custom : std::as_const(page->m_customWidgets))
        layout->addWidget(custom);
}

PackageManagerGui::PackageManagerGui(PackageManagerCore *core, QWidget *parent)
    : QWizard(parent)
    , d(new Private(this))
    , m_core(core)
{
    qRegisterMetaType<Karvo::Component *>("Karvo::Component*");
    qRegisterMetaType<QSet<Karvo::Component *>>("QSet<Karvo::Component*>");

    const QString title = core->value(QStringLiteral("Title"));
    if (core->isInstaller())
        setWindowTitle(tr("%1 Setup").arg(title));
    else
        setWindowTitle(tr("Maintain %1").arg(title));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *aboutAction = new QAction(tr("About %1").arg(title), this);
    aboutAction->setObjectName(QStringLiteral("AboutApplicationAction"));
    aboutAction->setShortcut(QKeySequence::HelpContents);
    aboutAction->setMenuRole(QAction::AboutRole);
    connect(aboutAction, &QAction::triggered, this, &PackageManagerGui::aboutApplicationClicked);
    addAction(aboutAction);

    const Settings &settings = core->settings();
    if (!settings.wizardShowPageList()) {
        QString background = settings.background();
        replaceHighDpiImage(background);
        setPixmap(QWizard::BackgroundPixmap, QPixmap(background));
    }

    if (!settings.wizardStyle().isEmpty())
        setWizardStyle(getStyle(settings.wizardStyle()));

    const QString styleSheetPath = settings.styleSheet();
    if (!styleSheetPath.isEmpty()) {
        QFile styleSheet(styleSheetPath);
        if (!styleSheet.exists()) {
            qCWarning(lcDeveloperBuild) << "A style sheet file is specified, but it does not exist.";
        } else if (!styleSheet.open(QIODevice::ReadOnly)) {
            qCWarning(lcDeveloperBuild) << "The specified style sheet file can not be opened.";
        } else {
            // Applies to the whole application, message boxes included. A file that is absent or
            // cannot be opened leaves only a warning.
            qApp->setStyleSheet(QString::fromLatin1(styleSheet.readAll()));
        }
    }

    setOption(QWizard::NoBackButtonOnStartPage);
    setOption(QWizard::NoBackButtonOnLastPage);
    setOption(QWizard::NoDefaultButton, false);
    button(QWizard::NextButton)->setFocusPolicy(Qt::StrongFocus);

    if (settings.wizardShowPageList()) {
        auto *sideWidget = new QWidget(this);
        sideWidget->setObjectName(QStringLiteral("SideWidget"));
        auto *sideLayout = new QVBoxLayout(sideWidget);
        sideLayout->setContentsMargins(0, 0, 0, 0);

        m_pageListWidget = new QListWidget(sideWidget);
        m_pageListWidget->setObjectName(QStringLiteral("PageListWidget"));
        m_pageListWidget->setFrameShape(QFrame::NoFrame);
        m_pageListWidget->viewport()->setAutoFillBackground(false);
        m_pageListWidget->setMinimumWidth(200);
        m_pageListWidget->setFocusPolicy(Qt::NoFocus);
        m_pageListWidget->setSelectionMode(QAbstractItemView::NoSelection);
        m_pageListWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        m_pageListWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The window makes room for every page's item.
        m_pageListWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);

        QString pageListPixmap = settings.pageListPixmap();
        if (!pageListPixmap.isEmpty()) {
            replaceHighDpiImage(pageListPixmap);
            auto *pixmapLabel = new QLabel(sideWidget);
            pixmapLabel->setObjectName(QStringLiteral("PageListPixmapLabel"));
            const QPixmap pixmap(pageListPixmap);
            pixmapLabel->setPixmap(pixmap);
            pixmapLabel->setMinimumWidth(pixmap.width());
            sideLayout->addWidget(pixmapLabel);
        }
        sideLayout->addWidget(m_pageListWidget);
        setSideWidget(sideWidget);
    }

    // Closing through QDialog::reject() marks the run as cancelled, until one of the finished
    // signals below cuts this link.
    connect(this, &QDialog::rejected, core, &PackageManagerCore::setCanceled);
    // A run that has finished keeps its status when the window closes,
    // whichever page is on screen; a restart links them again.
    for (const auto finished : { &PackageManagerCore::installationFinished,
             &PackageManagerCore::uninstallationFinished, &PackageManagerCore::offlineGenerationFinished }) {
        connect(core, finished, this, [this] {
            disconnect(this, &QDialog::rejected, m_core, &PackageManagerCore::setCanceled);
        });
    }
    connect(this, &PackageManagerGui::interrupted, core, &PackageManagerCore::interrupt);
    // Queued, so the page is switched from the event loop, after the core has returned from
    // emitting the signal.
    connect(core, &PackageManagerCore::installationFinished, this,
        &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::offlineGenerationFinished, this,
        &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::uninstallationFinished, this,
        &PackageManagerGui::showFinishedPage, Qt::QueuedConnection);
    connect(this, &QWizard::currentIdChanged, this, &PackageManagerGui::onCurrentIdChanged);
    connect(this, &QWizard::currentIdChanged, core, &PackageManagerCore::currentPageChanged);
    connect(button(QWizard::FinishButton), &QAbstractButton::clicked, this,
        &PackageManagerGui::finishButtonClicked);
    connect(button(QWizard::FinishButton), &QAbstractButton::clicked, core,
        &PackageManagerCore::finishButtonClicked);
    // Queued because event() emits languageChanged before QWizard::event() has handled the
    // language change; the slots then run after it.
    connect(this, &PackageManagerGui::languageChanged, core,
        &PackageManagerCore::languageChanged, Qt::QueuedConnection);
    connect(this, &PackageManagerGui::languageChanged, this,
        &PackageManagerGui::onLanguageChanged, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::wizardPageInsertionRequested, this,
        &PackageManagerGui::wizardPageInsertionRequested);
    connect(core, &PackageManagerCore::wizardPageRemovalRequested, this,
        &PackageManagerGui::wizardPageRemovalRequested);
    connect(core, &PackageManagerCore::wizardWidgetInsertionRequested, this,
        &PackageManagerGui::wizardWidgetInsertionRequested);
    connect(core, &PackageManagerCore::wizardWidgetRemovalRequested, this,
        &PackageManagerGui::wizardWidgetRemovalRequested);
    connect(core, &PackageManagerCore::wizardPageWarningInsertionRequested, this,
        &PackageManagerGui::wizardPageWarningInsertionRequested);
    connect(core, &PackageManagerCore::wizardPageWarningRemovalRequested, this,
        &PackageManagerGui::wizardPageWarningRemovalRequested);
    // Queued, unlike the other page requests, so a request from the core takes effect only after
    // the code that emitted it has returned.
    connect(core, &PackageManagerCore::wizardPageVisibilityChangeRequested, this,
        &PackageManagerGui::wizardPageVisibilityChangeRequested, Qt::QueuedConnection);
    connect(core, &PackageManagerCore::setValidatorForCustomPageRequested, this,
        &PackageManagerGui::setValidatorForCustomPageRequested);
    connect(core, &PackageManagerCore::setAutomatedPageSwitchEnabled, this,
        &PackageManagerGui::setAutomatedPageSwitchEnabled);
    connect(this, &QWizard::customButtonClicked, this, &PackageManagerGui::onCustomButtonClicked);

    for (int i = QWizard::BackButton; i <= QWizard::HelpButton; ++i)
        d->m_defaultButtonTexts.insert(i, buttonText(QWizard::WizardButton(i)));

    core->setGuiObject(this);
    // Delayed because setMaxSize() measures the window frame, which is known only once the window
    // is on screen.
    QTimer::singleShot(30, this, &PackageManagerGui::setMaxSize);
}

PackageManagerGui::~PackageManagerGui()
{
    // The constructor gave the core this object; taking it back keeps the core from reaching a
    // destroyed window.
    m_core->setGuiObject(nullptr);
}

QWizard::WizardStyle PackageManagerGui::getStyle(const QString &name)
{
    if (name == QLatin1String("Classic"))
        return QWizard::ClassicStyle;
    if (name == QLatin1String("Modern"))
        return QWizard::ModernStyle;
    if (name == QLatin1String("Mac"))
        return QWizard::MacStyle;
    if (name == QLatin1String("Aero"))
        return QWizard::AeroStyle;
    return QWizard::ModernStyle;
}

void PackageManagerGui::setSilent(bool silent)
{
    d->m_isSilent = silent;
    setVisible(!silent);
}

bool PackageManagerGui::isSilent() const
{
    return d->m_isSilent;
}

// Fills a combo box or an item view with plain strings. The model is made a child of the widget
// and goes when the widget does; null or another type only logs a warning.
void PackageManagerGui::setTextItems(QObject *object, const QStringList &items)
{
    if (auto *comboBox = qobject_cast<QComboBox *>(object)) {
        comboBox->setModel(new QStringListModel(items, comboBox));
        return;
    }
    if (auto *view = qobject_cast<QAbstractItemView *>(object)) {
        view->setModel(new QStringListModel(items, view));
        return;
    }
    qCWarning(lcDeveloperBuild) << "Cannot set text items on object of type"
        << (object ? object->metaObject()->className() : "null") << ".";
}

void PackageManagerGui::loadControlScript(const QString &scriptPath)
{
    d->m_controlScriptObject = m_core->controlScriptEngine()->loadInContext(
        QStringLiteral("Controller"), scriptPath);
    qCDebug(lcInstallerInstallLog) << "Loaded control script" << scriptPath;
}

// Does nothing without a loaded script. An Error raised by the callback is logged and stopped
// here, so a page change goes on even if its callback fails.
void PackageManagerGui::callControlScriptMethod(const QString &methodName)
{
    if (d->m_controlScriptObject.isUndefined())
        return;
    try {
        const QJSValue result = m_core->controlScriptEngine()->callScriptMethod(
            d->m_controlScriptObject, methodName);
        if (result.isUndefined())
            qCDebug(lcDeveloperBuild) << "Control script callback" << methodName << "does not exist.";
    } catch (const Error &e) {
        qCritical().noquote() << e.message();
    }
}

// The page's object name decides the function: a page named IntroductionPage calls
// IntroductionPageCallback. An id without a page, such as -1, calls nothing.
void PackageManagerGui::executeControlScript(int pageId)
{
    if (auto *page = qobject_cast<PackageManagerPage *>(QWizard::page(pageId)))
        callControlScriptMethod(page->objectName() + QLatin1String("Callback"));
}

bool PackageManagerGui::event(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        emit languageChanged();
    // The content's sizes changed.
    if (event->type() == QEvent::LayoutRequest)
        d->fitCurrentPage();
    return QWizard::event(event);
}

void PackageManagerGui::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, as when a minimised window returns. Sizes
    // are set only when the program shows the window, so that a size chosen by the user survives.
    if (!event->spontaneous()) {
        // These two styles draw their header only for a page with a subtitle; a single space
        // brings it up on pages that have none.
        if (wizardStyle() == QWizard::ClassicStyle || wizardStyle() == QWizard::ModernStyle) {
            const QList<int> ids = pageIds();
            for (int id : ids) {
                if (page(id)->subTitle().isEmpty())
                    page(id)->setSubTitle(QStringLiteral(" "));
            }
        }
        // The size the layout gives fits every page, not only the first.
        resize(size().expandedTo(d->sizeForEveryPage()).boundedTo(d->availableSize()));
        const Settings &settings = m_core->settings();
        const int minimumWidth = settings.wizardMinimumWidth();
        const int minimumHeight = settings.wizardMinimumHeight();
        // A setting of 0 makes the size just reached the minimum, so this must follow the resize
        // above. With a minimum width of 0 and a window 700 wide, the user cannot go below 700.
        setMinimumSize(minimumWidth ? minimumWidth : width(), minimumHeight ? minimumHeight : height());

        // The default counts only where it exceeds the minimum: with a minimum of 640 and a
        // default of 800 the window opens 800 wide, while with a minimum of 900 this step changes
        // nothing.
        if (this->minimumWidth() < settings.wizardDefaultWidth())
            resize(settings.wizardDefaultWidth(), height());
        if (this->minimumHeight() < settings.wizardDefaultHeight())
            resize(width(), settings.wizardDefaultHeight());
    }
    QWizard::showEvent(event);
    // Runs from the event loop, so the error box comes after the window has been shown, not from
    // inside its show event.
    QMetaObject::invokeMethod(this, &PackageManagerGui::dependsOnLocalInstallerBinary,
        Qt::QueuedConnection);
}

// The window's largest size on its screen, without its frame.
QSize PackageManagerGui::Private::availableSize() const
{
    // The frame's size is the outer size less the inner one. With 1040 pixels free and a frame 30
    // high, the window may be 1010 high.
    const QSize frame = m_wizard->frameGeometry().size() - m_wizard->size();
    return m_wizard->screen()->availableGeometry().size() - QSize(0, frame.height());
}

// The layout's size for the current page, grown by what a larger page asks
// more: every page fits as it is now.
QSize PackageManagerGui::Private::sizeForEveryPage() const
{
    QWidget *current = m_wizard->currentPage();
    if (!current)
        return m_wizard->sizeHint();
    // The widget that holds the page inside the window: its layout's size
    // is the window's, without the wizard's least size for an empty page.
    QWidget *holder = current;
    while (holder->parentWidget() && holder->parentWidget() != m_wizard)
        holder = holder->parentWidget();
    const QSize layoutSize = holder->layout() ? holder->layout()->totalSizeHint() : m_wizard->sizeHint();

    QSize largest = current->sizeHint();
    const QList<int> ids = m_wizard->pageIds();
    for (int id : ids)
        largest = largest.expandedTo(m_wizard->page(id)->sizeHint());
    // Width and height are compared apart, so two pages may each supply one. With a layout of 700
    // by 500, a current page of 400 by 300 and another of 450 by 280, the largest is 450 by 300
    // and the result 750 by 500.
    return layoutSize + (largest - current->sizeHint());
}

// What a page shows can come after the window did (a fetched component
// list, a long name, a longer text): the window grows to fit the page on
// screen, within its screen, and never shrinks by itself.
void PackageManagerGui::Private::fitCurrentPage()
{
    if (!m_wizard->isVisible())
        return;
    // The hint is cut to the screen first and the present size is the floor: a window of 600 by
    // 400 with a hint of 650 by 380 becomes 650 by 400, and a window already larger than the
    // screen is not shrunk.
    const QSize fitting = m_wizard->size().expandedTo(m_wizard->sizeHint().boundedTo(availableSize()));
    if (fitting != m_wizard->size())
        m_wizard->resize(fitting);
}

void PackageManagerGui::setMaxSize()
{
    const QRect available = screen()->availableGeometry();
    // The last two terms give the frame's height as a negative number: 1040 free, 600 inside and
    // 630 outside make 1010, so the title bar still fits on the screen.
    setMaximumSize(available.width(),
        available.height() + height() - frameGeometry().height());
}

void PackageManagerGui::updatePageListWidget()
{
    if (!m_core->settings().wizardShowPageList() || !m_pageListWidget)
        return;

    // Used together to turn an object name into words. For ReadyForInstallationPage, "Page" is
    // dropped first; regExp1 then gives "Ready ForInstallation", as its match has used up the r,
    // and regExp2 splits the rest into "Ready For Installation".
    static const QRegularExpression regExp1(QStringLiteral("(.)([A-Z][a-z]+)"));
    static const QRegularExpression regExp2(QStringLiteral("([a-z0-9])([A-Z])"));

    m_pageListWidget->clear();
    const QList<int> ids = pageIds();
    for (int id : ids) {
        auto *page = qobject_cast<PackageManagerPage *>(QWizard::page(id));
        if (!page || !page->showOnPageList())
            continue;

        // Three sources are tried in turn: the page's own list title, its title passed through
        // htmlToString(), and last its object name split into words.
        QString text = page->pageListTitle();
        if (text.isEmpty() && !page->title().isEmpty())
            text = htmlToString(page->title()).trimmed();
        if (text.isEmpty()) {
            text = page->objectName();
            text.remove(QLatin1String("Page"), Qt::CaseInsensitive);
            text.replace(regExp1, QStringLiteral("\\1 \\2"));
            text.replace(regExp2, QStringLiteral("\\1 \\2"));
        }

        auto *item = new QListWidgetItem(text, m_pageListWidget);
        item->setSizeHint(QSize(m_pageListWidget->width(), 30));
        if (id == d->m_currentPageId) {
            QFont font = item->font();
            font.setWeight(QFont::Bold);
            item->setFont(font);
            m_pageListWidget->scrollToItem(item, QAbstractItemView::EnsureVisible);
        } else {
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        }
    }
}

void PackageManagerGui::onCurrentIdChanged(int newId)
{
    const int oldId = d->m_currentPageId;
    if (auto *oldPage = qobject_cast<PackageManagerPage *>(page(oldId))) {
        oldPage->leaving();
        emit oldPage->left();
    }

    // Set before updatePageListWidget(), which uses it to find the item to show in bold. The list
    // is redrawn after entering(), so a title set there is already shown.
    d->m_currentPageId = newId;
    if (auto *newPage = qobject_cast<PackageManagerPage *>(page(newId))) {
        newPage->entering();
        updatePageListWidget();
        emit newPage->entered();
    }

    executeControlScript(newId);
    emit currentPageChanged(oldId, newId);
}

// Lays the button row out in 12 fixed slots: Help at 0 or 11, Cancel at 5 or 10, Back to Finish at
// 6 to 9. Unused slots hold NoButton, which setButtonLayout() passes over. Call it again after
// changing an option that adds or drops a button.
void PackageManagerGui::updateButtonLayout()
{
    QList<QWizard::WizardButton> buttons(12, QWizard::NoButton);
    if (testOption(QWizard::HaveHelpButton))
        buttons[testOption(QWizard::HelpButtonOnRight) ? 11 : 0] = QWizard::HelpButton;

    buttons[1] = QWizard::Stretch;
    // The settings button takes the stretch's slot and moves the stretch to 2, so it stays on the
    // left while the stretch pushes the rest to the right.
    if (testOption(QWizard::HaveCustomButton1)) {
        buttons[1] = QWizard::CustomButton1;
        buttons[2] = QWizard::Stretch;
    }
    if (testOption(QWizard::HaveCustomButton2))
        buttons[3] = QWizard::CustomButton2;
    if (testOption(QWizard::HaveCustomButton3))
        buttons[4] = QWizard::CustomButton3;

    if (!testOption(QWizard::NoCancelButton))
        buttons[testOption(QWizard::CancelButtonOnLeft) ? 5 : 10] = QWizard::CancelButton;

    buttons[6] = QWizard::BackButton;
    buttons[7] = QWizard::NextButton;
    buttons[8] = QWizard::CommitButton;
    buttons[9] = QWizard::FinishButton;

    setOption(QWizard::NoBackButtonOnLastPage);
    setOption(QWizard::NoBackButtonOnStartPage);
    setButtonLayout(buttons);
}

// An explicit choice, stored in the core as 1 or 0. Both are non-empty, so
// requestSettingsButtonByInstaller() gives way from then on, even after a 0.
void PackageManagerGui::showSettingsButton(bool show)
{
    m_core->setValue(QStringLiteral("ShowSettingsButton"), show ? QStringLiteral("1") : QStringLiteral("0"));
    d->showSettingsButton(show);
}

void PackageManagerGui::requestSettingsButtonByInstaller(bool request)
{
    if (m_core->value(QStringLiteral("ShowSettingsButton")).isEmpty())
        d->showSettingsButton(request);
}

void PackageManagerGui::setSettingsButtonEnabled(bool enabled)
{
    if (QAbstractButton *settingsButton = button(QWizard::CustomButton1))
        settingsButton->setEnabled(enabled);
}

void PackageManagerGui::onCustomButtonClicked(int which)
{
    if (which == QWizard::CustomButton1 && d->m_settingsButtonShown)
        emit settingsButtonClicked();
}

// The first and the finished page close at once. Elsewhere the user is asked, and a Yes either
// interrupts the run or closes the window, as the page and the core's status decide.
void PackageManagerGui::cancelButtonClicked()
{
    const int id = currentId();
    if (id == PackageManagerCore::Introduction || id == PackageManagerCore::InstallationFinished) {
        m_core->setNeedsHardRestart(false);
        // The base class is named because reject() is overridden to come back here; a plain
        // reject() would call itself without end.
        QDialog::reject();
        return;
    }

    auto *page = qobject_cast<PackageManagerPage *>(currentPage());
    const PackageManagerCore::Status status = m_core->status();
    // A run that was already cancelled or has failed has nothing left to interrupt, so both the
    // question and the answer turn to quitting.
    const bool cancel = page && page->isInterruptible() && status != PackageManagerCore::Canceled
        && status != PackageManagerCore::Failure;

    QString question;
    if (cancel) {
        question = m_core->isUninstaller() ? tr("Do you want to cancel the removal process?")
            : tr("Do you want to cancel the installation process?");
    } else if (m_core->isUninstaller()) {
        question = tr("Do you want to quit the uninstaller application?");
    } else if (m_core->isMaintainer()) {
        question = tr("Do you want to quit the maintenance application?");
    } else {
        question = tr("Do you want to quit the installer application?");
    }

    const QMessageBox::StandardButton answer = MessageBoxHandler::question(
        MessageBoxHandler::currentBestSuitParent(), QStringLiteral("cancelInstallation"),
        tr("%1 Question").arg(m_core->value(QStringLiteral("Title"))), question,
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // Interrupting leaves the window open: the signal goes to the core's interrupt(), and only the
    // other branch closes the dialog.
    if (cancel)
        emit interrupted();
    else
        QDialog::reject();
}

// QDialog calls this for Escape and the close button, and QWizard for Cancel, so all of them get
// the question.
void PackageManagerGui::reject()
{
    cancelButtonClicked();
}

void PackageManagerGui::rejectWithoutPrompt()
{
    QDialog::reject();
}

// With automatic switching off, the user or a script must move on; Cancel is disabled because the
// work is done and there is nothing left to cancel.
void PackageManagerGui::showFinishedPage()
{
    if (d->m_automaticPageSwitch)
        next();
    else
        button(QWizard::CancelButton)->setEnabled(false);
}

void PackageManagerGui::setModified(bool value)
{
    d->m_isModified = value;
}

void PackageManagerGui::onLanguageChanged()
{
    d->m_defaultButtonTexts.clear();
    for (int i = QWizard::BackButton; i <= QWizard::HelpButton; ++i)
        d->m_defaultButtonTexts.insert(i, buttonText(QWizard::WizardButton(i)));
}

QString PackageManagerGui::defaultButtonText(int button) const
{
    return d->m_defaultButtonTexts.value(button);
}

void PackageManagerGui::dependsOnLocalInstallerBinary()
{
    if (m_core->settings().dependsOnLocalInstallerBinary() && !m_core->localInstallerBinaryUsed()) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("Installer_Needs_To_Be_Local_Error"), tr("Error"),
            tr("It is not possible to install from network location.\n"
               "Please copy the installer to a local drive"), QMessageBox::Ok);
        rejectWithoutPrompt();
    }
}

// Script requests

void PackageManagerGui::wizardPageInsertionRequested(QWidget *widget,
    PackageManagerCore::WizardPage page)
{
    // An earlier page for the same widget goes first, so a repeated request moves the widget
    // instead of wrapping it twice.
    wizardPageRemovalRequested(widget);

    // Takes the nearest free id below the target, since ids fix the page order. If the target is
    // 100 and 99 is taken, the new page gets 98 and so stands before the one at 99.
    int pageId = int(page) - 1;
    while (QWizard::page(pageId))
        --pageId;
    setPage(pageId, new DynamicInstallerPage(widget, m_core));
    updatePageListWidget();
}

void PackageManagerGui::wizardPageRemovalRequested(QWidget *widget)
{
    const QList<int> ids = pageIds();
    for (int id : ids) {
        auto *dynamicPage = qobject_cast<DynamicInstallerPage *>(page(id));
        if (!dynamicPage || dynamicPage->wrappedWidget() != widget)
            continue;
        // removePage() takes the page out of the wizard without deleting it, so dynamicPage can
        // still be used below.
        removePage(id);
        // A page that was hidden and shown again still has its entry here; left in place, a later
        // request to show this id would bring the removed page back.
        d->m_hiddenPages.remove(id);
        m_core->controlScriptEngine()->removeFromGlobalObject(dynamicPage);
        m_core->componentScriptEngine()->removeFromGlobalObject(dynamicPage);
    }
    updatePageListWidget();
}

void PackageManagerGui::wizardWidgetInsertionRequested(QWidget *widget,
    PackageManagerCore::WizardPage page, int position)
{
    auto *p = qobject_cast<PackageManagerPage *>(QWizard::page(page));
    if (!p)
        return;
    // Must come before addAndOrderCustomWidgets(), which reads the order from this list. The
    // position counts custom widgets alone, not the page's own content.
    p->m_customWidgets.insert(position, widget);
    d->addAndOrderCustomWidgets(p, widget);
    m_core->controlScriptEngine()->addToGlobalObject(p);
    m_core->componentScriptEngine()->addToGlobalObject(p);
}

void PackageManagerGui::wizardWidgetRemovalRequested(QWidget *widget)
{
    const QList<int> ids = pageIds();
    for (int id : ids) {
        if (auto *p = qobject_cast<PackageManagerPage *>(page(id)))
            p->removeCustomWidget(widget);
    }
    // Without a parent the widget is no longer destroyed together with the page it was on.
    widget->setParent(nullptr);
    m_core->controlScriptEngine()->removeFromGlobalObject(widget);
    m_core->componentScriptEngine()->removeFromGlobalObject(widget);
}

void PackageManagerGui::wizardPageWarningInsertionRequested(const QString &message,
    PackageManagerCore::WizardPage page, const QString &id, int position)
{
    // The id stands for one warning in the whole wizard, not one per page: while its label is
    // there, a second request with the same id is dropped, even for another page. Removal looks
    // the label up by this same name.
    const QString name = QLatin1String("LabelWithPixmap_") + id;
    if (findChild<LabelWithPixmap *>(name)) {
        qCDebug(lcDeveloperBuild) << "Warning label with id " << id << "already added";
        return;
    }
    auto *p = qobject_cast<PackageManagerPage *>(QWizard::page(page));
    if (!p)
        return;
    auto *label = new LabelWithPixmap(message, QStringLiteral(":/warning.png"));
    label->setObjectName(name);
    p->m_customWidgets.insert(position, label);
    d->addAndOrderCustomWidgets(p, label);
    m_core->controlScriptEngine()->addToGlobalObject(label);
    m_core->componentScriptEngine()->addToGlobalObject(label);
}

void PackageManagerGui::wizardPageWarningRemovalRequested(const QString &id)
{
    auto *label = findChild<LabelWithPixmap *>(QLatin1String("LabelWithPixmap_") + id);
    if (!label)
        return;
    const QList<int> ids = pageIds();
    for (int pageId : ids) {
        if (auto *p = qobject_cast<PackageManagerPage *>(page(pageId)))
            p->removeCustomWidget(label);
    }
    // Once out of the wizard's child tree the label is no longer found by findChild(), so the same
    // id can be used again.
    label->setParent(nullptr);
    m_core->controlScriptEngine()->removeFromGlobalObject(label);
    m_core->componentScriptEngine()->removeFromGlobalObject(label);
}

// Hiding keeps the page object under its id and takes it out of the wizard; showing puts it back
// under the same id and so in its old place. Requests that change nothing, such as showing a
// visible page or one that was never hidden, only redraw the list.
void PackageManagerGui::wizardPageVisibilityChangeRequested(bool visible, int page)
{
    if (visible && !QWizard::page(page)) {
        if (QWizardPage *hidden = d->m_hiddenPages.value(page))
            setPage(page, hidden);
    } else if (!visible && QWizard::page(page)) {
        d->m_hiddenPages.insert(page, QWizard::page(page));
        removePage(page);
    }
    updatePageListWidget();
}

void PackageManagerGui::setValidatorForCustomPageRequested(Component *component,
    const QString &name, const QString &callbackName)
{
    if (!component) {
        qCWarning(lcDeveloperBuild) << "Cannot set a validator without component for page" << name;
        return;
    }
    // Set before the search, so the component keeps the name even if no page matches.
    component->setValidatorCallbackName(callbackName);
    const QString pageName = QLatin1String("Dynamic") + name;
    const QList<int> ids = pageIds();
    for (int id : ids) {
        auto *p = qobject_cast<PackageManagerPage *>(page(id));
        if (p && p->objectName() == pageName) {
            p->setValidatePageComponent(component);
            return;
        }
    }
}

void PackageManagerGui::setAutomatedPageSwitchEnabled(bool request)
{
    d->m_automaticPageSwitch = request;
}

// Functions scripts reach through "gui"

QWidget *PackageManagerGui::pageById(int id) const
{
    return page(id);
}

QWidget *PackageManagerGui::pageByObjectName(const QString &name) const
{
    const QList<int> ids = pageIds();
    for (int id : ids) {
        auto *p = qobject_cast<PackageManagerPage *>(page(id));
        if (p && p->objectName() == name)
            return p;
    }
    qCDebug(lcDeveloperBuild) << "No page found for object name" << name;
    return nullptr;
}

QWidget *PackageManagerGui::currentPageWidget() const
{
    return currentPage();
}

// For an inserted page scripts get their own widget back, not the page that wraps it; other pages
// are returned as they are.
QWidget *PackageManagerGui::pageWidgetByObjectName(const QString &name) const
{
    QWidget *widget = pageByObjectName(name);
    if (auto *dynamicPage = qobject_cast<DynamicInstallerPage *>(widget))
        return dynamicPage->wrappedWidget();
    if (widget)
        return widget;
    qCDebug(lcDeveloperBuild) << "No page found for object name" << name;
    return nullptr;
}

void PackageManagerGui::clickButton(int button, int delay)
{
    // Mapped now and not when the timer fires: the page shown at the time of the call decides
    // whether Finish means Cancel.
    button = d->buttonOnPage(button);
    // The button is the timer's context object, so a click still waiting is dropped if the button
    // is destroyed first.
    if (QAbstractButton *b = QWizard::button(QWizard::WizardButton(button)))
        QTimer::singleShot(delay, b, &QAbstractButton::click);
    else
        qCWarning(lcDeveloperBuild) << "Button with type: " << d->buttonType(button) << "not found!";
}

// Searches all push buttons below the wizard, those on its pages included, so scripts can press
// buttons that have no QWizard id.
void PackageManagerGui::clickButton(const QString &objectName, int delay) const
{
    if (auto *b = findChild<QPushButton *>(objectName))
        QTimer::singleShot(delay, b, &QAbstractButton::click);
    else
        qCWarning(lcDeveloperBuild) << "Button with objectname: " << objectName << "not found!";
}

bool PackageManagerGui::isButtonEnabled(int button)
{
    button = d->buttonOnPage(button);
    if (QAbstractButton *b = QWizard::button(QWizard::WizardButton(button)))
        return b->isEnabled();
    qCWarning(lcDeveloperBuild) << "Button with type: " << d->buttonType(button) << "not found!";
    return false;
}

void PackageManagerGui::setWizardPageButtonText(int pageId, int button, const QString &text)
{
    if (auto *p = qobject_cast<PackageManagerPage *>(page(pageId)))
        p->setButtonText(QWizard::WizardButton(button), text);
}

} // namespace Karvo
