#ifndef KARVO_ADMINAUTHORIZATION_H
#define KARVO_ADMINAUTHORIZATION_H

#include <QStringList>

#include <functional>

#include <sys/types.h>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Karvo {

// Whether the process runs with administrator rights.
class AdminAuthorization
{
public:
    using UserIdReader = std::function<uid_t()>;

    // Starts the program detached with administrator rights: directly when
    // the process has them, else through pkexec. True once something was
    // started; *pid receives the started process's id.
    static bool execute(QWidget *parent, const QString &program, const QStringList &arguments,
        qint64 *pid = nullptr);

    // True when the effective user id is 0.
    static bool hasAdminRights();

    // Reads the effective user id through the given function instead of
    // geteuid(); an empty function restores geteuid().
    static void setEffectiveUserIdReader(const UserIdReader &reader);
};

} // namespace Karvo

#endif // KARVO_ADMINAUTHORIZATION_H
