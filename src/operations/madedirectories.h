#ifndef KARVO_MADEDIRECTORIES_H
#define KARVO_MADEDIRECTORIES_H

#include <QStringList>

namespace Karvo {

class ConfinedDirectory;

// Puts at the front of made, a folder before its parent, the folders from
// path up that the installation made (ZvUpdater::topmostMadeByInstallation()):
// a step that puts its entries there takes them as made, so that the last
// step that holds them removes them once empty.
void recordMadeByInstallation(const QString &path, QStringList *made);

// Makes the directory at path in directory with the levels it lacks, and
// puts the levels it made at the front of made, a folder always before its
// parent, also when it fails halfway, and then those above them that the
// installation made (recordMadeByInstallation()).
bool makeDirectoryRecorded(const ConfinedDirectory &directory, const QString &path, QStringList *made,
                           QString *errorString);

// Removes each folder of made that is empty, in the list's order, but for
// one that another installed step holds (ConfinedDirectory::Place::Shared).
void removeEmptyDirectories(const QStringList &made);

} // namespace Karvo

#endif // KARVO_MADEDIRECTORIES_H
