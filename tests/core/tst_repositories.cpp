/*
 * Checks how the package manager core keeps its repositories: user and temporary ones, compressed
 * archives, categories and the reaction to changed network settings. Most tests act on the core of
 * a fixture and read the result back from its settings, sometimes after switching the core to
 * another mode. State that the public interface does not offer for writing is reached through the
 * private class. The last test needs a process without write access, so it runs a probe program as
 * an ordinary user and judges its output.
 */
#include "corefixture.h"
#include "ordinaryuser.h"
#include "testregistry.h"

#include <common/repository.h>
#include <common/repositorycategory.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using Karvo::Repository;
using Karvo::RepositoryCategory;

// One category with one repository, not preselected, so it starts out disabled and a test can see
// it being enabled.
static const QString scCategories = QStringLiteral(
    "<RepositoryCategories><RemoteRepositories><DisplayName>Extras</DisplayName>"
    "<Preselected>false</Preselected><Repository><Url>https://example.org/extras</Url></Repository>"
    "</RemoteRepositories></RepositoryCategories>");

// A QSet has no fixed order, so the addresses are sorted to make lists comparable.
static QStringList urls(const QSet<Repository> &repositories)
{
    QStringList result;
    for (const Repository &repository : repositories)
        result.append(repository.url().toString());
    result.sort();
    return result;
}

class tst_Repositories : public QObject
{
    Q_OBJECT

private slots:
    void adders()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();

        core->addUserRepositories({ QStringLiteral("https://example.org/user") });
        QCOMPARE(urls(core->settings().userRepositories()), QStringList{ "https://example.org/user" });

        // Without the second argument the list is added as temporary repositories and replaces
        // nothing, so no replacement is reported.
        core->setTemporaryRepositories({ QStringLiteral("https://example.org/temp") });
        QVERIFY(!core->settings().hasReplacementRepos());
        QCOMPARE(urls(core->settings().temporaryRepositories()), QStringList{ "https://example.org/temp" });
        QVERIFY(!core->settings().temporaryRepositories().cbegin()->isCompressed());

        // An empty list is refused with false and leaves the repository added before in place.
        QVERIFY(!core->addDvkzRepositories({}));
        QCOMPARE(core->settings().temporaryRepositories().size(), 1);
        // Plain paths turn into file URLs and join the existing temporary set, which then holds
        // three entries.
        QVERIFY(core->addDvkzRepositories({ QStringLiteral("/data/one.7z"), QStringLiteral("/data/two.7z") }));
        const QSet<Repository> temporary = core->settings().temporaryRepositories();
        QCOMPARE(urls(temporary), QStringList({ "file:///data/one.7z", "file:///data/two.7z",
            "https://example.org/temp" }));
        for (const Repository &repository : temporary) {
            QVERIFY(repository.isEnabled());
            // Only the two archives are local files, so they alone must be marked as compressed;
            // the https entry must not be.
            QCOMPARE(repository.isCompressed(), repository.url().isLocalFile());
        }

        // With true the list takes the place of all other repositories: repositories() returns
        // this single entry, and the temporary ones from above no longer show.
        core->setTemporaryRepositories({ QStringLiteral("https://example.org/only") }, true);
        QVERIFY(core->settings().hasReplacementRepos());
        QCOMPARE(urls(core->settings().repositories()), QStringList{ "https://example.org/only" });
    }

    void validRepositories_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("valid");

        QTest::newRow("none") << QStringList() << true << false;
        // Having repositories is not enough, at least one must be enabled. Two disabled ones
        // therefore count the same as an empty list.
        QTest::newRow("all disabled") << QStringList{ "https://example.org/a", "https://example.org/b" }
                                      << false << false;
        QTest::newRow("one enabled") << QStringList{ "https://example.org/a" } << true << true;
    }

    void validRepositories()
    {
        // This local list hides the function of the same name within the test.
        QFETCH(QStringList, urls);
        QFETCH(bool, enabled);
        QFETCH(bool, valid);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QSet<Repository> repositories;
        for (const QString &url : std::as_const(urls)) {
            Repository repository = Repository::fromUserInput(url);
            // The flag is set before inserting, because elements of a QSet cannot be changed in
            // place.
            repository.setEnabled(enabled);
            repositories.insert(repository);
        }
        // The private data hands out the settings for writing, which lets the test store disabled
        // repositories directly.
        Karvo::Settings &settings = PackageManagerCorePrivate::get(fixture.core())->data.settings();
        // Replacing makes this set the only one that counts, so the row alone decides the outcome.
        settings.setTemporaryRepositories(repositories, true);
        QCOMPARE(fixture.core()->validRepositoriesAvailable(), valid);
    }

    void categories_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("withCategories");
        QTest::addColumn<bool>("shown");

        QTest::newRow("installer with categories") << "installer" << true << true;
        QTest::newRow("installer without categories") << "installer" << false << false;
        // The updater has categories configured but does not show them, so the answer depends on
        // the mode as well as on the configuration.
        QTest::newRow("updater") << "updater" << true << false;
    }

    // Asking whether categories are shown leaves unstable components alone.
    void categories()
    {
        QFETCH(QString, mode);
        QFETCH(bool, withCategories);
        QFETCH(bool, shown);

        KarvoTest::CoreFixture fixture(withCategories ? scCategories : QString());
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        KarvoTest::switchMode(core, mode);
        const bool allowUnstable = core->settings().allowUnstableComponents();

        QCOMPARE(core->showRepositoryCategories(), shown);
        QCOMPARE(core->settings().allowUnstableComponents(), allowUnstable);
        // The category map follows the configuration alone, so in the updater row Extras is listed
        // even though it is not shown.
        QCOMPARE(core->organizedRepositoryCategories().keys(),
            withCategories ? QStringList{ "Extras" } : QStringList());
    }

    void enableCategory()
    {
        KarvoTest::CoreFixture fixture(scCategories);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        // Every call fetches the category again. The map holds values wrapped in QVariant, so one
        // kept from earlier would not follow later changes.
        const auto enabled = [core] {
            return core->organizedRepositoryCategories().value(QStringLiteral("Extras"))
                .value<RepositoryCategory>().isEnabled();
        };
        QVERIFY(!enabled());

        // An unknown name is ignored: no category is created for it, and Extras stays disabled.
        core->enableRepositoryCategory(QStringLiteral("Nothing"), true);
        QCOMPARE(core->settings().repositoryCategories().size(), 1);
        QVERIFY(!enabled());

        core->enableRepositoryCategory(QStringLiteral("Extras"), true);
        // The changed category has to take the place of the old one. If it were merely inserted
        // next to it, the size would be 2 here.
        QCOMPARE(core->settings().repositoryCategories().size(), 1);
        QVERIFY(enabled());
        // Switching the category on must keep its repository list.
        QCOMPARE(core->settings().repositoryCategories().cbegin()->repositories().size(), 1);

        core->enableRepositoryCategory(QStringLiteral("Extras"), false);
        QVERIFY(!enabled());
    }

    void compressedRepositoryPermission()
    {
        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // Permission is off until it is given explicitly.
        QVERIFY(!fixture.core()->allowCompressedRepositoryInstall());
        fixture.core()->setAllowCompressedRepositoryInstall(true);
        QVERIFY(fixture.core()->allowCompressedRepositoryInstall());
    }

    void networkSettingsChanged_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("written");

        // An installer leaves no ini file in the target directory at this point, while the
        // maintenance tool stores the changed settings there.
        QTest::newRow("installer") << "installer" << false;
        QTest::newRow("maintenance tool") << "packagemanager" << true;
    }

    void networkSettingsChanged()
    {
        QFETCH(QString, mode);
        QFETCH(bool, written);

        KarvoTest::CoreFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        PackageManagerCore *core = fixture.core();
        KarvoTest::switchMode(core, mode);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // All four flags are set first, so that the check below can see each of them being
        // cleared.
        d->updatesFetched = d->aliasesFetched = d->repositoriesFetched = d->updateSourcesAdded = true;

        QSignalSpy spy(core, &PackageManagerCore::coreNetworkSettingsChanged);
        core->networkSettingsChanged();
        QCOMPARE(spy.size(), 1);
        // New network settings make earlier results stale, so metadata, aliases, repositories and
        // update sources all have to be fetched or added again.
        QVERIFY(!d->updatesFetched && !d->aliasesFetched && !d->repositoriesFetched
            && !d->updateSourcesAdded);
        QCOMPARE(QFileInfo::exists(fixture.targetDir() + QLatin1Char('/')
            + core->settings().maintenanceToolIniFile()), written);
    }

    // The target directory is the test user's and not writable by the probe.
    void networkSettingsChangedWithoutRights()
    {
        QString reason;
        const QStringList asOrdinaryUser = KarvoTest::ordinaryUserCommand(&reason);
        // Without a way to run as another user the test is skipped with the reason given, since
        // the current user could write to the directory.
        if (asOrdinaryUser.isEmpty())
            QSKIP(qPrintable(reason));

        QTemporaryDir dir;
        // The owner keeps full access, while others may list and enter the directory but create
        // nothing in it. The probe belongs to the others.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner
            | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        QProcess probe;
        // The first entry of the command is the program and the rest are its leading arguments;
        // the probe's path and the directory follow them.
        probe.start(asOrdinaryUser.first(), asOrdinaryUser.mid(1) + QStringList{
            QStringLiteral(TOLVANE_BINARY_DIR "/tests/core/networkprobe/networkprobe"), dir.path() });
        QVERIFY(probe.waitForFinished(60000));
        // The refusal is reported as text, so the probe itself still has to end normally.
        QCOMPARE(probe.exitCode(), 0);
        const QString output = QString::fromUtf8(probe.readAllStandardOutput());
        // When the settings cannot be written, the error is reported and
        // coreNetworkSettingsChanged is not sent, hence zero signals. Comparing the whole output
        // also catches extra lines.
        QCOMPARE(output, QStringLiteral("error=Cannot elevate access rights while running from "
            "command line. Please restart the application as administrator.\nsignals=0\n"));
        // The failed attempt must not leave a partly written file in the target directory.
        QVERIFY(QDir(dir.path()).isEmpty());
    }
};

KARVO_TEST(tst_Repositories)
#include "tst_repositories.moc"
