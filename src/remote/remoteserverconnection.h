#ifndef KARVO_REMOTESERVERCONNECTION_H
#define KARVO_REMOTESERVERCONNECTION_H

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <utility>

#include <sys/types.h>

QT_BEGIN_NAMESPACE
class QDataStream;
class QFSFileEngine;
class QLocalSocket;
class QProcess;
QT_END_NAMESPACE

namespace Karvo {

class AbstractArchiveSignalReceiver;
class ConfinedFileEngine;
class LibArchiveArchive;
class PermissionSettings;
class QProcessSignalReceiver;
class RemoteServerReply;

// Serves one accepted connection in a thread of its own: the key first, then
// one reply per request on the objects the client creates.
class RemoteServerConnection : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(RemoteServerConnection)

public:
    RemoteServerConnection(qintptr socketDescriptor, const QString &authorizationKey, QObject *parent);
    ~RemoteServerConnection() override;

    // Makes the connection close its socket within one wait of 250 ms.
    void requestStop();

    // Whether the client has given the key once.
    bool wasAuthorized() const;

Q_SIGNALS:
    void shutdownRequested();
    // The client has given the key for the first time.
    void authorizationGranted();

protected:
    void run() override;

private:
    void handleQProcess(RemoteServerReply *reply, const QString &command, QDataStream &stream);
    void handleQSettings(RemoteServerReply *reply, const QString &command, QDataStream &stream);
    void handleQFSFileEngine(RemoteServerReply *reply, const QString &command, QDataStream &stream);
    void handleArchive(RemoteServerReply *reply, const QString &command, QDataStream &stream);
    bool waitInSlices(int msecs, const std::function<bool(int)> &wait,
        const std::function<bool()> &keepWaiting);
    bool peerGone() const;
    std::pair<uid_t, gid_t> peer() const;
    LibArchiveArchive *createArchive() const;
    ConfinedFileEngine *createFileEngine() const;

    const qintptr m_socketDescriptor;
    const QString m_key;
    QProcess *m_process = nullptr;
    QProcessSignalReceiver *m_processSignalReceiver = nullptr;
    PermissionSettings *m_settings = nullptr;
    QFSFileEngine *m_engine = nullptr;
    // Where the file engine makes and writes entries, and for whom.
    QString m_engineInstallation;
    uid_t m_engineUser = uid_t(-1);
    LibArchiveArchive *m_archive = nullptr;
    AbstractArchiveSignalReceiver *m_archiveSignalReceiver = nullptr;
    QLocalSocket *m_socket = nullptr;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_wasAuthorized { false };
    bool m_peerGone = false;
};

} // namespace Karvo

#endif // KARVO_REMOTESERVERCONNECTION_H
