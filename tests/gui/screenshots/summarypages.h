#ifndef SUMMARYPAGES_H
#define SUMMARYPAGES_H

#include <QString>

// Pictures of the component, ready, perform and finished pages in their
// modes, written into the directory.
bool summaryPageShots(const QString &directory);

#endif // SUMMARYPAGES_H
