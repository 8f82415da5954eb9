/*
 * Declares the wizard page as a thin shell whose widgets and selection logic sit in
 * ComponentSelectionPagePrivate, reached through d. The two classes are friends, so that object
 * can call the private setModified slot after the check states change. The Q_INVOKABLE methods can
 * be called by name through Qt's meta-object system.
 */
#ifndef KARVO_COMPONENTSELECTIONPAGE_H
#define KARVO_COMPONENTSELECTIONPAGE_H

#include "packagemanagerpage.h"

#include <QSet>

namespace Karvo {

class ComponentSelectionPagePrivate;

// The page on which the user checks the components to install, update or
// remove.
class ComponentSelectionPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ComponentSelectionPage)

public:
    explicit ComponentSelectionPage(PackageManagerCore *core);
    ~ComponentSelectionPage() override;

    bool validatePage() override;
    bool isComplete() const override;
    void entering() override;
    void leaving() override;

    Q_INVOKABLE void selectAll();
    Q_INVOKABLE void deselectAll();
    Q_INVOKABLE void selectDefault();
    Q_INVOKABLE void selectComponent(const QString &id);
    Q_INVOKABLE void deselectComponent(const QString &id);
    Q_INVOKABLE bool addVirtualComponentToUninstall(const QString &name);

    void setAllowCreateOfflineInstaller(bool allow);

Q_SIGNALS:
    void componentsSelected(const QSet<Karvo::Component *> &components);

protected:
    void showEvent(QShowEvent *event) override;

private Q_SLOTS:
    void setModified(bool modified);

private:
    friend class ComponentSelectionPagePrivate;
    // The pointer is const, so the constructor's initializer list has to set it.
    ComponentSelectionPagePrivate *const d;
};

} // namespace Karvo

#endif // KARVO_COMPONENTSELECTIONPAGE_H
