// Creating an archive with libarchive from files and directory trees.
#include "libarchivearchive.h"

#include "archiveentrypaths.h"
#include "libarchivearchive_p.h"
#include "utf8localescope.h"

#include <common/globals.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>

#include <cerrno>

namespace Karvo {

namespace {

// Size of the buffer that addPath() keeps on the stack, and so the most it copies in one step.
constexpr qint64 CopyBlockSize = 4096;

using EntryPtr = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

} // namespace

// Expands the patterns, writes all paths into a temporary output and puts that in place as the
// last step. A return before commit() leaves an existing archive as it was.
bool LibArchiveArchive::create(const QStringList &data)
{
    const Utf8LocaleScope utf8Names;
    QStringList paths;
    for (const QString &path : data) {
        if (!path.contains(QLatin1Char('*'))) {
            paths.append(path);
            continue;
        }
        const QFileInfo pattern(path);
        if (pattern.path().contains(QLatin1Char('*'))) {
            setErrorString(tr("Invalid argument \"%1\": glob patterns are not supported between "
                              "directory paths.").arg(path));
            return false;
        }
        // Hidden files match too, but "." and ".." must stay out, or a plain "*" would add the
        // directory itself and its parent. A pattern without matches adds nothing.
        const QFileInfoList matches = QDir(pattern.path()).entryInfoList(
            { pattern.fileName() }, QDir::NoDotAndDotDot | QDir::Hidden | QDir::AllEntries,
            QDir::NoSort);
        for (const QFileInfo &match : matches)
            paths.append(match.absoluteFilePath());
    }

    // The archive replaces its file only once it is complete.
    const QString fileName = m_data->file.fileName();
    // Declared before the writer and therefore destroyed after it: freeing an unfinished writer
    // closes it, which may still call the write callback with this object.
    QSaveFile output(fileName);
    WriterPtr writer(archive_write_new(), archive_write_free);
    configureWriter(writer.get(), fileName, compressionLevel());
    const auto cannotOpen = [&](const QString &reason) {
        setErrorString(tr("Cannot open file \"%1\" for writing: %2").arg(fileName, reason));
        return false;
    };
    // Unbuffered: libarchive blocks its output already, and every failed
    // write shows at once instead of in a final flush that commit() ignores.
    if (!output.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return cannotOpen(output.errorString());

    struct stat status;
    // QSaveFile writes its temporary file beside the target, possibly inside a directory being
    // archived. Knowing its device and inode, libarchive refuses to add the output to itself.
    if (fstat(output.handle(), &status) == 0)
        archive_write_set_skip_file(writer.get(), status.st_dev, status.st_ino);
    // With 1, the last block goes out at its own length instead of being padded to a full block.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    // May write less than asked: libarchive calls again for the rest, and takes a negative result
    // as failure.
    const auto write = [](archive *archive, void *data, const void *buffer, size_t length) {
        auto file = static_cast<QSaveFile *>(data);
        const qint64 written = file->write(static_cast<const char *>(buffer), qint64(length));
        if (written < 0)
            archive_set_error(archive, EIO, "%s", qUtf8Printable(file->errorString()));
        return la_ssize_t(written);
    };
    if (archive_write_open(writer.get(), &output, nullptr, write, nullptr) != ARCHIVE_OK)
        return cannotOpen(errorStringWithCode(writer.get()));

    for (const QString &path : std::as_const(paths)) {
        if (!addPath(writer.get(), path))
            return false;
    }

    const auto cannotFinish = [&](const QString &reason) {
        setErrorString(tr("Cannot finish archive \"%1\": %2").arg(fileName, reason));
        return false;
    };
    // Closing writes what is still buffered and the end of the archive, so it can fail like any
    // write. It is done apart from freeing, while the writer can still give its error text.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return cannotFinish(errorStringWithCode(writer.get()));
    // release() gives up ownership first, or the smart pointer would free the writer again. Once
    // freed, it has no error text left, hence the fixed message.
    if (archive_write_free(writer.release()) != ARCHIVE_OK)
        return cannotFinish(tr("The archive writer failed to finish."));
    if (!output.commit())
        return cannotFinish(output.errorString());
    return true;
}

void LibArchiveArchive::configureWriter(archive *writer, const QString &fileName, CompressionLevel level)
{
    // libarchive does not know this suffix, so its format, 7z, is set by hand; for other names the
    // suffix decides both format and compression.
    if (fileName.endsWith(QLatin1String(".dvkz"), Qt::CaseInsensitive))
        archive_write_set_format_7zip(writer);
    else
        archive_write_set_format_filter_by_ext(writer, fileName.toUtf8().constData());
    archive_write_set_options(writer, "hdrcharset=UTF-8");

    // Leaves the library's own default level in place.
    if (level == Normal)
        return;
    const QByteArray option = "compression-level=" + QByteArray::number(int(level));
    // A refused level is only logged, as the archive can still be written without it.
    if (archive_write_set_options(writer, option.constData()) != ARCHIVE_OK) {
        qCWarning(lcInstallerInstallLog).noquote()
            << "Could not set option" << option << "for archive" << fileName << ":"
            << errorStringWithCode(writer);
    }
}

// Stores the path under its own name and, for a directory, everything below.
bool LibArchiveArchive::addPath(archive *writer, const QString &path)
{
    ReaderPtr diskReader(archive_read_disk_new(), archive_read_free);
    // Lets the entries carry user and group names besides the numeric ids.
    archive_read_disk_set_standard_lookup(diskReader.get());
    if (archive_read_disk_open(diskReader.get(), path.toUtf8().constData()) != ARCHIVE_OK) {
        setErrorString(tr("Cannot open file \"%1\" for reading: %2")
                           .arg(path, errorStringWithCode(diskReader.get())));
        return false;
    }

    // Names are stored relative to the parent of path: for "/srv/docs", the file "/srv/docs/a.txt"
    // becomes "docs/a.txt".
    const QDir baseDir = QFileInfo(path).dir();
    while (true) {
        EntryPtr entry(archive_entry_new(), archive_entry_free);
        const int result = archive_read_next_header2(diskReader.get(), entry.get());
        if (result == ARCHIVE_EOF)
            return true;
        if (result != ARCHIVE_OK) {
            setErrorString(tr("Cannot read entry header: %1")
                               .arg(errorStringWithCode(diskReader.get())));
            return false;
        }

        const QString source = QFile::decodeName(archive_entry_sourcepath(entry.get()));
        ArchiveEntryPaths::setPathname(entry.get(), baseDir.relativeFilePath(source));
        // The disk reader enters a directory only when asked, and this must happen before the next
        // header is read; without it, only the top directory would be stored.
        archive_read_disk_descend(diskReader.get());
        // Warnings are below ARCHIVE_OK as well, so they end the creation too.
        if (archive_write_header(writer, entry.get()) < ARCHIVE_OK) {
            setErrorString(tr("Cannot write entry header for \"%1\": %2")
                               .arg(source, errorStringWithCode(writer)));
            return false;
        }

        // Only regular files have data; links, FIFOs and devices are never opened.
        qint64 remaining = archive_entry_size(entry.get());
        if (archive_entry_filetype(entry.get()) != AE_IFREG || remaining <= 0)
            continue;
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) {
            setErrorString(tr("Cannot open file \"%1\" for reading: %2")
                               .arg(source, file.errorString()));
            return false;
        }
        char buffer[CopyBlockSize];
        while (remaining > 0) {
            // The header has already fixed the size, so no more than that is read even if the file
            // has grown since. An entry of 10000 bytes is copied as 4096, 4096 and 1808; the loop
            // then ends before readData() could meet the end and rewind.
            const qint64 bytes = readData(&file, buffer, qMin(remaining, CopyBlockSize));
            // Bytes are still due here, so 0 means that the file ended before the size in its
            // header.
            if (bytes <= 0) {
                setErrorString(tr("Cannot read file \"%1\": %2").arg(source,
                    bytes < 0 ? file.errorString() : tr("The file became shorter while it was "
                                                        "being archived.")));
                return false;
            }
            if (archive_write_data(writer, buffer, size_t(bytes)) != bytes) {
                setErrorString(tr("Cannot write entry data for \"%1\": %2")
                                   .arg(source, errorStringWithCode(writer)));
                return false;
            }
            remaining -= bytes;
        }
    }
}

} // namespace Karvo
