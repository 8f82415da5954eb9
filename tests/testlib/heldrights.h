#ifndef HELDRIGHTS_H
#define HELDRIGHTS_H

#include "serverfixture.h"

#include <remote/remoteclient.h>

namespace KarvoTest {

// Holds rights through a privileged server of its own, run from the built
// executable, for a scope; the client starts afresh when the scope ends.
// Invalid, with the reason, when the server does not start.
class HeldRights
{
    Q_DISABLE_COPY(HeldRights)

public:
    HeldRights()
    {
        if (!m_server.start()) {
            m_error = QStringLiteral("The privileged server does not start: ") + m_server.standardError();
            return;
        }
        Karvo::RemoteClient::instance().init(m_server.socketPath, m_server.key,
            Karvo::Protocol::DebugMode, Karvo::Protocol::Elevated);
        Karvo::RemoteClient::instance().setActive(true);
    }

    ~HeldRights()
    {
        Karvo::RemoteClient::destroy();
    }

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

private:
    ServerRun m_server;
    QString m_error;
};

} // namespace KarvoTest

#endif // HELDRIGHTS_H
