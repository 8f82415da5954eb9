#ifndef HELDRIGHTS_H
#define HELDRIGHTS_H

#include <remote/remoteclient.h>

namespace KarvoTest {

// Makes the privileged client active for a scope, with a server that counts
// as started.
class HeldRights
{
public:
    HeldRights()
    {
        Karvo::RemoteClient::instance().setServerStarter([](const QString &, const QStringList &) { return true; });
        Karvo::RemoteClient::instance().setActive(true);
    }
    ~HeldRights()
    {
        Karvo::RemoteClient::instance().setActive(false);
        Karvo::RemoteClient::instance().setServerStarter({});
    }
};

} // namespace KarvoTest

#endif // HELDRIGHTS_H
