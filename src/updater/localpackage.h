/*
 * Holds the plain values of one component as they pass between the XML record and its users, with
 * defaults that stand for elements absent from the record.
 */
#ifndef ZVUPDATER_LOCALPACKAGE_H
#define ZVUPDATER_LOCALPACKAGE_H

#include <QDate>
#include <QPair>
#include <QString>
#include <QStringList>

namespace ZvUpdater {

// One installed component as "components.xml" records it.
struct LocalPackage
{
    QString name;
    QString title;
    QString description;
    int sortingPriority = 0;
    // The second value carries the moveChildren attribute of the tree name.
    QPair<QString, bool> treeName;
    QString version;
    QString inheritVersionFrom;
    QStringList dependencies;
    QStringList autoDependencies;
    // Stays null after the first installation and is set when the same name is added again.
    QDate lastUpdateDate;
    QDate installDate;
    bool forcedInstallation = false;
    bool virtualPackage = false;
    quint64 uncompressedSize = 0;
    bool checkable = false;
    bool expandedByDefault = false;
    QString contentSha1;
};

} // namespace ZvUpdater

#endif // ZVUPDATER_LOCALPACKAGE_H
