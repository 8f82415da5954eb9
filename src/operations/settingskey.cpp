/*
 * Orders the installed steps that changed the same key of the same file, so that they can be
 * undone in any order. takePlace() numbers a step when it makes its change, nextChange() finds the
 * step that follows it, and undoSet() uses that to decide between changing the file and handing
 * the old value on to the later step.
 */
#include "settingskey.h"

#include "globalsettingsoperation.h"
#include "settingsfile.h"
#include "settingsoperation.h"

#include <core/packagemanagercore.h>

#include <QDir>
#include <QFileInfo>

namespace Karvo {

// The place of a step among the steps that changed its key: one above the
// highest of those installed when it changed it. Steps stored without one
// came first, in the order they are stored.
static const QString scKeyOrder = QStringLiteral("keyorder");

SettingsKey::SettingsKey(const QString &file, const QString &key)
    : m_file(QDir::cleanPath(QFileInfo(file).absoluteFilePath()))
    , m_key(key)
{
}

std::optional<SettingsKey> SettingsKey::changedBy(Operation *operation)
{
    if (auto *settings = dynamic_cast<SettingsOperation *>(operation))
        return settings->changedKey();
    if (auto *global = dynamic_cast<GlobalSettingsOperation *>(operation))
        return global->changedKey();
    return std::nullopt;
}

void SettingsKey::takePlace(Operation *operation) const
{
    qint64 order = 0;
    if (const PackageManagerCore *core = operation->packageManager()) {
        const QList<Operation *> installed = core->installedOperations();
        for (Operation *other : installed) {
            // A step that changes no key gives an empty optional, which equals no key. With orders
            // 1 and 2 installed the new step gets 3; the first one gets 1.
            if (other != operation && changedBy(other) == *this)
                order = std::max(order, other->value(scKeyOrder).toLongLong());
        }
    }
    operation->setValue(scKeyOrder, order + 1);
}

Operation *SettingsKey::nextChange(Operation *operation) const
{
    const PackageManagerCore *core = operation->packageManager();
    if (!core)
        return nullptr;
    const QList<Operation *> installed = core->installedOperations();
    const auto placeOf = [&installed](const Operation *step, qsizetype index) {
        // Steps without a stored order read as 0 and are told apart by their index: (0, 2) comes
        // before (0, 5), and both before (1, 0).
        return std::make_pair(step->value(scKeyOrder).toLongLong(), index);
    };
    const auto own = placeOf(operation, installed.indexOf(operation));
    Operation *next = nullptr;
    std::pair<qint64, qsizetype> nextPlace;
    for (qsizetype i = 0; i < installed.size(); ++i) {
        Operation *other = installed.at(i);
        const auto place = placeOf(other, i);
        // Keeps the lowest place above the step's own, which is the change made directly after it.
        if (other == operation || place <= own || (next && place >= nextPlace) || !(changedBy(other) == *this))
            continue;
        next = other;
        nextPlace = place;
    }
    return next;
}

bool SettingsKey::undoSet(Operation *operation, SettingsFile *file, const QVariant &written,
                          const QVariant &oldValue, bool restoreChanged, QString *errorString) const
{
    if (Operation *next = nextChange(operation)) {
        QVariant replaced;
        // Say this step changed 1 to 2 and the next one 2 to 3. The next one keeps 2, which equals
        // what was written here, so it now keeps 1 and its own undo brings 1 back. If it keeps
        // something else, the key was changed in between and its value stays. The file is left
        // alone either way.
        if (SettingsFile::keptValue(*next, &replaced) && replaced.isValid() && replaced == written)
            return file->keepOldValue(next, oldValue, errorString);
        return true;
    }
    QSettings &settings = file->settings();
    // A value changed since by something else stays, unless the caller asks for the old one
    // regardless.
    if (restoreChanged || settings.value(m_key) == written) {
        if (oldValue.isValid())
            settings.setValue(m_key, oldValue);
        else
            settings.remove(m_key);
    }
    return true;
}

bool SettingsKey::operator==(const SettingsKey &other) const
{
    // Both paths were made absolute and tidied by the constructor, so comparing text is enough for
    // different spellings of one path, but not for a link and its target.
    return m_file == other.m_file && m_key == other.m_key;
}

} // namespace Karvo
