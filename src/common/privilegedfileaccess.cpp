#include "privilegedfileaccess.h"

namespace Karvo {

static PrivilegedFileAccess *sInstance = nullptr;

PrivilegedFileAccess *PrivilegedFileAccess::instance()
{
    return sInstance;
}

void PrivilegedFileAccess::setInstance(PrivilegedFileAccess *access)
{
    sInstance = access;
}

} // namespace Karvo
