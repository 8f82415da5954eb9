#include "testregistry.h"

#include <common/datastreamversion.h>
#include <common/repository.h>

#include <QDataStream>
#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using Karvo::Repository;

// Restores the working directory when a test changed it.
class CurrentDirRestorer
{
public:
    CurrentDirRestorer() : m_dir(QDir::currentPath()) {}
    ~CurrentDirRestorer() { QDir::setCurrent(m_dir); }

private:
    const QString m_dir;
};

static Repository fullRepository()
{
    Repository repository(QUrl(QStringLiteral("http://a/r")), true, true);
    repository.setUsername(QStringLiteral("u"));
    repository.setPassword(QStringLiteral("p"));
    repository.setCategoryName(QStringLiteral("C"));
    repository.setXmlChecksum("ab");
    repository.setPostLoadComponentScript(true);
    return repository;
}

static QByteArray streamed(const Repository &repository)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(Karvo::DataStreamVersion);
    stream << repository;
    return bytes;
}

class TstRepository : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        Repository::registerMetaType();
    }

    void construction()
    {
        const Repository plain;
        QVERIFY(!plain.isEnabled());
        QVERIFY(!plain.isDefault());
        QVERIFY(!plain.isValid());

        const Repository fromUrl(QUrl(QStringLiteral("http://a/r")), true, true);
        QVERIFY(fromUrl.isEnabled());
        QVERIFY(fromUrl.isDefault());
        QVERIFY(fromUrl.isCompressed());
        QVERIFY(fromUrl.isValid());
        QVERIFY(fromUrl.username().isEmpty());
        QVERIFY(fromUrl.xmlChecksum().isEmpty());
        QVERIFY(!fromUrl.postLoadComponentScript());
    }

    void equality_data()
    {
        QTest::addColumn<Repository>("other");
        QTest::addColumn<bool>("equal");

        const Repository base = fullRepository();
        Repository r = base;
        r.setCategoryName(QStringLiteral("other"));
        QTest::newRow("category name ignored") << r << true;
        r = Repository(base.url(), true, false);
        r.setUsername(base.username());
        r.setPassword(base.password());
        r.setXmlChecksum(base.xmlChecksum());
        r.setPostLoadComponentScript(true);
        QTest::newRow("compressed flag ignored") << r << true;
        r = base;
        r.setUsername(QStringLiteral("v"));
        QTest::newRow("user name") << r << false;
        r = base;
        r.setPassword(QStringLiteral("q"));
        QTest::newRow("password") << r << false;
        r = base;
        r.setEnabled(false);
        QTest::newRow("enabled flag") << r << false;
        r = base;
        r.setXmlChecksum("cd");
        QTest::newRow("checksum") << r << false;
        r = base;
        r.setPostLoadComponentScript(false);
        QTest::newRow("post-load flag") << r << false;
        r = base;
        r.setDisplayName(base.url().toString());
        QTest::newRow("display name equal to the URL text") << r << false;
        r = base;
        r.setUrl(QUrl(QStringLiteral("http://a/s")));
        QTest::newRow("URL") << r << false;
    }

    void equality()
    {
        QFETCH(Repository, other);
        QFETCH(bool, equal);

        const Repository base = fullRepository();
        QCOMPARE(base == other, equal);
        QCOMPARE(base != other, !equal);
        QCOMPARE(QSet<Repository>({ base, other }).size(), equal ? 1 : 2);
        if (base.url() == other.url())
            QCOMPARE(qHash(base, 7), qHash(other, 7));
    }

    void displayname_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("displayname");

        QTest::newRow("own name") << QStringLiteral("http://a/r") << QStringLiteral("Main")
                                  << QStringLiteral("Main");
        QTest::newRow("URL fallback") << QStringLiteral("http://a/r") << QString()
                                      << QStringLiteral("http://a/r");
        QTest::newRow("fallback without credentials") << QStringLiteral("http://u:secret@a/r")
                                                      << QString() << QStringLiteral("http://a/r");
    }

    void displayname()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(QString, displayname);

        Repository repository(QUrl(url), false);
        repository.setDisplayName(name);
        QCOMPARE(repository.displayname(), displayname);
    }

    void streamGoldenBytes()
    {
        Repository repository = fullRepository();
        repository.setPassword(QStringLiteral("pä"));

        QByteArray expected;
        expected += QByteArray::fromHex("00000010") + "aHR0cDovL2Evcg=="; // http://a/r
        expected += QByteArray::fromHex("01" "01");                     // default, enabled
        expected += QByteArray::fromHex("00000004") + "dQ==";             // u
        expected += QByteArray::fromHex("00000004") + "cMOk";             // pä in UTF-8
        expected += QByteArray::fromHex("00000000");                      // no display name
        expected += QByteArray::fromHex("00000004") + "Qw==";             // C
        expected += QByteArray::fromHex("00000004") + "YWI=";             // ab
        expected += QByteArray::fromHex("01");                            // post-load
        QCOMPARE(streamed(repository).toHex(), expected.toHex());
    }

    void streamRoundTrip()
    {
        Repository written = fullRepository();
        written.setDisplayName(QStringLiteral("Main ä"));
        written.setUrl(QUrl(QStringLiteral("https://host/a%20b/r?x=1")));

        Repository read;
        QByteArray bytes = streamed(written);
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        stream.setVersion(Karvo::DataStreamVersion);
        stream >> read;

        QCOMPARE(read, written);
        QCOMPARE(read.url(), written.url());
        QCOMPARE(read.categoryname(), written.categoryname());
        QCOMPARE(read.xmlChecksum(), written.xmlChecksum());
        QCOMPARE(read.displayname(), QStringLiteral("Main ä"));
        QVERIFY(!read.isCompressed());
        QVERIFY(stream.atEnd());
    }

    // The maintenance tool stores its default repositories as variants.
    void variantRoundTrip()
    {
        const Repository written = fullRepository();
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(Karvo::DataStreamVersion);
            stream << QVariantList{ QVariant::fromValue(written), QStringLiteral("after") };
        }
        QVERIFY(bytes.contains(QByteArrayLiteral("Karvo::Repository")));

        QVariantList read;
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        stream.setVersion(Karvo::DataStreamVersion);
        stream >> read;
        QCOMPARE(stream.status(), QDataStream::Ok);
        QCOMPARE(read.size(), 2);
        QCOMPARE(read.at(0).value<Repository>(), written);
        QCOMPARE(read.at(0).value<Repository>().categoryname(), QStringLiteral("C"));
        QCOMPARE(read.at(1).toString(), QStringLiteral("after"));
        QCOMPARE(QMetaType::fromName("Repository"), QMetaType::fromType<Repository>());
    }

    void streamReadPastEnd()
    {
        QByteArray bytes = streamed(fullRepository()).left(22); // URL and both flags
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        stream.setVersion(Karvo::DataStreamVersion);
        Repository read = fullRepository();
        stream >> read;
        QCOMPARE(read.url(), QUrl(QStringLiteral("http://a/r")));
        QVERIFY(read.isDefault());
        QVERIFY(read.isEnabled());
        QVERIFY(read.username().isEmpty());
        QVERIFY(read.password().isEmpty());
        QVERIFY(read.categoryname().isEmpty());
        QVERIFY(read.xmlChecksum().isEmpty());
        QVERIFY(!read.postLoadComponentScript());
    }

    void fromUserInput_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("localDirs");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");

        const QStringList none;
        QTest::newRow("credentials taken out") << QStringLiteral("http://u:p%40w@host/r") << none
            << QStringLiteral("http://host/r") << QStringLiteral("u") << QStringLiteral("p@w");
        QTest::newRow("encoded user name") << QStringLiteral("https://a%20b@host/r") << none
            << QStringLiteral("https://host/r") << QStringLiteral("a b") << QString();
        QTest::newRow("plain web location") << QStringLiteral("http://host/r") << none
            << QStringLiteral("http://host/r") << QString() << QString();
        QTest::newRow("relative local directory") << QStringLiteral("repo") << QStringList{ QStringLiteral("repo") }
            << QStringLiteral("file://%1/repo") << QString() << QString();
        QTest::newRow("unknown scheme, nothing there") << QStringLiteral("none:abc") << none
            << QStringLiteral("none:abc") << QString() << QString();
        // The scheme comes out lower case, and only the path spelt that way exists.
        QTest::newRow("unknown scheme naming a local path") << QStringLiteral("X:/r")
            << QStringList{ QStringLiteral("x:/r") } << QStringLiteral("file://%1/x:/r") << QString() << QString();
    }

    void fromUserInput()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, localDirs);
        QFETCH(QString, url);
        QFETCH(QString, username);
        QFETCH(QString, password);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CurrentDirRestorer restorer;
        QVERIFY(QDir::setCurrent(dir.path()));
        for (const QString &local : std::as_const(localDirs))
            QVERIFY(QDir(dir.path()).mkpath(local));

        for (bool compressed : { false, true }) {
            const Repository repository = Repository::fromUserInput(input, compressed);
            QCOMPARE(repository.url().toString(), url.contains(QLatin1String("%1")) ? url.arg(dir.path()) : url);
            QCOMPARE(repository.username(), username);
            QCOMPARE(repository.password(), password);
            QVERIFY(repository.url().userInfo().isEmpty());
            QVERIFY(repository.isEnabled());
            QVERIFY(!repository.isDefault());
            QCOMPARE(repository.isCompressed(), compressed);
        }
    }
};

KARVO_TEST(TstRepository)
#include "tst_repository.moc"
