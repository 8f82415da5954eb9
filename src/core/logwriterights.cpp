// The rights for the installation log's last write.
#include "logwriterights.h"
#include "corehelpers_p.h"

#include <remote/remoteclient.h>

namespace Karvo {

LogWriteRights::LogWriteRights(bool commandLineInstance)
    : m_commandLineInstance(commandLineInstance)
{}

bool LogWriteRights::gainAdminRights()
{
    return gainRights(m_commandLineInstance);
}

void LogWriteRights::dropAdminRights()
{
    RemoteClient::instance().setActive(false);
}

} // namespace Karvo
