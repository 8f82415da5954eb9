/*
 * Holds the widgets of the start page and four flags that last between visits to it. The private
 * slots feed the radio buttons into switchMode(), while the public ones take progress, messages
 * and network changes. The show and enable helpers arrange the same widgets for waiting, choosing
 * or neither.
 */
#ifndef KARVO_INTRODUCTIONPAGE_H
#define KARVO_INTRODUCTIONPAGE_H

#include "packagemanagerpage.h"

QT_BEGIN_NAMESPACE
class QLabel;
class QProgressBar;
class QRadioButton;
QT_END_NAMESPACE

namespace Karvo {

class PackageManagerCore;
class PackageManagerGui;

// The first page: greets an installer and fetches the repositories'
// metadata, or offers a maintenance tool its three actions.
class IntroductionPage : public PackageManagerPage
{
    Q_OBJECT

public:
    explicit IntroductionPage(PackageManagerCore *core);

    void setText(const QString &text);
    void resetFetchedState();

    void initializePage() override;
    bool validatePage() override;
    int nextId() const override;
    void entering() override;
    void leaving() override;

Q_SIGNALS:
    void packageManagerCoreTypeChanged();

public Q_SLOTS:
    void onCoreNetworkSettingsChanged();
    void setMessage(const QString &msg);
    void onProgressChanged(int progress);
    void setTotalProgress(int totalProgress);
    // Has to stay a slot or be invokable, because validatePage() also calls it by name through a
    // queued invokeMethod().
    void setErrorMessage(const QString &error);

private Q_SLOTS:
    void setUpdater(bool value);
    void setUninstaller(bool value);
    void setPackageManager(bool value);

private:
    void switchMode(bool value, void (PackageManagerCore::*setter)());
    void setSettingsButtonEnabled(bool enabled);
    PackageManagerGui *gui() const;
    QString fetchError() const;

    void showAll();
    void hideAll();
    void showWidgets(bool show);
    void showMetaInfoUpdate();
    void showMaintenanceTools();
    void setMaintenanceToolsEnabled(bool enable);
    void setMaintainerToolsEnabled(bool enable);

    bool m_updatesFetched = false;
    bool m_allPackagesFetched = false;
    // Set when the core demands an update first; makes entering() disable the package manager
    // button until resetFetchedState().
    bool m_forceUpdate = false;
    // While true, adding and updating stay disabled and only removal can be chosen.
    bool m_noValidRepository = false;

    QLabel *m_label;
    QLabel *m_msgLabel;
    QLabel *m_errorLabel;
    QProgressBar *m_progressBar;
    QRadioButton *m_packageManager;
    QRadioButton *m_updateComponents;
    QRadioButton *m_removeAllComponents;
};

} // namespace Karvo

#endif // KARVO_INTRODUCTIONPAGE_H
