#ifndef HELDRIGHTS_H
#define HELDRIGHTS_H

#include "serverfixture.h"

#include <remote/remoteclient.h>

namespace KarvoTest {

// Holds rights through a privileged server of its own, run from the built
// executable, for a scope; the client starts afresh when the scope ends.
class HeldRights
{
    Q_DISABLE_COPY(HeldRights)

public:
    HeldRights()
    {
        if (!m_server.start())
            qFatal("The privileged server does not start: %s", qPrintable(m_server.standardError()));
        Karvo::RemoteClient::instance().init(m_server.socketPath, m_server.key,
            Karvo::Protocol::DebugMode, Karvo::Protocol::Elevated);
        Karvo::RemoteClient::instance().setActive(true);
    }

    ~HeldRights()
    {
        Karvo::RemoteClient::destroy();
    }

private:
    ServerRun m_server;
};

} // namespace KarvoTest

#endif // HELDRIGHTS_H
