#ifndef KARVO_HELDENTRIES_H
#define KARVO_HELDENTRIES_H

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <optional>

namespace Karvo {

// The entries that the installed steps of the installation hold: each path
// that a step made (or took as the installation's) and that its undo would
// remove. A path that two steps hold stays until the undo of the last of
// them, as ConfinedDirectory::placeOf() tells an undo (Place::Shared). The
// engine keeps the one set of its run: a step holds its entries once
// performed, or when the run starts for those installed before, and lets
// them go as its undo starts.
class HeldEntries
{
    Q_DISABLE_COPY(HeldEntries)

public:
    // What one step holds: the paths, absolute, and for a file that the
    // step can write again from what it keeps, that content.
    struct Holding
    {
        QStringList paths;
        QHash<QString, QByteArray> contents;
    };

    static HeldEntries &instance();

    // The holder's entries, in place of any it held before.
    void hold(const void *holder, const Holding &holding);
    void release(const void *holder);
    void clear();

    // Whether the holder holds any entry.
    bool holds(const void *holder) const;
    bool isHeld(const QString &path) const;
    // Whether path, or an entry below it, is held.
    bool isHeldWithin(const QString &path) const;
    // The content that the step which took path last can write there again;
    // none when no holder keeps one.
    std::optional<QByteArray> contentOf(const QString &path) const;

private:
    HeldEntries();
    ~HeldEntries();

    class Private;
    Private *const d;
};

} // namespace Karvo

#endif // KARVO_HELDENTRIES_H
