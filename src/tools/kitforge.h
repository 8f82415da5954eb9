#ifndef KARVOTOOLS_KITFORGE_H
#define KARVOTOOLS_KITFORGE_H

#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace KarvoTools {

// Writes the 48-byte block of an empty maintenance-tool data file at the
// file's current position: no operations, no meta resources, the
// maintenance-tool marker and the binary-content cookie. The file stays
// open; a failed write throws Karvo::Error.
void createMTDatFile(QFile &file);

} // namespace KarvoTools

#endif // KARVOTOOLS_KITFORGE_H
