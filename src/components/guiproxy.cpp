#include "guiproxy.h"

#include "scriptengine.h"

namespace Karvo {

GuiProxy::GuiProxy(ScriptEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

QJSValue GuiProxy::pageById(int) const
{
    return QJSValue();
}

QJSValue GuiProxy::pageByObjectName(const QString &) const
{
    return QJSValue();
}

QJSValue GuiProxy::currentPageWidget() const
{
    return QJSValue();
}

QJSValue GuiProxy::pageWidgetByObjectName(const QString &) const
{
    return QJSValue();
}

QString GuiProxy::defaultButtonText(int) const
{
    return QString();
}

void GuiProxy::clickButton(int, int)
{
}

void GuiProxy::clickButton(const QString &, int)
{
}

bool GuiProxy::isButtonEnabled(int)
{
    return false;
}

void GuiProxy::setWizardPageButtonText(int, int, const QString &)
{
}

void GuiProxy::showSettingsButton(bool)
{
}

void GuiProxy::setSettingsButtonEnabled(bool)
{
}

// Searches every descendant; a missing parent finds nothing.
QJSValue GuiProxy::findChild(QObject *parent, const QString &objectName)
{
    if (!parent)
        return QJSValue(QJSValue::NullValue);
    return m_engine->newQObject(parent->findChild<QObject *>(objectName), true);
}

QJSValue GuiProxy::findChildren(QObject *parent, const QString &objectName)
{
    if (!parent)
        return m_engine->newArray();
    const QList<QObject *> children = parent->findChildren<QObject *>(objectName);
    QJSValue array = m_engine->newArray(uint(children.size()));
    for (int i = 0; i < children.size(); ++i)
        array.setProperty(quint32(i), m_engine->newQObject(children.at(i), true));
    return array;
}

void GuiProxy::setSilent(bool)
{
}

void GuiProxy::setTextItems(QObject *, const QStringList &)
{
}

void GuiProxy::cancelButtonClicked()
{
}

void GuiProxy::reject()
{
}

void GuiProxy::rejectWithoutPrompt()
{
}

void GuiProxy::showFinishedPage()
{
}

void GuiProxy::setModified(bool)
{
}

} // namespace Karvo
