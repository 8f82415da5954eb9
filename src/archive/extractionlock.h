#ifndef KARVO_EXTRACTIONLOCK_H
#define KARVO_EXTRACTIONLOCK_H

#include <QtGlobal>

#include <sys/types.h>

class QString;

namespace Karvo {

// Makes the check and the write of one entry a step that no other extraction
// can split, in this process or on the other side of its privileged server:
// an entry holds it shared (entries in a row share one hold), the making of a
// link and the replacement of a directory hold it exclusively. The two sides share a lock file in a folder
// that only root and the user they work for can reach, so that no other user
// can take it.
class ExtractionLock
{
    Q_DISABLE_COPY(ExtractionLock)

public:
    enum class Mode { Shared, Exclusive };

    ExtractionLock() = default;
    ~ExtractionLock();

    // Opens the lock file in directory, made for user when missing. Without
    // a directory, or one that another user could reach, the lock holds
    // within this process only. An errno value, 0 on success.
    int open(const QString &directory, uid_t user);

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

    // The folder of this process's privileged-server socket, which its client
    // and the server share; empty for none.
    static void setSharedDirectory(const QString &directory);
    static QString sharedDirectory();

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
