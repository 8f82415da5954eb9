/*
 * Builds the selection page and keeps its tree, buttons and description in step with the component
 * models. A click on All, None or Default goes to the current model, and checkStateChanged leads
 * to onModelStateChanged, where the core recalculates the components and the buttons are
 * refreshed. updateTreeView has to run before the tree can show rows, as the constructor gives the
 * view no model. Fetching categories or archive files switches a stacked layout to a progress view
 * fed by the core's metaJob signals, then back to the tree.
 */
#include "componentselectionpage_p.h"

#include "categorycombobox.h"
#include "clickablelabel.h"
#include "componentselectionpage.h"
#include "spacewidget.h"

#include <common/fileutils.h>
#include <common/messageboxhandler.h>
#include <components/component.h>
#include <components/componentsortfilterproxymodel.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QAction>
#include <QFileDialog>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStandardPaths>
#include <QTreeView>
#include <QVBoxLayout>

namespace Karvo {

// The QObject base gets no parent, so Qt's object tree does not delete this object. The proxy
// model comes from a qobject_cast, which yields null for another type, and later methods rely on
// it being a ComponentSortFilterProxyModel.
ComponentSelectionPagePrivate::ComponentSelectionPagePrivate(ComponentSelectionPage *page,
        PackageManagerCore *core)
    : q(page)
    , m_core(core)
    , m_allModel(core->defaultComponentModel())
    , m_updaterModel(core->updaterComponentModel())
    , m_currentModel(m_allModel)
    , m_proxyModel(qobject_cast<ComponentSortFilterProxyModel *>(core->componentSortFilterProxyModel()))
{
    // Queued connections need the state type registered, and they look it up by this qualified
    // name.
    qRegisterMetaType<ComponentModel::ModelState>("Karvo::ComponentModel::ModelState");

    m_treeView = new QTreeView(q);
    m_treeView->setObjectName(QStringLiteral("ComponentsTreeView"));
    // Lets the view measure one row and reuse its height, which holds as long as the rows are
    // equally high.
    m_treeView->setUniformRowHeights(true);

    QFont headingFont = m_treeView->font();
    headingFont.setPixelSize(16);

    m_stackedLayout = new QStackedLayout(q);

    // Created without a parent; adding it to the stacked layout further down makes the page its
    // parent.
    auto *mainView = new QWidget();
    m_mainGLayout = new QGridLayout(mainView);
    m_mainGLayout->setSpacing(10);

    m_checkStateButtonsLayout = new QHBoxLayout();
    m_checkStateButtonsLayout->addWidget(new QLabel(tr("Select"), q));
    m_checkAll = new ClickableLabel(tr("All"), QStringLiteral("SelectAll"), q);
    m_checkAll->setToolTip(tr("Select all components in the tree view."));
    m_checkStateButtonsLayout->addWidget(m_checkAll);
    m_checkStateButtonsLayout->addWidget(new QLabel(QStringLiteral("|"), q));
    m_uncheckAll = new ClickableLabel(tr("None"), QStringLiteral("SelectNone"), q);
    m_uncheckAll->setToolTip(tr("Deselect all components in the tree view."));
    m_checkStateButtonsLayout->addWidget(m_uncheckAll);
    m_checkStateButtonsLayout->addWidget(new QLabel(QStringLiteral("|"), q));
    // The label depends on the run mode, but both variants are connected to the same slot,
    // selectDefault.
    if (m_core->isInstaller()) {
        m_checkDefault = new ClickableLabel(tr("Default"), QStringLiteral("Default"), q);
        m_checkDefault->setToolTip(tr("Select default components in the tree view."));
    } else {
        m_checkDefault = new ClickableLabel(tr("Reset"), QStringLiteral("Reset"), q);
        m_checkDefault->setToolTip(tr("Reset all components to their original selection state in the "
            "tree view."));
    }
    m_checkStateButtonsLayout->addWidget(m_checkDefault);

    m_searchLineEdit = new QLineEdit(q);
    m_searchLineEdit->setObjectName(QStringLiteral("SearchLineEdit"));
    m_searchLineEdit->setPlaceholderText(ComponentSelectionPage::tr("Search"));
    m_searchLineEdit->setClearButtonEnabled(true);
    QString searchIcon = QStringLiteral(":/search.png");
    replaceHighDpiImage(searchIcon);
    // Kept in a member because setSearchPattern takes the icon out of the field while it holds
    // text and puts it back once it is empty.
    m_searchAction = new QAction(QIcon(searchIcon), QString(), this);
    m_searchLineEdit->addAction(m_searchAction, QLineEdit::TrailingPosition);
    m_checkStateButtonsLayout->addWidget(m_searchLineEdit);
    m_mainGLayout->addLayout(m_checkStateButtonsLayout, 0, 0);

    auto *treeViewVLayout = new QVBoxLayout();
    treeViewVLayout->setObjectName(QStringLiteral("TreeviewLayout"));
    // The stretch of 3 against the default 0 of the space widget gives spare height to the tree.
    treeViewVLayout->addWidget(m_treeView, 3);
    m_spaceWidget = new SpaceWidget(m_core, false);
    treeViewVLayout->addWidget(m_spaceWidget);
    m_mainGLayout->addLayout(treeViewVLayout, 1, 0);

    m_rightSideVLayout = new QVBoxLayout();
    auto *detailsLabel = new QLabel(tr("Details"), q);
    detailsLabel->setFont(headingFont);
    m_rightSideVLayout->addWidget(detailsLabel);

    auto *descriptionScrollArea = new QScrollArea(q);
    descriptionScrollArea->setObjectName(QStringLiteral("DescriptionScrollArea"));
    // The label has to follow the width of the scroll area, otherwise its word wrap would not
    // adapt when the page is resized.
    descriptionScrollArea->setWidgetResizable(true);
    descriptionScrollArea->setFrameShape(QFrame::NoFrame);
    m_descriptionLabel = new QLabel(descriptionScrollArea);
    m_descriptionLabel->setObjectName(QStringLiteral("ComponentDescriptionLabel"));
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
        | Qt::LinksAccessibleByKeyboard);
    m_descriptionLabel->setOpenExternalLinks(true);
    m_descriptionLabel->setAlignment(Qt::AlignTop);
    descriptionScrollArea->setWidget(m_descriptionLabel);
    m_rightSideVLayout->addWidget(descriptionScrollArea);

    m_labelAdvanced = new QLabel(tr("Advanced"), q);
    m_labelAdvanced->setFont(headingFont);
    // Stays hidden until setAdvancedTitleVisibility finds one of the two buttons below it visible.
    m_labelAdvanced->hide();
    m_rightSideVLayout->addWidget(m_labelAdvanced);

    m_createOfflinePushButton = new QPushButton(ComponentSelectionPage::tr("Create Offline Installer"), q);
    m_createOfflinePushButton->setObjectName(QStringLiteral("CreateOfflineInstallerButton"));
    m_createOfflinePushButton->setToolTip(ComponentSelectionPage::tr("Create offline installer from "
        "selected components, instead of installing now."));
    m_createOfflinePushButton->hide();
    m_rightSideVLayout->addWidget(m_createOfflinePushButton);

    m_dvkzPushButton = new QPushButton(ComponentSelectionPage::tr("Browse &DVKZ files"), q);
    m_dvkzPushButton->setObjectName(QStringLiteral("BrowseDvkzButton"));
    m_dvkzPushButton->setToolTip(ComponentSelectionPage::tr("Select a Dovrek Board Support Package file "
        "to install additional content that is not directly available from the online repositories."));
    m_dvkzPushButton->hide();
    m_rightSideVLayout->addWidget(m_dvkzPushButton);

    // The spans of -1 stretch the details column to the bottom and right edges of the grid, so it
    // stands beside both the button row and the tree.
    m_mainGLayout->addLayout(m_rightSideVLayout, 0, 1, -1, -1);
    // The details column gets a quarter of the default wizard width but at least 100 pixels: a
    // width of 800 gives 200, while 320 gives 80, which is raised to 100. With a column stretch of
    // 0 it leaves extra width to the tree.
    const int quarterWidth = m_core->settings().wizardDefaultWidth() / 4;
    m_mainGLayout->setColumnMinimumWidth(1, quarterWidth > 100 ? quarterWidth : 100);
    m_mainGLayout->setColumnStretch(0, 3);
    m_mainGLayout->setColumnStretch(1, 0);
    // With the page list shown the left margin is dropped; -1 leaves the other margins to the
    // style.
    if (m_core->settings().wizardShowPageList())
        m_mainGLayout->setContentsMargins(0, -1, -1, -1);
    m_stackedLayout->addWidget(mainView);

    auto *progressView = new QWidget();
    auto *progressLayout = new QVBoxLayout(progressView);
    progressLayout->addSpacing(20);
    m_progressLabel = new QLabel(progressView);
    progressLayout->addWidget(m_progressLabel);
    m_progressBar = new QProgressBar(progressView);
    m_progressBar->setObjectName(QStringLiteral("CompressedInstallProgressBar"));
    // An empty range makes the bar a busy indicator until setTotalProgress supplies a maximum.
    m_progressBar->setRange(0, 0);
    progressLayout->addWidget(m_progressBar);
    // The expanding spacer takes up the remaining height and so keeps the label and bar at the
    // top.
    progressLayout->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_stackedLayout->addWidget(progressView);
    // The order of the addWidget calls makes 0 the main view and 1 the progress view.
    // updateWidgetVisibility and showMainView use these numbers directly.
    m_stackedLayout->setCurrentIndex(0);

    connect(m_createOfflinePushButton, &QAbstractButton::clicked,
        this, &ComponentSelectionPagePrivate::createOfflineButtonClicked);
    // The offline button works by clicking Next, which has no effect while Next is disabled, so it
    // follows the completeness of the page in the same way.
    connect(q, &QWizardPage::completeChanged, this, [this] {
        m_createOfflinePushButton->setEnabled(q->isComplete());
    });
    connect(m_dvkzPushButton, &QAbstractButton::clicked, this, &ComponentSelectionPagePrivate::dvkzButtonClicked);
    connect(m_checkAll, &ClickableLabel::clicked, this, &ComponentSelectionPagePrivate::selectAll);
    connect(m_uncheckAll, &ClickableLabel::clicked, this, &ComponentSelectionPagePrivate::deselectAll);
    connect(m_checkDefault, &ClickableLabel::clicked, this, &ComponentSelectionPagePrivate::selectDefault);
    connect(m_searchLineEdit, &QLineEdit::textChanged, this, &ComponentSelectionPagePrivate::setSearchPattern);
    // Clearing a filled field emits textChanged, so setSearchPattern also removes the old filter
    // when the page is entered again.
    connect(q, &PackageManagerPage::entered, m_searchLineEdit, &QLineEdit::clear);
    // Both models are connected once here, so updateTreeView can switch between them without
    // touching these connections.
    connect(m_allModel, &ComponentModel::checkStateChanged, this, &ComponentSelectionPagePrivate::onModelStateChanged);
    connect(m_updaterModel, &ComponentModel::checkStateChanged,
        this, &ComponentSelectionPagePrivate::onModelStateChanged);
    connect(m_core, &PackageManagerCore::metaJobProgress, this, &ComponentSelectionPagePrivate::onProgressChanged);
    connect(m_core, &PackageManagerCore::metaJobInfoMessage, this, &ComponentSelectionPagePrivate::setMessage);
    connect(m_core, &PackageManagerCore::metaJobTotalProgress,
        this, &ComponentSelectionPagePrivate::setTotalProgress);
}

ComponentSelectionPagePrivate::~ComponentSelectionPagePrivate() = default;

// Takes effect at the next call of showCreateOfflineInstallerButton; a button already on show is
// not changed here.
void ComponentSelectionPagePrivate::setAllowCreateOfflineInstaller(bool allow)
{
    m_allowCreateOfflineInstaller = allow;
}

// Returns the result of the last recalculation in onModelStateChanged, and false before the first
// one.
bool ComponentSelectionPagePrivate::componentsResolved() const
{
    return m_componentsResolved;
}

// isVisible is false for a widget whose ancestor is hidden, so the title disappears while the
// progress view is in front. The callers that switch views therefore call this after changing the
// layout index.
void ComponentSelectionPagePrivate::setAdvancedTitleVisibility()
{
    m_labelAdvanced->setVisible(m_createOfflinePushButton->isVisible() || m_dvkzPushButton->isVisible());
}

void ComponentSelectionPagePrivate::showCompressedRepositoryButton()
{
    if (m_core->allowCompressedRepositoryInstall())
        m_dvkzPushButton->setVisible(true);
    setAdvancedTitleVisibility();
}

void ComponentSelectionPagePrivate::hideCompressedRepositoryButton()
{
    m_dvkzPushButton->setVisible(false);
    setAdvancedTitleVisibility();
}

// The button needs the request, the permission and an installer that is not offline-only. A call
// with true in a maintenance run, for example, leaves it hidden.
void ComponentSelectionPagePrivate::showCreateOfflineInstallerButton(bool show)
{
    m_createOfflinePushButton->setVisible(show && m_allowCreateOfflineInstaller && m_core->isInstaller()
        && !m_core->isOfflineOnly());
    setAdvancedTitleVisibility();
}

// Builds the category box on the first call; later calls find the pointer set and return, so the
// entries and their check marks are not rebuilt from the settings.
void ComponentSelectionPagePrivate::showRepositoryCategories()
{
    if (m_categoryComboBox)
        return;
    m_categoryComboBox = new CategoryComboBox(tr("Show"), nullptr);
    m_checkStateButtonsLayout->addWidget(m_categoryComboBox);
    m_categoryComboBox->setObjectName(QStringLiteral("CategoryGroupBox"));
    const QMap<QString, RepositoryCategory> categories = m_core->settings().organizedRepositoryCategories();
    // QMap iterates in key order, so the categories are listed sorted by name, each starting with
    // the check state from the settings.
    for (auto it = categories.cbegin(); it != categories.cend(); ++it)
        m_categoryComboBox->addCheckableItem(it.key(), it->tooltip(), it->isEnabled());
    // No entry is current at first. The signals are connected after the box is filled and this
    // index is set, so setting it up cannot start a fetch.
    m_categoryComboBox->setCurrentIndex(-1);
    connect(m_categoryComboBox, &QComboBox::currentIndexChanged,
        m_categoryComboBox, &CategoryComboBox::updateCheckbox);
    connect(m_categoryComboBox, &CheckableComboBox::currentIndexesChanged,
        this, &ComponentSelectionPagePrivate::fetchRepositoryCategories);
}

// Attaches the model for the run mode and lays out the columns. It can be called repeatedly: the
// selection handler is disconnected at the start and connected again at the end, so
// currentSelectedChanged does not run twice for one change.
void ComponentSelectionPagePrivate::updateTreeView()
{
    m_checkDefault->setEnabled(m_core->isInstaller() || m_core->isPackageManager());
    // A view that has not been given a model yet has no selection model.
    if (QItemSelectionModel *selection = m_treeView->selectionModel()) {
        disconnect(selection, &QItemSelectionModel::currentChanged,
            this, &ComponentSelectionPagePrivate::currentSelectedChanged);
    }

    m_currentModel = m_core->isUpdater() ? m_updaterModel : m_allModel;
    m_proxyModel->setSourceModel(m_currentModel);
    m_treeView->setModel(m_proxyModel);
    // Comes after both setModel calls, because the expansion maps rows of m_currentModel through
    // the proxy to the view.
    expandDefault();

    const bool actionColumnVisible = m_core->settings().installActionColumnVisible();
    if (!actionColumnVisible)
        m_treeView->hideColumn(ComponentModel::ActionColumn);

    QHeaderView *header = m_treeView->header();
    header->setSectionResizeMode(ComponentModel::NameColumn, QHeaderView::ResizeToContents);
    if (m_core->isInstaller()) {
        m_treeView->setHeaderHidden(true);
        // An installer shows neither the header nor the columns from InstalledVersionColumn to the
        // last one.
        for (int column = ComponentModel::InstalledVersionColumn; column < m_currentModel->columnCount(); ++column)
            m_treeView->hideColumn(column);
        // Here the name column takes the spare width, so the last section must not stretch as
        // well.
        if (actionColumnVisible) {
            header->setStretchLastSection(false);
            header->setSectionResizeMode(ComponentModel::NameColumn, QHeaderView::Stretch);
            header->setSectionResizeMode(ComponentModel::ActionColumn, QHeaderView::ResizeToContents);
        }
    } else {
        header->setStretchLastSection(true);
        // Interactive replaces the ResizeToContents set above, so the user can drag these columns;
        // the loop below gives them a fitting starting width.
        if (actionColumnVisible) {
            header->setSectionResizeMode(ComponentModel::NameColumn, QHeaderView::Interactive);
            header->setSectionResizeMode(ComponentModel::ActionColumn, QHeaderView::Interactive);
        }
        for (int column = 0; column < m_currentModel->columnCount(); ++column)
            m_treeView->resizeColumnToContents(column);
    }

    // The name and the version columns show whole; the wizard makes room.
    const QAbstractItemView *view = m_treeView;
    int columnsWidth = 0;
    for (int column = ComponentModel::NameColumn; column <= ComponentModel::NewVersionColumn; ++column) {
        if (m_treeView->isColumnHidden(column))
            continue;
        // The call goes through the QAbstractItemView pointer because QTreeView overrides
        // sizeHintForColumn as protected. The wider of cells and header counts: cells of 180 under
        // a heading of 90 add 180. A hidden header counts as 0.
        columnsWidth += qMax(view->sizeHintForColumn(column),
            header->isHidden() ? 0 : header->sectionSizeHint(column));
    }
    // Frame and scroll bar come on top, or they would cover part of the columns. Columns of 300
    // with a frame width of 1 and a scroll bar of 15 give 300 + 2 + 15 = 317.
    m_treeView->setMinimumWidth(columnsWidth + 2 * m_treeView->frameWidth()
        + m_treeView->verticalScrollBar()->sizeHint().width());

    // One top-level row with children is enough to show the expand markers, so the search stops
    // there. A flat list is shown without them.
    bool hasChildren = false;
    for (int row = 0; row < m_currentModel->rowCount() && !hasChildren; ++row)
        hasChildren = m_currentModel->hasChildren(m_currentModel->index(row, 0));
    m_treeView->setRootIsDecorated(hasChildren);

    // Connected before the current index is set, so that moving to the first row already fills the
    // description.
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged,
        this, &ComponentSelectionPagePrivate::currentSelectedChanged);
    m_treeView->setCurrentIndex(m_proxyModel->index(0, 0));
}

// Opens the first top-level row and the components that ask for it. Other rows are left as they
// are, so a caller wanting a fresh start has to collapse the tree first.
void ComponentSelectionPagePrivate::expandDefault()
{
    m_treeView->expand(m_proxyModel->index(0, 0));
    const QList<Component *> components = m_core->components(PackageManagerCore::RootItems
        | PackageManagerCore::DescendantItems | PackageManagerCore::UpdaterDependencyItems
        | PackageManagerCore::ReplacementItems);
    for (const Component *component : components) {
        // For text, QVariant::toBool gives false for an empty string, "0" and "false", and true
        // for other text.
        if (QVariant(component->value(QStringLiteral("ExpandedByDefault"))).toBool()) {
            // A row that the search has filtered out maps to an invalid index, which expand
            // ignores.
            const QModelIndex index = m_currentModel->indexFromComponentName(component->treeName());
            m_treeView->expand(m_proxyModel->mapFromSource(index));
        }
    }
}

// Filters first and then collapses the whole tree, so the rows opened afterwards depend on the new
// text and not on the previous search.
void ComponentSelectionPagePrivate::setSearchPattern(const QString &text)
{
    m_proxyModel->setFilterWildcard(text);
    m_treeView->collapseAll();
    if (text.isEmpty()) {
        // Collapsing has closed the branch of the current row. Walking from it up to the root
        // opens that branch again, so the scrollTo below can bring the row into view.
        for (QModelIndex index = m_treeView->currentIndex(); index.isValid(); index = index.parent())
            m_treeView->expand(index);
        expandDefault();
        m_treeView->scrollTo(m_treeView->currentIndex(), QAbstractItemView::EnsureVisible);
        m_searchLineEdit->addAction(m_searchAction, QLineEdit::TrailingPosition);
    } else {
        // With text in the field the clear button is shown at the trailing end, so the search icon
        // gives up its place.
        expandSearchResults();
        m_searchLineEdit->removeAction(m_searchAction);
    }
}

// Opens the ancestors of the direct hits but not the hits themselves. The resize modes are
// suspended meanwhile, since columns sized to their contents would be measured again as rows open.
void ComponentSelectionPagePrivate::expandSearchResults()
{
    storeHeaderResizeModes();
    const QModelIndexList hits = m_proxyModel->directlyAcceptedIndexes();
    for (const QModelIndex &hit : hits) {
        if (!hit.isValid())
            continue;
        // An ancestor that is already open ends the walk. After collapseAll it was opened by an
        // earlier hit, whose walk went on to the root: for hits x and y under A/B, x opens B and
        // A, and y stops at B.
        for (QModelIndex parent = hit.parent(); parent.isValid() && !m_treeView->isExpanded(parent);
                parent = parent.parent()) {
            m_treeView->expand(parent);
        }
    }
    restoreHeaderResizeModes();
}

// Must be paired with restoreHeaderResizeModes. A second call in between would save the Fixed
// modes set here and lose the real ones.
void ComponentSelectionPagePrivate::storeHeaderResizeModes()
{
    QHeaderView *header = m_treeView->header();
    m_headerStretchLastSection = header->stretchLastSection();
    for (int section = 0; section <= ComponentModel::UncompressedSizeColumn; ++section)
        m_headerResizeModes.insert(section, header->sectionResizeMode(section));
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
}

void ComponentSelectionPagePrivate::restoreHeaderResizeModes()
{
    QHeaderView *header = m_treeView->header();
    header->setStretchLastSection(m_headerStretchLastSection);
    // Covers the same sections as the store loop, so the Interactive fallback matters only for a
    // section that was not saved.
    for (int section = 0; section <= ComponentModel::UncompressedSizeColumn; ++section)
        header->setSectionResizeMode(section, m_headerResizeModes.value(section, QHeaderView::Interactive));
}

// Reads the description from the tool tip of the name column, whichever column is current: a
// current cell in column 2 of row 4 leads to the name cell of row 4. An invalid index leaves the
// previous text in place.
void ComponentSelectionPagePrivate::currentSelectedChanged(const QModelIndex &current)
{
    if (!current.isValid())
        return;
    const QModelIndex nameIndex = m_proxyModel->index(current.row(), ComponentModel::NameColumn, current.parent());
    m_descriptionLabel->setText(m_proxyModel->data(nameIndex, Qt::ToolTipRole).toString());
}

// Runs after a change in either model. It recalculates first, then updates the page's modified
// state, the three selection labels, the description and the required space.
void ComponentSelectionPagePrivate::onModelStateChanged(ComponentModel::ModelState state)
{
    // With -1 every flag bit is set, so the flag tests below would all succeed. This branch
    // disables the three labels and leaves the last calculation result untouched.
    if (int(state) == -1) {
        m_checkAll->setEnabled(false);
        m_uncheckAll->setEnabled(false);
        m_checkDefault->setEnabled(false);
        return;
    }

    // Stored before setModified is called, so code reached from there can already read the new
    // result through componentsResolved.
    m_componentsResolved = m_core->recalculateAllComponents();
    if (!m_componentsResolved) {
        // An installation error takes precedence, and the uninstallation error is used when there
        // is none. After the dialog the method carries on, so the labels and space text still
        // match the selection.
        QString error = m_core->componentsToInstallError();
        if (error.isEmpty())
            error = m_core->componentsToUninstallError();
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("CalculateComponentsError"), tr("Error"), error, QMessageBox::Ok);
    }

    const bool defaultSelection = state.testFlag(ComponentModel::ModelStateFlag::DefaultSelection);
    q->setModified(!defaultSelection);

    // Works on a copy so that the extra flag affects just the labels. If the checked components
    // are exactly those that cannot be unchecked, None has nothing left to do: with two such
    // components checked it is disabled, and checking a third enables it. noForceInstallation
    // skips this shortcut.
    ComponentModel::ModelState flags = state;
    if (!PackageManagerCore::noForceInstallation()
            && m_currentModel->checked() == m_currentModel->uncheckable()) {
        flags |= ComponentModel::ModelStateFlag::AllUnchecked;
    }
    // A label is disabled when the selection is already in the state it would produce.
    m_checkAll->setEnabled(!flags.testFlag(ComponentModel::ModelStateFlag::AllChecked));
    m_uncheckAll->setEnabled(!flags.testFlag(ComponentModel::ModelStateFlag::AllUnchecked));
    m_checkDefault->setEnabled(!defaultSelection);

    // The current row has not moved, so currentChanged does not fire; its tool tip is read again
    // here in case the new state altered it.
    if (QItemSelectionModel *selection = m_treeView->selectionModel())
        currentSelectedChanged(selection->currentIndex());
    m_spaceWidget->updateSpaceRequiredText();
}

// Changes just the model on show. The labels and the space text are updated in
// onModelStateChanged, not here.
void ComponentSelectionPagePrivate::selectAll()
{
    m_currentModel->setCheckedState(ComponentModel::ModelStateFlag::AllChecked);
}

void ComponentSelectionPagePrivate::deselectAll()
{
    m_currentModel->setCheckedState(ComponentModel::ModelStateFlag::AllUnchecked);
}

void ComponentSelectionPagePrivate::selectDefault()
{
    m_currentModel->setCheckedState(ComponentModel::ModelStateFlag::DefaultSelection);
}

// The offline mode has to be set before the click, because click() runs the wizard's handling of
// Next at once. On a page outside a wizard just the mode is set.
void ComponentSelectionPagePrivate::createOfflineButtonClicked()
{
    m_core->setOfflineGenerator();
    if (QWizard *gui = q->wizard())
        gui->button(QWizard::NextButton)->click();
}

// True brings up the progress view and locks Next, Back and the browse button, so the user cannot
// leave the page or start another fetch from it meanwhile.
void ComponentSelectionPagePrivate::updateWidgetVisibility(bool show)
{
    m_stackedLayout->setCurrentIndex(show ? 1 : 0);
    m_dvkzPushButton->setEnabled(!show);
    setAdvancedTitleVisibility();
    if (show) {
        if (QWizard *gui = q->wizard()) {
            gui->button(QWizard::NextButton)->setEnabled(false);
            gui->button(QWizard::BackButton)->setEnabled(false);
        }
    }
    // repaint draws at once, whereas update would wait for the event loop, and the callers go
    // straight on to a fetch.
    q->repaint();
}

// Has the same effect as updateWidgetVisibility(false) and ends a fetch whether it succeeded or
// failed.
void ComponentSelectionPagePrivate::showMainView()
{
    m_stackedLayout->setCurrentIndex(0);
    m_dvkzPushButton->setEnabled(true);
    setAdvancedTitleVisibility();
    q->repaint();
}

// Applies the check marks of the category box and fetches the package tree again. It needs the box
// from showRepositoryCategories, whose signal triggers it.
void ComponentSelectionPagePrivate::fetchRepositoryCategories()
{
    updateWidgetVisibility(true);
    const QStringList checked = m_categoryComboBox->checkedItems();
    for (const QString &name : checked)
        m_core->enableRepositoryCategory(name, true);
    // Unchecked categories are passed on too, so one enabled by an earlier fetch is switched off
    // before the next.
    const QStringList unchecked = m_categoryComboBox->uncheckedItems();
    for (const QString &name : unchecked)
        m_core->enableRepositoryCategory(name, false);

    // A failure is reported but does not end the method, so the page returns from the progress
    // view in either case.
    if (!m_core->fetchRemotePackagesTree()) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("FailToFetchPackages"), tr("Error"), m_core->error(), QMessageBox::Ok);
    }
    showMainView();
    // Opens the rows that suit the search field: the hits while it holds text, otherwise the
    // default branches.
    if (!m_searchLineEdit->text().isEmpty())
        expandSearchResults();
    else
        expandDefault();
}

void ComponentSelectionPagePrivate::dvkzButtonClicked()
{
    const QStringList files = QFileDialog::getOpenFileNames(nullptr, ComponentSelectionPage::tr("Open File"),
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
        QStringLiteral("DVKZ or 7z Files (*.dvkz *.7z)"));
    // A cancelled dialog yields an empty list, which is passed on as well. The fetch starts just
    // when the core returns true.
    if (m_core->addDvkzRepositories(files)) {
        updateWidgetVisibility(true);
        if (!m_core->fetchCompressedPackagesTree()) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("FailToFetchPackages"), tr("Error"), m_core->error(), QMessageBox::Ok);
        }
    }
    showMainView();
}

void ComponentSelectionPagePrivate::onProgressChanged(int progress)
{
    m_progressBar->setValue(progress);
}

// Sets the maximum against which onProgressChanged is measured: with a total of 250, a progress of
// 50 fills a fifth of the bar. A total of 0 turns it back into a busy indicator.
void ComponentSelectionPagePrivate::setTotalProgress(int totalProgress)
{
    m_progressBar->setRange(0, totalProgress);
}

// The core can send messages while another page is current, so the text is taken over just when
// the current page has this object name. Renaming the page without changing the literal would
// silence the label.
void ComponentSelectionPagePrivate::setMessage(const QString &msg)
{
    QWizard *gui = q->wizard();
    if (gui && gui->currentPage()
            && gui->currentPage()->objectName() == QLatin1String("ComponentSelectionPage")) {
        m_progressLabel->setText(msg);
    }
}

} // namespace Karvo
