#ifndef KARVO_REPLACEDFILES_H
#define KARVO_REPLACEDFILES_H

#include <QList>
#include <QString>

namespace Karvo {

class ConfinedDirectory;

// The files that one write makes or replaces, which stand or fall together.
// Until the write is kept, a file that was there before waits beside its
// new version; rolling back (or destroying the set before keeping it) puts
// it back and removes every file that was not there before. Every file is
// reached beneath the directory the set is given.
class ReplacedFiles
{
    Q_DISABLE_COPY(ReplacedFiles)

public:
    explicit ReplacedFiles(const ConfinedDirectory *directory);
    ~ReplacedFiles();

    // To be called before the file at path is written; a link there is
    // kept as the link, never followed. False, with the reason, when what
    // is there cannot be kept: then it must not be written.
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

    bool keepBeside(const QString &path, QString *original, QString *errorString) const;
    bool isFileOrLink(const QString &path) const;

    const ConfinedDirectory *m_directory;
    QList<Entry> m_entries;
};

} // namespace Karvo

#endif // KARVO_REPLACEDFILES_H
