/*
 * Tests the introduction page within the full page set, from the mode it offers to the fetch of
 * repository metadata that Next starts. initTestCase generates a few small repositories once; a
 * test then makes a PageSetFixture for a binary marker, points it to a local directory, a local
 * HTTP server or a port that refuses, and calls start() before it uses Next. The outcome is read
 * from the current page id, the error label, the core's status and, where a server is used, the
 * number of catalogue requests. That number tells a fresh fetch from metadata already kept.
 */
#include "testregistry.h"
#include "pagesetfixture.h"

#include <components/scriptengine.h>
#include <core/packagemanagercore_p.h>
#include <gui/introductionpage.h>
#include <gui/tabcontroller.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

using Karvo::BinaryContent;
using Karvo::IntroductionPage;
using Karvo::PackageManagerCore;
using KarvoTest::HttpTestServer;
using KarvoTest::PageSetFixture;

namespace {

// Compared with the raw text of the label, so the markup is part of the expectation.
const QString RequiredRepository = QStringLiteral(
    "<font color=\"red\">At least one valid and enabled repository required for this action to succeed.</font>");

// Counts over the whole life of the server, so expected numbers add up from one attempt to the
// next. The directory has to end in a slash, as "/repo/" does.
int catalogueRequests(const HttpTestServer &server, const QByteArray &directory)
{
    int count = 0;
    for (const HttpTestServer::Request &request : server.requests()) {
        // Compares the beginning only, so a request with a query after the file name counts as
        // well.
        if (request.path.startsWith(directory + "Updates.xml"))
            ++count;
    }
    return count;
}

// Gives null for an unknown name, like radio() below; the tests use the result directly and rely
// on the page's object names.
QLabel *label(IntroductionPage *page, const QString &name)
{
    return page->findChild<QLabel *>(name);
}

QRadioButton *radio(IntroductionPage *page, const QString &name)
{
    return page->findChild<QRadioButton *>(name);
}

// Turns the mode into text, so that a failed comparison prints a readable name. A core in none of
// the three maintenance modes counts as an installer.
QString modeName(const PackageManagerCore *core)
{
    if (core->isUpdater())
        return QStringLiteral("updater");
    if (core->isUninstaller())
        return QStringLiteral("uninstaller");
    if (core->isPackageManager())
        return QStringLiteral("package manager");
    return QStringLiteral("installer");
}

QStringList listTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// Going through all three and comparing each with the expected name proves that one is checked and
// the others are not.
const QStringList RadioButtons{ QStringLiteral("PackageManagerRadioButton"),
    QStringLiteral("UpdaterRadioButton"), QStringLiteral("UninstallerRadioButton") };

// Read from the core's private part. It tells whether an uninstallation removes everything, and
// the tests expect it to be true in uninstaller mode and false in the others.
bool completeUninstallation(PackageManagerCore *core)
{
    return Karvo::PackageManagerCorePrivate::get(core)->completeUninstallation;
}

} // namespace

// The generated repositories are shared by the tests, while the core, the wizard and any server
// belong to a single test.
class TstIntroductionPage : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the tests. Each package source goes to sources/<name> and its generated
    // repository to repositories/<name>, where repository() finds it.
    void initTestCase()
    {
        QVERIFY(m_repositories.isValid());
        const QString sources = m_repositories.filePath(QStringLiteral("sources"));
        KarvoTest::writeSourcePackage(sources + QLatin1String("/plain"), QStringLiteral("A"), QByteArray());
        KarvoTest::generateRepository(sources + QLatin1String("/plain"), repository("plain"));
        KarvoTest::writeSourcePackage(sources + QLatin1String("/essential"), QStringLiteral("A"), QByteArray());
        // The added element makes E an essential component, which is what sets this repository
        // apart from the plain one.
        KarvoTest::writeSourcePackage(sources + QLatin1String("/essential"), QStringLiteral("E"),
            "<Essential>true</Essential>");
        KarvoTest::generateRepository(sources + QLatin1String("/essential"), repository("essential"));
        // The licence file gives A a metadata archive, A/1.0meta.7z. Tests that let the fetch fail
        // after the catalogue was read need such an archive.
        KarvoTest::writeSourcePackage(sources + QLatin1String("/licensed"), QStringLiteral("A"),
            "<Licenses><License name=\"L\" file=\"l.txt\"/></Licenses>", { { QStringLiteral("l.txt"), "l" } });
        KarvoTest::generateRepository(sources + QLatin1String("/licensed"), repository("licensed"));
        // The directory name is markup on purpose: an error that names the path then contains
        // tags, which the page has to show as text.
        KarvoTest::generateRepository(sources + QLatin1String("/licensed"), repository("<b>x</b>"));
        // The catalogue still lists A, so reading gets past Updates.xml and fails on the archive.
        QVERIFY(QFile::remove(repository("<b>x</b>") + QLatin1String("/A/1.0meta.7z")));
        QVERIFY(QDir().mkpath(repository("empty")));
        // Written by hand, as a catalogue that is well formed but lists no package. Reading it
        // succeeds and yields nothing, unlike a catalogue that is missing.
        QFile empty(repository("empty") + QLatin1String("/Updates.xml"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.write("<Updates><ApplicationName>{AnyApplication}</ApplicationName>"
                    "<ApplicationVersion>1.0.0</ApplicationVersion><Checksum>true</Checksum></Updates>\n");
        empty.close();
        // Checked here, so a generator that produced nothing stops the run at once instead of
        // causing odd failures later.
        QVERIFY(QFileInfo::exists(repository("plain") + QLatin1String("/Updates.xml")));
        QVERIFY(QFileInfo::exists(repository("essential") + QLatin1String("/Updates.xml")));
    }

    void pageSets_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QList<int>>("pages");
        QTest::addColumn<QList<int>>("absent");

        // The installer has a target directory page and the maintenance tool has none; the other
        // two pages are expected in both.
        QTest::newRow("installer") << qint64(BinaryContent::InstallerMarker)
            << QList<int>{ PackageManagerCore::Introduction, PackageManagerCore::TargetDirectory,
                   PackageManagerCore::LicenseCheck }
            << QList<int>{ PackageManagerCore::StartMenuSelection };
        QTest::newRow("maintenance tool") << qint64(BinaryContent::PackageManagerMarker)
            << QList<int>{ PackageManagerCore::Introduction, PackageManagerCore::LicenseCheck }
            << QList<int>{ PackageManagerCore::TargetDirectory, PackageManagerCore::StartMenuSelection };
    }

    void pageSets()
    {
        QFETCH(qint64, marker);
        QFETCH(QList<int>, pages);
        QFETCH(QList<int>, absent);

        PageSetFixture fixture(marker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        const QList<int> ids = fixture.gui()->pageIds();
        for (const int id : std::as_const(pages)) {
            QVERIFY2(ids.contains(id), qPrintable(QString::number(id, 16)));
            const QString name = fixture.gui()->page(id)->objectName();
            // Scripts reach a page through its object name as a global variable. Both engines are
            // asked, since control scripts and component scripts each have their own.
            for (Karvo::ScriptEngine *engine : { fixture.core()->controlScriptEngine(),
                     fixture.core()->componentScriptEngine() }) {
                QCOMPARE(engine->evaluate(name + QLatin1String(".objectName")).toString(), name);
            }
        }
        for (const int id : std::as_const(absent))
            QVERIFY2(!ids.contains(id), qPrintable(QString::number(id, 16)));
        // typeof yields "undefined" for an unknown name, where using the name itself would throw.
        QCOMPARE(fixture.core()->controlScriptEngine()->evaluate(
                     QStringLiteral("typeof StartMenuDirectoryPage")).toString(), QStringLiteral("undefined"));
    }

    void byMode_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("userSet");
        QTest::addColumn<bool>("repository");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("checked");
        // Stands for the core's completeUninstallation, not for the page being complete.
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("othersEnabled");

        const QString maintenance = QStringLiteral("Maintenance Actions");
        const QString choose = QStringLiteral("Select from following options, which way you want to proceed.");
        QTest::newRow("installer") << qint64(BinaryContent::InstallerMarker) << false << true
            << "Welcome" << "Welcome to the Product Setup." << QString() << false << true;
        QTest::newRow("package manager") << qint64(BinaryContent::PackageManagerMarker) << false << true
            << maintenance << choose << "PackageManagerRadioButton" << false << true;
        QTest::newRow("updater") << qint64(BinaryContent::UpdaterMarker) << false << true
            << maintenance << choose << "UpdaterRadioButton" << false << true;
        // The three uninstaller rows belong together. Asked for by option, the mode is kept.
        // Without a repository it is kept too, and the other two actions are disabled. With a
        // repository but no option the tool starts as a package manager instead.
        QTest::newRow("uninstaller by option") << qint64(BinaryContent::UninstallerMarker) << true << true
            << maintenance << choose << "UninstallerRadioButton" << true << true;
        QTest::newRow("uninstaller without repository") << qint64(BinaryContent::UninstallerMarker)
            << false << false << maintenance << choose << "UninstallerRadioButton" << true << false;
        QTest::newRow("uninstaller from its data") << qint64(BinaryContent::UninstallerMarker) << false
            << true << maintenance << choose << "PackageManagerRadioButton" << false << true;
    }

    void byMode()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, userSet);
        QFETCH(bool, repository);
        QFETCH(QString, checked);
        QFETCH(bool, othersEnabled);

        PageSetFixture fixture(marker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // Marks the mode as the user's own choice. It has to be set before start(), where the page
        // settles which action is chosen.
        if (userSet)
            fixture.core()->setUserSetBinaryMarker(marker);
        // Nothing is fetched in this test, so the mere presence of a repository counts and its
        // address may refuse connections.
        if (repository)
            fixture.setRepositories({ QUrl(QStringLiteral("http://127.0.0.1:1/repository")) });
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        QVERIFY(page);
        fixture.start();

        QTEST(KarvoTest::plainText(page->title()), "title");
        QTEST(label(page, QStringLiteral("MessageLabel"))->text(), "message");
        QCOMPARE(fixture.button(QWizard::CancelButton)->text(), QStringLiteral("&Quit"));
        QTEST(completeUninstallation(fixture.core()), "complete");
        for (const QString &name : RadioButtons) {
            QRadioButton *button = radio(page, name);
            // The installer row has an empty name here, so its buttons are hidden, and the next
            // check finds none of them chosen.
            QCOMPARE(button->isHidden(), checked.isEmpty());
            QCOMPARE(button->isChecked(), name == checked);
            // The uninstall action is left out, because the column speaks about the other two.
            if (name != QLatin1String("UninstallerRadioButton"))
                QCOMPARE(button->isEnabled(), othersEnabled);
        }
        // isHidden() asks for the widget's own state and does not depend on whether the window is
        // visible.
        QVERIFY(label(page, QStringLiteral("InformationLabel"))->isHidden());
        QVERIFY(page->findChild<QProgressBar *>(QStringLiteral("InformationProgressBar"))->isHidden());
    }

    void modeToggles_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("complete");
        // Names of the fifth entry in the page list, before and after the click. It is the one
        // entry that changes with the mode.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");

        QTest::newRow("updater") << qint64(BinaryContent::UninstallerMarker) << "UpdaterRadioButton"
            << "updater" << false << "Uninstalling" << "Updating";
        QTest::newRow("uninstaller") << qint64(BinaryContent::PackageManagerMarker) << "UninstallerRadioButton"
            << "uninstaller" << true << "Updating" << "Uninstalling";
        // Has the same texts as the updater row, so the mode name has to tell the two apart.
        QTest::newRow("package manager") << qint64(BinaryContent::UninstallerMarker)
            << "PackageManagerRadioButton" << "package manager" << false
            << "Uninstalling" << "Updating";
    }

    void modeToggles()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, button);
        QFETCH(QString, mode);
        QFETCH(bool, complete);
        QFETCH(QString, before);
        QFETCH(QString, after);

        PageSetFixture fixture(marker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // Without this a core with the uninstaller marker and a repository would start as a
        // package manager, and the click would switch from another mode than the row says.
        fixture.core()->setUserSetBinaryMarker(marker);
        // A repository has to be set for the update and package actions to be enabled; a click on
        // a disabled button does nothing.
        fixture.setRepositories({ QUrl(QStringLiteral("http://127.0.0.1:1/repository")) });
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        fixture.start();
        auto *list = fixture.gui()->findChild<QListWidget *>(QStringLiteral("PageListWidget"));
        QVERIFY(list);
        const QStringList pages = { QStringLiteral("Maintenance Actions"), QStringLiteral("Select Components"),
            QStringLiteral("License Agreement"), QStringLiteral("Installation Summary"), before,
            QStringLiteral("Finished") };
        QCOMPARE(listTexts(list), pages);
        QSignalSpy changed(page, &IntroductionPage::packageManagerCoreTypeChanged);

        radio(page, button)->click();
        QCOMPARE(modeName(fixture.core()), mode);
        QCOMPARE(completeUninstallation(fixture.core()), complete);
        // A click toggles two buttons, one on and one off, but counts as a single change of mode.
        QCOMPARE(changed.count(), 1);
        QStringList rebuilt = pages;
        // Index 4 is the fifth of six entries. With the updater row "Uninstalling" becomes
        // "Updating" and the other five stay in place.
        rebuilt.replace(4, after);
        QCOMPARE(listTexts(list), rebuilt);
        // The rebuilt list has to mark the current page again, which is still the first.
        QCOMPARE(list->item(0)->font().weight(), QFont::Bold);
        QCOMPARE(fixture.button(QWizard::CancelButton)->text(), QStringLiteral("&Quit"));

        // A radio button that is switched off sends false to its slot. Such a call must change
        // nothing, or the button going off would undo the choice of the one going on. The slots
        // are called by name, and invokeMethod returns false if one does not exist.
        for (const char *slot : { "setUpdater", "setUninstaller", "setPackageManager" })
            QVERIFY(QMetaObject::invokeMethod(page, slot, Q_ARG(bool, false)));
        QCOMPARE(modeName(fixture.core()), mode);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(listTexts(list), rebuilt);
    }

    void withoutValidRepository()
    {
        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        fixture.start();
        QAbstractButton *settings = fixture.button(QWizard::CustomButton1);
        // Run with the settings button off and then on: Next must leave it as it was found, not
        // simply enable it at the end.
        for (const bool enabled : { false, true }) {
            settings->setEnabled(enabled);
            fixture.gui()->next();

            QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::Introduction));
            // The refusal happens before any fetch, as this fixture has no repository at all.
            QCOMPARE(label(page, QStringLiteral("ErrorLabel"))->text(), RequiredRepository);
            QCOMPARE(settings->isEnabled(), enabled);
            QVERIFY(!page->isComplete());
        }
    }

    void offlineOnlyInstallerWithoutRepository()
    {
        // The listed resources go into the installer itself: a configuration that makes it offline
        // only, and the catalogue of the plain repository as its own metadata.
        PageSetFixture fixture(BinaryContent::InstallerMarker, QString(), {
            { QStringLiteral(":/config/config-internal.ini"), "[General]\nofflineOnly=true\n" },
            { QStringLiteral(":/metadata/Updates.xml"), KarvoTest::readFile(repository("plain") + QLatin1String("/Updates.xml")) } });
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        QVERIFY(fixture.core()->isOfflineOnly());
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        fixture.start();
        // An installer that works offline only has no use for network settings.
        QVERIFY(!page->settingsButtonRequested());

        // The same step fails in withoutValidRepository. Here the built-in metadata is enough to
        // go on to the target directory.
        fixture.gui()->next();
        QCOMPARE(label(page, QStringLiteral("ErrorLabel"))->text(), QString());
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::TargetDirectory));
    }

    void fetchFailureAndRetry_data()
    {
        QTest::addColumn<QByteArray>("missing");
        // Says whether a second attempt asks the server for the catalogue again. It does if the
        // catalogue was found and the archive was not.
        QTest::addColumn<bool>("askedAgain");

        QTest::newRow("meta archive") << QByteArray("/repo/A/1.0meta.7z") << true;
        QTest::newRow("catalogue") << QByteArray("/repo/Updates.xml") << false;
    }

    void fetchFailureAndRetry()
    {
        QFETCH(QByteArray, missing);
        QFETCH(bool, askedAgain);

        HttpTestServer server;
        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // Serves the licensed repository because its package has the archive that one of the rows
        // takes away.
        fixture.serveRepository(server, repository("licensed"));
        HttpTestServer::Route notFound;
        notFound.status = 404;
        // Set after the repository was put up, so it replaces the route of that one file and
        // leaves the others working.
        server.setRoute(missing, notFound);
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        fixture.start();
        QVERIFY(page->settingsButtonRequested());
        QAbstractButton *settings = fixture.button(QWizard::CustomButton1);
        int fetchMessages = 0;
        bool disabledDuringFetch = false;
        // The messages arrive while next() is still running, which makes this the place to see the
        // settings button in the middle of a fetch. One message seen with the button off is
        // enough.
        connect(fixture.core(), &PackageManagerCore::metaJobInfoMessage, this, [&] {
            ++fetchMessages;
            disabledDuringFetch = disabledDuringFetch || !settings->isEnabled();
        });

        for (int attempt = 1; attempt <= 2; ++attempt) {
            // Counted afresh, so the second attempt has to report some activity of its own.
            fetchMessages = 0;
            fixture.gui()->next();
            QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::Introduction));
            QVERIFY(fetchMessages > 0);
            // The core does not ask again for a catalogue it could not
            // find: the repository stays unread, and named.
            QCOMPARE(catalogueRequests(server, "/repo/"), askedAgain ? attempt : 1);
            QVERIFY(!fixture.core()->error().isEmpty());
            QLabel *error = label(page, QStringLiteral("ErrorLabel"));
            // The label shows rich text, so the core's plain message is expected in escaped form.
            QCOMPARE(error->text(), fixture.core()->error().toHtmlEscaped());
            QCOMPARE(fixture.core()->status(), PackageManagerCore::Failure);
            QCOMPARE(error->palette().color(QPalette::WindowText), QColor(Qt::red));
            // Disabled during the fetch, the button has to come back after a failure, because the
            // settings may be what needs changing.
            QVERIFY(settings->isEnabled());
            QVERIFY(disabledDuringFetch);
        }
    }

    void unreadRepository_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("failure");

        const QString refused = QStringLiteral("http://127.0.0.1:1/repo");
        // Both places marked %1 receive the same address. The two strings are looked for
        // separately, so what stands between them does not matter.
        const QStringList unreachable{ QStringLiteral("Cannot retrieve remote tree %1: Network error while "
            "downloading '%1/Updates.xml").arg(refused), QStringLiteral("Connection refused") };
        const QStringList none{ QStringLiteral("No components are available from the repositories.") };
        // Three modes times three cases give nine rows; the mode's name starts the row's name.
        const QList<QPair<qint64, QString>> modes = {
            { BinaryContent::InstallerMarker, QStringLiteral("installer") },
            { BinaryContent::PackageManagerMarker, QStringLiteral("maintenance tool") },
            { BinaryContent::UpdaterMarker, QStringLiteral("maintenance tool, updater") },
        };
        for (const auto &mode : modes) {
            QTest::addRow("%s, connection refused", qPrintable(mode.second)) << mode.first << refused
                << unreachable << true;
            // "served:" is no address but a sign for the test to start its own server. Since the
            // port is not known beforehand, the expected text is split around it.
            QTest::addRow("%s, catalogue not found", qPrintable(mode.second)) << mode.first << "served:"
                << QStringList{ QStringLiteral("Cannot retrieve remote tree http://127.0.0.1:"),
                       QStringLiteral("/repo/Updates.xml"), QStringLiteral("Not Found") } << true;
            // Neither a failure nor red text: the repository was read, it just has nothing to
            // offer.
            QTest::addRow("%s, read, offers nothing", qPrintable(mode.second)) << mode.first << "empty"
                << none << false;
        }
    }

    // A repository that could not be read is named with the reason, as an
    // error; one that was read and offers nothing says so. Next stays off.
    void unreadRepository()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, repository);
        QFETCH(QStringList, shown);
        QFETCH(bool, failure);

        HttpTestServer server;
        PageSetFixture fixture(marker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // A maintenance tool is given an installed component to maintain; an installer starts with
        // none.
        if (marker != BinaryContent::InstallerMarker)
            QVERIFY(fixture.recordInstalled({ QStringLiteral("A") }));
        // The column holds one of three things: the sign for the test's own server, an address
        // that is used as it stands, or the name of a generated directory. The method needs an
        // explicit this, because the fetched variable has the same name.
        if (repository == QLatin1String("served:")) {
            fixture.serveRepository(server, this->repository("plain"));
            HttpTestServer::Route notFound;
            notFound.status = 404;
            server.setRoute("/repo/Updates.xml", notFound);
        } else if (repository.startsWith(QLatin1String("http:"))) {
            fixture.setRepositories({ QUrl(repository) });
        } else {
            fixture.setRepositories({ QUrl::fromLocalFile(this->repository(qPrintable(repository))) });
        }
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        fixture.start();

        // The second round shows that a repeated Next gives the same message and does not slip
        // through on what the first attempt left behind.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            fixture.gui()->next();
            QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::Introduction));
            QLabel *error = label(page, QStringLiteral("ErrorLabel"));
            const QString text = KarvoTest::plainText(error->text());
            for (const QString &part : std::as_const(shown))
                QVERIFY2(text.contains(part), qPrintable(QString::number(attempt) + QLatin1Char(' ') + text));
            // Compared with the flag instead of just verified, so rows without a failure also
            // prove that status and colour are not those of an error.
            QCOMPARE(fixture.core()->status() == PackageManagerCore::Failure, failure);
            QCOMPARE(error->palette().color(QPalette::WindowText) == QColor(Qt::red), failure);
            QVERIFY(!error->isHidden());
            QVERIFY(!page->isComplete());
            QVERIFY(!fixture.button(QWizard::NextButton)->isEnabled());
        }
    }

    void fetchSuccessIsKept()
    {
        HttpTestServer server;
        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.serveRepository(server, repository("plain"));
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        fixture.start();

        // The first of three rounds. This one fetches, the second uses what was kept, and the
        // third fetches again after a change of the network settings.
        fixture.gui()->next();
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(catalogueRequests(server, "/repo/"), 1);
        // Quit belongs to the introduction page alone, so the text has to change on leaving and
        // again on coming back.
        QCOMPARE(fixture.button(QWizard::CancelButton)->text(), QStringLiteral("Cancel"));

        fixture.gui()->back();
        QCOMPARE(fixture.button(QWizard::CancelButton)->text(), QStringLiteral("&Quit"));
        // Created after the first fetch, so any message it counts would come from a second one.
        QSignalSpy fetched(fixture.core(), &PackageManagerCore::metaJobInfoMessage);
        fixture.gui()->next();
        QCOMPARE(fetched.count(), 0);
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(catalogueRequests(server, "/repo/"), 1);

        fixture.gui()->back();
        // Makes the kept metadata out of date. The next step asks the server once more, which
        // brings the total from 1 to 2.
        fixture.core()->networkSettingsChanged();
        fixture.gui()->next();
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::TargetDirectory));
        QCOMPARE(catalogueRequests(server, "/repo/"), 2);
        QCOMPARE(label(page, QStringLiteral("ErrorLabel"))->text(), QString());
    }

    void maintenanceFetch_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("repository");
        QTest::addColumn<QString>("error");
        // Tells whether adding and removing may still be chosen. An essential update that waits
        // blocks it; having no updates does not.
        QTest::addColumn<bool>("addRemoveEnabled");

        // Starts as a package manager and is moved to updater mode by what the fetch finds, while
        // the second row is an updater from the beginning.
        QTest::newRow("essential update pending") << qint64(BinaryContent::PackageManagerMarker)
            << "essential" << "There is an important update available. Please select 'Update components' first"
            << false;
        QTest::newRow("updater without updates") << qint64(BinaryContent::UpdaterMarker) << "plain"
                                                 << "<b>No updates available.</b>" << true;
    }

    // Both end in updater mode on the page, the update action chosen.
    void maintenanceFetch()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, repository);
        QFETCH(QString, error);
        QFETCH(bool, addRemoveEnabled);

        HttpTestServer server;
        PageSetFixture fixture(marker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // The maintenance modes compare the repository with what is installed, so there has to be
        // something installed.
        QVERIFY(fixture.recordInstalled({ QStringLiteral("A") }));
        fixture.serveRepository(server, this->repository(qPrintable(repository)));
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        fixture.start();

        fixture.gui()->next();
        QCOMPARE(catalogueRequests(server, "/repo/"), 1);
        // The page may change its choice after next() has returned, so the button and the error
        // text are waited for. The checks after them can then be made directly.
        QTRY_VERIFY(radio(page, QStringLiteral("UpdaterRadioButton"))->isChecked());
        QTRY_COMPARE(label(page, QStringLiteral("ErrorLabel"))->text(), error);
        QCOMPARE(fixture.gui()->currentId(), int(PackageManagerCore::Introduction));
        QVERIFY(fixture.core()->isUpdater());
        QCOMPARE(radio(page, QStringLiteral("PackageManagerRadioButton"))->isEnabled(), addRemoveEnabled);
        QVERIFY(!radio(page, QStringLiteral("UpdaterRadioButton"))->isHidden());
    }

    void uninstallerFetchesNothing()
    {
        HttpTestServer server;
        PageSetFixture fixture(BinaryContent::UninstallerMarker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        // Keeps the uninstaller mode although a repository is set; byMode shows that the tool
        // would otherwise start as a package manager.
        fixture.core()->setUserSetBinaryMarker(BinaryContent::UninstallerMarker);
        fixture.serveRepository(server, repository("plain"));
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        fixture.start();

        // Called directly instead of next(), so the page stays current and its nextId() can be
        // asked. An uninstaller goes straight to the summary, past components and licences.
        QVERIFY(page->validatePage());
        QCOMPARE(page->nextId(), int(PackageManagerCore::ReadyForInstallation));
        // The server is up and would have answered, so zero means that nothing was asked.
        QCOMPARE(catalogueRequests(server, "/repo/"), 0);
    }

    void coreErrorTextIsShownLiterally()
    {
        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.setRepositories({ QUrl::fromLocalFile(repository("<b>x</b>")) });
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        fixture.start();

        fixture.gui()->next();
        // A precondition for the rest: without tags in the core's message there would be nothing
        // to escape.
        QVERIFY2(fixture.core()->error().contains(QLatin1String("<b>x</b>")), qPrintable(fixture.core()->error()));
        QLabel *error = label(page, QStringLiteral("ErrorLabel"));
        // In a rich text label unescaped tags would be taken as formatting and vanish from the
        // visible text. The comparison below, made after the markup is removed, holds only if they
        // were escaped.
        QCOMPARE(error->textFormat(), Qt::RichText);
        QCOMPARE(KarvoTest::plainText(error->text()), fixture.core()->error());
    }

    void controllerRestartFetchesAgain()
    {
        HttpTestServer server;
        PageSetFixture fixture;
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        fixture.serveRepository(server, repository("plain"));
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        // Taken out of the fixture because the controller drives it from here on. The page pointer
        // was fetched before that and stays in use.
        Karvo::PackageManagerGui *gui = fixture.takeGui();
        TabController controller;
        controller.setManager(fixture.core());
        controller.setGui(gui);
        // Needs both the core and the wizard, so it comes after the two setters.
        controller.init();
        gui->next();
        QCOMPARE(gui->currentId(), int(PackageManagerCore::TargetDirectory));
        gui->back();
        // Leaves something in both labels, so their being empty after the restart means that they
        // were cleared.
        page->setMessage(QStringLiteral("message"));
        page->setErrorMessage(QStringLiteral("error"));

        QSignalSpy restarted(gui, &QWizard::currentIdChanged);
        // Sent by hand in place of a real restart, which would need a complete run first.
        emit gui->gotRestarted();
        // Waits, since the controller need not act on the signal at once. Of the recorded page
        // changes the last one counts.
        QTRY_VERIFY(!restarted.isEmpty());
        QCOMPARE(restarted.last().first().toInt(), int(PackageManagerCore::Introduction));
        QCOMPARE(label(page, QStringLiteral("InformationLabel"))->text(), QString());
        QCOMPARE(label(page, QStringLiteral("ErrorLabel"))->text(), QString());

        // The core keeps the metadata it read; the page asks it again.
        QSignalSpy fetched(fixture.core(), &PackageManagerCore::metaJobInfoMessage);
        gui->next();
        QCOMPARE(gui->currentId(), int(PackageManagerCore::TargetDirectory));
        // The counterpart of fetchSuccessIsKept, where going back and forth gave no messages. A
        // restart makes the page start its fetch anew.
        QVERIFY(!fetched.isEmpty());
    }

    void progressAndMessages()
    {
        // The wizard is not started here. Progress and messages from the core, and calls from
        // scripts, have to reach the page's widgets all the same.
        PageSetFixture fixture(BinaryContent::InstallerMarker);
        QVERIFY2(fixture.isValid(), qPrintable(fixture.errorString()));
        auto *page = fixture.page<IntroductionPage>(PackageManagerCore::Introduction);
        QLabel *information = label(page, QStringLiteral("InformationLabel"));
        QCOMPARE(information->text(), QStringLiteral("Retrieving information from remote installation sources..."));
        // Goes through the control script engine to show that the page is a script object whose
        // setMessage can be called by name.
        fixture.core()->controlScriptEngine()->evaluate(QStringLiteral("IntroductionPage.setMessage(\"m\")"));
        QCOMPARE(information->text(), QStringLiteral("m"));

        auto *bar = page->findChild<QProgressBar *>(QStringLiteral("InformationProgressBar"));
        // The total becomes the maximum of the bar and the progress its value, so 4 of 10 is shown
        // as 40 percent.
        emit fixture.core()->metaJobTotalProgress(10);
        emit fixture.core()->metaJobProgress(4);
        QCOMPARE(bar->maximum(), 10);
        QCOMPARE(bar->value(), 4);
        emit fixture.core()->metaJobInfoMessage(QStringLiteral("Fetching"));
        QCOMPARE(information->text(), QStringLiteral("Fetching"));
    }

private:
    // Forms a path and checks nothing: initTestCase uses it for the directories it is about to
    // create, the tests for those it has made.
    QString repository(const char *name) const
    {
        return m_repositories.filePath(QStringLiteral("repositories/") + QLatin1String(name));
    }

    // Removed together with the test object, so the repositories last for the whole run of this
    // class.
    QTemporaryDir m_repositories;
};

KARVO_TEST(TstIntroductionPage)
#include "tst_introductionpage_gui.moc"
