/*
 * Starts a program as root, going through pkexec when the effective user id, read by a replaceable
 * function, is not 0.
 */
#include "adminauthorization.h"

#include <common/globals.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace Karvo {

static AdminAuthorization::UserIdReader &userIdReader()
{
    // Empty until a reader is set, which makes hasAdminRights() ask geteuid().
    static AdminAuthorization::UserIdReader reader;
    return reader;
}

bool AdminAuthorization::hasAdminRights()
{
    const UserIdReader &reader = userIdReader();
    return (reader ? reader() : geteuid()) == 0;
}

bool AdminAuthorization::execute(QWidget *parent, const QString &program,
    const QStringList &arguments, qint64 *pid)
{
    Q_UNUSED(parent)
    const QString absoluteProgram = QFileInfo(program).absoluteFilePath();
    if (hasAdminRights())
        return startDetached(absoluteProgram, arguments, QDir::currentPath(), pid);

    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty())
        return false;
    // pkexec takes the program as its first argument, and *pid is then pkexec's own id; true tells
    // that pkexec started, not that the user was authorised.
    return startDetached(pkexec, QStringList(absoluteProgram) + arguments, QDir::currentPath(), pid);
}

void AdminAuthorization::setEffectiveUserIdReader(const UserIdReader &reader)
{
    userIdReader() = reader;
}

} // namespace Karvo
