#ifndef KARVO_ADMINRIGHTSPROVIDER_H
#define KARVO_ADMINRIGHTSPROVIDER_H

namespace Karvo {

// Gains and drops the administrator rights of a run.
class AdminRightsProvider
{
public:
    virtual ~AdminRightsProvider() = default;

    // May throw Karvo::Error when rights cannot be gained.
    virtual bool gainAdminRights() = 0;
    virtual void dropAdminRights() = 0;
};

} // namespace Karvo

#endif // KARVO_ADMINRIGHTSPROVIDER_H
