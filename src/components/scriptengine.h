#ifndef KARVO_SCRIPTENGINE_H
#define KARVO_SCRIPTENGINE_H

#include <common/errors.h>

#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QScopeGuard>
#include <QStringList>

#include <unordered_map>

QT_BEGIN_NAMESPACE
class QJSManagedValue;
QT_END_NAMESPACE

namespace Karvo {

class GuiProxy;
class PackageManagerCore;

// Runs the component scripts and the control script: loads a script file
// into a context object and calls the context's functions under a guard
// against re-entering the function that is running.
class ScriptEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScriptEngine)

public:
    explicit ScriptEngine(PackageManagerCore *core = nullptr);
    ~ScriptEngine() override;

    QJSValue newQObject(QObject *object, bool qtObjectChildren);
    QJSValue newArray(uint length = 0);
    QJSValue evaluate(const QString &program, const QString &fileName = QString(),
        int lineNumber = 1, QStringList *exceptionStackTrace = nullptr);

    void addToGlobalObject(QObject *object);
    void removeFromGlobalObject(QObject *object);

    QJSValue loadInContext(const QString &context, const QString &fileName,
        const QString &scriptInjection = QString());
    QJSValue callScriptMethod(const QJSValue &scriptContext, const QString &methodName,
        const QJSValueList &arguments = QJSValueList());

    // Runs the work of a member that scripts call. Called by a script, a
    // Karvo::Error must not unwind through the engine's frames: it becomes a
    // script error with the same text in that script's engine, and the
    // member returns an empty result. Called by the program, it passes on.
    template<typename Work>
    static auto runCalledMember(Work &&work) -> decltype(work());

private Q_SLOTS:
    void setGuiQObject(QObject *guiQObject);

private:
    static ScriptEngine *enterMember();
    static void leaveMember();
    void throwMemberError(const QString &message);
    const void *runningFrame() const;

    QJSValue generateKarvoObject();
    QJSValue generateWizardButtonsObject();
    QJSValue generateMessageBoxObject();
    QJSValue generateDesktopServicesObject();
    QJSValue property(const QJSManagedValue &object, const QString &name);
    QString cachePath() const;

    QJSEngine m_engine;
    QJSValue m_globalObject;
    // The methods running on each context, by its "Uuid"; a stack stays
    // where it is while other contexts are added.
    std::unordered_map<QString, QStringList> m_callstack;
    GuiProxy *m_guiProxy;
    PackageManagerCore *m_core;
    // The script error a member raised last; it passes on unchanged.
    QJSValue m_memberError;
};

template<typename Work>
auto ScriptEngine::runCalledMember(Work &&work) -> decltype(work())
{
    ScriptEngine *caller = enterMember();
    const auto leave = qScopeGuard(&ScriptEngine::leaveMember);
    if (!caller)
        return work();
    try {
        return work();
    } catch (const Error &error) {
        caller->throwMemberError(error.message());
        return decltype(work())();
    }
}

} // namespace Karvo

Q_DECLARE_METATYPE(Karvo::ScriptEngine *)

#endif // KARVO_SCRIPTENGINE_H
