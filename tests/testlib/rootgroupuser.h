#ifndef ROOTGROUPUSER_H
#define ROOTGROUPUSER_H

#include "rootgrouplock.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace KarvoTest {

// A user other than root who belongs to group 0, made under a name of its
// own for one test and removed again with this object. Root's group lock is
// held while the user exists.
class RootGroupUser
{
public:
    enum class Membership {
        PrimaryGroup, // its account's group is 0
        GroupEntry // it is listed as a member of group 0
    };

    explicit RootGroupUser(Membership membership);
    ~RootGroupUser();

    // False when the user could not be made; failure() then tells why.
    bool isValid() const;
    QString failure() const;

    uid_t uid() const;
    // The setpriv command that runs a program as this user, group 0 among its
    // groups.
    QStringList command() const;

private:
    Q_DISABLE_COPY(RootGroupUser)

    RootGroupLock m_lock;
    Membership m_membership;
    QString m_name;
    QString m_failure;
    uid_t m_uid = 0;
};

} // namespace KarvoTest

#endif // ROOTGROUPUSER_H
