#ifndef KARVO_INIT_H
#define KARVO_INIT_H

namespace Karvo {

// Registers the library's resources and install operations and installs the
// process-wide message handler. Calling it again changes nothing.
void init();

} // namespace Karvo

#endif // KARVO_INIT_H
