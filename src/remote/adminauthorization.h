#ifndef KARVO_ADMINAUTHORIZATION_H
#define KARVO_ADMINAUTHORIZATION_H

#include <functional>

#include <sys/types.h>

namespace Karvo {

// Whether the process runs with administrator rights.
class AdminAuthorization
{
public:
    using UserIdReader = std::function<uid_t()>;

    // True when the effective user id is 0.
    static bool hasAdminRights();

    // Reads the effective user id through the given function instead of
    // geteuid(); an empty function restores geteuid().
    static void setEffectiveUserIdReader(const UserIdReader &reader);
};

} // namespace Karvo

#endif // KARVO_ADMINAUTHORIZATION_H
