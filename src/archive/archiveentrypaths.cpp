/*
 * Converts the names in libarchive entries to QString and back. The two getters share text() and
 * the two setters share setText(), which receives the matching libarchive functions as arguments,
 * so path names and hard links follow the same fallback rules.
 */
#include "archiveentrypaths.h"

#include <archive_entry.h>

namespace Karvo {
namespace ArchiveEntryPaths {

static QString text(const char *utf8, const char *latin1)
{
    // When both forms are null, as for an entry without a hard link, the result is a null string.
    return utf8 ? QString::fromUtf8(utf8) : QString::fromLatin1(latin1);
}

QString pathname(archive_entry *entry)
{
    return text(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
}

QString hardlink(archive_entry *entry)
{
    return text(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
}

// The UTF-8 form, or when libarchive refuses it, Latin-1 bytes plus UTF-8.
static void setText(archive_entry *entry, const QString &path,
                    int (*updateUtf8)(archive_entry *, const char *),
                    void (*setLatin1)(archive_entry *, const char *),
                    void (*setUtf8)(archive_entry *, const char *))
{
    if (!entry)
        return;
    const QByteArray utf8 = path.toUtf8();
    // Nonzero means that libarchive could convert the name, which depends on the current locale;
    // zero leads to the fallback below.
    if (updateUtf8(entry, utf8.constData()))
        return;
    setLatin1(entry, path.toLatin1().constData());
    setUtf8(entry, utf8.constData());
}

void setPathname(archive_entry *entry, const QString &path)
{
    setText(entry, path, archive_entry_update_pathname_utf8, archive_entry_set_pathname,
            archive_entry_set_pathname_utf8);
}

void setHardlink(archive_entry *entry, const QString &path)
{
    setText(entry, path, archive_entry_update_hardlink_utf8, archive_entry_set_hardlink,
            archive_entry_set_hardlink_utf8);
}

} // namespace ArchiveEntryPaths
} // namespace Karvo
