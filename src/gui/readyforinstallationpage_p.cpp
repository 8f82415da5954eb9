/*
 * Fills the summary form for the current mode and decides whether the run may start. Each visit
 * goes through entering(), which hides all sections, lets the branch of the mode show what it
 * needs, and then recalculates the components and checks the disk space. The proxy models and the
 * space widget are created on first need and reused later. A section is visible only while its
 * filtered model has rows.
 */
#include "readyforinstallationpage_p.h"

#include "readyforinstallationpage.h"
#include "spacewidget.h"
#include "treeitemdelegate.h"
#include "ui_componentsummaryform.h"

#include <common/globals.h>
#include <components/componentmodel.h>
#include <components/componentselectedproxymodel.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>

#include <QDir>
#include <QFontInfo>
#include <QHeaderView>

namespace Karvo {

ReadyForInstallationPagePrivate::ReadyForInstallationPagePrivate(ReadyForInstallationPage *page,
        PackageManagerCore *core)
    : m_ui(new Ui_ComponentSummaryForm)
    , m_page(page)
    , m_core(core)
{
    // The form is set up on the page itself, so its widgets become children of the page and not of
    // this object.
    m_ui->setupUi(m_page);
    m_ui->UninstallComponentsWidget->hide();
    m_ui->InstallComponentsWidget->hide();
    initializeTitleLabel(m_ui->InstallMsgLabel);
    initializeTitleLabel(m_ui->UninstallMsgLabel);
    // While the page list is shown, only the left margin is dropped; -1 leaves a margin to the
    // style's default.
    if (m_core->settings().wizardShowPageList())
        m_ui->mainVLayout->setContentsMargins(0, -1, -1, -1);
}

ReadyForInstallationPagePrivate::~ReadyForInstallationPagePrivate()
{
    delete m_ui;
}

bool ReadyForInstallationPagePrivate::entering()
{
    // The mode can differ from the last visit, so everything is hidden first. Otherwise the
    // uninstall tree of a package manager visit would still be there in updater mode.
    m_ui->RemoveAllMsgLabel->hide();
    m_ui->UninstallComponentsWidget->hide();
    m_ui->InstallComponentsWidget->hide();

    QString buttonText;
    if (m_core->isUpdater()) {
        initializeInstallTree(tr("You are updating"));
        buttonText = tr("U&pdate");
    } else if (m_core->isPackageManager()) {
        // This is the one mode that can both add and remove components, so it fills both trees.
        initializeInstallTree(tr("You are installing"));
        initializeUninstallTree();
        buttonText = tr("U&pdate");
    } else if (m_core->isUninstaller()) {
        initializeUninstaller();
        buttonText = tr("U&ninstall");
    } else if (m_core->isOfflineGenerator()) {
        initializeInstallTree(tr("You are including following packages"));
        buttonText = tr("Create Offline Installer");
    } else {
        initializeInstallTree(tr("You are installing"));
        buttonText = tr("&Install");
    }
    m_page->setButtonText(QWizard::CommitButton, buttonText);

    // Removal needs neither resolved components nor free space, so the page is complete at once.
    if (m_core->isUninstaller()) {
        showSpaceWidget(false);
        return true;
    }

    const bool componentsResolved = m_core->recalculateAllComponents();
    qCDebug(lcInstallerInstallLog).noquote() << htmlToString(m_core->componentResolveReasons());
    showSpaceWidget(true);
    // The space is checked even if the components could not be resolved; the page is complete only
    // when both succeed.
    const bool spaceAvailable = m_core->checkAvailableSpace();
    return componentsResolved && spaceAvailable;
}

void ReadyForInstallationPagePrivate::initializeTitleLabel(QLabel *label)
{
    QFont font = label->font();
    // A font set in points reports a pixel size of -1, so the size really used is asked from
    // QFontInfo. A label drawn at 13 pixels gets 16.
    font.setPixelSize(QFontInfo(font).pixelSize() + 3);
    label->setFont(font);
}

static ComponentModel *sourceModel(const PackageManagerCore *core)
{
    return core->isUpdater() ? core->updaterComponentModel() : core->defaultComponentModel();
}

void ReadyForInstallationPagePrivate::initializeInstallTree(const QString &title)
{
    m_ui->InstallMsgLabel->setText(title);
    // The first visit creates the proxy and sets up the view. Later visits set the source again,
    // because the updater and the other modes use different component models.
    if (!m_installProxyModel) {
        m_installProxyModel = new ComponentSelectedProxyModel(m_core, ComponentsToInstall, this);
        initializeTree(m_installProxyModel, m_ui->InstallComponentsTreeview, m_ui->InstallComponentsWidget);
        return;
    }
    m_installProxyModel->setSourceModel(sourceModel(m_core));
    updateView(m_installProxyModel, m_ui->InstallComponentsTreeview, m_ui->InstallComponentsWidget);
}

void ReadyForInstallationPagePrivate::initializeUninstallTree()
{
    // Only package manager mode comes here, where sourceModel() picks the default model, so a
    // later visit filters again without setting the source.
    if (!m_uninstallProxyModel) {
        m_uninstallProxyModel = new ComponentSelectedProxyModel(m_core, ComponentsToUninstall, this);
        initializeTree(m_uninstallProxyModel, m_ui->UninstallComponentsTreeview,
            m_ui->UninstallComponentsWidget);
        return;
    }
    updateView(m_uninstallProxyModel, m_ui->UninstallComponentsTreeview, m_ui->UninstallComponentsWidget);
}

void ReadyForInstallationPagePrivate::initializeUninstaller()
{
    m_ui->RemoveAllMsgLabel->show();
    const QString targetDir = QDir::toNativeSeparators(QDir(m_core->value(QStringLiteral("TargetDir")))
        .absolutePath());
    // The text is markup, so the product name and the path are escaped. Passing both to one arg()
    // call keeps a "%2" inside the name from being replaced by the path.
    m_ui->RemoveAllMsgLabel->setText(tr("All required information is now available to begin removing "
        "%1 from your computer.<br><font color=\"red\">The program directory %2 will be deleted "
        "completely</font>, including all content in that directory!")
        .arg(m_page->productName().toHtmlEscaped(), targetDir.toHtmlEscaped()));
}

void ReadyForInstallationPagePrivate::showSpaceWidget(bool show)
{
    // Hiding is a no-op before the widget exists, so a pure uninstaller run never creates it.
    if (!show) {
        if (m_spaceWidget)
            m_spaceWidget->hide();
        return;
    }
    if (m_spaceWidget) {
        m_spaceWidget->show();
        m_spaceWidget->updateSpaceRequiredText();
        return;
    }
    m_spaceWidget = new SpaceWidget(m_core, true);
    // The widget is made without a parent; adding it to the layout gives it one, which then owns
    // it.
    m_ui->mainVLayout->addWidget(m_spaceWidget);
}

void ReadyForInstallationPagePrivate::initializeTree(QSortFilterProxyModel *model, QTreeView *view,
        QWidget *section)
{
    // The model has to be in place before decorateTreeView(), because the resize mode of column 0
    // can only be set once the header has that section. The section widget was hidden by
    // entering(), so an empty model needs no action here.
    model->setSourceModel(sourceModel(m_core));
    view->setModel(model);
    if (model->rowCount() > 0)
        section->show();
    decorateTreeView(view);
    adjustTreeWidgetHeight(view);
}

void ReadyForInstallationPagePrivate::decorateTreeView(QTreeView *view)
{
    view->setHeaderHidden(true);
    view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    view->header()->setStretchLastSection(false);
    for (int column = ComponentModel::ActionColumn; column <= ComponentModel::ReleaseDateColumn; ++column)
        view->hideColumn(column);
    // Without indentation and root decoration the tree looks like a flat list with no branch
    // arrows, so it is expanded for the user.
    view->setIndentation(0);
    view->setRootIsDecorated(false);
    view->expandAll();
    // A view does not take ownership of its delegate, so this object is the parent.
    view->setItemDelegate(new TreeItemDelegate(this));
}

// Sums the heights of all rows below the parent, depth first. A row inside a collapsed parent has
// an empty rectangle and adds 0, so the view must be expanded before. A group of 20 pixels with
// three children of 20 gives 80.
static int rowsHeight(const QTreeView *view, const QModelIndex &parent)
{
    int height = 0;
    const QAbstractItemModel *model = view->model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        height += view->visualRect(index).height() + rowsHeight(view, index);
    }
    return height;
}

void ReadyForInstallationPagePrivate::adjustTreeWidgetHeight(QTreeView *view)
{
    view->setFixedHeight(view->header()->height() + rowsHeight(view, QModelIndex()));
}

void ReadyForInstallationPagePrivate::updateView(QSortFilterProxyModel *model, QTreeView *view,
        QWidget *section)
{
    // Makes the proxy filter again even if its source has not signalled a change.
    model->invalidate();
    if (model->rowCount() > 0) {
        section->show();
        // Rows that the filter lets in again start collapsed and would be missing from the height,
        // so expanding comes first.
        view->expandAll();
        adjustTreeWidgetHeight(view);
    } else {
        section->hide();
    }
}

} // namespace Karvo
