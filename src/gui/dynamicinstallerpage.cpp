/*
 * Turns a form widget into a wizard page that scripts can steer. The state lives in the form's
 * dynamic properties final, commit and complete: the page's setters write them, and an event
 * filter on the form passes changes on to the wizard. Accessors defined on the form's script
 * object lead to the page's properties of the same names, so both routes end in one store.
 */
#include "dynamicinstallerpage.h"

#include <components/scriptengine.h>
#include <core/packagemanagercore.h>

#include <QEvent>
#include <QVBoxLayout>
#include <QVariant>

namespace {

const char *const scFinal = "final";
const char *const scCommit = "commit";
const char *const scComplete = "complete";

// Defines on the form an accessor that reads and writes the page's property
// of the same name. Names reach it as values, never as source text.
const char scDefineAccessor[] =
    "(function(form, page, name) { Object.defineProperty(form, name, { configurable: true, "
    "get: function() { return page[name]; }, set: function(val) { page[name] = val; } }); })";

const char scAccessorFunctionProperty[] = "_dynamicPageAccessor";

} // namespace

DynamicInstallerPage::DynamicInstallerPage(QWidget *form, Karvo::PackageManagerCore *core)
    : Karvo::PackageManagerPage(core)
    , m_form(form)
{
    // A form named Target, for example, gives a page named DynamicTarget.
    setObjectName(QLatin1String("Dynamic") + form->objectName());
    setPixmap(QWizard::WatermarkPixmap, QPixmap());

    setColoredSubTitle(QStringLiteral(" "));
    setColoredTitle(form->windowTitle());

    // The defaults are set before the filter is installed, so they cause no signals during
    // construction. Starting as complete keeps a form without its own checks from blocking Next.
    m_form->setProperty(scComplete, true);
    m_form->setProperty(scFinal, false);
    m_form->setProperty(scCommit, false);
    m_form->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    // Adding the form to the layout makes the page its parent and so its owner.
    layout->addWidget(m_form);
    layout->setContentsMargins(0, 0, 0, 0);

    addPageAndProperties(core->controlScriptEngine());
    addPageAndProperties(core->componentScriptEngine());
}

void DynamicInstallerPage::addPageAndProperties(Karvo::ScriptEngine *engine)
{
    if (!engine)
        return;
    engine->addToGlobalObject(this);
    engine->addToGlobalObject(m_form);

    QObject *holder = engine;
    // The accessor function is evaluated once per engine and kept as a property on it, so further
    // pages reuse it.
    QVariant function = holder->property(scAccessorFunctionProperty);
    if (!function.isValid()) {
        function = QVariant::fromValue(engine->evaluate(QLatin1String(scDefineAccessor)));
        holder->setProperty(scAccessorFunctionProperty, function);
    }
    QJSValue define = function.value<QJSValue>();
    const QJSValue form = engine->newQObject(m_form, false);
    const QJSValue page = engine->newQObject(this, false);
    for (const char *name : { scFinal, scCommit, scComplete })
        define.call({ form, page, QString::fromLatin1(name) });
}

bool DynamicInstallerPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_form)
        return false;

    // The event arrives for other dynamic properties too, so the flags are compared first and the
    // page is changed just where they differ.
    if (event->type() == QEvent::DynamicPropertyChange) {
        emit completeChanged();
        if (isFinal() != isFinalPage())
            setFinalPage(isFinal());
        if (isCommit() != isCommitPage())
            setCommitPage(isCommit());
    } else if (event->type() == QEvent::WindowTitleChange) {
        setColoredTitle(m_form->windowTitle());
    }
    // Returning false lets the form handle the event as well.
    return false;
}

bool DynamicInstallerPage::isComplete() const
{
    return m_form->property(scComplete).toBool();
}

// Writes to the form alone; the event filter then emits completeChanged.
void DynamicInstallerPage::setComplete(bool complete)
{
    if (complete != isComplete())
        m_form->setProperty(scComplete, complete);
}

bool DynamicInstallerPage::isFinal() const
{
    return m_form->property(scFinal).toBool();
}

void DynamicInstallerPage::setFinal(bool final)
{
    if (final != isFinal())
        m_form->setProperty(scFinal, final);
}

bool DynamicInstallerPage::isCommit() const
{
    return m_form->property(scCommit).toBool();
}

void DynamicInstallerPage::setCommit(bool commit)
{
    if (commit != isCommit())
        m_form->setProperty(scCommit, commit);
}
