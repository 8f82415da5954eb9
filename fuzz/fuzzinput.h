#ifndef FUZZINPUT_H
#define FUZZINPUT_H

#include <QString>

#include <cstddef>
#include <cstdint>

namespace FuzzInput {

// Drops Qt's messages (the readers log every refusal) and creates the work
// directory; call once before the first input.
void initialize();

// A directory of this process, removed when it ends.
QString workDirectory();

// Writes the input to a file of that name in the work directory, replacing an
// earlier one, and returns its path.
QString writeFile(const QString &name, const uint8_t *data, size_t size);

} // namespace FuzzInput

#endif // FUZZINPUT_H
