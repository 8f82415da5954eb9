#ifndef KARVO_SETTINGSKEY_H
#define KARVO_SETTINGSKEY_H

#include "operation.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace Karvo {

class SettingsFile;

// One key of one settings file, which Settings and GlobalConfig steps of
// several components may set. Each step keeps its place among the
// installation's steps that changed the key, so that an undo knows whether
// another installed step changed it since: the key is that step's then,
// whatever it holds now.
class SettingsKey
{
public:
    SettingsKey(const QString &file, const QString &key);

    // The key that a performed Settings or GlobalConfig step changed; none
    // for any other step.
    static std::optional<SettingsKey> changedBy(Operation *operation);

    // Keeps with operation, which has just changed the key, its place after
    // every installed step that changed it before.
    void takePlace(Operation *operation) const;
    // The installed step that changed the key next after operation; none
    // when no installed step changed it since.
    Operation *nextChange(Operation *operation) const;

    // The undo of operation, which set the key to written in file (loaded)
    // and replaced oldValue (an invalid one for no key). Where another
    // installed step changed the key since, the key is left to it; where
    // that step replaced written, it gets oldValue as the value it replaced,
    // so that a value taken back never comes back. Otherwise the key gets
    // oldValue back where it still holds written, or always with
    // restoreChanged. False, with the reason, when the value cannot be
    // handed on.
    bool undoSet(Operation *operation, SettingsFile *file, const QVariant &written, const QVariant &oldValue,
                 bool restoreChanged, QString *errorString) const;

    bool operator==(const SettingsKey &other) const;

private:
    QString m_file;
    QString m_key;
};

} // namespace Karvo

#endif // KARVO_SETTINGSKEY_H
