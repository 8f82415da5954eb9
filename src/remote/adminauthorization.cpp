#include "adminauthorization.h"

#include <unistd.h>

namespace Karvo {

static AdminAuthorization::UserIdReader &userIdReader()
{
    static AdminAuthorization::UserIdReader reader;
    return reader;
}

bool AdminAuthorization::hasAdminRights()
{
    const UserIdReader &reader = userIdReader();
    return (reader ? reader() : geteuid()) == 0;
}

void AdminAuthorization::setEffectiveUserIdReader(const UserIdReader &reader)
{
    userIdReader() = reader;
}

} // namespace Karvo
