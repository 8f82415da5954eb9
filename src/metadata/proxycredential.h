#ifndef KARVO_PROXYCREDENTIAL_H
#define KARVO_PROXYCREDENTIAL_H

#include <QString>

namespace Karvo {

// A user name and password entered for one proxy during this run.
struct ProxyCredential
{
    QString host;
    QString user;
    QString password;
    int port = 0;
};

} // namespace Karvo

#endif // KARVO_PROXYCREDENTIAL_H
