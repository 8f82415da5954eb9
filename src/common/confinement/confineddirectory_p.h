#ifndef KARVO_CONFINEDDIRECTORY_P_H
#define KARVO_CONFINEDDIRECTORY_P_H

//
//  W A R N I N G
//  -------------
//
// This file is not part of the public interface. It may change from version
// to version without notice, or even be removed.
//

#include "confineddirectory.h"
#include "descriptor.h"
#include "treeremoval.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace Karvo {

class PrivilegedFileAccess;

class ConfinedDirectory::Private
{
public:
    // path relative to the directory, or why it cannot be.
    bool relative(const QString &path, QByteArray *relativePath, QString *errorString) const;

    // The reason for errno while resolving beneath the directory.
    QString reason(int error) const;

    // What a path is resolved for. With administrator rights, nothing is
    // made, changed or removed below a folder that belongs to a user other
    // than root and the user the run acts for.
    enum class Use { Read, Write };

    // The folder that holds path's last level, resolved beneath the
    // directory, and that level's name. errno tells why it failed.
    Descriptor openParent(const QString &path, QByteArray *name, QString *errorString, Use use = Use::Read) const;
    // What path names, every level resolved beneath the directory, opened
    // with flags; errno tells why it failed.
    Descriptor openPath(const QString &path, int flags, QString *errorString) const;

    // Calls action with the folder that holds path's last level, resolved
    // for writing, and that level's name; false, with the reason, when
    // either fails.
    template<typename Action>
    bool atParent(const QString &path, QString *errorString, const Action &action) const
    {
        QByteArray name;
        const Descriptor parent = openParent(path, &name, errorString, Use::Write);
        if (!parent.isValid())
            return false;
        if (action(parent.get(), name.constData()))
            return true;
        *errorString = reason(errno);
        return false;
    }

    // The same with the folders and names of two paths, from resolved beneath
    // source; two names in one folder are found in the folder opened once.
    template<typename Action>
    bool atParents(const Private &source, const QString &from, const QString &to, QString *errorString,
                   const Action &action) const
    {
        QByteArray fromName;
        QByteArray toName;
        const Descriptor fromParent = source.openParent(from, &fromName, errorString, Use::Write);
        if (!fromParent.isValid())
            return false;
        const QFileInfo cleanFrom(QDir::cleanPath(from));
        const QFileInfo cleanTo(QDir::cleanPath(to));
        const bool sameFolder = &source == this && cleanFrom.path() == cleanTo.path();
        const Descriptor toParent = sameFolder ? Descriptor() : openParent(to, &toName, errorString, Use::Write);
        if (sameFolder)
            toName = QFile::encodeName(cleanTo.fileName());
        else if (!toParent.isValid())
            return false;
        const int toFolder = sameFolder ? fromParent.get() : toParent.get();
        if (action(fromParent.get(), fromName.constData(), toFolder, toName.constData()))
            return true;
        *errorString = reason(errno);
        return false;
    }

    // Through the server: whether the levels of path that exist stay beneath
    // the directory as the server resolves them, the last one through a link
    // there when followLast, and no link on the way is one that another user
    // could have put in its folder; for writing, no folder on the way belongs
    // to another user.
    bool isBeneathForServer(const PrivilegedFileAccess &access, const QString &path, QString *errorString,
                            bool followLast = false, Use use = Use::Read) const;

    // Through the server: whether path may be written, beneath the
    // directory, and no link stands there.
    bool isWritableForServer(const PrivilegedFileAccess &access, const QString &path, QString *errorString) const;

    // Through the server: the rule of isOwnEntry() where the client cannot
    // look, with the owner that the server tells; a link, whose own owner it
    // does not tell, is when only root or user can change its folder.
    bool isOwnForServer(const PrivilegedFileAccess &access, const QString &path, const QString &identity) const;

    // Whether the entries of owner are the installation's own: root's, and
    // those of user.
    bool isOwnUser(uid_t owner) const;
    // Whether an entry of that mode with that many names, in the folder open
    // at folder, is a file with another name where a user other than root
    // and user can change the folder: that name may be theirs, and lead to
    // any file.
    bool hasOthersName(int folder, mode_t mode, nlink_t links) const;
    // Why the entry that status describes, in the folder open at folder,
    // is neither written nor given another mode with administrator rights:
    // another user's, or a file with another name (hasOthersName()). Empty
    // when it may be, and always without those rights.
    QString changeRefusal(int folder, const struct stat &status, const QString &path) const;
    // The rule of isOwnEntry(): found and owner are what is at the path now,
    // recorded what a step recorded there.
    bool isOwn(const QString &found, std::optional<uid_t> owner, const QString &recorded) const;
    // The owner of the directory; where it cannot be told, root.
    uid_t folderOwner() const;

    static QString linkRefusal(const QString &path);

    static QString translated(const char *text);
    static mode_t toMode(QFileDevice::Permissions permissions);
    static QString cleanAbsolutePath(const QString &path);
    // Why nothing is written below folder, which belongs to owner.
    QString othersFolderRefusal(const QString &folder, uid_t owner) const;

    template<typename Tree>
    bool removeTree(Tree &tree, const typename Tree::Folder &parent, const QByteArray &name,
                    const QString &path, bool removeFiles, const FailureHandler &onFailure,
                    const OwnTest &isOwn) const
    {
        TreeRemoval<Tree> removal(tree, removeFiles, onFailure, isOwn);
        return removal.remove(parent, name, path, true) == TreeRemoval<Tree>::Outcome::Gone;
    }

    QString path;
    Descriptor directory;
    // Where the directory was when it was opened, for absolute links.
    QByteArray realPath;
    // The user whose entries, besides root's, are the installation's own:
    // their links are followed in folders others can change, and what lies
    // below their folders may be changed.
    uid_t user = 0;
    int openError = 0;
};

} // namespace Karvo

#endif // KARVO_CONFINEDDIRECTORY_P_H
