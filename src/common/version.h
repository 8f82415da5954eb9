#ifndef KARVO_VERSION_H
#define KARVO_VERSION_H

#include <QLatin1String>

namespace Karvo {

// The framework's version, shown by the version output and offered to
// scripts as a variable.
inline constexpr QLatin1String scFrameworkVersion("4.11.0");

} // namespace Karvo

#endif // KARVO_VERSION_H
