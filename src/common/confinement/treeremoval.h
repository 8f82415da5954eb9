#ifndef KARVO_TREEREMOVAL_H
#define KARVO_TREEREMOVAL_H

#include "confineddirectory.h"
#include "heldentries.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>

namespace Karvo {

// One entry of a folder as it was listed.
struct ListedEntry
{
    QByteArray name;
    bool directory = false;
};

enum class Opened { Folder, Gone, NotAFolder, Failed };

// Whether the entry at a path is the installation's own, which a removal
// may take; another user's is left, unentered.
using OwnTest = std::function<bool(const QString &path)>;

// Removes what a folder holds, deepest first, as ConfinedDirectory::removeTree
// says.
template<typename Tree>
class TreeRemoval
{
public:
    TreeRemoval(Tree &tree, bool removeFiles, const ConfinedDirectory::FailureHandler &onFailure,
                const OwnTest &isOwn)
        : m_tree(tree)
        , m_removeFiles(removeFiles)
        , m_onFailure(onFailure)
        , m_isOwn(isOwn)
    {
    }

    // Kept: another user's entry, or a folder that holds one and nothing
    // else that stays.
    enum class Outcome { Gone, Left, Kept, Stopped };

    // The folder (parent, name) at path with all it holds. The top folder's
    // mount is the one the removal stays on.
    Outcome remove(const typename Tree::Folder &parent, const QByteArray &name, const QString &path,
                   bool top = false)
    {
        if (isOthers(path))
            return kept(path);
        if (isHeld(path))
            return Outcome::Left;
        Opened opened = Opened::Failed;
        QString reason;
        const typename Tree::Folder folder = m_tree.open(parent, name, &opened, &reason);
        switch (opened) {
        case Opened::Gone:
            return Outcome::Gone;
        case Opened::Failed:
            return failed(ConfinedDirectory::RemovalFailure::Directory, path, reason);
        case Opened::NotAFolder:
            // Whatever stands there now goes like a file.
            return removeEntry(parent, name, path);
        case Opened::Folder:
            break;
        }
        if (top)
            m_tree.setTop(folder);
        else if (m_tree.isOtherMount(folder))
            return failed(ConfinedDirectory::RemovalFailure::Mount, path,
                          QCoreApplication::translate("Karvo", "Another file system is mounted there."));
        // A folder whose removal was stopped stays, and says nothing more;
        // one that holds only what another user keeps stays silently.
        const Outcome cleared = clear(folder, path);
        if (cleared != Outcome::Gone)
            return cleared == Outcome::Stopped ? Outcome::Left : cleared;
        reason = m_tree.remove(parent, name, true);
        if (reason.isEmpty())
            return Outcome::Gone;
        // Swapped for a link or a file since it was opened: that goes like a file.
        QString swapped;
        m_tree.open(parent, name, &opened, &swapped);
        if (opened == Opened::NotAFolder)
            return removeEntry(parent, name, path);
        return opened == Opened::Gone ? Outcome::Gone
                                      : failed(ConfinedDirectory::RemovalFailure::Directory, path, reason);
    }

private:
    // Stopped when a failure stopped the folder's removal, Kept when all
    // that is left in it is another user's, else Gone: the folder itself is
    // to go, and says why it cannot.
    Outcome clear(const typename Tree::Folder &folder, const QString &path)
    {
        QList<ListedEntry> entries;
        // A folder that cannot be listed stays; its removal says why.
        m_tree.list(folder, &entries);
        bool keeps = false;
        bool leaves = false;
        for (const ListedEntry &entry : std::as_const(entries)) {
            const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(entry.name);
            const Outcome outcome = entry.directory ? remove(folder, entry.name, entryPath)
                                                    : removeEntry(folder, entry.name, entryPath);
            if (outcome == Outcome::Stopped)
                return Outcome::Stopped;
            keeps = keeps || outcome == Outcome::Kept;
            leaves = leaves || outcome == Outcome::Left;
        }
        return keeps && !leaves ? Outcome::Kept : Outcome::Gone;
    }

    bool isOthers(const QString &path) const
    {
        return m_isOwn && !m_isOwn(path);
    }

    // What an installed step holds stays with it, silently.
    static bool isHeld(const QString &path)
    {
        return HeldEntries::instance().isHeld(path);
    }

    Outcome kept(const QString &path)
    {
        m_onFailure(ConfinedDirectory::RemovalFailure::OthersEntry, path,
                    QCoreApplication::translate("Karvo", "It belongs to another user."));
        return Outcome::Kept;
    }

    // A file, link or other entry; the Finder's metadata file goes whatever
    // the removal keeps.
    Outcome removeEntry(const typename Tree::Folder &parent, const QByteArray &name, const QString &path)
    {
        if (isOthers(path))
            return kept(path);
        if (isHeld(path))
            return Outcome::Left;
        if (!m_removeFiles && name != ".DS_Store")
            return Outcome::Left;
        const QString reason = m_tree.remove(parent, name, false);
        return reason.isEmpty() ? Outcome::Gone : failed(ConfinedDirectory::RemovalFailure::File, path, reason);
    }

    Outcome failed(ConfinedDirectory::RemovalFailure failure, const QString &path, const QString &reason)
    {
        return m_onFailure(failure, path, reason) ? Outcome::Left : Outcome::Stopped;
    }

    Tree &m_tree;
    const bool m_removeFiles;
    const ConfinedDirectory::FailureHandler &m_onFailure;
    const OwnTest &m_isOwn;
};

} // namespace Karvo

#endif // KARVO_TREEREMOVAL_H
