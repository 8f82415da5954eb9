// Writing an entry that lies below a folder others may write in, beneath the target's descriptor.
#include "libarchivearchive.h"

#include "archiveentrypaths.h"
#include "fileguard.h"
#include "fileguardlocker.h"
#include "libarchivearchive_p.h"

#include <common/confinement/confineddirectory.h>

#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Karvo {

namespace {

using EntryType = ConfinedDirectory::EntryType;

// The entry's mode without set-user and set-group bits.
mode_t entryMode(archive_entry *entry)
{
    return archive_entry_perm(entry) & (S_ISVTX | 0777);
}

} // namespace

// A file goes to a new file beside its path and is renamed over it; a folder,
// link or hard link takes the place of what is not a folder there (for a
// folder, a link that leads to one it may follow counts as a folder). The
// missing folders on its way, which the archive may list after it, are made
// first, and what is not a folder makes way for them too. Every level is
// resolved beneath the target, and a link of another user in a folder others
// may change is not followed. Another user's entry at any of these paths was
// refused before (othersEntryRefusal()).
QString LibArchiveArchive::writeEntryBeneath(archive *reader, archive_entry *entry, const QString &targetPath,
                                             const QStringList &folders, Target *target)
{
    FileGuardLocker locker(targetPath, FileGuard::globalObject());
    const ConfinedDirectory &directory = beneathDirectory(target);
    const auto failWith = [&](const QString &reason) { return entryError(targetPath, reason); };
    QString reason;
    for (const QString &folder : folders) {
        const EntryType found = directory.entryType(folder);
        if (found == EntryType::Directory)
            continue;
        if (found != EntryType::None && !directory.removeFile(folder, &reason))
            return failWith(reason);
        if (!directory.makeDirectory(folder, &reason, false)
                && directory.entryType(folder) != EntryType::Directory) {
            return failWith(reason);
        }
    }
    const mode_t type = archive_entry_filetype(entry);
    // As for the folders on an entry's way, listed or not.
    if (type == AE_IFDIR) {
        const QString folder = followedFolder(directory, targetPath);
        if (!folder.isEmpty())
            return directory.setMode(folder, entryMode(entry), &reason) ? QString() : failWith(reason);
    }
    const EntryType existing = directory.entryType(targetPath);
    const QString hardlink = ArchiveEntryPaths::hardlink(entry);
    // What is not a folder makes way for the entry, as on a first install.
    if (type != AE_IFREG || !hardlink.isEmpty()) {
        if (existing == EntryType::Directory && type != AE_IFDIR)
            return failWith(qt_error_string(EISDIR));
        if (existing != EntryType::Directory && existing != EntryType::None
                && !directory.removeFile(targetPath, &reason)) {
            return failWith(reason);
        }
    }
    if (!hardlink.isEmpty())
        return directory.link(hardlink, targetPath, &reason) ? QString() : failWith(reason);
    if (type == AE_IFDIR) {
        if (existing != EntryType::Directory && !directory.makeDirectory(targetPath, &reason, false))
            return failWith(reason);
        return directory.setMode(targetPath, entryMode(entry), &reason) ? QString() : failWith(reason);
    }
    if (type == AE_IFLNK) {
        const QByteArray text(archive_entry_symlink(entry));
        return directory.createSymbolicLink(text, targetPath, &reason) ? QString() : failWith(reason);
    }

    qint64 claimedEnd = 0;
    const QString refusal = claimUpTo(target, targetPath,
        archive_entry_size_is_set(entry) ? qint64(archive_entry_size(entry)) : 0, &claimedEnd);
    if (!refusal.isEmpty())
        return refusal;
    QFile file;
    QString temporary;
    if (!directory.openFileBeside(&file, targetPath, &temporary, &reason))
        return failWith(reason);
    const auto written = [&]() -> QString {
        const QString error = writeData(reader, target, targetPath, claimedEnd,
                                        [&](const void *block, size_t size, qint64 offset) {
            for (size_t done = 0; done < size;) {
                const ssize_t count = ::pwrite(file.handle(), static_cast<const char *>(block) + done,
                                               size - done, off_t(offset) + off_t(done));
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0)
                    return failWith(qt_error_string(count < 0 ? errno : EIO));
                done += size_t(count);
            }
            return QString();
        });
        if (!error.isEmpty())
            return error;
        // A hole at the end still counts.
        if (archive_entry_size_is_set(entry) && ::ftruncate(file.handle(), archive_entry_size(entry)) != 0)
            return failWith(qt_error_string(errno));
        if (::fchmod(file.handle(), entryMode(entry)) != 0)
            return failWith(qt_error_string(errno));
        if (archive_entry_mtime_is_set(entry)) {
            const timespec times[2] = { { 0, UTIME_OMIT },
                                        { archive_entry_mtime(entry), archive_entry_mtime_nsec(entry) } };
            if (::futimens(file.handle(), times) != 0)
                return failWith(qt_error_string(errno));
        }
        file.close();
        return directory.rename(temporary, targetPath, &reason) ? QString() : failWith(reason);
    }();
    if (!written.isEmpty()) {
        file.close();
        directory.removeFile(temporary, &reason);
    }
    return written;
}

} // namespace Karvo
