/*
 * Takes back text that a step added to a file, preferring the earlier content over cutting.
 */
#include "addedtext.h"

namespace ZvUpdater {

AddedText::Undo AddedText::undo(const QByteArray &current, const QByteArray &text, Place place,
                                const std::optional<QByteArray> &earlier, QByteArray *content)
{
    const QByteArray before = earlier.value_or(QByteArray());
    if (current == (place == Place::End ? before + text : text + before))
        return Undo::PutBack;
    const qsizetype at = place == Place::End ? current.lastIndexOf(text) : current.indexOf(text);
    if (text.isEmpty() || at < 0)
        return Undo::Leave;
    *content = current;
    // With text b added at the end of a, a current abcb becomes abc.
    content->remove(at, text.size());
    return Undo::Write;
}

} // namespace ZvUpdater
