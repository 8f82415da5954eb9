/*
 * Declares the object through which scripts drive the wizard: functions for pages, buttons and
 * object searches, signals repeated from the wizard, and slots that close or change it. The wizard
 * arrives after construction through a setter and may change later.
 */
#ifndef KARVO_GUIPROXY_H
#define KARVO_GUIPROXY_H

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace Karvo {

class PackageManagerGui;
class ScriptEngine;

// The script object "gui": the wizard as scripts see it. Without a wizard
// every wizard function is inert.
class GuiProxy : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(GuiProxy)

public:
    GuiProxy(ScriptEngine *engine, QObject *parent);

    // May be called again with another wizard or with null; the signal connections move along.
    void setPackageManagerGui(PackageManagerGui *gui);

    Q_INVOKABLE QJSValue pageById(int id) const;
    Q_INVOKABLE QJSValue pageByObjectName(const QString &name) const;
    Q_INVOKABLE QJSValue currentPageWidget() const;
    Q_INVOKABLE QJSValue pageWidgetByObjectName(const QString &name) const;
    Q_INVOKABLE QString defaultButtonText(int wizardButton) const;
    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs = 0);
    Q_INVOKABLE void clickButton(const QString &objectName, int delayInMs = 0);
    Q_INVOKABLE bool isButtonEnabled(int wizardButton);
    Q_INVOKABLE void setWizardPageButtonText(int pageId, int buttonId, const QString &buttonText);
    Q_INVOKABLE void showSettingsButton(bool show);
    Q_INVOKABLE void setSettingsButtonEnabled(bool enable);
    Q_INVOKABLE QJSValue findChild(QObject *parent, const QString &objectName);
    Q_INVOKABLE QJSValue findChildren(QObject *parent, const QString &objectName);
    Q_INVOKABLE void setSilent(bool silent);
    Q_INVOKABLE void setTextItems(QObject *object, const QStringList &items);

Q_SIGNALS:
    // These repeat the wizard's signals of the same names, connected signal to signal.
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    // Public slots can be called from scripts just like the invokable functions.
    void cancelButtonClicked();
    void reject();
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);

private:
    // Not owned, and used without a null test, so the engine has to outlive the calls made here.
    ScriptEngine *m_engine;
    // Turns null by itself when the wizard is destroyed, so a later script call finds no wizard
    // instead of a dangling pointer.
    QPointer<PackageManagerGui> m_gui;
};

} // namespace Karvo

#endif // KARVO_GUIPROXY_H
