#ifndef KARVO_READYFORINSTALLATIONPAGE_H
#define KARVO_READYFORINSTALLATIONPAGE_H

#include "packagemanagerpage.h"

namespace Karvo {

class ReadyForInstallationPagePrivate;

// The last page before the run: what will be installed, updated or removed,
// and the button that starts it.
class ReadyForInstallationPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(ReadyForInstallationPage)

public:
    explicit ReadyForInstallationPage(PackageManagerCore *core);
    ~ReadyForInstallationPage() override;

    void entering() override;
    void leaving() override;

private:
    ReadyForInstallationPagePrivate *const d;
};

} // namespace Karvo

#endif // KARVO_READYFORINSTALLATIONPAGE_H
