// Extracting a libarchive archive: the target, the checks of each entry and the count beside it.
#include "libarchivearchive.h"

#include "archiveentrypaths.h"
#include "directoryguard.h"
#include "extractionlock.h"
#include "fileguard.h"
#include "fileguardlocker.h"
#include "libarchivearchive_p.h"
#include "utf8localescope.h"

#include <common/confinement/confineddirectory.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/confinement/ownershipcheck.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtNumeric>

#include <archive.h>
#include <archive_entry.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Karvo {

namespace {

// From this size on, an archive's entries are counted beside its extraction;
// a smaller one is counted first, which costs little and lets progress start
// with the first entry.
constexpr qint64 CountBesideFrom = 1024 * 1024;
// The nice value of the thread that counts beside the extraction.
constexpr int LowestPriority = 19;
// How long, in milliseconds, an entry's data is written without a look at a cancel.
constexpr qint64 EventInterval = 50;

// A disk writer reads the process's umask by setting it to 0 and back, when it
// is made and for every header it writes; unguarded, two extractions at once
// can leave the umask at 0 for the rest of the process, and a target made
// meanwhile is open to every user.
std::mutex &umaskMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Whether the calling thread has a umask of its own (usePrivateUmask).
thread_local bool privateUmask = false;

// Holds the umask mutex unless the calling thread's umask is its own.
std::unique_lock<std::mutex> lockSharedUmask()
{
    return privateUmask ? std::unique_lock<std::mutex>()
                        : std::unique_lock<std::mutex>(umaskMutex());
}

} // namespace

bool LibArchiveArchive::usePrivateUmask()
{
    if (!privateUmask) {
        const std::lock_guard<std::mutex> umaskLock(umaskMutex());
        privateUmask = ::unshare(CLONE_FS) == 0;
    }
    return privateUmask;
}

archive *LibArchiveArchive::createDiskWriter()
{
    archive *writer;
    {
        const std::unique_lock<std::mutex> umaskLock = lockSharedUmask();
        writer = archive_write_disk_new();
    }
    archive_write_disk_set_options(writer, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME
                                   | ARCHIVE_EXTRACT_ACL | ARCHIVE_EXTRACT_FFLAGS);
    archive_write_disk_set_standard_lookup(writer);
    return writer;
}

namespace {

bool isAbsoluteOrDotDot(const QString &path)
{
    return path.startsWith(QLatin1Char('/'))
        || path.split(QLatin1Char('/')).contains(QLatin1String(".."));
}

// The path's components without empty ones and ".".
QStringList pathComponents(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    return parts;
}

} // namespace

// Counts the entries on a reader and a file handle of its own, on a thread
// beside the extraction.
class LibArchiveArchive::EntryCounter
{
    Q_DISABLE_COPY(EntryCounter)

public:
    explicit EntryCounter(const QString &fileName)
    {
        m_data.file.setFileName(fileName);
        m_data.stop = &m_stop;
        if (m_data.file.open(QIODevice::ReadOnly))
            m_thread = std::thread(&EntryCounter::run, this);
    }

    ~EntryCounter()
    {
        stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    // False when the file could not be opened a second time.
    bool isCounting() const { return m_thread.joinable(); }

    void stop() { m_stop = true; }

    // Until the count has met its first entry or ended.
    void waitForFirstEntry()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_metEntry || m_ended; });
    }

    void waitForEnd()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ended; });
    }

    bool hasEnded()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ended;
    }

    // Once the count has ended: the number of entries, or why there is none.
    quint64 count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

    QString errorString()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errorString;
    }

private:
    void run()
    {
        // The count only brings the progress forward: it takes the time
        // that the extraction and other work leave.
        setpriority(PRIO_PROCESS, id_t(gettid()), LowestPriority);
        quint64 count = 0;
        const QString error = m_data.readHeaders([this, &count](archive_entry *) {
            if (count++ == 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_metEntry = true;
                m_changed.notify_all();
            }
        });
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count = count;
        // A count that was stopped has no error of its own.
        m_errorString = m_stop ? QString() : error;
        m_ended = true;
        m_changed.notify_all();
    }

    ArchiveData m_data;
    std::atomic<bool> m_stop { false };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_metEntry = false;
    bool m_ended = false;
    quint64 m_count = 0;
    QString m_errorString;
    std::thread m_thread;
};

// A large archive's entries are counted on a second reader beside the
// extraction, so that its data is not decompressed twice in a row; a file
// that is not open for reading or cannot be opened twice is counted first.
bool LibArchiveArchive::extract(const QString &dirPath)
{
    m_cancelScheduled = false;
    const QFile &file = m_data->file;
    std::optional<EntryCounter> counter;
    if (file.isOpen() && file.isReadable() && !file.isSequential()
            && file.size() >= CountBesideFrom) {
        counter.emplace(file.fileName());
    }
    if (!counter || !counter->isCounting()) {
        const std::optional<quint64> count = countEntries();
        return count && extract(dirPath, *count);
    }

    // An archive without entries is refused before anything is made.
    counter->waitForFirstEntry();
    if (counter->hasEnded()) {
        if (!counter->errorString().isEmpty()) {
            setErrorString(counter->errorString());
            return false;
        }
        return extract(dirPath, counter->count());
    }
    if (extractEntries(dirPath, 0, &*counter))
        return true;
    // A failed count is the error, as if it had come first.
    counter->waitForEnd();
    if (!counter->errorString().isEmpty())
        setErrorString(counter->errorString());
    return false;
}

bool LibArchiveArchive::extract(const QString &dirPath, quint64 totalFiles)
{
    m_cancelScheduled = false;
    if (totalFiles == 0) {
        setErrorString(tr("The file count for current archive is null!"));
        return false;
    }
    return extractEntries(dirPath, totalFiles, nullptr);
}

// Without a total, completedChanged waits for the counter to end; then what
// has completed so far follows, in order. A failed count ends the extraction.
bool LibArchiveArchive::extractEntries(const QString &dirPath, quint64 totalFiles,
                                       EntryCounter *counter)
{
    const Utf8LocaleScope utf8Names;
    const auto rewinder = qScopeGuard([this] { rewind(); });

    ReaderPtr reader(archive_read_new(), archive_read_free);
    configureReader(reader.get());
    WriterPtr diskWriter(createDiskWriter(), archive_write_free);

    const auto announce = [this](const QString &path) { emit currentEntryChanged(path); };
    DirectoryGuard guard(QFileInfo(dirPath).absoluteFilePath());
    Target target(dirPath, ::geteuid(), extractionBound());
    // The cancel is queued to this thread; within an entry its events turn
    // now and then.
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    target.canceled = [this, &sinceEvents] {
        if (sinceEvents.hasExpired(EventInterval)) {
            QCoreApplication::processEvents();
            sinceEvents.restart();
        }
        return m_cancelScheduled.load();
    };
    const QString targetError = prepareTarget(&guard, &target, announce);
    if (!targetError.isEmpty()) {
        setErrorString(targetError);
        return false;
    }

    if (!openReader(reader.get()))
        return false;

    quint64 completed = 0;
    quint64 reported = 0;
    const auto reportCompleted = [&] {
        if (counter) {
            if (!counter->hasEnded())
                return true;
            if (!counter->errorString().isEmpty())
                return false;
            totalFiles = counter->count();
            counter = nullptr;
        }
        while (reported < completed)
            emit completedChanged(++reported, totalFiles);
        return true;
    };
    int result;
    archive_entry *entry;
    while (true) {
        if (m_cancelScheduled) {
            if (counter)
                counter->stop();
            setErrorString(tr("Extract canceled."));
            return false;
        }
        result = archive_read_next_header(reader.get(), &entry);
        if (result != ARCHIVE_OK)
            break;
        const QString entryError = extractEntry(reader.get(), diskWriter.get(), entry, &target,
                                                announce);
        if (!entryError.isEmpty()) {
            if (counter && m_cancelScheduled)
                counter->stop();
            setErrorString(entryError);
            return false;
        }

        ++completed;
        if (!reportCompleted())
            return false;
        QCoreApplication::processEvents();
    }
    if (result != ARCHIVE_EOF) {
        setErrorString(tr("Cannot read entry header: %1").arg(errorStringWithCode(reader.get())));
        return false;
    }
    if (counter) {
        // The extraction has met every entry itself, so a count still running
        // is not waited for. What completed during the count is reported now;
        // a cancel that it brings in ends the extraction, as it would between
        // two entries.
        if (!counter->hasEnded()) {
            counter->stop();
            counter = nullptr;
            totalFiles = completed;
        }
        if (!reportCompleted())
            return false;
        QCoreApplication::processEvents();
        if (m_cancelScheduled) {
            setErrorString(tr("Extract canceled."));
            return false;
        }
    }
    const QString finishError = finishExtraction(diskWriter.get(), dirPath);
    if (!finishError.isEmpty()) {
        setErrorString(finishError);
        return false;
    }
    guard.release();
    target.keepClaimed = true;
    return true;
}

// Checks the folders on the way with administrator rights, creates the
// missing levels of the target, announcing each, checks again what it made,
// resolves the target and opens its lock; the reason why it cannot be, empty
// when it can.
QString LibArchiveArchive::prepareTarget(DirectoryGuard *guard, Target *target,
    const std::function<void(const QString &)> &announce)
{
    target->administered = ::geteuid() == 0;
    const bool existed = target->administered && entryExists(target->path);
    QString refusal = OwnershipCheck::administeredTargetError(target->path, target->user);
    if (!refusal.isEmpty())
        return prepareBelowOpenFolder(target, refusal, announce);
    try {
        QStringList created;
        {
            const std::unique_lock<std::mutex> umaskLock = lockSharedUmask();
            created = guard->tryCreate();
        }
        // Another user may have made a missing level first, or another
        // extraction of the run opened a folder of the installation on the
        // way, which the first check would have let pass.
        if (target->administered && !existed)
            refusal = OwnershipCheck::administeredTargetError(target->path, target->user);
        if (!refusal.isEmpty()) {
            refusal = prepareBelowOpenFolder(target, refusal, announce);
            if (!refusal.isEmpty())
                return refusal;
        }
        for (const QString &directory : created)
            announce(directory);
        if (target->confined)
            return QString();
    } catch (const Error &error) {
        return error.message();
    }
    char resolved[PATH_MAX];
    const int error = ::realpath(QFile::encodeName(target->path).constData(), resolved)
        ? target->lock.open() : errno;
    if (error != 0) {
        return tr("Cannot extract to \"%1\": %2").arg(QDir::toNativeSeparators(target->path),
            QString::fromLocal8Bit(std::strerror(error)));
    }
    target->canonicalPath = QByteArray(resolved);
    struct stat status {};
    if (::stat(resolved, &status) == 0 && status.st_uid == target->user)
        target->owner = target->user;
    return QString();
}

std::shared_ptr<ConfinedDirectory> LibArchiveArchive::openFolderAbove(const QString &dirPath, uid_t user,
                                                                     const QString &installationPath)
{
    const QString path = QDir::cleanPath(QFileInfo(dirPath).absoluteFilePath());
    std::shared_ptr<ConfinedDirectory> installation = installationPath.isEmpty()
        ? ConfinedDirectory::open(path) : ConfinedDirectory::openInstallation(installationPath);
    const QString base = installation->path();
    if (!isPathInside(path, base) || path == base
            || !OwnershipCheck::administeredTargetError(base, user).isEmpty()) {
        return nullptr;
    }
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(base).constData(), resolved))
        return nullptr;
    const OwnershipCheck::LevelCheck check = OwnershipCheck::checkLevels(QByteArray(resolved),
        path.mid(base.size() + 1), true, OwnershipCheck::LevelOwners { user, false, true });
    return check.open ? installation : nullptr;
}

// Below a folder of the installation that others may write in, the
// extraction goes on beneath the installation's directory; anywhere else the
// refusal stands.
QString LibArchiveArchive::prepareBelowOpenFolder(Target *target, const QString &refusal,
    const std::function<void(const QString &)> &announce)
{
    target->confined = openFolderAbove(target->path, target->user, target->installation);
    if (!target->confined)
        return refusal;
    const QString reason = prepareConfinedTarget(target, announce);
    const int error = reason.isEmpty() ? target->lock.open() : 0;
    return error == 0 ? reason : tr("Cannot extract to \"%1\": %2").arg(
        QDir::toNativeSeparators(target->path), QString::fromLocal8Bit(std::strerror(error)));
}

// Makes the target's missing levels beneath the installation's directory,
// announcing each; the reason why it cannot be, empty when it is there.
QString LibArchiveArchive::prepareConfinedTarget(Target *target,
                                                 const std::function<void(const QString &)> &announce)
{
    const ConfinedDirectory &directory = *target->confined;
    const QString path = QDir::cleanPath(QFileInfo(target->path).absoluteFilePath());
    QStringList missing;
    for (QString level = path; level != directory.path()
             && directory.entryType(level) == ConfinedDirectory::EntryType::None;
         level = QFileInfo(level).path()) {
        missing.prepend(level);
    }
    QString reason;
    const bool made = directory.makeDirectory(path, &reason);
    for (const QString &level : std::as_const(missing)) {
        if (directory.entryType(level) != ConfinedDirectory::EntryType::Directory)
            break;
        announce(level);
    }
    if (!made)
        return tr("Cannot extract to \"%1\": %2").arg(QDir::toNativeSeparators(target->path), reason);
    return QString();
}

namespace {

// A link, whether a link entry or a hard link that may copy one, can lead the
// entries of other extractions elsewhere, as can anything that replaces a
// directory on their way: it is made while no other entry is between its
// check and its write.
ExtractionLock::Mode lockMode(archive_entry *entry, const QString &dirPath)
{
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFLNK || !ArchiveEntryPaths::hardlink(entry).isEmpty())
        return ExtractionLock::Mode::Exclusive;
    struct stat status;
    const QByteArray path = QFile::encodeName(dirPath + QLatin1Char('/')
                                              + ArchiveEntryPaths::pathname(entry));
    if (type != AE_IFDIR && ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode))
        return ExtractionLock::Mode::Exclusive;
    return ExtractionLock::Mode::Shared;
}

} // namespace

// Checks one entry, rewrites its paths below dirPath, announces and writes it;
// the reason why it cannot be, empty when it was written. The target directory
// itself is never written, so it keeps its mode and times.
QString LibArchiveArchive::extractEntry(archive *reader, archive *diskWriter, archive_entry *entry,
    Target *target, const std::function<void(const QString &)> &announce)
{
    const QString &dirPath = target->path;
    ExtractionLock &lock = target->lock;
    if (!lock.lockForEntry(lockMode(entry, dirPath)))
        target->checkedLevels.clear();
    const auto endEntry = qScopeGuard([&lock] { lock.endEntry(); });
    bool beneath = false;
    const QString refusal = checkEntry(entry, target, &beneath);
    if (!refusal.isEmpty())
        return refusal;
    const QString path = ArchiveEntryPaths::pathname(entry);
    const QStringList parts = pathComponents(path);
    if (parts.isEmpty())
        return QString();

    const QString targetPath = dirPath + QLatin1Char('/') + path;
    ArchiveEntryPaths::setPathname(entry, targetPath);
    const QString hardlink = ArchiveEntryPaths::hardlink(entry);
    if (!hardlink.isEmpty())
        ArchiveEntryPaths::setHardlink(entry, dirPath + QLatin1Char('/') + hardlink);

    // The folders on the entry's way that the archive does not list before
    // it are announced too, once it has made them, so that undo removes
    // them; those that were there are not its own. A folder is announced
    // once, also when the archive lists it after an entry made it.
    const ConfinedDirectory *beneathTarget = beneath ? &beneathDirectory(target) : nullptr;
    const QStringList folders = missingFolders(parts, target, beneathTarget);
    // Before anything of the entry is announced: what the extraction never
    // made is not its undo's to remove.
    for (const QString &path : folders + QStringList(targetPath)) {
        const QString others = othersEntryRefusal(beneathTarget, path, *target);
        if (!others.isEmpty())
            return others;
    }
    const bool isDirectory = archive_entry_filetype(entry) == AE_IFDIR;
    const QString folderPath = isDirectory ? dirPath + QLatin1Char('/') + parts.join(QLatin1Char('/')) : QString();
    if (!isDirectory || !target->folders.value(folderPath))
        announce(targetPath);
    // Made here rather than by the disk writer, whose umask would decide
    // their mode: a folder made for the installation is open to every user,
    // and one that another extraction made meanwhile keeps the mode it got.
    // One that cannot be made fails the entry's write.
    if (!beneath) {
        for (const QString &folder : folders) {
            QString ignored;
            ConfinedDirectory::forPath(folder)->makeDirectory(folder, &ignored, false);
        }
    }
    const QString error = beneath ? writeEntryBeneath(reader, entry, targetPath, folders, target)
                                  : writeEntry(reader, diskWriter, entry, targetPath, target);
    for (const QString &folder : folders) {
        if (!isFolder(beneathTarget, folder))
            break;
        target->folders.insert(folder, true);
        announce(folder);
    }
    if (isDirectory && error.isEmpty())
        target->folders.insert(folderPath, true);
    return error;
}

// The folders below the target that the entry of the path's parts needs
// and that are not there, outermost first, as the entry is written: beneath
// the directory given, else through the path.
QStringList LibArchiveArchive::missingFolders(const QStringList &parts, Target *target,
                                              const ConfinedDirectory *beneath)
{
    QStringList missing;
    for (qsizetype count = parts.size() - 1; count > 0; --count) {
        const QString folder = target->path + QLatin1Char('/') + parts.mid(0, count).join(QLatin1Char('/'));
        if (target->folders.contains(folder))
            break;
        if (isFolder(beneath, folder)) {
            target->folders.insert(folder, false);
            break;
        }
        missing.prepend(folder);
    }
    return missing;
}

// Another user's entry where an entry, or a folder on its way, is to be
// made is neither replaced nor written into: the refusal that names it,
// empty where none stands. Beneath the directory given, else through the
// path, where root's entries, the user's and the target owner's are the
// installation's own.
QString LibArchiveArchive::othersEntryRefusal(const ConfinedDirectory *beneath, const QString &path,
                                              const Target &target)
{
    // A folder entry's path may end in "/", which would follow a link there.
    const QString entry = QDir::cleanPath(path);
    if (beneath) {
        if (beneath->entryType(entry) == ConfinedDirectory::EntryType::None || beneath->isOwnEntry(entry, QString()))
            return QString();
    } else {
        struct stat status {};
        if (::lstat(QFile::encodeName(entry).constData(), &status) != 0 || status.st_uid == 0
                || status.st_uid == target.user || status.st_uid == target.owner
                || ConfinedDirectory::forPath(entry)->isOwnEntry(entry, QString())) {
            return QString();
        }
    }
    return ConfinedDirectory::othersEntryRefusal(entry);
}

// The directory beneath which an entry below a folder others may write in
// is written: the installation's when the target lies below such a folder,
// else the target's own.
const ConfinedDirectory &LibArchiveArchive::beneathDirectory(Target *target)
{
    if (target->confined)
        return *target->confined;
    if (!target->opened)
        target->opened = std::make_shared<ConfinedDirectory>(target->path, target->owner);
    return *target->opened;
}

// The folder at path, or the one a link there leads to where the directory
// follows it (a link of another user in a folder others may change leads
// nowhere); empty for anything else.
QString LibArchiveArchive::followedFolder(const ConfinedDirectory &directory, const QString &path)
{
    QString reason;
    const QString linked = directory.linkedPath(path, &reason);
    return !linked.isEmpty() && directory.entryType(linked) == ConfinedDirectory::EntryType::Directory
        ? linked : QString();
}

// Beneath the directory when one is given, else through the path, as the
// entry is written.
bool LibArchiveArchive::isFolder(const ConfinedDirectory *beneath, const QString &path)
{
    if (beneath)
        return !followedFolder(*beneath, path).isEmpty();
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Closing applies the deferred permissions and times of directories.
QString LibArchiveArchive::finishExtraction(archive *diskWriter, const QString &dirPath)
{
    if (archive_write_close(diskWriter) == ARCHIVE_OK)
        return QString();
    return tr("Cannot finish extracting to \"%1\": %2")
        .arg(QDir::toNativeSeparators(dirPath), errorStringWithCode(diskWriter));
}

namespace {

// The levels that checkLevels walks for an entry, as one text; empty for none.
QString walkedLevels(const QString &path, bool includeLast)
{
    QStringList parts = pathComponents(path);
    const QString last = path.section(QLatin1Char('/'), -1);
    if (!includeLast && !last.isEmpty() && last != QLatin1String(".") && !parts.isEmpty())
        parts.removeLast();
    return parts.join(QLatin1Char('/'));
}

} // namespace

// Refuses what would write outside the target or is no file, directory or
// link. The levels that the entry before passed are not walked again while
// the extraction lock has been held since: only a link or the replacement of
// a directory, which wait for the exclusive lock, could change where they
// lead. With administrator rights, an entry below a folder of the target
// that others may write in is written beneath the target's descriptor
// (beneath).
QString LibArchiveArchive::checkEntry(archive_entry *entry, Target *target, bool *beneath)
{
    const QByteArray &canonicalDir = target->canonicalPath;
    std::optional<OwnershipCheck::LevelOwners> owners;
    if (target->administered)
        owners = OwnershipCheck::LevelOwners { target->owner, false, true };
    const QString path = ArchiveEntryPaths::pathname(entry);
    if (isAbsoluteOrDotDot(path)) {
        return tr("Cannot extract \"%1\": the entry's path is absolute or contains "
                  "\"..\".").arg(path);
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFDIR && pathComponents(path).isEmpty()) {
        return tr("Cannot extract \"%1\": the entry's path names the target directory "
                  "itself.").arg(path);
    }
    if (type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK) {
        return tr("Cannot extract \"%1\": device nodes, FIFOs and sockets are not "
                  "supported.").arg(path);
    }
    // A directory entry is written through an existing link of its own name.
    const QString hardlink = ArchiveEntryPaths::hardlink(entry);
    if (isAbsoluteOrDotDot(hardlink)) {
        return tr("Cannot extract \"%1\": its hard-link target \"%2\" is absolute or "
                  "contains \"..\".").arg(path, hardlink);
    }
    if (target->confined) {
        *beneath = true;
        return QString();
    }
    const QString levels = walkedLevels(path, type == AE_IFDIR);
    const bool checked = hardlink.isEmpty() && type != AE_IFLNK && !levels.isEmpty()
        && levels == target->checkedLevels;
    OwnershipCheck::LevelCheck check;
    if (!checked)
        check = OwnershipCheck::checkLevels(canonicalDir, path, type == AE_IFDIR, owners);
    target->checkedLevels = check.level.isEmpty() ? levels : QString();

    if (!hardlink.isEmpty() && check.level.isEmpty())
        check = OwnershipCheck::checkLevels(canonicalDir, hardlink, true, owners);
    *beneath = check.open;
    if (check.level.isEmpty() || check.open)
        return QString();
    if (!check.changer.isEmpty()) {
        return tr("Cannot extract \"%1\": \"%2\" can be changed by %3.")
                   .arg(path, check.level, check.changer);
    }
    if (check.error != 0) {
        return tr("Cannot extract \"%1\": \"%2\" cannot be resolved: %3.")
                   .arg(path, check.level,
                        QString::fromLocal8Bit(std::strerror(check.error)));
    }
    return tr("Cannot extract \"%1\": \"%2\" is a symbolic link that leads outside "
                     "the target directory.").arg(path, check.level);
}

// The entry is claimed on the bound at its full size, holes included,
// before it is made, so that the package's archives together never write
// more than the bound allows. The disk writer finishes a file to the size
// its header announces, also one whose data failed: a file is given no
// size, and a hole at its end, once all its data is there, is written as
// its last byte.
QString LibArchiveArchive::writeEntry(archive *reader, archive *diskWriter, archive_entry *entry,
                                      const QString &targetPath, Target *target)
{
    FileGuardLocker locker(targetPath, FileGuard::globalObject());
    const auto fail = [&](archive *source) { return entryError(targetPath, errorStringWithCode(source)); };
    const bool sized = archive_entry_filetype(entry) == AE_IFREG && ArchiveEntryPaths::hardlink(entry).isEmpty()
        && archive_entry_size_is_set(entry);
    const qint64 size = sized ? qint64(archive_entry_size(entry)) : 0;
    qint64 claimedEnd = 0;
    const QString refusal = claimUpTo(target, targetPath, size, &claimedEnd);
    if (!refusal.isEmpty())
        return refusal;
    if (sized)
        archive_entry_unset_size(entry);
    int written;
    {
        const std::unique_lock<std::mutex> umaskLock = lockSharedUmask();
        written = archive_write_header(diskWriter, entry);
    }
    if (written != ARCHIVE_OK)
        return fail(diskWriter);
    qint64 end = 0;
    const auto writeBlock = [&](const void *block, size_t length, qint64 offset) {
        end = qMax(end, offset + qint64(length));
        return archive_write_data_block(diskWriter, block, length, la_int64_t(offset)) == ARCHIVE_OK
            ? QString() : fail(diskWriter);
    };
    QString error = writeData(reader, target, targetPath, claimedEnd, writeBlock);
    if (error.isEmpty() && end < size) {
        static const char zero = '\0';
        error = writeBlock(&zero, 1, size - 1);
    }
    if (!error.isEmpty())
        return error;
    if (archive_write_finish_entry(diskWriter) != ARCHIVE_OK)
        return fail(diskWriter);
    return QString();
}

QString LibArchiveArchive::entryError(const QString &targetPath, const QString &reason)
{
    return tr("Cannot write entry \"%1\" to disk: %2").arg(targetPath, reason);
}

QString LibArchiveArchive::claimUpTo(Target *target, const QString &targetPath, qint64 end,
                                     qint64 *claimedEnd)
{
    if (!target->bound || end <= *claimedEnd)
        return QString();
    QString refusal;
    if (!target->bound->claim(end - *claimedEnd, &refusal)) {
        target->keepClaimed = true;
        return entryError(targetPath, refusal);
    }
    target->claimed += end - *claimedEnd;
    *claimedEnd = end;
    return QString();
}

QString LibArchiveArchive::writeData(archive *reader, Target *target, const QString &targetPath,
                                     qint64 claimedEnd, const BlockWriter &write)
{
    const void *block;
    size_t length;
    la_int64_t offset;
    int result;
    while ((result = archive_read_data_block(reader, &block, &length, &offset)) == ARCHIVE_OK) {
        if (target->canceled && target->canceled())
            return tr("Extract canceled.");
        qint64 end;
        if (offset < 0 || qAddOverflow(qint64(offset), qint64(length), &end))
            end = std::numeric_limits<qint64>::max();
        QString error = claimUpTo(target, targetPath, end, &claimedEnd);
        if (error.isEmpty())
            error = write(block, length, offset);
        if (!error.isEmpty())
            return error;
    }
    return result == ARCHIVE_EOF ? QString() : entryError(targetPath, errorStringWithCode(reader));
}

} // namespace Karvo
