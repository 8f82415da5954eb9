#ifndef KARVO_CONFIGELEMENTS_H
#define KARVO_CONFIGELEMENTS_H

#include <QStringList>

namespace Karvo {

// Every element that config.xml may hold below its root "Installer".
const QStringList &configElements();

} // namespace Karvo

#endif // KARVO_CONFIGELEMENTS_H
