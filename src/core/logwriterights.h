#ifndef KARVO_LOGWRITERIGHTS_H
#define KARVO_LOGWRITERIGHTS_H

#include <common/adminrightsprovider.h>

namespace Karvo {

// The rights of a core that is being destroyed, for the last write of the
// installation log.
class LogWriteRights : public AdminRightsProvider
{
public:
    explicit LogWriteRights(bool commandLineInstance);

    bool gainAdminRights() override;
    void dropAdminRights() override;

private:
    const bool m_commandLineInstance;
};

} // namespace Karvo

#endif // KARVO_LOGWRITERIGHTS_H
