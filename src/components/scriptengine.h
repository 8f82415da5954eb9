#ifndef KARVO_SCRIPTENGINE_H
#define KARVO_SCRIPTENGINE_H

#include <QJSEngine>
#include <QJSValue>
#include <QObject>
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

private slots:
    void setGuiQObject(QObject *guiQObject);

private:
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
};

} // namespace Karvo

Q_DECLARE_METATYPE(Karvo::ScriptEngine *)

#endif // KARVO_SCRIPTENGINE_H
