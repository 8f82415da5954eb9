/*
 * Runs complete metadata fetches against a local HTTP server and checks what package scripts and
 * component values reveal afterwards. A ServedRepository publishes real meta archives and a
 * matching Updates.xml, and its repository() goes into the core's settings before
 * fetchRemotePackagesTree() is called. The scripts report back through core values, which the
 * tests read once the fetch has returned. The server has to be declared before the repositories
 * that keep a reference to it, and error() has to be checked before the fetch, since a failed
 * archive shows up nowhere else.
 */
#include "archivefixture.h"
#include "corefixture.h"
#include "httptestserver.h"
#include "testregistry.h"

#include <common/repository.h>
#include <config/settings.h>
#include <core/packagemanagercore_p.h>
#include <metadata/downloadarchivesjob.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QTest>

using Karvo::Component;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using KarvoTest::HttpTestServer;

namespace {

QByteArray sha1Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

// A repository on the loopback server below dir, all behind basic
// authentication; each package's script stores what it saw in the core
// value "<name>.seen". A package's catalogue checksum is its meta archive's
// unless "bad" is set.
class ServedRepository
{
public:
    // Everything is published during construction, so the object is ready for a fetch once error()
    // is found empty. The directory must start and end with a slash, because paths are built by
    // plain concatenation: "/repo/" and "a" give "/repo/a/1.0meta.7z".
    ServedRepository(HttpTestServer &server, const QByteArray &dir, const QStringList &packages,
                     bool bad = false)
        : m_server(server)
        , m_dir(dir)
    {
        QByteArray entries;
        for (const QString &package : packages) {
            const QByteArray name = package.toUtf8();
            const QByteArray script = "function Component() { installer.setValue(\"" + name
                + ".seen\", \"[\" + component.value(\"username\") + \"|\" + component.value(\"password\") + \"]\"); }";
            const QString archive = m_temp.filePath(package + QStringLiteral("meta.7z"));
            // Errors of all packages are appended to one string, so an empty string means that
            // each archive was written.
            m_error += writeFixtureArchive(archive, { { FixtureEntry::File, package + QStringLiteral("/script.qs"),
                                                        QString(), script } });
            // The archive is read back from disk so that the served body and the checksum in the
            // catalogue come from the same bytes.
            QFile file(archive);
            file.open(QIODevice::ReadOnly);
            const QByteArray body = file.readAll();
            route(dir + name + "/1.0meta.7z", body);
            // Forty letters "a" have the length and the alphabet of a SHA-1 in hex, so the bad
            // entry is well formed and fails only when it is compared with the archive.
            entries += "<PackageUpdate><Name>" + name + "</Name><Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate><SHA1>"
                + (bad ? QByteArray(40, 'a') : sha1Hex(body)) + "</SHA1><Script>script.qs</Script>"
                "<DownloadableArchives>data.7z</DownloadableArchives></PackageUpdate>";
        }
        // The catalogue can be routed only after the loop, when entries holds all packages.
        route(dir + "Updates.xml", "<Updates><ApplicationName>Product</ApplicationName>"
                                   "<ApplicationVersion>1.0</ApplicationVersion>" + entries + "</Updates>");
    }

    QString error() const { return m_error; }

    Karvo::Repository repository() const
    {
        // The last character is cut off, so "/repo/" becomes the repository address ending in
        // "/repo".
        Karvo::Repository repository(QUrl(m_server.url(QString::fromLatin1(m_dir.chopped(1)))), true);
        repository.setUsername(QStringLiteral("user"));
        repository.setPassword(QStringLiteral("secret"));
        return repository;
    }

    // Public because the tests also add data archives, which the constructor does not publish,
    // behind the same credentials.
    void route(const QByteArray &path, const QByteArray &body)
    {
        HttpTestServer::Route route;
        route.body = body;
        route.user = "user";
        route.password = "secret";
        m_server.setRoute(path, route);
    }

private:
    HttpTestServer &m_server;
    QByteArray m_dir;
    QTemporaryDir m_temp;
    QString m_error;
};

} // namespace

class tst_ComponentFetch : public QObject
{
    Q_OBJECT

private slots:
    // Scripts never see the repository's credentials; the archive download
    // still authenticates with them.
    void credentialsStayOutOfValues()
    {
        HttpTestServer server;
        ServedRepository served(server, "/repo/", { QStringLiteral("a") });
        QVERIFY2(served.error().isEmpty(), qPrintable(served.error()));
        const QByteArray data = "archive";
        // The constructor lists data.7z in the catalogue but serves no such file, so the test adds
        // the payload and, next to it, a file with its SHA-1 in hex.
        served.route("/repo/a/1.0data.7z", data);
        served.route("/repo/a/1.0data.7z.sha1", sha1Hex(data));

        KarvoTest::CoreFixture fixture;
        QVERIFY(fixture.isValid());
        // A new, empty cache directory keeps metadata of earlier runs out of the fetch.
        QTemporaryDir cache;
        Karvo::Settings &settings = PackageManagerCorePrivate::get(fixture.core())->data.settings();
        settings.setLocalCachePath(cache.path());
        settings.setDefaultRepositories({ served.repository() });
        QVERIFY2(fixture.core()->fetchRemotePackagesTree(), qPrintable(fixture.core()->error()));

        // The brackets tell two cases apart: "[|]" means the script ran and found both values
        // empty, while an empty string would mean it did not run. A leak would read
        // "[user|secret]".
        QCOMPARE(fixture.core()->value(QStringLiteral("a.seen")), QStringLiteral("[|]"));
        const Component *a = fixture.core()->componentByName(QStringLiteral("a"));
        QVERIFY(a);
        // The password is absent from the values scripts can query, yet the C++ accessor still
        // returns it for the download.
        QCOMPARE(a->value(QStringLiteral("password")), QString());
        QCOMPARE(a->repositoryPassword(), QStringLiteral("secret"));

        Karvo::DownloadArchivesJob job(fixture.core(), QStringLiteral("downloadArchiveJob"));
        // The job lives on the stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setArchivesToDownload({ { QStringLiteral("installer://a/1.0data.7z"),
                                      server.url(QStringLiteral("/repo/a/1.0data.7z")) } });
        job.setExpectedTotalSize(quint64(data.size()));
        job.start();
        job.waitForFinished();
        QCOMPARE(job.errorString(), QString());
        // An HTTP client may first ask without credentials and repeat the request after the
        // server's challenge, so only the last request has to carry the header.
        const QList<HttpTestServer::Request> requests = server.requests("/repo/a/1.0data.7z");
        QVERIFY(!requests.isEmpty());
        QVERIFY(requests.last().headers.contains("authorization"));
    }

    // A package whose meta archive failed its checksum is offered from the
    // other repository, unstable and without scripts.
    void checksumFailedMetadataRunsNoScript()
    {
        HttpTestServer server;
        ServedRepository bad(server, "/bad/", { QStringLiteral("b") }, true);
        ServedRepository good(server, "/good/", { QStringLiteral("b"), QStringLiteral("g") });
        QVERIFY(bad.error().isEmpty() && good.error().isEmpty());

        KarvoTest::CoreFixture fixture(QStringLiteral("<AllowUnstableComponents>true</AllowUnstableComponents>"));
        QVERIFY(fixture.isValid());
        QTemporaryDir cache;
        Karvo::Settings &settings = PackageManagerCorePrivate::get(fixture.core())->data.settings();
        settings.setLocalCachePath(cache.path());
        // Both repositories offer b in the same version, and the one with the wrong checksum comes
        // first in the list.
        settings.setDefaultRepositories({ bad.repository(), good.repository() });
        QVERIFY2(fixture.core()->fetchRemotePackagesTree(), qPrintable(fixture.core()->error()));

        const Component *b = fixture.core()->componentByName(QStringLiteral("b"));
        QVERIFY(b);
        QVERIFY(b->isUnstable());
        QVERIFY(b->scripts().isEmpty());
        // Empty rather than "[|]", so the script of b did not run at all.
        QCOMPARE(fixture.core()->value(QStringLiteral("b.seen")), QString());
        // The script of g ran in the same fetch, which shows that the missing value of b is not
        // caused by scripts being off altogether.
        QCOMPARE(fixture.core()->value(QStringLiteral("g.seen")), QStringLiteral("[|]"));
    }
};

KARVO_TEST(tst_ComponentFetch)

#include "tst_componentfetch.moc"
