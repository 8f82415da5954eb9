#ifndef KARVO_EXTRACTIONLOCK_H
#define KARVO_EXTRACTIONLOCK_H

#include <QtGlobal>

namespace Karvo {

// Makes the check and the write of one entry a step that no other extraction
// can split, in this process or on the other side of its privileged server:
// an entry holds it shared (entries in a row share one hold), the making of a
// link and the replacement of a directory hold it exclusively. The two sides
// share a lock file that only root and the user they work for can reach, so
// that no other user can take it.
class ExtractionLock
{
    Q_DISABLE_COPY(ExtractionLock)

public:
    enum class Mode { Shared, Exclusive };

    ExtractionLock() = default;
    ~ExtractionLock();

    // Opens the process's shared lock file, if any; without one the lock
    // holds within this process only. An errno value, 0 on success.
    int open();

    // Takes the lock for one entry of an extraction. A shared hold from the
    // entries before is kept for a shared entry, up to MaxHeldEntries in a
    // row and while no exclusive holder of this process waits; else the hold
    // ends and the lock is taken anew. Whether the hold was kept, so that
    // what the entries before checked under it still stands.
    bool lockForEntry(Mode mode);
    // After an entry: an exclusive hold ends at once, a shared one may go on
    // until the next entry or the lock's end.
    void endEntry();

    static constexpr int MaxHeldEntries = 256;

    // The lock file that this process shares with its privileged server or
    // client, an open descriptor that the lock takes over; -1 for none.
    static void setSharedFile(int file);

private:
    void lock(Mode mode);
    void unlock();
    // Ends the hold, if any.
    void release();

    int m_file = -1;
    bool m_holding = false;
    Mode m_heldMode = Mode::Shared;
    int m_heldEntries = 0;
};

} // namespace Karvo

#endif // KARVO_EXTRACTIONLOCK_H
