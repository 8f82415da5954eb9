#ifndef HELPERRUN_H
#define HELPERRUN_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QProcess;

// Runs of the built program by the ordinary user 65534 that gain rights
// through the privileged helper, which the test starts as root in a process
// of its own, as products run it.
namespace KarvoTest {

// A control script for the wizard: it sets target where an installer asks
// for one, selects select and deselects deselect, and answers a failure by
// canceling, one that may be passed over (a failed undo) as an unattended
// run does.
QByteArray wizardScript(const QString &select, const QString &deselect, const QString &target = QString());

// Runs what start starts, as the ordinary user (asNobody, from
// ordinaryUserCommand(), which start puts before the program) with a
// stand-in for pkexec first on its PATH, kept in folder. The stand-in hands
// its command to the test, which starts it as root for the user, as pkexec
// would once the user authenticated; like pkexec, it lasts until the server
// has ended. The run's exit code, with its output and the server's in
// output; -1 when the run never asked for the server. Before the server
// starts, the user runs beforeServer, when given, with the server's socket
// path as $0.
int runThroughHelper(const QString &folder, const QStringList &asNobody,
                     const std::function<void(QProcess *, const QStringList &)> &start, QString *output,
                     const QString &beforeServer = QString());

} // namespace KarvoTest

#endif // HELPERRUN_H
