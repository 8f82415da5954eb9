#ifndef EXECPROBEPATH_H
#define EXECPROBEPATH_H

#include <QString>

namespace KarvoTest {

// The program built with these tests that the process operations run
// (execprobe/CMakeLists.txt lists its steps).
inline QString execProbe()
{
    return QStringLiteral(TOLVANE_BINARY_DIR "/tests/operations/execprobe/execprobe");
}

} // namespace KarvoTest

#endif // EXECPROBEPATH_H
