#ifndef ZVUPDATER_UPDATEINFO_H
#define ZVUPDATER_UPDATEINFO_H

#include <QHash>
#include <QString>
#include <QVariant>

namespace ZvUpdater {

// One "PackageUpdate" entry of a catalogue: its values keyed by element name.
struct UpdateInfo
{
    QHash<QString, QVariant> data;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_UPDATEINFO_H
