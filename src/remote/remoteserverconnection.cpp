#include "remoteserverconnection.h"

#include "protocol.h"
#include "qprocesssignalreceiver.h"
#include "remoteserverreply.h"

#include <common/globals.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>

#include <poll.h>
#include <unistd.h>

namespace Karvo {

static constexpr int WaitSlice = 250;
static constexpr int AuthorizationTimeout = 10000;

// Reads a list only when the data can hold the count it announces.
static void readValue(QDataStream &stream, QStringList &list)
{
    quint32 count = 0;
    stream >> count;
    const qint64 left = stream.device()->bytesAvailable();
    if (stream.status() != QDataStream::Ok || count > quint64(left) / sizeof(quint32)) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    list.clear();
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString value;
        stream >> value;
        list.append(value);
    }
}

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

void RemoteServerConnection::requestStop()
{
    m_stop = true;
}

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
    const QDeadlineTimer deadline(msecs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                            : QDeadlineTimer(msecs));
    for (;;) {
        const int slice = deadline.isForever() ? WaitSlice
                                               : int(qBound(qint64(0), deadline.remainingTime(), qint64(WaitSlice)));
        if (wait(slice))
            return true;
        if (!keepWaiting())
            return false;
        if (m_stop || peerGone()) {
            m_peerGone = true;
            return false;
        }
        if (deadline.hasExpired())
            return false;
    }
}

void RemoteServerConnection::run()
{
    QElapsedTimer sinceAccepted;
    sinceAccepted.start();
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(m_socketDescriptor, QLocalSocket::ConnectedState,
            QIODevice::ReadWrite)) {
        ::close(int(m_socketDescriptor));
        return;
    }
    m_socket = &socket;

    bool authorized = false;
    try {
        while (socket.state() == QLocalSocket::ConnectedState && !m_stop && !m_peerGone) {
            QByteArray commandBytes;
            QByteArray data;
            bool badLength = false;
            if (!receivePacket(&socket, &commandBytes, &data, &badLength,
                    Protocol::MaxRequestLength)) {
                if (badLength) {
                    qCDebug(lcServer) << "Closing a connection that sent a request of a bad length.";
                    break;
                }
                if (!authorized && sinceAccepted.elapsed() >= AuthorizationTimeout) {
                    qCDebug(lcServer) << "Closing a connection that was not authorized in time.";
                    break;
                }
                socket.waitForReadyRead(WaitSlice);
                QCoreApplication::processEvents();
                continue;
            }

            const QString command = QString::fromLatin1(commandBytes);
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            QDataStream stream(&buffer);
            stream.setVersion(DataStreamVersion);
            RemoteServerReply reply(&socket);

            if (authorized && command == QLatin1String(Protocol::Shutdown)) {
                // New connections are refused before the answer lets the
                // client go on.
                emit shutdownRequested();
                authorized = false;
                reply.send(true);
                socket.close();
                break;
            }
            if (command == QLatin1String(Protocol::Authorize)) {
                QString key;
                stream >> key;
                authorized = stream.status() == QDataStream::Ok && key == m_key;
                reply.send(authorized);
                if (!authorized) {
                    socket.close();
                    break;
                }
                continue;
            }
            if (!authorized) {
                socket.close();
                qCDebug(lcServer) << "Authorization failed.";
                break;
            }

            if (command == QLatin1String(Protocol::Create)) {
                QString type;
                stream >> type;
                if (type == QLatin1String(Protocol::QProcess)) {
                    auto *process = new QProcess;
                    m_processSignalReceiver = new QProcessSignalReceiver(process);
                    delete std::exchange(m_process, process);
                } else if (type != QLatin1String(Protocol::QSettings)
                    && type != QLatin1String(Protocol::QAbstractFileEngine)
                    && type != QLatin1String(Protocol::AbstractArchive)) {
                    qCDebug(lcServer) << "Unknown type for Create command:" << type;
                }
            } else if (command == QLatin1String(Protocol::GetQProcessSignals)) {
                if (m_processSignalReceiver)
                    reply.send(m_processSignalReceiver->takeSignals());
            } else if (command == QLatin1String(Protocol::GetAbstractArchiveSignals)) {
                continue;
            } else if (command.startsWith(QLatin1String(Protocol::QProcess))) {
                handleQProcess(&reply, command, stream);
            } else if (!command.startsWith(QLatin1String(Protocol::QSettings))
                && !command.startsWith(QLatin1String(Protocol::QAbstractFileEngine))
                && !command.startsWith(QLatin1String(Protocol::AbstractArchive))) {
                qCDebug(lcServer) << "Unknown command:" << command;
            }
        }
    } catch (...) {
        qCWarning(lcServer) << "Closing a connection after an unexpected error.";
    }

    socket.close();
    delete std::exchange(m_process, nullptr);
    m_processSignalReceiver = nullptr;
    m_socket = nullptr;
}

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
            reply->send(waitInSlices(msecs,
                [this](int slice) { return m_process->waitForStarted(slice); },
                [this] { return m_process->state() == QProcess::Starting; }));
        }
    } else if (command == QLatin1String(Protocol::QProcessWaitForFinished)) {
        qint32 msecs = 0;
        if (readArguments(stream, command, msecs)) {
            reply->send(waitInSlices(msecs,
                [this](int slice) { return m_process->waitForFinished(slice); },
                [this] { return m_process->state() != QProcess::NotRunning; }));
        }
    } else if (command == QLatin1String(Protocol::QProcessWrite)) {
        QByteArray bytes;
        if (readArguments(stream, command, bytes))
            reply->send(m_process->write(bytes));
    } else if (command == QLatin1String(Protocol::QProcessCloseWriteChannel)) {
        m_process->closeWriteChannel();
    } else if (command == QLatin1String(Protocol::QProcessReadAll)) {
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
        m_process->kill();
    } else if (command == QLatin1String(Protocol::QProcessTerminate)) {
        m_process->terminate();
    } else if (command == QLatin1String(Protocol::QProcessWorkingDirectory)) {
        reply->send(m_process->workingDirectory());
    } else if (command == QLatin1String(Protocol::QProcessSetWorkingDirectory)) {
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

} // namespace Karvo
