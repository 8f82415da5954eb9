#ifndef KARVO_PATHBENEATH_H
#define KARVO_PATHBENEATH_H

#include "descriptor.h"

#include <QByteArray>
#include <QList>

#include <sys/stat.h>
#include <sys/types.h>

namespace Karvo {

// The names of path's levels, without empty ones and ".".
QList<QByteArray> pathComponents(const QByteArray &path);

// Where the file the descriptor stands for lies now; empty when unknown.
QByteArray descriptorPath(int fd);

// The entry name in folder itself, a link not followed, opened with O_PATH:
// what status tells of it and what linkText() reads from it are of the one
// entry, whatever takes its name later. Invalid, with errno, when nothing
// can be opened there.
Descriptor openEntry(int folder, const char *name, struct stat *status);

// The text of the link that entry (from openEntry()) stands for; null, with
// errno, on failure.
QByteArray linkText(int entry);

// A folder on the way that belongs to a user other than root and the user
// a run acts for: where it lies now, and its owner.
struct OthersFolder
{
    QByteArray path;
    uid_t owner = 0;
};

// The directory at path, relative to root and resolved beneath it, opened
// with flags (O_PATH or O_RDONLY, with O_DIRECTORY), or without O_DIRECTORY
// whatever the path's last level is: no level is opened
// through a link, a link's text is resolved from where it stands, and
// neither ".." nor a link leaves root. An absolute link is followed only
// when it names a path in root (rootPath, where root is). A link that lies
// in a folder another user can change, and that is neither root's nor
// user's, is not followed (EACCES). errno tells why an invalid descriptor
// came back; EXDEV when the way leads out. With othersFolder, every folder
// below root on the way belongs to root or user: the first that does not
// is described there, and ends the way with EACCES.
Descriptor openBeneath(int root, const QByteArray &rootPath, const QByteArray &path, int flags, uid_t user,
                       OthersFolder *othersFolder = nullptr);

} // namespace Karvo

#endif // KARVO_PATHBENEATH_H
