#ifndef DYNAMICINSTALLERPAGE_H
#define DYNAMICINSTALLERPAGE_H

#include "packagemanagerpage.h"

namespace Karvo {
class ScriptEngine;
}

// A wizard page around a form that a script inserted. The form's dynamic
// properties "final", "commit" and "complete" hold the page's state.
class DynamicInstallerPage : public Karvo::PackageManagerPage
{
    Q_OBJECT
    Q_PROPERTY(bool final READ isFinal WRITE setFinal)
    Q_PROPERTY(bool commit READ isCommit WRITE setCommit)
    Q_PROPERTY(bool complete READ isComplete WRITE setComplete)

public:
    DynamicInstallerPage(QWidget *form, Karvo::PackageManagerCore *core);

    QWidget *wrappedWidget() const { return m_form; }

    bool eventFilter(QObject *watched, QEvent *event) override;
    bool isComplete() const override;

    bool isFinal() const;
    void setFinal(bool final);
    bool isCommit() const;
    void setCommit(bool commit);
    void setComplete(bool complete);

private:
    void addPageAndProperties(Karvo::ScriptEngine *engine);

    QWidget *const m_form;
};

#endif // DYNAMICINSTALLERPAGE_H
