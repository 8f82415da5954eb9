#ifndef KARVO_EXTRACTIONLOCK_H
#define KARVO_EXTRACTIONLOCK_H

#include <QtGlobal>

class QByteArray;

namespace Karvo {

// Makes the check and the write of one entry a step that no other extraction
// can split, in this process or in another one (the privileged server's)
// that extracts into the same target: an entry holds it shared, the making
// of a link and the replacement of a directory hold it exclusively.
class ExtractionLock
{
    Q_DISABLE_COPY(ExtractionLock)

public:
    enum class Mode { Shared, Exclusive };

    ExtractionLock() = default;
    ~ExtractionLock();

    // Opens the target directory that other processes lock too; an errno
    // value, 0 on success.
    int open(const QByteArray &directory);
    void lock(Mode mode);
    void unlock();

private:
    int m_directory = -1;
};

} // namespace Karvo

#endif // KARVO_EXTRACTIONLOCK_H
