#include "creationtime.h"

#include <array>
#include <cstddef>

namespace Karvo {

namespace {

template <std::size_t N>
constexpr std::array<char, N - 1> withoutTerminator(const char (&text)[N])
{
    std::array<char, N - 1> field {};
    for (std::size_t i = 0; i + 1 < N; ++i)
        field[i] = text[i];
    return field;
}

} // namespace

// Read only through a volatile pointer, so that the compiler cannot fold the
// placeholder into its reader: the bytes on disk change after the build. The
// external linkage keeps the placeholder out of the debug information, so it
// occurs once in the executable.
extern const std::array<char, scCreationTimeFieldSize> scCreationTime;
const std::array<char, scCreationTimeFieldSize> scCreationTime =
    withoutTerminator("@TOLVANE-INSTALLER-CREATED-AT");

QByteArray creationTimeField()
{
    const volatile char *field = scCreationTime.data();
    QByteArray text;
    for (int i = 0; i < scCreationTimeFieldSize && field[i] != '\0'; ++i)
        text.append(field[i]);
    return text;
}

} // namespace Karvo
