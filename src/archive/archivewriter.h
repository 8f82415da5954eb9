#ifndef KARVO_ARCHIVEWRITER_H
#define KARVO_ARCHIVEWRITER_H

#include "abstractarchive.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace Karvo {

// Writes a small archive from entries named by the caller, without a walk of
// the disk: the archive is built in memory and written at once.
namespace ArchiveWriter {

// A directory, or a file whose content is read from source (any path a QFile
// opens, resources included). The mode holds the Unix permission bits.
struct Entry
{
    QString path;
    QString source;
    bool isDirectory = false;
    uint mode = 0;
};

// Stores the entries in their order, all with the given time and owned by
// the process, into a new file; the format follows the file name's suffix as
// for LibArchiveArchive. Nothing is written where a file exists already, and
// a failed write leaves no file. False with the reason in errorString.
bool write(const QString &fileName, const QList<Entry> &entries, AbstractArchive::CompressionLevel level,
    const QDateTime &time, QString *errorString);

} // namespace ArchiveWriter

} // namespace Karvo

#endif // KARVO_ARCHIVEWRITER_H
