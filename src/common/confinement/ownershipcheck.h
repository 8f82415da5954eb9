#ifndef KARVO_OWNERSHIPCHECK_H
#define KARVO_OWNERSHIPCHECK_H

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace Karvo {

// A process with administrator rights writes through no folder that a user
// other than root and the user the work is done for can change, so that no
// one else can redirect what it writes.
class OwnershipCheck
{
    Q_DECLARE_TR_FUNCTIONS(OwnershipCheck)

public:
    // The first of a path's levels that leads outside its folder, cannot be
    // resolved or can be changed by another user.
    struct LevelCheck
    {
        QString level; // empty when every level stays inside
        int error = 0; // why the level cannot be resolved; 0 when it leads outside
        QString changer; // who else can change the level named by its whole path
        // The level is a folder inside that root or the user owns and that
        // others may write in; what lies below it is not walked.
        bool open = false;
    };

    // With administrator rights, the folders and links inside the folder
    // that the walk passes must belong to root or user, and the folders be
    // writable by no one else; sticky folders are excused on the way to the
    // last level when asked. With openReported, a folder inside that root or
    // user owns and that others may write in ends the walk as open.
    struct LevelOwners
    {
        uid_t user;
        bool stickyExcused = false;
        bool openReported = false;
    };

    // Resolves path's levels below canonicalDir one component at a time, the
    // way the kernel will when it is written. A level that does not exist yet
    // ends the walk, as does a file in its way: whatever writes there creates
    // everything below it as new directories. The last level counts only when
    // includeLast.
    static LevelCheck checkLevels(const QByteArray &canonicalDir, const QString &path,
        bool includeLast, const std::optional<LevelOwners> &owners = std::nullopt);

    // The reason why a process with administrator rights must not write below
    // dirPath for user, empty when it may (and always without administrator
    // rights).
    static QString administeredTargetError(const QString &dirPath, uid_t user);

    // With administrator rights, checks the way to dirPath and makes its
    // missing levels one at a time, each beneath the one above it, refusing a
    // level that another user made or can change; the reason why dirPath
    // cannot be made or written below, empty when it is ready. Without
    // administrator rights it does nothing.
    static QString createTarget(const QString &dirPath, uid_t user);

    // The user's name as a refusal names who else can change a level, such
    // as "user nobody".
    static QString userText(uid_t user);

    // Whether a run acting for user follows a link that owner owns in the
    // folder open at folder (an O_PATH descriptor will do): not when another
    // user can change the folder and the link is neither root's nor user's.
    static bool mayFollowLink(int folder, uid_t owner, uid_t user);
    // The same for the link at linkPath, found by path; a link that cannot
    // be examined counts as another user's, a folder as one others change.
    static bool mayFollowLinkAt(const QByteArray &linkPath, uid_t user);
};

} // namespace Karvo

#endif // KARVO_OWNERSHIPCHECK_H
