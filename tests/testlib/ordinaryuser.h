#ifndef ORDINARYUSER_H
#define ORDINARYUSER_H

#include <QStringList>

namespace KarvoTest {

// The command that runs a program as the ordinary user 65534 (setpriv with
// its options, the program and its arguments follow), or an empty list when
// this process cannot switch users; reason then tells why.
QStringList ordinaryUserCommand(QString *reason);

// Runs script with /bin/sh -c through command (from ordinaryUserCommand()),
// the arguments as $0 and on; its exit code, its output given as a warning
// when it fails.
int runShellAs(const QStringList &command, const QString &script, const QStringList &arguments);

// Gives the entry at path, a link itself and not what it leads to, to the
// ordinary user 65534; false when this process cannot, reason then tells why.
bool giveToOrdinaryUser(const QString &path, QString *reason);

} // namespace KarvoTest

#endif // ORDINARYUSER_H
