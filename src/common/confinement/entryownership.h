#ifndef KARVO_ENTRYOWNERSHIP_H
#define KARVO_ENTRYOWNERSHIP_H

#include <QString>

#include <sys/stat.h>
#include <sys/types.h>

namespace Karvo {

// The owner, group and mode (set-user, set-group and sticky bits included)
// of an entry, kept with an operation as text, so that what is put back in
// its place gets them again.
class EntryOwnership
{
public:
    // None.
    EntryOwnership() = default;
    explicit EntryOwnership(const struct stat &status);

    // Of the file open on descriptor; none for no descriptor (a file that
    // the privileged server opened).
    static EntryOwnership ofFile(int descriptor);
    // From toText(); an empty or damaged text gives none.
    static EntryOwnership fromText(const QString &text);
    // For ConfinedDirectory::copyFile(): those of the source, as the file
    // copied has them, not as a second look at its path would find them.
    static EntryOwnership ofSource();
    bool isOfSource() const;
    // "owner:group:mode", the mode in octal; empty for none.
    QString toText() const;
    bool isValid() const;
    uid_t owner() const;
    // How many names the entry had when it was read; not kept in the text.
    nlink_t links() const;

    // Gives the file or folder open on descriptor, which path names, the
    // owner, group and mode. Where the owner or group cannot be given (a run
    // without administrator rights), a warning in the installation log says
    // so, the entry keeps the ones it has and gets no set-user or set-group
    // bit. False, with the reason, when the mode cannot be set.
    bool applyTo(int descriptor, const QString &path, QString *errorString) const;

private:
    uid_t m_owner = 0;
    gid_t m_group = 0;
    mode_t m_mode = 0;
    nlink_t m_links = 0;
    bool m_valid = false;
    bool m_ofSource = false;
};

} // namespace Karvo

#endif // KARVO_ENTRYOWNERSHIP_H
