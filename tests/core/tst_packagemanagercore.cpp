/*
 * Exercises the core's public interface: variables, modes, status, stored operations, admin
 * rights, proxies, delayed deletion and the installation log. A test usually sets up an embedded
 * configuration, creates a core from a binary marker with optional parameters and stored
 * operations, and then reads its state through the public calls or the private engine. Much of the
 * behaviour happens while a core is constructed, so files, log captures and stored data have to be
 * in place before that. Hooks shared by the whole process are put back in cleanup(), and the log
 * tests run a separate probe program and inspect the files it leaves.
 */
#include "embeddedconfig.h"
#include "fixturefiles.h"
#include "logcapture.h"
#include "testcore.h"
#include "testregistry.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <config/settings.h>
#include <core/packagemanagercore.h>
#include <core/packagemanagercore_p.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <remote/adminauthorization.h>
#include <remote/remoteclient.h>
#include <updater/copyoperation.h>
#include <updater/filedownloader.h>
#include <updater/filedownloaderfactory.h>
#include <updater/localpackagehub.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFileInfo>
#include <QTest>

#include <functional>

using Karvo::PackageManagerCore;
using Karvo::PackageManagerCorePrivate;
using KarvoTest::EmbeddedConfig;

namespace {

using ModeSetter = std::function<void(PackageManagerCore &)>;

// Passed as a parameter wherever a core has to work in a temporary directory.
const QString targetDirKey = QStringLiteral("TargetDir");

// Gives the XML a core would read back for a finished Copy with two arguments. An empty component
// leaves the value out altogether, which makes the operation belong to no package.
QString storedOperation(const QString &component)
{
    ZvUpdater::CopyOperation operation(nullptr);
    operation.setArguments({ QStringLiteral("/a"), QStringLiteral("/b") });
    if (!component.isEmpty())
        operation.setValue(QStringLiteral("component"), component);
    return operation.toXml().toString();
}

// Writes a components.xml naming the given packages, each in version 1.0. It has to run before the
// core is created on the same directory, because the core compares that list with its operations
// while it starts.
void writeInstalledPackages(const QString &targetDir, const QStringList &names)
{
    ZvUpdater::LocalPackageHub hub;
    hub.setFileName(targetDir + QLatin1String("/components.xml"));
    hub.setApplicationName(QStringLiteral("Product"));
    hub.setApplicationVersion(QStringLiteral("1.0"));
    for (const QString &name : names) {
        hub.addPackage(name, QStringLiteral("1.0"), name, {}, QString(), 0, {}, {}, false, false,
            0, QString(), true, false, QString());
    }
    QVERIFY(hub.writeToDisk());
}

// A method as scripts see it: its name, then each argument's type and name.
QString declaration(const QMetaMethod &method)
{
    QStringList arguments;
    const QList<QByteArray> types = method.parameterTypes();
    const QList<QByteArray> names = method.parameterNames();
    // Joins type and name pairwise, so one argument reads like "QString key". A method without
    // arguments ends as "name()".
    for (qsizetype i = 0; i < types.size(); ++i)
        arguments.append(QString::fromLatin1(types.at(i) + ' ' + names.at(i)));
    return QStringLiteral("%1(%2)").arg(QString::fromLatin1(method.name()), arguments.join(QStringLiteral(", ")));
}

// Runs the probe program of this area and returns its exit code.
int runProbe(const QStringList &arguments, QByteArray *output)
{
    QProcess probe;
    // Both output channels end up in one text, so a message is found whichever of them the probe
    // wrote it to.
    probe.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = QStringLiteral(TOLVANE_BINARY_DIR "/tests/core/coreprobe/coreprobe");
    probe.start(program, arguments);
    // A probe that cannot start or runs longer than a minute gives -1 and leaves the output
    // untouched.
    if (!probe.waitForFinished(60000))
        return -1;
    *output = probe.readAll();
    // A crash is reported as -1 too, whatever exit code came with it, so a comparison with 0
    // catches it.
    return probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
}

} // namespace

// Qt Test calls cleanup() after each test function and each data row; the other private slots are
// tests or the tables for them.
class tst_PackageManagerCore : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // The fake user id and the proxy factory outlive the core of a single test; left in place
        // they would change the results of those that follow.
        Karvo::AdminAuthorization::setEffectiveUserIdReader({});
        ZvUpdater::FileDownloaderFactory::setProxyFactory(nullptr);
    }

    void values()
    {
        // The target directory refers to another variable, and reading it must give the fully
        // replaced path.
        const EmbeddedConfig config(KarvoTest::installerConfig(QStringLiteral("<TargetDir>/opt/@ProductName@</TargetDir>")));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        // Parameters handed over at creation become ordinary variables of the core.
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker,
            { { QStringLiteral("Old_OLD"), QStringLiteral("/old") },
              { QStringLiteral("List"), QStringLiteral("a") } });

        QCOMPARE(core->value(targetDirKey), QStringLiteral("/opt/Product"));
        // The second argument is returned only because the key is unknown.
        QCOMPARE(core->value(QStringLiteral("Missing"), QStringLiteral("fallback")), QStringLiteral("fallback"));
        QVERIFY(core->containsValue(QStringLiteral("Name")));
        QVERIFY(!core->containsValue(QStringLiteral("Missing")));
        // The reverse lookup: from a value back to the key that holds it.
        QCOMPARE(core->key(QStringLiteral("/old")), QStringLiteral("Old_OLD"));
        QCOMPARE(core->replaceVariables(QStringLiteral("@TargetDir@/bin")), QStringLiteral("/opt/Product/bin"));
        QCOMPARE(core->replaceVariables(QStringList{ QStringLiteral("@TargetDir@"), QStringLiteral("x") }),
            QStringList({ QStringLiteral("/opt/Product"), QStringLiteral("x") }));
        QCOMPARE(core->replaceVariables(QStringList()), QStringList());
        // A single stored text comes back as a list of one entry; the default list is used only
        // for a key that does not exist.
        QCOMPARE(core->values(QStringLiteral("List")), QStringList(QStringLiteral("a")));
        QCOMPARE(core->values(QStringLiteral("Missing"), { QStringLiteral("d") }), QStringList(QStringLiteral("d")));
    }

    void setValue()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        // Set before the spy exists, so it is not counted, and needed before A, whose value refers
        // to it.
        core->setValue(QStringLiteral("B"), QStringLiteral("y"));

        QSignalSpy spy(core.get(), &PackageManagerCore::valueChanged);
        // Variables are replaced when the value is stored: "@B@/x" becomes "y/x". The next call
        // brings the same text and so changes nothing, which leaves one signal, and that signal
        // carries the replaced value.
        core->setValue(QStringLiteral("A"), QStringLiteral("@B@/x"));
        core->setValue(QStringLiteral("A"), QStringLiteral("y/x"));
        QCOMPARE(core->value(QStringLiteral("A")), QStringLiteral("y/x"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0), QVariantList({ QStringLiteral("A"), QStringLiteral("y/x") }));

        core->setOfflineBinaryName(QStringLiteral("offline"));
        // Only a file name was given; the core places it in the target directory.
        QCOMPARE(core->offlineBinaryName(), core->value(targetDirKey) + QLatin1String("/offline"));
        // Arguments are kept word for word, "a=b" included, without being split into key and
        // value.
        core->saveGivenArguments({ QStringLiteral("in"), QStringLiteral("a=b") });
        QCOMPARE(core->givenArguments(), QStringList({ QStringLiteral("in"), QStringLiteral("a=b") }));
    }

    void kindDecidesTargetDir()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig(QStringLiteral("<TargetDir>/opt/configured</TargetDir>")));
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        // All three cores share one configuration. The installer takes the configured directory,
        // the tool takes the directory of the running program, and a directory passed as a
        // parameter wins over both.
        const auto installer = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        const auto tool = KarvoTest::createCore(Karvo::BinaryContent::UninstallerMarker);
        const auto given = KarvoTest::createCore(Karvo::BinaryContent::UninstallerMarker,
            { { targetDirKey, dir.path() } });
        QCOMPARE(installer->value(targetDirKey), QStringLiteral("/opt/configured"));
        QCOMPARE(tool->value(targetDirKey), QCoreApplication::applicationDirPath());
        QCOMPARE(given->value(targetDirKey), dir.path());
    }

    // Every row starts from an installer core, applies one setter and states the marker, all eight
    // predicates and the number of signals expected.
    void modes_data()
    {
        QTest::addColumn<ModeSetter>("setter");
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<QList<bool>>("predicates");
        QTest::addColumn<int>("emitted");

        // isInstaller, isUninstaller, isUpdater, isPackageManager, isMaintainer,
        // isOfflineGenerator, isPackageViewer, isUserSetBinaryMarker
        QTest::newRow("installer") << ModeSetter(&PackageManagerCore::setInstaller)
            << Karvo::BinaryContent::InstallerMarker
            << QList<bool>{ true, false, false, false, false, false, false, false } << 1;
        QTest::newRow("uninstaller") << ModeSetter(&PackageManagerCore::setUninstaller)
            << Karvo::BinaryContent::UninstallerMarker
            << QList<bool>{ false, true, false, false, false, false, false, false } << 1;
        QTest::newRow("updater") << ModeSetter(&PackageManagerCore::setUpdater)
            << Karvo::BinaryContent::UpdaterMarker
            << QList<bool>{ false, false, true, false, true, false, false, false } << 1;
        QTest::newRow("package manager") << ModeSetter(&PackageManagerCore::setPackageManager)
            << Karvo::BinaryContent::PackageManagerMarker
            << QList<bool>{ false, false, false, true, true, false, false, false } << 1;
        // The generator is a supplement to the installer: the marker stays that of an installer
        // and isInstaller() remains true. The package viewer behaves alike.
        QTest::newRow("offline generator") << ModeSetter(&PackageManagerCore::setOfflineGenerator)
            << Karvo::BinaryContent::InstallerMarker
            << QList<bool>{ true, false, false, false, false, true, false, false } << 1;
        QTest::newRow("package viewer") << ModeSetter(&PackageManagerCore::setPackageViewer)
            << Karvo::BinaryContent::InstallerMarker
            << QList<bool>{ true, false, false, false, false, false, true, false } << 1;
        // Setting and resetting each announce the marker, hence two signals, although its value is
        // the installer's both times.
        QTest::newRow("viewer reset") << ModeSetter([](PackageManagerCore &core) {
                core.setPackageViewer();
                core.resetBinaryMarkerSupplement();
            })
            << Karvo::BinaryContent::InstallerMarker
            << QList<bool>{ true, false, false, false, false, false, false, false } << 2;
        // A number that is no known marker makes all mode predicates false; only the note that the
        // user set it is true.
        QTest::newRow("user marker 1") << ModeSetter([](PackageManagerCore &core) {
                core.setUserSetBinaryMarker(1);
            })
            << qint64(1) << QList<bool>{ false, false, false, false, false, false, false, true } << 1;
        // With a known marker the usual predicates of that mode apply as well, so three of them
        // are true.
        QTest::newRow("user marker updater") << ModeSetter([](PackageManagerCore &core) {
                core.setUserSetBinaryMarker(Karvo::BinaryContent::UpdaterMarker);
            })
            << Karvo::BinaryContent::UpdaterMarker
            << QList<bool>{ false, false, true, false, true, false, false, true } << 1;
    }

    void modes()
    {
        QFETCH(ModeSetter, setter);
        QFETCH(qint64, marker);
        QFETCH(QList<bool>, predicates);
        QFETCH(int, emitted);

        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        // Created after the core, so that only what the setter emits is counted.
        QSignalSpy spy(core.get(), &PackageManagerCore::installerBinaryMarkerChanged);
        setter(*core);

        const QList<bool> actual{ core->isInstaller(), core->isUninstaller(), core->isUpdater(),
            core->isPackageManager(), core->isMaintainer(), core->isOfflineGenerator(),
            core->isPackageViewer(), core->isUserSetBinaryMarker() };
        QCOMPARE(actual, predicates);
        QCOMPARE(spy.count(), emitted);
        // Every emission has to carry the expected marker, not just the last.
        for (const QList<QVariant> &arguments : std::as_const(spy))
            QCOMPARE(arguments.at(0).value<qint64>(), marker);
    }

    // These switches are static and would reach every later test. They are read into locals and
    // put back before the first check, because a failed check leaves the function at once.
    void processWideSwitches()
    {
        PackageManagerCore::setVirtualComponentsVisible(true);
        PackageManagerCore::setNoForceInstallation(true);
        PackageManagerCore::setNoDefaultInstallation(true);
        PackageManagerCore::setCreateLocalRepositoryFromBinary(true);
        PackageManagerCore::setMaxConcurrentOperations(3);
        const bool visible = PackageManagerCore::virtualComponentsVisible();
        const bool noForce = PackageManagerCore::noForceInstallation();
        const bool noDefault = PackageManagerCore::noDefaultInstallation();
        const bool localRepository = PackageManagerCore::createLocalRepositoryFromBinary();
        const int concurrent = PackageManagerCore::maxConcurrentOperations();
        PackageManagerCore::setVirtualComponentsVisible(false);
        PackageManagerCore::setNoForceInstallation(false);
        PackageManagerCore::setNoDefaultInstallation(false);
        PackageManagerCore::setCreateLocalRepositoryFromBinary(false);
        PackageManagerCore::setMaxConcurrentOperations(0);
        QVERIFY(visible && noForce && noDefault && localRepository);
        QCOMPARE(concurrent, 3);
    }

    // Scripts and queued connections reach the members by these indexes.
    void scriptInterface()
    {
        const QMetaObject &meta = PackageManagerCore::staticMetaObject;
        QCOMPARE(QByteArray(meta.className()), QByteArray("Karvo::PackageManagerCore"));
        QStringList signalNames;
        QStringList slotNames;
        QStringList methods;
        // Starts at the class's own methods, leaving out those inherited from QObject.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
            const QMetaMethod method = meta.method(i);
            // Sorts the entries into signals, public slots and invokable methods. Slots that are
            // not public fall through and are not listed.
            if (method.methodType() == QMetaMethod::Signal)
                signalNames.append(QString::fromLatin1(method.name()));
            else if (method.methodType() == QMetaMethod::Slot && method.access() == QMetaMethod::Public)
                slotNames.append(QString::fromLatin1(method.name()));
            else if (method.methodType() == QMetaMethod::Method)
                methods.append(declaration(method));
        }
        // The order counts as well as the names: moc numbers signals in the order of their
        // declaration, so inserting one in the middle shifts all that follow.
        const QStringList expectedSignals = QStringLiteral(
            "aboutCalculateComponentsToInstall finishedCalculateComponentsToInstall "
            "aboutCalculateComponentsToUninstall finishedCalculateComponentsToUninstall "
            "componentAdded valueChanged statusChanged defaultTranslationsLoadedForLanguage "
            "currentPageChanged finishButtonClicked metaJobProgress metaJobTotalProgress "
            "metaJobInfoMessage startAllComponentsReset finishAllComponentsReset "
            "startUpdaterComponentsReset finishUpdaterComponentsReset installationStarted "
            "installationInterrupted installationFinished updateFinished uninstallationStarted "
            "uninstallationFinished offlineGenerationStarted offlineGenerationFinished "
            "titleMessageChanged downloadArchivesFinished wizardPageInsertionRequested "
            "wizardPageRemovalRequested wizardWidgetInsertionRequested wizardWidgetRemovalRequested "
            "wizardPageWarningInsertionRequested wizardPageWarningRemovalRequested "
            "wizardPageVisibilityChangeRequested setValidatorForCustomPageRequested "
            "setAutomatedPageSwitchEnabled coreNetworkSettingsChanged guiObjectChanged "
            "unstableComponentFound installerBinaryMarkerChanged componentsRecalculated "
            "guiElementsReady installDirectoryChanged availableSpaceChanged metadataDownloadFailed")
            .split(QLatin1Char(' '));
        QCOMPARE(signalNames, expectedSignals);
        // The 45 signals take the indexes 0 to 44, and moc places the slots right after them, so
        // the first slot has index 45.
        QCOMPARE(meta.method(meta.methodOffset() + 45).name(), QByteArray("runInstaller"));
        QVERIFY(slotNames.startsWith(QStringLiteral("runInstaller")));
        // Changes of the status property have to be announced by the right signal for bindings to
        // follow them.
        QCOMPARE(meta.property(meta.indexOfProperty("status")).notifySignal().name(), QByteArray("statusChanged"));

        // Each shorter form, for the defaults, follows its full form.
        const QStringList expectedMethods {
            "virtualComponentsVisible()",
            "noForceInstallation()",
            "noDefaultInstallation()",
            "setDependsOnLocalInstallerBinary()",
            "localInstallerBinaryUsed()",
            "execute(QString program, QStringList arguments, QString stdIn, QString stdInCodec, QString stdOutCodec)",
            "execute(QString program, QStringList arguments, QString stdIn, QString stdInCodec)",
            "execute(QString program, QStringList arguments, QString stdIn)",
            "execute(QString program, QStringList arguments)",
            "execute(QString program)",
            "executeDetached(QString program, QStringList arguments, QString workingDirectory)",
            "executeDetached(QString program, QStringList arguments)",
            "executeDetached(QString program)",
            "environmentVariable(QString name)",
            "operationExists(QString name)",
            "performOperation(QString name, QStringList arguments)",
            "versionMatches(QString version, QString requirement)",
            "findLibrary(QString name, QStringList paths)",
            "findLibrary(QString name)",
            "findPath(QString name, QStringList paths)",
            "findPath(QString name)",
            "setTolvaneBinary(QString path)",
            "containsValue(QString key)",
            "setValue(QString key, QString value)",
            "value(QString key, QString defaultValue, int format)",
            "value(QString key, QString defaultValue)",
            "value(QString key)",
            "values(QString key, QStringList defaultValue)",
            "values(QString key)",
            "key(QString value)",
            "addUserRepositories(QStringList repositories)",
            "setTemporaryRepositories(QStringList repositories, bool replace, bool compressed)",
            "setTemporaryRepositories(QStringList repositories, bool replace)",
            "setTemporaryRepositories(QStringList repositories)",
            "setAllowCompressedRepositoryInstall(bool allow)",
            "autoAcceptMessageBoxes()",
            "autoRejectMessageBoxes()",
            "setMessageBoxAutomaticAnswer(QString identifier, int button)",
            "acceptMessageBoxDefaultButton()",
            "setAutoAcceptLicenses()",
            "setFileDialogAutomaticAnswer(QString identifier, QString value)",
            "removeFileDialogAutomaticAnswer(QString identifier)",
            "containsFileDialogAutomaticAnswer(QString identifier)",
            "isFileExtensionRegistered(QString extension)",
            "fileExists(QString filePath)",
            "readFile(QString filePath, QString codecName)",
            "readConsoleLine(QString title, qlonglong maxlen)",
            "readConsoleLine(QString title)",
            "readConsoleLine()",
            "toNativeSeparators(QString path)",
            "fromNativeSeparators(QString path)",
            "componentByName(QString identifier)",
            "components(QString regexp)",
            "components()",
            "calculateComponentsToInstall()",
            "recalculateAllComponents()",
            "calculateComponentsToUninstall()",
            "setInstaller()",
            "isInstaller()",
            "isOfflineOnly()",
            "setUninstaller()",
            "isUninstaller()",
            "setUpdater()",
            "isUpdater()",
            "setPackageManager()",
            "isPackageManager()",
            "isOfflineGenerator()",
            "isPackageViewer()",
            "isUserSetBinaryMarker()",
            "isCommandLineInstance()",
            "isCommandLineDefaultInstall()",
            "gainAdminRights()",
            "dropAdminRights()",
            "hasAdminRights()",
            "requiredDiskSpace()",
            "requiredTemporaryDiskSpace()",
            "isProcessRunning(QString name)",
            "killProcess(QString absoluteFilePath, int timeout)",
            "killProcess(QString absoluteFilePath)",
            "setAllowedRunningProcesses(QStringList processes)",
            "allowedRunningProcesses()",
            "addWizardPage(Karvo::Component* component, QString name, int page)",
            "removeWizardPage(Karvo::Component* component, QString name)",
            "addWizardPageItem(Karvo::Component* component, QString name, int page, int position)",
            "addWizardPageItem(Karvo::Component* component, QString name, int page)",
            "removeWizardPageItem(Karvo::Component* component, QString name)",
            "addWizardPageWarning(QString message, Karvo::PackageManagerCore::WizardPage page, QString id, int position)",
            "addWizardPageWarning(QString message, Karvo::PackageManagerCore::WizardPage page, QString id)",
            "removeWizardPageWarning(QString id)",
            "setDefaultPageVisible(int page, bool visible)",
            "setValidatorForCustomPage(Karvo::Component* component, QString name, QString callbackName)",
            "selectComponent(QString id)",
            "deselectComponent(QString id)"
        };
        // Compares names, argument types, argument names and order at once. A changed default
        // argument shows up here too, since moc lists each shorter call as an entry of its own.
        QCOMPARE(methods, expectedMethods);
        // The invokable methods begin after the signals and slots: 45 signals and 11 slot entries
        // put the first of them at 56.
        QCOMPARE(meta.method(meta.methodOffset() + 56).name(), QByteArray("virtualComponentsVisible"));
    }

    // With a marker that stands for no mode, run() has nothing to start. It returns false and
    // neither changes nor announces the status.
    void runWithUnknownMarker()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        core->setUserSetBinaryMarker(1);
        QSignalSpy spy(core.get(), &PackageManagerCore::statusChanged);
        QVERIFY(!core->run());
        QCOMPARE(spy.count(), 0);
        QCOMPARE(core->status(), PackageManagerCore::Unfinished);
    }

    void status()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        QCOMPARE(core->status(), PackageManagerCore::Unfinished);
        // The same state as seen through the property system, as an integer.
        QCOMPARE(core->property("status").toInt(), int(PackageManagerCore::Unfinished));

        QSignalSpy spy(core.get(), &PackageManagerCore::statusChanged);
        QSignalSpy interrupted(core.get(), &PackageManagerCore::installationInterrupted);
        // Cancelling twice and then interrupting gives a single statusChanged and a single
        // installationInterrupted: a status that is already set is not announced again.
        core->setCanceled();
        core->setCanceled();
        core->interrupt();
        QCOMPARE(core->status(), PackageManagerCore::Canceled);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(interrupted.count(), 1);
        // Cancelling is not a failure and leaves no error text.
        QCOMPARE(core->error(), QString());
    }

    void resetKeepsError()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        // Values that reset() has to clear, set here so that the checks below can tell.
        core->setTolvaneBinary(QStringLiteral("/replacement"));
        core->setNeedsHardRestart();
        const QString error = QStringLiteral("The job failed.");
        // Set on the engine directly, to reach a failure with an error text without running a job.
        Karvo::PackageManagerCorePrivate::get(core.get())->setStatus(PackageManagerCore::Failure,
            error);
        QCOMPARE(core->status(), PackageManagerCore::Failure);

        QSignalSpy spy(core.get(), &PackageManagerCore::statusChanged);
        // The reset returns the status to Unfinished without a signal but keeps the error text, so
        // the reason for the failure can still be read. The restart flag and the replacement
        // binary are cleared.
        core->reset();
        QCOMPARE(core->status(), PackageManagerCore::Unfinished);
        QCOMPARE(core->error(), error);
        QCOMPARE(spy.count(), 0);
        QVERIFY(!core->needsHardRestart());
        QCOMPARE(core->tolvaneBinary(), QString());
    }

    // Success and an essential update count as success. A tool still to be written changes nothing
    // either way, as the pairs of rows with and without it show.
    void finishedWithSuccess_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("toolToWrite");
        QTest::addColumn<bool>("success");

        QTest::newRow("success") << int(PackageManagerCore::Success) << false << true;
        QTest::newRow("success, tool to write") << int(PackageManagerCore::Success) << true << true;
        QTest::newRow("essential update") << int(PackageManagerCore::EssentialUpdated) << false << true;
        QTest::newRow("failure") << int(PackageManagerCore::Failure) << false << false;
        QTest::newRow("failure, tool to write") << int(PackageManagerCore::Failure) << true << false;
        QTest::newRow("canceled, tool to write") << int(PackageManagerCore::Canceled) << true << false;
        QTest::newRow("unfinished") << int(PackageManagerCore::Unfinished) << false << false;
    }

    void finishedWithSuccess()
    {
        QFETCH(int, status);
        QFETCH(bool, toolToWrite);
        QFETCH(bool, success);

        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core.get());
        // Both inputs are set on the engine, so no job has to run and no tool has to be written.
        engine->setStatus(status);
        engine->needToWriteMaintenanceTool = toolToWrite;
        QCOMPARE(core->finishedWithSuccess(), success);
    }

    // Each row mixes readable and unreadable operations. The good ones must load in their order,
    // the bad one must give one warning, and it must be remembered with its position, counted from
    // 1.
    void storedOperations_data()
    {
        QTest::addColumn<QList<Karvo::OperationBlob>>("stored");
        QTest::addColumn<QStringList>("loaded");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<QString>("unread");

        // The same valid XML serves under several names; the name stored beside it decides which
        // operation is created.
        const QString xml = storedOperation(QString());
        // An unknown name must not stop the loading: the Mkdir after it still arrives.
        QTest::newRow("unknown in the middle")
            << QList<Karvo::OperationBlob>{ { QStringLiteral("Copy"), xml },
                   { QStringLiteral("Nope"), xml }, { QStringLiteral("Mkdir"), xml } }
            << QStringList{ QStringLiteral("Copy"), QStringLiteral("Mkdir") }
            << QStringLiteral("Failed to load unknown operation \"Nope\"")
            << QStringLiteral("\"Nope\" (operation 2 of 3)");
        // The element is never closed, so reading fails although the name is known.
        QTest::newRow("broken XML")
            << QList<Karvo::OperationBlob>{ { QStringLiteral("Copy"), QStringLiteral("<operation>") },
                   { QStringLiteral("Mkdir"), xml } }
            << QStringList{ QStringLiteral("Mkdir") }
            << QStringLiteral("Failed to load XML for operation \"Copy\"")
            << QStringLiteral("\"Copy\" (operation 1 of 2)");
        // Its destructor asks the core, which is not whole yet.
        QTest::newRow("broken XML of an AppendFile")
            << QList<Karvo::OperationBlob>{ { QStringLiteral("Mkdir"), xml },
                   { QStringLiteral("AppendFile"), QStringLiteral("<operation><argument>\x1b</argument>") } }
            << QStringList{ QStringLiteral("Mkdir") }
            << QStringLiteral("Failed to load XML for operation \"AppendFile\"")
            << QStringLiteral("\"AppendFile\" (operation 2 of 2)");
    }

    void storedOperations()
    {
        QFETCH(QList<Karvo::OperationBlob>, stored);
        QFETCH(QStringList, loaded);
        QFETCH(QString, warning);
        QFETCH(QString, unread);

        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        // Declared outside the block so that the core outlives the capture and can be inspected
        // afterwards.
        std::unique_ptr<PackageManagerCore> core;
        QStringList warnings;
        {
            // The operations are loaded while the core is created, so the capture has to be
            // listening before that.
            const KarvoTest::LogCapture capture;
            core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {}, false, stored);
            // Other warnings may occur during start; only those about loading are compared.
            warnings = capture.texts(QtWarningMsg, QStringLiteral("qvr.installer.installlog"))
                .filter(QStringLiteral("Failed to load"));
        }
        QCOMPARE(warnings, QStringList(warning));

        QStringList names;
        for (const ZvUpdater::UpdateOperation *operation : PackageManagerCorePrivate::get(core.get())->performedOperations)
            names.append(operation->name());
        QCOMPARE(names, loaded);
        // What could not be read is kept for later use and not just logged.
        QCOMPARE(PackageManagerCorePrivate::get(core.get())->unreadOperations, QStringList(unread));
    }

    void commitSessionOperations()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        // One operation comes from storage and so counts as already performed; a second is added
        // to the current run by hand.
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {}, false,
            { { QStringLiteral("Copy"), storedOperation(QString()) } });
        PackageManagerCorePrivate *engine = PackageManagerCorePrivate::get(core.get());
        // Created with new and not deleted here: once appended to the run it is left to the
        // engine's lists.
        auto *session = new ZvUpdater::CopyOperation(core.get());
        engine->currentRunOperations.append(session);

        // Moves the current run's operations behind the performed ones: 1 + 1 = 2, with the
        // session's operation last and the run's list empty.
        core->commitSessionOperations();
        QCOMPARE(engine->performedOperations.size(), 2);
        QCOMPARE(engine->performedOperations.last(), session);
        QVERIFY(engine->currentRunOperations.isEmpty());
        // With nothing left in the run a second commit changes nothing and does not add the
        // operation twice.
        core->commitSessionOperations();
        QCOMPARE(engine->performedOperations.size(), 2);
    }

    void sanityCheck_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("critical");

        QTest::newRow("matching") << QStringList{ QStringLiteral("A") } << QStringList();
        // B is installed but no stored operation belongs to it, so it is listed as lacking
        // operations, while the list of orphaned ones stays empty.
        QTest::newRow("extra installed package")
            << QStringList{ QStringLiteral("A"), QStringLiteral("B") }
            << QStringList{ QStringLiteral("Operations missing for installed packages QList(\"B\")"),
                   QStringLiteral("Orphaned operations QList()"),
                   QStringLiteral("Your installation seems to be corrupted. Please consider "
                       "re-installing from scratch, remove the packages from components.xml which "
                       "operations are missing, or reinstall the packages.") };
    }

    void sanityCheck()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, critical);

        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        // The list of packages has to be on disk before the core is created, since the check runs
        // during its start.
        writeInstalledPackages(dir.path(), installed);

        // Started before the core for the same reason; the messages of the check are written
        // inside its constructor.
        const KarvoTest::LogCapture capture;
        // One operation belongs to A and one to no component. The latter must not count as
        // orphaned, otherwise the matching row would fail.
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::UninstallerMarker,
            { { targetDirKey, dir.path() } }, false,
            { { QStringLiteral("Copy"), storedOperation(QStringLiteral("A")) },
              { QStringLiteral("Copy"), storedOperation(QString()) } });
        QCOMPARE(capture.texts(QtCriticalMsg), critical);
        const QStringList succeeded = capture.texts(QtDebugMsg, QStringLiteral("qvr.installer.installlog"))
            .filter(QStringLiteral("Operations sanity check succeeded."));
        // The success line appears once if nothing critical was reported and not at all otherwise.
        QCOMPARE(succeeded.size(), critical.isEmpty() ? 1 : 0);
    }

    // The starts column counts attempts to launch the server, whether or not they succeed; an
    // empty error means that the rights are gained.
    void adminRights_data()
    {
        QTest::addColumn<uint>("userId");
        QTest::addColumn<bool>("commandLine");
        QTest::addColumn<bool>("serverStarts");
        QTest::addColumn<int>("starts");
        QTest::addColumn<QString>("error");

        // User id 0 already has the rights, so no server is needed, even from the command line.
        QTest::newRow("root, headless") << 0u << true << false << 0 << QString();
        // The server would start here, but it must not be tried: without a user interface the
        // request is refused first.
        QTest::newRow("user, headless") << 1000u << true << true << 0
            << QStringLiteral("Cannot elevate access rights while running from command line. "
                              "Please restart the application as administrator.");
        QTest::newRow("user, server starts") << 1000u << false << true << 1 << QString();
        // The attempt is made once and its failure reaches the caller as an error.
        QTest::newRow("user, server fails") << 1000u << false << false << 1
            << QStringLiteral("Error while elevating access rights.");
    }

    void adminRights()
    {
        QFETCH(uint, userId);
        QFETCH(bool, commandLine);
        QFETCH(bool, serverStarts);
        QFETCH(int, starts);
        QFETCH(QString, error);

        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {}, commandLine);
        // Replaces the reading of the real user id, so the rows give the same results whoever runs
        // the tests.
        Karvo::AdminAuthorization::setEffectiveUserIdReader([userId] { return uid_t(userId); });
        int started = 0;
        QStringList serverArguments;
        // Stands in for launching a real server process: it counts the call, keeps the arguments
        // and answers as the row demands.
        Karvo::RemoteClient::instance().setServerStarter(
            [&](const QString &, const QStringList &arguments) {
                ++started;
                serverArguments = arguments;
                return serverStarts;
            });

        QString thrown;
        // Failure is reported by exception and not by the return value; the message is kept and
        // compared, while an empty one stands for success.
        try {
            QVERIFY(core->gainAdminRights());
        } catch (const Karvo::Error &e) {
            thrown = e.message();
        }
        QCOMPARE(thrown, error);
        QCOMPARE(started, starts);
        QCOMPARE(core->hasAdminRights(), error.isEmpty());
        // Only rows that reach the starter have arguments to check: the first selects the server
        // mode, the second begins with the mode's name and a comma. What follows differs from run
        // to run and is not compared.
        if (starts > 0) {
            QCOMPARE(serverArguments.value(0), QStringLiteral("--start-server"));
            QVERIFY(serverArguments.value(1).startsWith(QLatin1String("PRODUCTION,")));
        }

        // Dropping ends the connection to the server in every row, but the root user keeps the
        // rights, as they never came from the server.
        core->dropAdminRights();
        QVERIFY(!Karvo::RemoteClient::instance().isActive());
        QCOMPARE(core->hasAdminRights(), userId == 0);
    }

    void updaterLeavesClientAlone()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        // Removes the client that earlier tests may have set up, so an empty socket name below
        // really means that the updater core did not touch it.
        Karvo::RemoteClient::destroy();
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::UpdaterMarker,
            { { targetDirKey, dir.path() } });
        QCOMPARE(Karvo::RemoteClient::instance().socketName(), QString());
        // The contrast: creating an installer core does prepare the client, which shows that the
        // empty name above was no accident of the setup.
        const auto installer = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        QCOMPARE(QFileInfo(Karvo::RemoteClient::instance().socketName()).fileName(),
            QLatin1String(Karvo::Protocol::DefaultSocket));
    }

    void proxyFactory()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {}, true);
        // The scheme of the address decides which of the configured proxies is asked for, here the
        // HTTP one.
        const QNetworkProxyQuery query(QUrl(QStringLiteral("http://127.0.0.1/repository")));

        // Without a factory of its own the core answers from its settings.
        std::unique_ptr<Karvo::PackageManagerProxyFactory> first(core->proxyFactory());
        // Each call creates a new factory that the caller has to delete; two calls therefore must
        // not give the same object.
        std::unique_ptr<Karvo::PackageManagerProxyFactory> second(core->proxyFactory());
        QVERIFY(first && second && first != second);
        QCOMPARE(first->queryProxy(query).value(0).type(), QNetworkProxy::NoProxy);

        // The settings need manual mode as well as the proxy itself: the proxy is meant to be used
        // only in that mode.
        Karvo::Settings settings;
        settings.setProxyType(Karvo::Settings::ManualProxyType);
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 3128);
        settings.setHttpProxy(proxy);
        auto *factory = new Karvo::PackageManagerProxyFactory(&settings, true);
        // The credentials are kept by the factory, beside the proxy taken from the settings, so a
        // copy built from the settings alone would lack them.
        factory->setProxyCredentials(proxy, QStringLiteral("alice"), QStringLiteral("s3cr3t"));
        // Hands the factory to the core; the bare pointer is kept only to compare addresses.
        core->setProxyFactory(factory);

        // The core does not give out its own factory but a copy, and the copy has to carry the
        // credentials along.
        const std::unique_ptr<Karvo::PackageManagerProxyFactory> clone(core->proxyFactory());
        QVERIFY(clone.get() != factory);
        QCOMPARE(clone->queryProxy(query).value(0).user(), QStringLiteral("alice"));

        // Downloaders made from now on carry the credentials too.
        const std::unique_ptr<ZvUpdater::FileDownloader> downloader(
            ZvUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http"), nullptr));
        // The downloader gives out a copy as well, which the caller owns.
        const std::unique_ptr<ZvUpdater::FileDownloaderProxyFactory> given(downloader->proxyFactory());
        QVERIFY(given);
        QCOMPARE(given->queryProxy(query).value(0).user(), QStringLiteral("alice"));
    }

    // A core registers a proxy factory for the downloaders made while it lives. Once it is gone,
    // new downloaders must not receive one, as it would refer to settings that no longer exist.
    void proxyFactoryEndsWithCore()
    {
        {
            const EmbeddedConfig config(KarvoTest::installerConfig());
            QVERIFY2(config.isValid(), qPrintable(config.errorString()));
            const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker, {}, true);
            const std::unique_ptr<ZvUpdater::FileDownloader> downloader(
                ZvUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http"), nullptr));
            // The returned factory belongs to the caller; wrapping it frees it right after the
            // check.
            QVERIFY(std::unique_ptr<ZvUpdater::FileDownloaderProxyFactory>(downloader->proxyFactory()));
        }
        // Made after the block has destroyed the core, so it shows what the core's end leaves
        // behind.
        const std::unique_ptr<ZvUpdater::FileDownloader> downloader(
            ZvUpdater::FileDownloaderFactory::instance().create(QStringLiteral("http"), nullptr));
        QVERIFY(!std::unique_ptr<ZvUpdater::FileDownloaderProxyFactory>(downloader->proxyFactory()));
    }

    void delayedDeletion()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::InstallerMarker);
        core->addFilesForDelayedDeletion({ QStringLiteral("/a"), QStringLiteral("/b") });
        // A second call adds to the list and does not replace it, and the order of the calls is
        // kept.
        core->addFilesForDelayedDeletion({ QStringLiteral("/c") });
        QCOMPARE(core->filesForDelayedDeletion(),
                 QStringList({ QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c") }));
    }

    // The first core writes the list of files to the target directory, and a second core on the
    // same directory deletes them when it starts.
    void processDelayedDeletion()
    {
        const EmbeddedConfig config(KarvoTest::installerConfig());
        QVERIFY2(config.isValid(), qPrintable(config.errorString()));
        QTemporaryDir dir;
        const QString existing = dir.filePath(QStringLiteral("existing"));
        // Never created, to show that a file which has already vanished does not disturb the
        // processing.
        const QString gone = dir.filePath(QStringLiteral("gone"));
        QVERIFY(KarvoTest::writeFile(existing));
        {
            const auto core = KarvoTest::createCore(Karvo::BinaryContent::UninstallerMarker,
                { { targetDirKey, dir.path() } });
            core->addFilesForDelayedDeletion({ existing, gone });
            // Without this the list would end with the first core. The block then destroys that
            // core before the next one reads the directory.
            core->writeMaintenanceConfigFiles();
        }
        const auto core = KarvoTest::createCore(Karvo::BinaryContent::UninstallerMarker,
            { { targetDirKey, dir.path() } });
        QVERIFY(!QFileInfo::exists(existing));
        // The list is empty afterwards, so the path that did not exist is not kept for another
        // attempt either.
        QCOMPARE(core->filesForDelayedDeletion(), QStringList());
    }

    // In both path columns %1 stands for the target directory and %2 for a second directory
    // outside it. An empty logFileName uses the default name, and an empty expected path means
    // that no log may be written.
    void installationLog_data()
    {
        QTest::addColumn<qint64>("marker");
        QTest::addColumn<bool>("canceled");
        QTest::addColumn<QString>("logFileName");
        QTest::addColumn<QString>("expected");

        QTest::newRow("installer") << Karvo::BinaryContent::InstallerMarker << false << QString()
            << QStringLiteral("%1/InstallationLog.txt");
        // A cancelled installation leaves no log behind, whereas a cancelled updater does, because
        // it works on an existing installation.
        QTest::newRow("canceled installer") << Karvo::BinaryContent::InstallerMarker << true << QString()
            << QString();
        QTest::newRow("uninstaller") << Karvo::BinaryContent::UninstallerMarker << false << QString()
            << QString();
        QTest::newRow("canceled updater") << Karvo::BinaryContent::UpdaterMarker << true << QString()
            << QStringLiteral("%1/InstallationLog.txt");
        // A relative name is placed in the target directory; an absolute one, as in the next row,
        // is used as it stands.
        QTest::newRow("relative name") << Karvo::BinaryContent::PackageManagerMarker << false
            << QStringLiteral("setup.log") << QStringLiteral("%1/setup.log");
        QTest::newRow("absolute name") << Karvo::BinaryContent::InstallerMarker << false
            << QStringLiteral("%2/setup.log") << QStringLiteral("%2/setup.log");
    }

    void installationLog()
    {
        QFETCH(qint64, marker);
        QFETCH(bool, canceled);
        QFETCH(QString, logFileName);
        QFETCH(QString, expected);

        QTemporaryDir target;
        QTemporaryDir elsewhere;
        // The probe's arguments in order: the command, the marker, 1 for a cancelled run or 0, the
        // target directory and, if the row names one, the log file.
        QStringList arguments{ QStringLiteral("log"), QString::number(marker),
            canceled ? QStringLiteral("1") : QStringLiteral("0"), target.path() };
        if (!logFileName.isEmpty())
            arguments.append(logFileName.arg(target.path(), elsewhere.path()));
        QByteArray output;
        // Returns only after the probe has ended, so a log written at the very end of the process
        // is found too.
        QCOMPARE(runProbe(arguments, &output), 0);

        // Lists both directories, so a log in the wrong place, or a second one, is noticed as
        // well.
        QStringList written = QDir(target.path()).entryList(QDir::Files)
            + QDir(elsewhere.path()).entryList(QDir::Files);
        if (expected.isEmpty()) {
            QCOMPARE(written, QStringList());
            return;
        }
        // An expected "%2/setup.log" becomes the path in the outside directory; the default name
        // resolves inside the target.
        const QString path = expected.arg(target.path(), elsewhere.path());
        QCOMPARE(written, QStringList(QFileInfo(path).fileName()));
        const QByteArray log = KarvoTest::readFile(path);
        // The log has to open with the header of the run and also contain a line that the probe
        // itself logged.
        QVERIFY(log.startsWith("************************************* Invoked: "));
        QVERIFY2(log.contains("probe line"), log.constData());
    }

    // The run column takes the place of the cancelled flag in the probe's arguments: "changed"
    // asks for a run that altered something, "0" for one that did not.
    void installationLogOutsideFails_data()
    {
        QTest::addColumn<QString>("run");
        QTest::addColumn<int>("warnings");

        QTest::newRow("a run that changed the installation") << QStringLiteral("changed") << 1;
        QTest::newRow("a run that changed nothing") << QStringLiteral("0") << 0;
    }

    // A log outside the target directory is not retried with raised rights;
    // its failure is reported once, and only by a run that changed
    // something.
    void installationLogOutsideFails()
    {
        QFETCH(QString, run);
        QFETCH(int, warnings);

        QTemporaryDir target;
        QTemporaryDir elsewhere;
        // A directory stands where the log file should go. Opening it for writing fails for any
        // user, root included, so the failure does not depend on file permissions.
        const QString blocked = elsewhere.filePath(QStringLiteral("blocked"));
        QVERIFY(QDir().mkdir(blocked));
        QByteArray output;
        // Failing to write the log must not change the exit code of the program.
        QCOMPARE(runProbe({ QStringLiteral("log"), QString::number(Karvo::BinaryContent::InstallerMarker),
                     run, target.path(), blocked }, &output), 0);
        // Counting, rather than searching, shows that the failure is reported once and not again
        // by a retry.
        QCOMPARE(output.count("Cannot write the installation log to"), warnings);
        // The log must not turn up in the target directory as a substitute either.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList());
    }
};

KARVO_TEST(tst_PackageManagerCore)
#include "tst_packagemanagercore.moc"
