#ifndef ZVUPDATER_COMPAREVERSION_H
#define ZVUPDATER_COMPAREVERSION_H

#include <QString>

namespace ZvUpdater {

// Returns -1, 0 or +1 as lhs is older than, equal to or newer than rhs.
// A segment "x" matches anything, so the ordering is not transitive: never
// use it as a sort comparator.
int compareVersion(const QString &lhs, const QString &rhs);

} // namespace ZvUpdater

#endif // ZVUPDATER_COMPAREVERSION_H
