#ifndef ZVUPDATER_ADDEDTEXT_H
#define ZVUPDATER_ADDEDTEXT_H

#include <QByteArray>

#include <optional>

namespace ZvUpdater {

// The undo of a step that added text to a file (AppendFile at its end,
// PrependFile at its start): it takes back its own text only, wherever it
// stands now, and leaves every other change to the file. One decision for
// every road that undoes such a step, locally or through the privileged
// server.
class AddedText
{
public:
    enum class Place { End, Start };

    enum class Undo {
        // The text is gone: nothing to undo.
        Leave,
        // The file is byte for byte as the step left it: its earlier content
        // goes back, or, where the step made the file, the file goes.
        PutBack,
        // The file with the step's text taken out goes in.
        Write
    };

    // What the undo does with a file that holds current, where the step put
    // text at place into a file that held earlier (none: the step made the
    // file). For Write, content gets what goes in: current without the last
    // occurrence of text (End) or the first (Start).
    static Undo undo(const QByteArray &current, const QByteArray &text, Place place,
                     const std::optional<QByteArray> &earlier, QByteArray *content);
};

} // namespace ZvUpdater

#endif // ZVUPDATER_ADDEDTEXT_H
