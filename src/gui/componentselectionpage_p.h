/*
 * Keeps the page's widgets and logic out of its public header, which needs just a forward
 * declaration. Besides the widgets it holds the two models with a pointer to the one on show, the
 * result of the last recalculation, and header settings saved while search results are expanded.
 * Being a QObject, it can receive signals from the widgets, the models and the core, and Qt drops
 * those connections when it is destroyed.
 */
#ifndef KARVO_COMPONENTSELECTIONPAGE_P_H
#define KARVO_COMPONENTSELECTIONPAGE_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include <components/componentmodel.h>

#include <QHash>
#include <QHeaderView>
#include <QObject>

QT_BEGIN_NAMESPACE
class QAction;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QTreeView;
class QVBoxLayout;
QT_END_NAMESPACE

namespace Karvo {

class CategoryComboBox;
class ClickableLabel;
class ComponentSelectionPage;
class ComponentSortFilterProxyModel;
class PackageManagerCore;
class SpaceWidget;

// The body of the component selection page: the tree with its search, the
// description, the category box, the extra buttons and the progress view
// shown while the metadata are fetched again.
class ComponentSelectionPagePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectionPagePrivate)

public:
    ComponentSelectionPagePrivate(ComponentSelectionPage *page, PackageManagerCore *core);
    ~ComponentSelectionPagePrivate() override;

    void setAllowCreateOfflineInstaller(bool allow);
    void showCompressedRepositoryButton();
    void hideCompressedRepositoryButton();
    void showCreateOfflineInstallerButton(bool show);
    void setAdvancedTitleVisibility();
    void showRepositoryCategories();
    void updateTreeView();
    bool componentsResolved() const;

public Q_SLOTS:
    void currentSelectedChanged(const QModelIndex &current);
    void selectAll();
    void deselectAll();
    void updateWidgetVisibility(bool show);
    void fetchRepositoryCategories();
    void createOfflineButtonClicked();
    void dvkzButtonClicked();
    void onProgressChanged(int progress);
    void setMessage(const QString &msg);
    void setTotalProgress(int totalProgress);
    void selectDefault();
    // The type is written in full to match the name registered in the constructor.
    void onModelStateChanged(Karvo::ComponentModel::ModelState state);
    void setSearchPattern(const QString &text);

private:
    void expandDefault();
    void expandSearchResults();
    void storeHeaderResizeModes();
    void restoreHeaderResizeModes();
    void showMainView();

    friend class ComponentSelectionPage;

    // Neither the page nor the core is deleted here; both have to outlive their use by this
    // object.
    ComponentSelectionPage *q;
    PackageManagerCore *m_core;
    QTreeView *m_treeView;
    QLabel *m_descriptionLabel;
    QPushButton *m_createOfflinePushButton;
    QPushButton *m_dvkzPushButton;
    QLabel *m_progressLabel;
    QProgressBar *m_progressBar;
    QGridLayout *m_mainGLayout;
    QHBoxLayout *m_checkStateButtonsLayout;
    QVBoxLayout *m_rightSideVLayout;
    bool m_allowCreateOfflineInstaller = false;
    // Must stay declared before m_currentModel, which is initialized from it, as members are
    // initialized in declaration order.
    ComponentModel *m_allModel;
    ComponentModel *m_updaterModel;
    ComponentModel *m_currentModel;
    QStackedLayout *m_stackedLayout;
    ComponentSortFilterProxyModel *m_proxyModel;
    QLineEdit *m_searchLineEdit;
    bool m_componentsResolved = false;
    // Null until showRepositoryCategories builds the box, which is how that method knows to do so
    // once.
    CategoryComboBox *m_categoryComboBox = nullptr;
    ClickableLabel *m_checkAll;
    ClickableLabel *m_uncheckAll;
    ClickableLabel *m_checkDefault;
    QLabel *m_labelAdvanced;
    SpaceWidget *m_spaceWidget;
    QAction *m_searchAction;
    // This and the hash below are meaningful just between storeHeaderResizeModes and
    // restoreHeaderResizeModes.
    bool m_headerStretchLastSection = false;
    QHash<int, QHeaderView::ResizeMode> m_headerResizeModes;
};

} // namespace Karvo

#endif // KARVO_COMPONENTSELECTIONPAGE_P_H
