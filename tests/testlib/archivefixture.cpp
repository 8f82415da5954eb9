/*
 * Builds the archives that tests unpack, in a file or in memory. Lists of entries go through
 * libarchive, except that a zip with a nameless entry is put together byte by byte. Large files of
 * zeros come either from one compressed block repeated behind a tar header, or from a sparse file
 * packed by the tar program. The functions share no state. Failure shows as an error text from the
 * functions that write a file and as an empty byte array from those that return the archive.
 */
#include "archivefixture.h"

#include "archive/utf8localescope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

namespace {

// The lowest byte comes first: 0x0314 in 2 bytes becomes 14 03. A size above 4 would shift the
// 32-bit value by its full width, which is undefined, and a value too large for its size loses its
// upper bytes.
QByteArray littleEndian(quint32 value, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}

// libarchive refuses to write a nameless zip entry, so such archives are
// written here: stored, empty entries only, which need no checksum.
QString writeStoredZip(const QString &fileName, const QList<FixtureEntry> &entries)
{
    // The local headers and the central directory grow side by side, since the directory has to
    // record where each local header starts.
    QByteArray local;
    QByteArray central;
    for (const FixtureEntry &fixture : entries) {
        if (!fixture.data.isEmpty() || fixture.type == FixtureEntry::SymbolicLink)
            return QStringLiteral("only empty files and directories are written by hand");
        const QByteArray name = fixture.path.toUtf8();
        // These are the file type bits of a Unix mode; the permissions are added to them below.
        const quint32 type = fixture.type == FixtureEntry::Directory ? 040000 : 0100000;
        // These 26 bytes are the same in both headers of an entry. The zero checksum and the two
        // zero sizes are right only because the data is empty.
        const QByteArray common = littleEndian(20, 2) + littleEndian(0x800, 2) // UTF-8 names
            + littleEndian(0, 2) + littleEndian(0, 4) + littleEndian(0, 4) // stored, no time
            + littleEndian(0, 4) + littleEndian(0, 4) + littleEndian(quint32(name.size()), 2)
            + littleEndian(0, 2);
        // This must come before local grows, as local.size() is now the offset of this entry's
        // header: 0 for the first, 31 for the second when the first name has one byte. The 3 in
        // 0x0314 marks the attributes as Unix ones, so the mode stands in their upper half: a
        // directory with 0755 gives 0x41ED0000.
        central += littleEndian(0x02014b50, 4) + littleEndian(0x0314, 2) + common
            + littleEndian(0, 2) + littleEndian(0, 2) + littleEndian(0, 2)
            + littleEndian((type | quint32(fixture.mode)) << 16, 4)
            + littleEndian(quint32(local.size()), 4) + name;
        local += littleEndian(0x04034b50, 4) + common + name;
    }
    // The directory follows the local headers directly, so their total size is also its offset.
    // The entry count is written twice, for this disk and for the whole archive, in 2 bytes each.
    const QByteArray end = littleEndian(0x06054b50, 4) + littleEndian(0, 4)
        + littleEndian(quint32(entries.size()), 2) + littleEndian(quint32(entries.size()), 2)
        + littleEndian(quint32(central.size()), 4) + littleEndian(quint32(local.size()), 4)
        + littleEndian(0, 2);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(local + central + end) < 0)
        return file.errorString();
    return QString();
}

// One gzip member of the data.
QByteArray gzipMember(const QByteArray &data)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   archive_write_free);
    // The buffer has a fixed size: 8 MiB of data gets 1 MiB and 4 KiB. Data that compresses too
    // badly to fit makes a write fail, and the result is then empty.
    QByteArray stream(int(data.size() / 8 + 4096), '\0');
    size_t used = 0;
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_pathname(entry.get(), "data");
    archive_entry_set_size(entry.get(), data.size());
    // The raw format adds no container, so the member unpacks to exactly the data. A last block of
    // 1 byte means no padding, which would otherwise stand between members that are joined.
    if (archive_write_set_format_raw(writer.get()) != ARCHIVE_OK
        || archive_write_add_filter_gzip(writer.get()) != ARCHIVE_OK
        || archive_write_set_bytes_in_last_block(writer.get(), 1) != ARCHIVE_OK
        || archive_write_open_memory(writer.get(), stream.data(), size_t(stream.size()), &used) != ARCHIVE_OK
        || archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK
        || archive_write_data(writer.get(), data.constData(), size_t(data.size())) != data.size()
        || archive_write_close(writer.get()) != ARCHIVE_OK) {
        return QByteArray();
    }
    // The count is complete only after the close, which writes out what the compressor still holds
    // and the gzip trailer.
    stream.truncate(qsizetype(used));
    return stream;
}

// The ustar header of a regular file.
QByteArray ustarHeader(const QString &path, qint64 size)
{
    // Starting from zeros gives the shorter fields their terminating NUL.
    QByteArray header(512, '\0');
    const auto put = [&header](int offset, const QByteArray &value) {
        std::copy(value.cbegin(), value.cend(), header.begin() + offset);
    };
    // The name field has 100 bytes; a longer path is cut to 99 to keep a NUL behind it.
    put(0, path.toUtf8().left(99));
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // The size is in octal: 8 MiB becomes 00040000000. The field has 12 bytes, so the size must
    // stay below 64 GiB.
    put(124, QByteArray::number(size, 8).rightJustified(11, '0'));
    put(136, "00000000000");
    // The checksum is defined with its own field read as eight spaces, so they must be in place
    // before the sum and be replaced after it.
    put(148, "        ");
    header[156] = '0';
    put(257, "ustar");
    put(263, "00");
    int sum = 0;
    for (const char byte : std::as_const(header))
        sum += uchar(byte);
    // Six digits suffice, as 512 bytes of 255 add up to 377000 in octal. The last of the eight
    // spaces stays behind the NUL.
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');
    return header;
}

} // namespace

// Joined gzip members unpack as one stream, so the header and the zeros can be compressed apart.
QByteArray zerosArchive(const QString &path, qint64 size)
{
    constexpr qint64 Unit = 8 * 1024 * 1024;
    const QByteArray head = gzipMember(ustarHeader(path, size));
    const QByteArray zeros = gzipMember(QByteArray(Unit, '\0'));
    if (head.isEmpty() || zeros.isEmpty())
        return QByteArray();
    // The file's bytes, its padding and the two empty blocks that end the archive.
    QByteArray archive = head;
    // 1536 is up to 512 bytes of padding plus two blocks of 512. Whole units are added, so a size
    // of 8 MiB takes two of them; the surplus zeros lie behind the end of the archive.
    for (qint64 written = 0; written < size + 1536; written += Unit)
        archive += zeros;
    return archive;
}

QByteArray sparseArchive(const QString &path, qint64 size)
{
    // The folder is removed on return, by which time tar's output has been read into memory.
    QTemporaryDir dir;
    QFile file(dir.filePath(path));
    if (!dir.isValid() || !QDir().mkpath(QFileInfo(file).absolutePath()) || !file.open(QIODevice::WriteOnly)
            || !file.resize(size)) {
        return QByteArray();
    }
    file.close();
    QProcess tar;
    // With "-C" the entry is stored under path itself, without the temporary folder, and "-" sends
    // the archive to standard output.
    tar.start(QStringLiteral("tar"), { QStringLiteral("--sparse"), QStringLiteral("-czf"), QStringLiteral("-"),
                                       QStringLiteral("-C"), dir.path(), path });
    if (!tar.waitForFinished(60000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        return QByteArray();
    return tar.readAllStandardOutput();
}

QString writeFixtureArchive(const QString &fileName, const QList<FixtureEntry> &entries)
{
    // One nameless entry sends the whole list to the hand-written zip, so the other entries must
    // then be empty too.
    const bool nameless = std::any_of(entries.cbegin(), entries.cend(),
                                      [](const FixtureEntry &entry) { return entry.path.isEmpty(); });
    if (nameless && fileName.endsWith(QLatin1String(".zip")))
        return writeStoredZip(fileName, entries);

    const Karvo::Utf8LocaleScope utf8Names;
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   archive_write_free);
    const QByteArray name = fileName.toUtf8();
    // The suffix otherwise selects both format and compression, as tar and gzip for ".tar.gz"; one
    // that libarchive does not know ends here with its error.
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
            // The size belongs to the header and must be known before the data is written.
            archive_entry_set_size(entry.get(), fixture.data.size());
            break;
        case FixtureEntry::Directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case FixtureEntry::SymbolicLink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink_utf8(entry.get(), fixture.target.toUtf8().constData());
            break;
        case FixtureEntry::HardLink:
            // A hard link is a regular entry that names its target and carries no data of its own.
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink_utf8(entry.get(), fixture.target.toUtf8().constData());
            break;
        case FixtureEntry::Fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        }
        // Warnings are below ARCHIVE_OK as well, so an entry that could be stored only in part is
        // an error.
        if (archive_write_header(writer.get(), entry.get()) < ARCHIVE_OK)
            return QString::fromLocal8Bit(archive_error_string(writer.get()));
        if (!fixture.data.isEmpty()
            && archive_write_data(writer.get(), fixture.data.constData(), fixture.data.size())
                != fixture.data.size()) {
            return QString::fromLocal8Bit(archive_error_string(writer.get()));
        }
    }
    // The close writes the end of the archive and can still fail. Leaving it to the writer's
    // deleter would lose that error.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return QString::fromLocal8Bit(archive_error_string(writer.get()));
    return QString();
}
