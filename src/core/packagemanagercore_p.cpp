// The engine's state, its construction and the maintenance tool's settings files.
#include "packagemanagercore_p.h"
#include "corehelpers_p.h"
#include "progresscoordinator.h"

#include <common/binarycontent.h>
#include <common/confinement/confineddirectory.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/messageboxhandler.h>
#include <common/xmlutils.h>
#include <components/aliasfinder.h>
#include <components/componentmodel.h>
#include <components/scriptengine.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <remote/qsettingswrapper.h>
#include <remote/remotefileenginehandler.h>
#include <updater/filedownloaderfactory.h>
#include <updater/localpackagehub.h>
#include <updater/updatefinder.h>
#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace Karvo {

// Stands in stored values for the target directory, so that an installation can be moved. With the
// target /opt/app, the value /opt/app/bin is stored as @RELOCATABLE_PATH@/bin; read back from
// /srv/app it becomes /srv/app/bin.
static const QString scRelocatablePath = QStringLiteral("@RELOCATABLE_PATH@");
// The writer and the reader of the settings file share these key names. Changing one would make
// the entry of existing installations invisible to a newer tool.
static const QString scVariables = QStringLiteral("Variables");
static const QString scDefaultRepositories = QStringLiteral("DefaultRepositories");
static const QString scFilesForDelayedDeletion = QStringLiteral("FilesForDelayedDeletion");

// Both texts go into a single arg() call, which fills the two places in one pass. A file name that
// itself contains %2 is therefore left as it is.
static QString writeError(const QString &fileName, const QString &reason)
{
    return PackageManagerCorePrivate::tr("Cannot write installer configuration to %1: %2")
        .arg(fileName, reason);
}

static QString accessError(const QString &fileName)
{
    return writeError(fileName, PackageManagerCorePrivate::tr("Access error"));
}

// Replaces the file, or a link in its place, by data in one rename, with
// exactly the given mode; beneath the installation's directory when it lies
// there.
static void commitFile(const QString &fileName, const QByteArray &data,
    QFileDevice::Permissions permissions)
{
    QString reason;
    if (!ConfinedDirectory::open(QFileInfo(fileName).absolutePath())->writeFile(fileName, data, permissions,
                                                                                 &reason)) {
        throw Error(accessError(fileName));
    }
}

// A copy in staging of the contents read of a record within its bound, so
// that the settings store parses only that; its path, or empty with the
// reason, which names the copy that could not be written.
static QString stageRecord(const QByteArray &contents, const QTemporaryDir &staging, QString *errorString)
{
    // The folder belongs to the caller and is deleted with the caller's object, together with the
    // copy in it. The returned path is good only as long as that object lives.
    if (!staging.isValid()) {
        *errorString = PackageManagerCorePrivate::tr("Cannot make a folder in \"%1\": %2")
            .arg(QDir::toNativeSeparators(QDir::tempPath()), staging.errorString());
        return QString();
    }
    QFile staged(staging.filePath(QStringLiteral("settings.ini")));
    // A short write counts as a failure, and flush() hands QFile's buffer to the system here, so
    // that a full disk shows now and not unnoticed when the file is closed.
    if (!staged.open(QIODevice::WriteOnly) || staged.write(contents) != contents.size() || !staged.flush()) {
        *errorString = PackageManagerCorePrivate::tr("Cannot write \"%1\": %2")
            .arg(QDir::toNativeSeparators(staged.fileName()), staged.errorString());
        return QString();
    }
    return staged.fileName();
}

// Expects the reader on the start tag of a proxy element and leaves it on the matching end tag, so
// the caller can go on with the next sibling. The Ftp entry is also read as a proxy of the type
// HttpProxy. A port that is not a number becomes 0, and one above 65535 wraps: 70000 gives 4464.
QNetworkProxy readProxy(QXmlStreamReader &reader)
{
    QNetworkProxy proxy(QNetworkProxy::HttpProxy);
    // Each child has to be consumed whole, by reading its text or by skipping it. Otherwise the
    // next call would step into the child, and the end tag that stops this loop would be taken for
    // the wrong element.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Host"))
            proxy.setHostName(readXmlElementText(&reader));
        else if (reader.name() == QLatin1String("Port"))
            proxy.setPort(quint16(reader.readElementText().toInt()));
        else if (reader.name() == QLatin1String("Username"))
            proxy.setUser(readXmlElementText(&reader));
        else if (reader.name() == QLatin1String("Password"))
            proxy.setPassword(readXmlElementText(&reader));
        else
            reader.skipCurrentElement();
    }
    return proxy;
}

// Reads the children of the Repositories element with two nested loops, the outer over the entries
// and the inner over the fields of one entry. Being a set, the result holds equal entries once.
static QSet<Repository> readRepositories(QXmlStreamReader &reader)
{
    QSet<Repository> repositories;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("Repository")) {
            reader.skipCurrentElement();
            continue;
        }
        // Starts without a URL and is filled field by field, as the fields may come in any order.
        Repository repository(QUrl(), false);
        while (reader.readNextStartElement()) {
            if (reader.name() == QLatin1String("Host")) {
                repository.setUrl(QUrl(readXmlElementText(&reader)));
            } else if (reader.name() == QLatin1String("Username")) {
                repository.setUsername(readXmlElementText(&reader));
            } else if (reader.name() == QLatin1String("Password")) {
                repository.setPassword(readXmlElementText(&reader));
            } else if (reader.name() == QLatin1String("DisplayName")) {
                repository.setDisplayName(readXmlElementText(&reader));
            } else if (reader.name() == QLatin1String("Enabled")) {
                bool isInt = false;
                const int enabled = reader.readElementText().toInt(&isInt);
                // Only a whole number other than 0 enables the repository: 1 and 2 do, while 0, an
                // empty text and the word true do not. Without an Enabled element the default of
                // the constructor stays.
                repository.setEnabled(isInt && enabled != 0);
            } else {
                reader.skipCurrentElement();
            }
        }
        repositories.insert(repository);
    }
    return repositories;
}

// The counterpart of readProxy(): the four element names have to match there. The password goes
// out as readable text, which is why writeNetworkFile() narrows the permissions of the file when
// there is one.
static void writeProxy(QXmlStreamWriter &writer, const QString &name, const QNetworkProxy &proxy)
{
    writer.writeStartElement(name);
    writeXmlTextElement(&writer, QStringLiteral("Host"), proxy.hostName());
    writer.writeTextElement(QStringLiteral("Port"), QString::number(proxy.port()));
    writeXmlTextElement(&writer, QStringLiteral("Username"), proxy.user());
    writeXmlTextElement(&writer, QStringLiteral("Password"), proxy.password());
    writer.writeEndElement();
}

// Members are initialized in the order of their declaration, not of this list, so the hub has to
// be declared before the writer that is built from it.
PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core)
    : localPackageHub(std::make_shared<ZvUpdater::LocalPackageHub>())
    , localPackageHubWriter(localPackageHub)
    , core(core)
{
    // The job is a member of this object and not allocated on its own, so it must not delete
    // itself when it finishes.
    metadataJob.setAutoDelete(false);
}

// Delegates to the constructor above, after which the object counts as constructed. If the body
// throws, the destructor still runs and frees the operations collected so far.
PackageManagerCorePrivate::PackageManagerCorePrivate(PackageManagerCore *core,
        qint64 magicInstallerMarker, const QList<OperationBlob> &performedOperations,
        const QString &datFileName)
    : PackageManagerCorePrivate(core)
{
    binaryMarker = magicInstallerMarker;
    remoteFileEngineHandler = std::make_unique<RemoteFileEngineHandler>();
    dataFileName = datFileName;

    ZvUpdater::UpdateOperationFactory &factory = ZvUpdater::UpdateOperationFactory::instance();
    for (qsizetype i = 0; i < performedOperations.size(); ++i) {
        const OperationBlob &operation = performedOperations.at(i);
        // The label by which checkStoredOperationsRead() later names the operation. The position
        // counts from 1, so the third of twelve reads (operation 3 of 12), which tells apart
        // operations with the same name.
        const QString unread = tr("\"%1\" (operation %2 of %3)").arg(operation.name)
            .arg(i + 1).arg(performedOperations.size());
        // The unique_ptr holds the operation until one of the lists takes it over with release(),
        // so that no path through the loop leaks it.
        std::unique_ptr<ZvUpdater::UpdateOperation> op(factory.create(operation.name, core));
        // For an unknown name there is no object to keep, only the label. The loop goes on so that
        // the later error can list each unread operation and not just the first.
        if (!op) {
            qCWarning(lcInstallerInstallLog) << "Failed to load unknown operation" << operation.name;
            unreadOperations.append(unread);
            continue;
        }
        if (!op->fromXml(operation.xml)) {
            qCWarning(lcInstallerInstallLog) << "Failed to load XML for operation" << operation.name;
            unreadOperations.append(unread);
            // Deleted with the engine: an operation's destructor may ask the
            // core, which is not whole before this constructor returns.
            ownedOperations.append(op.release());
            continue;
        }
        // The list keeps the stored order. The this-> is needed because the parameter has the same
        // name as the member and hides it.
        this->performedOperations.append(op.release());
    }

    // These connections link signal to signal: the engine emits its own, and receivers of the core
    // get them without knowing the engine.
    connect(this, &PackageManagerCorePrivate::installationStarted,
            core, &PackageManagerCore::installationStarted);
    connect(this, &PackageManagerCorePrivate::installationFinished,
            core, &PackageManagerCore::installationFinished);
    connect(this, &PackageManagerCorePrivate::uninstallationStarted,
            core, &PackageManagerCore::uninstallationStarted);
    connect(this, &PackageManagerCorePrivate::uninstallationFinished,
            core, &PackageManagerCore::uninstallationFinished);
    connect(this, &PackageManagerCorePrivate::offlineGenerationStarted,
            core, &PackageManagerCore::offlineGenerationStarted);
    connect(this, &PackageManagerCorePrivate::offlineGenerationFinished,
            core, &PackageManagerCore::offlineGenerationFinished);
}

PackageManagerCorePrivate::~PackageManagerCorePrivate()
{
    // The installation directory and the held entries are shared by the whole process and outlive
    // this object. They are reset so that a later engine in the same process does not start with
    // the state of this one.
    ConfinedDirectory::setInstallationDirectory(QString());
    HeldEntries::instance().clear();
    clearAllComponentLists();
    clearUpdaterComponentLists();
    // std::exchange empties each list before its operations are deleted. An operation whose
    // destructor asks the core then finds an empty list and not pointers to objects already
    // deleted.
    qDeleteAll(std::exchange(ownedOperations, {}));
    qDeleteAll(std::exchange(performedOperations, {}));
    qDeleteAll(std::exchange(currentRunOperations, {}));
    delete updateFinder;
    delete aliasFinder;
    delete defaultComponentModel;
    delete updaterComponentModel;
}

// Prepares the engine for the current mode, and the order counts. The fresh data gives the target
// directory, from there the settings files are read, and only then are the pending deletions, the
// package record and the metadata job set up from the result.
void PackageManagerCorePrivate::initialize(const QHash<QString, QString> &params)
{
    savedCheckStates.clear();
    data = PackageManagerCoreData(params, isInstaller());

    if (!isInstaller()) {
        // Reading leaves values from params in place, as they are already in the data. They are
        // handed over once more afterwards as the user-defined variables.
        readMaintenanceConfigFiles(targetDir());
        data.setUserDefinedVariables(params);
    }
    // Has to follow the reading of the settings file, which is where the list of an installed tool
    // comes from.
    processFilesForDelayedDeletion();

    ProgressCoordinator *coordinator = ProgressCoordinator::instance();
    for (auto signal : { &PackageManagerCorePrivate::installationStarted,
            &PackageManagerCorePrivate::uninstallationStarted,
            &PackageManagerCorePrivate::offlineGenerationStarted }) {
        // Should this method run again, the old connection is dropped first. Otherwise each repeat
        // would add another one, and a single start would reset the coordinator several times.
        disconnect(this, signal, coordinator, &ProgressCoordinator::reset);
        connect(this, signal, coordinator, &ProgressCoordinator::reset);
    }

    // An installer gets no file name, since it has no recorded installation to read yet.
    // startJob() uses this: without a file name it refuses an uninstallation.
    if (!isInstaller())
        localPackageHub->setFileName(componentsXmlPath());
    // An installer sets its own name. Other modes keep the name on record and fill it in only when
    // there is none, so this has to come after the file name is set.
    if (isInstaller() || localPackageHub->applicationName().isEmpty())
        localPackageHub->setApplicationName(data.settings().applicationName());
    if (isInstaller() || localPackageHub->applicationVersion().isEmpty())
        localPackageHub->setApplicationVersion(QStringLiteral("1.0.0"));

    // Only an installer takes metadata from its own resources; the other modes do not get this
    // source.
    if (isInstaller())
        packageSources.insert(PackageSource{ QUrl(QStringLiteral("resource://metadata/")), 1 });

    const QString aliasFile = data.settings().aliasDefinitionsFile();
    if (!aliasFile.isEmpty())
        aliasSources.insert(AliasSource(AliasSource::SourceFileFormat::Xml, aliasFile, -1));

    // Only the relays made here: the job's own connections keep working.
    disconnect(&metadataJob, nullptr, this, nullptr);
    metadataJob.setAutoDelete(false);
    metadataJob.setCore(core);
    connect(&metadataJob, &Job::infoMessage, this, &PackageManagerCorePrivate::infoMessage);
    connect(&metadataJob, &Job::progress, this, &PackageManagerCorePrivate::infoProgress);
    connect(&metadataJob, &Job::totalProgress, this, &PackageManagerCorePrivate::totalProgress);

    ZvUpdater::FileDownloaderFactory::setProxyFactory(core->proxyFactory());
}

bool PackageManagerCorePrivate::isInstaller() const
{
    return binaryMarker == BinaryContent::InstallerMarker;
}

bool PackageManagerCorePrivate::isUninstaller() const
{
    return binaryMarker == BinaryContent::UninstallerMarker;
}

bool PackageManagerCorePrivate::isUpdater() const
{
    return binaryMarker == BinaryContent::UpdaterMarker;
}

bool PackageManagerCorePrivate::isPackageManager() const
{
    return binaryMarker == BinaryContent::PackageManagerMarker;
}

// Looks at the supplement and not at the marker, so it can be true in addition to one of the four
// modes above.
bool PackageManagerCorePrivate::isOfflineGenerator() const
{
    return binaryMarkerSupplement == OfflineGenerator;
}

bool PackageManagerCorePrivate::isPackageViewer() const
{
    return binaryMarkerSupplement == PackageViewer;
}

// The offline installer builder puts the internal configuration under
// ":/config"; an installer made by another builder may carry it with its meta
// resources.
bool PackageManagerCorePrivate::isOfflineOnly() const
{
    if (!isInstaller())
        return false;
    // The first file that exists decides, also when it lacks the offlineOnly key: the missing
    // value then reads as false and the second path is not tried.
    for (const QString &path : { QStringLiteral(":/config/config-internal.ini"),
            QStringLiteral(":/metadata/config/config-internal.ini") }) {
        if (QFileInfo::exists(path))
            return QSettings(path, QSettings::IniFormat).value(QStringLiteral("offlineOnly")).toBool();
    }
    return false;
}

// A cancel is final: after it only a new start, a run that finished whole
// all the same, or another cancel changes the status.
void PackageManagerCorePrivate::setStatus(int status, const QString &error)
{
    // Logged before storeStatus() decides, so the text of a failure that follows a cancel reaches
    // the log even though the status does not take it.
    if (!error.isEmpty())
        qCWarning(lcInstallerInstallLog).noquote() << error;
    storeStatus(status, error);
}

// The calculators log each failure as they meet it; the status keeps the text.
void PackageManagerCorePrivate::setCalculationFailure(const QString &error)
{
    storeStatus(PackageManagerCore::Failure, error);
}

void PackageManagerCorePrivate::storeStatus(int status, const QString &error)
{
    // After a cancel, a Failure raised while the run unwinds returns here and leaves both status
    // and error alone. Running passes, which is how a new start leaves the canceled state.
    if (this->status == PackageManagerCore::Canceled && status != PackageManagerCore::Running
            && status != PackageManagerCore::Success && status != PackageManagerCore::EssentialUpdated
            && status != PackageManagerCore::Canceled) {
        return;
    }
    // Stored before the comparison below: a second Failure replaces the text of the first although
    // no signal follows.
    this->error = error;
    if (this->status == status)
        return;
    // A real change of status ends the stretch after the last cancel point, so the mark set by
    // passLastCancelPoint() does not carry over. The new status is in place before the signal goes
    // out.
    finishing = false;
    this->status = status;
    emit core->statusChanged(PackageManagerCore::Status(status));
}

// One job at a time, each on the package data prepared for it: the
// components fetched and calculated, a calculation serving one job; for the
// uninstall job, the record of the installation it removes.
bool PackageManagerCorePrivate::startJob(bool (PackageManagerCorePrivate::*job)())
{
    if (refusedWhileJobRuns("start another run"))
        return false;
    // An updater run with complete uninstallation switched on counts as an uninstallation. It
    // needs the record of the installation and no calculated components.
    const bool uninstalls = job == &PackageManagerCorePrivate::runUninstaller
        || (job == &PackageManagerCorePrivate::runPackageUpdater && completeUninstallation);
    if (uninstalls && localPackageHub->fileName().isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Cannot start the run: no installation was read for it.";
        return false;
    }
    if (!uninstalls && !componentsCalculated) {
        qCWarning(lcInstallerInstallLog) << "Cannot start the run: no components were fetched and "
            "calculated for it.";
        return false;
    }
    jobRunning = true;
    jobStarted = true;
    // The guard runs on return and also when the job throws, so a failed job cannot leave the
    // engine locked. It clears the calculation as well, as the job may have changed what it was
    // based on; jobStarted stays set.
    const auto done = qScopeGuard([this] {
        jobRunning = false;
        componentsCalculated = false;
    });
    return (this->*job)();
}

// While a job runs, what would change its mode, its components or its
// selection under it is refused.
bool PackageManagerCorePrivate::refusedWhileJobRuns(const char *what) const
{
    // The argument completes the sentence in the log: "start another run" gives "Cannot start
    // another run while a run is in progress." It is read as Latin-1 and not translated.
    if (!jobRunning)
        return false;
    qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot %1 while a run is in progress.")
        .arg(QLatin1String(what));
    return true;
}

bool PackageManagerCorePrivate::statusCanceledOrFailed() const
{
    return status == PackageManagerCore::Failure || status == PackageManagerCore::Canceled;
}

// A cancel that came before, also one that waits to be taken, ends the run
// here; from here on the run finishes whatever comes.
void PackageManagerCorePrivate::passLastCancelPoint()
{
    // The handler runs before the status is checked, so a cancel that it lets in still counts.
    if (lastCancelPointHandler)
        lastCancelPointHandler();
    // The status is already Canceled when this is thrown, so reportJobFailure() shows no box for
    // it.
    if (status == PackageManagerCore::Canceled)
        throw Error(tr("Installation canceled by user"));
    finishing = true;
}

QString PackageManagerCorePrivate::targetDir() const
{
    return data.value(QStringLiteral("TargetDir")).toString();
}

QString PackageManagerCorePrivate::configurationFileName() const
{
    return data.value(QStringLiteral("TargetConfigurationFile"), QStringLiteral("components.xml")).toString();
}

QString PackageManagerCorePrivate::componentsXmlPath() const
{
    // cleanPath() removes a trailing slash and resolves dots, so /opt/app/ and /opt/x/../app both
    // give /opt/app/components.xml. If the configured file name is itself an absolute path,
    // absoluteFilePath() returns that and ignores the target directory.
    return QDir::toNativeSeparators(QDir(QDir::cleanPath(targetDir()))
        .absoluteFilePath(configurationFileName()));
}

bool PackageManagerCorePrivate::directoryWritable(const QString &path) const
{
    // Tries to create a file instead of reading permission bits, which do not tell about read-only
    // volumes. The temporary file is removed when the object goes out of scope. A directory that
    // does not exist gives false.
    QTemporaryFile tempFile(path + QLatin1String("/tempFile.XXXXXX"));
    return tempFile.open() && tempFile.isWritable();
}

QString PackageManagerCorePrivate::installerBinaryPath() const
{
    return QCoreApplication::applicationFilePath();
}

QString PackageManagerCorePrivate::replaceVariables(const QString &str) const
{
    return data.replaceVariables(str);
}

QByteArray PackageManagerCorePrivate::replaceVariables(const QByteArray &str) const
{
    return data.replaceVariables(str);
}

// Both files are staged, then replace their old versions in one rename each.
// A file that holds a password is readable by its owner only.
void PackageManagerCorePrivate::writeMaintenanceConfigFiles()
{
    // The settings are first written to a temporary folder through the settings class and then
    // copied as bytes by commitFile(). An error on the way throws before the existing file is
    // touched.
    const QString iniFile = targetDir() + QLatin1Char('/') + data.settings().maintenanceToolIniFile();
    // Without what it held the file is not written over.
    if (!settingsStagingError.isEmpty())
        throw Error(writeError(iniFile, settingsStagingError));

    QTemporaryDir staging;
    if (!staging.isValid()) {
        throw Error(writeError(iniFile, tr("Cannot make a folder in \"%1\": %2")
            .arg(QDir::toNativeSeparators(QDir::tempPath()), staging.errorString())));
    }
    const QString stagedFile = staging.filePath(QStringLiteral("settings.ini"));
    {
        // The braces end the life of the settings object before the staged file is opened for
        // reading below.
        QSettingsWrapper cfg(stagedFile, QSettings::IniFormat);

        QVariantHash variables;
        const QStringList keys = data.keys();
        for (const QString &key : keys) {
            // These three are not stored, so a later start does not find them in the file.
            if (key == QLatin1String("RunProgram") || key == QLatin1String("RunProgramArguments")
                    || key == QLatin1String("RunProgramDescription")) {
                continue;
            }
            QVariant value = data.value(key);
            // Numbers and switches convert to strings as well and are stored as text, which suits
            // readSettingsFile(), as it reads each value back as a string. A value that cannot be
            // converted is stored as it is.
            if (value.canConvert<QString>())
                value = replacePath(value.toString(), targetDir(), scRelocatablePath);
            variables.insert(key, value);
        }
        cfg.setValue(scVariables, variables);

        QVariantList repositories;
        // With saving switched off an empty list is written, which also clears repositories stored
        // earlier. On reading, an empty list leaves the default repositories of the settings in
        // place.
        if (data.settings().saveDefaultRepositories()) {
            const QSet<Repository> defaults = data.settings().defaultRepositories();
            for (const Repository &repository : defaults)
                repositories.append(QVariant::fromValue(repository));
        }
        cfg.setValue(scDefaultRepositories, repositories);
        cfg.setValue(scFilesForDelayedDeletion, filesForDelayedDeletion);

        // setValue() reports no errors. Only after sync() has written the file does status() tell
        // whether it worked.
        cfg.sync();
        if (cfg.status() != QSettings::NoError) {
            throw Error(writeError(QDir::toNativeSeparators(stagedFile), cfg.status() == QSettings::AccessError
                ? tr("Access error") : tr("Format error")));
        }
    }
    QFile staged(stagedFile);
    if (!staged.open(QIODevice::ReadOnly))
        throw Error(accessError(QDir::toNativeSeparators(stagedFile)));
    // A password matters only if the repositories were written at all; with saving switched off
    // the file holds none of theirs and gets the shared mode.
    const bool iniHoldsPassword = data.settings().saveDefaultRepositories()
        && holdsPassword(data.settings().defaultRepositories());
    commitFile(iniFile, staged.readAll(), iniHoldsPassword ? scPrivateFile : scSharedFile);

    // The two files are replaced one after the other. If this second step throws, the new settings
    // file already stands beside the old network file.
    writeNetworkFile(targetDir() + QLatin1Char('/') + scNetworkFile);
}

// Builds the whole document in memory, so the file on disk changes only in the last step. The
// element names and their nesting have to match what readNetworkFile() looks for.
void PackageManagerCorePrivate::writeNetworkFile(const QString &fileName) const
{
    const Settings &settings = data.settings();
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Network"));
    // Stored as the number of the enumerator and cast back on reading, so renumbering ProxyType
    // would change the meaning of existing files.
    writer.writeTextElement(QStringLiteral("ProxyType"), QString::number(settings.proxyType()));
    writeProxy(writer, QStringLiteral("Ftp"), settings.ftpProxy());
    writeProxy(writer, QStringLiteral("Http"), settings.httpProxy());

    writer.writeStartElement(QStringLiteral("Repositories"));
    // A set has no fixed order, so the entries may be written in a different order each time
    // without any change in content.
    const QSet<Repository> repositories = settings.userRepositories();
    for (const Repository &repository : repositories) {
        writer.writeStartElement(QStringLiteral("Repository"));
        writeXmlTextElement(&writer, QStringLiteral("Host"), repository.url().toString());
        writeXmlTextElement(&writer, QStringLiteral("Username"), repository.username());
        writeXmlTextElement(&writer, QStringLiteral("Password"), repository.password());
        writer.writeTextElement(QStringLiteral("Enabled"),
            QString::number(repository.isEnabled() ? 1 : 0));
        writer.writeEndElement();
    }
    writer.writeEndElement();

    writeXmlTextElement(&writer, QStringLiteral("LocalCachePath"), settings.localCachePath());
    writer.writeEndElement();
    writer.writeEndDocument();

    // One password in either proxy or in one repository is enough to make the file private; a user
    // name alone is not.
    const bool password = !settings.ftpProxy().password().isEmpty()
        || !settings.httpProxy().password().isEmpty() || holdsPassword(repositories);
    commitFile(fileName, xml.toUtf8(), password ? scPrivateFile : scSharedFile);
}

// What cannot be read is passed over with a warning, as a missing file is
// passed over silently.
void PackageManagerCorePrivate::readMaintenanceConfigFiles(const QString &targetDir)
{
    QString reason;
    const QString iniFile = targetDir + QLatin1Char('/') + data.settings().maintenanceToolIniFile();
    // Cleared first, so that a failure of an earlier reading does not go on blocking
    // writeMaintenanceConfigFiles() after a reading that worked.
    settingsStagingError.clear();
    QByteArray contents;
    if (entryExists(iniFile) && !readRecordFile(iniFile, &contents, &reason)) {
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot read \"%1\": %2").arg(iniFile, reason);
    } else if (entryExists(iniFile)) {
        // Lives to the end of this block, which covers readSettingsFile(); the staged copy is
        // deleted with it.
        QTemporaryDir staging;
        const QString stagedFile = stageRecord(contents, staging, &reason);
        if (!stagedFile.isEmpty()) {
            readSettingsFile(stagedFile, targetDir);
        } else {
            // Kept as well as logged: as long as it is set, writeMaintenanceConfigFiles() refuses
            // to replace a file whose contents were never taken in.
            settingsStagingError = tr("Cannot read \"%1\": %2").arg(iniFile, reason);
            qCWarning(lcInstallerInstallLog).noquote() << settingsStagingError;
        }
    }

    const QString networkFile = targetDir + QLatin1Char('/') + scNetworkFile;
    if (!entryExists(networkFile))
        return;
    QByteArray network;
    if (readRecordFile(networkFile, &network, &reason))
        readNetworkFile(network);
    else
        qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot read \"%1\": %2").arg(networkFile, reason);
}

void PackageManagerCorePrivate::readSettingsFile(const QString &fileName, const QString &targetDir)
{
    const QSettings cfg(fileName, QSettings::IniFormat);

    const QVariantHash variables = cfg.value(scVariables).toHash();
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        const QString &key = it.key();
        // A value that is already set, for example from the parameters of this start, wins over
        // the stored one. StartMenuDir is the exception, where the stored value replaces the
        // present one.
        if (data.contains(key) && !data.value(key).isNull() && key != QLatin1String("StartMenuDir"))
            continue;
        // Undoes the replacement made on writing, with the directory that the installation is in
        // now.
        data.setValue(key, replacePath(it.value().toString(), scRelocatablePath, targetDir));
    }

    QSet<Repository> repositories;
    const QVariantList defaults = cfg.value(scDefaultRepositories).toList();
    for (const QVariant &repository : defaults)
        repositories.insert(repository.value<Repository>());
    if (!repositories.isEmpty())
        data.settings().setDefaultRepositories(repositories);

    // Replaces the list as a whole; processFilesForDelayedDeletion() works through it afterwards.
    filesForDelayedDeletion = cfg.value(scFilesForDelayedDeletion).toStringList();
}

// Applies each element to the settings as soon as it is read. If the document breaks off in the
// middle, what came before the break stays in force.
void PackageManagerCorePrivate::readNetworkFile(const QByteArray &contents)
{
    Settings &settings = data.settings();
    QXmlStreamReader reader(contents);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        // After an error atEnd() returns true, so this is logged once and the loop ends.
        case QXmlStreamReader::Invalid:
            qCWarning(lcInstallerInstallLog) << reader.errorString();
            break;
        case QXmlStreamReader::StartElement:
            // The break leaves the switch and not the loop, so reading goes on inside an element
            // of another name, and a Network element nested in it is still found.
            if (reader.name() != QLatin1String("Network"))
                break;
            while (reader.readNextStartElement()) {
                // The view points into the reader's own data and is good only until the reader
                // moves on. Each branch compares first and reads afterwards, and no comparison
                // follows a read.
                const QStringView name = reader.name();
                if (name == QLatin1String("Ftp")) {
                    settings.setFtpProxy(readProxy(reader));
                } else if (name == QLatin1String("Http")) {
                    settings.setHttpProxy(readProxy(reader));
                } else if (name == QLatin1String("Repositories")) {
                    settings.addUserRepositories(readRepositories(reader));
                } else if (name == QLatin1String("ProxyType")) {
                    settings.setProxyType(Settings::ProxyType(reader.readElementText().toInt()));
                } else if (name == QLatin1String("LocalCachePath")) {
                    // Kept apart from the settings, so that the path found in the file is still
                    // known if the setting is changed later.
                    recordedLocalCachePath = readXmlElementText(&reader);
                    settings.setLocalCachePath(recordedLocalCachePath);
                } else {
                    reader.skipCurrentElement();
                }
            }
            break;
        default:
            break;
        }
    }
}

void PackageManagerCorePrivate::processFilesForDelayedDeletion()
{
    // Takes the list and leaves it empty; only failures go back in. Of three files, one deleted
    // now, one already gone and one locked, just the locked one remains for the next start.
    const QStringList files = std::exchange(filesForDelayedDeletion, {});
    for (const QString &path : files) {
        QFile file(path);
        if (file.exists() && !file.remove()) {
            qCWarning(lcInstallerInstallLog) << "Cannot delete file " << path << ": "
                << file.errorString();
            filesForDelayedDeletion.append(path);
        }
    }
}

// Refuses a target that an uninstallation would wipe out with the user's data.
void PackageManagerCorePrivate::checkTargetDirIsNotProtected() const
{
    // Works on a copy, as targetDir() returns by value. Backslashes become slashes first, so that
    // cleanPath() can resolve dots in a path written either way.
    const QString target = QDir::cleanPath(targetDir().replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (target.isEmpty())
        return;
    // The canonical path has links resolved, so a link that leads to the home directory is refused
    // like the directory itself. It is empty for a directory that does not exist yet, and such a
    // target passes.
    const QString canonicalPath = QDir(target).canonicalPath();
    if (!canonicalPath.isEmpty()
        && (QDir(canonicalPath) == QDir(QDir::rootPath())
            || QDir(canonicalPath) == QDir(QDir::homePath()))) {
        throw Error(core->targetDirWarning(target));
    }
}

// A run that undid or stored the operations read would lose the undo of
// those that could not be read.
void PackageManagerCorePrivate::checkStoredOperationsRead() const
{
    // A single unread operation is enough to stop, as the others cannot stand in for its undo. Has
    // to be called before the run changes something, for the message to be true.
    if (unreadOperations.isEmpty())
        return;
    throw Error(tr("The maintenance tool's data holds operations that cannot be read: %1. "
        "Nothing was changed, so that their undo is not lost.")
        .arg(unreadOperations.join(QLatin1String(", "))));
}

// A failure ends the job with its box; a canceled job stays canceled and
// shows nothing. Returns whether the failure was reported.
bool PackageManagerCorePrivate::reportJobFailure(const std::exception_ptr &exception)
{
    if (status == PackageManagerCore::Canceled)
        return false;
    // The status changes before the box opens, so receivers of statusChanged() learn of the
    // failure while the box still waits for an answer.
    setStatus(PackageManagerCore::Failure);
    MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
        QStringLiteral("installationError"), tr("Error"), exceptionText(exception));
    return true;
}

ScriptEngine *PackageManagerCorePrivate::componentScriptEngine()
{
    // Created on first use, so a run without component scripts does not pay for an engine; later
    // calls return the same one.
    if (!componentEngine)
        componentEngine = new ScriptEngine(core);
    return componentEngine;
}

ScriptEngine *PackageManagerCorePrivate::controlScriptEngine()
{
    if (!controlEngine)
        controlEngine = new ScriptEngine(core);
    return controlEngine;
}

void PackageManagerCorePrivate::infoMessage(Job *, const QString &message)
{
    emit core->metaJobInfoMessage(message);
}

void PackageManagerCorePrivate::infoProgress(Job *, quint64 progress, quint64)
{
    // The job counts in quint64 while the signal carries an int, so the numbers have to stay
    // within the range of int. The job itself and its third argument are not passed on.
    emit core->metaJobProgress(int(progress));
}

void PackageManagerCorePrivate::totalProgress(quint64 total)
{
    emit core->metaJobTotalProgress(int(total));
}

} // namespace Karvo
