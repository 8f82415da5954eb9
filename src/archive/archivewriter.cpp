/*
 * Packs files and directories into a new archive file. write() lets libarchive build the whole
 * archive in memory through append(), with writeEntry() adding one entry at a time. The target
 * file is created only once the archive is complete, so a source that cannot be read leaves
 * nothing on disk. On failure the functions fill errorString, which must not be null, and return
 * false.
 */
#include "archivewriter.h"

#include "archiveentrypaths.h"
#include "libarchivearchive.h"
#include "utf8localescope.h"

#include <QCoreApplication>
#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace Karvo {

namespace ArchiveWriter {

namespace {

using WriterPtr = std::unique_ptr<archive, decltype(&archive_write_free)>;
using EntryPtr = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// Uses the translation context of LibArchiveArchive, not one of its own.
QString tr(const char *text)
{
    return QCoreApplication::translate("Karvo::LibArchiveArchive", text);
}

la_ssize_t append(archive *, void *data, const void *buffer, size_t length)
{
    // data is the byte array that write() passed on opening. Returning the full length tells
    // libarchive that the whole block was taken.
    static_cast<QByteArray *>(data)->append(static_cast<const char *>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

bool writeEntry(archive *writer, const Entry &entry, const QDateTime &time, QString *errorString)
{
    QByteArray content;
    if (!entry.isDirectory) {
        QFile file(entry.source);
        if (!file.open(QIODevice::ReadOnly)) {
            *errorString = tr("Cannot open file \"%1\" for reading: %2").arg(entry.source, file.errorString());
            return false;
        }
        // Read completely before the header is written, because the header states the size. A
        // directory keeps empty content and size 0.
        content = file.readAll();
        // readAll() returns what it got even after an error, so without this check a cut-off file
        // would be packed as if whole.
        if (file.error() != QFileDevice::NoError) {
            *errorString = tr("Cannot read file \"%1\": %2").arg(entry.source, file.errorString());
            return false;
        }
    }

    EntryPtr header(archive_entry_new(), archive_entry_free);
    ArchiveEntryPaths::setPathname(header.get(), entry.path);
    archive_entry_set_filetype(header.get(), entry.isDirectory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(header.get(), mode_t(entry.mode));
    // The owner is the user the process runs as, not the owner of the source file.
    archive_entry_set_uid(header.get(), ::geteuid());
    archive_entry_set_gid(header.get(), ::getegid());
    archive_entry_set_size(header.get(), content.size());
    // Splits milliseconds into seconds and nanoseconds: 1500 becomes 1 and 500000000. The time
    // comes from the caller, so the source's own times do not show in the archive.
    const qint64 msecs = time.toMSecsSinceEpoch();
    const time_t seconds = time_t(msecs / 1000);
    const long nanoseconds = long(msecs % 1000) * 1000000;
    archive_entry_set_mtime(header.get(), seconds, nanoseconds);
    archive_entry_set_atime(header.get(), seconds, nanoseconds);
    archive_entry_set_ctime(header.get(), seconds, nanoseconds);

    // libarchive's warnings are below ARCHIVE_OK too, so a header written with a warning also
    // counts as failed.
    if (archive_write_header(writer, header.get()) < ARCHIVE_OK) {
        *errorString = tr("Cannot write entry header for \"%1\": %2")
            .arg(entry.path, LibArchiveArchive::errorStringWithCode(writer));
        return false;
    }
    if (!content.isEmpty()
            && archive_write_data(writer, content.constData(), size_t(content.size())) != content.size()) {
        *errorString = tr("Cannot write entry data for \"%1\": %2")
            .arg(entry.path, LibArchiveArchive::errorStringWithCode(writer));
        return false;
    }
    return true;
}

} // namespace

bool write(const QString &fileName, const QList<Entry> &entries, AbstractArchive::CompressionLevel level,
    const QDateTime &time, QString *errorString)
{
    const Utf8LocaleScope utf8Names;
    // Outlives the writer, which still writes into it when freed unclosed.
    QByteArray data;
    WriterPtr writer(archive_write_new(), archive_write_free);
    LibArchiveArchive::configureWriter(writer.get(), fileName, level);
    // A last block size of 1 keeps libarchive from padding the end of the archive.
    archive_write_set_bytes_in_last_block(writer.get(), 1);
    if (archive_write_open(writer.get(), &data, nullptr, append, nullptr) != ARCHIVE_OK) {
        *errorString = tr("Cannot open file \"%1\" for writing: %2")
            .arg(fileName, LibArchiveArchive::errorStringWithCode(writer.get()));
        return false;
    }
    for (const Entry &entry : entries) {
        if (!writeEntry(writer.get(), entry, time, errorString))
            return false;
    }
    // Closing sends the remaining bytes through append(); data is complete only after it
    // succeeded.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        *errorString = tr("Cannot finish archive \"%1\": %2")
            .arg(fileName, LibArchiveArchive::errorStringWithCode(writer.get()));
        return false;
    }

    QFile file(fileName);
    // NewOnly refuses an existing file, so nothing is overwritten and the remove() calls below
    // delete only a file created here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *errorString = tr("Cannot open file \"%1\" for writing: %2").arg(fileName, file.errorString());
        return false;
    }
    if (file.write(data) != data.size()) {
        *errorString = tr("Cannot finish archive \"%1\": %2").arg(fileName, file.errorString());
        // Removes the partial file, after the message was built, since remove() can change the
        // file's error.
        file.remove();
        return false;
    }
    file.close();
    // Closing can fail as well, so the error is checked again before success is reported.
    if (file.error() != QFileDevice::NoError) {
        *errorString = tr("Cannot finish archive \"%1\": %2").arg(fileName, file.errorString());
        file.remove();
        return false;
    }
    return true;
}

} // namespace ArchiveWriter

} // namespace Karvo
