#ifndef KARVO_LIBARCHIVEARCHIVE_P_H
#define KARVO_LIBARCHIVEARCHIVE_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public API. It may change without notice.
//

#include "extractionbound.h"
#include "extractionlock.h"
#include "libarchivearchive.h"

#include <QByteArray>
#include <QFile>
#include <QHash>

#include <archive.h>

#include <atomic>
#include <functional>
#include <memory>

namespace Karvo {

class ConfinedDirectory;

// The reader and the file record that the files of the libarchive archive share.
using ReaderPtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The disk writer is freed through archive_write_free, which also closes it.
using WriterPtr = std::unique_ptr<archive, decltype(&archive_write_free)>;

struct LibArchiveArchive::ArchiveData
{
    QFile file;
    QByteArray buffer;
    // Set from another thread to end the reading at the next block.
    const std::atomic<bool> *stop = nullptr;

    // The reason why reader cannot be opened over the file; empty when it is.
    QString openReader(archive *reader);
    // Hands every header to visit; the reason why the headers cannot be read.
    QString readHeaders(const std::function<void(archive_entry *)> &visit);

    static la_ssize_t read(archive *archive, void *data, const void **block);
    static la_int64_t seek(archive *archive, void *data, la_int64_t offset, int whence);
};

// One extraction's target, resolved and locked, and what it may write there.
struct LibArchiveArchive::Target
{
    Target(const QString &dirPath, uid_t user, const std::shared_ptr<ExtractionBound> &bound)
        : path(dirPath)
        , user(user)
        , bound(bound)
    {
    }

    // What a failed extraction wrote is written again or removed: its claim
    // goes back, unless the bound itself stopped it.
    ~Target()
    {
        if (bound && !keepClaimed)
            bound->release(claimed);
    }

    // As given: the entries are written below it.
    const QString path;
    // The user the extraction works for.
    const uid_t user;
    // Besides root, the user whose entries below the target are the
    // installation's own: whose links there are followed and below whose
    // folders entries are written. User when user owns the target, else
    // root: for the client of the privileged server, whose entries in
    // root's installation are another user's.
    uid_t owner = 0;
    QByteArray canonicalPath;
    // Whether the extraction runs with administrator rights, which write
    // through folders of root and user only.
    bool administered = false;
    // The installation's directory that a privileged server's client gives;
    // elsewhere empty, for this process's own.
    QString installation;
    // With administrator rights, the installation's directory when the
    // target lies in it below a folder that others may write in: the
    // target is made and every entry written beneath it.
    std::shared_ptr<ConfinedDirectory> confined;
    // Otherwise the target's own directory, opened when an entry is first
    // written beneath it.
    std::shared_ptr<ConfinedDirectory> opened;
    ExtractionLock lock;
    // The levels that the last entry passed under the lock held since.
    QString checkedLevels;
    // The folders below the target that are there: true for those that the
    // extraction announced, false for those it found.
    QHash<QString, bool> folders;
    // What the package's archives may write together; null without a bound.
    const std::shared_ptr<ExtractionBound> bound;
    // What this extraction has claimed of the bound.
    qint64 claimed = 0;
    bool keepClaimed = false;
    // Asked between the data blocks of an entry, so that a large one does
    // not hold a cancel back; none asks nothing.
    std::function<bool()> canceled;
};

} // namespace Karvo

#endif // KARVO_LIBARCHIVEARCHIVE_P_H
