/*
 * Checks that a settings store behaves alike in this process and through a server, and which
 * permissions its file ends up with. A test that wants the server starts a ServerRun and hands it
 * to useServer, which points the shared RemoteClient at it; stores made afterwards go through the
 * server. Tests that skip this step work on local files. The client is one instance for the whole
 * process, so cleanup destroys it after each test and the next one begins without a server.
 */
#include "serverfixture.h"
#include "testregistry.h"

#include <remote/permissionsettings.h>
#include <remote/qsettingswrapper.h>
#include <remote/remoteclient.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Karvo::QSettingsWrapper;
using Karvo::RemoteClient;
using KarvoTest::ServerRun;

// The client needs the socket and key before it is switched on, so init comes first. The caller
// keeps the ServerRun alive for as long as stores use it.
static void useServer(const ServerRun &server)
{
    RemoteClient::instance().init(server.socketPath, server.key, Karvo::Protocol::DebugMode,
        Karvo::Protocol::Elevated);
    RemoteClient::instance().setActive(true);
}

class tst_QSettingsWrapper : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        RemoteClient::destroy();
    }

    // The server keeps its settings below its own configuration home.
    void nativeStoreThroughServer()
    {
        QTemporaryDir serverHome;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Only the server's environment gets this directory. The test process keeps its own, so
        // the path of a store tells which of the two processes opened it.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), serverHome.path());
        ServerRun server;
        QVERIFY(server.start(environment));
        useServer(server);

        const QString organization = QStringLiteral("tolvane-test-") + KarvoTest::randomKey();
        const QString expected = serverHome.filePath(organization + QStringLiteral("/app.conf"));
        {
            QSettingsWrapper settings(organization, QStringLiteral("app"));
            settings.setValue(QStringLiteral("group/key"), 42);
            settings.beginGroup(QStringLiteral("group"));
            QCOMPARE(settings.childKeys(), QStringList(QStringLiteral("key")));
            settings.endGroup();
            QVERIFY(settings.contains(QStringLiteral("group/key")));
            QCOMPARE(settings.value(QStringLiteral("missing")), QVariant());
            QCOMPARE(settings.value(QStringLiteral("missing"), QStringLiteral("d")), QVariant(QStringLiteral("d")));
            QCOMPARE(settings.value(QStringLiteral("group/key")).toInt(), 42);
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
            QCOMPARE(settings.fileName(), expected);
            QCOMPARE(settings.scope(), QSettings::UserScope);
            QCOMPARE(settings.format(), QSettings::NativeFormat);
        }
        QVERIFY(QFileInfo::exists(expected));

        RemoteClient::instance().setActive(false);
        // With the client switched off, the same organization and name resolve to this process's
        // own configuration directory, where the key was not written.
        const QSettingsWrapper local(organization, QStringLiteral("app"));
        QVERIFY(local.fileName() != expected);
        QCOMPARE(local.value(QStringLiteral("group/key")), QVariant());
    }

    void permissions_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<bool>("existing");
        // The expected result, of which permissions() tests two bits: 0644 & 040 and 0644 & 04 are
        // set, while 0600 has neither, so an existing private file must stay private.
        QTest::addColumn<int>("mode");

        QTest::newRow("new file") << false << false << 0644;
        QTest::newRow("existing 0600 file") << false << true << 0600;
        QTest::newRow("new file, server") << true << false << 0644;
        QTest::newRow("existing 0600 file, server") << true << true << 0600;
    }

    void permissions()
    {
        QFETCH(bool, remote);
        QFETCH(bool, existing);
        QFETCH(int, mode);

        ServerRun server;
        if (remote) {
            QVERIFY(server.start());
            useServer(server);
        }
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("s.ini"));
        if (existing) {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QVERIFY(out.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        }
        // The strict mask would turn a plainly created file into 0600, so a local file readable by
        // the group shows that the store sets the mode itself. The server was started earlier and
        // does not inherit this mask. No QVERIFY may stand between here and the restoring call, as
        // its early return would leave the mask in place.
        const mode_t mask = ::umask(0077);
        {
            QSettingsWrapper settings(file, QSettings::IniFormat);
            settings.setValue(QStringLiteral("password"), QStringLiteral("x"));
            settings.sync();
        }
        ::umask(mask);
        // The server's store goes with its connection, a moment later.
        QTRY_COMPARE(QFileInfo(file).permissions().testFlag(QFile::ReadGroup), bool(mode & 040));
        QCOMPARE(QFileInfo(file).permissions().testFlag(QFile::ReadOther), bool(mode & 04));
        QSettings reread(file, QSettings::IniFormat);
        QCOMPARE(reread.value(QStringLiteral("password")).toString(), QStringLiteral("x"));
    }

    void permissionSettingsWithoutFile()
    {
        Karvo::PermissionSettings settings{ QString(), QSettings::IniFormat };
        QVERIFY(settings.fileName().isEmpty());
    }

    void fileStore()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("settings.ini"));
        {
            QSettingsWrapper settings(file, QSettings::IniFormat);
            QVERIFY(settings.isWritable());
            settings.setValue(QStringLiteral("a"), QStringLiteral("1"));
            settings.setValue(QStringLiteral("group/b"), QVariantHash{ { QStringLiteral("k"), 2 } });
            settings.setValue(QStringLiteral("c"), QStringList{ QStringLiteral("x"), QStringLiteral("y") });
            settings.remove(QStringLiteral("c"));
            QCOMPARE(settings.value(QStringLiteral("missing")), QVariant());
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
            // The file is narrowed to 0600 while the store that created it is still open. It has
            // to be widened again, unlike in permissions(), where a file that was 0600 before the
            // store opened keeps that mode.
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        }
        // Readable for group and others once the store is gone.
        QVERIFY(QFileInfo(file).permissions().testFlag(QFile::ReadGroup));
        QVERIFY(QFileInfo(file).permissions().testFlag(QFile::ReadOther));

        const QSettingsWrapper reread(file, QSettings::IniFormat);
        // The removed key c must not come back, and the nested key is listed with its group as a
        // prefix.
        QCOMPARE(reread.allKeys(), QStringList({ QStringLiteral("a"), QStringLiteral("group/b") }));
        QCOMPARE(reread.value(QStringLiteral("a")).toString(), QStringLiteral("1"));
        QCOMPARE(reread.value(QStringLiteral("group/b")).toHash().value(QStringLiteral("k")).toInt(), 2);
    }

    void brokenFile()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("broken.ini"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // A section header without its closing bracket, then a line with an empty key. The file is
        // closed before the store is made, so that the buffered text is on disk when it is parsed.
        out.write("[unterminated\n=\n");
        out.close();
        const QSettingsWrapper settings(file, QSettings::IniFormat);
        QCOMPARE(settings.status(), QSettings::FormatError);
    }
};

KARVO_TEST(tst_QSettingsWrapper)
#include "tst_qsettingswrapper.moc"
