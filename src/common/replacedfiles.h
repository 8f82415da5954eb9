#ifndef KARVO_REPLACEDFILES_H
#define KARVO_REPLACEDFILES_H

#include <QList>
#include <QString>

namespace Karvo {

// The files that one write makes or replaces, which stand or fall together.
// Until the write is kept, a file that was there before waits beside its
// new version; rolling back (or destroying the set before keeping it) puts
// it back and removes every file that was not there before. Files are
// linked, renamed and removed through the privileged server while rights
// are held through it.
class ReplacedFiles
{
    Q_DISABLE_COPY(ReplacedFiles)

public:
    ReplacedFiles() = default;
    ~ReplacedFiles();

    // To be called before the file at path is written; a symbolic link is
    // followed, as writing follows it. False, with the reason, when the
    // file there cannot be kept: then it must not be written.
    bool add(const QString &path, QString *errorString);
    // The new files stay and what they replaced goes.
    void keep();
    // Newest first, every new file goes and what it replaced comes back.
    void rollBack();

private:
    struct Entry
    {
        QString path;
        // Where the earlier file waits; empty when none was there.
        QString original;
        // Something other than a file was there; it is never touched.
        bool foreign = false;
    };
    QList<Entry> m_entries;
};

} // namespace Karvo

#endif // KARVO_REPLACEDFILES_H
