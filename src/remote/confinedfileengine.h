#ifndef KARVO_CONFINEDFILEENGINE_H
#define KARVO_CONFINEDFILEENGINE_H

#include <QtCore/private/qfsfileengine_p.h>

#include <functional>
#include <memory>

#include <sys/types.h>

namespace Karvo {

class ConfinedDirectory;

// The privileged server's file engine, which acts for its client, the peer
// at the other end of its connection. Below an entry of the peer's outside
// the client's installation (the peer's home, say) it acts as the peer, with
// no more rights than the peer has. Anywhere else, what it makes, writes,
// renames, removes or gives a mode, and what it reads in the installation,
// it resolves beneath that installation (beneath the file system's root for
// a path outside it) as a root process that runs a step itself does: through
// no link another user could have put on the way, into no file of another
// user and no file with another name where other users can change its
// folder, and only regular files. It decides on what it opened, never on a
// name checked before. Elsewhere it reads as the toolkit's own engine does.
// It copies anywhere, keeping the reason of a failure.
class ConfinedFileEngine : public QFSFileEngine
{
    Q_DISABLE_COPY(ConfinedFileEngine)

public:
    // The installation's directory (empty for none), the user whose entries
    // are its own besides root's, and the peer's user and group.
    ConfinedFileEngine(const QString &installation, uid_t user, uid_t peer, gid_t peerGroup);
    ~ConfinedFileEngine() override;

    bool open(QIODevice::OpenMode openMode, std::optional<QFile::Permissions> permissions) override;
    bool remove() override;
    bool copy(const QString &newName) override;
    bool rename(const QString &newName) override;
    bool renameOverwrite(const QString &newName) override;
    bool link(const QString &newName) override;
    bool mkdir(const QString &dirName, bool createParentDirectories,
        std::optional<QFile::Permissions> permissions) const override;
    bool rmdir(const QString &dirName, bool recurseParentDirectories) const override;
    bool setPermissions(uint perms) override;

private:
    bool isInInstallation(const QString &path) const;
    // Whether the way to path, outside the installation, passes an entry
    // of the peer's.
    bool isPeers(const QString &path) const;
    // The toolkit's own call, as the peer; false, with the reason, when the
    // thread cannot act as the peer.
    bool asPeer(const std::function<bool()> &call) const;
    // The directory that path is resolved beneath.
    std::shared_ptr<ConfinedDirectory> directoryFor(const QString &path) const;
    bool renameTo(const QString &newName, bool replace);
    // Keeps the reason of a failure; false.
    bool failed(QFile::FileError error, const QString &reason) const;

    const QString m_installation;
    const uid_t m_user;
    const uid_t m_peer;
    const gid_t m_peerGroup;
};

} // namespace Karvo

#endif // KARVO_CONFINEDFILEENGINE_H
