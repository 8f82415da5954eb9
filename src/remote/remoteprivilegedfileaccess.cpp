/*
 * Tells whether the remote client is active and makes a new RemoteFileEngine, owned by the caller,
 * for each request.
 */
#include "remoteprivilegedfileaccess.h"

#include "remoteclient.h"
#include "remotefileengine.h"

namespace Karvo {

bool RemotePrivilegedFileAccess::isActive() const
{
    return RemoteClient::instance().isActive();
}

std::unique_ptr<QAbstractFileEngine> RemotePrivilegedFileAccess::createFileEngine() const
{
    return std::make_unique<RemoteFileEngine>();
}

} // namespace Karvo
