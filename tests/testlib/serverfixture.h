#ifndef SERVERFIXTURE_H
#define SERVERFIXTURE_H

#include <archive/extractionlock.h>
#include <common/datastreamversion.h>
#include <remote/protocol.h>
#include <remote/remoteclient.h>

#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace KarvoTest {

inline QString serverProgram()
{
    return QStringLiteral(TOLVANE_BINARY_DIR "/src/tolvane");
}

inline QString randomKey()
{
    return QString::number(QRandomGenerator::global()->generate64(), 36)
        + QString::number(QRandomGenerator::global()->generate64(), 36);
}

template<typename... Args>
QByteArray encode(const Args &...args)
{
    QByteArray data;
    QDataStream stream(&data, QIODevice::WriteOnly);
    stream.setVersion(Karvo::DataStreamVersion);
    (stream << ... << args);
    return data;
}

// A frame's length field alone.
inline QByteArray lengthOnly(qint32 length)
{
    return QByteArray(reinterpret_cast<const char *>(&length), sizeof(length));
}

// A memory figure of the process in KiB from its status, such as "VmRSS" or
// "VmHWM"; -1 when it cannot be read.
inline qint64 processMemoryKiB(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline QByteArray frame(const QByteArray &command, const QByteArray &data = QByteArray())
{
    const qint32 length = qint32(command.size() + data.size() + 1);
    return QByteArray(reinterpret_cast<const char *>(&length), sizeof(length)) + command + '\0' + data;
}

inline QByteArray replyFrame(const QByteArray &data)
{
    return frame(Karvo::Protocol::Reply, data);
}

inline QByteArray defaultReply()
{
    return replyFrame(encode(QString::fromLatin1(Karvo::Protocol::DefaultReply)));
}

// A server in python3 that answers every request of one connection at a time:
// the key, then default replies, and the queued signals on the first fetch of
// the signals command.
class SignalServer
{
    Q_DISABLE_COPY(SignalServer)

public:
    SignalServer() = default;

    ~SignalServer()
    {
        process.kill();
        process.waitForFinished();
    }

    // False when python3 does not run; else the client is active on it.
    bool start(const char *signalsCommand, const QList<QVariant> &queued)
    {
        static constexpr char script[] = R"(
import os, socket, struct, sys
path, fetch = sys.argv[1], sys.argv[2].encode()
accepted, default, queued, empty = [bytes.fromhex(a) for a in sys.argv[3:]]
server = socket.socket(socket.AF_UNIX)
server.bind(path + '.new')
server.listen(4)
os.rename(path + '.new', path)
def reply(connection, payload):
    body = b'Reply\0' + payload
    connection.sendall(struct.pack('<i', len(body)) + body)
while True:
    connection, _ = server.accept()
    data = b''
    while True:
        chunk = connection.recv(65536)
        if not chunk:
            break
        data += chunk
        while len(data) >= 4 and len(data) >= 4 + struct.unpack('<i', data[:4])[0]:
            length = struct.unpack('<i', data[:4])[0]
            command = data[4:4 + length].split(b'\0')[0]
            data = data[4 + length:]
            if command == b'Authorize':
                reply(connection, accepted)
            elif command == fetch:
                reply(connection, queued)
                queued = empty
            else:
                reply(connection, default)
)";
        const QString socketPath = dir.filePath(QStringLiteral("s"));
        process.start(QStringLiteral("python3"), { QStringLiteral("-c"), QString::fromLatin1(script), socketPath,
            QString::fromLatin1(signalsCommand), QString::fromLatin1(encode(true).toHex()),
            QString::fromLatin1(encode(QString::fromLatin1(Karvo::Protocol::DefaultReply)).toHex()),
            QString::fromLatin1(encode(queued).toHex()), QString::fromLatin1(encode(QList<QVariant>()).toHex()) });
        if (!process.waitForStarted())
            return false;
        // The socket appears once the server listens.
        const QDeadlineTimer deadline(30000);
        while (!QFileInfo::exists(socketPath) && process.state() == QProcess::Running && !deadline.hasExpired())
            QThread::msleep(20);
        Karvo::RemoteClient::instance().init(socketPath, randomKey(), Karvo::Protocol::DebugMode,
            Karvo::Protocol::Elevated);
        Karvo::RemoteClient::instance().setActive(true);
        return true;
    }

private:
    QTemporaryDir dir;
    QProcess process;
};

// A privileged server run from the built executable on a socket in a private
// directory of its own.
class ServerRun
{
    Q_DISABLE_COPY(ServerRun)

public:
    ServerRun()
        : socketPath(dir.filePath(QStringLiteral("s")))
        , key(randomKey())
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
    }

    ~ServerRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    void start(const QString &path, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(environment);
        const QStringList arguments { QStringLiteral("--start-server"),
            QStringLiteral("%1,%2,%3").arg(mode, path, key) };
        if (launcher.isEmpty())
            process.start(program, arguments);
        else
            process.start(launcher.first(), launcher.mid(1) + QStringList(program) + arguments);
    }

    // Starts on the private socket and waits until the server listens on it:
    // the socket is there a moment before, and a client given the server
    // then takes the refused connect for a lost server.
    bool start(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        start(socketPath, environment);
        if (!process.waitForStarted()) {
            errors += QStringLiteral("Cannot start %1: %2")
                .arg(process.program(), process.errorString()).toLocal8Bit();
            return false;
        }
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (process.state() == QProcess::NotRunning)
                return false;
            QLocalSocket probe;
            probe.connectToServer(socketPath);
            if (probe.waitForConnected(1000))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    // Makes the extraction lock in the socket's folder as a client does, and
    // shares it with this process's extractions; before start.
    bool shareExtractionLock()
    {
        const int file = ::open(QFile::encodeName(dir.filePath(QStringLiteral("extraction.lock"))).constData(),
                                O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file < 0)
            return false;
        Karvo::ExtractionLock::setSharedFile(file);
        return true;
    }

    // Started for the ordinary user 65534: the server serves the owner of
    // its socket's directory only.
    bool startForOrdinaryUser()
    {
        return ::chown(QFile::encodeName(dir.path()).constData(), 65534, 65534) == 0 && start();
    }

    QString standardError()
    {
        errors += process.readAllStandardError();
        return QString::fromLocal8Bit(errors);
    }

    QTemporaryDir dir;
    const QString socketPath;
    const QString key;
    // A command that runs the server program and its arguments appended to it.
    QStringList launcher;
    QString program = serverProgram();
    QString mode = QLatin1String(Karvo::Protocol::ModeProduction);
    QProcess process;
    QByteArray errors;
};

// Raw frames on one connection.
class RawClient
{
public:
    // The socket is there a moment before the server listens on it.
    bool connectTo(const QString &path)
    {
        const QDeadlineTimer deadline(10000);
        for (;;) {
            socket.connectToServer(path);
            if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))
                || socket.error() != QLocalSocket::ConnectionRefusedError || deadline.hasExpired()) {
                return socket.state() == QLocalSocket::ConnectedState;
            }
            QThread::msleep(20);
        }
    }

    // Connected and authorised with the server's key.
    bool open(const ServerRun &server)
    {
        return connectTo(server.socketPath) && authorize(server.key);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.waitForBytesWritten(10000);
    }

    // Every byte that arrives until the wanted number is there, the server
    // closes the connection or the time is out.
    QByteArray read(qsizetype wanted, int msecs = 10000)
    {
        QByteArray bytes;
        const QDeadlineTimer deadline(msecs);
        while (bytes.size() < wanted && !deadline.hasExpired()) {
            bytes += socket.read(wanted - bytes.size());
            if (bytes.size() >= wanted)
                break;
            if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))
                && socket.state() != QLocalSocket::ConnectedState) {
                bytes += socket.read(wanted - bytes.size());
                break;
            }
        }
        return bytes;
    }

    // A whole reply frame, or what came before the connection closed.
    QByteArray reply(int msecs = 10000)
    {
        const QByteArray head = read(4, msecs);
        if (head.size() < 4)
            return head;
        qint32 length = 0;
        memcpy(&length, head.constData(), sizeof(length));
        return head + read(length, msecs);
    }

    QByteArray request(const QByteArray &command, const QByteArray &data = QByteArray())
    {
        send(frame(command, data));
        return reply();
    }

    bool authorize(const QString &key)
    {
        return request(Karvo::Protocol::Authorize, encode(key)) == replyFrame(encode(true));
    }

    // True when the server closes the connection within the time.
    bool closedWithin(int msecs)
    {
        const QDeadlineTimer deadline(msecs);
        while (socket.state() == QLocalSocket::ConnectedState && !deadline.hasExpired()) {
            socket.readAll();
            socket.waitForReadyRead(int(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime()))));
        }
        return socket.state() != QLocalSocket::ConnectedState;
    }

    QLocalSocket socket;
};

} // namespace KarvoTest

#endif // SERVERFIXTURE_H
