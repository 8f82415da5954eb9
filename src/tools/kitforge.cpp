#include "kitforge.h"

#include <common/binarycontent.h>
#include <common/binaryfileutils.h>

#include <QFile>

namespace KarvoTools {

void createMTDatFile(QFile &file)
{
    // Operations range, meta-resource count, content size, marker, cookie.
    Karvo::appendInt64(&file, 0);
    Karvo::appendInt64(&file, 0);
    Karvo::appendInt64(&file, 0);
    Karvo::appendInt64(&file, 32);
    Karvo::appendInt64(&file, Karvo::BinaryContent::UninstallerMarker);
    Karvo::appendInt64(&file, qint64(Karvo::BinaryContent::BinaryContentCookie));
}

} // namespace KarvoTools
