#ifndef KARVO_EXCLUSIVECOPY_H
#define KARVO_EXCLUSIVECOPY_H

#include <QString>

namespace Karvo {

// Copies a file to a path where nothing is yet, with the source's
// permissions. The destination is created exclusively, so a copy never
// writes through an entry that appeared there; a failed copy leaves nothing
// behind. Resource paths are read through the toolkit's resource engine;
// other paths, while rights are held through the privileged server, are
// copied by the server. False with the reason in errorText on failure.
bool copyToNewFile(const QString &source, const QString &destination, QString *errorText);

} // namespace Karvo

#endif // KARVO_EXCLUSIVECOPY_H
