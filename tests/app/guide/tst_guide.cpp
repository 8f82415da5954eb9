/*
 * Holds the product author's guide to the code in two ways. A data-driven test gathers lists of
 * names from the code's own tables, the operation factory and live wizard pages, and looks up each
 * name in the guide's text. The other test cuts the example product's files out of the same text,
 * writes them to a temporary folder, and runs the builder, the installer and the maintenance tool
 * on them as separate programs. Its steps form one chain: each works on the installation,
 * repository and cache that the steps before it left, so they can't be reordered or run singly.
 */
#include "exampleinstaller.h"
#include "fixturefiles.h"
#include "httptestserver.h"
#include "pagesetfixture.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/globals.h>
#include <components/componenthelpers_p.h>
#include <config/configelements.h>
#include <operations/init.h>
#include <updater/updateoperationfactory.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The four component names below sort as app, manual, runtime, spellcheck. Expected lists in
// workedExample() must keep that order, because installedComponents() returns its entries sorted.
const QString scBuilder = QStringLiteral(TOLVANE_BINARY_DIR "/example/examplebuilder");
const QString scApplication = QStringLiteral("com.acme.writer.app");
const QString scManual = QStringLiteral("com.acme.writer.manual");
const QString scPlugin = QStringLiteral("com.acme.writer.spellcheck");
const QString scRuntime = QStringLiteral("com.acme.writer.runtime");

QString guideText()
{
    return QString::fromUtf8(KarvoTest::readFile(QStringLiteral(TOLVANE_GUIDE)));
}

// The callbacks of a control script for the wizard of the marker's kind:
// each page's object name followed by "Callback".
QStringList pageCallbacks(qint64 marker)
{
    KarvoTest::PageSetFixture fixture(marker);
    // The error goes back as if it were a callback's name. The guide doesn't contain it, so
    // namesAppear() fails for that row and prints the reason among the missing names.
    if (!fixture.isValid())
        return { QStringLiteral("no wizard: ") + fixture.errorString() };
    QStringList callbacks;
    const QList<int> ids = fixture.gui()->pageIds();
    for (int id : ids)
        callbacks.append(fixture.gui()->page(id)->objectName() + QLatin1String("Callback"));
    return callbacks;
}

// The files of the guide's worked example: each code block after a line
// that names a file of the product in backticks and ends with a colon.
QMap<QString, QByteArray> exampleFiles(const QString &guide)
{
    // The line must begin with the backtick and end with the colon. "`acme/config/config.xml`, the
    // settings:" gives the key "acme/config/config.xml", while the same path in the middle of a
    // sentence is passed over.
    static const QRegularExpression heading(QStringLiteral("^`(acme/[^`]+)`.*:$"));
    QMap<QString, QByteArray> files;
    const QStringList lines = guide.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = heading.match(lines.at(i));
        if (!match.hasMatch())
            continue;
        // Looks ahead with an index of its own. If no code block follows the heading, the outer
        // loop goes on from the very next line, so a heading there is still found.
        qsizetype line = i + 1;
        while (line < lines.size() && lines.at(line).isEmpty())
            ++line;
        if (line == lines.size() || !lines.at(line).startsWith(QLatin1String("```")))
            continue;
        QStringList content;
        // The first ++line steps over the opening fence, with any language name after it. The
        // block ends at the next fence or at the end of the text.
        for (++line; line < lines.size() && !lines.at(line).startsWith(QLatin1String("```")); ++line)
            content.append(lines.at(line));
        // join() puts newlines only between lines, so the last one is added here: the lines "a"
        // and "b" become "a\nb\n". If the guide shows a path twice, the later block replaces the
        // earlier one.
        files.insert(match.captured(1), (content.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // Continues behind the closing fence, so that a line inside the block is never taken for a
        // heading.
        i = line;
    }
    return files;
}

// The names and versions of the installed components, "name version".
QStringList installedComponents(const QString &target)
{
    // The lazy ".*?" crosses line ends and stops at the first Version after a Name, whatever
    // elements stand between them. This relies on each package in the record having its Version
    // after its Name.
    static const QRegularExpression package(QStringLiteral(
        "<Name>([^<]*)</Name>.*?<Version>([^<]*)</Version>"), QRegularExpression::DotMatchesEverythingOption);
    QStringList installed;
    const QString record = QString::fromUtf8(KarvoTest::readFile(target + QStringLiteral("/components.xml")));
    QRegularExpressionMatchIterator it = package.globalMatch(record);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        installed.append(match.captured(1) + QLatin1Char(' ') + match.captured(2));
    }
    installed.sort();
    return installed;
}

} // namespace

// The guide for product authors names everything the code registers for
// them, and its worked example makes a product that installs, updates and
// goes again.
class tst_Guide : public QObject
{
    Q_OBJECT

private slots:
    void namesAppear_data()
    {
        QTest::addColumn<QStringList>("names");

        QTest::newRow("config.xml elements") << Karvo::configElements();
        QTest::newRow("package.xml elements") << Karvo::scPackageValueKeys + Karvo::scMetaElements
            + QStringList{ Karvo::scForcedInstallation, Karvo::scTreeName, Karvo::scOperations };

        // The operations as start-up registers them; the test keeps its message handler.
        const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
        Karvo::init();
        // Passing nullptr above was the way to get hold of the test's handler, since Qt returns
        // the one it replaces. This call puts it back over whatever init() installed, before any
        // row is tested.
        qInstallMessageHandler(testHandler);
        QTest::newRow("operations") << ZvUpdater::UpdateOperationFactory::instance().keys();

        QTest::newRow("component script callbacks") << Karvo::scScriptCallbacks;
        QTest::newRow("installer wizard's page callbacks")
            << pageCallbacks(Karvo::BinaryContent::InstallerMarker);
        QTest::newRow("maintenance wizard's page callbacks")
            << pageCallbacks(Karvo::BinaryContent::PackageManagerMarker);
    }

    // Each name stands in the guide as a name, in backticks.
    void namesAppear()
    {
        QFETCH(QStringList, names);

        // An empty list would find nothing missing and pass without having checked anything.
        QVERIFY(!names.isEmpty());
        const QString guide = guideText();
        QStringList missing;
        for (const QString &name : std::as_const(names)) {
            // Both backticks belong to the search, so a longer name doesn't count for a shorter
            // one: "`CopyAll`" would not satisfy "Copy". Misses are collected, so one run reports
            // them all.
            if (!guide.contains(QLatin1Char('`') + name + QLatin1Char('`')))
                missing.append(name);
        }
        QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("Not in the guide: ") + missing.join(QLatin1String(", "))));
    }

    // The worked example, built with the builder and served on loopback:
    // installed headless, a plugin added, updated to 2.0.0, the plugin
    // removed, an offline installer made and installed, and both purged.
    void workedExample()
    {
        const QMap<QString, QByteArray> files = exampleFiles(guideText());
        // Stops here if the guide's headings or fences no longer match what exampleFiles() looks
        // for; the message lists the paths it did find.
        QVERIFY2(files.contains(QStringLiteral("acme/config/config.xml")), qPrintable(files.keys().join(QLatin1Char(' '))));
        QDir(m_dir.path()).mkpath(QStringLiteral("work"));
        const QString work = m_dir.filePath(QStringLiteral("work"));

        // The server has to exist before the files are written, because its address goes into
        // them.
        KarvoTest::HttpTestServer server;
        const QString url = server.url(QStringLiteral("/repo"));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QByteArray content = it.value();
            // The guide prints a fixed address. It becomes this server's, with "/repo" at its end,
            // so that the built product asks the test for its packages.
            content.replace("http://127.0.0.1:8000", url.toUtf8());
            const QString path = work + QLatin1Char('/') + it.key();
            QVERIFY(KarvoTest::writeFile(path, content));
            // A code block carries no file mode, so programs get their execute bits here, added to
            // the permissions they already have. The check on the installed acme-writer depends on
            // this.
            if (it.key().contains(QLatin1String("/data/bin/")))
                QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        }
        const QString packages = work + QStringLiteral("/acme/packages");
        QCOMPARE(entriesOf(packages), (QStringList{ scApplication, scManual, scRuntime, scPlugin }));

        const QString repository = work + QStringLiteral("/acme-repository");
        const QString installer = work + QStringLiteral("/acme-installer");
        // Returns an empty string on success and the builder's output otherwise. It is called
        // twice with the same paths: the second call publishes the changed packages at the URL the
        // installed product already knows. The folder is served only after the builder has
        // succeeded.
        const auto build = [&] {
            const ProgramRun run = runProgram(scBuilder, { work + QStringLiteral("/acme/config/config.xml"), packages,
                QStringLiteral(TOLVANE_INSTALLER_TEMPLATE), repository, installer }, 300000);
            return run.finished && run.exitCode == 0 && KarvoTest::serveFolder(server, repository, "/repo",
                [](const QByteArray &, KarvoTest::HttpTestServer::Route &) {})
                ? QString() : output(run);
        };
        QString failure = build();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const QString cache = work + QStringLiteral("/cache");
        const QString target = work + QStringLiteral("/AcmeWriter");
        const QString tool = target + QStringLiteral("/acme-maintenance");
        const auto run = [&](const QString &program, const QStringList &arguments) {
            return runProgram(program, QStringList{ QStringLiteral("--cache-path"), cache,
                QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command") } + arguments, 300000);
        };
        // An exit code of 0 isn't enough: the word "Warning" in either stream fails the step too.
        const auto succeeds = [](const ProgramRun &run) {
            return run.finished && run.exitCode == 0 && !run.out.contains(QLatin1String("Warning"))
                && !run.err.contains(QLatin1String("Warning"));
        };

        // No component is named, so the installer's own choice is tested: the comparison below
        // expects the application, manual and runtime, but not the plugin.
        ProgramRun step = run(installer, { QStringLiteral("--root"), target, QStringLiteral("install") });
        QVERIFY2(succeeds(step), qPrintable(output(step)));
        QCOMPARE(installedComponents(target), (QStringList{ scApplication + QStringLiteral(" 1.0.0"),
            scManual + QStringLiteral(" 1.0.0"), scRuntime + QStringLiteral(" 1.0.0") }));
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/bin/acme-writer")), files.value(
            QStringLiteral("acme/packages/com.acme.writer.app/data/bin/acme-writer")));
        QVERIFY(QFileInfo(target + QStringLiteral("/bin/acme-writer")).isExecutable());
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/share/doc/acme-writer/manual.txt")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/Licenses/license.txt")));
        // The target folder is known only at install time, so finding it in the file shows that
        // the path was filled in during installation.
        QVERIFY2(KarvoTest::readFile(target + QStringLiteral("/acme-writer.ini")).contains(
            "plugins=" + QFile::encodeName(target) + "/plugins"), KarvoTest::readFile(target + QStringLiteral("/acme-writer.ini")));

        step = run(tool, { QStringLiteral("install"), scPlugin });
        QVERIFY2(succeeds(step), qPrintable(output(step)));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/plugins/spellcheck.txt")));

        // Version 2.0.0 of the application and the plugin, at the same URL.
        for (const QString &name : { scApplication, scPlugin }) {
            const QString meta = packages + QLatin1Char('/') + name + QStringLiteral("/meta/package.xml");
            QByteArray xml = KarvoTest::readFile(meta);
            // replace() changes nothing when the text isn't found, and the second build would then
            // offer 1.0.0 again. This check makes that fail here rather than at the update.
            QVERIFY(xml.contains("<Version>1.0.0</Version>"));
            QVERIFY(KarvoTest::writeFile(meta, xml.replace("<Version>1.0.0</Version>", "<Version>2.0.0</Version>")));
        }
        const QString plugin = packages + QLatin1Char('/') + scPlugin + QStringLiteral("/data/plugins/spellcheck.txt");
        // New content as well as a new version, so that the update can be judged by the installed
        // file and not just by the record.
        QVERIFY(KarvoTest::writeFile(plugin, "Spell checker plugin 2.0.0\n"));
        failure = build();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        // Called without run(), as this command gets neither the licence nor the confirmation
        // option. The manual stayed at 1.0.0, so its name must not appear.
        step = runProgram(tool, { QStringLiteral("--cache-path"), cache, QStringLiteral("check-updates") });
        QVERIFY2(succeeds(step) && step.out.contains(scApplication) && step.out.contains(scPlugin)
            && !step.out.contains(scManual), qPrintable(output(step)));
        step = run(tool, { QStringLiteral("update") });
        QVERIFY2(succeeds(step), qPrintable(output(step)));
        QCOMPARE(installedComponents(target), (QStringList{ scApplication + QStringLiteral(" 2.0.0"),
            scManual + QStringLiteral(" 1.0.0"), scRuntime + QStringLiteral(" 1.0.0"), scPlugin + QStringLiteral(" 2.0.0") }));
        QCOMPARE(KarvoTest::readFile(target + QStringLiteral("/plugins/spellcheck.txt")), QByteArray("Spell checker plugin 2.0.0\n"));

        step = run(tool, { QStringLiteral("remove"), scPlugin });
        QVERIFY2(succeeds(step), qPrintable(output(step)));
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("/plugins/spellcheck.txt")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/bin/acme-writer")));

        const QString offline = work + QStringLiteral("/offline");
        // Here --root is the folder that receives the offline installer. The runtime isn't named,
        // yet the installation made from it below must contain it; the plugin is named, but a
        // plain install must leave it out.
        step = run(installer, { QStringLiteral("--root"), offline, QStringLiteral("--offline-installer-name"),
            QStringLiteral("acme-offline"), QStringLiteral("create-offline"), scApplication, scManual, scPlugin });
        QVERIFY2(succeeds(step), qPrintable(output(step)));
        const QString offlineTarget = work + QStringLiteral("/AcmeWriterOffline");
        step = run(offline + QStringLiteral("/acme-offline"), { QStringLiteral("--root"), offlineTarget,
            QStringLiteral("install") });
        QVERIFY2(succeeds(step), qPrintable(output(step)));
        QCOMPARE(installedComponents(offlineTarget), (QStringList{ scApplication + QStringLiteral(" 2.0.0"),
            scManual + QStringLiteral(" 1.0.0"), scRuntime + QStringLiteral(" 1.0.0") }));

        // Comes last because purge must take away the whole folder, including the maintenance tool
        // that carries it out.
        for (const QString &installation : { target, offlineTarget }) {
            step = run(installation + QStringLiteral("/acme-maintenance"), { QStringLiteral("purge") });
            QVERIFY2(succeeds(step), qPrintable(output(step)));
            QVERIFY(!QFileInfo::exists(installation));
        }
    }

private:
    // Deleted with everything in it when the test object goes, also after a check has failed
    // midway.
    QTemporaryDir m_dir;
};

KARVO_TEST(tst_Guide)

#include "tst_guide.moc"
