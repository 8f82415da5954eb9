/*
 * Serves one client in a thread of its own: run() reads packets from the socket, demands a
 * matching key first and then turns commands into calls on objects that live in this process.
 * Create makes such an object, and a connection holds at most one process, settings object, file
 * engine and archive at a time. The handler for the type decodes the arguments, makes the call and
 * sends back its result, if there is one. Requests are served one after the other, so a long call
 * holds up those behind it. What Create made is deleted at the end of run().
 */
#include "remoteserverconnection.h"

#include "abstractarchivesignalreceiver.h"
#include "confinedfileengine.h"
#include "permissionsettings.h"
#include "protocol.h"
#include "qprocesssignalreceiver.h"
#include "remoteclient.h"
#include "remoteserverreply.h"

#include <archive/extractionbound.h>
#include <archive/libarchivearchive.h>
#include <common/globals.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>

#include <QtCore/private/qfsfileengine_p.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Karvo {

// Longest single wait, in milliseconds. The stop flag is looked at between two waits, so an idle
// or waiting connection notices a stop after about a quarter of a second.
static constexpr int WaitSlice = 250;
// Milliseconds from the start of run() within which the client has to send the right key. It is
// tested only when no full packet is at hand, and a test that just passes is followed by one more
// wait: passed at 9900 ms, the connection can last until about 10150 ms.
static constexpr int AuthorizationTimeout = 10000;

// Reads a list only when the data can hold the count it announces.
static void readValue(QDataStream &stream, QStringList &list)
{
    // Every string in the stream starts with a four-byte length, so n strings need at least 4n
    // more bytes. With 10 bytes left, 10 / 4 gives 2, and an announced count of 3 is refused
    // before a string is read. A count that is itself cut short fails the status test.
    quint32 count = 0;
    stream >> count;
    const qint64 left = stream.device()->bytesAvailable();
    if (stream.status() != QDataStream::Ok || count > quint64(left) / sizeof(quint32)) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    list.clear();
    // Stops at the first string that cannot be read. The value of that failed read is still
    // appended, but readArguments() then returns false and the callers drop the list.
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString value;
        stream >> value;
        list.append(value);
    }
}

// Permissions that may follow a request's other arguments.
static void readValue(QDataStream &stream, std::optional<QFile::Permissions> &permissions)
{
    // Nothing left means that the client sent no permissions, and the optional stays empty. Four
    // bytes are taken as the value; one to three bytes set the stream's error status, so
    // readArguments() refuses the request.
    if (stream.atEnd())
        return;
    quint32 value = 0;
    stream >> value;
    permissions = QFile::Permissions::fromInt(int(value));
}

// Takes the types that have no overload of their own. For lists and optional permissions the plain
// functions above win over an equally good template. They have to stand before readArguments(), or
// its lookup would miss them and lists would be read here, without the check of their count.
template<typename T>
static void readValue(QDataStream &stream, T &value)
{
    stream >> value;
}

// Reads a request's arguments; false when they are missing or damaged.
template<typename... Args>
static bool readArguments(QDataStream &stream, const QString &command, Args &...values)
{
    (readValue(stream, values), ...);
    // The fold reads the values in the order they are passed, which has to be the order in which
    // the client wrote them. One test at the end is enough, since QDataStream keeps its first
    // error. Bytes left over are no error: Create and QSettingsValue rely on this to read a
    // request in two steps.
    if (stream.status() == QDataStream::Ok)
        return true;
    qCDebug(lcServer) << "Cannot decode the arguments of command:" << command;
    return false;
}

RemoteServerConnection::RemoteServerConnection(qintptr socketDescriptor,
        const QString &authorizationKey, QObject *parent)
    : QThread(parent)
    , m_socketDescriptor(socketDescriptor)
    , m_key(authorizationKey)
{
    setObjectName(QStringLiteral("RemoteServerConnection(%1)").arg(socketDescriptor));
}

// The process and the socket belong to run(), which has let go of them.
RemoteServerConnection::~RemoteServerConnection()
{
    // finished() comes before the thread has let go of its own state.
    wait();
}

// Only sets a flag. run() looks at it between requests and waitInSlices() between slices, so a
// call that is under way, such as listing an archive, is finished first.
void RemoteServerConnection::requestStop()
{
    m_stop = true;
}

// Stays true once a key has matched, so it can still be asked after the connection has ended.
bool RemoteServerConnection::wasAuthorized() const
{
    return m_wasAuthorized;
}

// The user and group at the other end of the connection; -1 when unknown.
std::pair<uid_t, gid_t> RemoteServerConnection::peer() const
{
    // The kernel records these ids when the connection is made, so they do not follow a later
    // change of user in the client. The -1 of a failed call is 4294967295 in an unsigned uid_t,
    // hence the casts here and in createArchive().
    ucred peer {};
    socklen_t length = sizeof(peer);
    if (::getsockopt(int(m_socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0)
        return { peer.uid, peer.gid };
    return { uid_t(-1), gid_t(-1) };
}

// The archive extracts for the user at the other end of the connection.
LibArchiveArchive *RemoteServerConnection::createArchive() const
{
    // An unknown user leaves the worker client unset instead of passing -1 on. The caller owns the
    // result; run() keeps it in m_archive.
    auto *archive = new LibArchiveArchive;
    if (const uid_t user = peer().first; user != uid_t(-1))
        archive->setWorkerClient(user);
    return archive;
}

// Builds the engine from the installation and user that the last Create stored, together with the
// ids of the peer. Create and QAbstractFileEngineSetFileName both come here, so these two members
// have to be set before the call. The caller owns the result.
ConfinedFileEngine *RemoteServerConnection::createFileEngine() const
{
    const auto [user, group] = peer();
    return new ConfinedFileEngine(m_engineInstallation, m_engineUser, user, group);
}

// Polls with a timeout of 0, so it never blocks between two slices. POLLRDHUP has to be asked for
// and shows that the client closed its sending side even while unread data is left in the socket;
// poll() reports the other three unasked. A result of 0, nothing to report, or -1, a failed call,
// counts as a client that is still there.
bool RemoteServerConnection::peerGone() const
{
    pollfd descriptor { int(m_socket->socketDescriptor()), POLLRDHUP, 0 };
    if (::poll(&descriptor, 1, 0) <= 0)
        return false;
    return descriptor.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL);
}

// Waits in short slices so that a client that went away, or a server that
// stops, ends the wait.
bool RemoteServerConnection::waitInSlices(int msecs, const std::function<bool(int)> &wait,
    const std::function<bool()> &keepWaiting)
{
    // A negative msecs waits without limit, as in QProcess. With 600 ms the slices are 250, 250
    // and about 100. With 0 there is a single wait(0), which still finds a result that is already
    // there, and then the deadline has expired.
    const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                            : QDeadlineTimer(msecs));
    for (;;) {
        // remainingTime() is -1 for an endless deadline. qBound() would turn that into 0 and the
        // loop would spin without sleeping, so this case is kept apart.
        const int slice = deadline.isForever() ? WaitSlice
                                               : int(qBound(qint64(0), deadline.remainingTime(), qint64(WaitSlice)));
        if (wait(slice))
            return true;
        // Asked after wait(), which can itself change the state: a program that fails to start
        // leaves Starting during the wait, and the answer is then false at once instead of after
        // the full time.
        if (!keepWaiting())
            return false;
        if (m_stop || peerGone()) {
            // Set for a stop as well as for a lost client; it makes the loop in run() end once the
            // current handler has returned.
            m_peerGone = true;
            return false;
        }
        if (deadline.hasExpired())
            return false;
    }
}

// Checks the client's key and then serves its requests until the connection closes, a stop is
// requested or an error ends it. exec() is never called, so this thread has no running event loop:
// queued signals and the process's notifications get their turn only in processEvents() or inside
// a wait. However the request loop ends, the cleanup after it runs.
void RemoteServerConnection::run()
{
    RemoteClient::setServingThread();
    QElapsedTimer sinceAccepted;
    sinceAccepted.start();
    QLocalSocket socket;
    // On success the socket owns the descriptor and closes it. On failure it does not, so the
    // descriptor is closed by hand; nothing has been made yet that would need the cleanup at the
    // end.
    if (!socket.setSocketDescriptor(m_socketDescriptor, QLocalSocket::ConnectedState,
            QIODevice::ReadWrite)) {
        ::close(int(m_socketDescriptor));
        return;
    }
    m_socket = &socket;

    bool authorized = false;
    // An exception that left run() would end the whole server process, not just this connection.
    try {
        while (socket.state() == QLocalSocket::ConnectedState && !m_stop && !m_peerGone) {
            QByteArray commandBytes;
            QByteArray data;
            bool badLength = false;
            // False means that the packet is not complete yet or, with badLength set, that its
            // length is not accepted; only the first is worth another try. The limit is chosen
            // anew for each packet, so the one for authorized clients holds from the first packet
            // after the key has matched.
            if (!receivePacket(&socket, &commandBytes, &data, &badLength,
                    authorized ? Protocol::MaxRequestLength
                               : Protocol::MaxUnauthorizedRequestLength)) {
                if (badLength) {
                    qCDebug(lcServer) << "Closing a connection that sent a request of a bad length.";
                    break;
                }
                if (!authorized && sinceAccepted.elapsed() >= AuthorizationTimeout) {
                    qCDebug(lcServer) << "Closing a connection that was not authorized in time.";
                    break;
                }
                // Returns early when data arrives, so the slice delays only the notice of a stop
                // or a timeout. The events are handled afterwards because an idle connection would
                // otherwise never deliver its queued signals.
                socket.waitForReadyRead(WaitSlice);
                QCoreApplication::processEvents();
                continue;
            }

            const QString command = QString::fromLatin1(commandBytes);
            // The buffer works on data itself and the stream on the buffer, so all three have to
            // last until the handler is done. The stream version fixes how values are encoded and
            // has to match the one the client writes with.
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            QDataStream stream(&buffer);
            stream.setVersion(DataStreamVersion);
            RemoteServerReply reply(&socket);

            // Without authorization this test fails and the command ends in the refusal further
            // down, so a Shutdown counts only after the key has matched.
            if (authorized && command == QLatin1String(Protocol::Shutdown)) {
                // New connections are refused before the answer lets the
                // client go on.
                emit shutdownRequested();
                authorized = false;
                reply.send(true);
                socket.close();
                break;
            }
            // Stands before the authorization check, as it is the one command that is accepted
            // without it. A wrong or damaged key is answered with false and ends the connection,
            // even if an earlier key had matched.
            if (command == QLatin1String(Protocol::Authorize)) {
                QString key;
                stream >> key;
                authorized = stream.status() == QDataStream::Ok && key == m_key;
                reply.send(authorized);
                if (!authorized) {
                    socket.close();
                    break;
                }
                // exchange() returns the old value, so a client that authorizes twice on one
                // connection causes a single signal.
                if (!m_wasAuthorized.exchange(true))
                    emit authorizationGranted();
                continue;
            }
            if (!authorized) {
                socket.close();
                qCDebug(lcServer) << "Authorization failed.";
                break;
            }

            // Create is never answered. The type comes first and the arguments that belong to it
            // follow, so they are read in a second step once the type is known.
            if (command == QLatin1String(Protocol::Create)) {
                QString type;
                if (!readArguments(stream, command, type)) {
                    // Logged; nothing is made.
                } else if (type == QLatin1String(Protocol::QProcess)) {
                    // The new process takes its place before the old one is deleted. Deleting a
                    // QProcess kills a program it still runs, so a second Create on the same
                    // connection ends the first program.
                    auto *process = new QProcess;
                    startInOwnSession(process);
                    m_processSignalReceiver = new QProcessSignalReceiver(process);
                    delete std::exchange(m_process, process);
                } else if (type == QLatin1String(Protocol::QSettings)) {
                    // All five have to be sent in either case; if they are damaged, the earlier
                    // settings object stays in use. A file name that is not empty decides alone,
                    // and application, organization and scope are then ignored. Application is
                    // read before organization, while the constructor takes them the other way
                    // round.
                    QVariant application, organization, scope, format, fileName;
                    if (readArguments(stream, command, application, organization, scope, format, fileName)) {
                        auto *settings = fileName.toString().isEmpty()
                            ? new PermissionSettings(QSettings::Format(format.toInt()),
                                QSettings::Scope(scope.toInt()), organization.toString(),
                                application.toString())
                            : new PermissionSettings(fileName.toString(), QSettings::Format(format.toInt()));
                        delete std::exchange(m_settings, settings);
                    }
                } else if (type == QLatin1String(Protocol::QAbstractFileEngine)) {
                    // The client's installation and its owner, when it names them.
                    QVariant installation;
                    QVariant owner;
                    // Reset first, so that a Create without these arguments does not take over
                    // those of the one before. When none are sent, or damaged ones, the engine is
                    // still made, with an empty installation and the peer's own user.
                    m_engineInstallation.clear();
                    m_engineUser = peer().first;
                    if (!stream.atEnd() && readArguments(stream, command, installation, owner)) {
                        m_engineInstallation = installation.toString();
                        m_engineUser = uid_t(owner.toUInt());
                    }
                    delete std::exchange(m_engine, createFileEngine());
                } else if (type == QLatin1String(Protocol::AbstractArchive)) {
                    LibArchiveArchive *archive = createArchive();
                    m_archiveSignalReceiver = new AbstractArchiveSignalReceiver(archive);
                    delete std::exchange(m_archive, archive);
                } else {
                    qCDebug(lcServer) << "Unknown type for Create command:" << type;
                }
            } else if (command == QLatin1String(Protocol::GetQProcessSignals)) {
                if (m_processSignalReceiver)
                    reply.send(m_processSignalReceiver->takeSignals());
            } else if (command == QLatin1String(Protocol::GetAbstractArchiveSignals)) {
                // The worker's signals reach the archive through this thread's queue.
                QCoreApplication::processEvents();
                if (m_archiveSignalReceiver)
                    reply.send(m_archiveSignalReceiver->takeSignals());
            } else if (command.startsWith(QLatin1String(Protocol::QProcess))) {
                // The handlers are chosen by prefix, after the exact commands above, so a new
                // command has to begin with the name of its type to get here. The handler then
                // compares the whole command.
                handleQProcess(&reply, command, stream);
            } else if (command.startsWith(QLatin1String(Protocol::QSettings))) {
                handleQSettings(&reply, command, stream);
            } else if (command.startsWith(QLatin1String(Protocol::QAbstractFileEngine))) {
                handleQFSFileEngine(&reply, command, stream);
            } else if (command.startsWith(QLatin1String(Protocol::AbstractArchive))) {
                handleArchive(&reply, command, stream);
            } else {
                qCDebug(lcServer) << "Unknown command:" << command;
            }
        }
    } catch (...) {
        qCWarning(lcServer) << "Closing a connection after an unexpected error.";
    }

    // The objects are deleted in the thread that made them, which a QProcess needs because its
    // notifiers belong to that thread. std::exchange() clears each member before the destructor
    // runs, so code called from there cannot reach a half-destroyed object through it.
    socket.close();
    // An extraction still waiting for this client is canceled and joined.
    delete std::exchange(m_archive, nullptr);
    // The receiver was built on the archive, so it must not be used once the archive is gone. The
    // same holds for the process's receiver below.
    m_archiveSignalReceiver = nullptr;
    delete std::exchange(m_settings, nullptr);
    delete std::exchange(m_engine, nullptr);
    delete std::exchange(m_process, nullptr);
    m_processSignalReceiver = nullptr;
    // The socket is a local variable of run(), so the pointer has to be cleared before the
    // function returns.
    m_socket = nullptr;
}

// Carries out one command on the connection's process. Starting, stopping and the setters send no
// reply; the client learns of their effect from the state, the waits or the collected signals.
// Without a process, or with damaged arguments, nothing is done and nothing is sent.
void RemoteServerConnection::handleQProcess(RemoteServerReply *reply, const QString &command,
    QDataStream &stream)
{
    if (!m_process)
        return;

    if (command == QLatin1String(Protocol::QProcessStart3Arg)) {
        QString program;
        QStringList arguments;
        qint32 mode = 0;
        if (readArguments(stream, command, program, arguments, mode))
            m_process->start(program, arguments, QIODevice::OpenMode(mode));
    } else if (command == QLatin1String(Protocol::QProcessStart2Arg)) {
        // The program is passed with an empty argument list, so QProcess takes the string whole: a
        // space in it is part of the file name and does not begin an argument.
        QString program;
        qint32 mode = 0;
        if (readArguments(stream, command, program, mode))
            m_process->start(program, QStringList(), QIODevice::OpenMode(mode));
    } else if (command == QLatin1String(Protocol::QProcessStartDetached)
        || command == QLatin1String(Protocol::QProcessStartDetached2)) {
        QString program;
        QStringList arguments;
        QString workingDirectory;
        if (readArguments(stream, command, program, arguments, workingDirectory)) {
            // Both commands carry the same arguments and differ only in the function that starts
            // the program. Neither uses m_process, yet the check at the top still requires a
            // Create first. The pid goes back with the result because the client cannot learn it
            // any other way from a detached start.
            qint64 pid = -1;
            const bool started = command == QLatin1String(Protocol::QProcessStartDetached)
                ? startDetached(program, arguments, workingDirectory, &pid)
                : QProcess::startDetached(program, arguments, workingDirectory, &pid);
            reply->send(std::pair<bool, qint64>(started, pid));
        }
    } else if (command == QLatin1String(Protocol::QProcessSetProcessChannelMode)) {
        qint32 mode = 0;
        if (readArguments(stream, command, mode))
            m_process->setProcessChannelMode(QProcess::ProcessChannelMode(mode));
    } else if (command == QLatin1String(Protocol::QProcessProcessChannelMode)) {
        // Enums cross the connection as qint32, in both directions, so the client has to read and
        // write exactly four bytes for them.
        reply->send(qint32(m_process->processChannelMode()));
    } else if (command == QLatin1String(Protocol::QProcessSetReadChannel)) {
        qint32 channel = 0;
        if (readArguments(stream, command, channel))
            m_process->setReadChannel(QProcess::ProcessChannel(channel));
    } else if (command == QLatin1String(Protocol::QProcessReadChannel)) {
        reply->send(qint32(m_process->readChannel()));
    } else if (command == QLatin1String(Protocol::QProcessWaitForStarted)) {
        qint32 msecs = 0;
        if (readArguments(stream, command, msecs)) {
            // Goes on only while the process is Starting. If it was never started, or the start
            // has failed, the first slice returns false and so does the state test, and the client
            // gets its answer without waiting for msecs to pass.
            reply->send(waitInSlices(msecs,
                [this](int slice) { return m_process->waitForStarted(slice); },
                [this] { return m_process->state() == QProcess::Starting; }));
        }
    } else if (command == QLatin1String(Protocol::QProcessWaitForFinished)) {
        qint32 msecs = 0;
        if (readArguments(stream, command, msecs)) {
            // Waits on in any state but NotRunning, so a process that is still starting is waited
            // for too. The slices let a client that goes away end even an endless wait.
            reply->send(waitInSlices(msecs,
                [this](int slice) { return m_process->waitForFinished(slice); },
                [this] { return m_process->state() != QProcess::NotRunning; }));
        }
    } else if (command == QLatin1String(Protocol::QProcessWrite)) {
        // The reply is the number of bytes that QProcess took into its buffer, or -1. They reach
        // the program later, while this thread handles events or waits on the process.
        QByteArray bytes;
        if (readArguments(stream, command, bytes))
            reply->send(m_process->write(bytes));
    } else if (command == QLatin1String(Protocol::QProcessCloseWriteChannel)) {
        // QProcess closes the channel only after the data already buffered has been written, so
        // this may directly follow a write.
        m_process->closeWriteChannel();
    } else if (command == QLatin1String(Protocol::QProcessReadAll)) {
        // Reads the channel chosen by QProcessSetReadChannel, unlike the next two commands, which
        // name theirs.
        reply->send(m_process->readAll());
    } else if (command == QLatin1String(Protocol::QProcessReadAllStandardOutput)) {
        reply->send(m_process->readAllStandardOutput());
    } else if (command == QLatin1String(Protocol::QProcessReadAllStandardError)) {
        reply->send(m_process->readAllStandardError());
    } else if (command == QLatin1String(Protocol::QProcessExitCode)) {
        reply->send(qint32(m_process->exitCode()));
    } else if (command == QLatin1String(Protocol::QProcessExitStatus)) {
        reply->send(qint32(m_process->exitStatus()));
    } else if (command == QLatin1String(Protocol::QProcessState)) {
        reply->send(qint32(m_process->state()));
    } else if (command == QLatin1String(Protocol::QProcessErrorString)) {
        reply->send(m_process->errorString());
    } else if (command == QLatin1String(Protocol::QProcessKill)) {
        // On Unix this is SIGKILL, which the program cannot handle, while terminate() sends
        // SIGTERM, which it can. Neither waits for the end; the client follows with
        // QProcessWaitForFinished or asks for the state.
        m_process->kill();
    } else if (command == QLatin1String(Protocol::QProcessTerminate)) {
        m_process->terminate();
    } else if (command == QLatin1String(Protocol::QProcessWorkingDirectory)) {
        reply->send(m_process->workingDirectory());
    } else if (command == QLatin1String(Protocol::QProcessSetWorkingDirectory)) {
        // Takes effect at the next start; a program that already runs keeps its directory. The
        // same goes for the environment below.
        QString directory;
        if (readArguments(stream, command, directory))
            m_process->setWorkingDirectory(directory);
    } else if (command == QLatin1String(Protocol::QProcessEnvironment)) {
        reply->send(m_process->environment());
    } else if (command == QLatin1String(Protocol::QProcessSetEnvironment)) {
        QStringList environment;
        if (readArguments(stream, command, environment))
            m_process->setEnvironment(environment);
    } else {
        qCDebug(lcServer) << "Unknown QProcess command:" << command;
    }
}

// Carries out one command on the connection's settings object. That object keeps its group and
// array position from one request to the next, so the meaning of a key depends on the commands
// before it, and each begin needs its matching end.
void RemoteServerConnection::handleQSettings(RemoteServerReply *reply, const QString &command,
    QDataStream &stream)
{
    if (!m_settings)
        return;

    if (command == QLatin1String(Protocol::QSettingsAllKeys)) {
        reply->send(m_settings->allKeys());
    } else if (command == QLatin1String(Protocol::QSettingsApplicationName)) {
        reply->send(m_settings->applicationName());
    } else if (command == QLatin1String(Protocol::QSettingsOrganizationName)) {
        reply->send(m_settings->organizationName());
    } else if (command == QLatin1String(Protocol::QSettingsBeginGroup)) {
        // After a BeginGroup with "a", a key "b" in later requests stands for "a/b" until the
        // group is ended.
        QString prefix;
        if (readArguments(stream, command, prefix))
            m_settings->beginGroup(prefix);
    } else if (command == QLatin1String(Protocol::QSettingsEndGroup)) {
        m_settings->endGroup();
    } else if (command == QLatin1String(Protocol::QSettingsGroup)) {
        reply->send(m_settings->group());
    } else if (command == QLatin1String(Protocol::QSettingsBeginReadArray)) {
        QString prefix;
        if (readArguments(stream, command, prefix))
            reply->send(qint32(m_settings->beginReadArray(prefix)));
    } else if (command == QLatin1String(Protocol::QSettingsBeginWriteArray)) {
        QString prefix;
        // The client always has to send a size. With -1, QSettings works it out from the highest
        // index that is written.
        qint32 size = -1;
        if (readArguments(stream, command, prefix, size))
            m_settings->beginWriteArray(prefix, size);
    } else if (command == QLatin1String(Protocol::QSettingsSetArrayIndex)) {
        // Indexes count from 0 here but from 1 in the stored keys: index 0 in an array "list"
        // leads to "list/1/".
        qint32 index = 0;
        if (readArguments(stream, command, index))
            m_settings->setArrayIndex(index);
    } else if (command == QLatin1String(Protocol::QSettingsEndArray)) {
        m_settings->endArray();
    } else if (command == QLatin1String(Protocol::QSettingsChildGroups)) {
        reply->send(m_settings->childGroups());
    } else if (command == QLatin1String(Protocol::QSettingsChildKeys)) {
        reply->send(m_settings->childKeys());
    } else if (command == QLatin1String(Protocol::QSettingsClear)) {
        m_settings->clear();
    } else if (command == QLatin1String(Protocol::QSettingsContains)) {
        QString key;
        if (readArguments(stream, command, key))
            reply->send(m_settings->contains(key));
    } else if (command == QLatin1String(Protocol::QSettingsRemove)) {
        // The key is taken relative to the current group and its subkeys go with it. For an empty
        // key QSettings removes everything in the current group.
        QString key;
        if (readArguments(stream, command, key))
            m_settings->remove(key);
    } else if (command == QLatin1String(Protocol::QSettingsSetValue)) {
        QString key;
        QVariant value;
        if (readArguments(stream, command, key, value))
            m_settings->setValue(key, value);
    } else if (command == QLatin1String(Protocol::QSettingsValue)) {
        QString key;
        QVariant defaultValue;
        // The default may be left out. The key is read first; if the data ends there, defaultValue
        // stays an invalid QVariant. A default that is present but damaged stops the request, and
        // no reply is sent.
        if (readArguments(stream, command, key)
            && (stream.atEnd() || readArguments(stream, command, defaultValue))) {
            reply->send(m_settings->value(key, defaultValue));
        }
    } else if (command == QLatin1String(Protocol::QSettingsFallbacksEnabled)) {
        reply->send(m_settings->fallbacksEnabled());
    } else if (command == QLatin1String(Protocol::QSettingsSetFallbacksEnabled)) {
        bool enabled = false;
        if (readArguments(stream, command, enabled))
            m_settings->setFallbacksEnabled(enabled);
    } else if (command == QLatin1String(Protocol::QSettingsFileName)) {
        reply->send(m_settings->fileName());
    } else if (command == QLatin1String(Protocol::QSettingsIsWritable)) {
        reply->send(m_settings->isWritable());
    } else if (command == QLatin1String(Protocol::QSettingsStatus)) {
        reply->send(qint32(m_settings->status()));
    } else if (command == QLatin1String(Protocol::QSettingsSync)) {
        // Sends no reply, so a client that wants to know whether the writing worked has to ask for
        // QSettingsStatus afterwards.
        m_settings->sync();
    } else {
        qCDebug(lcServer) << "Unknown QSettings command:" << command;
    }
}

// Carries out one command on the connection's file engine. With readable arguments the known
// commands are answered, except for QAbstractFileEngineSetFileName and the two extension commands.
// The file name, the open file and its position live in the engine between requests.
void RemoteServerConnection::handleQFSFileEngine(RemoteServerReply *reply, const QString &command,
    QDataStream &stream)
{
    if (!m_engine)
        return;

    if (command == QLatin1String(Protocol::QAbstractFileEngineOpen)) {
        qint32 mode = 0;
        // Stays empty when the client sends only the mode, so the engine can tell "not given" from
        // permissions of 0.
        std::optional<QFile::Permissions> permissions;
        if (readArguments(stream, command, mode, permissions)) {
            // Buffering is the client's; the engine writes through.
            reply->send(m_engine->open(QIODevice::OpenMode::fromInt(mode) | QIODevice::Unbuffered,
                permissions));
        }
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineClose)) {
        reply->send(m_engine->close());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFlush)) {
        reply->send(m_engine->flush());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSyncToDisk)) {
        reply->send(m_engine->syncToDisk());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSize)) {
        reply->send(m_engine->size());
    } else if (command == QLatin1String(Protocol::QAbstractFileEnginePos)) {
        reply->send(m_engine->pos());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSeek)) {
        qint64 offset = 0;
        if (readArguments(stream, command, offset))
            reply->send(m_engine->seek(offset));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineIsSequential)) {
        reply->send(m_engine->isSequential());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRemove)) {
        reply->send(m_engine->remove());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineCopy)
        || command == QLatin1String(Protocol::QAbstractFileEngineRename)
        || command == QLatin1String(Protocol::QAbstractFileEngineRenameOverwrite)
        || command == QLatin1String(Protocol::QAbstractFileEngineLink)) {
        // The four commands carry the same single argument, so it is decoded once, before they are
        // told apart. The source is the name the engine already has.
        QString newName;
        if (!readArguments(stream, command, newName))
            return;
        if (command == QLatin1String(Protocol::QAbstractFileEngineCopy))
            reply->send(m_engine->copy(newName));
        else if (command == QLatin1String(Protocol::QAbstractFileEngineRename))
            reply->send(m_engine->rename(newName));
        else if (command == QLatin1String(Protocol::QAbstractFileEngineRenameOverwrite))
            reply->send(m_engine->renameOverwrite(newName));
        else
            reply->send(m_engine->link(newName));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineMkdir)) {
        QString dirName;
        bool createParents = false;
        // Optional as in the open command: the request may end after createParents.
        std::optional<QFile::Permissions> permissions;
        if (readArguments(stream, command, dirName, createParents, permissions))
            reply->send(m_engine->mkdir(dirName, createParents, permissions));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRmdir)) {
        QString dirName;
        bool recurseParents = false;
        if (readArguments(stream, command, dirName, recurseParents))
            reply->send(m_engine->rmdir(dirName, recurseParents));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSetSize)) {
        qint64 size = 0;
        if (readArguments(stream, command, size))
            reply->send(m_engine->setSize(size));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineCaseSensitive)) {
        reply->send(m_engine->caseSensitive());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineIsRelativePath)) {
        reply->send(m_engine->isRelativePath());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineEntryList)) {
        qint32 filters = 0;
        QStringList nameFilters;
        if (readArguments(stream, command, filters, nameFilters))
            reply->send(m_engine->entryList(QDir::Filters::fromInt(filters), nameFilters));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFileFlags)) {
        qint32 type = 0;
        if (readArguments(stream, command, type)) {
            // The flags in the request say what the client wants to know, and the answer uses the
            // same bits. They are sent as a plain qint32, since both ends have to agree on the
            // width.
            reply->send(qint32(m_engine->fileFlags(
                QAbstractFileEngine::FileFlags::fromInt(type)).toInt()));
        }
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSetPermissions)) {
        quint32 permissions = 0;
        if (readArguments(stream, command, permissions))
            reply->send(m_engine->setPermissions(permissions));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFileName)) {
        qint32 file = 0;
        if (readArguments(stream, command, file))
            reply->send(m_engine->fileName(QAbstractFileEngine::FileName(file)));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineOwnerId)) {
        qint32 owner = 0;
        // Sent unsigned: Qt's id for an unknown owner, -2, goes over the connection as 4294967294.
        if (readArguments(stream, command, owner))
            reply->send(quint32(m_engine->ownerId(QAbstractFileEngine::FileOwner(owner))));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineOwner)) {
        qint32 owner = 0;
        if (readArguments(stream, command, owner))
            reply->send(m_engine->owner(QAbstractFileEngine::FileOwner(owner)));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineFileTime)) {
        qint32 time = 0;
        if (readArguments(stream, command, time))
            reply->send(m_engine->fileTime(QAbstractFileEngine::FileTime(time)));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSetFileName)) {
        QString fileName;
        // A fresh engine: Qt's keeps what it knew of the old name.
        if (readArguments(stream, command, fileName)) {
            // The new engine gets the installation and user of the last Create again. A file that
            // was open goes with the old engine, so the client has to open the new name before it
            // reads or writes.
            delete std::exchange(m_engine, createFileEngine());
            m_engine->setFileName(fileName);
        }
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineHandle)) {
        // A descriptor number of the server process. In the client it tells at most whether a file
        // is open and cannot be used for reading or writing.
        reply->send(qint32(m_engine->handle()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineRead)
        || command == QLatin1String(Protocol::QAbstractFileEngineReadLine)) {
        qint64 length = 0;
        if (!readArguments(stream, command, length))
            return;
        // Answered before the buffer is made, since a negative length cannot be a size. The reply
        // has the same form as for a failed read: -1 and no data.
        if (length < 0) {
            reply->send(std::pair<qint64, QByteArray>(-1, QByteArray()));
            return;
        }
        // The cap limits the memory one request can take, and the cast relies on MaxDataBlock
        // fitting into an int. A client that asks for more gets a shorter block and has to ask
        // again, so a short count does not by itself mean the end of the file.
        QByteArray data(int(qMin(length, Protocol::MaxDataBlock)), Qt::Uninitialized);
        const qint64 count = command == QLatin1String(Protocol::QAbstractFileEngineRead)
            ? m_engine->read(data.data(), data.size())
            : m_engine->readLine(data.data(), data.size());
        // Cuts off what was not filled, as the buffer starts uninitialized and its remains would
        // be sent along. If 100 of 4096 bytes were read, 100 are sent; for a count of -1 the data
        // becomes empty, and the count in the pair still tells the error from an end of file at 0.
        data.truncate(int(qMax<qint64>(0, count)));
        reply->send(std::pair<qint64, QByteArray>(count, data));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineWrite)) {
        QByteArray data;
        // The reply is the engine's own count, which the client has to compare with what it sent.
        if (readArguments(stream, command, data))
            reply->send(m_engine->write(data.constData(), data.size()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineAtEnd)) {
        reply->send(m_engine->atEnd());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineError)) {
        reply->send(qint32(m_engine->error()));
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineErrorString)) {
        reply->send(m_engine->errorString());
    } else if (command == QLatin1String(Protocol::QAbstractFileEngineSupportsExtension)
               || command == QLatin1String(Protocol::QAbstractFileEngineExtension)) {
        // The client answers these itself; what they carry is not read.
    } else {
        qCDebug(lcServer) << "Unknown QAbstractFileEngine command:" << command;
    }
}

// Carries out one command on the connection's archive. Settings such as the file name go straight
// to the current archive, and a later Create starts without them. During an extraction the client
// keeps sending requests here: data blocks, positions and a cancel, while it collects signals and
// the worker's status.
void RemoteServerConnection::handleArchive(RemoteServerReply *reply, const QString &command,
    QDataStream &stream)
{
    if (!m_archive)
        return;

    if (command == QLatin1String(Protocol::AbstractArchiveSetFilename)) {
        QString fileName;
        if (readArguments(stream, command, fileName))
            m_archive->setFilename(fileName);
    } else if (command == QLatin1String(Protocol::AbstractArchiveOpen)) {
        qint32 mode = 0;
        if (readArguments(stream, command, mode))
            reply->send(m_archive->open(QIODevice::OpenMode::fromInt(mode)));
    } else if (command == QLatin1String(Protocol::AbstractArchiveClose)) {
        m_archive->close();
    } else if (command == QLatin1String(Protocol::AbstractArchiveErrorString)) {
        reply->send(m_archive->errorString());
    } else if (command == QLatin1String(Protocol::AbstractArchiveList)) {
        // Runs to its end before the next request is read, so a cancel sent meanwhile waits behind
        // it.
        reply->send(m_archive->list());
    } else if (command == QLatin1String(Protocol::AbstractArchiveIsSupported)) {
        reply->send(m_archive->isSupported());
    } else if (command == QLatin1String(Protocol::AbstractArchiveCreate)) {
        QStringList paths;
        if (readArguments(stream, command, paths))
            reply->send(m_archive->create(paths));
    } else if (command == QLatin1String(Protocol::AbstractArchiveSetCompressionLevel)) {
        qint32 level = 0;
        if (readArguments(stream, command, level))
            m_archive->setCompressionLevel(AbstractArchive::CompressionLevel(level));
    } else if (command == QLatin1String(Protocol::AbstractArchiveSetExtractionBound)) {
        QByteArray id;
        QString package;
        qint64 announced = 0;
        // Reached only when all three values could be read; otherwise the archive keeps the bound
        // it had.
        if (readArguments(stream, command, id, package, announced))
            m_archive->setExtractionBound(ExtractionBound::shared(id, package, announced));
    } else if (command == QLatin1String(Protocol::AbstractArchiveSetInstallationDirectory)) {
        QString directory;
        if (readArguments(stream, command, directory))
            m_archive->setWorkerInstallation(directory);
    } else if (command == QLatin1String(Protocol::AbstractArchiveExtract)) {
        // No result is sent. The call has to return before the extraction is done, because the
        // data it needs comes in through later requests that this same thread reads.
        QString dirPath;
        quint64 totalFiles = 0;
        if (readArguments(stream, command, dirPath, totalFiles))
            m_archive->workerExtract(dirPath, totalFiles);
    } else if (command == QLatin1String(Protocol::AbstractArchiveAddDataBlock)) {
        QByteArray block;
        if (readArguments(stream, command, block))
            m_archive->workerAddDataBlock(block);
    } else if (command == QLatin1String(Protocol::AbstractArchiveSetClientDataAtEnd)) {
        // Carries no arguments: the command itself marks the end of the data, so it has to be sent
        // after the last block.
        m_archive->workerSetDataAtEnd();
    } else if (command == QLatin1String(Protocol::AbstractArchiveSetFilePosition)) {
        qint64 position = 0;
        if (readArguments(stream, command, position))
            m_archive->workerSetFilePosition(position);
    } else if (command == QLatin1String(Protocol::AbstractArchiveWorkerStatus)) {
        // Reports the worker's state at this moment without waiting for it, so a client has to ask
        // repeatedly to follow an extraction.
        reply->send(m_archive->workerStatus());
    } else if (command == QLatin1String(Protocol::AbstractArchiveCancel)) {
        m_archive->workerCancel();
    } else {
        qCDebug(lcServer) << "Unknown AbstractArchive command:" << command;
    }
}

} // namespace Karvo
