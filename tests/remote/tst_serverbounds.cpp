#include "ordinaryuser.h"
#include "serverfixture.h"
#include "testregistry.h"

#include <QElapsedTimer>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace KarvoTest;

namespace {

// A client of the ordinary user written from the protocol. It reads frames
// from its standard input and works in one of these modes:
//   flood <count> <closed>: sends the frames on each of count new
//     connections, waits until the server has closed the expected number of
//     them (or 10 s) and a little longer, and prints how many it closed.
//   idle <count> <closed>: opens count connections that send nothing, prints
//     how many of them the server closed as flood does, closes the others and
//     then sends the frames as a client that retries for up to 5 s, printing
//     each reply in hex.
//   authorize <count>: sends the frames on each of count new connections,
//     keeping all of them open, and prints each distinct reply in hex with
//     how many connections got it.
//   send: sends the frames on one connection, printing each reply in hex.
//   ping <seconds>: connects and closes again at that interval until killed,
//     printing a line for each connection made.
const char HelperScript[] = R"(
import select, socket, struct, sys, time
mode, path = sys.argv[1], sys.argv[2]
data = sys.stdin.buffer.read()
frames = []
while data:
    end = 4 + struct.unpack('<i', data[:4])[0]
    frames.append(data[:end])
    data = data[end:]

def connect():
    s = socket.socket(socket.AF_UNIX)
    s.connect(path)
    return s

def closed(s):
    if not select.select([s], [], [], 0)[0]:
        return False
    try:
        return s.recv(1) == b''
    except OSError:
        return True

def count_closed(sockets, expected):
    deadline = time.monotonic() + 10
    while sum(1 for s in sockets if closed(s)) < expected and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)
    return sum(1 for s in sockets if closed(s))

def read(s, size):
    data = b''
    while len(data) < size:
        if not select.select([s], [], [], 10)[0]:
            break
        try:
            chunk = s.recv(size - len(data))
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return data

def reply(s):
    head = read(s, 4)
    if len(head) < 4:
        return head
    return head + read(s, struct.unpack('<i', head)[0])

def send(s):
    replies = []
    for frame in frames:
        try:
            s.sendall(frame)
        except OSError:
            return replies + [b'']
        replies.append(reply(s))
    return replies

if mode == 'flood':
    sockets = []
    for _ in range(int(sys.argv[3])):
        s = connect()
        for frame in frames:
            try:
                s.sendall(frame)
            except OSError:
                break
        sockets.append(s)
    print('closed', count_closed(sockets, int(sys.argv[4])))
elif mode == 'idle':
    sockets = [connect() for _ in range(int(sys.argv[3]))]
    print('closed', count_closed(sockets, int(sys.argv[4])))
    for s in sockets:
        s.close()
    deadline = time.monotonic() + 5
    while True:
        replies = send(connect())
        if replies[-1] or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    for r in replies:
        print(r.hex())
elif mode == 'authorize':
    sockets, counts = [], {}
    for _ in range(int(sys.argv[3])):
        s = connect()
        sockets.append(s)
        r = send(s)[-1].hex()
        counts[r] = counts.get(r, 0) + 1
    for r, n in sorted(counts.items()):
        print(r, n)
elif mode == 'send':
    for r in send(connect()):
        print(r.hex())
elif mode == 'ping':
    while True:
        try:
            connect().close()
            print('connected', flush=True)
        except OSError:
            pass
        time.sleep(float(sys.argv[3]))
)";

} // namespace

// What a client of the ordinary user can make a root server hold before it
// has authorised: one small frame per connection, a few such connections,
// and no say in when the server ends.
class tst_ServerBounds : public QObject
{
    Q_OBJECT

private:
    void startHelper(QProcess *helper, const ServerRun &server, const QStringList &arguments,
                     const QByteArray &frames)
    {
        helper->start(m_asNobody.first(), m_asNobody.mid(1)
            + QStringList { QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                            QString::fromLatin1(HelperScript), arguments.first(), server.socketPath }
            + arguments.mid(1));
        helper->write(frames);
        helper->closeWriteChannel();
    }

    // The helper's output lines.
    QStringList runHelper(const ServerRun &server, const QStringList &arguments,
                          const QByteArray &frames = QByteArray())
    {
        QProcess helper;
        startHelper(&helper, server, arguments, frames);
        if (!helper.waitForFinished(60000))
            helper.kill();
        const QByteArray errors = helper.readAllStandardError();
        if (!errors.isEmpty())
            qInfo().noquote() << "helper:" << errors;
        return QString::fromLatin1(helper.readAllStandardOutput()).split(QLatin1Char('\n'),
                                                                          Qt::SkipEmptyParts);
    }

    QByteArray authorizeFrame(const ServerRun &server)
    {
        return frame(Karvo::Protocol::Authorize, encode(server.key));
    }

    static QString hex(const QByteArray &bytes)
    {
        return QString::fromLatin1(bytes.toHex());
    }

private slots:
    void initTestCase()
    {
        QString reason;
        m_asNobody = ordinaryUserCommand(&reason);
        if (m_asNobody.isEmpty())
            QSKIP(qPrintable(reason));
    }

    void largeFrameBeforeAuthorization_data()
    {
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("rightKey");
        QTest::addColumn<qint32>("length");
        QTest::addColumn<qint32>("sent");
        QTest::addColumn<int>("closed");

        // With the right key the frame is an "Authorize" padded to its length.
        QTest::newRow("Authorize of 64 KiB") << 1 << true << 64 * 1024 << 64 * 1024 << 0;
        QTest::newRow("Authorize of 64 KiB and one byte") << 1 << true << 64 * 1024 + 1
                                                          << 64 * 1024 + 1 << 1;
        QTest::newRow("Authorize of 1 MiB") << 1 << true << 1024 * 1024 << 1024 * 1024 << 1;
        QTest::newRow("16 connections, 8 MiB of a 64 MiB frame each") << 16 << false
            << Karvo::Protocol::MaxRequestLength << 8 * 1024 * 1024 << 16;
    }

    // A frame is refused at its length: nothing of it is answered, and the
    // data sent behind it is never held.
    void largeFrameBeforeAuthorization()
    {
        QFETCH(int, connections);
        QFETCH(bool, rightKey);
        QFETCH(qint32, length);
        QFETCH(qint32, sent);
        QFETCH(int, closed);

        ServerRun server;
        QVERIFY(server.startForOrdinaryUser());
        QByteArray body;
        if (rightKey) {
            // The key's reading leaves the padding behind it.
            body = QByteArray(Karvo::Protocol::Authorize) + '\0' + encode(server.key);
            body += QByteArray(sent - body.size(), 'x');
        } else {
            body = QByteArray(sent, 'x');
        }

        QCOMPARE(runHelper(server, { QStringLiteral("flood"), QString::number(connections),
                                     QString::number(closed) }, lengthOnly(length) + body),
                 QStringList { QStringLiteral("closed %1").arg(closed) });
        QCOMPARE(runHelper(server, { QStringLiteral("send") }, authorizeFrame(server)),
                 QStringList { hex(replyFrame(encode(true))) });
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer's own bookkeeping grows with every thread.
        const qint64 peak = processMemoryKiB(server.process.processId(), "VmHWM");
        QVERIFY2(peak > 0 && peak < 100 * 1024, qPrintable(QString::number(peak)));
#endif
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    // Beyond 64 connections waiting for authorization each new one is closed
    // at once; once they are gone a client is served again.
    void idleConnections()
    {
        ServerRun server;
        QVERIFY(server.startForOrdinaryUser());
        QCOMPARE(runHelper(server, { QStringLiteral("idle"), QStringLiteral("100"), QStringLiteral("36") },
                           authorizeFrame(server)),
                 (QStringList { QStringLiteral("closed 36"), hex(replyFrame(encode(true))) }));
        QTRY_VERIFY2(server.standardError().contains(
                         QLatin1String("Refused a connection: 64 connections wait for authorization.")),
                     qPrintable(server.standardError()));
    }

    // Connections that have authorised are not counted.
    void manyAuthorizedConnections()
    {
        ServerRun server;
        QVERIFY(server.startForOrdinaryUser());
        QCOMPARE(runHelper(server, { QStringLiteral("authorize"), QStringLiteral("500") },
                           authorizeFrame(server)),
                 QStringList { hex(replyFrame(encode(true))) + QStringLiteral(" 500") });
    }

    // After authorization a frame keeps its larger limit: 10 MiB written to
    // a file in a directory only root may enter.
    void largeFrameAfterAuthorization()
    {
        ServerRun server;
        QVERIFY(server.startForOrdinaryUser());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fileName = dir.filePath(QStringLiteral("written"));
        const QByteArray content(10 * 1024 * 1024, 'w');
        const QByteArray frames = authorizeFrame(server)
            + frame(Karvo::Protocol::Create, encode(QString::fromLatin1(Karvo::Protocol::QAbstractFileEngine)))
            + frame(Karvo::Protocol::QAbstractFileEngineSetFileName, encode(fileName))
            + frame(Karvo::Protocol::QAbstractFileEngineOpen, encode(qint32(QIODevice::WriteOnly)))
            + frame(Karvo::Protocol::QAbstractFileEngineWrite, encode(content))
            + frame(Karvo::Protocol::QAbstractFileEngineClose);

        QCOMPARE(runHelper(server, { QStringLiteral("send") }, frames),
                 (QStringList { hex(replyFrame(encode(true))), hex(defaultReply()), hex(defaultReply()),
                                hex(replyFrame(encode(true))), hex(replyFrame(encode(qint64(content.size())))),
                                hex(replyFrame(encode(true))) }));
        QFile written(fileName);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll() == content);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(fileName).constData(), &status), 0);
        QCOMPARE(status.st_uid, uid_t(0));
    }

    // Only a connection that authorises restarts the watchdog: connections
    // that never do, however often they come, let the server end.
    void unauthorizedConnectionsDoNotKeepTheServer()
    {
        ServerRun server;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(server.startForOrdinaryUser());
        QProcess pinger;
        startHelper(&pinger, server, { QStringLiteral("ping"), QStringLiteral("5") }, QByteArray());
        QVERIFY(pinger.waitForReadyRead(10000));
        const bool ended = server.process.waitForFinished(45000);
        pinger.kill();
        pinger.waitForFinished();
        const int connections = int(pinger.readAllStandardOutput().count("connected"));
        QVERIFY(ended);
        QVERIFY2(connections >= 6, qPrintable(QString::number(connections)));
        QVERIFY(timer.elapsed() < 40000);
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process.exitCode(), 0);
    }

private:
    QStringList m_asNobody;
};

KARVO_TEST(tst_ServerBounds)
#include "tst_serverbounds.moc"
