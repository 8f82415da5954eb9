#ifndef KARVO_CREATIONTIME_H
#define KARVO_CREATIONTIME_H

#include <QByteArray>

namespace Karvo {

// A fixed-size field in the executable's read-only data. A built executable
// holds a placeholder there; the offline installer builder finds the field in
// its copy by the current text and writes the creation time over it as
// "yyyy-MM-dd - HH:mm:ss", padded with NUL bytes.
constexpr int scCreationTimeFieldSize = 29;

// The field's text up to its first NUL byte.
QByteArray creationTimeField();

} // namespace Karvo

#endif // KARVO_CREATIONTIME_H
