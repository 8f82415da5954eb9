#ifndef SUMMARYPAGES_H
#define SUMMARYPAGES_H

#include <QString>

#include <functional>
#include <initializer_list>

// Takes every picture, also after one that cannot be made; false when one
// could not be made.
bool takeEach(std::initializer_list<std::function<bool()>> shots);

// Pictures of the component, ready, perform and finished pages in their
// modes, written into the directory.
bool summaryPageShots(const QString &directory);

#endif // SUMMARYPAGES_H
