#ifndef KARVO_REMOTEPRIVILEGEDFILEACCESS_H
#define KARVO_REMOTEPRIVILEGEDFILEACCESS_H

#include <common/confinement/privilegedfileaccess.h>

namespace Karvo {

// File access through the remote file engine, active while the privileged
// client is.
class RemotePrivilegedFileAccess : public PrivilegedFileAccess
{
public:
    bool isActive() const override;
    std::unique_ptr<QAbstractFileEngine> createFileEngine() const override;
};

} // namespace Karvo

#endif // KARVO_REMOTEPRIVILEGEDFILEACCESS_H
