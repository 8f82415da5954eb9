/*
 * Forwards script calls to the wizard and the wizard's signals to scripts. The wizard can be set,
 * replaced or cleared at run time, so the wizard functions test the pointer first and do nothing,
 * or return an empty value, when it is null. Pages and widgets go back to scripts wrapped by the
 * script engine. The two object searches need that engine but no wizard.
 */
#include "guiproxy.h"

#include "scriptengine.h"

#include <gui/packagemanagergui.h>

namespace Karvo {

GuiProxy::GuiProxy(ScriptEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

// The wizard's five signals reach scripts through this object.
void GuiProxy::setPackageManagerGui(PackageManagerGui *gui)
{
    // The old wizard is disconnected first. Otherwise it would go on emitting through this object,
    // and setting the same wizard twice would deliver its signals twice.
    if (m_gui) {
        disconnect(m_gui, &PackageManagerGui::interrupted, this, &GuiProxy::interrupted);
        disconnect(m_gui, &PackageManagerGui::languageChanged, this, &GuiProxy::languageChanged);
        disconnect(m_gui, &PackageManagerGui::finishButtonClicked, this, &GuiProxy::finishButtonClicked);
        disconnect(m_gui, &PackageManagerGui::gotRestarted, this, &GuiProxy::gotRestarted);
        disconnect(m_gui, &PackageManagerGui::settingsButtonClicked, this,
            &GuiProxy::settingsButtonClicked);
    }
    m_gui = gui;
    // Null is a valid argument and leaves the proxy without a wizard.
    if (m_gui) {
        connect(m_gui, &PackageManagerGui::interrupted, this, &GuiProxy::interrupted);
        connect(m_gui, &PackageManagerGui::languageChanged, this, &GuiProxy::languageChanged);
        connect(m_gui, &PackageManagerGui::finishButtonClicked, this, &GuiProxy::finishButtonClicked);
        connect(m_gui, &PackageManagerGui::gotRestarted, this, &GuiProxy::gotRestarted);
        connect(m_gui, &PackageManagerGui::settingsButtonClicked, this,
            &GuiProxy::settingsButtonClicked);
    }
}

QJSValue GuiProxy::pageById(int id) const
{
    // A default QJSValue is undefined in the script, which is how the page functions answer
    // without a wizard.
    if (!m_gui)
        return QJSValue();
    return m_engine->newQObject(m_gui->pageById(id), true);
}

QJSValue GuiProxy::pageByObjectName(const QString &name) const
{
    if (!m_gui)
        return QJSValue();
    return m_engine->newQObject(m_gui->pageByObjectName(name), true);
}

QJSValue GuiProxy::currentPageWidget() const
{
    if (!m_gui)
        return QJSValue();
    return m_engine->newQObject(m_gui->currentPageWidget(), true);
}

QJSValue GuiProxy::pageWidgetByObjectName(const QString &name) const
{
    if (!m_gui)
        return QJSValue();
    return m_engine->newQObject(m_gui->pageWidgetByObjectName(name), true);
}

QString GuiProxy::defaultButtonText(int wizardButton) const
{
    return m_gui ? m_gui->defaultButtonText(wizardButton) : QString();
}

void GuiProxy::clickButton(int wizardButton, int delayInMs)
{
    if (m_gui)
        m_gui->clickButton(wizardButton, delayInMs);
}

// Scripts can name the button by its object name instead of its number.
void GuiProxy::clickButton(const QString &objectName, int delayInMs)
{
    if (m_gui)
        m_gui->clickButton(objectName, delayInMs);
}

bool GuiProxy::isButtonEnabled(int wizardButton)
{
    // Without a wizard no button counts as enabled.
    return m_gui && m_gui->isButtonEnabled(wizardButton);
}

void GuiProxy::setWizardPageButtonText(int pageId, int buttonId, const QString &buttonText)
{
    if (m_gui)
        m_gui->setWizardPageButtonText(pageId, buttonId, buttonText);
}

void GuiProxy::showSettingsButton(bool show)
{
    if (m_gui)
        m_gui->showSettingsButton(show);
}

void GuiProxy::setSettingsButtonEnabled(bool enable)
{
    if (m_gui)
        m_gui->setSettingsButtonEnabled(enable);
}

// Searches every descendant; a missing parent finds nothing.
QJSValue GuiProxy::findChild(QObject *parent, const QString &objectName)
{
    // The answer here is null, whereas the page functions give undefined, so a script that
    // compares strictly sees a difference.
    if (!parent)
        return QJSValue(QJSValue::NullValue);
    return m_engine->newQObject(parent->findChild<QObject *>(objectName), true);
}

// The result is an array even for a missing parent, so a script can loop over its length without
// testing it first.
QJSValue GuiProxy::findChildren(QObject *parent, const QString &objectName)
{
    if (!parent)
        return m_engine->newArray();
    const QList<QObject *> children = parent->findChildren<QObject *>(objectName);
    QJSValue array = m_engine->newArray(uint(children.size()));
    // The array follows the order in which Qt returns the children.
    for (int i = 0; i < children.size(); ++i)
        array.setProperty(quint32(i), m_engine->newQObject(children.at(i), true));
    return array;
}

void GuiProxy::setSilent(bool silent)
{
    if (m_gui)
        m_gui->setSilent(silent);
}

void GuiProxy::setTextItems(QObject *object, const QStringList &items)
{
    // The call is static and uses no wizard object, but it is still held back without a wizard,
    // like the other wizard functions.
    if (m_gui)
        PackageManagerGui::setTextItems(object, items);
}

// The slots from here on pass straight to the wizard, which decides what follows.
void GuiProxy::cancelButtonClicked()
{
    if (m_gui)
        m_gui->cancelButtonClicked();
}

void GuiProxy::reject()
{
    if (m_gui)
        m_gui->reject();
}

void GuiProxy::rejectWithoutPrompt()
{
    if (m_gui)
        m_gui->rejectWithoutPrompt();
}

void GuiProxy::showFinishedPage()
{
    if (m_gui)
        m_gui->showFinishedPage();
}

void GuiProxy::setModified(bool value)
{
    if (m_gui)
        m_gui->setModified(value);
}

} // namespace Karvo
