#ifndef KARVO_CONFINEDDIRECTORY_H
#define KARVO_CONFINEDDIRECTORY_H

#include "entryownership.h"

#include <QFileDevice>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace Karvo {

// A directory opened once, beneath which the installer writes, makes, links
// and removes its own files. Every path handed in lies in the directory and
// is resolved from its descriptor: a link on the way is followed only while
// it stays beneath the directory, a link at the end of a path is replaced or
// refused but never written through, and a folder swapped for a link later
// leads nowhere else. While rights are held through the privileged server,
// the server does the work by path once the path was found beneath.
class ConfinedDirectory
{
    Q_DISABLE_COPY(ConfinedDirectory)

public:
    enum class EntryType { None, File, Directory, SymbolicLink, Other };
    // OthersEntry: not the installation's own, so left.
    enum class RemovalFailure { File, Directory, Mount, OthersEntry };
    // Hears of what a tree removal could not remove, or left, and why;
    // false leaves the rest of the folder that holds it, and that folder,
    // in place.
    using FailureHandler = std::function<bool(RemovalFailure failure, const QString &path,
                                              const QString &reason)>;

    // A directory that cannot be opened fails every call with the reason.
    // Besides root's, the entries of the owner of the installation's
    // directory (setInstallationDirectory()) are the installation's own, and
    // while none is set those of the user the process runs as.
    explicit ConfinedDirectory(const QString &path);
    // The same with user in the place of that owner.
    ConfinedDirectory(const QString &path, uid_t user);
    ~ConfinedDirectory();

    // The installation's directory, opened once for the runs that follow,
    // whose owner is the installation's; an empty path lets it go.
    static void setInstallationDirectory(const QString &path);
    // Its path, empty while none is set.
    static QString installationDirectory();
    // The user who owns it while one is set, else the user the process runs
    // as: besides root, the user whose entries are the installation's own.
    static uid_t installationOwner();
    // The directory at path opened as an installation's, whose owner's
    // entries are the installation's own.
    static std::shared_ptr<ConfinedDirectory> openInstallation(const QString &path);
    // The installation's directory when directory lies in it, else directory
    // opened by itself.
    static std::shared_ptr<ConfinedDirectory> open(const QString &directory);
    // The installation's directory when path lies beneath it (path is not
    // the directory itself), else the file system's root, beneath which a
    // path resolves as it always does.
    static std::shared_ptr<ConfinedDirectory> forPath(const QString &path);

    QString path() const;

    EntryType entryType(const QString &path) const;
    // What tells the entry at path from any that takes its place later
    // (its device, inode, owner and birth time), a link itself rather than
    // what it leads to, as text; empty when nothing is there. While the
    // privileged server does the work, this process looks, as placeOf()
    // does; empty where it cannot.
    QString entryIdentity(const QString &path) const;
    // The same of the file open on descriptor; empty for none.
    static QString fileIdentity(int descriptor);
    // Whether the entry at path is the installation's own, against another
    // user's: the one that identity (its entryIdentity() when a step made or
    // changed it) names, or any that root or the installation's owner owns,
    // since a later step of the installation may have put a new one in its
    // place. Nothing at path is not, unless identity is empty. The user who
    // starts a run through the privileged server is no owner for it; where
    // that user cannot look, the server tells the owner, but not of a link,
    // which then is when no one else can change the folder that holds it.
    bool isOwnEntry(const QString &path, const QString &identity) const;
    // Whether the place at path is as a step left it, for its undo, and
    // whose entry stands there otherwise: Empty, nothing; AsLeft, the entry
    // that identity names (its entryIdentity() when the step made or
    // changed it); Refilled, another entry of the installation's own (root's
    // or its owner's, as isOwnEntry() tells) that took the place since;
    // Others, another user's entry; Shared, the entry as the step left it,
    // which another installed step still holds (HeldEntries): it stays, or
    // gets back what that step wrote there. Where no identity is known (a
    // step that left nothing there, one stored by an earlier version, one
    // the privileged server did where this process cannot look), the
    // installation's own entry is AsLeft, or Shared. A file of the
    // installation's own that has another name where a user other than
    // root and its owner can change the folder, and that is not the one
    // identity names, is Others: that name may be theirs. Empty tells an
    // undo that it has nothing to do there.
    enum class Place { Empty, AsLeft, Refilled, Others, Shared };
    Place placeOf(const QString &path, const QString &identity) const;
    // The same of the file open on descriptor; a file that the privileged
    // server opened has none here, and is: its path was judged before.
    bool isOwnFile(int descriptor, const QString &identity) const;
    // With administrator rights (this process's, or the privileged server's
    // while it does the work), why the entry at path is neither written in
    // place nor given another mode: another user's, or a file with another
    // name where a user other than root and the installation's owner can
    // change its folder, which may lead to any file. Empty when it may be,
    // when nothing is there, and where this process cannot look.
    QString changeRefusal(const QString &path) const;
    // Whether the entry that identity names, as entryIdentity() told it,
    // belonged to root or to the installation's owner.
    bool isOwnIdentity(const QString &identity) const;
    // The owner of the entry at path, a link itself, as this process sees
    // it, also while the privileged server does the work; none where it
    // cannot look.
    std::optional<uid_t> entryOwner(const QString &path) const;
    // Why a step does not write into, replace or remove the entry at path,
    // which is another user's (isOwnEntry()).
    static QString othersEntryRefusal(const QString &path);
    // The file a link at path leads to, followed while it stays beneath;
    // path itself when no link stands there. Empty, with the reason, when
    // it leads out.
    QString linkedPath(const QString &path, QString *errorString) const;
    // Opens the regular file at path on file, unbuffered. For reading, a
    // link at path is followed while it stays beneath; for writing it is
    // refused, and a missing file is made with permissions (exclusively
    // with QIODevice::NewOnly).
    bool openFile(QFile *file, const QString &path, QIODevice::OpenMode mode,
                  QFileDevice::Permissions permissions, QString *errorString) const;
    // The regular file open on opened, opened again on file with mode (for
    // reading and writing, say): the same file, wherever a path to it leads
    // now. For writing, path, where it lies (linkedPath()), must be one that
    // openFile() would write. One the privileged server opened has no
    // descriptor here, and fails.
    bool reopenFile(const QFile &opened, const QString &path, QFile *file, QIODevice::OpenMode mode,
                    QString *errorString) const;
    // A new file at path with the content and permissions of the file at
    // source, which is read beneath this directory when it lies in it, else
    // as forPath(source) reads it; anything at path is an error, and a copy
    // that fails leaves nothing there. A source that is not the
    // installation's own by sourceIdentity (isOwnFile()), when that is
    // given, is not copied. Given ownership, the copy gets its owner, group
    // and mode instead (EntryOwnership::applyTo()); EntryOwnership::ofSource()
    // gives it those of the file read.
    bool copyFile(const QString &source, const QString &path, QString *errorString,
                  const QString &sourceIdentity = QString(), const EntryOwnership &ownership = {}) const;
    // A new, empty file at path, made exclusively.
    bool createFile(const QString &path, QString *errorString) const;
    // Appends data to the file at path, made with permissions when missing;
    // a link or anything but a regular file there is refused. A write that
    // fails leaves the file at the length it had.
    bool appendToFile(const QString &path, const QByteArray &data, QFileDevice::Permissions permissions,
                      QString *errorString) const;
    // A new file beside path, named path plus "." and six random characters,
    // made exclusively, readable by its owner only and open for writing
    // without a buffer; fileName gets that name.
    bool openFileBeside(QFile *file, const QString &path, QString *fileName, QString *errorString) const;
    // Replaces what is at path, a link included, by data in one rename of a
    // new file with the permissions, or, given ownership, with its owner,
    // group and mode; a directory there is an error.
    bool writeFile(const QString &path, const QByteArray &data, QFileDevice::Permissions permissions,
                   QString *errorString, const EntryOwnership &ownership = {}) const;
    bool rename(const QString &from, const QString &to, QString *errorString) const;
    // Renames the entry at from, which lies in source and is resolved
    // beneath it, to path in this directory; what stands at path is replaced,
    // or with NoReplace makes the rename fail.
    enum class RenameMode { Replace, NoReplace };
    bool renameFrom(const ConfinedDirectory &source, const QString &from, const QString &path,
                    QString *errorString, RenameMode mode = RenameMode::Replace) const;
    // A symbolic link at path holding text as it is; anything at path is an
    // error.
    bool createSymbolicLink(const QByteArray &text, const QString &path, QString *errorString) const;
    // The absolute path the link at path holds, a relative one taken from
    // path's folder; empty, with the reason, when no link stands there.
    // identity, when given, gets the entryIdentity() of the very link read.
    QString symbolicLinkTarget(const QString &path, QString *errorString, QString *identity = nullptr) const;
    // The text the link at path holds, as it is; through the privileged
    // server, which tells no more, its absolute target. With ownOnly, only
    // of a link that is the installation's own (isOwnEntry() without an
    // identity), its owner and text read from the one entry. Empty, with
    // the reason, when no such link stands there. identity, when given,
    // gets the entryIdentity() of the very link read (empty through the
    // server).
    QByteArray symbolicLinkText(const QString &path, QString *errorString, bool ownOnly = false,
                                QString *identity = nullptr) const;
    // The owner, group and mode of the entry at path, a link itself; none
    // when nothing stands there, and through the privileged server.
    EntryOwnership entryOwnership(const QString &path) const;
    // A second name for the entry at from; a link gets one of its own.
    bool link(const QString &from, const QString &to, QString *errorString) const;
    // A file, link or other entry that is not a directory; nothing there,
    // or no folder to hold it, is no error.
    bool removeFile(const QString &path, QString *errorString) const;
    // Makes path, with the levels it lacks when withParents.
    bool makeDirectory(const QString &path, QString *errorString, bool withParents = true) const;
    // Makes the last level of path, with the owner, group and mode of
    // ownership as far as they can be given (EntryOwnership::applyTo());
    // through the privileged server, or without ownership, as makeDirectory()
    // makes it.
    bool makeDirectoryAs(const QString &path, const EntryOwnership &ownership, QString *errorString) const;
    bool removeEmptyDirectory(const QString &path, QString *errorString) const;
    // Of what is at path; a link there is refused.
    bool setPermissions(const QString &path, QFileDevice::Permissions permissions,
                        QString *errorString) const;
    // The same with a mode that may hold the sticky bit; not through the
    // privileged server.
    bool setMode(const QString &path, mode_t mode, QString *errorString) const;
    // Removes the folder at path with everything below it on its own mount,
    // deepest first: files and links (never what a link points to) only
    // when removeFiles, folders once empty. A folder that holds another
    // mount is not entered. Beneath the installation's directory an entry
    // that is not its own (isOwnEntry()) is neither entered nor removed, and
    // the folders that hold it stay; each is heard of. An entry that an
    // installed step holds (HeldEntries) stays too, silently. Whatever
    // stands at path in place of a folder is removed like a file. True when
    // path is gone; a path whose folder is missing is gone, and no failure.
    bool removeTree(const QString &path, bool removeFiles, const FailureHandler &onFailure) const;

private:
    class Private;
    std::unique_ptr<Private> const d;
};

} // namespace Karvo

#endif // KARVO_CONFINEDDIRECTORY_H
