#ifndef STANDARDOUTPUT_H
#define STANDARDOUTPUT_H

#include <QString>

namespace Karvo {

// Standard output of the process, written by std::cout straight to its
// descriptor, so that a failed write is noticed. A closed pipe drops the
// output and the run goes on; any other failure is kept for the end of the
// command.
class StandardOutput
{
public:
    StandardOutput() = delete;

    static void install();
    // Standard output was closed when the process started: every write to
    // it fails, as a write to the closed descriptor would.
    static void setClosed();
    // The text of the first failed write other than to a closed pipe,
    // empty when there was none.
    static QString error();
};

} // namespace Karvo

#endif // STANDARDOUTPUT_H
