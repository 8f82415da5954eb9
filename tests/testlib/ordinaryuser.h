#ifndef ORDINARYUSER_H
#define ORDINARYUSER_H

#include <QStringList>

namespace KarvoTest {

// The command that runs a program as the ordinary user 65534 (setpriv with
// its options, the program and its arguments follow), or an empty list when
// this process cannot switch users; reason then tells why.
QStringList ordinaryUserCommand(QString *reason);

} // namespace KarvoTest

#endif // ORDINARYUSER_H
