/*
 * Lets a test act as user and group 65534 without supplementary groups, by way of a setpriv
 * command prefix. ordinaryUserCommand() returns the prefix only after trying it out, and
 * runShellAs() puts a shell call behind it. giveToOrdinaryUser() changes a file's owner directly,
 * without the prefix.
 */
#include "ordinaryuser.h"
#include "programrun.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>

#include <unistd.h>

namespace KarvoTest {

QStringList ordinaryUserCommand(QString *reason)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        *reason = QStringLiteral("setpriv is not installed, so the row cannot run as an ordinary user");
        return {};
    }
    const QStringList command{ setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
        QStringLiteral("--clear-groups") };
    // Running `true` with the same options shows whether the switch works; mid(1) leaves out the
    // program, which execute() takes separately.
    if (QProcess::execute(setpriv, command.mid(1) + QStringList(QStringLiteral("true"))) != 0) {
        *reason = QStringLiteral("setpriv cannot switch to user 65534 here (not running as root)");
        return {};
    }
    return command;
}

int runShellAs(const QStringList &command, const QString &script, const QStringList &arguments)
{
    // The command must not be empty, since first() needs an element.
    const ProgramRun run = runProgram(command.first(), command.mid(1)
        + QStringList { QStringLiteral("/bin/sh"), QStringLiteral("-c"), script } + arguments);
    if (run.exitCode != 0)
        qWarning().noquote() << run.out << run.err;
    return run.exitCode;
}

bool giveToOrdinaryUser(const QString &path, QString *reason)
{
    if (::lchown(QFile::encodeName(path).constData(), 65534, 65534) == 0)
        return true;
    *reason = QStringLiteral("Cannot give \"%1\" to user 65534: %2").arg(path, qt_error_string(errno));
    return false;
}

} // namespace KarvoTest
