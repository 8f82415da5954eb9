#ifndef KARVO_PERFORMINSTALLATIONPAGE_H
#define KARVO_PERFORMINSTALLATIONPAGE_H

#include "packagemanagerpage.h"

#include <QTimer>

namespace Karvo {

class PerformInstallationForm;

// The page on which the run happens: starts the core's job of the current
// mode and shows its progress, details and the product images.
class PerformInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(PerformInstallationPage)

public:
    explicit PerformInstallationPage(PackageManagerCore *core);
    ~PerformInstallationPage() override;

    bool isInterruptible() const override;
    void entering() override;
    void leaving() override;

    bool isAutoSwitching() const;

Q_SIGNALS:
    void setAutomatedPageSwitchEnabled(bool request);

public Q_SLOTS:
    void setTitleMessage(const QString &title);
    void changeCurrentImage();

private Q_SLOTS:
    void installationStarted();
    void installationFinished();
    void uninstallationStarted();
    void uninstallationFinished();
    void toggleDetailsWereChanged();
    void updatePageListTitle();

private:
    void setCancelButtonEnabled(bool enabled);

    PerformInstallationForm *m_performInstallationForm;
    QTimer m_imageChangeTimer;
    QString m_currentImage;
    bool m_runFinished = false;
};

} // namespace Karvo

#endif // KARVO_PERFORMINSTALLATIONPAGE_H
