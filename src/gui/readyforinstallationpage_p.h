#ifndef KARVO_READYFORINSTALLATIONPAGE_P_H
#define KARVO_READYFORINSTALLATIONPAGE_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include <QObject>

QT_BEGIN_NAMESPACE
class QLabel;
class QSortFilterProxyModel;
class QTreeView;
class QWidget;
QT_END_NAMESPACE

class Ui_ComponentSummaryForm;

namespace Karvo {

class ComponentSelectedProxyModel;
class PackageManagerCore;
class ReadyForInstallationPage;
class SpaceWidget;

// The summary of the ready page: the component trees or the removal text,
// the recalculation and the space verdict.
class ReadyForInstallationPagePrivate : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadyForInstallationPagePrivate)

public:
    ReadyForInstallationPagePrivate(ReadyForInstallationPage *page, PackageManagerCore *core);
    ~ReadyForInstallationPagePrivate() override;

    bool entering();
    void initializeTitleLabel(QLabel *label);
    void initializeInstallTree(const QString &title);
    void initializeUninstallTree();
    void initializeUninstaller();
    void showSpaceWidget(bool show);
    void initializeTree(QSortFilterProxyModel *model, QTreeView *view, QWidget *section);
    void decorateTreeView(QTreeView *view);
    void adjustTreeWidgetHeight(QTreeView *view);
    void updateView(QSortFilterProxyModel *model, QTreeView *view, QWidget *section);

private:
    Ui_ComponentSummaryForm *m_ui;
    ReadyForInstallationPage *m_page;
    PackageManagerCore *m_core;
    SpaceWidget *m_spaceWidget = nullptr;
    ComponentSelectedProxyModel *m_installProxyModel = nullptr;
    ComponentSelectedProxyModel *m_uninstallProxyModel = nullptr;
};

} // namespace Karvo

#endif // KARVO_READYFORINSTALLATIONPAGE_P_H
