/*
 * Declares the common page class that the wizard window and the concrete pages build on. QWizard
 * calls the validation, completeness and next-page overrides, and derived pages adapt the virtual
 * hooks. Setters for the complete flag and the page-list entry emit signals so that the window can
 * follow. The core and the validating component are borrowed pointers.
 */
#ifndef KARVO_PACKAGEMANAGERPAGE_H
#define KARVO_PACKAGEMANAGERPAGE_H

#include <QMultiMap>
#include <QWizardPage>

namespace Karvo {

class Component;
class PackageManagerCore;

// The base of every wizard page: the core, the configured images, titles in
// the title colour, the complete flag, the page-list entry, the script
// validator and the widgets scripts add.
class PackageManagerPage : public QWizardPage
{
    Q_OBJECT

public:
    explicit PackageManagerPage(PackageManagerCore *core);
    ~PackageManagerPage() override;

    bool validatePage() override;
    bool isComplete() const override;
    int nextId() const override;

    virtual QString productName() const;
    virtual QPixmap wizardPixmap(const QString &pixmapType) const;
    virtual bool isInterruptible() const;
    virtual void insertWidget(QWidget *widget, const QString &siblingName, int offset = 0);
    virtual QWidget *findWidget(const QString &objectName) const;
    virtual void entering();
    virtual void leaving();

    PackageManagerCore *packageManagerCore() const;

    void setColoredTitle(const QString &title);
    void setColoredSubTitle(const QString &subTitle);

    QString pageListTitle() const;
    void setPageListTitle(const QString &title);

    bool showOnPageList() const;
    void setShowOnPageList(bool show);

    void setComplete(bool complete);

    void setValidatePageComponent(Karvo::Component *component);

    void removeCustomWidget(const QWidget *widget);

    bool settingsButtonRequested() const;
    void setSettingsButtonRequested(bool request);

Q_SIGNALS:
    void entered();
    void left();
    void showOnPageListChanged();

private:
    // Gives the window direct access to the private state below, including the map of custom
    // widgets.
    friend class PackageManagerGui;

    // Pages start complete; one that must hold the user back clears this through setComplete().
    bool m_complete = true;
    QString m_titleColor;
    QString m_pageListTitle;
    bool m_showOnPageList = true;
    bool m_needsSettingsButton = false;
    PackageManagerCore *m_core;
    // While this is null, validatePage() lets the user go on.
    Component *m_validatePageComponent = nullptr;
    QMultiMap<int, QWidget *> m_customWidgets;
};

} // namespace Karvo

#endif // KARVO_PACKAGEMANAGERPAGE_H
