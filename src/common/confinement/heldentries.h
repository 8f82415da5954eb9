#ifndef KARVO_HELDENTRIES_H
#define KARVO_HELDENTRIES_H

#include <QByteArray>
#include <QHash>
#include <QList>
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
    // Text that a step added to a held file, at its start or its end, and
    // the backup of what the step found there, where it keeps one.
    struct WrittenText
    {
        QByteArray text;
        bool atStart = false;
        QString found;
        QString foundIdentity;
    };

    // What one step holds: the paths, absolute; for a file that the step
    // can write again from what it keeps, that content; for a file it added
    // text to, that text.
    struct Holding
    {
        QStringList paths;
        QHash<QString, QByteArray> contents;
        QHash<QString, WrittenText> texts;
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
    // The texts that the holders of path added to it, the first holder's
    // first; none where a holder of it added none.
    std::optional<QList<WrittenText>> textsOf(const QString &path) const;

private:
    HeldEntries();
    ~HeldEntries();

    class Private;
    Private *const d;
};

} // namespace Karvo

#endif // KARVO_HELDENTRIES_H
