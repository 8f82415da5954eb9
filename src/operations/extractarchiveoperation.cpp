#include "extractarchiveoperation.h"
#include "extractarchiveoperation_p.h"

#include "workerthread.h"

#include <archive/abstractarchive.h>
#include <archive/archivefactory.h>
#include <archive/fileguard.h>
#include <archive/fileguardlocker.h>
#include <archive/libarchivearchive.h>
#include <common/confinement/confineddirectory.h>
#include <common/datastreamversion.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/confinement/ownershipcheck.h>
#include <updater/updateoperations.h>

#include <QDataStream>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <memory>

#include <unistd.h>

namespace Karvo {

static const QString scRelocatable = QStringLiteral("@RELOCATABLE_PATH@");
static const QString scInstallerResources = QStringLiteral("installerResources");
static const QString scFiles = QStringLiteral("files");
// Beside an inline list of files, what stood at each as its run left it.
static const QString scFileIdentities = QStringLiteral("fileidentities");
static const QString scSizeHint = QStringLiteral("sizeHint");

namespace {

// Broken for a list that breaks off: it is kept and nothing is removed.
enum class ListRead { Read, Missing, Broken };

// The list of extracted files at listFile as it was written, read beneath
// targetDir: its paths, then, where its run has settled, as many
// identities. A list without them, or whose identities do not read whole,
// has none.
ListRead readStoredList(const QString &targetDir, const QString &listFile, QStringList *paths,
                        QStringList *identities, QString *reason)
{
    QFile file;
    if (!ConfinedDirectory::open(targetDir)->openFile(&file, listFile, QIODevice::ReadOnly, {}, reason))
        return ListRead::Missing;
    QDataStream in(&file);
    in.setVersion(DataStreamVersion);
    if (file.size() > 0)
        in >> *paths;
    if (in.status() != QDataStream::Ok) {
        paths->clear();
        return ListRead::Broken;
    }
    if (!in.atEnd())
        in >> *identities;
    if (in.status() != QDataStream::Ok || identities->size() != paths->size())
        identities->clear();
    return ListRead::Read;
}

// The same with its paths relocated to targetDir.
ListRead readFileList(const QString &targetDir, const QString &listFile, QStringList *resultList,
                      QStringList *identities, QString *reason)
{
    QStringList paths;
    const ListRead result = readStoredList(targetDir, listFile, &paths, identities, reason);
    for (const QString &path : std::as_const(paths))
        resultList->append(replacePath(path, scRelocatable, targetDir));
    return result;
}

// Paths first, so that a reader of paths alone still reads them; an empty
// list is no data at all.
QByteArray encodedList(const QStringList &paths, const QStringList &identities)
{
    QByteArray data;
    if (paths.isEmpty())
        return data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(DataStreamVersion);
    out << paths;
    if (!identities.isEmpty())
        out << identities;
    return data;
}

} // namespace

ExtractArchiveOperation::ExtractArchiveOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("Extract"));
    setGroup(Operation::Unpack);
}

// At the end of the run at the latest, what the extraction replaced goes;
// what a backup moved aside for an extraction that never ran comes back.
ExtractArchiveOperation::~ExtractArchiveOperation()
{
    if (m_performed)
        discardBackups();
    else
        restoreBackups(nullptr, ConfinedDirectory::RenameMode::NoReplace);
}

void ExtractArchiveOperation::backup()
{
    if (!checkArgumentCount(2))
        return;

    const QStringList args = arguments();
    const QString archivePath = args.at(0);
    const QString targetDir = args.at(1);
    if (refuseAdministeredTarget(targetDir))
        return;

    std::unique_ptr<AbstractArchive> archive(ArchiveFactory::instance().create(archivePath));
    if (!archive) {
        setError(OperationFailed, ArchiveFactory::unsupportedArchiveError(archivePath));
        return;
    }
    if (!archive->open(QIODevice::ReadOnly) || !archive->isSupported()) {
        setError(OperationFailed, tr("Cannot open archive \"%1\" for reading: %2")
                     .arg(archivePath, archive->errorString()));
        return;
    }
    const QList<ArchiveEntry> entries = archive->list();
    if (entries.isEmpty()) {
        setError(OperationFailed, tr("Error while reading contents of archive \"%1\": %2")
                     .arg(archivePath, archive->errorString()));
        return;
    }

    const bool hasAdminRights = packageManager() && packageManager()->hasAdminRights();
    const bool canCreateLinks = canCreateSymbolicLinks();
    bool needsAdminRights = false;
    // Files are moved aside beneath the target: no link on the way leads out.
    // What stands where the archive needs a folder goes first, so that no
    // file of the archive is looked for below it. Another user's entry stays
    // where it stands, and perform refuses it.
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::open(targetDir);
    for (const QString &folder : foldersNeeded(targetDir, entries)) {
        if (isInFolderWay(*directory, folder))
            prepareForFile(*directory, folder);
    }
    for (const ArchiveEntry &entry : entries) {
        if (!entry.isDirectory)
            prepareForFile(*directory, targetDir + QLatin1Char('/') + entry.path);
        if (entry.isSymbolicLink && !hasAdminRights && !canCreateLinks)
            needsAdminRights = true;
    }

    m_totalEntries = quint64(entries.size());
    if (needsAdminRights)
        setValue(QStringLiteral("admin"), true);
    emit progressChanged(0.1);
}

// With administrator rights nothing is moved aside, extracted or listed below
// a folder that another user can change, unless it is a folder of the
// installation beneath which the extraction writes.
bool ExtractArchiveOperation::refuseAdministeredTarget(const QString &targetDir)
{
    const QString refusal = OwnershipCheck::administeredTargetError(targetDir, ::geteuid());
    if (refusal.isEmpty() || LibArchiveArchive::openFolderAbove(targetDir, ::geteuid()))
        return false;
    setError(OperationFailed, refusal);
    return true;
}

// Moves an entry of the installation's own in the archive's way aside,
// within its folder; the guard makes the test, the name and the rename one
// step per path across concurrent extractions.
bool ExtractArchiveOperation::prepareForFile(const ConfinedDirectory &directory, const QString &filename)
{
    const auto exists = [&directory](const QString &path) {
        return directory.entryType(path) != ConfinedDirectory::EntryType::None;
    };
    // Only what is there can be in the way.
    if (!exists(filename))
        return true;
    const FileGuardLocker locker(filename, FileGuard::globalObject());
    if (!exists(filename) || !directory.isOwnEntry(filename, QString()))
        return true;

    const QString backup = generateBackupName(filename, exists);
    QString reason;
    const bool renamed = directory.rename(filename, backup, &reason);
    if (!renamed && exists(filename)) {
        qCritical("Cannot rename %s to %s: %s", qPrintable(filename), qPrintable(backup), qPrintable(reason));
        return false;
    }
    if (renamed)
        m_backupFiles.append(qMakePair(filename, backup));
    return true;
}

// The folders below targetDir that the entries are or lie in, each once,
// outer ones first. An entry that leads out of the target needs none.
QStringList ExtractArchiveOperation::foldersNeeded(const QString &targetDir, const QList<ArchiveEntry> &entries)
{
    QStringList folders;
    QSet<QString> seen;
    for (const ArchiveEntry &entry : entries) {
        QStringList parts = QDir::fromNativeSeparators(entry.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        parts.removeAll(QStringLiteral("."));
        if (QDir::isAbsolutePath(entry.path) || parts.contains(QStringLiteral("..")))
            continue;
        if (!entry.isDirectory && !parts.isEmpty())
            parts.removeLast();
        QString folder = targetDir;
        for (const QString &part : std::as_const(parts)) {
            folder += QLatin1Char('/') + part;
            if (!seen.contains(folder)) {
                seen.insert(folder);
                folders.append(folder);
            }
        }
    }
    std::stable_sort(folders.begin(), folders.end(), [](const QString &left, const QString &right) {
        return left.count(QLatin1Char('/')) < right.count(QLatin1Char('/'));
    });
    return folders;
}

// Whether what stands at a folder's path makes way for the folder, as
// perform would make it do: an entry of the installation's own but a
// folder or a link, which perform decides on.
bool ExtractArchiveOperation::isInFolderWay(const ConfinedDirectory &directory, const QString &path)
{
    switch (directory.entryType(path)) {
    case ConfinedDirectory::EntryType::None:
    case ConfinedDirectory::EntryType::Directory:
    case ConfinedDirectory::EntryType::SymbolicLink:
        return false;
    default:
        return directory.isOwnEntry(path, QString());
    }
}

QString ExtractArchiveOperation::generateBackupName(const QString &fn, const std::function<bool(const QString &)> &exists)
{
    const QString name = fn + QLatin1String(".tmpUpdate");
    QString result = name;
    for (int i = 0; exists(result); ++i)
        result = name + QLatin1Char('.') + QString::number(i);
    return result;
}

bool ExtractArchiveOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QStringList args = arguments();
    const QString archivePath = args.at(0);
    const QString targetDir = args.at(1);
    if (refuseAdministeredTarget(targetDir))
        return false;
    m_performed = true;

    Receiver receiver;
    Callback callback;
    connect(&callback, &Callback::progressChanged, this, &ExtractArchiveOperation::progressChanged);

    PackageManagerCore *core = packageManager();
    const std::shared_ptr<ExtractionBound> bound =
        core ? core->extractionBound(value(QStringLiteral("component")).toString()) : nullptr;
    auto *worker = new Worker(archivePath, targetDir, m_totalEntries, bound, &callback);
    if (core)
        worker->setShownName(core->requestedArchive(archivePath));
    connect(worker, &Worker::finished, &receiver, &Receiver::workerFinished, Qt::QueuedConnection);
    if (core)
        connect(core, &PackageManagerCore::statusChanged, worker, &Worker::onStatusChanged);

    emit outputTextChanged(tr("Extracting \"%1\"").arg(QFileInfo(archivePath).fileName()));

    QEventLoop loop;
    QThread workerThread;
    worker->moveToThread(&workerThread);
    connect(&workerThread, &QThread::started, worker, &Worker::run);
    connect(&receiver, &Receiver::finished, &workerThread, &QThread::quit);
    connect(&workerThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(&workerThread, &QThread::finished, &loop, &QEventLoop::quit);
    workerThread.start(QThread::InheritPriority);
    loop.exec();
    workerThread.wait();

    // The archive reports every folder it made, the target and its parents
    // included; those that were there before are not its to remove. A
    // perform again, after a failed one, keeps what the earlier one made.
    QStringList files = callback.extractedFiles();
    if (!receiver.success())
        restoreBackups(&files, ConfinedDirectory::RenameMode::Replace);
    if (!m_extractedFiles.isEmpty()) {
        const QSet<QString> reported(files.cbegin(), files.cend());
        for (const QString &path : std::as_const(m_extractedFiles)) {
            if (!reported.contains(path))
                files.append(path);
        }
    }
    m_extractedFiles = files;
    QString listError;
    const bool listWritten = writeDataFile(files, &listError);
    if (!listWritten) {
        // Without its list undo would leave the extracted files behind: the
        // operation fails like an extraction and keeps the list itself.
        restoreBackups(&files, ConfinedDirectory::RenameMode::Replace);
        setValue(scFiles, files);
    }
    if (!receiver.success()) {
        setError(OperationFailed, receiver.errorString());
        return false;
    }
    if (!listWritten) {
        setError(OperationFailed, listError);
        return false;
    }
    return true;
}

// Every entry moved aside goes back to its path, the very entry; its path
// leaves the list, so undo spares it. After a failed extraction it goes
// back over what the archive wrote there (Replace); one that cannot go
// back yet, as a folder stands there now, waits for the undo, which puts it
// back once it has removed what the archive made (NoReplace), and leaves it
// where it waits, with a word, when something else stands there.
void ExtractArchiveOperation::restoreBackups(QStringList *paths, ConfinedDirectory::RenameMode mode)
{
    if (m_backupFiles.isEmpty())
        return;
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::open(arguments().value(1));
    QList<QPair<QString, QString>> waiting;
    // Newest first, as an undo goes.
    for (auto it = m_backupFiles.crbegin(); it != m_backupFiles.crend(); ++it) {
        const auto &[path, backup] = *it;
        const FileGuardLocker locker(path, FileGuard::globalObject());
        QString reason;
        if (!directory->renameFrom(*directory, backup, path, &reason, mode)) {
            if (mode == ConfinedDirectory::RenameMode::Replace) {
                waiting.prepend(*it);
                continue;
            }
            qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot move \"%1\" back to \"%2\": %3")
                .arg(backup, path, reason);
            continue;
        }
        if (!paths)
            continue;
        const QString cleaned = QDir::cleanPath(path);
        paths->erase(std::remove_if(paths->begin(), paths->end(), [&cleaned](const QString &entry) {
            return QDir::cleanPath(entry) == cleaned;
        }), paths->end());
    }
    m_backupFiles = waiting;
}

bool ExtractArchiveOperation::hasBackups() const
{
    return !m_backupFiles.isEmpty();
}

// Beneath the target, like the entries were moved aside.
void ExtractArchiveOperation::discardBackups()
{
    if (m_backupFiles.isEmpty())
        return;
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::open(arguments().value(1));
    for (const auto &backup : std::as_const(m_backupFiles)) {
        QString reason;
        if (!directory->removeFile(backup.second, &reason))
            addPathNotRemoved(backup.second);
    }
    m_backupFiles.clear();
}

static QString listWriteError(const QString &fileName, const QString &reason)
{
    return ExtractArchiveOperation::tr("Cannot write the list of extracted files \"%1\": %2")
        .arg(QDir::toNativeSeparators(fileName), reason);
}

QString ExtractArchiveOperation::baseDirectory() const
{
    if (PackageManagerCore *core = packageManager())
        return core->value(QStringLiteral("TargetDir"));
    return arguments().value(1);
}

// installer://<component>/<archive> gives <base>/installerResources/<component>/<archive
// without its last suffix>.txt.
QString ExtractArchiveOperation::dataFileName() const
{
    const QStringList parts = arguments().value(0).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString component = parts.value(1);
    const QString file = parts.value(2);
    const QString shortened = file.chopped(qMin(file.size(), QFileInfo(file).suffix().size() + 1));
    return baseDirectory() + QLatin1Char('/') + scInstallerResources + QLatin1Char('/') + component
        + QLatin1Char('/') + shortened;
}

// The list is created exclusively, so two archives of one component whose
// names shorten alike keep their own lists; a second perform reuses its own.
// A list that cannot be written whole is removed again, with the directory
// made for it when that is empty.
bool ExtractArchiveOperation::writeDataFile(const QStringList &paths, QString *errorString)
{
    const QString base = baseDirectory();
    QString tolvaneBinary;
    if (PackageManagerCore *core = packageManager())
        tolvaneBinary = core->toNativeSeparators(core->replaceVariables(core->tolvaneBinary()));

    // The list and its folders are made beneath the base: no link that an
    // archive left there leads them out. The base is the target directory,
    // which the install job made; it is made here only where it is missing.
    createDirectoryWithParents(base);
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::open(base);
    const QString stem = dataFileName();
    const QString listDirectory = QFileInfo(stem).absolutePath();
    QString reason;
    directory->makeDirectory(listDirectory, &reason);
    const QFileDevice::Permissions executable(ExecutableFile);
    directory->setPermissions(base + QLatin1Char('/') + scInstallerResources, executable, &reason);
    directory->setPermissions(listDirectory, executable, &reason);

    QStringList list;
    for (const QString &path : paths) {
        if (!tolvaneBinary.isEmpty() && isPathInside(path, tolvaneBinary)) {
            list.clear();
            break;
        }
        list.append(replacePath(path, base, scRelocatable));
    }
    const QByteArray data = encodedList(list, QStringList());

    // A new list is made exclusively first, then written like a list kept
    // from an earlier perform: in one rename.
    QString listFile;
    bool created = false;
    const QVariant previous = value(scFiles);
    const bool reused = previous.typeId() == QMetaType::QString && !previous.toString().isEmpty();
    if (reused) {
        listFile = previous.toString();
    } else {
        for (int i = 0; !created; ++i) {
            listFile = i == 0 ? stem + QLatin1String(".txt") : QStringLiteral("%1-%2.txt").arg(stem).arg(i);
            created = directory->createFile(listFile, &reason);
            if (!created && directory->entryType(listFile) == ConfinedDirectory::EntryType::None)
                break;
        }
    }
    if ((!reused && !created) || !directory->writeFile(listFile, data, QFileDevice::Permissions(PlainFile), &reason)) {
        qCWarning(lcInstallerInstallLog) << "Cannot write file" << listFile << ":" << reason;
        *errorString = listWriteError(listFile, reason);
        if (created)
            directory->removeFile(listFile, &reason);
        directory->removeEmptyDirectory(listDirectory, &reason);
        return false;
    }
    setValue(scFiles, listFile);
    return true;
}

bool ExtractArchiveOperation::undoOperation()
{
    // A perform refused before it extracted anything leaves no list.
    if (!hasValue(scFiles)) {
        restoreBackups(nullptr, ConfinedDirectory::RenameMode::NoReplace);
        return true;
    }
    const bool inlineList = value(scFiles).typeId() == QMetaType::QStringList;
    const QString base = baseDirectory();

    QStringList files;
    QStringList identities;
    bool readable = true;
    if (inlineList) {
        files = value(scFiles).toStringList();
        identities = value(scFileIdentities).toStringList();
    } else {
        readable = readDataFileContents(base, &files, &identities);
    }

    if (!files.isEmpty())
        startUndoProcess(files, identities);
    if (!inlineList && readable)
        deleteDataFile(m_relocatedDataFileName);
    // In the run that moved them aside, the entries the archive replaced
    // come back.
    restoreBackups(nullptr, ConfinedDirectory::RenameMode::NoReplace);

    QString reason;
    ConfinedDirectory::open(base)->removeEmptyDirectory(base + QLatin1Char('/') + scInstallerResources, &reason);
    return true;
}

bool ExtractArchiveOperation::readDataFileContents(const QString &targetDir, QStringList *resultList,
                                                   QStringList *identities)
{
    m_relocatedDataFileName = replacePath(value(scFiles).toString(), scRelocatable, targetDir);
    QString reason;
    switch (readFileList(targetDir, m_relocatedDataFileName, resultList, identities, &reason)) {
    case ListRead::Read:
        return true;
    case ListRead::Missing:
        qCWarning(lcInstallerInstallLog) << "Cannot open file " << m_relocatedDataFileName << " for reading:"
            << reason << ". Component is already uninstalled "
            << "or file is manually deleted.";
        return true;
    case ListRead::Broken:
        break;
    }
    qCWarning(lcInstallerInstallLog).noquote() << tr("Cannot read the list of extracted files "
        "\"%1\" to its end. Nothing is removed and the list is kept.").arg(m_relocatedDataFileName);
    return false;
}

QStringList ExtractArchiveOperation::extractedFiles() const
{
    if (value(scFiles).typeId() == QMetaType::QStringList)
        return value(scFiles).toStringList();
    if (!hasValue(scFiles))
        return {};
    const QString base = baseDirectory();
    QStringList files;
    QStringList identities;
    QString reason;
    if (readFileList(base, replacePath(value(scFiles).toString(), scRelocatable, base), &files, &identities,
                     &reason) != ListRead::Read) {
        return {};
    }
    return files;
}

HeldEntries::Holding ExtractArchiveOperation::heldEntries() const
{
    return { extractedFiles(), {} };
}

void ExtractArchiveOperation::startUndoProcess(const QStringList &files, const QStringList &identities)
{
    WorkerThread thread(this, files, identities);
    connect(&thread, &WorkerThread::currentFileChanged, this, &ExtractArchiveOperation::outputTextChanged);
    connect(&thread, &WorkerThread::progressChanged, this, &ExtractArchiveOperation::progressChanged);

    emit outputTextChanged(tr("Removing files extracted from \"%1\"")
                               .arg(QFileInfo(arguments().value(0)).fileName()));

    QEventLoop loop;
    connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread.start(QThread::InheritPriority);
    loop.exec();
    thread.wait();
}

void ExtractArchiveOperation::deleteDataFile(const QString &fileName)
{
    if (fileName.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "void Karvo::ExtractArchiveOperation::deleteDataFile(const QString &)"
                                         << "data file name cannot be empty.";
        return;
    }
    // Beneath the base, like the list was written.
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::open(baseDirectory());
    QString reason;
    if (directory->entryType(fileName) == ConfinedDirectory::EntryType::None
            || !directory->removeFile(fileName, &reason)) {
        qCWarning(lcInstallerInstallLog) << "Cannot remove data file" << fileName;
        return;
    }
    directory->removeEmptyDirectory(QFileInfo(fileName).absolutePath(), &reason);
}

// Once per run that performed the extraction, at its end: a later step may
// have put a file of its own in place of an extracted one. Where the list
// cannot be written again, it stays as it is, paths alone.
void ExtractArchiveOperation::settle()
{
    if (!ZvUpdater::markSettled(this) || !hasValue(scFiles))
        return;
    if (value(scFiles).typeId() == QMetaType::QStringList) {
        setValue(scFileIdentities, identitiesOf(value(scFiles).toStringList()));
        return;
    }
    const QString base = baseDirectory();
    const QString listFile = replacePath(value(scFiles).toString(), scRelocatable, base);
    QStringList stored;
    QStringList identities;
    QString reason;
    if (readStoredList(base, listFile, &stored, &identities, &reason) != ListRead::Read || stored.isEmpty())
        return;
    QStringList paths;
    for (const QString &path : std::as_const(stored))
        paths.append(replacePath(path, scRelocatable, base));
    identities = identitiesOf(paths);
    if (std::all_of(identities.cbegin(), identities.cend(), [](const QString &identity) { return identity.isEmpty(); }))
        return;
    if (!ConfinedDirectory::open(base)->writeFile(listFile, encodedList(stored, identities),
                                                  QFileDevice::Permissions(PlainFile), &reason)) {
        qCDebug(lcInstallerInstallLog) << "Cannot keep the identities of the extracted files in" << listFile
                                       << ":" << reason;
    }
}

// The identity of the installation's own entry at each path; none where
// nothing, or another user's entry, stands there.
QStringList ExtractArchiveOperation::identitiesOf(const QStringList &paths) const
{
    const std::shared_ptr<ConfinedDirectory> base = ConfinedDirectory::open(baseDirectory());
    QStringList identities;
    identities.reserve(paths.size());
    for (const QString &path : paths) {
        const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
        const std::shared_ptr<ConfinedDirectory> directory
            = clean != base->path() && isPathInside(clean, base->path()) ? base : ConfinedDirectory::forPath(clean);
        const QString identity = directory->entryIdentity(clean);
        identities.append(directory->isOwnIdentity(identity) ? identity : QString());
    }
    return identities;
}

bool ExtractArchiveOperation::testOperation()
{
    return true;
}

quint64 ExtractArchiveOperation::sizeHint()
{
    if (!checkArgumentCount(2))
        return Operation::sizeHint();
    if (hasValue(scSizeHint))
        return value(scSizeHint).toString().toULongLong();
    const quint64 size = quint64(QFileInfo(arguments().at(0)).size());
    setValue(scSizeHint, QString::number(size));
    return size;
}

void ExtractArchiveOperation::Callback::onCurrentEntryChanged(const QString &filename)
{
    m_extractedFiles.prepend(QDir::toNativeSeparators(filename));
}

// Backup is the first tenth; at most one signal per whole percent. Whole
// percents are counted down, so the last entry always reports 1.0, which
// ends the part in the progress coordinator.
void ExtractArchiveOperation::Callback::onCompletedChanged(quint64 completed, quint64 total)
{
    if (total == 0)
        return;
    const double progress = 0.1 + 0.9 * double(completed) / double(total);
    const int percentage = int(progress * 100);
    if (percentage <= m_lastProgressPercentage)
        return;
    m_lastProgressPercentage = percentage;
    emit progressChanged(progress);
}

ExtractArchiveOperation::Worker::Worker(const QString &archivePath, const QString &targetDir,
        quint64 totalEntries, const std::shared_ptr<ExtractionBound> &bound, Callback *callback)
    : m_archivePath(archivePath)
    , m_targetDir(targetDir)
    , m_totalEntries(totalEntries)
    , m_bound(bound)
    , m_callback(callback)
{
}

void ExtractArchiveOperation::Worker::setShownName(const QString &name)
{
    m_shownName = name;
}

ExtractArchiveOperation::Worker::~Worker()
{
    delete m_archive;
}

void ExtractArchiveOperation::Worker::run()
{
    // The thread is the worker's own and ends with the extraction.
    LibArchiveArchive::usePrivateUmask();
    delete std::exchange(m_archive, ArchiveFactory::instance().create(m_archivePath));
    if (!m_archive) {
        emit finished(false, tr("Could not create handler object for archive \"%1\": \"%2\".")
                                 .arg(m_archivePath, QLatin1String(Q_FUNC_INFO)));
        return;
    }
    // perform reads the callback only once this thread has ended: each entry
    // reaches it here, without waking perform's thread.
    connect(m_archive, &AbstractArchive::currentEntryChanged, m_callback, &Callback::onCurrentEntryChanged,
            Qt::DirectConnection);
    connect(m_archive, &AbstractArchive::completedChanged, m_callback, &Callback::onCompletedChanged,
            Qt::DirectConnection);
    m_archive->setExtractionBound(m_bound);

    if (!m_archive->open(QIODevice::ReadOnly)) {
        emit finished(false, tr("Cannot open archive \"%1\" for reading: %2")
                                 .arg(m_archivePath, m_archive->errorString()));
        return;
    }
    // Without a backup in this process the archive counts its entries itself.
    const bool extracted = m_totalEntries == 0 ? m_archive->extract(m_targetDir)
                                               : m_archive->extract(m_targetDir, m_totalEntries);
    if (extracted) {
        emit finished(true, QString());
    } else {
        emit finished(false, tr("Error while extracting archive \"%1\": %2")
                                 .arg(m_shownName.isEmpty() ? m_archivePath : m_shownName, m_archive->errorString()));
    }
}

void ExtractArchiveOperation::Worker::onStatusChanged(PackageManagerCore::Status status)
{
    if (m_archive && (status == PackageManagerCore::Failure || status == PackageManagerCore::Canceled))
        m_archive->cancel();
}

void ExtractArchiveOperation::Receiver::workerFinished(bool ok, const QString &msg)
{
    m_success = ok;
    m_errorString = msg;
    emit finished();
}

} // namespace Karvo
