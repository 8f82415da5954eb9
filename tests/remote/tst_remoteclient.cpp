/*
 * Exercises the client that hands privileged work to a separate server process: how its socket
 * path is chosen, when a server is started, what a failed or refused start logs, and when the
 * server goes away. The client is one process-wide object, so a test configures it with init(),
 * optionally replaces the starter or server program, and then calls setActive(); cleanup()
 * destroys it before the next test or data row. Tests with a real server give it a random key, and
 * the process table is searched for that key to count the servers actually running. The helper
 * classes fake pkexec on the PATH and exhaust the descriptors, so that refusals and failed
 * connects happen on demand.
 */
#include "serverfixture.h"
#include "testregistry.h"

#include <logcapture.h>

#include <common/messageboxhandler.h>
#include <remote/adminauthorization.h>
#include <remote/remoteclient.h>
#include <remote/remoteobject.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Karvo::RemoteClient;
using namespace KarvoTest;

namespace {

// The ids of the servers started with that key.
QList<qint64> serversWithKey(const QString &key)
{
    // The search goes by command line because the client reports no process id. The key is the
    // last of the comma-separated fields in the third argument, so comparing with a leading comma
    // matches the whole key and not just its tail.
    QList<qint64> servers;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        QFile file(it.filePath() + QStringLiteral("/cmdline"));
        // Folders such as /proc/sys have no cmdline, and a process may end between the listing and
        // the open; neither is an error here.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = file.readAll().split('\0');
        // value() yields an empty array for a missing argument, so short command lines just fail
        // to match. A killed process that nobody has collected has an empty command line and is
        // not counted either.
        if (arguments.value(0).endsWith("/tolvane") && arguments.value(1) == "--start-server"
            && arguments.value(2).endsWith(',' + key.toLatin1())) {
            servers.append(it.fileName().toLongLong());
        }
    }
    return servers;
}

// Activates the client; the messages logged meanwhile, with the time it took
// in elapsed.
QStringList activateLogging(RemoteClient &client, qint64 *elapsed)
{
    QElapsedTimer timer;
    timer.start();
    LogCapture capture;
    // The capture has to exist before this call, and the time is read right after it, so that
    // copying the messages is not counted.
    client.setActive(true);
    *elapsed = timer.elapsed();
    QStringList logged;
    for (const LogMessage &message : capture.messages())
        logged.append(message.text);
    return logged;
}

// Makes connectToServer() callable from a test, so that a connect can fail without any remote
// method being involved.
class TestProxy : public Karvo::RemoteObject
{
public:
    TestProxy()
        : RemoteObject(QStringLiteral("QProcess"))
    {}
    ~TestProxy() override = default;

    using RemoteObject::connectToServer;
};

// A directory holding a script named "pkexec", first on the PATH while it
// lives.
class PkexecStub
{
public:
    // The script first writes its arguments to a file, one per line, and then runs the given body.
    // Each run overwrites that file, so after a retry it holds the arguments of the last run.
    explicit PkexecStub(const QByteArray &body)
        : m_path(qgetenv("PATH"))
    {
        QFile script(m_dir.filePath(QStringLiteral("pkexec")));
        if (script.open(QIODevice::WriteOnly)) {
            script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(argumentsFile())
                + "'\n" + body);
            // Closing writes the buffered text out before anything can run the script. A newly
            // created file is not executable, hence the permissions that follow.
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // The old PATH stays behind the stub's folder, so that sh and the other programs are still
        // found.
        qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_path);
    }
    // The PATH is restored before the members are destroyed, so it does not name a folder that is
    // already removed.
    ~PkexecStub() { qputenv("PATH", m_path); }

    QString argumentsFile() const { return m_dir.filePath(QStringLiteral("arguments")); }
    // Only a path: the file does not exist until a stub body creates it to remember its first
    // refusal. It goes away with the folder.
    QString marker() const { return m_dir.filePath(QStringLiteral("failed-once")); }

    // The arguments of the last run, without the program name; an empty list when the stub never
    // ran. Empty arguments are dropped by the split.
    QStringList arguments() const
    {
        QFile file(argumentsFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    const QByteArray m_path;
};

// Takes every free descriptor of this process while it lives.
class DescriptorsUsedUp
{
    // A copy would close the same descriptors a second time.
    Q_DISABLE_COPY(DescriptorsUsedUp)

public:
    // Duplicates one descriptor until the system refuses. With a soft limit of 1024 and 20
    // descriptors open, the limit drops to 512, the source is the 21st and 491 duplicates fill the
    // rest.
    DescriptorsUsedUp()
    {
        const int source = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (source < 0 || ::getrlimit(RLIMIT_NOFILE, &m_limit) != 0)
            return;
        m_descriptors.push_back(source);
        // A low limit keeps the number to take small.
        rlimit lowered = m_limit;
        // Only the soft limit changes. The hard limit stays, so the destructor can raise the soft
        // one again without privileges.
        lowered.rlim_cur = std::min<rlim_t>(m_limit.rlim_cur, 512);
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
        for (int fd; (fd = ::fcntl(source, F_DUPFD_CLOEXEC, 0)) >= 0;)
            m_descriptors.push_back(fd);
        // The loop ends on the first failing fcntl(), whose errno is still in place here. Any
        // reason other than EMFILE means that the descriptors did not run out.
        m_valid = errno == EMFILE;
    }

    ~DescriptorsUsedUp()
    {
        for (const int fd : m_descriptors)
            ::close(fd);
        if (m_lowered)
            ::setrlimit(RLIMIT_NOFILE, &m_limit);
    }

    bool isValid() const { return m_valid; }

private:
    std::vector<int> m_descriptors;
    rlimit m_limit {};
    // Guards the restore in the destructor: if the limit was never read, m_limit is still zero,
    // and applying it would leave the process unable to open anything.
    bool m_lowered = false;
    bool m_valid = false;
};

} // namespace

class tst_RemoteClient : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and data row. The authorization error box is answered with Abort, so
    // that a refusal ends the attempt instead of waiting for a person; elevation() replaces the
    // answer.
    void init()
    {
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("AuthorizationError"),
            QMessageBox::Abort);
    }

    // Runs even after a failed check, which leaves a test function early. An empty reader ends the
    // faked user id, which would otherwise leak into the next test.
    void cleanup()
    {
        RemoteClient::destroy();
        Karvo::AdminAuthorization::setEffectiveUserIdReader({});
    }

    void socketPathName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");

        QTest::newRow("absolute") << QStringLiteral("/run/x/socket") << QStringLiteral("/run/x/socket");
        // In debug mode a plain name goes directly into the temporary folder. Production mode puts
        // the socket into a folder of its own, as productionStartsServerOnce() checks.
        QTest::newRow("plain name") << QStringLiteral("qvr_srv") << QDir::tempPath() + QStringLiteral("/qvr_srv");
    }

    void socketPathName()
    {
        QFETCH(QString, name);
        QFETCH(QString, path);
        const QString key = randomKey();
        RemoteClient::instance().init(name, key, Karvo::Protocol::DebugMode, Karvo::Protocol::Elevated);
        QCOMPARE(RemoteClient::instance().socketName(), path);
        QCOMPARE(RemoteClient::instance().authorizationKey(), key);
    }

    // There is no init() here, so this covers a client with its default settings. The starter
    // would report failure, and the counter shows that it is not even asked.
    void debugModeNeedsNoServer()
    {
        int starts = 0;
        RemoteClient::instance().setServerStarter([&](const QString &, const QStringList &) {
            ++starts;
            return false;
        });
        QVERIFY(!RemoteClient::instance().isActive());
        RemoteClient::instance().setActive(true);
        QVERIFY(RemoteClient::instance().isActive());
        QCOMPARE(starts, 0);
    }

    void productionStartsServerOnce_data()
    {
        QTest::addColumn<bool>("serverRuns");
        QTest::newRow("server runs") << true;
        QTest::newRow("server fails") << false;
    }

    // The replaced starter only records its calls, so no process runs and its return value alone
    // decides whether the client becomes active.
    void productionStartsServerOnce()
    {
        QFETCH(bool, serverRuns);
        RemoteClient &client = RemoteClient::instance();
        const QString key = randomKey();
        client.init(QStringLiteral("/tmp/s"), key, Karvo::Protocol::ProductionMode,
            Karvo::Protocol::Elevated);
        const QFileInfo socket(client.socketName());
        // Although an absolute path was given, only its last part is kept in production mode; the
        // folder is a new one.
        QCOMPARE(socket.fileName(), QStringLiteral("s"));
        struct stat directory {};
        // lstat() does not follow links, so a link to a directory would fail the S_ISDIR check
        // below. The mask 07777 also covers the set-id and sticky bits, so the mode has to be
        // exactly 0700.
        QCOMPARE(::lstat(QFile::encodeName(socket.path()).constData(), &directory), 0);
        QVERIFY(S_ISDIR(directory.st_mode));
        QCOMPARE(directory.st_mode & 07777, mode_t(0700));
        QStringList calls;
        client.setServerStarter([&](const QString &program, const QStringList &arguments) {
            calls.append(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
            return serverRuns;
        });

        client.setActive(true);
        QCOMPARE(client.isActive(), serverRuns);
        client.setActive(false);
        QVERIFY(!client.isActive());
        client.setActive(true);
        QCOMPARE(client.isActive(), serverRuns);
        // A running server is reused after a pause, which makes one call. A failed start is not
        // remembered, so the second activation tries again, which makes two.
        QCOMPARE(calls.size(), serverRuns ? 1 : 2);
        // Without setServerProgram() the server is this very executable. The single argument after
        // the option carries the mode, the socket and the key in that order.
        QCOMPARE(calls.first(), QCoreApplication::applicationFilePath()
            + QStringLiteral(" --start-server PRODUCTION,%1,%2").arg(client.socketName(), key));
    }

    void socketFitsLocalAddress_data()
    {
        QTest::addColumn<int>("runtimeLength");
        QTest::addColumn<int>("tmpdirLength");
        QTest::addColumn<QString>("name");
        // The folder expected above the socket's own one. The words TMPDIR and XDG_RUNTIME_DIR
        // stand for paths known only at run time, and an empty value means that no folder fits.
        QTest::addColumn<QString>("chosen");

        // The folder and the name add 50 bytes to the base's path.
        const QString uuidName = QStringLiteral("{401c837e-cd9e-45f4-84de-e20f2cf81f5b}");
        // The 50 bytes are the 12 of "/qvr-XXXXXX/" and the 38 of the name with its braces. So 57
        // + 50 = 107 still fits and 58 + 50 = 108 does not, while /tmp needs just 54.
        QTest::newRow("104-byte TMPDIR") << 0 << 104 << uuidName << QStringLiteral("/tmp");
        QTest::newRow("200-byte TMPDIR") << 0 << 200 << uuidName << QStringLiteral("/tmp");
        QTest::newRow("a path of 106 bytes below TMPDIR") << 0 << 56 << uuidName << QStringLiteral("TMPDIR");
        QTest::newRow("a path of 107 bytes below TMPDIR") << 0 << 57 << uuidName << QStringLiteral("TMPDIR");
        QTest::newRow("a path of 108 bytes below TMPDIR") << 0 << 58 << uuidName << QStringLiteral("/tmp");
        QTest::newRow("a path of 107 bytes below XDG_RUNTIME_DIR")
            << 57 << 200 << uuidName << QStringLiteral("XDG_RUNTIME_DIR");
        QTest::newRow("a path of 108 bytes below XDG_RUNTIME_DIR")
            << 58 << 57 << uuidName << QStringLiteral("TMPDIR");
        // Even /tmp is too long here: 4 + 12 + 100 = 116 bytes.
        QTest::newRow("a name too long for any folder") << 0 << 0 << QString(100, QLatin1Char('n')) << QString();
    }

    // A local socket's address holds 107 bytes of path: the socket's folder
    // goes below the first folder where its path fits, the server is reached
    // there, and a socket that fits nowhere is said at once, without a wait
    // for a server that could never be reached.
    void socketFitsLocalAddress()
    {
        QFETCH(int, runtimeLength);
        QFETCH(int, tmpdirLength);
        QFETCH(QString, name);
        QFETCH(QString, chosen);

        // The template sits directly in /tmp and not in the current temporary folder, so the base
        // path always has 16 bytes and the lengths below can be reached exactly.
        QTemporaryDir base(QStringLiteral("/tmp/sock-XXXXXX"));
        QVERIFY(base.isValid());
        // Returns a folder whose path has exactly the given length, or the base itself for 0. For
        // "tmp" and 57 the filler is 57 - 16 - 3 - 2 = 36 characters, the 2 being the slash and
        // the dash. A null string reports a folder that could not be made.
        const auto folderOf = [&base](const QString &kind, int length) {
            if (length == 0)
                return base.path();
            const QString folder = base.path() + QLatin1Char('/') + kind + QLatin1Char('-')
                + QString(length - base.path().size() - kind.size() - 2, QLatin1Char('t'));
            return QDir().mkpath(folder) ? folder : QString();
        };
        const QString tmpdir = folderOf(QStringLiteral("tmp"), tmpdirLength);
        const QString runtime = runtimeLength > 0 ? folderOf(QStringLiteral("run"), runtimeLength) : QString();
        QVERIFY(!tmpdir.isEmpty() && (runtimeLength == 0 || !runtime.isEmpty()));
        QCOMPARE(QFile::encodeName(tmpdir).size(), qsizetype(tmpdirLength > 0 ? tmpdirLength : tmpdir.size()));
        const QByteArray tmpdirBefore = qgetenv("TMPDIR");
        const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
        // A failed check returns from the function at once, so the environment is restored by a
        // guard and not by code at the end.
        const auto restore = qScopeGuard([&] {
            qputenv("TMPDIR", tmpdirBefore);
            if (!runtimeBefore.isNull())
                qputenv("XDG_RUNTIME_DIR", runtimeBefore);
            else
                qunsetenv("XDG_RUNTIME_DIR");
        });
        // The environment has to be in place before init(), which settles the socket's folder.
        qputenv("TMPDIR", QFile::encodeName(tmpdir));
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

        const QString key = randomKey();
        RemoteClient &client = RemoteClient::instance();
        // PlainUser starts the real server without asking for authorization, so the test runs
        // unattended.
        client.init(name, key, Karvo::Protocol::ProductionMode, Karvo::Protocol::PlainUser);
        client.setServerProgram(serverProgram());
        qint64 elapsed = 0;
        const QStringList logged = activateLogging(client, &elapsed);
        QVERIFY(elapsed < 15000);
        QCOMPARE(client.isActive(), !chosen.isEmpty());
        if (!chosen.isEmpty()) {
            const QString folder = chosen == QLatin1String("TMPDIR") ? tmpdir
                : chosen == QLatin1String("XDG_RUNTIME_DIR") ? runtime : chosen;
            // Two steps up from the socket: "/tmp/qvr-abcdef/name" gives "/tmp/qvr-abcdef" and
            // then "/tmp".
            QCOMPARE(QFileInfo(QFileInfo(client.socketName()).path()).path(), folder);
            QVERIFY2(QFile::encodeName(client.socketName()).size() <= 107, qPrintable(client.socketName()));
            QVERIFY2(logged.isEmpty(), qPrintable(logged.join(QLatin1Char('\n'))));
            QCOMPARE(serversWithKey(key).size(), 1);
        } else {
            // No folder was created in this case, so the message shows the template with its six X
            // characters. It names the path below TMPDIR.
            QVERIFY2(logged.join(QLatin1Char('\n')).contains(QStringLiteral("Cannot start the privileged server: "
                "The socket path \"%1/qvr-XXXXXX/%2\" is longer than the 107 bytes a local socket takes.")
                .arg(tmpdir, name)), qPrintable(logged.join(QLatin1Char('\n'))));
            QCOMPARE(serversWithKey(key).size(), 0);
        }
        RemoteClient::destroy();
        // The server ends on its own time after the client is destroyed, so the count is polled
        // and not compared once.
        QTRY_COMPARE_WITH_TIMEOUT(serversWithKey(key).size(), 0, 5000);
    }

    // The client is never activated here: the folder belongs to the client and goes with it,
    // whether or not a server ever ran.
    void destroyRemovesSocketDirectory()
    {
        RemoteClient::instance().init(QStringLiteral("s"), randomKey(), Karvo::Protocol::ProductionMode,
            Karvo::Protocol::PlainUser);
        const QString directory = QFileInfo(RemoteClient::instance().socketName()).path();
        QVERIFY(QFileInfo(directory).isDir());
        RemoteClient::destroy();
        QVERIFY(!QFileInfo::exists(directory));
    }

    void startsOneServer()
    {
        const QString key = randomKey();
        RemoteClient &client = RemoteClient::instance();
        client.init(QStringLiteral("s"), key, Karvo::Protocol::ProductionMode, Karvo::Protocol::PlainUser);
        client.setServerProgram(serverProgram());
        client.setActive(true);
        QVERIFY(client.isActive());
        // Activating an active client must not start a second server, and deactivating must leave
        // the first one running for the next activation.
        client.setActive(true);
        client.setActive(false);
        QVERIFY(!client.isActive());
        client.setActive(true);
        QVERIFY(client.isActive());
        QCOMPARE(serversWithKey(key).size(), 1);

        RemoteClient::destroy();
        QTRY_COMPARE_WITH_TIMEOUT(serversWithKey(key).size(), 0, 5000);
    }

    // A connect that fails is a lost server only when the server is gone;
    // one that finds no free descriptor fails alone.
    void connectFailure_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::addColumn<bool>("noDescriptor");

        QTest::newRow("socket refuses") << true << false;
        QTest::newRow("no descriptor, server gone") << true << true;
        QTest::newRow("no descriptor, server running") << false << true;
    }

    void connectFailure()
    {
        QFETCH(bool, killed);
        QFETCH(bool, noDescriptor);

        const QString key = randomKey();
        RemoteClient &client = RemoteClient::instance();
        client.init(QStringLiteral("s"), key, Karvo::Protocol::ProductionMode, Karvo::Protocol::PlainUser);
        client.setServerProgram(serverProgram());
        // A killed server is collected here at once, as the system would
        // collect it in time.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, killed ? 1 : 0), 0);
        client.setActive(true);
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
        QVERIFY(client.isActive());
        const QList<qint64> servers = serversWithKey(key);
        QCOMPARE(servers.size(), 1);
        if (killed) {
            QCOMPARE(::kill(pid_t(servers.first()), SIGKILL), 0);
            // Until it is collected, a killed process keeps its id. Waiting makes sure that the
            // server is really gone before the connects are tried.
            QCOMPARE(::waitpid(pid_t(servers.first()), nullptr, 0), pid_t(servers.first()));
        }

        {
            LogCapture capture;
            TestProxy proxy;
            {
                // The descriptors are held only for the two connects. They must be free again
                // before the activation further down, which needs some for itself.
                std::optional<DescriptorsUsedUp> usedUp;
                if (noDescriptor)
                    QVERIFY(usedUp.emplace().isValid());
                QVERIFY(!proxy.connectToServer());
                QVERIFY(!proxy.connectToServer());
            }
            const QStringList warnings = capture.texts(QtWarningMsg, QStringLiteral("qvr.server"));
            if (killed) {
                // Two failed connects give one warning: the first marks the client inactive, and
                // the second adds nothing. With the server still running, each failure is reported
                // by itself and the client stays active.
                QCOMPARE(warnings, QStringList(QStringLiteral("The privileged server no longer accepts connections.")));
            } else {
                QCOMPARE(warnings.size(), 2);
                for (const QString &warning : warnings)
                    QVERIFY2(warning.startsWith(QLatin1String("Cannot connect to the privileged server: ")),
                             qPrintable(warning));
            }
        }
        QCOMPARE(client.isActive(), !killed);

        client.setActive(true);
        QVERIFY(client.isActive());
        const QList<qint64> now = serversWithKey(key);
        QCOMPARE(now.size(), 1);
        // A lost server is replaced by a new process with the same key, so its id differs; a
        // server that merely could not be reached is kept.
        QCOMPARE(now.first() == servers.first(), !killed);
        TestProxy proxy;
        QVERIFY(proxy.connectToServer());
    }

    void debugClientSendsNoShutdown()
    {
        ServerRun server;
        QVERIFY(server.start());
        RemoteClient::instance().init(server.socketPath, server.key, Karvo::Protocol::DebugMode,
            Karvo::Protocol::Elevated);
        RemoteClient::instance().setActive(true);
        QVERIFY(RemoteClient::instance().isActive());
        RemoteClient::destroy();
        // The wait is expected to run out: the process was started by the test and not by the
        // client, so destroying the client must leave it alone. The new connection then shows that
        // it still accepts clients.
        QVERIFY(!server.process.waitForFinished(1000));
        RawClient client;
        QVERIFY(client.open(server));
    }

    void elevation_data()
    {
        QTest::addColumn<QByteArray>("stub");
        QTest::addColumn<bool>("fallbackDisabled");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("active");

        QTest::newRow("refused") << QByteArray("exit 126\n") << true << int(QMessageBox::Abort) << false;
        // The first run leaves the marker and refuses. The second finds the marker and replaces
        // the shell with the real server command, so a true server process appears.
        QTest::newRow("refused, then allowed on Retry")
            << QByteArray("if [ ! -e \"$MARKER\" ]; then : > \"$MARKER\"; exit 126; fi\nexec \"$@\"\n")
            << true << int(QMessageBox::Retry) << true;
        QTest::newRow("refused, fallback shown") << QByteArray("exit 127\n") << false
                                                 << int(QMessageBox::Abort) << false;
    }

    void elevation()
    {
        QFETCH(QByteArray, stub);
        QFETCH(bool, fallbackDisabled);
        QFETCH(int, answer);
        QFETCH(bool, active);

        PkexecStub pkexec(stub);
        qputenv("MARKER", QFile::encodeName(pkexec.marker()));
        // Pretends to be an ordinary user, so that the client goes through pkexec even when the
        // tests run as root.
        Karvo::AdminAuthorization::setEffectiveUserIdReader([] { return uid_t(1000); });
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("AuthorizationError"),
            QMessageBox::StandardButton(answer));

        const QString key = randomKey();
        RemoteClient &client = RemoteClient::instance();
        client.init(QStringLiteral("s"), key, Karvo::Protocol::ProductionMode, Karvo::Protocol::Elevated);
        client.setServerProgram(serverProgram());
        client.setAuthorizationFallbackDisabled(fallbackDisabled);

        qint64 elapsed = 0;
        const QStringList logged = activateLogging(client, &elapsed);
        // Removed before the first check, because a failing check would skip it.
        qunsetenv("MARKER");
        QVERIFY(elapsed < 15000);
        QCOMPARE(client.isActive(), active);

        QCOMPARE(pkexec.arguments(), (QStringList { serverProgram(), QStringLiteral("--start-server"),
            QStringLiteral("PRODUCTION,%1,%2").arg(client.socketName(), key) }));
        const QString all = logged.join(QLatin1Char('\n'));
        QVERIFY(all.contains(QLatin1String("AuthorizationError")));
        // The key is what admits a client to the server, so it must not reach the log. The command
        // shown as a fallback has asterisks in its place.
        QVERIFY(!all.contains(key));
        if (!fallbackDisabled) {
            QVERIFY2(all.contains(serverProgram() + QStringLiteral(" --start-server PRODUCTION,")
                + client.socketName() + QStringLiteral(",******")), qPrintable(all));
        }

        RemoteClient::destroy();
        QTRY_COMPARE_WITH_TIMEOUT(serversWithKey(key).size(), 0, 5000);
    }

    // The client runs in a process of its own here, so that it can be killed without ending the
    // test.
    void serverOutlivesNoClient()
    {
        const QString key = randomKey();
        QProcess client;
        client.start(QStringLiteral(TOLVANE_BINARY_DIR "/tests/remote/clientprogram/clientprogram"),
            { QStringLiteral("s"), key, serverProgram() });
        QVERIFY(client.waitForReadyRead(40000));
        QCOMPARE(client.readAllStandardOutput(), QByteArray("active\n"));
        QCOMPARE(serversWithKey(key).size(), 1);

        // A living client that sends nothing must not lose its server, however quiet it is during
        // this wait.
        QTest::qWait(35000);
        QCOMPARE(serversWithKey(key).size(), 1);

        // The kill cannot be caught, so the client has no chance to send a shutdown; the server
        // has to notice the loss by itself.
        client.kill();
        QVERIFY(client.waitForFinished());
        QTRY_COMPARE_WITH_TIMEOUT(serversWithKey(key).size(), 0, 40000);
    }

    void serverThatCannotStart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("reason");

        QTest::newRow("program missing") << QStringLiteral("/nonexistent/tolvane")
                                         << QStringLiteral("Cannot run \"/nonexistent/tolvane\".");
        // The program exits without creating a socket, hence the missing file in the reason. The
        // socket's path is not known before init(), so %1 is filled in by the test.
        QTest::newRow("program ends at once") << QStringLiteral("/bin/true")
                                              << QStringLiteral("The privileged server ended before it accepted "
                                                                "a connection: %1: No such file or directory");
    }

    // A server that does not start says why, at once.
    void serverThatCannotStart()
    {
        QFETCH(QString, program);
        QFETCH(QString, reason);

        RemoteClient::instance().init(QStringLiteral("s"), randomKey(),
            Karvo::Protocol::ProductionMode, Karvo::Protocol::PlainUser);
        RemoteClient::instance().setServerProgram(program);
        qint64 elapsed = 0;
        const QStringList logged = activateLogging(RemoteClient::instance(), &elapsed);
        QVERIFY(!RemoteClient::instance().isActive());
        QVERIFY(elapsed < 15000);
        // Comparing the whole list also rules out further messages. replace() leaves the reason
        // without a %1 as it is.
        QCOMPARE(logged, QStringList(QStringLiteral("Cannot start the privileged server: ")
                                     + reason.replace(QStringLiteral("%1"), RemoteClient::instance().socketName())));
    }

    void adminRights()
    {
        // No reader is set at this point, as cleanup() removed any earlier one, so the real user
        // id counts.
        QCOMPARE(Karvo::AdminAuthorization::hasAdminRights(), geteuid() == 0);
        Karvo::AdminAuthorization::setEffectiveUserIdReader([] { return uid_t(1000); });
        QVERIFY(!Karvo::AdminAuthorization::hasAdminRights());
        Karvo::AdminAuthorization::setEffectiveUserIdReader([] { return uid_t(0); });
        QVERIFY(Karvo::AdminAuthorization::hasAdminRights());
    }
};

// The class is declared in a source file, so the moc output has to be included here, after the
// declaration.
KARVO_TEST(tst_RemoteClient)
#include "tst_remoteclient.moc"
