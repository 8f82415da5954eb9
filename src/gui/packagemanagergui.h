/*
 * Declares the abstract wizard window through which the core, the control script and the user
 * steer the pages. Page, widget and warning requests arrive at the protected slots, while signals
 * report what happened in the window, such as a page change or an interruption. Pages reach back
 * into it for the page list, default button texts and the finished page. The state sits partly
 * behind a private class and partly in the raw core pointer that derived windows read through an
 * accessor.
 */
#ifndef KARVO_PACKAGEMANAGERGUI_H
#define KARVO_PACKAGEMANAGERGUI_H

#include <core/packagemanagercore.h>

#include <QWizard>

#include <memory>

QT_BEGIN_NAMESPACE
class QListWidget;
QT_END_NAMESPACE

namespace Karvo {

class Component;
class PackageManagerPage;

// The wizard window of a graphical run, shared by the installer and the
// maintenance tool: the page sets derive from it and add the pages.
class PackageManagerGui : public QWizard
{
    Q_OBJECT

public:
    explicit PackageManagerGui(PackageManagerCore *core, QWidget *parent = nullptr);
    // Pure virtual, so the class cannot be created on its own. It still needs a body, because the
    // destructor of a derived class calls it.
    ~PackageManagerGui() override = 0;

    void loadControlScript(const QString &scriptPath);
    void callControlScriptMethod(const QString &methodName);

    QWidget *pageById(int id) const;
    QWidget *pageByObjectName(const QString &name) const;
    QWidget *currentPageWidget() const;
    QWidget *pageWidgetByObjectName(const QString &name) const;

    // The perform-installation page asks for these texts to label its commit button after a run
    // and again when it is left.
    QString defaultButtonText(int button) const;
    void clickButton(int button, int delay = 0);
    void clickButton(const QString &objectName, int delay = 0) const;
    bool isButtonEnabled(int button);
    void setWizardPageButtonText(int pageId, int button, const QString &text);

    void showSettingsButton(bool show);
    void requestSettingsButtonByInstaller(bool request);
    void setSettingsButtonEnabled(bool enabled);

    void updateButtonLayout();
    static QWizard::WizardStyle getStyle(const QString &name);

    void setSilent(bool silent);
    bool isSilent() const;

    static void setTextItems(QObject *object, const QStringList &items);

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();
    void aboutApplicationClicked();
    void currentPageChanged(int oldId, int newId);

public Q_SLOTS:
    void cancelButtonClicked();
    // Replaces the dialog's own slot, so the Escape key ends up here as well as a direct call.
    void reject() override;
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);
    void setMaxSize();
    // Each page connects its showOnPageListChanged signal to this slot, so it can run at any time
    // after a page is built.
    void updatePageListWidget();

protected Q_SLOTS:
    void wizardPageInsertionRequested(QWidget *widget, Karvo::PackageManagerCore::WizardPage page);
    void wizardPageRemovalRequested(QWidget *widget);
    void wizardWidgetInsertionRequested(QWidget *widget, Karvo::PackageManagerCore::WizardPage page,
        int position);
    void wizardWidgetRemovalRequested(QWidget *widget);
    void wizardPageWarningInsertionRequested(const QString &message,
        Karvo::PackageManagerCore::WizardPage page, const QString &id, int position);
    void wizardPageWarningRemovalRequested(const QString &id);
    void wizardPageVisibilityChangeRequested(bool visible, int page);
    void setValidatorForCustomPageRequested(Karvo::Component *component, const QString &name,
        const QString &callbackName);
    void setAutomatedPageSwitchEnabled(bool request);

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

    PackageManagerCore *packageManagerCore() const { return m_core; }
    void executeControlScript(int pageId);

private Q_SLOTS:
    void onLanguageChanged();
    void onCustomButtonClicked(int which);
    void dependsOnLocalInstallerBinary();
    void onCurrentIdChanged(int newId);

private:
    class Private;
    // Private is incomplete here, so the destructor has to be defined where Private is complete;
    // otherwise the unique_ptr could not delete it.
    std::unique_ptr<Private> const d;
    PackageManagerCore *m_core;
    QListWidget *m_pageListWidget = nullptr;
};

} // namespace Karvo

#endif // KARVO_PACKAGEMANAGERGUI_H
