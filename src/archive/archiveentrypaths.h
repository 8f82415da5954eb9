#ifndef KARVO_ARCHIVEENTRYPATHS_H
#define KARVO_ARCHIVEENTRYPATHS_H

#include <QString>

struct archive_entry;

namespace Karvo {

// Path name and hard-link target of a libarchive entry as text: UTF-8 where
// libarchive has that form, Latin-1 otherwise.
namespace ArchiveEntryPaths {

QString pathname(archive_entry *entry);
QString hardlink(archive_entry *entry);

void setPathname(archive_entry *entry, const QString &path);
void setHardlink(archive_entry *entry, const QString &path);

} // namespace ArchiveEntryPaths

} // namespace Karvo

#endif // KARVO_ARCHIVEENTRYPATHS_H
