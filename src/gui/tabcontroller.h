#ifndef TABCONTROLLER_H
#define TABCONTROLLER_H

#include <QObject>

namespace Karvo {
class PackageManagerCore;
class PackageManagerGui;
class Settings;
}

// Owns the wizard of a graphical run: loads the control script once, starts
// the wizard and starts it over when asked to.
class TabController : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TabController)

public:
    explicit TabController(QObject *parent = nullptr);
    ~TabController() override;

    void setGui(Karvo::PackageManagerGui *gui);
    void setManager(Karvo::PackageManagerCore *core);
    void setControlScript(const QString &script);

public Q_SLOTS:
    int init();

private Q_SLOTS:
    void restartWizard();
    void onSettingsButtonClicked();
    void onAboutApplicationClicked();
    void onClearCacheClicked();
    void onCurrentIdChanged(int newId);
    void onNetworkSettingsChanged(const Karvo::Settings &settings);

private:
    class Private;
    Private *const d;
};

#endif // TABCONTROLLER_H
