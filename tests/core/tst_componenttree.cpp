#include "corefixture.h"
#include "logcapture.h"
#include "testregistry.h"

#include <common/repository.h>
#include <config/settings.h>
#include <core/packagemanagercore_p.h>
#include <updater/update.h>
#include <updater/updateinfo.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Karvo::Component;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using KarvoTest::CoreFixture;
using KarvoTest::LogCapture;

// A repository folder whose catalogue holds one entry per text; an entry is
// "name key=value ...", "TreeName=x" and "TreeName=x!" (moving children);
// "inheritVersionFrom" goes to the version.
static bool writeRepository(const QString &dir, const QStringList &entries)
{
    QByteArray xml = "<Updates><ApplicationName>Product</ApplicationName>"
                     "<ApplicationVersion>1.0</ApplicationVersion>";
    for (const QString &entry : entries) {
        const QStringList words = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QHash<QString, QString> values{ { "Version", "1.0" }, { "ReleaseDate", "2024-01-01" } };
        for (const QString &word : words.mid(1))
            values.insert(word.section(QLatin1Char('='), 0, 0), word.section(QLatin1Char('='), 1));
        xml += "<PackageUpdate><Name>" + words.first().toUtf8() + "</Name>";
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (it.key() == QLatin1String("inheritVersionFrom"))
                continue;
            if (it.key() == QLatin1String("Version")) {
                xml += "<Version inheritVersionFrom=\"" + values.value("inheritVersionFrom").toUtf8() + "\">"
                    + it.value().toUtf8() + "</Version>";
            } else if (it.key() == QLatin1String("TreeName")) {
                const bool move = it.value().endsWith(QLatin1Char('!'));
                xml += "<TreeName moveChildren=\"" + QByteArray(move ? "true" : "false") + "\">"
                    + it.value().chopped(move ? 1 : 0).toUtf8() + "</TreeName>";
            } else {
                xml += "<" + it.key().toUtf8() + ">" + it.value().toUtf8() + "</" + it.key().toUtf8() + ">";
            }
        }
        xml += "</PackageUpdate>";
    }
    xml += "</Updates>";
    QDir().mkpath(dir);
    QFile file(dir + QLatin1String("/Updates.xml"));
    return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size();
}

// A core over one local repository.
class RepositoryFixture : public CoreFixture
{
public:
    RepositoryFixture(const QStringList &entries, bool allowUnstable = true)
        : CoreFixture(QStringLiteral("<AllowUnstableComponents>%1</AllowUnstableComponents>")
                          .arg(allowUnstable ? QLatin1String("true") : QLatin1String("false")))
    {
        const QString repo = m_dir.filePath(QStringLiteral("repo"));
        m_written = writeRepository(repo, entries);
        Karvo::Settings &settings = PackageManagerCorePrivate::get(core())->data.settings();
        settings.setLocalCachePath(m_dir.filePath(QStringLiteral("cache")));
        settings.setDefaultRepositories({ Karvo::Repository(QUrl::fromLocalFile(repo), true) });
    }

    bool isValid() const { return CoreFixture::isValid() && m_written; }

    // Key of every component (its tree name) to the key of its parent.
    QMap<QString, QString> tree() const
    {
        QMap<QString, QString> result;
        const QList<Component *> all = core()->components(PackageManagerCore::RootItems
            | PackageManagerCore::DescendantItems);
        for (const Component *component : all) {
            const Component *parent = component->parentComponent();
            result.insert(component->treeName(), parent ? parent->treeName() : QString());
        }
        return result;
    }

private:
    QTemporaryDir m_dir;
    bool m_written = false;
};

using Tree = QMap<QString, QString>;

class tst_ComponentTree : public QObject
{
    Q_OBJECT

private slots:
    void registration_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("allowUnstable");
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<QStringList>("unstable");
        QTest::addColumn<QStringList>("critical");

        QTest::newRow("chain") << QStringList{ "a", "a.b", "a.b.c" } << true
                               << Tree{ { "a", "" }, { "a.b", "a" }, { "a.b.c", "a.b" } }
                               << QStringList() << QStringList();
        QTest::newRow("missing parent") << QStringList{ "a", "a.b.c" } << true
                                        << Tree{ { "a", "" }, { "a.b.c", "a" } } << QStringList()
                                        << QStringList();
        QTest::newRow("no ancestor") << QStringList{ "a.b.c" } << true << Tree{ { "a.b.c", "" } }
                                     << QStringList() << QStringList();
        const QString conflict = QStringLiteral("Cannot register component \"p\" with name \"k\" ! "
                                                "Component with identifier \"k\" already exists.");
        for (bool treeNameFirst : { true, false }) {
            const QStringList entries = treeNameFirst ? QStringList{ "p TreeName=k", "k" }
                                                      : QStringList{ "k", "p TreeName=k" };
            const QByteArray order = treeNameFirst ? "tree name first" : "tree name last";
            QTest::newRow("tree name taken, fallback, " + order)
                << entries << true << Tree{ { "k", "" }, { "p", "" } } << QStringList{ "p" }
                << QStringList{ conflict };
            QTest::newRow("tree name taken, refused, " + order)
                << entries << false << Tree{ { "k", "" } } << QStringList() << QStringList{ conflict };
        }
        QTest::newRow("fallback name taken")
            << QStringList{ "a TreeName=p", "p TreeName=k", "k" } << true << Tree{ { "k", "" }, { "p", "" } }
            << QStringList() << QStringList{ conflict };
        QTest::newRow("moved with children")
            << QStringList{ "a", "a.b TreeName=x.y!", "a.b.c", "a.b.c.d", "a.bc", "x" } << true
            << Tree{ { "a", "" }, { "x", "" }, { "x.y", "x" }, { "x.y.c", "x.y" },
                     { "x.y.c.d", "x.y.c" }, { "a.bc", "a" } }
            << QStringList() << QStringList();
        QTest::newRow("moved alone")
            << QStringList{ "a", "a.b TreeName=x.y", "a.b.c" } << true
            << Tree{ { "a", "" }, { "x.y", "" }, { "a.b.c", "a" } } << QStringList() << QStringList();
        QTest::newRow("automatic name taken")
            << QStringList{ "a.b TreeName=x!", "a.b.c", "x.c" } << true
            << Tree{ { "x", "" }, { "a.b.c", "" }, { "x.c", "x" } } << QStringList{ "a.b.c" }
            << QStringList{ "Cannot register component \"a.b.c\" with automatic tree name \"x.c\" ! "
                            "Component with identifier \"x.c\" already exists." };
    }

    void registration()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, allowUnstable);
        QFETCH(Tree, tree);
        QFETCH(QStringList, unstable);
        QFETCH(QStringList, critical);

        RepositoryFixture fixture(entries, allowUnstable);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        LogCapture log;
        QVERIFY2(fixture.core()->fetchRemotePackagesTree(), qPrintable(fixture.core()->error()));
        QCOMPARE(fixture.tree(), tree);
        QStringList marked;
        for (const Component *component : fixture.core()->components(PackageManagerCore::RootItems
                 | PackageManagerCore::DescendantItems)) {
            if (component->isUnstable())
                marked.append(component->name());
        }
        QCOMPARE(marked, unstable);
        QCOMPARE(log.texts(QtCriticalMsg), critical);
    }

    void rootOrder()
    {
        RepositoryFixture fixture({ "n DisplayName=n", "p5 SortingPriority=5 DisplayName=p5",
                                    "p10 SortingPriority=10 DisplayName=p10",
                                    "xyz SortingPriority=xyz DisplayName=a", "B DisplayName=B" });
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.core()->fetchRemotePackagesTree());
        QCOMPARE(KarvoTest::componentNames(fixture.core()->components(PackageManagerCore::RootItems)),
                 QStringList({ "p10", "p5", "B", "xyz", "n" }));
    }

    void fetchResults_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("finished");

        QTest::newRow("installer") << "installer" << QStringList() << true
                                   << int(PackageManagerCore::Success) << "" << 1;
        QTest::newRow("known name") << "installer" << QStringList{ "a" } << true
                                    << int(PackageManagerCore::Success) << "" << 1;
        QTest::newRow("unknown name") << "installer" << QStringList{ "a", "b", "c" } << false
                                      << int(PackageManagerCore::NoPackagesFound) << "" << 0;
        QTest::newRow("uninstaller") << "uninstaller" << QStringList() << false
                                     << int(PackageManagerCore::Failure)
                                     << "Application running in Uninstaller mode." << 0;
    }

    void fetchResults()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, names);
        QFETCH(bool, result);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, finished);

        RepositoryFixture fixture({ "a" });
        QVERIFY(fixture.isValid());
        KarvoTest::switchMode(fixture.core(), mode);
        QSignalSpy finishedSpy(fixture.core(), &PackageManagerCore::finishAllComponentsReset);
        LogCapture log;
        QCOMPARE(fixture.core()->fetchRemotePackagesTree(names), result);
        QCOMPARE(int(fixture.core()->status()), status);
        QCOMPARE(fixture.core()->error(), error);
        QCOMPARE(finishedSpy.count(), finished);
        if (status == PackageManagerCore::NoPackagesFound) {
            QVERIFY(log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"))
                        .contains(QStringLiteral("Cannot select b, c. Component(s) not found.")));
        }
    }

    void localTreeOutsidePackageManager()
    {
        RepositoryFixture fixture({ "a" });
        QVERIFY(!fixture.core()->fetchLocalPackagesTree());
        QCOMPARE(fixture.core()->error(), QStringLiteral("Application not running in Package Manager mode."));
    }

    void packageNeedsUpdate_data()
    {
        QTest::addColumn<QString>("installedVersion");
        QTest::addColumn<QString>("installedSha1");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("sha1");
        QTest::addColumn<bool>("needed");

        QTest::newRow("same checksum, higher version") << "1.0.0" << "abc" << "2.0.0" << "abc" << false;
        QTest::newRow("other checksum, same version") << "1.0.0" << "abc" << "1.0.0" << "abd" << true;
        QTest::newRow("checksum, none installed") << "1.0.0" << "" << "0.9" << "abc" << true;
        QTest::newRow("no checksum, newer") << "1.0.0" << "abc" << "1.0.1" << "" << true;
        QTest::newRow("no checksum, equal") << "1.0.0" << "abc" << "1.0.0" << "" << false;
        QTest::newRow("no checksum, older") << "1.0.0" << "" << "0.9" << "" << false;
    }

    void packageNeedsUpdate()
    {
        QFETCH(QString, installedVersion);
        QFETCH(QString, installedSha1);
        QFETCH(QString, version);
        QFETCH(QString, sha1);
        QFETCH(bool, needed);

        ZvUpdater::LocalPackage local;
        local.version = installedVersion;
        local.contentSha1 = installedSha1;
        ZvUpdater::UpdateInfo info;
        info.data.insert(QStringLiteral("Version"), version);
        if (!sha1.isEmpty())
            info.data.insert(QStringLiteral("ContentSha1"), sha1);
        const ZvUpdater::Update update(Karvo::PackageSource(), info);
        QCOMPARE(PackageManagerCorePrivate::packageNeedsUpdate(local, &update), needed);
    }

    void displayVersions_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");

        QTest::newRow("own") << QStringList{ "a Version=2.0" } << "a" << "2.0";
        QTest::newRow("chain") << QStringList{ "a inheritVersionFrom=b", "b inheritVersionFrom=c",
                                               "c Version=3.1" } << "a" << "3.1";
        QTest::newRow("itself") << QStringList{ "a inheritVersionFrom=a" } << "a" << "Invalid";
        QTest::newRow("nothing") << QStringList{ "a inheritVersionFrom=z" } << "a" << "Invalid";
        QTest::newRow("loop") << QStringList{ "a inheritVersionFrom=b", "b inheritVersionFrom=a" }
                              << "a" << "Invalid";
    }

    void displayVersions()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, name);
        QFETCH(QString, shown);

        RepositoryFixture fixture(entries);
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.core()->fetchRemotePackagesTree());
        QCOMPARE(fixture.core()->componentByName(name)->value(QStringLiteral("RemoteDisplayVersion")),
                 shown);
    }
};

KARVO_TEST(tst_ComponentTree)

#include "tst_componenttree.moc"
