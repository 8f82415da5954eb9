#ifndef PAGEWIZARD_H
#define PAGEWIZARD_H

#include <gui/packagemanagergui.h>
#include <gui/packagemanagerpage.h>

#include <QAbstractButton>
#include <QMap>

// A wizard window holding the given pages under their ids; plain pages fill
// the ids a test leaves open before the page it checks.
class PageWizard : public Karvo::PackageManagerGui
{
public:
    PageWizard(Karvo::PackageManagerCore *core, const QMap<int, QWizardPage *> &pages)
        : Karvo::PackageManagerGui(core)
    {
        for (auto it = pages.cbegin(); it != pages.cend(); ++it)
            setPage(it.key(), it.value() ? it.value() : new Karvo::PackageManagerPage(core));
    }

    QString buttonText(QWizard::WizardButton which) { return button(which)->text(); }
};

#endif // PAGEWIZARD_H
