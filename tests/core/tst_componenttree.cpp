/*
 * Tests how a core builds its component tree from repository catalogues and from the records of
 * installed packages. RepositoryFixture writes a catalogue into a temporary folder and points the
 * core's settings at it; a test then records installed packages, chooses the mode and starts the
 * fetch, in that order, because the outcome depends on both. Results are read from the tree, the
 * component values, the core's status and error, the reset signals and the captured log. Most
 * cases are written as short entry texts that writeRepository and recordInstalled turn into XML.
 */
#include "archivefixture.h"
#include "corefixture.h"
#include "fixturefiles.h"
#include "logcapture.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/messageboxhandler.h>
#include <common/repository.h>
#include <components/aliassource.h>
#include <config/settings.h>
#include <core/packagemanagercore_p.h>
#include <updater/job.h>
#include <updater/update.h>
#include <updater/updateinfo.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Karvo::Component;
using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using KarvoTest::CoreFixture;
using KarvoTest::LogCapture;

// A meta archive holding the package's install script; its SHA-1 goes to
// the catalogue.
static QByteArray writeMetaArchive(const QString &dir, const QString &name, const QString &version,
                                   const QByteArray &script)
{
    // Version and file name are joined without a separator: package s at version 1.0 gives
    // s/1.0meta.7z below the repository folder.
    const QString archive = dir + QLatin1Char('/') + name + QLatin1Char('/') + version + QLatin1String("meta.7z");
    QDir().mkpath(QFileInfo(archive).path());
    // writeFixtureArchive reports success with an empty text, so anything else ends here with an
    // empty checksum, which writeRepository takes as failure.
    if (!writeFixtureArchive(archive, { { FixtureEntry::File, name + QLatin1String("/script.qs"), QString(),
                                          script } }).isEmpty()) {
        return QByteArray();
    }
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // The checksum covers the finished archive file, not the script, so it can be taken only after
    // the archive has been written.
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1).toHex();
}

// A repository folder whose catalogue holds one entry per text; an entry is
// "name key=value ...", "TreeName=x" and "TreeName=x!" (moving children);
// "inheritVersionFrom" goes to the version. A package named in scripts gets
// that install script.
static bool writeRepository(const QString &dir, const QStringList &entries,
                            const QHash<QString, QByteArray> &scripts = {})
{
    QByteArray xml = "<Updates><ApplicationName>Product</ApplicationName>"
                     "<ApplicationVersion>1.0</ApplicationVersion>";
    // The first word of an entry is required, since it becomes the package name. Texts go into the
    // XML as they are, so they must not hold characters that need escaping.
    for (const QString &entry : entries) {
        const QStringList words = entry.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Defaults come first and the words of the entry overwrite them: "a Version=2.0" ends up
        // with version 2.0 and release date 2024-01-01.
        QHash<QString, QString> values{ { "Version", "1.0" }, { "ReleaseDate", "2024-01-01" } };
        // The key ends at the first equals sign and the value is all that follows, so a value may
        // contain further equals signs but no spaces.
        for (const QString &word : words.mid(1))
            values.insert(word.section(QLatin1Char('='), 0, 0), word.section(QLatin1Char('='), 1));
        xml += "<PackageUpdate><Name>" + words.first().toUtf8() + "</Name>";
        if (scripts.contains(words.first())) {
            // The archive is named after the version the entry ended up with, so the values must
            // be complete before this call.
            const QByteArray sha1 = writeMetaArchive(dir, words.first(), values.value("Version"),
                                                     scripts.value(words.first()));
            if (sha1.isEmpty())
                return false;
            xml += "<SHA1>" + sha1 + "</SHA1><Script>script.qs</Script>";
        }
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            // This key is no element of its own; it is written as an attribute of Version below.
            if (it.key() == QLatin1String("inheritVersionFrom"))
                continue;
            if (it.key() == QLatin1String("Version")) {
                // The attribute is written for every package and is empty where the entry names no
                // source, so the version text itself applies there.
                xml += "<Version inheritVersionFrom=\"" + values.value("inheritVersionFrom").toUtf8() + "\">"
                    + it.value().toUtf8() + "</Version>";
            } else if (it.key() == QLatin1String("TreeName")) {
                // A trailing exclamation mark is a flag and not part of the name: "x.y!" gives
                // moveChildren="true" and the tree name x.y.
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
    // Without scripts nothing has created the folder yet, and opening a file for writing does not
    // create its directory.
    QDir().mkpath(dir);
    QFile file(dir + QLatin1String("/Updates.xml"));
    // Comparing the byte count also turns a short write into a failure.
    return file.open(QIODevice::WriteOnly) && file.write(xml) == xml.size();
}

// A core over one local repository.
class RepositoryFixture : public CoreFixture
{
public:
    // The unstable setting goes into the configuration text handed to the base class, so it is in
    // place before the core exists. The repository is set afterwards through the core's settings.
    RepositoryFixture(const QStringList &entries, bool allowUnstable = true,
                      const QHash<QString, QByteArray> &scripts = {})
        : CoreFixture(QStringLiteral("<AllowUnstableComponents>%1</AllowUnstableComponents>")
                          .arg(allowUnstable ? QLatin1String("true") : QLatin1String("false")))
    {
        const QString repo = m_dir.filePath(QStringLiteral("repo"));
        // The result is kept rather than reported here, because a constructor has no return value;
        // isValid() passes it on.
        m_written = writeRepository(repo, entries, scripts);
        Karvo::Settings &settings = PackageManagerCorePrivate::get(core())->data.settings();
        // A cache inside the fixture's own folder keeps metadata of one test row from being found
        // by the next.
        settings.setLocalCachePath(m_dir.filePath(QStringLiteral("cache")));
        settings.setDefaultRepositories({ Karvo::Repository(QUrl::fromLocalFile(repo), true) });
    }

    // A test must ask this before fetching, otherwise a catalogue that was not written would look
    // like a wrong tree.
    bool isValid() const { return CoreFixture::isValid() && m_written; }

    // Records installed packages, one per text "name key=value ..." with the
    // record's element names as keys; the version defaults to 1.0.
    bool recordInstalled(const QStringList &records) const
    {
        QByteArray xml = "<Packages><ApplicationName>Product</ApplicationName>"
                         "<ApplicationVersion>1.0</ApplicationVersion>";
        for (const QString &record : records) {
            const QStringList words = record.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // A QMap writes its keys in sorted order: "a LastUpdateDate=2024-01-02" becomes Name
            // a, then LastUpdateDate, then Version 1.0.
            QMap<QString, QString> values{ { "Version", "1.0" } };
            for (const QString &word : words.mid(1))
                values.insert(word.section(QLatin1Char('='), 0, 0), word.section(QLatin1Char('='), 1));
            xml += "<Package><Name>" + words.first().toUtf8() + "</Name>";
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                xml += "<" + it.key().toUtf8() + ">" + it.value().toUtf8() + "</" + it.key().toUtf8() + ">";
            xml += "</Package>";
        }
        xml += "</Packages>";
        // The records belong in the target directory of the core, so this has to run before the
        // fetch that is meant to see them. An empty list still writes a file, one without
        // packages.
        return KarvoTest::writeFile(targetDir() + QLatin1String("/components.xml"), xml);
    }

    // Key of every component (its tree name) to the key of its parent.
    QMap<QString, QString> tree() const
    {
        // The map is keyed by tree name, so a second component under the same key would replace
        // the first. Comparing whole maps also catches components that should not be there.
        QMap<QString, QString> result;
        const QList<Component *> all = core()->components(PackageManagerCore::RootItems
            | PackageManagerCore::DescendantItems);
        for (const Component *component : all) {
            const Component *parent = component->parentComponent();
            // A root gets a null QString, which compares equal to the empty text used in the
            // expected trees.
            result.insert(component->treeName(), parent ? parent->treeName() : QString());
        }
        return result;
    }

private:
    QTemporaryDir m_dir;
    bool m_written = false;
};

using Tree = QMap<QString, QString>;

// Each test builds its own fixture, so trees and settings do not pass from row to row. The message
// box handler's automatic answers and the visibility of virtual components live outside the
// fixture, so a test that changes them has to put them back.
class tst_ComponentTree : public QObject
{
    Q_OBJECT

private slots:
    void registration_data()
    {
        // The unstable column lists components that are kept but marked, by name and not by tree
        // name; the critical column lists the expected critical log texts in order.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("allowUnstable");
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<QStringList>("unstable");
        QTest::addColumn<QStringList>("critical");

        QTest::newRow("chain") << QStringList{ "a", "a.b", "a.b.c" } << true
                               << Tree{ { "a", "" }, { "a.b", "a" }, { "a.b.c", "a.b" } }
                               << QStringList() << QStringList();
        // With a.b absent, a.b.c hangs below the nearest ancestor that exists, here a.
        QTest::newRow("missing parent") << QStringList{ "a", "a.b.c" } << true
                                        << Tree{ { "a", "" }, { "a.b.c", "a" } } << QStringList()
                                        << QStringList();
        // No ancestor exists at any level, so the component becomes a root and keeps its full
        // name.
        QTest::newRow("no ancestor") << QStringList{ "a.b.c" } << true << Tree{ { "a.b.c", "" } }
                                     << QStringList() << QStringList();
        const QString conflict = QStringLiteral("Cannot register component \"p\" with name \"k\" ! "
                                                "Component with identifier \"k\" already exists.");
        // The package named k must keep the key k wherever it stands in the catalogue, so both
        // orders expect the same tree.
        for (bool treeNameFirst : { true, false }) {
            const QStringList entries = treeNameFirst ? QStringList{ "p TreeName=k", "k" }
                                                      : QStringList{ "k", "p TreeName=k" };
            const QByteArray order = treeNameFirst ? "tree name first" : "tree name last";
            // With unstable components allowed, p loses k, falls back to its own name and is
            // marked unstable.
            QTest::newRow("tree name taken, fallback, " + order)
                << entries << true << Tree{ { "k", "" }, { "p", "" } } << QStringList{ "p" }
                << QStringList{ conflict };
            // With unstable components refused there is no fallback: p is left out of the tree,
            // and the same message is logged.
            QTest::newRow("tree name taken, refused, " + order)
                << entries << false << Tree{ { "k", "" } } << QStringList() << QStringList{ conflict };
        }
        // Here p loses k and cannot fall back either, as a already holds the key p through its
        // tree name. The component p is dropped, so nothing is marked unstable, and just the first
        // conflict is logged.
        QTest::newRow("fallback name taken")
            << QStringList{ "a TreeName=p", "p TreeName=k", "k" } << true << Tree{ { "k", "" }, { "p", "" } }
            << QStringList() << QStringList{ conflict };
        // Moving a.b to x.y rewrites the names below it: a.b.c becomes x.y.c and a.b.c.d becomes
        // x.y.c.d. The package a.bc shares the letters but not the dotted path, so it stays below
        // a.
        QTest::newRow("moved with children")
            << QStringList{ "a", "a.b TreeName=x.y!", "a.b.c", "a.b.c.d", "a.bc", "x" } << true
            << Tree{ { "a", "" }, { "x", "" }, { "x.y", "x" }, { "x.y.c", "x.y" },
                     { "x.y.c.d", "x.y.c" }, { "a.bc", "a" } }
            << QStringList() << QStringList();
        // Without the flag a.b.c keeps its name. Its direct parent has left for x.y, so it
        // attaches to a, while x.y is a root because no x exists.
        QTest::newRow("moved alone")
            << QStringList{ "a", "a.b TreeName=x.y", "a.b.c" } << true
            << Tree{ { "a", "" }, { "x.y", "" }, { "a.b.c", "a" } } << QStringList() << QStringList();
        // The move would turn a.b.c into x.c, which a package already owns. It falls back to
        // a.b.c, becomes a root because neither a.b nor a is in the tree, and is marked unstable.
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
        // Capturing starts after the fixture is built, so messages from its setup cannot enter the
        // comparison.
        LogCapture log;
        QVERIFY2(fixture.core()->fetchRemotePackagesTree(), qPrintable(fixture.core()->error()));
        QCOMPARE(fixture.tree(), tree);
        // Names are gathered in tree order and not sorted, so a row with several unstable
        // components would have to list them in that order.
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
        // Higher priorities come first, 10 before 5. The priority text xyz is no number and ranks
        // like a missing one, so B, xyz and n are ordered by display name, where upper case comes
        // first: B, a, n. The expected list shows package names, so the one displayed as a appears
        // as xyz.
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

        // An empty name list asks for no package in particular, so the whole catalogue is
        // accepted.
        QTest::newRow("installer") << "installer" << QStringList() << true
                                   << int(PackageManagerCore::Success) << "" << 1;
        QTest::newRow("known name") << "installer" << QStringList{ "a" } << true
                                    << int(PackageManagerCore::Success) << "" << 1;
        // One known name does not save the call: b and c are missing, so the fetch fails and no
        // finish signal is sent.
        QTest::newRow("unknown name") << "installer" << QStringList{ "a", "b", "c" } << false
                                      << int(PackageManagerCore::NoPackagesFound) << "" << 0;
        // The uninstaller mode is refused with a plain Failure and a fixed text.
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
        // The mode is switched before the spy and the log capture are set up, so they see the
        // fetch alone.
        KarvoTest::switchMode(fixture.core(), mode);
        QSignalSpy finishedSpy(fixture.core(), &PackageManagerCore::finishAllComponentsReset);
        LogCapture log;
        QCOMPARE(fixture.core()->fetchRemotePackagesTree(names), result);
        // The enum is converted because the test data column holds an int and QCOMPARE needs equal
        // types.
        QCOMPARE(int(fixture.core()->status()), status);
        QCOMPARE(fixture.core()->error(), error);
        QCOMPARE(finishedSpy.count(), finished);
        // The message names just the missing packages, b and c, and leaves out a, which exists.
        if (status == PackageManagerCore::NoPackagesFound) {
            QVERIFY(log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"))
                        .contains(QStringLiteral("Cannot select b, c. Component(s) not found.")));
        }
    }

    // A command-line fetch by name accepts alias names and builds the
    // aliases after the tree.
    void aliasFetch_data()
    {
        QTest::addColumn<QByteArray>("aliases");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("finished");

        // The alias x requires the component a, the one package in the catalogue.
        const QByteArray x = "<Alias><Name>x</Name><RequiredComponents>a</RequiredComponents></Alias>";
        QTest::newRow("an alias name alone passes") << x << QStringList{ "x" } << true
                                                    << int(PackageManagerCore::Success) << "" << 1;
        QTest::newRow("alias and component") << x << QStringList{ "a", "x" } << true
                                             << int(PackageManagerCore::Success) << "" << 1;
        // The name y is neither a component nor an alias, so the valid alias x does not keep the
        // fetch from failing.
        QTest::newRow("neither") << x << QStringList{ "x", "y" } << false
                                 << int(PackageManagerCore::NoPackagesFound) << "" << 0;
        // The fetch passes although z is not in the catalogue; the test asks only that the alias x
        // is registered.
        QTest::newRow("alias of a missing component")
            << QByteArray("<Alias><Name>x</Name><RequiredComponents>z</RequiredComponents></Alias>")
            << QStringList{ "x" } << true << int(PackageManagerCore::Success) << "" << 1;
        // The aliases require each other, so they cannot be resolved and the fetch ends in
        // Failure. The star stands for any error text that is not empty.
        QTest::newRow("alias cycle")
            << QByteArray("<Alias><Name>x</Name><RequiredAliases>y</RequiredAliases></Alias>"
                          "<Alias><Name>y</Name><RequiredAliases>x</RequiredAliases></Alias>")
            << QStringList{ "x" } << false << int(PackageManagerCore::Failure) << "*" << 0;
    }

    void aliasFetch()
    {
        QFETCH(QByteArray, aliases);
        QFETCH(QStringList, names);
        QFETCH(bool, result);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, finished);

        RepositoryFixture fixture({ "a" });
        QVERIFY(fixture.isValid());
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("aliases.xml"));
        QVERIFY(KarvoTest::writeFile(file, "<Aliases>" + aliases + "</Aliases>"));
        // Both the command-line flag and the alias source have to be set before the fetch, which
        // is where alias names are looked up.
        fixture.core()->setCommandLineInstance(true);
        fixture.core()->addAliasSource(Karvo::AliasSource(Karvo::AliasSource::SourceFileFormat::Xml, file, -1));
        // The answer is keyed by the identifier Error and has to be set beforehand, because a
        // message box raised by the cycle row would otherwise wait for a user.
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Error"), QMessageBox::Ok);
        QSignalSpy finishedSpy(fixture.core(), &PackageManagerCore::finishAllComponentsReset);

        QCOMPARE(fixture.core()->fetchRemotePackagesTree(names), result);
        // The handler is shared by the whole process, so the answer is taken back at once and
        // before the checks, which may leave the function early.
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Error"), QMessageBox::NoButton);
        QCOMPARE(int(fixture.core()->status()), status);
        if (error == QLatin1String("*"))
            QVERIFY(!fixture.core()->error().isEmpty());
        else
            QCOMPARE(fixture.core()->error(), error);
        QCOMPARE(finishedSpy.count(), finished);
        // Aliases are looked up only after success, since a failed fetch promises nothing about
        // them.
        if (result)
            QVERIFY(PackageManagerCorePrivate::get(fixture.core())->aliasesByName.contains(QStringLiteral("x")));
    }

    // Updates, the checked and the enabled ones among them, the essential
    // flag; the installed records carry their last-update dates.
    void updater_data()
    {
        // The updates column holds what the updater shows; checked and enabled are subsets of it.
        // All three lists must be sorted, as the test sorts the names it finds.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QStringList>("enabled");
        QTest::addColumn<bool>("essential");

        // The installed a has the default version 1.0 and was last updated on 2 January; the rows
        // below vary the release date around that day.
        const QStringList a{ "a LastUpdateDate=2024-01-02" };
        QTest::newRow("released after the last update")
            << QStringList{ "a Version=2.0 ReleaseDate=2024-01-03" } << a << QStringList{ "a" }
            << QStringList{ "a" } << QStringList{ "a" } << false;
        // An equal date still counts as an update here. The package manager's check for important
        // updates further down is stricter and wants the release to be later.
        QTest::newRow("released on the day of the last update")
            << QStringList{ "a Version=2.0 ReleaseDate=2024-01-02" } << a << QStringList{ "a" }
            << QStringList{ "a" } << QStringList{ "a" } << false;
        // Version 2.0 is higher than 1.0, but the release of 1 January lies before the last
        // update, so nothing is offered.
        QTest::newRow("released before the last update")
            << QStringList{ "a Version=2.0 ReleaseDate=2024-01-01" } << a << QStringList() << QStringList()
            << QStringList() << false;
        // A later release date alone is not enough: the catalogue's default version 1.0 equals the
        // installed one.
        QTest::newRow("same version") << QStringList{ "a ReleaseDate=2024-01-03" } << a << QStringList()
                                      << QStringList() << QStringList() << false;
        // The package e is offered although it is not installed. With this value the essential
        // flag stays false, so e remains checkable.
        QTest::newRow("not installed, essential yes")
            << QStringList{ "a", "e Essential=yes ReleaseDate=2024-01-03" } << a << QStringList{ "e" }
            << QStringList{ "e" } << QStringList{ "e" } << false;
        QTest::newRow("not installed, not essential")
            << QStringList{ "a", "n ReleaseDate=2024-01-03" } << a << QStringList() << QStringList()
            << QStringList() << false;
        // A package that is not installed counts as an update if it replaces one that is: n stands
        // in for a.
        QTest::newRow("replacing package")
            << QStringList{ "n Replaces=a ReleaseDate=2024-01-03" } << a << QStringList{ "n" }
            << QStringList{ "n" } << QStringList{ "n" } << false;
        // All three updates are shown, but one essential update among them leaves only itself
        // checked and enabled, and no component can be toggled by the user.
        QTest::newRow("one essential among several")
            << QStringList{ "a Version=2.0 Essential=true ReleaseDate=2024-01-03",
                            "b Version=2.0 ReleaseDate=2024-01-03", "c Version=2.0 ReleaseDate=2024-01-03" }
            << QStringList{ "a LastUpdateDate=2024-01-02", "b LastUpdateDate=2024-01-02",
                            "c LastUpdateDate=2024-01-02" }
            << QStringList{ "a", "b", "c" } << QStringList{ "a" } << QStringList{ "a" } << true;
        // ForcedUpdate has the same effect as Essential: b alone is checked and enabled, and the
        // flag is reported.
        QTest::newRow("one forced among several")
            << QStringList{ "a Version=2.0 ReleaseDate=2024-01-03",
                            "b Version=2.0 ForcedUpdate=true ReleaseDate=2024-01-03" }
            << QStringList{ "a LastUpdateDate=2024-01-02", "b LastUpdateDate=2024-01-02" }
            << QStringList{ "a", "b" } << QStringList{ "b" } << QStringList{ "b" } << true;
        // The test gives a package named broken a script that throws. Its update is still shown
        // and enabled, but it must not be checked.
        QTest::newRow("unstable update unchecked")
            << QStringList{ "broken Version=2.0 ReleaseDate=2024-01-03" }
            << QStringList{ "broken LastUpdateDate=2024-01-02" } << QStringList{ "broken" } << QStringList()
            << QStringList{ "broken" } << false;
    }

    void updater()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, installed);
        QFETCH(QStringList, updates);
        QFETCH(QStringList, checked);
        QFETCH(QStringList, enabled);
        QFETCH(bool, essential);

        // Only the package named broken has an entry in the script table, so in the other rows the
        // table has no effect.
        RepositoryFixture fixture(entries, true, { { "broken", "throw new Error(\"broken\");" } });
        QVERIFY(fixture.isValid());
        // The records and the mode must be in place before the fetch, which compares the catalogue
        // with the installed versions.
        QVERIFY(fixture.recordInstalled(installed));
        fixture.core()->setUpdater();
        QSignalSpy finished(fixture.core(), &PackageManagerCore::finishUpdaterComponentsReset);
        QSignalSpy recalculated(fixture.core(), &PackageManagerCore::componentsRecalculated);
        QVERIFY2(fixture.core()->fetchRemotePackagesTree(), qPrintable(fixture.core()->error()));

        QCOMPARE(finished.count(), 1);
        QCOMPARE(recalculated.count(), 1);
        // The first element is the one recorded emission and its first argument the list of
        // components handed to the updater model.
        const QList<Component *> shown = finished.first().first().value<QList<Component *>>();
        QStringList names = KarvoTest::componentNames(shown);
        names.sort();
        QCOMPARE(names, updates);
        QStringList checkedNames;
        QStringList enabledNames;
        for (const Component *component : shown) {
            // An unstable component need not report an available update, so either state explains
            // why it is shown.
            QVERIFY(component->isUpdateAvailable() || component->isUnstable());
            if (component->checkState() == Qt::Checked)
                checkedNames.append(component->name());
            if (component->isEnabled())
                enabledNames.append(component->name());
            // Being checkable is lost for every shown component once an essential or forced update
            // is found, the important one included.
            QCOMPARE(component->isCheckable(), !essential);
        }
        checkedNames.sort();
        enabledNames.sort();
        QCOMPARE(checkedNames, checked);
        QCOMPARE(enabledNames, enabled);
        QCOMPARE(fixture.core()->foundEssentialUpdate(), essential);
    }

    // Package manager: an important update pending refuses the tree; the
    // update needs a last-update date strictly before its release date.
    void packageManagerFetch_data()
    {
        // The recalculated column counts the signal sent when the tree is finished: 1 for a
        // complete fetch, 0 for a refused one.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("recalculated");

        const QString important = QStringLiteral("There is an important update available, please run the updater first.");
        // The release on 2 January is later than the last update on 1 January, so the forced
        // update is pending and the tree is refused with status ForceUpdate.
        QTest::newRow("forced, a day older")
            << QStringList{ "a Version=2.0 ForcedUpdate=true ReleaseDate=2024-01-02" }
            << QStringList{ "a LastUpdateDate=2024-01-01" } << false << int(PackageManagerCore::ForceUpdate)
            << important << 0;
        // Equal dates do not block the package manager, although the updater would still offer
        // such a package.
        QTest::newRow("forced, same day")
            << QStringList{ "a Version=2.0 ForcedUpdate=true ReleaseDate=2024-01-02" }
            << QStringList{ "a LastUpdateDate=2024-01-02" } << true << int(PackageManagerCore::Success) << ""
            << 1;
        // The dates alone would qualify, but the offered version is the default 1.0 and equals the
        // installed one, so nothing is pending.
        QTest::newRow("forced, not newer")
            << QStringList{ "a ForcedUpdate=true ReleaseDate=2024-01-02" }
            << QStringList{ "a LastUpdateDate=2024-01-01" } << true << int(PackageManagerCore::Success) << ""
            << 1;
        // An essential package blocks even if it was never installed, whereas a forced one, in the
        // next row, matters only as an update of something installed.
        QTest::newRow("essential, not installed")
            << QStringList{ "a", "e Essential=true" } << QStringList{ "a" } << false
            << int(PackageManagerCore::ForceUpdate) << important << 0;
        QTest::newRow("forced, not installed")
            << QStringList{ "a", "f ForcedUpdate=true" } << QStringList{ "a" } << true
            << int(PackageManagerCore::Success) << "" << 1;
    }

    void packageManagerFetch()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, installed);
        QFETCH(bool, result);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, recalculated);

        RepositoryFixture fixture(entries);
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.recordInstalled(installed));
        // The mode decides whether a pending update blocks the fetch, so it is set after the
        // records are written and before the call.
        fixture.core()->setPackageManager();
        QSignalSpy recalculatedSpy(fixture.core(), &PackageManagerCore::componentsRecalculated);
        QCOMPARE(fixture.core()->fetchRemotePackagesTree(), result);
        QCOMPARE(int(fixture.core()->status()), status);
        QCOMPARE(fixture.core()->error(), error);
        QCOMPARE(recalculatedSpy.count(), recalculated);
    }

    // Installed and offered components merged into one tree.
    void packageManagerMerge()
    {
        // Each package covers one case: a is in both sources under one key, t gains and b changes
        // its tree name through the record, e has the same tree name in both, r replaces the
        // installed old, n is only offered and l only installed.
        RepositoryFixture fixture({ "a Version=2.0 ReleaseDate=2024-03-03",
                                    "t Version=2.0 ReleaseDate=2024-03-03",
                                    "b Version=2.0 TreeName=rb", "e TreeName=te",
                                    "r Version=1.0 Replaces=old", "n" });
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.recordInstalled({ "a Dependencies=x,y", "t TreeName=tt", "b TreeName=ib",
                                          "e TreeName=te", "l", "old" }));
        fixture.core()->setPackageManager();
        QVERIFY2(fixture.core()->fetchRemotePackagesTree(), qPrintable(fixture.core()->error()));

        // Where record and catalogue disagree on the tree name, the installed one wins: t sits at
        // tt and b at ib, not at rb. The replaced old stays visible because it is installed.
        QCOMPARE(fixture.tree(), Tree({ { "a", "" }, { "tt", "" }, { "ib", "" }, { "te", "" }, { "l", "" },
                                        { "r", "" }, { "n", "" }, { "old", "" } }));
        const Component *b = fixture.core()->componentByName(QStringLiteral("b"));
        QVERIFY(b->isInstalled());
        // The merged component takes its key from the record but its version from the catalogue.
        QCOMPARE(b->value(QStringLiteral("Version")), QStringLiteral("2.0"));
        QVERIFY(fixture.core()->componentByName(QStringLiteral("e"))->isInstalled());
        const Component *a = fixture.core()->componentByName(QStringLiteral("a"));
        QVERIFY(a->isInstalled());
        // Both versions are kept side by side: the installed 1.0 from the record, and 2.0 in
        // Version as the one on offer. The recorded dependencies are kept as LocalDependencies.
        QCOMPARE(a->value(QStringLiteral("InstalledVersion")), QStringLiteral("1.0"));
        QCOMPARE(a->value(QStringLiteral("LocalDependencies")), QStringLiteral("x,y"));
        QCOMPARE(a->value(QStringLiteral("Version")), QStringLiteral("2.0"));
        const Component *t = fixture.core()->componentByName(QStringLiteral("t"));
        QCOMPARE(t->treeName(), QStringLiteral("tt"));
        QVERIFY(t->isInstalled());
        QCOMPARE(t->value(QStringLiteral("Version")), QStringLiteral("2.0"));
        QCOMPARE(t->value(QStringLiteral("ReleaseDate")), QStringLiteral("2024-03-03"));
        QVERIFY(fixture.core()->componentByName(QStringLiteral("l"))->isInstalled());
        QVERIFY(!fixture.core()->componentByName(QStringLiteral("n"))->isInstalled());
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(fixture.core());
        // The replacement itself is still known, listed under the replacing component's name, even
        // though old remains in the tree.
        QCOMPARE(d->componentReplaces().value(QStringLiteral("r")), QStringList{ "old" });
    }

    // An installed component takes the key of an offered one that replaces
    // another: the offered one's replacements go with it, or stay with it
    // where it falls back to its own name.
    void keyHolderReplaces_data()
    {
        // The replaced column lists what must still count as replaced after the conflict over the
        // key x.
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("allowUnstable");
        QTest::addColumn<Tree>("tree");
        QTest::addColumn<QStringList>("replaced");

        // The offered package is itself called x, so with that key taken it has no other name to
        // fall back to. It is dropped and foo is no longer replaced, even with unstable components
        // allowed.
        QTest::newRow("held under its own name") << QStringList{ "x Replaces=foo", "foo", "a" } << true
            << Tree{ { "x", "" }, { "foo", "" } } << QStringList();
        // Here b only wanted x as a tree name. It falls back to b, stays in the tree and still
        // replaces foo.
        QTest::newRow("held under a tree name, fallback")
            << QStringList{ "b TreeName=x Replaces=foo", "foo", "a" } << true
            << Tree{ { "x", "" }, { "b", "" }, { "foo", "" } } << QStringList{ "foo" };
        // With unstable components refused b has no fallback, so it goes and its claim on foo goes
        // with it.
        QTest::newRow("held under a tree name, refused")
            << QStringList{ "b TreeName=x Replaces=foo", "foo", "a" } << false
            << Tree{ { "x", "" }, { "foo", "" } } << QStringList();
    }

    void keyHolderReplaces()
    {
        QFETCH(QStringList, entries);
        QFETCH(bool, allowUnstable);
        QFETCH(Tree, tree);
        QFETCH(QStringList, replaced);

        RepositoryFixture fixture(entries, allowUnstable);
        QVERIFY(fixture.isValid());
        // The record puts a at key x, while the catalogue offers it without a tree name. This is
        // what sets up the conflict in all three rows.
        QVERIFY(fixture.recordInstalled({ "a TreeName=x", "foo" }));
        fixture.core()->setPackageManager();
        QVERIFY2(fixture.core()->fetchRemotePackagesTree(), qPrintable(fixture.core()->error()));

        QCOMPARE(fixture.tree(), tree);
        QCOMPARE(fixture.core()->componentByName(QStringLiteral("a"))->treeName(), QStringLiteral("x"));
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(fixture.core());
        QCOMPARE(d->componentsToReplace().keys(), replaced);
        // Where b is not in the tree the lookup yields an empty list, which matches the empty
        // expectation, so one check serves every row.
        QCOMPARE(d->componentReplaces().value(QStringLiteral("b")), replaced);
        // The key x belongs to the installed a, which replaces nothing, so no replacement may
        // remain filed under x.
        QVERIFY(!d->componentReplaces().contains(QStringLiteral("x")));
    }

    void replacementInPackageManager_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<Tree>("tree");

        QTest::newRow("replacing one installed") << QStringList{ "n", "old" }
            << Tree{ { "n", "" }, { "old", "" } };
        // The only row in which old disappears: its replacement is installed and old itself is
        // not, so there is nothing left to show.
        QTest::newRow("replacing one alone installed") << QStringList{ "n" } << Tree{ { "n", "" } };
        // An installed component has to stay visible, otherwise the package manager could not
        // remove it; n appears beside it as an offer.
        QTest::newRow("replaced one alone installed") << QStringList{ "old" }
            << Tree{ { "n", "" }, { "old", "" } };
    }

    // The package manager takes a replaced component out of the tree only
    // where the replacing one is installed and the replaced one is not.
    void replacementInPackageManager()
    {
        QFETCH(QStringList, installed);
        QFETCH(Tree, tree);

        RepositoryFixture fixture({ "n Replaces=old", "old" });
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.recordInstalled(installed));
        fixture.core()->setPackageManager();
        QVERIFY2(fixture.core()->fetchRemotePackagesTree(), qPrintable(fixture.core()->error()));
        QCOMPARE(fixture.tree(), tree);
    }

    // A checkable default is checked for the installer, an installed one for
    // the package manager; an installed virtual tristate component too.
    void checkStates_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("checked");

        // The installer goes by Default and ignores the records: d and i are checked, though only
        // i is installed.
        QTest::newRow("installer") << "installer" << QStringList{ "d", "i" };
        // The package manager goes by the records: i, v and v.c are installed, whereas d is left
        // unchecked despite its default.
        QTest::newRow("package manager") << "packagemanager" << QStringList{ "i", "v", "v.c" };
    }

    void checkStates()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, checked);

        // The package p has neither a default nor a record and must stay unchecked in both modes.
        // The child v.c makes v a parent, whose check state depends on its children.
        RepositoryFixture fixture({ "d Default=true", "i Default=true", "p", "v Virtual=true", "v.c" });
        QVERIFY(fixture.isValid());
        QVERIFY(fixture.recordInstalled({ "i", "v Virtual=true", "v.c" }));
        // The visibility switch is static and outlives the fixture, so the restorer must exist
        // before the switch is changed.
        const KarvoTest::SwitchesRestorer restorer;
        PackageManagerCore::setVirtualComponentsVisible(true);
        KarvoTest::switchMode(fixture.core(), mode);
        QVERIFY2(fixture.core()->fetchRemotePackagesTree(), qPrintable(fixture.core()->error()));

        QStringList names;
        for (const Component *component : fixture.core()->components(PackageManagerCore::RootItems
                 | PackageManagerCore::DescendantItems)) {
            if (component->checkState() == Qt::Checked)
                names.append(component->name());
        }
        // The tree's own order is not under test here, so the names are sorted to match the
        // expected lists.
        names.sort();
        QCOMPARE(names, checked);
    }

    void unresolvedDependency_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("error"); // how the error begins

        QTest::newRow("missing dependency") << QStringList{ "a Dependencies=missing", "b" }
            << "Cannot find missing dependency \"missing\" for \"a\".";
        // Where the walk enters the cycle is the tree's order.
        QTest::newRow("dependency cycle") << QStringList{ "a Dependencies=b", "b Dependencies=a" }
            << "Recursion detected, component \"";
    }

    // The trial solve's failure is logged once, then shown in one box.
    void unresolvedDependency()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, error);

        // Unstable components are refused, so the unresolved dependency has to fail the whole
        // fetch.
        RepositoryFixture fixture(entries, false);
        QVERIFY(fixture.isValid());
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Error"), QMessageBox::Ok);
        QSignalSpy finished(fixture.core(), &PackageManagerCore::finishAllComponentsReset);
        LogCapture log;
        QVERIFY(!fixture.core()->fetchRemotePackagesTree());
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Error"), QMessageBox::NoButton);

        QCOMPARE(fixture.core()->status(), PackageManagerCore::Failure);
        const QString text = fixture.core()->error();
        // Only the beginning is compared, because the cycle's message goes on with a component
        // that depends on where the walk starts.
        QVERIFY2(text.startsWith(error), qPrintable(text));
        QCOMPARE(finished.count(), 0);
        // Exactly two log entries may carry the text: the bare one from the solve, and the one
        // from the message box, prefixed with its identifier and title.
        QCOMPARE(log.textsWith(text), QStringList({ text,
            QStringLiteral("Error : Unresolved dependencies : ") + text }));
        // The bare entry must be a warning in the install log's category; the comparison above
        // does not look at level or category.
        QVERIFY(log.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog")).contains(text));
    }

    void canceledBuild()
    {
        RepositoryFixture fixture({ "a", "a.b", "c" });
        QVERIFY(fixture.isValid());
        // The core cancels itself as soon as the build announces the reset. Sender and receiver
        // are the same object, so the slot runs directly inside the emission and the moment of
        // cancelling does not depend on timing.
        connect(fixture.core(), &PackageManagerCore::startAllComponentsReset, fixture.core(),
                &PackageManagerCore::setCanceled);
        QSignalSpy finished(fixture.core(), &PackageManagerCore::finishAllComponentsReset);
        QVERIFY(!fixture.core()->fetchRemotePackagesTree());
        QCOMPARE(fixture.core()->status(), PackageManagerCore::Canceled);
        QCOMPARE(finished.count(), 0);
        // A canceled build must leave no partial tree behind, neither roots nor descendants.
        QVERIFY(fixture.core()->components(PackageManagerCore::RootItems | PackageManagerCore::DescendantItems)
                    .isEmpty());
    }

    // The check states kept by one build never reach the components a failed
    // build deleted.
    void scriptFailureThenRestore()
    {
        // The script of s throws only while the installer value fail is yes, so one catalogue can
        // give a good build, a failed one and a good one again. Refusing unstable components makes
        // the error fail the fetch instead of just marking s.
        RepositoryFixture fixture({ "a Default=true", "s" }, false,
                                  { { "s", "function Component() { if (installer.value(\"fail\") === \"yes\") "
                                           "throw new Error(\"broken\"); }" } });
        QVERIFY(fixture.isValid());
        PackageManagerCore *core = fixture.core();
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));

        core->setValue(QStringLiteral("fail"), QStringLiteral("yes"));
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Error"), QMessageBox::Ok);
        QVERIFY(!core->fetchRemotePackagesTree());
        Karvo::MessageBoxHandler::instance()->setAutomaticAnswer(QStringLiteral("Error"), QMessageBox::NoButton);
        QCOMPARE(core->status(), PackageManagerCore::Failure);
        QVERIFY2(core->error().contains(QLatin1String("broken")), qPrintable(core->error()));
        QVERIFY(core->components(PackageManagerCore::RootItems).isEmpty());
        // The first build's components are gone by now. This call must cope with an empty tree and
        // must not reach through check states kept from that build.
        core->restoreCheckState();

        // An empty value is not equal to yes, so the script runs through again.
        core->setValue(QStringLiteral("fail"), QString());
        QVERIFY2(core->fetchRemotePackagesTree(), qPrintable(core->error()));
        core->restoreCheckState();
        // The restored states have to match the new components: a is checked by its default and s
        // is not.
        QCOMPARE(core->componentByName(QStringLiteral("a"))->checkState(), Qt::Checked);
        QCOMPARE(core->componentByName(QStringLiteral("s"))->checkState(), Qt::Unchecked);
    }

    // No category to switch on: the flag is set and nothing is fetched again.
    void fallbackWithoutCategories()
    {
        RepositoryFixture fixture({ "a" });
        QVERIFY(fixture.isValid());
        LogCapture log;
        bool fallback = false;
        // The second argument is an output: it comes back true because z was not found, whether or
        // not there was a category to try.
        QVERIFY(!fixture.core()->fetchPackagesWithFallbackRepositories({ "z" }, fallback));
        QVERIFY(fallback);
        QCOMPARE(fixture.core()->status(), PackageManagerCore::NoPackagesFound);
        const QStringList debug = log.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"));
        // A single message proves a single lookup, as a second fetch for z would log it again.
        QCOMPARE(debug.filter(QStringLiteral("Cannot select z.")).count(), 1);
        QVERIFY(debug.filter(QStringLiteral("Searching from additional repositories")).isEmpty());

        // The flag is cleared by hand so that the check below shows this call left it false.
        fallback = false;
        QVERIFY(fixture.core()->fetchPackagesWithFallbackRepositories({ "a" }, fallback));
        QVERIFY(!fallback);
    }

    // At equal versions the compressed repository wins over a plain one.
    void compressedRepositoryWins()
    {
        RepositoryFixture fixture({ "a DisplayName=plain" });
        QVERIFY(fixture.isValid());
        QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("repo.7z"));
        const QByteArray catalogue = "<Updates><ApplicationName>Product</ApplicationName>"
            "<ApplicationVersion>1.0</ApplicationVersion><PackageUpdate><Name>a</Name>"
            "<Version>1.0</Version><ReleaseDate>2024-01-01</ReleaseDate><DisplayName>packed</DisplayName>"
            "</PackageUpdate></Updates>";
        // An empty text means the archive was written, so comparing with QString() shows the error
        // text if it was not.
        QCOMPARE(writeFixtureArchive(archive, { { FixtureEntry::File, QStringLiteral("Updates.xml"), QString(),
                                                  catalogue } }), QString());
        Karvo::Settings &settings = PackageManagerCorePrivate::get(fixture.core())->data.settings();
        // The plain repository stays configured, so a is offered twice at version 1.0 and only the
        // priority can decide. The display name tells which copy won.
        settings.setTemporaryRepositories({ Karvo::Repository(QUrl::fromLocalFile(archive), false, true) }, false);
        QVERIFY2(fixture.core()->fetchRemotePackagesTree(), qPrintable(fixture.core()->error()));
        QCOMPARE(fixture.core()->componentByName(QStringLiteral("a"))->displayName(), QStringLiteral("packed"));

        // Plain repositories 0, the installer's own metadata 1, compressed ones 2.
        const PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(fixture.core());
        QCOMPARE(d->packageSources.size(), 2);
        // The two ordinary sources are the local repository and the built-in metadata, told apart
        // by the resource scheme of the latter.
        for (const Karvo::PackageSource &source : d->packageSources)
            QCOMPARE(source.priority, source.url.scheme() == QLatin1String("resource") ? 1 : 0);
        QCOMPARE(d->compressedPackageSources.size(), 1);
        QCOMPARE(d->compressedPackageSources.cbegin()->priority, 2);
    }

    void offlineOnlyFetchesNothing()
    {
        // This test needs its own internal configuration, so it builds the core itself instead of
        // using a fixture. The configuration object comes first and has to outlive the core.
        const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig(),
            { { QStringLiteral(":/config/config-internal.ini"), "[General]\nofflineOnly=true\n" } });
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("TargetDir"), dir.path() } });
        PackageManagerCorePrivate *d = PackageManagerCorePrivate::get(core.get());
        // The folder does not exist, so any attempt to read this repository would fail and show up
        // in the result.
        d->data.settings().setDefaultRepositories({ Karvo::Repository(
            QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing"))), true) });
        QSignalSpy started(&d->metadataJob, &Job::started);
        // Fetching nothing counts as success, but repositoriesFetched must stay false and the
        // metadata job must never start.
        QVERIFY(d->fetchMetaInformationFromRepositories(Karvo::DownloadType::FetchAll));
        QVERIFY(!d->repositoriesFetched);
        QCOMPARE(started.count(), 0);
    }

    // The local tree comes from the records alone.
    void localTree()
    {
        RepositoryFixture fixture({ "a" });
        QVERIFY(fixture.isValid());
        // The record has a at 2.0 while the catalogue has 1.0, which shows where the version came
        // from. Both c and x claim the key x, as in the registration cases.
        QVERIFY(fixture.recordInstalled({ "a Version=2.0", "a.b", "c TreeName=x", "x" }));
        fixture.core()->setPackageManager();
        QSignalSpy finished(fixture.core(), &PackageManagerCore::finishAllComponentsReset);
        QVERIFY2(fixture.core()->fetchLocalPackagesTree(), qPrintable(fixture.core()->error()));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(fixture.core()->status(), PackageManagerCore::Success);
        // The naming rules of a remote fetch hold here too: x keeps its key, and c falls back to
        // its own name and is marked unstable.
        QCOMPARE(fixture.tree(), Tree({ { "a", "" }, { "a.b", "a" }, { "x", "" }, { "c", "" } }));
        QCOMPARE(fixture.core()->componentByName(QStringLiteral("a"))->value(QStringLiteral("DisplayVersion")),
                 QStringLiteral("2.0"));
        QVERIFY(fixture.core()->componentByName(QStringLiteral("a.b"))->isInstalled());
        QVERIFY(fixture.core()->componentByName(QStringLiteral("c"))->isUnstable());
        QVERIFY(!PackageManagerCorePrivate::get(fixture.core())->repositoriesFetched);
    }

    void localTreeWithoutRecords()
    {
        RepositoryFixture fixture({ "a" });
        QVERIFY(fixture.isValid());
        // The records file exists but lists no package, so the error concerns missing packages and
        // not a missing file.
        QVERIFY(fixture.recordInstalled({}));
        fixture.core()->setPackageManager();
        QVERIFY(!fixture.core()->fetchLocalPackagesTree());
        QCOMPARE(fixture.core()->error(), QStringLiteral("No installed packages found."));
    }

    void localTreeOutsidePackageManager()
    {
        RepositoryFixture fixture({ "a" });
        // No mode was chosen, so the core is not a package manager and the call has to stop with
        // an error before building a tree.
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

        // If the offered package has a checksum, that alone decides: abc equals abc, so even
        // version 2.0 is not needed.
        QTest::newRow("same checksum, higher version") << "1.0.0" << "abc" << "2.0.0" << "abc" << false;
        QTest::newRow("other checksum, same version") << "1.0.0" << "abc" << "1.0.0" << "abd" << true;
        // An installed package without a checksum differs from any offered one, so the update is
        // needed although 0.9 is lower than 1.0.0.
        QTest::newRow("checksum, none installed") << "1.0.0" << "" << "0.9" << "abc" << true;
        // Without an offered checksum the versions decide, and only a higher one counts: 1.0.1
        // does, 1.0.0 and 0.9 do not. The installed checksum is ignored then.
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
        // The key is left out altogether rather than stored empty, as it would be for a catalogue
        // entry without a checksum.
        if (!sha1.isEmpty())
            info.data.insert(QStringLiteral("ContentSha1"), sha1);
        const ZvUpdater::Update update(Karvo::PackageSource(), info);
        // The function is static and takes both sides as arguments, so no core or repository is
        // needed.
        QCOMPARE(PackageManagerCorePrivate::packageNeedsUpdate(local, &update), needed);
    }

    void displayVersions_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");

        QTest::newRow("own") << QStringList{ "a Version=2.0" } << "a" << "2.0";
        // The reference is followed from a through b to c, whose own version 3.1 is shown; the
        // default 1.0 of a and b plays no part.
        QTest::newRow("chain") << QStringList{ "a inheritVersionFrom=b", "b inheritVersionFrom=c",
                                               "c Version=3.1" } << "a" << "3.1";
        // A reference that leads to no real version gives the text Invalid and not the package's
        // own 1.0. That holds for itself, for an unknown name and for a loop, which must also come
        // to an end.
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
        // The resolved text is stored under a key of its own, so it is read from there and not
        // from Version.
        QCOMPARE(fixture.core()->componentByName(name)->value(QStringLiteral("RemoteDisplayVersion")),
                 shown);
    }
};

KARVO_TEST(tst_ComponentTree)

#include "tst_componenttree.moc"
