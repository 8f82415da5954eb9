/*
 * Writes a list of in-memory entries to an archive on disk through libarchive, choosing the
 * container from the file name. The single function reports through its return value: an empty
 * string when everything was written, libarchive's own message as soon as a step fails. Entries go
 * out in list order, so a hard link belongs after the entry it names. Writer and entries are held
 * by smart pointers, so the early returns free them.
 */
#include "archivefixture.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

QString writeFixtureArchive(const QString &fileName, const QList<FixtureEntry> &entries)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   archive_write_free);
    const QByteArray name = fileName.toUtf8();
    // libarchive maps no format to this suffix, so 7-Zip is set by hand; other names are left to
    // its lookup by extension.
    if (fileName.endsWith(QLatin1String(".dvkz"), Qt::CaseInsensitive))
        archive_write_set_format_7zip(writer.get());
    else if (archive_write_set_format_filter_by_ext(writer.get(), name.constData()) != ARCHIVE_OK)
        return QString::fromLocal8Bit(archive_error_string(writer.get()));
    if (archive_write_open_filename(writer.get(), name.constData()) != ARCHIVE_OK)
        return QString::fromLocal8Bit(archive_error_string(writer.get()));

    for (const FixtureEntry &fixture : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), fixture.path.toUtf8().constData());
        archive_entry_set_perm(entry.get(), fixture.mode);
        archive_entry_set_mtime(entry.get(), fixture.mtime, 0);
        switch (fixture.type) {
        case FixtureEntry::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), fixture.data.size());
            break;
        case FixtureEntry::Directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case FixtureEntry::SymbolicLink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink_utf8(entry.get(), fixture.target.toUtf8().constData());
            break;
        // Described as a regular file that carries a link target. No size is set.
        case FixtureEntry::HardLink:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink_utf8(entry.get(), fixture.target.toUtf8().constData());
            break;
        case FixtureEntry::Fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        }
        // ARCHIVE_WARN is below ARCHIVE_OK too, so a mere warning ends the writing.
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_OK)
            return QString::fromLocal8Bit(archive_error_string(writer.get()));
        // The call returns the bytes taken or a negative code; a short count fails as well.
        if (!fixture.data.isEmpty()
            && archive_write_data(writer.get(), fixture.data.constData(), fixture.data.size())
                != fixture.data.size()) {
            return QString::fromLocal8Bit(archive_error_string(writer.get()));
        }
    }
    // Closing writes what the format still owes, so some errors first show here; the deleter would
    // drop them.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return QString::fromLocal8Bit(archive_error_string(writer.get()));
    return QString();
}
