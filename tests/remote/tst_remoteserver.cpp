/*
 * Starts the server program as a process of its own for each test and talks to it over its local
 * socket in raw frames, so that requests can be malformed, too early or too late. The usual path
 * is a ServerRun that starts the server, a RawClient that connects and authorizes with that run's
 * key, and replies compared byte for byte. What no reply can show is read from the process state,
 * the exit code, standard error, /proc or the file system. Tests that need a second user do their
 * setup as root and skip themselves where that is not possible.
 */
#include "serverfixture.h"
#include "testregistry.h"

#include <archiveinstaller.h>
#include <ordinaryuser.h>
#include <sleepcopy.h>

#include <remote/qprocesssignalreceiver.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QSet>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

using namespace KarvoTest;
using Karvo::Protocol::MaxRequestLength;

// The test tables keep lists of frames in a column, and QTest::addColumn and QFETCH need the
// column's type known to the meta-type system.
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// Finds a running program by the /proc/<pid>/exe links, so it does not matter whose child the
// process is. The path has to match exactly, and any process running that file counts, so callers
// need an executable nobody else runs.
bool processRuns(const QString &executable)
{
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        // An entry without a readable exe link, such as a folder of /proc that is no process,
        // gives an empty target and does not match.
        if (QFile::symLinkTarget(it.filePath() + QStringLiteral("/exe")) == executable)
            return true;
    }
    return false;
}

// Whether the process listens on a local socket bound at a path whose last
// level is name.
bool processListens(qint64 pid, const QByteArray &name)
{
    // The inode number joins two sources: the process's open descriptors say which sockets it
    // holds, and /proc/net/unix says which sockets listen and at what path.
    QSet<QByteArray> inodes;
    // QDir counts sockets among the system files and leaves them out without this filter.
    QDirIterator it(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System);
    while (it.hasNext()) {
        // symLinkTarget() makes the target absolute, so the text is searched for instead of
        // expected at the start. From "/proc/7/fd/socket:[4242]" the eight characters of
        // "socket:[" are skipped, which leaves "4242]", and chopping the bracket gives "4242".
        const QByteArray link = QFile::encodeName(QFile::symLinkTarget(it.next()));
        const qsizetype at = link.indexOf("socket:[");
        if (at >= 0)
            inodes.insert(link.mid(at + 8).chopped(1));
    }
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // A socket that is bound but does not listen yet lacks this flag, and
    // socketOwnedFromTheStart() relies on that difference.
    constexpr int Listening = 0x10000;
    for (const QByteArray &line : table.readAll().split('\n')) {
        // The columns are padded with spaces, hence simplified(). A socket without a path has only
        // seven fields and is passed over, as is the empty piece after the last newline. The
        // heading has eight words, but its "Flags" is no hexadecimal number and reads as 0.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 8 && (fields.at(3).toInt(nullptr, 16) & Listening)
                && inodes.contains(fields.at(6)) && fields.at(7).endsWith('/' + name)) {
            return true;
        }
    }
    return false;
}

} // namespace

// QTest runs each private slot as a test of its own, and a slot ending in _data fills the table
// for the slot it is named after. Every test starts its own server, so none depends on what
// another left behind. Only m_files is shared: it has to outlive the table that names paths in it.
class tst_RemoteServer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;

private slots:
    // A row gives the requests to send, whether the right key is presented before them, every byte
    // the server may then answer, and a text its log must contain. An empty log text means that
    // the log is not searched for a message.
    void security_data()
    {
        QTest::addColumn<QList<QByteArray>>("requests");
        QTest::addColumn<bool>("rightKey");
        QTest::addColumn<QByteArray>("replies");
        QTest::addColumn<QString>("log");

        QTest::newRow("Create before Authorize")
            << QList<QByteArray> { frame(Karvo::Protocol::Create, encode(QStringLiteral("QProcess"))) }
            << false << QByteArray() << QStringLiteral("Authorization failed.");
        QTest::newRow("Shutdown before Authorize")
            << QList<QByteArray> { frame(Karvo::Protocol::Shutdown) } << false << QByteArray()
            << QStringLiteral("Authorization failed.");
        // A wrong key is answered before the connection is closed, while a request made before
        // Authorize gets no byte at all. The expected bytes are literal, so a change of the format
        // shared by the fixture's frame helpers would show here.
        QTest::newRow("wrong key")
            << QList<QByteArray> { frame(Karvo::Protocol::Authorize, encode(QStringLiteral("nope"))) }
            << false << QByteArray::fromHex("070000005265706c790000") << QString();
        // With rightKey set the connection is already authorized when this request arrives. A
        // second Authorize is therefore judged anew, and the earlier success does not keep the
        // connection open.
        QTest::newRow("right key, then a wrong one")
            << QList<QByteArray> { frame(Karvo::Protocol::Authorize, encode(QStringLiteral("nope"))) }
            << true << QByteArray::fromHex("070000005265706c790000") << QString();
        // Only a length is sent and no body follows, so the server has to refuse on the number
        // alone. The four values are a negative one, zero, the largest signed 32-bit number and
        // one byte more than MaxRequestLength.
        QTest::newRow("length -1") << QList<QByteArray> { lengthOnly(-1) } << false << QByteArray()
                                   << QString();
        QTest::newRow("length 0") << QList<QByteArray> { lengthOnly(0) } << false << QByteArray()
                                  << QString();
        QTest::newRow("length 2^31-1") << QList<QByteArray> { lengthOnly(0x7fffffff) } << false
                                       << QByteArray() << QString();
        QTest::newRow("length 64 MiB + 1") << QList<QByteArray> { lengthOnly(MaxRequestLength + 1) }
                                           << false << QByteArray() << QString();
        // The same four lengths again on an authorized connection, because holding the key must
        // not lift the limits.
        QTest::newRow("authorized, length -1") << QList<QByteArray> { lengthOnly(-1) } << true
                                               << QByteArray() << QString();
        QTest::newRow("authorized, length 0") << QList<QByteArray> { lengthOnly(0) } << true
                                              << QByteArray() << QString();
        QTest::newRow("authorized, length 2^31-1") << QList<QByteArray> { lengthOnly(0x7fffffff) }
                                                   << true << QByteArray() << QString();
        QTest::newRow("authorized, length 64 MiB + 1")
            << QList<QByteArray> { lengthOnly(MaxRequestLength + 1) } << true << QByteArray()
            << QString();
    }

    // Sends a row's requests and expects exactly the listed reply, then a closed connection.
    // Afterwards the server must have grown by less than 1 MiB, still serve a new client and have
    // kept the key out of its log.
    void security()
    {
        QFETCH(QList<QByteArray>, requests);
        QFETCH(bool, rightKey);
        QFETCH(QByteArray, replies);
        QFETCH(QString, log);

        ServerRun server;
        QVERIFY(server.start());
        {
            // One connection is served and closed before memory is measured, so that what the
            // server sets up once, for its first client, is not counted as growth.
            RawClient warmUp;
            QVERIFY(warmUp.open(server));
        }
        // The end of the scope above only closes the client's side; the pause lets the server
        // finish with that connection before the measurement.
        QTest::qWait(500);
        // Sanitizer builds leave out the comparison below, and the variable would then be unused.
        [[maybe_unused]] const qint64 memoryBefore = processMemoryKiB(server.process.processId(), "VmRSS");
        {
            RawClient client;
            QVERIFY(client.connectTo(server.socketPath));
            if (rightKey)
                QVERIFY(client.authorize(server.key));
            for (const QByteArray &request : requests)
                client.send(request);
            // Asking for one byte more than expected makes a surplus visible. A row without a
            // reply asks for one byte and must get none.
            QCOMPARE(client.read(replies.size() + 1, 3000), replies);
            QVERIFY(client.closedWithin(3000));
        }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer's own bookkeeping grows with every thread.
        const qint64 growth = processMemoryKiB(server.process.processId(), "VmRSS") - memoryBefore;
        // The limit is 1024 KiB, far below the 64 MiB + 1 or 2^31-1 bytes that some rows announce,
        // so a server that filled a buffer of the announced size would exceed it.
        QVERIFY2(growth < 1024, qPrintable(QString::number(growth)));
#endif

        RawClient next;

        // One client's bad request may cost only its own connection; the server has to go on
        // taking others.
        QVERIFY(next.open(server));
        QCOMPARE(server.process.state(), QProcess::Running);
        if (!log.isEmpty())
            QTRY_VERIFY2(server.standardError().contains(log), qPrintable(server.standardError()));
        // This holds for every row, also for those where authorization failed and something was
        // logged about it.
        QVERIFY(!server.standardError().contains(server.key));
    }

    void silentAfterPartOfARequest_data()
    {
        QTest::addColumn<bool>("authorized");
        QTest::newRow("before Authorize") << false;
        QTest::newRow("after Authorize") << true;
    }

    // Announces 100 bytes, sends 10 and then falls silent. Without authorization the server must
    // close such a connection within 12 s; an authorized client may take its time and must still
    // be connected after that.
    void silentAfterPartOfARequest()
    {
        QFETCH(bool, authorized);
        ServerRun server;
        QVERIFY(server.start());
        RawClient client;
        QVERIFY(client.connectTo(server.socketPath));
        if (authorized)
            QVERIFY(client.authorize(server.key));
        client.send(lengthOnly(100) + QByteArray(10, 'x'));
        QCOMPARE(client.closedWithin(12000), !authorized);
    }

    // The argument is a count of 2^32 - 1 strings with not one string behind it. The server must
    // neither reserve room for the count nor end: it answers as usual, and the environment read
    // back is still empty.
    void hugeListCount()
    {
        ServerRun server;
        QVERIFY(server.start());
        RawClient client;
        QVERIFY(client.open(server));
        QCOMPARE(client.request(Karvo::Protocol::Create, encode(QStringLiteral("QProcess"))), defaultReply());
        QCOMPARE(client.request(Karvo::Protocol::QProcessSetEnvironment, encode(quint32(0xFFFFFFFF))),
            defaultReply());
        QCOMPARE(client.request(Karvo::Protocol::QProcessEnvironment), replyFrame(encode(QStringList())));
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    // Checks type, mode and owner of the socket file. The owner has to be that of the directory,
    // which differs from the server's own user only when the test runs as root.
    void socketCreated()
    {
        ServerRun server;
        QString reason;
        const bool root = geteuid() == 0;
        // With the directory given to user 65534, a server running as root that kept the socket
        // for itself would show as user 0 in the last comparison.
        if (root)
            QCOMPARE(::chown(QFile::encodeName(server.dir.path()).constData(), 65534, 65534), 0);
        QVERIFY(server.start());
        // The server gives the socket away before it listens.
        RawClient client;
        QVERIFY(client.connectTo(server.socketPath));
        // lstat() does not follow links, so a link standing at the socket's path would be seen as
        // a link and fail the next check.
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(server.socketPath).constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        // The mask drops the file type but keeps the set-user, set-group and sticky bits, so none
        // of those may be set either.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QCOMPARE(info.st_uid, root ? uid_t(65534) : geteuid());
    }

    // A second name of root's file renamed over the socket's name as soon
    // as the socket is bound (the server held there) stays root's: the
    // socket was its user's from the start, and the server gives nothing
    // away by name in that user's folder.
    void socketOwnedFromTheStart()
    {
        if (geteuid() != 0)
            QSKIP("Giving the socket directory to another user needs root.");
        QString reason;
        const QStringList asOrdinaryUser = ordinaryUserCommand(&reason);
        if (asOrdinaryUser.isEmpty())
            QSKIP(qPrintable(reason));

        QTemporaryDir work;
        // The folder stays root's, but others may enter and read it, because the ordinary user has
        // to reach the file and the marks inside.
        QVERIFY(QFile::setPermissions(work.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                       | QFile::ReadOther | QFile::ExeOther));
        const QString roots = work.filePath(QStringLiteral("roots.txt"));
        QFile file(roots);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("root's"), qint64(6));
        file.close();
        // Any user may write it, and so give it a second name.
        QCOMPARE(::chmod(QFile::encodeName(roots).constData(), 0666), 0);
        // Two files in this folder keep the test and the held server in step: the test waits for
        // "paused" to appear and makes "resume" when the names have been swapped.
        const QString marks = work.filePath(QStringLiteral("marks"));
        QVERIFY(QDir().mkdir(marks));
        QCOMPARE(::chown(QFile::encodeName(marks).constData(), 65534, 65534), 0);

        ServerRun server;
        QCOMPARE(::chown(QFile::encodeName(server.dir.path()).constData(), 65534, 65534), 0);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The preloaded library holds the server once the socket's name exists and before it
        // listens. Without the pause the rename below would have to hit that short moment by
        // chance.
        environment.insert(QStringLiteral("LD_PRELOAD"),
                           QStringLiteral(TOLVANE_BINARY_DIR "/tests/testlib/fsshim/libfsshim.so"));
        environment.insert(QStringLiteral("TOLVANE_SHIM_PAUSE_BIND"), QStringLiteral("s"));
        environment.insert(QStringLiteral("TOLVANE_SHIM_PAUSED"), marks + QStringLiteral("/paused"));
        environment.insert(QStringLiteral("TOLVANE_SHIM_RESUME"), marks + QStringLiteral("/resume"));
        // The result is not looked at, since the server is held before it listens; the mark
        // awaited next tells when to go on.
        server.start(server.socketPath, environment);
        // A server that ended early also stops the wait, and the check after it then fails at once
        // with the server's own messages.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marks + QStringLiteral("/paused"))
                                     || server.process.state() == QProcess::NotRunning, 30000);
        QVERIFY2(QFileInfo::exists(marks + QStringLiteral("/paused")), qPrintable(server.standardError()));
        struct stat bound {};
        // The socket has to be examined now, because after the swap its name leads to root's file.
        // The values are compared at the end of the test.
        QCOMPARE(::lstat(QFile::encodeName(server.socketPath).constData(), &bound), 0);

        // In the script $0 is root's file and $1 the socket's path. The second name is made beside
        // the socket and then renamed over it, which replaces the socket in one step, with no
        // moment in which the name is missing.
        QCOMPARE(runShellAs(asOrdinaryUser, QStringLiteral("ln \"$0\" \"$1.new\" && mv -f \"$1.new\" \"$1\""),
                            { roots, server.socketPath }), 0);
        // Opening for writing creates the file, and its existence is the whole message; nothing is
        // written to it.
        QFile resume(marks + QStringLiteral("/resume"));
        QVERIFY(resume.open(QIODevice::WriteOnly));
        resume.close();
        // The server is done with the socket's name once it listens, or ends.
        QTRY_VERIFY_WITH_TIMEOUT(server.process.state() == QProcess::NotRunning
                                     || processListens(server.process.processId(), "s"), 30000);

        struct stat after {};
        // The file and the socket's name are now one inode, so a chown or chmod the server made by
        // path would show here: as owner 65534, or as mode 0600 in place of 0666.
        QCOMPARE(::lstat(QFile::encodeName(roots).constData(), &after), 0);
        QCOMPARE(after.st_uid, uid_t(0));
        QCOMPARE(after.st_gid, gid_t(0));
        QCOMPARE(after.st_mode & 07777, mode_t(0666));
        QVERIFY(S_ISSOCK(bound.st_mode));
        QCOMPARE(bound.st_uid, uid_t(65534));
        QCOMPARE(bound.st_gid, gid_t(65534));
        QCOMPARE(bound.st_mode & 07777, mode_t(0600));
    }

    // The socket directory's owner decides who is served. Root knows the right key and is still
    // turned away without an answer, while the same request from the ordinary user succeeds.
    void peerOfAnotherUser()
    {
        if (geteuid() != 0)
            QSKIP("Giving the socket directory to another user needs root.");
        QString reason;
        const QStringList asOrdinaryUser = ordinaryUserCommand(&reason);
        if (asOrdinaryUser.isEmpty())
            QSKIP(qPrintable(reason));

        ServerRun server;
        QCOMPARE(::chown(QFile::encodeName(server.dir.path()).constData(), 65534, 65534), 0);
        QVERIFY(server.start());

        RawClient root;
        QVERIFY(root.connectTo(server.socketPath));
        root.send(frame(Karvo::Protocol::Authorize, encode(server.key)));
        QVERIFY(root.closedWithin(3000));
        QVERIFY(root.read(1, 100).isEmpty());
        QTRY_VERIFY(server.standardError().contains(QLatin1String("Refused a connection of user 0")));

        // A RawClient lives in this process and connects as root, so the ordinary user's side is a
        // small script run under that user. It sends one frame and prints the answer in
        // hexadecimal.
        const QString script = QStringLiteral(
            "import socket,sys\n"
            "s=socket.socket(socket.AF_UNIX)\n"
            "s.connect(sys.argv[1])\n"
            "s.sendall(bytes.fromhex(sys.argv[2]))\n"
            "sys.stdout.write(s.recv(100).hex())\n");
        QProcess python;
        // A frame holds zero bytes, which no program argument can carry, so it is passed as
        // hexadecimal text.
        python.start(asOrdinaryUser.first(), asOrdinaryUser.mid(1) + QStringList { QStringLiteral("/usr/bin/python3"),
            QStringLiteral("-c"), script, server.socketPath,
            QString::fromLatin1(frame(Karvo::Protocol::Authorize, encode(server.key)).toHex()) });
        QVERIFY(python.waitForFinished(10000));
        QCOMPARE(python.readAllStandardOutput(), replyFrame(encode(true)).toHex());
    }

    void refusedSocketPath_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("directory is a link") << QStringLiteral("link");
        QTest::newRow("directory mode 0755") << QStringLiteral("0755");
        QTest::newRow("not PKEXEC_UID's") << QStringLiteral("pkexec");
        QTest::newRow("path is a file") << QStringLiteral("file");
        QTest::newRow("path is a link") << QStringLiteral("pathlink");
    }

    // Each row spoils one condition on the socket's path or directory. The server must then end by
    // itself with code 1, give a reason without showing the key, and leave what stood at the path
    // as it was.
    void refusedSocketPath()
    {
        QFETCH(QString, setup);
        ServerRun server;
        QString path = server.socketPath;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString other = server.dir.filePath(QStringLiteral("other"));
        if (setup == QLatin1String("link")) {
            QVERIFY(QDir().mkdir(other));
            // The link's target gets mode 0700, so that the link is all the server can object to
            // in this row.
            QVERIFY(QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            const QString link = server.dir.filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(other, link));
            path = link + QStringLiteral("/s");
        } else if (setup == QLatin1String("0755")) {
            QVERIFY(QFile::setPermissions(server.dir.path(), QFile::ReadOwner | QFile::WriteOwner
                | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
        } else if (setup == QLatin1String("pkexec")) {
            // Run by user 1000, the variable names user 1001, while the directory still belongs to
            // 1000.
            environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(geteuid() + 1));
        } else if (setup == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep");
        } else {
            // The target is not created in this row, so the link dangles. A test for existence
            // that follows links would report the path as free.
            QVERIFY(QFile::link(other, path));
        }

        server.start(path, environment);
        QVERIFY(server.process.waitForFinished(5000));
        // A crash would also end the process, so the kind of exit is checked before the code.
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process.exitCode(), 1);
        QVERIFY(!server.standardError().trimmed().isEmpty());
        QVERIFY(!server.standardError().contains(server.key));
        if (setup == QLatin1String("file")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("keep"));
        } else if (setup == QLatin1String("pathlink")) {
            QCOMPARE(QFileInfo(path).symLinkTarget(), other);
        }
    }

    // Takes a QProcess in the server through a normal run, a failed start and a replacement. The
    // signals of the normal run are compared with those a local QProcess gives for the same
    // command.
    void processRun()
    {
        ServerRun server;
        QVERIFY(server.start());
        RawClient client;
        QVERIFY(client.open(server));
        QCOMPARE(client.request(Karvo::Protocol::Create, encode(QStringLiteral("QProcess"))), defaultReply());

        const QStringList arguments { QStringLiteral("-c"), QStringLiteral("printf abc; exit 3") };
        QCOMPARE(client.request(Karvo::Protocol::QProcessStart3Arg,
                     encode(QStringLiteral("sh"), arguments, qint32(QIODevice::ReadWrite))),
            defaultReply());
        QCOMPARE(client.request(Karvo::Protocol::QProcessWaitForFinished, encode(qint32(30000))),
            replyFrame(encode(true)));
        QCOMPARE(client.request(Karvo::Protocol::QProcessReadAllStandardOutput),
            replyFrame(encode(QByteArray("abc"))));
        QCOMPARE(client.request(Karvo::Protocol::QProcessExitCode), replyFrame(encode(qint32(3))));

        QProcess local;
        // The receiver is attached before the start, or the first signals would be missing from
        // the expected list.
        Karvo::QProcessSignalReceiver receiver(&local);
        local.start(QStringLiteral("sh"), arguments);
        QVERIFY(local.waitForFinished(30000));
        const QVariantList expected = receiver.takeSignals();
        // The list is flat: each signal's name is followed by its arguments. The last three
        // entries are finished, the exit code 3 and the exit status 0, which is
        // QProcess::NormalExit.
        QCOMPARE(expected.mid(expected.size() - 3),
            (QVariantList { QStringLiteral("QProcess::finished"), 3, 0 }));

        QCOMPARE(client.request(Karvo::Protocol::GetQProcessSignals), replyFrame(encode(expected)));
        // Fetching the signals takes them, so a second request finds none.
        QCOMPARE(client.request(Karvo::Protocol::GetQProcessSignals), replyFrame(encode(QVariantList())));

        // The start request itself gets the ordinary reply even for a missing program. The failure
        // shows only in waitForStarted, and in errorOccurred with 0, which is
        // QProcess::FailedToStart.
        QCOMPARE(client.request(Karvo::Protocol::QProcessStart2Arg,
                     encode(QStringLiteral("/nonexistent/program"), qint32(QIODevice::ReadWrite))),
            defaultReply());
        QCOMPARE(client.request(Karvo::Protocol::QProcessWaitForStarted, encode(qint32(30000))),
            replyFrame(encode(false)));
        const QByteArray failed = client.request(Karvo::Protocol::GetQProcessSignals);
        QVERIFY(failed.contains(encode(QVariant(QStringLiteral("QProcess::errorOccurred")), QVariant(0))));

        // This run is replaced right after its start, with signals possibly still to come. None of
        // them may turn up in the list of the object made next.
        QCOMPARE(client.request(Karvo::Protocol::QProcessStart3Arg,
                     encode(QStringLiteral("sh"), arguments, qint32(QIODevice::ReadWrite))),
            defaultReply());
        QCOMPARE(client.request(Karvo::Protocol::Create, encode(QStringLiteral("QProcess"))), defaultReply());
        QCOMPARE(client.request(Karvo::Protocol::GetQProcessSignals), replyFrame(encode(QVariantList())));
    }

    void unknownCommands_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("type"); // of the object made first

        const QString process = QStringLiteral("QProcess");
        QTest::newRow("QProcess::foo") << QByteArray("QProcess::foo") << QByteArray()
                                       << QStringLiteral("Unknown QProcess command: \"QProcess::foo\"") << process;
        QTest::newRow("Foo::bar") << QByteArray("Foo::bar") << QByteArray()
                                  << QStringLiteral("Unknown command: \"Foo::bar\"") << process;
        QTest::newRow("Create Nope") << QByteArray(Karvo::Protocol::Create) << encode(QStringLiteral("Nope"))
                                     << QStringLiteral("Unknown type for Create command: \"Nope\"") << process;
        QTest::newRow("QSettings::value without settings")
            << QByteArray("QSettings::value") << encode(QStringLiteral("k")) << QString() << process;
        // Known, answered by the client alone: their data is not read.
        for (const char *command : { Karvo::Protocol::QAbstractFileEngineSupportsExtension,
                                     Karvo::Protocol::QAbstractFileEngineExtension }) {
            QTest::newRow(command) << QByteArray(command) << encode(qint32(1), QStringLiteral("x")) << QString()
                                   << QStringLiteral("QAbstractFileEngine");
        }
    }

    // Every command here gets the default reply, known or not, so the client is never left
    // waiting; the difference is in the log. A row without a log text demands that the command is
    // not mentioned there at all.
    void unknownCommands()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(QString, log);
        QFETCH(QString, type);

        ServerRun server;
        QVERIFY(server.start());
        RawClient client;
        QVERIFY(client.open(server));
        QCOMPARE(client.request(Karvo::Protocol::Create, encode(type)), defaultReply());
        QCOMPARE(client.request(command, data), defaultReply());
        // That something was not logged cannot be polled for, so the client leaves and the server
        // gets a fixed time to write whatever it would.
        client.socket.disconnectFromServer();
        QTest::qWait(300);
        if (log.isEmpty())
            QVERIFY2(!server.standardError().contains(QLatin1String(command)), qPrintable(server.standardError()));
        else
            QVERIFY2(server.standardError().contains(log), qPrintable(server.standardError()));
    }

    // A row holds requests that prepare the server, the command with its broken data, a probe sent
    // afterwards and a path that must not exist. An empty probe or path skips that check.
    void undecodableArguments_data()
    {
        QTest::addColumn<QList<QByteArray>>("setup");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("probe");
        QTest::addColumn<QString>("absent");

        // Only a QSettings object could give a file name, so the default reply to this probe shows
        // that the broken Create made none.
        const QByteArray settingsFileName = frame(Karvo::Protocol::QSettingsFileName);
        QTest::newRow("Create without a type")
            << QList<QByteArray>() << QByteArray(Karvo::Protocol::Create) << QByteArray()
            << settingsFileName << QString();
        QTest::newRow("Create of QSettings with one value of five")
            << QList<QByteArray>() << QByteArray(Karvo::Protocol::Create)
            << encode(QStringLiteral("QSettings"), QVariant(QStringLiteral("5"))) << settingsFileName
            << QString();

        const QString opened = m_files.filePath(QStringLiteral("opened"));
        const QString made = m_files.filePath(QStringLiteral("made"));
        const QByteArray engine = frame(Karvo::Protocol::Create, encode(QStringLiteral("QAbstractFileEngine")));
        // These bytes follow arguments that are complete. A server that acted on each argument as
        // it was decoded would already have opened the file or made the folder.
        const QByteArray partOfPermissions(2, '\x01');
        QTest::newRow("open with a part of its permissions")
            << QList<QByteArray> { engine, frame(Karvo::Protocol::QAbstractFileEngineSetFileName, encode(opened)) }
            << QByteArray(Karvo::Protocol::QAbstractFileEngineOpen)
            << encode(qint32(QIODevice::WriteOnly)) + partOfPermissions << QByteArray() << opened;
        QTest::newRow("mkdir with a part of its permissions")
            << QList<QByteArray> { engine } << QByteArray(Karvo::Protocol::QAbstractFileEngineMkdir)
            << encode(made, false) + partOfPermissions << QByteArray() << made;
    }

    // A request whose arguments cannot be decoded is logged and changes
    // nothing: no object is made, no file written.
    void undecodableArguments()
    {
        QFETCH(QList<QByteArray>, setup);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, probe);
        QFETCH(QString, absent);

        ServerRun server;
        QVERIFY(server.start());
        RawClient client;
        QVERIFY(client.open(server));
        for (const QByteArray &request : setup) {
            client.send(request);
            // Each reply is read before the next request is sent; one left unread would be taken
            // for the answer to the command under test.
            QVERIFY(!client.reply().isEmpty());
        }
        // The connection stays usable: the broken request gets a reply like any other, and the
        // probe after it is answered in turn.
        QCOMPARE(client.request(command, data), defaultReply());
        if (!probe.isEmpty()) {
            client.send(probe);
            QCOMPARE(client.reply(), defaultReply());
        }
        if (!absent.isEmpty())
            QVERIFY(!QFileInfo::exists(absent));
        const QString log = QStringLiteral("Cannot decode the arguments of command: \"%1\"")
            .arg(QLatin1String(command));
        QTRY_VERIFY2(server.standardError().contains(log), qPrintable(server.standardError()));
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    void debugServerEndedBySignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGINT") << SIGINT;
    }

    // A debug server listens on a name of its caller's choosing; ended by a
    // signal it removes its socket, and the next server takes the name.
    void debugServerEndedBySignal()
    {
        QFETCH(int, signalNumber);
        ServerRun server;
        server.mode = QLatin1String(Karvo::Protocol::ModeDebug);
        QTemporaryDir shared;
        if (geteuid() == 0) {
            // The debug mode is refused to root.
            QString reason;
            // The launcher is put before the server's command, so that the server runs as the
            // ordinary user. That user also needs a program it can reach and a socket directory of
            // its own, which the next two steps provide.
            server.launcher = ordinaryUserCommand(&reason);
            if (server.launcher.isEmpty())
                QSKIP(qPrintable(reason));
            QVERIFY(writeSharedInstaller(shared.path(), &server.program));
            QVERIFY(giveToOrdinaryUser(server.dir.path(), &reason));
        }
        // Both rounds use the same ServerRun and thus the same path, so the second start succeeds
        // only if the first server left the name free.
        for (int round = 0; round < 2; ++round) {
            QVERIFY2(server.start(), qPrintable(server.standardError()));
            RawClient client;
            QVERIFY(client.connectTo(server.socketPath));
            QCOMPARE(::kill(pid_t(server.process.processId()), signalNumber), 0);
            QVERIFY(server.process.waitForFinished(10000));
            QVERIFY(!QFileInfo::exists(server.socketPath));
            // A signal left to its default action would count as CrashExit, so this shows that the
            // server handled it and ended in order.
            QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(server.process.exitCode(), 0);
        }
    }

    // A client that vanishes while the server is blocked in a wait must not leave its process
    // running. The connection's end has to interrupt the wait and stop the program, without harm
    // to the server.
    void clientGoneDuringWait()
    {
        // The copy has a path of its own, so processRuns() cannot mistake another sleep on the
        // machine for this one.
        SleepCopy sleep;
        QVERIFY(sleep.isValid());
        ServerRun server;
        QVERIFY(server.start());
        {
            RawClient client;
            QVERIFY(client.open(server));
            QCOMPARE(client.request(Karvo::Protocol::Create, encode(QStringLiteral("QProcess"))),
                defaultReply());
            QCOMPARE(client.request(Karvo::Protocol::QProcessStart3Arg,
                         encode(sleep.path(), QStringList(QStringLiteral("600")), qint32(QIODevice::ReadWrite))),
                defaultReply());
            QCOMPARE(client.request(Karvo::Protocol::QProcessWaitForStarted, encode(qint32(30000))),
                replyFrame(encode(true)));
            // A time of -1 waits without limit. The frame is sent without reading a reply, since
            // none would come before the 600 s are over.
            client.send(frame(Karvo::Protocol::QProcessWaitForFinished, encode(qint32(-1))));
            QTest::qWait(300);
            // Shows that the program was running before the break; otherwise its absence
            // afterwards would prove nothing.
            QVERIFY(processRuns(sleep.path()));
            client.socket.abort();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!processRuns(sleep.path()), 2000);
        QCOMPARE(server.process.state(), QProcess::Running);
    }

    // Shutdown is confirmed at once, but the server stays until the last other connection ends.
    // The client called other holds it up here, and its leaving has to be enough for the server to
    // end.
    void shutdownWaitsForOtherConnections()
    {
        ServerRun server;
        QVERIFY(server.start());
        RawClient other;
        QVERIFY(other.open(server));

        RawClient client;

        QVERIFY(client.open(server));
        QCOMPARE(client.request(Karvo::Protocol::Shutdown), replyFrame(encode(true)));
        QVERIFY(client.closedWithin(3000));

        // Connecting still succeeds while the server waits, but the right key must go unanswered.
        // That is checked after the server has ended, when no answer can follow any more.
        RawClient late;
        QVERIFY(late.connectTo(server.socketPath));
        late.send(frame(Karvo::Protocol::Authorize, encode(server.key)));
        QVERIFY(!server.process.waitForFinished(1000));

        other.socket.disconnectFromServer();
        QVERIFY2(server.process.waitForFinished(5000), qPrintable(server.standardError()));
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process.exitCode(), 0);
        QVERIFY(late.read(1, 1000).isEmpty());
    }

    // The answer to "Shutdown" lets the client go on at once; a connection it
    // makes then must not be served, however soon it comes.
    void noConnectionServedAfterShutdownAnswer()
    {
        // The moment between the answer and the refusal of new clients is short, so one round
        // could miss it; twenty make a hit likelier.
        for (int round = 0; round < 20; ++round) {
            ServerRun server;
            QVERIFY(server.start());
            RawClient client;
            QVERIFY(client.open(server));
            QCOMPARE(client.request(Karvo::Protocol::Shutdown), replyFrame(encode(true)));
            RawClient late;
            // Both outcomes are right: the connection may fail, or it may succeed and stay without
            // an answer.
            if (late.connectTo(server.socketPath))
                late.send(frame(Karvo::Protocol::Authorize, encode(server.key)));
            QVERIFY2(server.process.waitForFinished(10000), qPrintable(QString::number(round)));
            QCOMPARE(server.process.exitCode(), 0);
            QVERIFY(late.read(1, 1000).isEmpty());
        }
    }

    void productionServerEndsWithoutConnections_data()
    {
        QTest::addColumn<bool>("shutdownWaiting");
        QTest::newRow("idle") << false;
        QTest::newRow("Shutdown waiting for an open connection") << true;
    }

    // 30 s after its last new connection the server ends, stopping the
    // connections still open, even those a "Shutdown" waits for.
    void productionServerEndsWithoutConnections()
    {
        QFETCH(bool, shutdownWaiting);
        ServerRun server;
        QVERIFY(server.start());
        RawClient other;
        RawClient client;
        // The first client stays connected, so the Shutdown of the second cannot finish, and only
        // the time limit can end the server in this row.
        if (shutdownWaiting) {
            QVERIFY(other.open(server));
            QVERIFY(client.open(server));
            QCOMPARE(client.request(Karvo::Protocol::Shutdown), replyFrame(encode(true)));
        }
        QElapsedTimer timer;
        timer.start();
        QVERIFY(server.process.waitForFinished(40000));
        // The server's 30 s begin a little before this timer, at the last connection or earlier,
        // so somewhat less than 30000 ms is accepted.
        QVERIFY(timer.elapsed() >= 29000);
        QCOMPARE(server.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.process.exitCode(), 0);
        if (shutdownWaiting)
            QVERIFY(other.closedWithin(1000));
    }
};

// The class is defined in this source and not in a header, so the moc output has to be included
// after it.
KARVO_TEST(tst_RemoteServer)
#include "tst_remoteserver.moc"
