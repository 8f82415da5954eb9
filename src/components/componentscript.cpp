// The component's scripts: loading them and calling their functions.
#include "component.h"

#include "component_p.h"
#include "componenthelpers_p.h"
#include "scriptengine.h"

#include <common/errors.h>
#include <common/globals.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>

namespace Karvo {

// The name as a JavaScript string literal on one line.
static QString scriptStringLiteral(const QString &text)
{
    QString literal = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\'') || c == QLatin1Char('\\')) {
            literal += QLatin1Char('\\');
            literal += c;
        } else if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029) {
            literal += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            literal += c;
        }
    }
    return literal + QLatin1Char('\'');
}

// Loads the install script, or the post-load script when postLoad is set. Without a temporary path
// or a script name it returns at once and does not emit loaded().
void Component::loadComponentScript(bool postLoad)
{
    const QString scriptName = d->scripts.value(postLoad ? QStringLiteral("postLoadScript")
                                                         : QStringLiteral("installScript")).toString();
    if (d->localTempPath.isEmpty() || scriptName.isEmpty())
        return;

    const QString fileName = QStringLiteral("%1/%2/%3").arg(d->localTempPath, name(), scriptName);
    if (isInsideMetaDirectory(scriptName)) {
        evaluateComponentScript(fileName, postLoad);
        return;
    }
    scriptLoadingFailed(tr("Cannot open script file at %1: %2")
        .arg(fileName, tr("The name leads outside the meta directory")), postLoad);
    // Reached only if scriptLoadingFailed() returned instead of throwing; the component then
    // counts as loaded without this script.
    emit loaded();
    languageChanged();
}

void Component::evaluateComponentScript(const QString &fileName, bool postLoad)
{
    try {
        // Binds "component" in the script's context to this component, found by name through the
        // installer object.
        const QString injection = QStringLiteral("var component = installer.componentByName(%1); component.name;")
            .arg(scriptStringLiteral(name()));
        const QJSValue context = d->scriptEngine()->loadInContext(QStringLiteral("Component"),
            fileName, injection);
        if (postLoad)
            d->postLoadScriptContext = context;
        else
            d->scriptContext = context;
    } catch (const Error &error) {
        // May throw again from inside this handler, in which case loaded() is not emitted. If it
        // returns, the context keeps its previous value.
        scriptLoadingFailed(error.message(), postLoad);
    }
    emit loaded();
    // Comes after the context is stored, since it calls the script's retranslation function
    // through that context.
    languageChanged();
}

// Returns only when unstable components are allowed and the script is the
// install script.
void Component::scriptLoadingFailed(const QString &message, bool postLoad)
{
    qCWarning(lcDeveloperBuild).noquote() << message;
    // Marks the component before the throw, so the mark stays even when loading is broken off.
    setUnstable(ScriptLoadingFailed, message);
    if (!d->core->settings().allowUnstableComponents() || postLoad)
        throw Error(message);
}

// A component without a loaded script answers undefined without asking the
// engine.
QJSValue Component::callScriptMethod(const QString &methodName, const QJSValueList &arguments) const
{
    // The post-load script has precedence, function by function: a name it does not define as
    // callable is looked up in the install script instead.
    const bool postLoad = !d->postLoadScriptContext.isUndefined()
        && d->postLoadScriptContext.property(methodName).isCallable();
    const QJSValue &context = postLoad ? d->postLoadScriptContext : d->scriptContext;
    if (context.isUndefined())
        return QJSValue();
    return d->scriptEngine()->callScriptMethod(context, methodName, arguments);
}

void Component::languageChanged()
{
    callScriptMethod(scRetranslateUi);
}

void Component::setValidatorCallbackName(const QString &name)
{
    m_validatorCallbackName = name;
}

bool Component::validatePage()
{
    if (m_validatorCallbackName.isEmpty())
        return true;
    // Without a callback the page passes. With one, an undefined answer converts to false, so a
    // callback that returns nothing rejects the page.
    return callScriptMethod(m_validatorCallbackName).toBool();
}

} // namespace Karvo
