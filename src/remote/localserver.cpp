/*
 * Opens a Unix domain socket for one user and runs a thread for each connection it takes on.
 * listenPrivately() settles which user that is, and incomingConnection() compares the peer with it
 * before it creates the thread object as a child of the server. Stopping and joining find the
 * threads through that parentage. The two flags and the count of waiting connections are atomic
 * because other threads touch them. The socket's directory stays open after a successful listen,
 * so that the destructor can remove the socket through it.
 */
#include "localserver.h"

#include "filesystemidentity.h"
#include "remoteserverconnection.h"
#include "socketfolder.h"

#include <archive/extractionlock.h>

#include <common/globals.h>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Karvo {

static constexpr int StopCheckInterval = 250;

static QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Binds fd to address as user and group, so that the socket is theirs from
// the moment it exists and nothing is given away by name later, where they
// may have put another file; readable and writable by its owner only. errno
// tells why it failed.
static bool bindAs(int fd, const sockaddr_un &address, uid_t user, gid_t group)
{
    const FileSystemIdentity identity(user, group);
    if (!identity.isValid())
        return false;
    // Of the mode 0777 a new socket would get, the mask 0177 leaves 0600. The mask belongs to the
    // whole process, so it is put back right after the bind.
    const mode_t previousMask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address));
    const int bindError = errno;
    ::umask(previousMask);
    errno = bindError;
    return bound == 0;
}

LocalServer::LocalServer(const QString &key)
    : m_key(key)
{
}

// Runs in the server's thread once its event loop has ended; the remote
// server is already being destroyed, so nothing is signalled to it.
LocalServer::~LocalServer()
{
    // The flag comes first so that joinConnections() repeats the stop request while it waits;
    // stopConnections() then spares the threads the first interval.
    requestStop();
    stopConnections();
    joinConnections();
    close();
    if (m_directoryFd >= 0) {
        ::unlinkat(m_directoryFd, m_socketName.constData(), 0);
        ::close(m_directoryFd);
    }
    if (m_sharesLock)
        ExtractionLock::setSharedFile(-1);
}

bool LocalServer::listenPrivately(const QString &socketPath, Protocol::Mode mode, QString *error)
{
    const QFileInfo info(socketPath);
    if (!info.isAbsolute() || info.fileName().isEmpty()) {
        *error = tr("The socket path \"%1\" is not absolute.").arg(socketPath);
        return false;
    }
    const QByteArray directory = QFile::encodeName(info.path());
    const QByteArray name = QFile::encodeName(info.fileName());

    // O_NOFOLLOW refuses a link as the last component only; links earlier in the path are still
    // followed.
    const int dirFd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        *error = tr("Cannot open the socket directory \"%1\": %2").arg(info.path(), systemError());
        return false;
    }
    auto closeDirectory = qScopeGuard([dirFd] { ::close(dirFd); });
    int lock = -1;
    // Captures lock by reference, so it closes whatever is opened later and does nothing once the
    // descriptor has been handed over as -1.
    auto closeLock = qScopeGuard([&lock] {
        if (lock >= 0)
            ::close(lock);
    });

    m_user = geteuid();
    gid_t group = getegid();
    if (mode == Protocol::ProductionMode) {
        // Asks the open descriptor, not the path, so the directory checked is the one used below.
        // The mask 07777 includes the sticky and set-id bits: 01700 is refused as well.
        struct stat dirStat {};
        if (::fstat(dirFd, &dirStat) != 0 || (dirStat.st_mode & 07777) != 0700) {
            *error = tr("The socket directory \"%1\" does not have mode 0700.").arg(info.path());
            return false;
        }
        m_user = dirStat.st_uid;
        group = dirStat.st_gid;
        const QByteArray invokingUser = qgetenv("PKEXEC_UID");
        bool ok = true;
        // Text that is no number converts to 0, which would match a directory owned by root; ok
        // catches that case.
        if (!invokingUser.isEmpty() && (invokingUser.toUInt(&ok) != m_user || !ok)) {
            *error = tr("The socket directory \"%1\" does not belong to the user who started "
                "the server.").arg(info.path());
            return false;
        }
        struct stat pathStat {};
        // Not following links makes a dangling link count as taken. An error other than ENOENT
        // also refuses, since it does not show that the name is free.
        if (::fstatat(dirFd, name.constData(), &pathStat, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
            *error = tr("The socket path \"%1\" is taken.").arg(socketPath);
            return false;
        }
        // A negative result without an error text is no failure: the server then runs without a
        // shared lock.
        lock = SocketFolder::openLock(dirFd, m_user, info.path(), error);
        if (lock < 0 && !error->isEmpty())
            return false;
    }

    // Bound through the opened directory, so that the checked directory is
    // the one that gets the socket.
    const QByteArray bindPath = QByteArray("/proc/self/fd/") + QByteArray::number(dirFd) + '/' + name;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // One byte must remain for the final zero. With descriptor 7 the prefix takes 16 bytes, which
    // leaves 91 of the 107 for the name; the length of the directory's path does not matter.
    if (size_t(bindPath.size()) >= sizeof(address.sun_path)) {
        *error = tr("The socket path \"%1\" is too long.").arg(socketPath);
        return false;
    }
    std::memcpy(address.sun_path, bindPath.constData(), size_t(bindPath.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = tr("Cannot create the socket \"%1\": %2").arg(socketPath, systemError());
        return false;
    }
    if (!bindAs(fd, address, m_user, group)) {
        *error = tr("Cannot create the socket \"%1\": %2").arg(socketPath, systemError());
        ::close(fd);
        return false;
    }
    if (::listen(fd, SOMAXCONN) != 0 || !listen(fd)) {
        *error = tr("Cannot listen on the socket \"%1\": %2").arg(socketPath, systemError());
        ::unlinkat(dirFd, name.constData(), 0);
        ::close(fd);
        return false;
    }
    // From here the directory belongs to the object, and the destructor closes it.
    closeDirectory.dismiss();
    m_directoryFd = dirFd;
    m_socketName = name;
    if (lock >= 0) {
        ExtractionLock::setSharedFile(std::exchange(lock, -1));
        m_sharesLock = true;
    }
    return true;
}

void LocalServer::incomingConnection(quintptr socketDescriptor)
{
    const int fd = int(socketDescriptor);
    if (m_shuttingDown) {
        ::close(fd);
        return;
    }
    ucred peer {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != m_user) {
        qCWarning(lcServer) << "Refused a connection of user" << peer.uid;
        ::close(fd);
        return;
    }

    if (m_unauthorized >= Protocol::MaxUnauthorizedConnections) {
        qCWarning(lcServer) << "Refused a connection:" << Protocol::MaxUnauthorizedConnections
                            << "connections wait for authorization.";
        ::close(fd);
        return;
    }

    // Raised before the thread starts, so that neither lambda below can lower it first. They run
    // in the thread that emits the signal.
    ++m_unauthorized;
    auto *connection = new RemoteServerConnection(qintptr(socketDescriptor), m_key, this);
    // Only a connection that authorises counts as the client's: it leaves
    // the waiting ones and keeps the server.
    connect(connection, &RemoteServerConnection::authorizationGranted, this, [this] {
        --m_unauthorized;
        emit newIncomingConnection();
    }, Qt::DirectConnection);
    connect(connection, &QThread::finished, this, [this, connection] {
        if (!connection->wasAuthorized())
            --m_unauthorized;
    }, Qt::DirectConnection);
    connect(connection, &QThread::finished, connection, &QObject::deleteLater);
    // Connections that arrive once "Shutdown" is answered are not served, even
    // before the shutdown runs here.
    connect(connection, &RemoteServerConnection::shutdownRequested, this,
        [this] { m_shuttingDown = true; }, Qt::DirectConnection);
    // Emitted in the connection's thread, this signal is queued to the server's thread. Run
    // directly, shutdown() would make that thread wait for its own end.
    connect(connection, &RemoteServerConnection::shutdownRequested, this, &LocalServer::shutdown);
    connection->start();
}

void LocalServer::stopConnections()
{
    const QList<RemoteServerConnection *> connections = findChildren<RemoteServerConnection *>();
    for (RemoteServerConnection *connection : connections)
        connection->requestStop();
}

void LocalServer::requestStop()
{
    // Only sets the flag, because the list of children may be walked in the server's thread alone.
    // A running joinConnections() sees it after at most one interval.
    m_stopRequested = true;
}

void LocalServer::joinConnections()
{
    m_shuttingDown = true;
    // The pointers stay valid during the waits: deleteLater() needs this thread's event loop,
    // which is held up here.
    const QList<RemoteServerConnection *> connections = findChildren<RemoteServerConnection *>();
    for (RemoteServerConnection *connection : connections) {
        while (!connection->wait(StopCheckInterval)) {
            if (m_stopRequested)
                stopConnections();
        }
    }
}

void LocalServer::shutdown()
{
    joinConnections();
    emit shutdownRequested();
}

} // namespace Karvo
