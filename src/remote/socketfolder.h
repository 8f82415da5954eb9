#ifndef KARVO_SOCKETFOLDER_H
#define KARVO_SOCKETFOLDER_H

#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <sys/types.h>

namespace Karvo {

// The private folder of a production server's socket, and the lock file in
// it that the server's extractions share with its client's. The client makes
// both as its user; the server takes the lock only while it is a private
// file of that user with one name, and never makes or hands over a file
// there.
class SocketFolder
{
    Q_DISABLE_COPY(SocketFolder)

public:
    ~SocketFolder();

    // A new folder, mode 0700, for a socket named name, below the first of
    // the runtime, the temporary and the /tmp folder where the socket's path
    // fits a local socket address; its lock is this process's shared
    // extraction lock from now on. Null with the reason in error when none
    // can be made.
    static std::unique_ptr<SocketFolder> create(const QString &name, QString *error);

    QString socketPath() const;

    // The lock file in the folder open as directory, for user: a descriptor,
    // or -1 without one. error says why a file there is refused.
    static int openLock(int directory, uid_t user, const QString &directoryPath, QString *error);

private:
    explicit SocketFolder(const QString &base);

    QTemporaryDir m_directory;
    QString m_socketPath;
};

} // namespace Karvo

#endif // KARVO_SOCKETFOLDER_H
