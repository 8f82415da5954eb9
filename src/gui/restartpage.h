#ifndef KARVO_RESTARTPAGE_H
#define KARVO_RESTARTPAGE_H

#include "packagemanagerpage.h"

namespace Karvo {

// Behind the maintenance tool's Restart button: closes the wizard for a hard
// restart, or starts the wizard over.
class RestartPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(RestartPage)

public:
    explicit RestartPage(PackageManagerCore *core);

    int nextId() const override;
    void entering() override;

Q_SIGNALS:
    void restart();
};

} // namespace Karvo

#endif // KARVO_RESTARTPAGE_H
