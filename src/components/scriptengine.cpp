/*
 * Sets up a JavaScript engine with the globals that installer scripts use, loads scripts and calls
 * their methods. The constructor publishes the globals. loadInContext() turns a script file into a
 * context object stamped with a Uuid, and callScriptMethod() uses that Uuid to find the context's
 * stack of running methods in m_callstack. A script failure in either leaves as an Error with
 * readable text. The "gui" global must exist before a script calls the findChild() or
 * findChildren() that newQObject() attaches.
 */
#include "scriptengine.h"

#include "guiproxy.h"
#include "qdesktopservicesproxy.h"
#include "qfiledialogproxy.h"
#include "systeminfo.h"

#include <common/errors.h>
#include <common/messageboxhandler.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <gui/packagemanagergui.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJSManagedValue>
#include <QMessageBox>
#include <QMetaEnum>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>
#include <QWidget>

namespace Karvo {

namespace {

struct NamedValue
{
    const char *name;
    int value;
};

// An array that carries the values as named properties.
template<size_t N>
QJSValue constantObject(QJSEngine *engine, const NamedValue (&values)[N])
{
    // Named properties do not count as elements, so the array's length stays 0.
    QJSValue object = engine->newArray();
    for (const NamedValue &value : values)
        object.setProperty(QLatin1String(value.name), value.value);
    return object;
}

// The line of a thrown value: its own "lineNumber", else that of the
// innermost frame ("function:line:column:file").
QString lineNumberOf(const QJSValue &value, const QStringList &stackTrace)
{
    // A script may throw a plain string, which has no such property.
    const QJSValue lineNumber = value.property(QStringLiteral("lineNumber"));
    if (!lineNumber.isUndefined())
        return lineNumber.toString();
    // For "init:12:4:setup.qs" section 1 is "12". An empty trace gives an empty string, because
    // value(0) tolerates a missing entry.
    return stackTrace.value(0).section(QLatin1Char(':'), 1, 1);
}

} // namespace

ScriptEngine::ScriptEngine(PackageManagerCore *core)
    : QObject(core)
    , m_guiProxy(new GuiProxy(this, this))
    , m_core(core)
{
    m_engine.installExtensions(QJSEngine::TranslationExtension | QJSEngine::ConsoleExtension);

    // A handle to the live global object, so the properties set below reach scripts.
    // callScriptMethod() later passes it as "this".
    m_globalObject = m_engine.globalObject();
    QJSValue &global = m_globalObject;
    // The proxy has no parent, so wrapping it hands its ownership to the engine; the SystemInfo
    // below is treated the same way.
    global.setProperty(QStringLiteral("QFileDialog"), m_engine.newQObject(new QFileDialogProxy(core)));
    global.setProperty(QStringLiteral("systemInfo"), m_engine.newQObject(new SystemInfo));
    global.setProperty(QStringLiteral("Karvo"), generateKarvoObject());
    global.setProperty(QStringLiteral("buttons"), generateWizardButtonsObject());
    global.setProperty(QStringLiteral("QMessageBox"), generateMessageBoxObject());
    global.setProperty(QStringLiteral("QDesktopServices"), generateDesktopServicesObject());

    if (core) {
        // Must come before the wrapping: a parentless object without explicit ownership would pass
        // to the engine, whose garbage collector could then delete the core.
        QJSEngine::setObjectOwnership(core, QJSEngine::CppOwnership);
        global.setProperty(QStringLiteral("installer"), m_engine.newQObject(core));
    } else {
        // Scripts still find an "installer" object without a core, though one with none of the
        // core's members.
        global.setProperty(QStringLiteral("installer"), m_engine.newQObject(new QObject));
    }
    global.setProperty(QStringLiteral("gui"), m_engine.newQObject(m_guiProxy));
    if (core) {
        // The signal reports later changes; this call takes up a GUI that already exists.
        setGuiQObject(core->guiObject());
        connect(core, &PackageManagerCore::guiObjectChanged, this, &ScriptEngine::setGuiQObject);
    }

    qRegisterMetaType<QWidget *>("QWidget*");
}

ScriptEngine::~ScriptEngine() = default;

void ScriptEngine::setGuiQObject(QObject *guiQObject)
{
    // The cast gives null for a null object or another type, and the proxy is then set to null.
    m_guiProxy->setPackageManagerGui(qobject_cast<PackageManagerGui *>(guiQObject));
}

// Named children become properties of the wrapper, recursively; a child
// without a name hides its whole subtree.
QJSValue ScriptEngine::newQObject(QObject *object, bool qtObjectChildren)
{
    // Keeps garbage collection of the wrapper from deleting an object that C++ code owns.
    if (object)
        QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    QJSValue jsValue = m_engine.newQObject(object);
    // Wrapping null does not give a QObject value, so object is not null below this point.
    if (!jsValue.isQObject() || !qtObjectChildren)
        return jsValue;

    // Called on the wrapper, the function sees it as "this" and passes it to the "gui" global with
    // the first argument.
    jsValue.setProperty(QStringLiteral("findChild"),
        m_engine.evaluate(QStringLiteral("(function() { return gui.findChild(this, arguments[0]); })")));
    jsValue.setProperty(QStringLiteral("findChildren"),
        m_engine.evaluate(QStringLiteral("(function() { return gui.findChildren(this, arguments[0]); })")));

    const QObjectList children = object->children();
    for (QObject *child : children) {
        if (child->objectName().isEmpty())
            continue;
        // Of two siblings with the same name, the later one takes the property.
        jsValue.setProperty(child->objectName(), m_engine.newQObject(child));
        // The result can be dropped: the engine keeps one wrapper for an object, so the
        // grandchildren are added to the wrapper stored just above.
        newQObject(child, true);
    }
    return jsValue;
}

QJSValue ScriptEngine::newArray(uint length)
{
    return m_engine.newArray(length);
}

QJSValue ScriptEngine::evaluate(const QString &program, const QString &fileName, int lineNumber,
    QStringList *exceptionStackTrace)
{
    // A script error is not thrown here, unlike in loadInContext(); the caller finds it in the
    // result and, if given, the stack trace.
    return m_engine.evaluate(program, fileName, lineNumber, exceptionStackTrace);
}

void ScriptEngine::addToGlobalObject(QObject *object)
{
    if (!object || object->objectName().isEmpty())
        return;
    // Publishes the object's named subtree as well, since children are requested.
    m_engine.globalObject().setProperty(object->objectName(), newQObject(object, true));
}

void ScriptEngine::removeFromGlobalObject(QObject *object)
{
    // Looks the property up by the object's present name, which must be the one it was added
    // under.
    if (object)
        m_engine.globalObject().deleteProperty(object->objectName());
}

// The script runs inside a function, so that its declarations stay its own,
// and returns a new object of the context's constructor.
QJSValue ScriptEngine::loadInContext(const QString &context, const QString &fileName,
    const QString &scriptInjection)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(tr("Cannot open script file at %1: %2").arg(fileName, file.errorString()));

    // Nothing before the script text adds a line, so reported line numbers match the file as long
    // as the injection holds no line break. The line break after the text ends a closing "//"
    // comment, which would otherwise swallow the constructor check. arg() applies to the last
    // piece alone, so a "%1" in the script stays as written.
    const QString program = QLatin1String("(function() {") + scriptInjection
        + QString::fromUtf8(file.readAll())
        + QString::fromLatin1("\n    if (typeof %1 != \"undefined\")"
            "        return new %1;"
            "    else"
            "        throw \"Missing Component constructor. Please check your script.\";"
            "})();").arg(context);

    QStringList stackTrace;
    QJSValue scriptContext = m_engine.evaluate(program, fileName, 1, &stackTrace);
    // Both tests matter: the "Missing Component constructor" text is thrown as a plain string,
    // which is not an error object and shows up through the stack trace.
    if (!stackTrace.isEmpty() || scriptContext.isError()) {
        QString text = scriptContext.toString();
        if (text.isEmpty())
            text = tr("Unknown error.");
        else
            text += QLatin1Char(' ') + tr("on line number: ") + lineNumberOf(scriptContext, stackTrace);
        throw Error(tr("Exception while loading the component script \"%1\": %2")
            .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()), text));
    }
    // Made anew for each load, so two contexts from the same file have separate call stacks.
    scriptContext.setProperty(QStringLiteral("Uuid"), QUuid::createUuid().toString());
    return scriptContext;
}

// A method that is the last one running on its context, or whose name
// begins that one's, is not entered again: the caller then does the
// built-in work. Only an object of this engine has methods to call.
QJSValue ScriptEngine::callScriptMethod(const QJSValue &scriptContext, const QString &methodName,
    const QJSValueList &arguments)
{
    // An undefined result means that no method ran; a method that ran without returning a value
    // gives null, so callers can tell the two apart.
    if (!scriptContext.isObject())
        return QJSValue();
    const QJSManagedValue context(scriptContext, &m_engine);
    if (!context.isObject())
        return QJSValue();

    static const QString uuid = QStringLiteral("Uuid");
    QStringList &stack = m_callstack[property(context, uuid).toString()];
    // While "createOperationsForArchive" runs, a call of "createOperations" is refused, but the
    // reverse is let through. Just the last entry counts: with A then B running, A may be entered
    // again. An empty stack refuses no real method name.
    if ((stack.isEmpty() ? QString() : stack.constLast()).startsWith(methodName))
        return QJSValue();
    // Pushed before the lookup, because reading a property can already run script code through a
    // getter.
    stack.append(methodName);
    // Removes the entry on every way out, including the Error thrown below; a leftover entry would
    // block later calls of that method.
    const auto popEntry = qScopeGuard([&stack] { stack.removeLast(); });

    QJSValue method = property(context, methodName);
    if (!method.isCallable())
        return QJSValue();

    // The method runs with the global object as "this", not with its context.
    QJSValue result = QJSManagedValue(std::move(method), &m_engine)
        .callWithInstance(m_globalObject, arguments);
    const bool thrown = m_engine.hasError();
    // The managed call leaves a thrown value pending in the engine; catching it also clears it, so
    // that it does not disturb the next call.
    if (thrown)
        result = m_engine.catchError();

    // A method that returns an error object without throwing it fails in the same way.
    if (thrown || result.isError()) {
        QString text = result.isError() ? result.property(QStringLiteral("message")).toString()
                                        : result.toString();
        if (text.isEmpty())
            text = QStringLiteral("Unknown error.");
        // The three texts are filled in together, so a "%2" inside the script's message is not
        // replaced.
        throw Error(QString::fromLatin1("%1 \n%2 \"%3\"").arg(text,
            tr("This may be solved by restarting the application after clearing the cache from:"),
            cachePath()));
    }
    return result.isUndefined() ? QJSValue(QJSValue::NullValue) : result;
}

// A property read as QJSValue::property reads it: a thrown value becomes the
// result and leaves no error behind.
QJSValue ScriptEngine::property(const QJSManagedValue &object, const QString &name)
{
    QJSValue value = object.property(name);
    // A getter may throw, and the pending error would otherwise be taken for one of the method
    // called next.
    if (m_engine.hasError())
        value = m_engine.catchError();
    return value;
}

QString ScriptEngine::cachePath() const
{
    // Without a core the path in the error text is empty.
    return m_core ? m_core->settings().localCachePath() : QString();
}

QJSValue ScriptEngine::generateKarvoObject()
{
    static const NamedValue values[] = {
        { "Introduction", PackageManagerCore::Introduction },
        { "LicenseCheck", PackageManagerCore::LicenseCheck },
        { "TargetDirectory", PackageManagerCore::TargetDirectory },
        { "ComponentSelection", PackageManagerCore::ComponentSelection },
        { "StartMenuSelection", PackageManagerCore::StartMenuSelection },
        { "ReadyForInstallation", PackageManagerCore::ReadyForInstallation },
        { "PerformInstallation", PackageManagerCore::PerformInstallation },
        { "InstallationFinished", PackageManagerCore::InstallationFinished },
        { "End", PackageManagerCore::End },
        { "Success", PackageManagerCore::Success },
        { "Failure", PackageManagerCore::Failure },
        { "Running", PackageManagerCore::Running },
        { "Canceled", PackageManagerCore::Canceled },
        { "Unfinished", PackageManagerCore::Unfinished },
        { "ForceUpdate", PackageManagerCore::ForceUpdate }
    };
    return constantObject(&m_engine, values);
}

QJSValue ScriptEngine::generateWizardButtonsObject()
{
    // The position is the value: "BackButton" is 0, "NextButton" 1 and "CustomButton3" 8, as in
    // QWizard::WizardButton. Reordering the names would change what scripts pass.
    static const char *const names[] = { "BackButton", "NextButton", "CommitButton",
        "FinishButton", "CancelButton", "HelpButton", "CustomButton1", "CustomButton2",
        "CustomButton3" };
    QJSValue object = m_engine.newArray();
    int value = 0;
    for (const char *name : names)
        object.setProperty(QLatin1String(name), value++);
    return object;
}

// The standard buttons up to "RestoreDefaults", each value under its first
// key; the aliases and masks after it stay out.
QJSValue ScriptEngine::generateMessageBoxObject()
{
    QJSValue buttons = m_engine.newArray();
    // Set by hand because its value, 0, lies below Ok and the loop skips it.
    buttons.setProperty(QStringLiteral("NoButton"), int(QMessageBox::NoButton));

    const QMetaObject &metaObject = QMessageBox::staticMetaObject;
    const QMetaEnum standardButtons = metaObject.enumerator(metaObject.indexOfEnumerator("StandardButtons"));
    // Keys come in declaration order, so the first name seen for a value is the one kept.
    QSet<int> published;
    for (int i = 0; i < standardButtons.keyCount(); ++i) {
        const int value = standardButtons.value(i);
        if (value < QMessageBox::Ok)
            continue;
        if (!published.contains(value)) {
            published.insert(value);
            buttons.setProperty(QLatin1String(standardButtons.key(i)), value);
        }
        // Tested after publishing, so that RestoreDefaults itself is still included.
        if (value == QMessageBox::RestoreDefaults)
            break;
    }

    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // The handler is a shared instance that must outlive this engine's wrapper.
    QJSEngine::setObjectOwnership(handler, QJSEngine::CppOwnership);
    QJSValue object = m_engine.newQObject(handler);
    // With the constants as prototype, scripts find both the handler's methods and names such as
    // "Yes" on one object.
    object.setPrototype(buttons);
    return object;
}

QJSValue ScriptEngine::generateDesktopServicesObject()
{
    static const NamedValue locations[] = {
        { "DesktopLocation", QStandardPaths::DesktopLocation },
        { "DocumentsLocation", QStandardPaths::DocumentsLocation },
        { "FontsLocation", QStandardPaths::FontsLocation },
        { "ApplicationsLocation", QStandardPaths::ApplicationsLocation },
        { "MusicLocation", QStandardPaths::MusicLocation },
        { "MoviesLocation", QStandardPaths::MoviesLocation },
        { "PicturesLocation", QStandardPaths::PicturesLocation },
        { "TempLocation", QStandardPaths::TempLocation },
        { "HomeLocation", QStandardPaths::HomeLocation },
        { "AppLocalDataLocation", QStandardPaths::AppLocalDataLocation },
        { "CacheLocation", QStandardPaths::CacheLocation },
        { "GenericDataLocation", QStandardPaths::GenericDataLocation },
        { "RuntimeLocation", QStandardPaths::RuntimeLocation },
        { "ConfigLocation", QStandardPaths::ConfigLocation },
        { "DownloadLocation", QStandardPaths::DownloadLocation },
        { "GenericCacheLocation", QStandardPaths::GenericCacheLocation },
        { "GenericConfigLocation", QStandardPaths::GenericConfigLocation },
        { "AppDataLocation", QStandardPaths::AppDataLocation },
        { "AppConfigLocation", QStandardPaths::AppConfigLocation },
        { "PublicShareLocation", QStandardPaths::PublicShareLocation },
        { "TemplatesLocation", QStandardPaths::TemplatesLocation }
    };
    // The argument is the engine that findFiles() uses, not a parent, so the script engine owns
    // the proxy.
    QJSValue object = m_engine.newQObject(new QDesktopServicesProxy(this));
    // These numbers are what displayName() and storageLocation() cast back to a StandardLocation.
    object.setPrototype(constantObject(&m_engine, locations));
    return object;
}

} // namespace Karvo
