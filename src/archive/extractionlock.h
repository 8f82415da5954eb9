#ifndef KARVO_EXTRACTIONLOCK_H
#define KARVO_EXTRACTIONLOCK_H

#include <QtGlobal>

#include <sys/types.h>

class QString;

namespace Karvo {

// Makes the check and the write of one entry a step that no other extraction
// can split, in this process or on the other side of its privileged server:
// an entry holds it shared, the making of a link and the replacement of a
// directory hold it exclusively. The two sides share a lock file in a folder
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
    void lock(Mode mode);
    void unlock();

    // The folder of this process's privileged-server socket, which its client
    // and the server share; empty for none.
    static void setSharedDirectory(const QString &directory);
    static QString sharedDirectory();

private:
    int m_file = -1;
};

} // namespace Karvo

#endif // KARVO_EXTRACTIONLOCK_H
