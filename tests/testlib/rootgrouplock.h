#ifndef ROOTGROUPLOCK_H
#define ROOTGROUPLOCK_H

#include <QtGlobal>

namespace KarvoTest {

// Who belongs to group 0 is the whole machine's: a test that makes such a
// user and one that relies on there being none must not overlap, even in
// test programs run side by side. Each holds this lock, the machine's own
// lock file that stays for the next run, while it runs.
class RootGroupLock
{
public:
    RootGroupLock();
    ~RootGroupLock();

private:
    Q_DISABLE_COPY(RootGroupLock)

    int m_descriptor = -1;
};

} // namespace KarvoTest

#endif // ROOTGROUPLOCK_H
