/*
 * Drives the commands that run without a user interface, such as search, install, update, remove
 * and building an offline installer, against small repositories and package records in temporary
 * folders. A typical test sets up a fixture, records what is installed, picks the mode and gives
 * the confirmation in advance, and starts its captures last, so that they hold the command's
 * output alone. Results are then checked along several ways: the returned status, the status the
 * core keeps, the log, standard output and the components.xml in the target folder. The selection
 * rules are also tested directly, on component trees described by short texts.
 */
#include "componentset.h"
#include "consoleredirect.h"
#include "corefixture.h"
#include "fixturefiles.h"
#include "headlessfixture.h"
#include "logcapture.h"
#include "testregistry.h"

#include <common/errors.h>
#include <components/aliassource.h>
#include <components/componentalias.h>
#include <components/componentmodel.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <operations/init.h>
#include <updater/localpackagehub.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using Karvo::AliasSource;
using Karvo::ComponentAlias;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using KarvoTest::ComponentSet;
using KarvoTest::ConsoleRedirect;
using KarvoTest::CoreFixture;
using KarvoTest::LogCapture;

namespace {

const QString InstallLog = QStringLiteral("qvr.installer.installlog");

// A core over one local repository folder with the given catalogue entries.
class RepositoryCore : public CoreFixture
{
public:
    // Writes the catalogue before the core is pointed at it. A constructor cannot report failure,
    // so the result is kept for isValid(), which each test has to check before using the core.
    explicit RepositoryCore(const QList<QByteArray> &entries)
    {
        m_written = KarvoTest::writeCatalogue(repository(), entries);
        // The cache lies in the same temporary folder as the repository, so each fixture starts
        // without metadata from an earlier one.
        KarvoTest::useRepository(core(), QUrl::fromLocalFile(repository()),
            m_dir.filePath(QStringLiteral("cache")));
        // Keeps installs and updates from writing a maintenance tool as well. failedToolWrite()
        // turns the writing on again.
        core()->disableWriteMaintenanceTool();
    }


    bool isValid() const { return CoreFixture::isValid() && m_written; }
    QString repository() const { return m_dir.filePath(QStringLiteral("repo")); }

private:
    // Holds the repository and the cache. As a member it is destroyed before the CoreFixture base,
    // so both folders are gone when the base's destructor runs.
    QTemporaryDir m_dir;
    bool m_written = false;
};

using Filters = QHash<QString, QString>;

// A newer version whose meta archive the repository lacks: its fetch fails.
const QByteArray MissingMetaArchive = "<Version>2.0</Version><Script>script.qs</Script>";

// A text as the debug stream writes it: quoted, with quotes escaped.
QString quoted(const QString &text)
{
    // The temporary QDebug writes into the string and adds a space after the item, which the
    // trimming removes.
    QString result;
    QDebug(&result) << text;
    return result.trimmed();
}

// The name at the depth of the chain c, c.c, c.c.c …
QString chainName(int depth)
{
    // Joins depth copies of "c" with dots, so 3 gives "c.c.c". Each name is the parent of the next
    // deeper one.
    return QStringList(depth, QStringLiteral("c")).join(QLatin1Char('.'));
}

QStringList logLines(const LogCapture &log)
{
    // All debug lines come first, then all warnings, so the order of the list is not the order of
    // logging. Use it for searching and counting lines, not for checking their sequence.
    return log.texts(QtDebugMsg, InstallLog) + log.texts(QtWarningMsg, InstallLog);
}

} // namespace

// Each test builds its own fixture, so rows share no core, repository or record and can be run
// alone or in any order.
class tst_HeadlessCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Karvo::init(); }

    void listing_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<Filters>("filters");
        // The texts that must appear in the output. For "search" and "list" their number must also
        // equal the number of package elements, so an extra package fails the row.
        QTest::addColumn<QStringList>("printed");
        // A whole log line that must be present; an empty text leaves the log unchecked.
        QTest::addColumn<QString>("logged");

        const Filters none;
        QTest::newRow("search all, hidden virtual left out") << "search" << "" << none
            << QStringList{ "org.tool", "org.docs", "Org.Extra" } << QString();
        // The pattern is a regular expression, hence the escaped dot, and is compared without
        // regard to case.
        QTest::newRow("search ignores case") << "search" << "ORG\\.T" << none << QStringList{ "org.tool" }
                                             << QString();
        // Only org.tool has a Description. The empty pattern would match any text, but a component
        // without the value has nothing to match and is left out.
        QTest::newRow("filter on a missing value excludes, even with an empty pattern")
            << "search" << "" << Filters{ { "Description", "" } }
            << QStringList{ "org.tool" } << QString();
        // Filters are joined by "and", and they ignore case too: "TOOL" is found in "The tool" and
        // "t" in "Tool".
        QTest::newRow("two filters both match")
            << "search" << "" << Filters{ { "Description", "TOOL" }, { "DisplayName", "t" } }
            << QStringList{ "org.tool" } << QString();
        QTest::newRow("two filters, one misses")
            << "search" << "" << Filters{ { "Description", "tool" }, { "DisplayName", "x" } }
            << QStringList() << "No matching packages found.";
        // A lone bracket is not a valid regular expression. It is treated as a search without
        // matches, not as an error of its own.
        QTest::newRow("invalid search pattern") << "search" << "(" << none << QStringList()
                                                << "No matching packages found.";
        // Two packages are installed, org.docs and org.base, and the pattern picks the first.
        QTest::newRow("list matches installed") << "list" << "DOC" << none << QStringList{ "org.docs" }
                                                << QString();
        QTest::newRow("list with invalid pattern") << "list" << "[" << none << QStringList()
                                                   << QString();
        QTest::newRow("alias search") << "alias" << "bund" << none << QStringList{ "Name: bundle" }
                                      << QString();
        QTest::newRow("no alias matches") << "alias" << "nothing" << none << QStringList()
                                          << "No matching package aliases found.";
    }

    // The listing goes to standard output; the document's root tells the
    // printer, and nothing else is printed there.
    void listing()
    {
        QFETCH(QString, command);
        QFETCH(QString, pattern);
        QFETCH(Filters, filters);
        QFETCH(QStringList, printed);
        QFETCH(QString, logged);

        RepositoryCore fixture({ "<Name>org.tool</Name><DisplayName>Tool</DisplayName>"
                                 "<Description>The tool</Description>",
            "<Name>org.docs</Name><DisplayName>Docs</DisplayName>",
            "<Name>Org.Extra</Name>",
            "<Name>org.hidden</Name><Virtual>true</Virtual>" });
        QVERIFY(fixture.isValid());
        // org.base is installed but offered by no repository, so the "list" rows can tell the
        // local record from the catalogue.
        QVERIFY(fixture.recordInstalled({ { "org.docs", {} }, { "org.base", {} } }));
        PackageManagerCore *core = fixture.core();
        QTemporaryDir aliasDir;
        const QString aliasFile = aliasDir.filePath(QStringLiteral("aliases.xml"));
        // The second alias is virtual and must not show up in any alias listing.
        QVERIFY(KarvoTest::writeFile(aliasFile, "<Aliases><Alias><Name>bundle</Name><Version>1.0</Version>"
                                                "<RequiredComponents>org.tool</RequiredComponents></Alias>"
                                                "<Alias><Name>hidden</Name><Virtual>true</Virtual>"
                                                "</Alias></Aliases>"));
        core->addAliasSource(AliasSource(AliasSource::SourceFileFormat::Xml, aliasFile, -1));

        LogCapture log;
        // Started after the setup, so that the output read below comes from the command.
        ConsoleRedirect console("");
        bool result = true;
        if (command == QLatin1String("search")) {
            result = core->listAvailablePackages(pattern, filters);
        } else if (command == QLatin1String("alias")) {
            result = core->listAvailableAliases(pattern);
        } else {
            // This listing returns nothing, so result stays true and is not looked at for "list".
            core->setPackageManager();
            core->listInstalledPackages(pattern);
        }
        // Each of the listing commands leaves the core in viewer mode, even "list", which was
        // switched to the package manager just before.
        QVERIFY(core->isPackageViewer());
        const QString output = console.output();

        if (command == QLatin1String("search")) {
            QCOMPARE(result, !printed.isEmpty());
            // The space after "<package" matters: it counts the package elements without also
            // matching a longer element name.
            QCOMPARE(output.count(QLatin1String("<package ")), printed.size());
            // A search without a match prints no document at all, not an empty one.
            QCOMPARE(output.contains(QLatin1String("<availablepackages")), !printed.isEmpty());
        } else if (command == QLatin1String("alias")) {
            // Aliases are printed in their own form, without the root element used for packages.
            QCOMPARE(result, !printed.isEmpty());
            QVERIFY2(!output.contains(QLatin1String("<availablepackages")), qPrintable(output));
            QVERIFY2(!output.contains(QLatin1String("hidden")), qPrintable(output));
        } else {
            // Unlike a search, the list of installed packages prints its root element even when no
            // package matches, as in the row with the invalid pattern.
            QVERIFY2(output.contains(QLatin1String("localpackages")), qPrintable(output));
            QCOMPARE(output.count(QLatin1String("<package ")), printed.size());
        }
        for (const QString &name : std::as_const(printed))
            QVERIFY2(output.contains(name), qPrintable(output));
        if (!logged.isEmpty())
            QVERIFY2(logLines(log).contains(logged), qPrintable(logLines(log).join(QLatin1Char('\n'))));
    }

    // Known remote packages are searched again without a fetch.
    void searchKnownPackages()
    {
        RepositoryCore fixture({ "<Name>org.tool</Name>" });
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        {
            // The inner scope ends the first redirection, so the second one holds the output of
            // the second search alone.
            ConsoleRedirect console("");
            QVERIFY(core->listAvailablePackages(QString()));
        }
        // With the repository gone another fetch could only fail, so a successful search shows
        // that the packages already loaded were used.
        QVERIFY(QDir(fixture.repository()).removeRecursively());
        ConsoleRedirect console("");
        QVERIFY(core->listAvailablePackages(QStringLiteral("tool")));
        QVERIFY(console.output().contains(QLatin1String("name=\"org.tool\"")));
    }

    void checkUpdates_data()
    {
        // Added to the catalogue entry of org.tool, which is also recorded as installed. The empty
        // entry names no version, and the versions the helpers then use offer no update.
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("logged");

        QTest::newRow("an update") << QByteArray("<Version>2.0</Version>") << int(PackageManagerCore::Success)
                                   << QString();
        QTest::newRow("nothing to update") << QByteArray() << int(PackageManagerCore::Success)
                                           << "There are currently no updates available.";
        QTest::newRow("meta archive cannot be fetched") << MissingMetaArchive
                                                        << int(PackageManagerCore::Failure) << QString();
    }

    void checkUpdates()
    {
        QFETCH(QByteArray, entry);
        QFETCH(int, status);
        QFETCH(QString, logged);

        RepositoryCore fixture({ "<Name>org.tool</Name>" + entry });
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.recordInstalled({ { "org.tool", {} } }));
        PackageManagerCore *core = fixture.core();
        core->setPackageManager();

        LogCapture log;
        ConsoleRedirect console("");
        QCOMPARE(int(core->searchAvailableUpdates()), status);
        // The search itself switches the core from package manager to updater.
        QVERIFY(core->isUpdater());
        // Each status has its own sign: a failure logs its error text once, no updates gives
        // exactly one warning, and found updates are printed to standard output as elements.
        const QStringList warnings = log.texts(QtWarningMsg, InstallLog);
        // A failure is said once, as its text.
        if (status == PackageManagerCore::Failure)
            QVERIFY2(warnings.count(core->error()) == 1, qPrintable(warnings.join(QLatin1Char('\n'))));
        else if (!logged.isEmpty())
            QCOMPARE(warnings, QStringList{ logged });
        else
            QVERIFY2(console.output().contains(QLatin1String("<update ")), qPrintable(console.output()));
    }

    void commands_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<QByteArray>>("entries"); // none: the catalogue is missing
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("names");
        // The status the command returns. Canceled stands for "nothing to do", Failure for a
        // request that could not be carried out.
        QTest::addColumn<int>("returned");
        // A whole line to be found in the log. Empty means that the core's own error text must be
        // set and logged instead.
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("statusAfter"); // -1: the returned one; refusals keep the fetch's

        const QList<QByteArray> tool{ "<Name>org.tool</Name><Default>true</Default>" };
        const QList<QByteArray> toolAndDocs = tool + QList<QByteArray>{ "<Name>org.docs</Name>" };
        // The status of a core that has not run anything yet; a command refused at the very start
        // leaves it like that.
        const int unchanged = int(PackageManagerCore::Unfinished);
        const int same = -1;

        // Naming org.docs twice changes nothing. The command returns Canceled before any run
        // starts, so the core itself still says Unfinished.
        QTest::newRow("install, all named installed") << "packagemanager" << toolAndDocs
            << QStringList{ "org.tool", "org.docs" } << "install" << QStringList{ "org.docs", "org.tool", "org.docs" }
            << int(PackageManagerCore::Canceled) << "Components already installed." << unchanged;
        // Named installs log this text without a full stop, the default install below with one.
        // Whole lines are compared, so the difference matters.
        QTest::newRow("install named") << "installer" << toolAndDocs << QStringList() << "install"
            << QStringList{ "org.docs" } << int(PackageManagerCore::Success)
            << "Components installed successfully" << same;
        // Nothing could be selected because the name is unknown, which is a failure and not a case
        // of nothing to do.
        QTest::newRow("install, an unknown name") << "installer" << tool << QStringList() << "install"
            << QStringList{ "x" } << int(PackageManagerCore::Failure)
            << "No components available with the current selection." << same;
        // Both sentences form one log entry with a line break inside, so they must be matched
        // together.
        QTest::newRow("install, a refused name") << "installer"
            << QList<QByteArray>{ "<Name>org.virtual</Name><Virtual>true</Virtual>" } << QStringList()
            << "install" << QStringList{ "org.virtual" } << int(PackageManagerCore::Failure)
            << "Cannot install org.virtual. Component is virtual.\nNo components available with the current selection."
            << same;
        QTest::newRow("install, a failed fetch") << "installer"
            << QList<QByteArray>{ "<Name>org.tool</Name>" + MissingMetaArchive } << QStringList()
            << "install" << QStringList{ "org.tool" } << int(PackageManagerCore::Failure) << "" << same;
        // The size is close to 10^18 bytes, about an exabyte, far more than a test machine has
        // free. commands() also checks that the core's error then gives the space message.
        QTest::newRow("install, too little space") << "installer"
            << QList<QByteArray>{ "<Name>org.huge</Name><UncompressedSize>999999999999999999</UncompressedSize>" }
            << QStringList() << "install" << QStringList{ "org.huge" } << int(PackageManagerCore::Failure)
            << "Installation aborted." << same;
        // The catalogue can be read, but org.tool depends on a package it does not offer, so the
        // install fails with an error text.
        QTest::newRow("install, a dependency missing from the fetch") << "installer"
            << QList<QByteArray>{ "<Name>org.tool</Name><Dependencies>org.missing</Dependencies>" }
            << QStringList() << "install" << QStringList{ "org.tool" } << int(PackageManagerCore::Failure)
            << "" << same;
        QTest::newRow("default install") << "installer" << toolAndDocs << QStringList() << "default"
            << QStringList() << int(PackageManagerCore::Success) << "Components installed successfully." << same;
        // A readable repository without default components is nothing to do, so Canceled. The row
        // with the missing catalogue must fail instead.
        QTest::newRow("default install, nothing by default") << "installer"
            << QList<QByteArray>{ "<Name>org.docs</Name>" } << QStringList() << "default" << QStringList()
            << int(PackageManagerCore::Canceled) << "No components available for default installation." << same;
        QTest::newRow("default install, a failed fetch") << "installer"
            << QList<QByteArray>{ "<Name>org.tool</Name><Default>true</Default>" + MissingMetaArchive }
            << QStringList() << "default" << QStringList() << int(PackageManagerCore::Failure) << "" << same;
        // What a repository that cannot be read offers is unknown.
        QTest::newRow("default install, the catalogue missing") << "installer" << QList<QByteArray>()
            << QStringList() << "default" << QStringList() << int(PackageManagerCore::Failure) << "" << same;
        QTest::newRow("install, the catalogue missing") << "installer" << QList<QByteArray>()
            << QStringList() << "install" << QStringList{ "org.tool" } << int(PackageManagerCore::Failure) << ""
            << same;
        QTest::newRow("update, the catalogue missing") << "packagemanager" << QList<QByteArray>()
            << QStringList{ "org.tool" } << "update" << QStringList() << int(PackageManagerCore::Failure) << ""
            << same;
        // org.tool has an update, but only org.docs was named and that has none. The command
        // returns Canceled while the core keeps the Success of the fetch, so the two statuses
        // differ.
        QTest::newRow("update, no named update") << "packagemanager"
            << QList<QByteArray>{ "<Name>org.tool</Name><Version>2.0</Version>", "<Name>org.docs</Name>" }
            << QStringList{ "org.tool", "org.docs" } << "update" << QStringList{ "org.docs" }
            << int(PackageManagerCore::Canceled) << "No updates available for selected components."
            << int(PackageManagerCore::Success);
        // Compare with the next row: a name that is not installed is a mistake and fails, while an
        // installed one that no repository offers is nothing to do.
        QTest::newRow("update, unknown names") << "packagemanager" << toolAndDocs
            << QStringList{ "org.tool", "org.docs" } << "update" << QStringList{ "x" }
            << int(PackageManagerCore::Failure) << "Cannot update component x. Component is not installed." << same;
        QTest::newRow("update, installed names no repository offers") << "packagemanager" << tool
            << QStringList{ "org.tool", "org.docs" } << "update" << QStringList{ "org.docs" }
            << int(PackageManagerCore::Canceled)
            << "No components available for update with the current selection." << same;
        QTest::newRow("update, nothing to update") << "packagemanager" << toolAndDocs
            << QStringList{ "org.tool", "org.docs" } << "update" << QStringList()
            << int(PackageManagerCore::Canceled) << "No updates available." << same;
        // Both packages have updates and only one is named.
        QTest::newRow("update named") << "packagemanager"
            << QList<QByteArray>{ "<Name>org.tool</Name><Version>2.0</Version>",
                   "<Name>org.docs</Name><Version>2.0</Version>" }
            << QStringList{ "org.tool", "org.docs" } << "update" << QStringList{ "org.docs" }
            << int(PackageManagerCore::Success) << "Components updated successfully." << same;
        QTest::newRow("update, a failed fetch") << "packagemanager"
            << QList<QByteArray>{ "<Name>org.tool</Name>" + MissingMetaArchive } << QStringList{ "org.tool" }
            << "update" << QStringList() << int(PackageManagerCore::Failure) << "" << same;
        QTest::newRow("remove named") << "packagemanager" << toolAndDocs << QStringList{ "org.tool", "org.docs" }
            << "remove" << QStringList{ "org.docs" } << int(PackageManagerCore::Success)
            << "Components uninstalled successfully" << same;
        // An update without names means all updates, but a removal without names is refused, so
        // that nothing is removed by leaving the names out.
        QTest::newRow("remove without names") << "packagemanager" << tool << QStringList{ "org.tool" }
            << "remove" << QStringList() << int(PackageManagerCore::Failure)
            << "No components selected for uninstallation." << same;
        QTest::newRow("remove, unknown names") << "packagemanager" << tool << QStringList{ "org.tool" }
            << "remove" << QStringList{ "x" } << int(PackageManagerCore::Failure)
            << "Cannot uninstall component x. Component not found in install tree." << same;
    }

    // Runs that need no question: the confirmation is given. An empty log
    // line stands for the failed fetch's own error text.
    void commands()
    {
        QFETCH(QString, mode);
        QFETCH(QList<QByteArray>, entries);
        QFETCH(QStringList, installed);
        QFETCH(QString, command);
        QFETCH(QStringList, names);
        QFETCH(int, returned);
        QFETCH(QString, logged);
        QFETCH(int, statusAfter);

        RepositoryCore fixture(entries);
        QVERIFY(fixture.isValid());
        // The fixture has written a catalogue without entries. Deleting it turns "offers nothing"
        // into "cannot be read", which is what these rows need.
        if (entries.isEmpty())
            QVERIFY(QFile::remove(fixture.repository() + QLatin1String("/Updates.xml")));
        QHash<QString, QStringList> records;
        for (const QString &name : std::as_const(installed))
            records.insert(name, {});
        // With no installed names the record is not written at all, as for a first install.
        QVERIFY(records.isEmpty() || fixture.recordInstalled(records));
        PackageManagerCore *core = fixture.core();
        // The mode and the confirmation must be in place before the command: the mode decides what
        // it may do, and nobody is there to answer a question.
        KarvoTest::switchMode(core, mode);
        core->setAutoConfirmCommand();

        LogCapture log;
        PackageManagerCore::Status status = PackageManagerCore::Unfinished;
        if (command == QLatin1String("install"))
            status = core->installSelectedComponentsSilently(names);
        else if (command == QLatin1String("default"))
            status = core->installDefaultComponentsSilently();
        else if (command == QLatin1String("update"))
            status = core->updateComponentsSilently(names);
        else
            status = core->uninstallComponentsSilently(names);

        const QStringList lines = logLines(log);
        QCOMPARE(int(status), returned);
        // Normally the core keeps the status it returned. Only rows with a statusAfter of their
        // own expect another.
        QCOMPARE(int(core->status()), statusAfter == -1 ? returned : statusAfter);
        // Without an expected line the row checks two things: an error text exists, and it reached
        // the log as a whole line.
        if (logged.isEmpty()) {
            QVERIFY(!core->error().isEmpty());
            QVERIFY2(lines.contains(core->error()), qPrintable(lines.join(QLatin1Char('\n'))));
        } else {
            QVERIFY2(lines.contains(logged), qPrintable(lines.join(QLatin1Char('\n'))));
        }
        // Only the row with too little space logs this line.
        if (lines.contains(QLatin1String("Installation aborted.")))
            QCOMPARE(core->error(), core->availableSpaceMessage());
        if (status == PackageManagerCore::Success) {
            // A command that reports success must leave a readable record with at least one
            // package. This holds after "remove named" as well, since org.tool stays when org.docs
            // goes.
            ZvUpdater::LocalPackageHub hub;
            hub.setFileName(fixture.targetDir() + QLatin1String("/components.xml"));
            QVERIFY(hub.isValid());
            QVERIFY(hub.packageInfoCount() > 0);
        }
    }

    void essentialUpdate_data()
    {
        QTest::addColumn<QByteArray>("toolValues");
        // The check states of org.tool and org.docs after the command was given the name org.docs
        // alone.
        QTest::addColumn<Qt::CheckState>("toolState");
        QTest::addColumn<Qt::CheckState>("docsState");

        QTest::newRow("names apply") << QByteArray() << Qt::Unchecked << Qt::Checked;
        // An essential update of org.tool wins over the names: org.tool is checked and org.docs,
        // though named, is not.
        QTest::newRow("essential update ignores names") << QByteArray("<Essential>true</Essential>")
                                                        << Qt::Checked << Qt::Unchecked;
        QTest::newRow("forced update ignores names") << QByteArray("<ForcedUpdate>true</ForcedUpdate>")
                                                     << Qt::Checked << Qt::Unchecked;
    }

    // Only the selection is looked at: the names given pick the updates
    // unless an essential one is pending, which runs alone as it was built.
    void essentialUpdate()
    {
        QFETCH(QByteArray, toolValues);
        QFETCH(Qt::CheckState, toolState);
        QFETCH(Qt::CheckState, docsState);

        RepositoryCore fixture({ "<Name>org.tool</Name><Version>2.0</Version>" + toolValues,
            "<Name>org.docs</Name><Version>2.0</Version>" });
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.recordInstalled({ { "org.tool", {} }, { "org.docs", {} } }));
        PackageManagerCore *core = fixture.core();
        core->setPackageManager();
        core->setAutoConfirmCommand();

        LogCapture log;
        // The status is not taken from the return value here but asked of the core below, after
        // the selection has been looked at.
        core->updateComponentsSilently({ QStringLiteral("org.docs") });
        QVERIFY(core->isUpdater());
        const QList<Karvo::Component *> updates = core->components(PackageManagerCore::RootItems);
        // Both updates stay in the tree. Which of them ran shows only in their check states.
        QCOMPARE(KarvoTest::componentNames(updates).size(), 2);
        QCOMPARE(core->componentByName(QStringLiteral("org.tool"))->checkState(), toolState);
        QCOMPARE(core->componentByName(QStringLiteral("org.docs"))->checkState(), docsState);
        QVERIFY(core->finishedWithSuccess());
        // The closing message depends on the kind of run: after an essential update the user is
        // told to restart for the remaining ones.
        const QString done = toolValues.isEmpty() ? QStringLiteral("Components updated successfully.")
            : QStringLiteral("Essential components updated successfully. Please restart maintenancetool "
                             "to update other components.");
        QVERIFY2(logLines(log).contains(done), qPrintable(logLines(log).join(QLatin1Char('\n'))));
    }

    void checkComponentsForInstallation_data()
    {
        // Components separated by semicolons, each a name followed by words: "installed",
        // "parent=" with a name, or a value to set. "v Virtual=true; v.c parent=v" is a virtual
        // component with one child.
        QTest::addColumn<QString>("components");
        QTest::addColumn<QString>("aliases"); // name followed by "unstable", "virtual" or nothing
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("message");
        // The components marked for installation after the call. A refused request can still leave
        // some marked, so callers have to go by the result and not by the marks.
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<bool>("unstableAlias");
        QTest::addColumn<int>("status"); // -1: left as it was

        // Nothing selected is nothing to do only when all is installed.
        const int failed = PackageManagerCore::Failure;
        const int nothingToDo = PackageManagerCore::Canceled;

        // One name that cannot be selected refuses the others too.
        QTest::newRow("an unknown name before an installable one") << "a" << "" << QStringList{ "x", "a" }
            << false << "Cannot install x. Component not found.\n" << QStringList{ "a" } << false << failed;
        // The valid name "a" is marked although the virtual "v" makes the whole request fail.
        QTest::newRow("virtual") << "v Virtual=true; a" << "" << QStringList{ "v", "a" } << false
            << "Cannot install v. Component is virtual.\n" << QStringList{ "a" } << false << failed;
        // The refusal is reported before the note on the installed component, though the names
        // were given the other way round. One refused name is also enough to turn nothing to do
        // into a failure.
        QTest::newRow("an installed name after a refused one") << "a installed; v Virtual=true" << ""
            << QStringList{ "a", "v" } << false
            << "Cannot install v. Component is virtual.\nComponent a already installed\n" << QStringList()
            << false << failed;
        // Being virtual extends to descendants: v.c is not virtual itself, but its parent is.
        QTest::newRow("descendant of a virtual component") << "v Virtual=true; v.c parent=v" << ""
            << QStringList{ "v.c" } << false
            << "Cannot install v.c. Component is a descendant of a virtual component v.\n" << QStringList()
            << false << failed;
        // The single name is installed already, so the result is false but the status is Canceled,
        // not Failure.
        QTest::newRow("installed") << "a installed" << "" << QStringList{ "a" } << false
            << "Component a already installed\n" << QStringList() << false << nothingToDo;
        QTest::newRow("automatic dependency") << "a AutoDependOn=b; b" << "" << QStringList{ "a" } << false
            << "Cannot install component a. Component is installed only as automatic dependency to b.\n"
            << QStringList() << false << failed;
        // A component that cannot be checked but has children only groups them, so the message
        // points to the subcomponents.
        QTest::newRow("not checkable") << "a Checkable=false; a.b parent=a" << "" << QStringList{ "a" }
            << false
            << "Cannot install component a. Component is not checkable, meaning you have to select one of "
               "the subcomponents.\n"
            << QStringList() << false << failed;
        // An unstable alias ends the check at once: "a" is not marked and the unknown "x" is not
        // reported, though both follow in the list.
        QTest::newRow("unstable alias first") << "a" << "u unstable" << QStringList{ "u", "a", "x" } << false
            << "Cannot select alias u. There was a problem loading this alias, so it is marked unstable "
               "and cannot be selected.\n"
            << QStringList() << true << failed;
        QTest::newRow("virtual alias") << "a" << "w virtual" << QStringList{ "w" } << false
            << "Cannot select w. Alias is marked virtual, meaning it cannot be selected manually.\n"
            << QStringList() << false << failed;
        // The alias is selected, but its components are not marked at this point, so the list of
        // checked components stays empty. The status is left alone.
        QTest::newRow("alias") << "a" << "al" << QStringList{ "al" } << true << "" << QStringList() << false << -1;
    }

    void checkComponentsForInstallation()
    {
        QFETCH(QString, components);
        QFETCH(QString, aliases);
        QFETCH(QStringList, names);
        QFETCH(bool, result);
        QFETCH(QString, message);
        QFETCH(QStringList, checked);
        QFETCH(bool, unstableAlias);
        QFETCH(int, status);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        const ComponentSet set(fixture, components);
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core);
        // An empty text gives an empty list, so rows without an alias skip the block below.
        // Otherwise the first word is the name and the rest are flags.
        const QStringList words = aliases.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty()) {
            auto *alias = new ComponentAlias(core);
            alias->setValue(QStringLiteral("Name"), words.first());
            if (words.contains(QLatin1String("virtual")))
                alias->setValue(QStringLiteral("Virtual"), QStringLiteral("true"));
            if (words.contains(QLatin1String("unstable")))
                alias->setUnstable(ComponentAlias::ReferenceToUnstable, QStringLiteral("broken"));
            // Placed directly in the map used for the lookup, without an alias file. This way an
            // alias can be unstable without a source that really breaks it.
            d->aliasesByName.insert(alias->name(), alias);
        }

        QString error;
        bool unstableAliasFound = false;
        // The last two of the names, text and flag arguments are written by the call: the text
        // collects the reasons, and the flag tells an unstable alias from other refusals.
        QCOMPARE(core->checkComponentsForInstallation(names, error, unstableAliasFound, false), result);
        QCOMPARE(error, message);
        QCOMPARE(unstableAliasFound, unstableAlias);
        QCOMPARE(KarvoTest::componentNames(core->componentsMarkedForInstallation()), checked);
        // For -1 the row does not fix the exact status, only that neither a cancel nor a failure
        // was set.
        if (status != -1) {
            QCOMPARE(int(core->status()), status);
        } else {
            QVERIFY(core->status() != PackageManagerCore::Canceled);
            QVERIFY(core->status() != PackageManagerCore::Failure);
        }
        // A single word is an alias without flags, the one kind that can be selected.
        if (words.size() == 1)
            QVERIFY(d->aliasesByName.value(words.first())->isSelected());
    }

    void uninstallable_data()
    {
        QTest::addColumn<QString>("components");
        QTest::addColumn<QString>("name");
        // Empty when the component can be removed; otherwise the one warning expected.
        QTest::addColumn<QString>("warning");

        QTest::newRow("removable") << "a installed; a.b parent=a installed" << "a" << QString();
        // Removing a component takes its descendants along, so a forced child blocks the parent.
        // The warning names the child, not the component asked for.
        QTest::newRow("a forced child keeps its parent")
            << "a installed; a.b parent=a installed ForcedInstallation=true" << "a"
            << "Cannot uninstall ForcedInstallation component a.b";
        // The warning shows the AutoDependOn value as it was given, here "b,c". Both triggers are
        // still installed.
        QTest::newRow("automatic dependency") << "a installed AutoDependOn=b,c; b installed; c installed"
            << "a" << "Cannot uninstall component a because it is added as auto dependency to b,c";
        QTest::newRow("hidden virtual") << "v installed Virtual=true" << "v"
                                        << "Cannot uninstall virtual component v";
    }

    void uninstallable()
    {
        QFETCH(QString, components);
        QFETCH(QString, name);
        QFETCH(QString, warning);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        const ComponentSet set(fixture, components, QStringLiteral("packagemanager"));
        LogCapture log;
        QCOMPARE(fixture.core()->componentUninstallableFromCommandLine(name), warning.isEmpty());
        // The whole list is compared: a refusal gives exactly one warning, and a removable
        // component gives none.
        QCOMPARE(log.texts(QtWarningMsg, InstallLog), warning.isEmpty() ? QStringList() : QStringList{ warning });
    }

    // A recorded chain c, c.c, c.c.c … 30 deep: each component is checked
    // once, descendants before their ancestors, and the first one that
    // cannot go is named.
    void removeDeepChain_data()
    {
        // The depth of the one component that cannot be removed. Depths start at 1, so 0 means
        // that none is forced.
        QTest::addColumn<int>("forced");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("warning");

        const QString forced = QStringLiteral("Cannot uninstall ForcedInstallation component ");
        QTest::newRow("removable") << 0 << int(PackageManagerCore::Success) << QString();
        QTest::newRow("forced at the bottom") << 30 << int(PackageManagerCore::Failure)
                                              << forced + chainName(30);
        // The components at depths 16 to 30 lie below the forced one and could go, so the one at
        // 15 is the first to refuse and the one named.
        QTest::newRow("forced in the middle") << 15 << int(PackageManagerCore::Failure)
                                              << forced + chainName(15);
    }

    void removeDeepChain()
    {
        QFETCH(int, forced);
        QFETCH(int, status);
        QFETCH(QString, warning);

        CoreFixture fixture;
        QVERIFY(fixture.isValid());
        // The record is written by hand because one chosen component needs flags that differ from
        // the others.
        ZvUpdater::LocalPackageHub hub;
        hub.setFileName(fixture.targetDir() + QLatin1String("/components.xml"));
        hub.setApplicationName(QStringLiteral("Product"));
        hub.setApplicationVersion(QStringLiteral("1.0"));
        for (int depth = 1; depth <= 30; ++depth) {
            // The two comparisons give the component at the chosen depth the opposite flags of the
            // rest. With forced at 0 all thirty are alike.
            hub.addPackage(chainName(depth), QStringLiteral("1.0"), chainName(depth), {}, QString(), 0, {},
                {}, depth == forced, false, 0, QString(), depth != forced, false, QString());
        }
        // The record has to be on disk before the command runs, since that is how the core learns
        // of the chain.
        QVERIFY(hub.writeToDisk());
        PackageManagerCore *core = fixture.core();
        // A plain CoreFixture is used here, so the writing has to be turned off in the test
        // itself.
        core->disableWriteMaintenanceTool();
        core->setPackageManager();
        core->setAutoConfirmCommand();

        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        // Only the top of the chain is named; the other 29 components follow as its descendants.
        QCOMPARE(int(core->uninstallComponentsSilently({ QStringLiteral("c") })), status);
        // The limit catches repeated checking. If each level examined the part below it twice, the
        // work would double with each level and reach 2^30, about a billion checks, at depth 30.
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
        // A refusal leaves the name, and the command says so.
        const QStringList warnings = warning.isEmpty() ? QStringList()
            : QStringList{ warning, QStringLiteral("Components not uninstalled: c.") };
        // The order counts: first the reason, then the summary naming what was asked for.
        QCOMPARE(log.texts(QtWarningMsg, InstallLog), warnings);
        if (warning.isEmpty())
            QVERIFY(logLines(log).contains(QStringLiteral("Components uninstalled successfully")));
    }

    void installAlias_data()
    {
        // The component the alias "bundle" requires. The repository offers org.tool alone, so
        // org.missing makes the alias unstable.
        QTest::addColumn<QByteArray>("required");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<bool>("installed");

        QTest::newRow("an alias installs its components") << QByteArray("org.tool")
            << int(PackageManagerCore::Success) << QStringList{ "Components installed successfully" } << true;
        // No category is left to search: the names are checked once more
        // without a second fetch.
        QTest::newRow("an unstable alias, no category to search") << QByteArray("org.missing")
            << int(PackageManagerCore::Failure)
            << QStringList{ "Cannot select alias bundle. There was a problem loading this alias, so it is marked "
                   "unstable and cannot be selected.\nNo components available with the current selection." }
            << false;
    }

    void installAlias()
    {
        QFETCH(QByteArray, required);
        QFETCH(int, status);
        QFETCH(QStringList, logged);
        QFETCH(bool, installed);

        RepositoryCore fixture({ "<Name>org.tool</Name>" });
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        QTemporaryDir aliasDir;
        const QString aliasFile = aliasDir.filePath(QStringLiteral("aliases.xml"));
        // Unlike in checkComponentsForInstallation(), the alias comes from a real file, so loading
        // it and finding it unstable are tested too.
        QVERIFY(KarvoTest::writeFile(aliasFile, "<Aliases><Alias><Name>bundle</Name><RequiredComponents>"
            + required + "</RequiredComponents></Alias></Aliases>"));
        core->addAliasSource(AliasSource(AliasSource::SourceFileFormat::Xml, aliasFile, -1));
        core->setAutoConfirmCommand();

        LogCapture log;
        QCOMPARE(int(core->installSelectedComponentsSilently({ QStringLiteral("bundle") })), status);
        const QStringList lines = logLines(log);
        // Exactly once: since the names are checked a second time, a message logged by both passes
        // would be found twice.
        for (const QString &line : std::as_const(logged))
            QVERIFY2(lines.count(line) == 1, qPrintable(lines.join(QLatin1Char('\n'))));
        // This message would announce another fetch, which must not happen when there is no
        // category to search.
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QLatin1String("Searching from additional repositories")));
        // The record appears in the target folder only if something was installed, so a refused
        // alias must leave none.
        QCOMPARE(QFile::exists(fixture.targetDir() + QLatin1String("/components.xml")), installed);
    }

    // The offline installer is built from the named components; the road's
    // last line names it.
    void createOfflineInstaller()
    {
        RepositoryCore fixture({ "<Name>org.tool</Name>" });
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        QTemporaryDir work;
        // A file of 4096 equal bytes serves as the base binary, so the test needs no real
        // installer.
        QVERIFY(KarvoTest::writeFile(work.filePath(QStringLiteral("template")), QByteArray(4096, 't')));
        core->setOfflineBaseBinary(work.filePath(QStringLiteral("template")));
        core->setValue(QStringLiteral("OfflineBinaryName"), QStringLiteral("Offline"));
        core->setAutoConfirmCommand();

        LogCapture log;
        QCOMPARE(core->createOfflineInstaller({ QStringLiteral("org.tool") }, PackageManagerCore::NotHybrid),
            PackageManagerCore::Success);
        QVERIFY(core->isOfflineGenerator());
        QVERIFY(!core->isHybridInstaller());
        const QStringList lines = logLines(log);
        // The path is logged through the debug stream, so the expected text goes through quoted()
        // to get the same quotes and escapes.
        QVERIFY2(lines.contains(QLatin1String("Created installer to: ") + quoted(core->offlineBinaryName())),
            qPrintable(lines.join(QLatin1Char('\n'))));
        // The template was written as a plain data file; the finished installer has to be
        // executable.
        QVERIFY(QFileInfo(core->offlineBinaryName()).isExecutable());
        // The named components go into the installer and are not installed, so the message of an
        // install must not appear.
        QVERIFY(!lines.contains(QLatin1String("Components installed successfully")));
    }

    // An update that could not store its maintenance tool fails before it
    // changes anything, naming the file in the way.
    void failedToolWrite()
    {
        RepositoryCore fixture({ "<Name>org.tool</Name><Version>2.0</Version>" });
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.recordInstalled({ { "org.tool", {} } }));
        PackageManagerCore *core = fixture.core();
        core->setPackageManager();
        core->setAutoConfirmCommand();
        // The fixture has turned the writing off. Without this line the obstacle below would not
        // matter and the update would succeed.
        core->disableWriteMaintenanceTool(false);
        // Creates a folder with the name of the tool's data file. The folder inside keeps it from
        // being empty, so it cannot simply be removed or replaced by a file.
        QVERIFY(QDir().mkpath(fixture.targetDir() + QLatin1String("/maintenancetool.dat/taken")));

        LogCapture log;
        QCOMPARE(core->updateComponentsSilently({}), PackageManagerCore::Failure);
        const QStringList lines = logLines(log);
        const QString inTheWay = QStringLiteral("Cannot write the maintenance tool: \"%1/maintenancetool.dat\" "
            "is not a regular file.").arg(fixture.targetDir());
        // Looks for the text within the lines, so other words may surround it, but exactly one
        // line may contain it.
        QVERIFY2(lines.filter(inTheWay).size() == 1, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(!lines.contains(QStringLiteral("Components updated successfully.")));
    }

    // A cache that was never set up cannot be cleared; after a fetch it can.
    void clearLocalCache()
    {
        RepositoryCore fixture({ "<Name>org.tool</Name>" });
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        // The earlier text shows that a failing call replaces what the variable held.
        QString error = QStringLiteral("old text");
        QVERIFY(!core->clearLocalCache(&error));
        QCOMPARE(error, QStringLiteral("Cannot clear invalidated cache."));
        // The error text is optional; without it the returned value alone tells the outcome.
        QVERIFY(!core->clearLocalCache());

        // The fetch sets up the cache, which makes the next clearing possible.
        QVERIFY(core->fetchRemotePackagesTree());
        const QString manifest = core->settings().localCachePath() + QLatin1String("/manifest.json");
        QVERIFY(QFile::exists(manifest));
        QVERIFY(core->clearLocalCache(&error));
        // The text is still the one from the failed call: success does not touch it. Callers must
        // therefore go by the returned value and not by an empty text.
        QCOMPARE(error, QStringLiteral("Cannot clear invalidated cache."));
        QVERIFY(!QFile::exists(manifest));
    }
};

KARVO_TEST(tst_HeadlessCommands)

#include "tst_headlesscommands.moc"
