/*
 * Drives the private engine behind the package manager core and checks what becomes visible
 * through the public core, its signals and the log. Apart from the test run as an ordinary user,
 * the tests embed a configuration, create a core for an installer or maintenance tool marker and
 * then call the engine or the core. The configuration is declared first in each of them, so it is
 * destroyed after the core. Tests about installed packages pass a temporary TargetDir, where the
 * components.xml record is looked for.
 */
#include "embeddedconfig.h"
#include "logcapture.h"
#include "ordinaryuser.h"
#include "readonlyprobe.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <core/progresscoordinator.h>
#include <updater/localpackagehub.h>

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using KarvoTest::EmbeddedConfig;

class tst_PackageManagerCorePrivate : public QObject
{
    Q_OBJECT

private slots:
    void setStatusSameStatus()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core.get());

        // The spy is attached after the core exists, so that only changes made by the calls below
        // are counted.
        QSignalSpy spy(core.get(), &PackageManagerCore::statusChanged);
        const KarvoTest::LogCapture capture;
        // A fresh core is already Unfinished, so this call changes the text alone: the error is
        // stored and logged once, but statusChanged stays silent.
        engine->setStatus(PackageManagerCore::Unfinished, QStringLiteral("still unfinished"));
        QCOMPARE(core->error(), QStringLiteral("still unfinished"));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(capture.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog")),
            QStringList(QStringLiteral("still unfinished")));

        // Leaving out the text also clears the stored error, so the earlier message does not stay
        // behind after a real change of status.
        engine->setStatus(PackageManagerCore::Canceled);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(core->error(), QString());
        QVERIFY(engine->statusCanceledOrFailed());
    }

    void cancelIsFinal_data()
    {
        QTest::addColumn<int>("next");
        QTest::addColumn<bool>("replaces");

        // The first three rows are refused after a cancel, the last three replace it.
        // NoPackagesFound and ForceUpdate are refused just like a failure.
        QTest::newRow("Failure") << int(PackageManagerCore::Failure) << false;
        QTest::newRow("NoPackagesFound") << int(PackageManagerCore::NoPackagesFound) << false;
        QTest::newRow("ForceUpdate") << int(PackageManagerCore::ForceUpdate) << false;
        QTest::newRow("Running") << int(PackageManagerCore::Running) << true;
        QTest::newRow("Success") << int(PackageManagerCore::Success) << true;
        QTest::newRow("EssentialUpdated") << int(PackageManagerCore::EssentialUpdated) << true;
    }

    // After a cancel only a new start or a whole success changes the status;
    // the refused text is still logged.
    void cancelIsFinal()
    {
        QFETCH(int, next);
        QFETCH(bool, replaces);

        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core.get());
        // The cancel comes before the spy and the log capture, so the counts below belong to the
        // second status alone.
        engine->setStatus(PackageManagerCore::Canceled);

        QSignalSpy spy(core.get(), &PackageManagerCore::statusChanged);
        const KarvoTest::LogCapture capture;
        engine->setStatus(next, QStringLiteral("after the cancel"));
        // With Failure the status stays Canceled, no signal comes and the error stays empty; with
        // Running the status changes, one signal comes and the new text is stored. The log check
        // holds in both cases.
        QCOMPARE(int(core->status()), replaces ? next : int(PackageManagerCore::Canceled));
        QCOMPARE(spy.count(), replaces ? 1 : 0);
        QCOMPARE(core->error(), replaces ? QStringLiteral("after the cancel") : QString());
        QCOMPARE(capture.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog")),
            QStringList(QStringLiteral("after the cancel")));
    }

    void initializeTwice()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core.get());
        // The log name lies below /dev/null, which is not a directory, so no log file can be
        // created there.
        engine->initialize({ { QStringLiteral("LogFileName"), QStringLiteral("/dev/null/log") } });

        QSignalSpy resets(Karvo::ProgressCoordinator::instance(),
            &Karvo::ProgressCoordinator::detailTextResetNeeded);
        QSignalSpy started(core.get(), &PackageManagerCore::installationStarted);
        // Each of the three signals must reset the detail text once. Connections made a second
        // time would give six resets instead of three, and a doubled signal would count two starts
        // instead of one.
        emit engine->installationStarted();
        emit engine->uninstallationStarted();
        emit engine->offlineGenerationStarted();
        QCOMPARE(resets.count(), 3);
        QCOMPARE(started.count(), 1);
    }

    void installedComponentsRecord()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        ZvUpdater::LocalPackageHub existing;
        // Writes the record an earlier installation would have left in the target directory, with
        // a name and version that differ from those expected of the installer, so that the two
        // sources can be told apart.
        existing.setFileName(dir.filePath(QStringLiteral("components.xml")));
        existing.setApplicationName(QStringLiteral("Installed"));
        existing.setApplicationVersion(QStringLiteral("2.0"));
        existing.addPackage(QStringLiteral("A"), QStringLiteral("1.0"), QStringLiteral("A"), {},
            QString(), 0, {}, {}, false, false, 0, QString(), true, false, QString());
        QVERIFY(existing.writeToDisk());

        // An installer must not take over a record it finds in its target: its hub has no file
        // name, keeps Product 1.0.0 and lists no installed package, although components.xml is
        // there.
        const auto installer = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("TargetDir"), dir.path() } });
        const auto &record = PackageManagerCorePrivate::get(installer.get())->localPackageHub;
        QCOMPARE(record->fileName(), QString());
        QCOMPARE(record->applicationName(), QStringLiteral("Product"));
        QCOMPARE(record->applicationVersion(), QStringLiteral("1.0.0"));
        QVERIFY(installer->localInstalledPackages().isEmpty());
        QCOMPARE(PackageManagerCorePrivate::get(installer.get())->packageSources.size(), 1);

        // The same directory opened as a maintenance tool does load the record, so name, version
        // and package A now come from the file. Only the marker differs between the two cores.
        const auto tool = KarvoTest::createCore(Karvo::BinaryContent::UninstallerMarker,
            { { QStringLiteral("TargetDir"), dir.path() } });
        const auto &toolRecord = PackageManagerCorePrivate::get(tool.get())->localPackageHub;
        QCOMPARE(toolRecord->fileName(), dir.filePath(QStringLiteral("components.xml")));
        QCOMPARE(toolRecord->applicationName(), QStringLiteral("Installed"));
        QCOMPARE(toolRecord->applicationVersion(), QStringLiteral("2.0"));
        QCOMPARE(tool->localInstalledPackages().keys(), QStringList(QStringLiteral("A")));
    }

    void missingInstalledComponents()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        const auto tool = KarvoTest::createCore(Karvo::BinaryContent::PackageManagerMarker,
            { { QStringLiteral("TargetDir"), dir.path() } });
        // The directory is empty, so there is no record to read. The problem is reported through
        // an empty package map, the Failure status and the error text, not through an exception.
        tool->reset();
        QVERIFY(tool->localInstalledPackages().isEmpty());
        QCOMPARE(tool->status(), PackageManagerCore::Failure);
        // One argument is enough for both places, because arg() replaces every occurrence of the
        // lowest numbered marker.
        QCOMPARE(tool->error(), QStringLiteral("Failure to read packages from %1. The file %1 does not exist.")
            .arg(dir.filePath(QStringLiteral("components.xml"))));
    }

    void componentsXmlPath()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        // The target is normalised before the file name is added: "a/.." cancels out and the
        // trailing slash goes, so /opt/a/../b/ becomes /opt/b/components.xml.
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("TargetDir"), QStringLiteral("/opt/a/../b/") } });
        QCOMPARE(PackageManagerCorePrivate::get(core.get())->componentsXmlPath(),
            QStringLiteral("/opt/b/components.xml"));
    }

    void aliasSource()
    {
        // The file is named in the configuration alone and not created, so the source is
        // registered without the file being there.
        const EmbeddedConfig config(KarvoTest::installerConfig(
            QStringLiteral("<AliasDefinitionsFile>aliases.json</AliasDefinitionsFile>")));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        const QSet<Karvo::AliasSource> sources = PackageManagerCorePrivate::get(core.get())->aliasSources;
        QCOMPARE(sources.size(), 1);
        // The format is Xml although the name ends in .json, so it does not follow from the file
        // extension.
        QCOMPARE(sources.cbegin()->format, Karvo::AliasSource::SourceFileFormat::Xml);
        QCOMPARE(sources.cbegin()->priority, -1);
        // Only the ending is compared, which leaves open the directory put before the name.
        QVERIFY(sources.cbegin()->filename.endsWith(QLatin1String("aliases.json")));
    }

    void offlineOnly_data()
    {
        // The column type has to match the type of the marker constants, as QTest checks each
        // value against its column.
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QString>("resource");
        QTest::addColumn<bool>("offlineOnly");

        // Either of these two places can make an installer offline only. The last row embeds the
        // same file but uses the uninstaller marker, and there the setting has no effect.
        const QString config = QStringLiteral(":/config/config-internal.ini");
        const QString metadata = QStringLiteral(":/metadata/config/config-internal.ini");
        QTest::newRow("config") << Karvo::BinaryContent::InstallerMarker << config << true;
        QTest::newRow("meta resources") << Karvo::BinaryContent::InstallerMarker << metadata << true;
        QTest::newRow("none") << Karvo::BinaryContent::InstallerMarker << QString() << false;
        QTest::newRow("maintenance tool") << Karvo::BinaryContent::UninstallerMarker << config << false;
    }

    void offlineOnly()
    {
        QFETCH(qint64, marker);
        QFETCH(QString, resource);
        QFETCH(bool, offlineOnly);

        QMap<QString, QByteArray> files;
        // An empty resource name stands for a row without an ini file, so the map stays empty and
        // the default of false is seen.
        if (!resource.isEmpty())
            files.insert(resource, "[General]\nofflineOnly=true\n");
        const EmbeddedConfig config(KarvoTest::installerConfig(), files);
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        const auto core = KarvoTest::createCore(marker, { { QStringLiteral("TargetDir"), dir.path() } });
        QCOMPARE(core->isOfflineOnly(), offlineOnly);
    }

    void directoryWritable()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        QVERIFY(core->directoryWritable(dir.path()));
        // A directory that does not exist counts as not writable; the call does not create it.
        QVERIFY(!core->directoryWritable(dir.filePath(QStringLiteral("missing"))));
        // The check must leave nothing behind in the directory. Hidden files are listed too, since
        // a leftover starting with a dot would otherwise go unnoticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A directory that an ordinary user may only read.
    void directoryNotWritableForUser()
    {
        QString reason;
        const QStringList asNobody = KarvoTest::ordinaryUserCommand(&reason);
        // An empty command means that no other user can be used on this machine, and the reason
        // then becomes the skip message.
        if (asNobody.isEmpty())
            QSKIP(qPrintable(reason));

        QTemporaryDir dir;
        QProcess probe;
        // Error output is merged in, so the failure message below shows everything the probe
        // wrote.
        probe.setProcessChannelMode(QProcess::MergedChannels);
        // Access rights belong to a process, so the question has to be asked by a second process
        // under the other user.
        QVERIFY(KarvoTest::startReadOnlyProbe(&probe, asNobody, QStringLiteral("writable"), dir.path()));
        QVERIFY(probe.waitForFinished(60000));
        // Exactly 1 is demanded, so a probe ending with some other code does not pass as "not
        // writable".
        QVERIFY2(probe.exitCode() == 1, probe.readAll().constData());
    }
};

KARVO_TEST(tst_PackageManagerCorePrivate)
#include "tst_packagemanagercoreprivate.moc"
