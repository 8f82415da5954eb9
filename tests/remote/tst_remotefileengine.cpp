/*
 * Checks that ordinary Qt file calls are carried out by the server while the client is active, and
 * locally otherwise. One server is started for the whole class, and tests connect to it in debug
 * mode, so destroying the client after each test leaves it running. Constructing a
 * RemoteFileEngineHandler registers it with Qt, which then asks it for an engine whenever a file
 * is opened by path. A file handle of -1 is the sign that a file is served remotely, since a local
 * one has a descriptor.
 */
#include "serverfixture.h"
#include "testregistry.h"

#include <common/confinement/privilegedfileaccess.h>
#include <remote/remoteclient.h>
#include <remote/remotefileengine.h>
#include <remote/remotefileenginehandler.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using Karvo::RemoteClient;
using KarvoTest::ServerRun;

class tst_RemoteFileEngine : public QObject
{
    Q_OBJECT

private:
    // Debug mode makes the client use the server already running instead of starting one.
    void activate()
    {
        RemoteClient::instance().init(m_server.socketPath, m_server.key, Karvo::Protocol::DebugMode,
            Karvo::Protocol::Elevated);
        RemoteClient::instance().setActive(true);
    }

    // The permission bits read by a direct system call, which no file engine can redirect; -1 when
    // the path cannot be read, a value that no real mode equals.
    static int mode(const QString &path)
    {
        struct stat status {};
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
    }

    // A file that fails to open counts as not forwarded, so the path has to exist and be readable.
    static bool forwarded(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.handle() == -1;
    }

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all the test functions, so none of them has to check
        // for the server again.
        QVERIFY(m_server.start());
    }

    void cleanup()
    {
        RemoteClient::destroy();
    }

    void handler_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("engine");

        QTest::newRow("empty") << QString() << false;
        QTest::newRow("resource") << QStringLiteral(":/x") << false;
        QTest::newRow("file URL") << QStringLiteral("file:///tmp/x") << false;
        QTest::newRow("empty scheme") << QStringLiteral("://x") << false;
        QTest::newRow("installer URL") << QStringLiteral("installer://c/r") << false;
        QTest::newRow("absolute path") << QStringLiteral("/tmp/x") << true;
        // Nothing is special about an upper-case scheme: the path is treated like any other and
        // gets an engine.
        QTest::newRow("upper-case scheme") << QStringLiteral("FTP://x") << true;
    }

    void handler()
    {
        QFETCH(QString, path);
        QFETCH(bool, engine);

        const Karvo::RemoteFileEngineHandler handler;
        // An inactive client yields no engine for any of the rows. The caller owns what create()
        // returns, hence the unique_ptr.
        QVERIFY(!std::unique_ptr<QAbstractFileEngine>(handler.create(path)));
        activate();
        const std::unique_ptr<QAbstractFileEngine> created(handler.create(path));
        QCOMPARE(bool(created), engine);
        // Turning a path down is not an error and must not deactivate the client.
        QVERIFY(RemoteClient::instance().isActive());
    }

    // The server caps a read at one block and refuses negative lengths.
    void readLengths_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("count");

        // The length is far above the cap of 1 MiB, so the answer is 1048576 bytes although the
        // file holds three times as much.
        QTest::newRow("huge") << (qint64(1) << 62) << qint64(1024 * 1024);
        QTest::newRow("negative") << qint64(-5) << qint64(-1);
    }

    void readLengths()
    {
        QFETCH(qint64, length);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file has to be larger than one block; otherwise the end of the file and not the cap
        // would limit the read.
        QVERIFY(file.resize(3 * 1024 * 1024));
        file.close();

        // Talks to the server directly, so that the odd lengths arrive there exactly as given.
        KarvoTest::RawClient client;
        QVERIFY(client.open(m_server));
        QCOMPARE(client.request(Karvo::Protocol::Create,
                     KarvoTest::encode(QString::fromLatin1(Karvo::Protocol::QAbstractFileEngine))),
            KarvoTest::defaultReply());
        client.request(Karvo::Protocol::QAbstractFileEngineSetFileName, KarvoTest::encode(path));
        QCOMPARE(client.request(Karvo::Protocol::QAbstractFileEngineOpen,
                     KarvoTest::encode(qint32(QIODevice::ReadOnly))),
            KarvoTest::replyFrame(KarvoTest::encode(true)));
        const QByteArray reply = client.request(Karvo::Protocol::QAbstractFileEngineRead,
            KarvoTest::encode(length));
        // Skips the frame's first 4 bytes, the reply's name and the one byte after it; the rest is
        // the serialized pair. The stream version has to be the one the server writes with.
        QDataStream stream(reply.mid(4 + int(qstrlen(Karvo::Protocol::Reply)) + 1));
        stream.setVersion(Karvo::DataStreamVersion);
        std::pair<qint64, QByteArray> answer;
        stream >> answer;
        QCOMPARE(stream.status(), QDataStream::Ok);
        QTEST(answer.first, "count");
        // A refused read answers -1, which has to come with no data at all.
        QCOMPARE(answer.second.size(), qMax(qint64(0), answer.first));
        // Neither length may bring the server down, as the other tests still need it.
        QCOMPARE(m_server.process.state(), QProcess::Running);
    }

    // Unchanged Qt calls reach the server while the client is active.
    void qtFileClasses()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".hidden")));
        for (const char *name : { "a.txt", "b.txt", "c.dat", ".dot.txt", "sub/d.txt" }) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QList<std::pair<QDir::Filters, QStringList>> listings {
            { QDir::AllEntries | QDir::NoDotAndDotDot, {} },
            { QDir::AllEntries | QDir::Hidden, {} },
            { QDir::Dirs | QDir::NoDotAndDotDot, {} },
            { QDir::Files | QDir::Hidden, { QStringLiteral("*.txt") } },
        };
        QList<QStringList> local;
        // Listed before the handler exists, so these are the local results that the remote
        // listings must equal, order included.
        for (const auto &listing : listings)
            local.append(QDir(dir.path()).entryList(listing.second, listing.first, QDir::Name));
        // The extra 17 bytes leave a short last block after three full ones of 1 MiB.
        QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + i / 4096);
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));

        const Karvo::RemoteFileEngineHandler handler;
        activate();
        // Without this check the comparisons below could pass on purely local calls.
        QVERIFY(forwarded(dir.filePath(QStringLiteral("a.txt"))));

        for (qsizetype i = 0; i < listings.size(); ++i) {
            QCOMPARE(QDir(dir.path()).entryList(listings.at(i).second, listings.at(i).first, QDir::Name),
                local.at(i));
        }

        QFile big(dir.filePath(QStringLiteral("big")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QCOMPARE(big.write(data), qint64(data.size()));
        big.close();
        QVERIFY(big.open(QIODevice::ReadOnly));
        QCOMPARE(big.handle(), -1);
        QVERIFY(big.readAll() == data);
        big.close();

        QFile fresh(dir.filePath(QStringLiteral("fresh")));
        QVERIFY(fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner));
        fresh.close();
        // NewOnly must fail on the file just created, so the flag has to reach the server along
        // with the permissions.
        QVERIFY(!fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner));

        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("private"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // The server was started before the current folder changed. That the file turns up in this
        // folder shows that a relative path is resolved on the client's side.
        QFile relative(QStringLiteral("relative"));
        QVERIFY(relative.open(QIODevice::WriteOnly));
        relative.close();

        QFile missing(dir.filePath(QStringLiteral("missing")));
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QVERIFY2(missing.errorString().contains(QStringLiteral("No such file or directory")),
            qPrintable(missing.errorString()));

        // From here on the files are looked at locally, so the checks do not rely on the engine
        // under test.
        RemoteClient::instance().setActive(false);
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(mode(dir.filePath(QStringLiteral("fresh"))), 0600);
        QCOMPARE(mode(dir.filePath(QStringLiteral("private"))), 0700);
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("relative"))));
        QFile check(dir.filePath(QStringLiteral("big")));
        QVERIFY(check.open(QIODevice::ReadOnly));
        QVERIFY(check.readAll() == data);
    }

    // A server that goes away between two writes fails the next call on the
    // file with the reason, as a failed local call would; nothing is thrown
    // through the toolkit's file classes.
    void serverGoneMidway()
    {
        // A server of its own, since this one is killed and the shared one has to survive for the
        // other tests.
        ServerRun server;
        QVERIFY(server.start());
        RemoteClient::instance().init(server.socketPath, server.key, Karvo::Protocol::DebugMode,
            Karvo::Protocol::Elevated);
        RemoteClient::instance().setActive(true);
        const Karvo::RemoteFileEngineHandler handler;

        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("written")));
        // With buffering, the second write would only fill QFile's buffer and report success; the
        // failure would not show until a flush.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(file.handle(), -1);
        QCOMPARE(file.write("first", 5), qint64(5));
        server.process.kill();
        // Waiting makes sure that the server has ended before the next write is sent.
        QVERIFY(server.process.waitForFinished());

        QCOMPARE(file.write("second", 6), qint64(-1));
        QVERIFY2(file.errorString().contains(QStringLiteral("Cannot")), qPrintable(file.errorString()));
        QVERIFY(!file.flush() || file.error() != QFileDevice::NoError);
        file.close();
    }

    void privilegedFileAccess()
    {
        // Creating the client also provides the access object, which is why it exists although
        // nothing is active yet; destroying the client at the end takes it away again.
        RemoteClient::instance();
        Karvo::PrivilegedFileAccess *access = Karvo::PrivilegedFileAccess::instance();
        QVERIFY(access);
        QVERIFY(!access->isActive());
        activate();
        QVERIFY(access->isActive());

        QTemporaryDir dir;
        // No handler is involved here: the engine is requested directly, as code would that must
        // not depend on Qt's lookup by path.
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(dir.filePath(QStringLiteral("log")));
        QVERIFY(engine->open(QIODevice::WriteOnly, std::nullopt));
        QCOMPARE(engine->handle(), -1);
        QCOMPARE(engine->write("logged", 6), qint64(6));
        QVERIFY(engine->close());
        // With the client inactive the file is read back locally, which shows that the server
        // really wrote it.
        RemoteClient::instance().setActive(false);
        QVERIFY(!access->isActive());
        QFile log(dir.filePath(QStringLiteral("log")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("logged"));
        RemoteClient::destroy();
        QVERIFY(!Karvo::PrivilegedFileAccess::instance());
    }

private:
    // Started once in initTestCase() and shared by the tests, which is why nothing but
    // serverGoneMidway()'s own server is killed.
    ServerRun m_server;
};

KARVO_TEST(tst_RemoteFileEngine)
#include "tst_remotefileengine.moc"
