/*
 * Copies, moves, replaces and removes files and directory trees for the installer, and builds the
 * names and paths this needs. The rename, commit, link and directory primitives first ask
 * activeFileAccess(): when it returns an object the work goes through that, otherwise a direct
 * system or Qt call does it. Local whole-file writes fill a new file beside the target and then
 * rename it over the target. Tree copies and moves share one recursive walk that is given an
 * action for its entries. Failures come back as false or as a thrown Error, which ignoreErrors
 * turns into a logged warning where a function takes it.
 */
#include "fileutils.h"

#include "binaryfileutils.h"
#include "confinement/confineddirectory.h"
#include "errors.h"
#include "globals.h"
#include "confinement/mounttable.h"
#include "confinement/privilegedfileaccess.h"
#include "removedirectorythread.h"
#include "xmlutils.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QTemporaryFile>
#include <QTextStream>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/private/qabstractfileengine_p.h>

namespace Karvo {

namespace {

// Must run straight after the call that failed, since any later library call may change errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

void createDirectoryOrThrow(const QString &path, bool withParents)
{
    QString reason;
    if (!createDirectory(QFileInfo(path).absoluteFilePath(), &reason, withParents)) {
        throw Error(QCoreApplication::translate("Karvo", "Cannot create directory \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), reason));
    }
}

// A new link at target with the same text as the link at source; the
// error text, empty on success.
QString copySymbolicLink(const QString &source, const QString &target)
{
    QByteArray text(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(source).constData(), text.data(),
                                      size_t(text.size()));
    // readlink() cuts a long text silently and adds no terminator, so a completely filled buffer
    // may hold only part of it. That case is treated as a name that is too long.
    if (length >= text.size())
        errno = ENAMETOOLONG;
    if (length < 0 || length >= text.size())
        return errnoText();
    text.truncate(length);
    QString reason;
    if (!createSymbolicLink(text, target, &reason))
        return reason;
    return QString();
}

// Returns only when ignoreErrors is set, so code after a call to this runs only in the tolerant
// mode.
void failOrWarn(const QString &message, bool ignoreErrors)
{
    if (!ignoreErrors)
        throw Error(message);
    qCWarning(lcInstallerInstallLog).noquote() << message;
}

// Walks the tree below sourceDir; the target itself is not entered when it
// lies inside. A link to a directory is handed to the action like a file,
// so nothing a link points to is walked.
template<typename EntryAction>
void walkDirectoryContents(const QString &sourceDir, const QString &targetDir,
                           const QString &canonicalTarget, const EntryAction &entryAction)
{
    if (!QDir().mkpath(targetDir)) {
        throw Error(QCoreApplication::translate("Karvo", "Cannot create directory \"%1\".")
            .arg(QDir::toNativeSeparators(targetDir)));
    }
    // Resolved after mkpath(), because canonicalFilePath() is empty for a directory that does not
    // exist. Nested calls are handed the topmost target and keep it. Copying /a to /a/b thus skips
    // the entry /a/b, which would otherwise be copied into itself.
    const QString canonicalTop = canonicalTarget.isEmpty()
        ? QFileInfo(targetDir).canonicalFilePath() : canonicalTarget;

    const QFileInfoList entries = QDir(sourceDir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            if (entry.canonicalFilePath() == canonicalTop)
                continue;
            walkDirectoryContents(entry.filePath(), QDir(targetDir).filePath(entry.fileName()),
                                  canonicalTop, entryAction);
        } else {
            entryAction(entry, QDir(targetDir).absoluteFilePath(entry.fileName()));
        }
    }
}

} // namespace

// QFileInfo::exists() follows links and is false for a link whose target is gone, so isSymLink()
// is asked as well. A dangling link therefore counts as an entry that occupies the name.
bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool setDefaultFilePermissions(const QString &fileName, DefaultFilePermissions permissions)
{
    QFile file(fileName);
    return setDefaultFilePermissions(&file, permissions);
}

bool setDefaultFilePermissions(QFile *file, DefaultFilePermissions permissions)
{
    if (!file->exists()) {
        qCWarning(lcInstallerInstallLog) << "Target" << file->fileName() << "does not exists.";
        return false;
    }
    const QFileDevice::Permissions wanted(permissions);
    // The mode is compared first, so a file that already has it succeeds even when this process
    // may not change its permissions.
    if (file->permissions() == wanted || file->setPermissions(wanted))
        return true;

    qCWarning(lcInstallerInstallLog) << "Cannot set default permissions for target"
                                     << file->fileName() << ":" << file->errorString();
    return false;
}

// Divides by 1024 until the value is below 1024 or the last unit is reached: 1536 with precision 2
// takes one step and gives "1.50 KB". The sign is dropped. The unit names are translated once, at
// the first call, and a language installed later does not change them.
QString humanReadableSize(const qint64 &size, int precision)
{
    static const QStringList units = {
        QCoreApplication::translate("Karvo", "bytes"),
        QCoreApplication::translate("Karvo", "KB"),
        QCoreApplication::translate("Karvo", "MB"),
        QCoreApplication::translate("Karvo", "GB"),
        QCoreApplication::translate("Karvo", "TB"),
        QCoreApplication::translate("Karvo", "PB"),
        QCoreApplication::translate("Karvo", "EB"),
        QCoreApplication::translate("Karvo", "ZB"),
        QCoreApplication::translate("Karvo", "YB")
    };

    double value = qAbs(double(size));
    int unit = 0;
    while (value >= 1024.0 && unit < units.size() - 1) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', precision).arg(units.at(unit));
}

bool writeAndCommit(QSaveFile *file, const QByteArray &data)
{
    // A buffered save file commits even when flushing its buffer failed
    // half-way, so only an unbuffered one shows every short write here.
    Q_ASSERT(file->openMode() & QIODevice::Unbuffered);
    // Without a commit the temporary file goes with the object, and the
    // file keeps the write's error text.
    try {
        // blockingWrite() reports a failure by throwing; here it becomes a false result, and the
        // target stays as it was because commit() is not reached.
        blockingWrite(file, data);
    } catch (const Error &) {
        return false;
    }
    return file->commit();
}

// The new file gets the mode of the regular file it replaces, else that of
// any new file; a link at fileName is replaced, not followed.
static CommitResult commitLocally(const QString &fileName, const QByteArray &data,
    QString *errorString, std::optional<QFileDevice::Permissions> permissions)
{
    QFile file;
    // The new file lies in the target's own directory, so the final rename stays within one
    // directory. The mode asks for reading and writing by everyone, which the umask then narrows
    // as for any new file.
    if (!openFileBeside(&file, fileName, errorString, QFileDevice::Permissions(0x6666)))
        return CommitResult::OpenFailed;
    const QFileInfo replaced(fileName);
    if (!permissions && replaced.isFile() && !replaced.isSymLink())
        permissions = replaced.permissions();
    // Set before any data is written, so the content is never on disk under another mode than the
    // final one. A mode passed by the caller wins over that of the replaced file.
    if (permissions && !file.setPermissions(*permissions)) {
        *errorString = file.errorString();
        file.remove();
        return CommitResult::OpenFailed;
    }
    // Unbuffered, the write after a short one gives the reason.
    QFile unbuffered;
    // A second QFile over the same descriptor. DontCloseHandle leaves the descriptor to the first
    // one, which still needs it for fdatasync() and closes it later.
    bool written = unbuffered.open(file.handle(), QIODevice::WriteOnly | QIODevice::Unbuffered,
                                   QFileDevice::DontCloseHandle);
    // Repeats after short writes until all bytes are out; a count of zero or less ends the loop as
    // a failure. Empty data skips the loop with written still true, so an empty file is committed.
    for (qint64 done = 0; written && done < data.size();) {
        const qint64 count = unbuffered.write(data.constData() + done, data.size() - done);
        written = count > 0;
        done += qMax<qint64>(count, 0);
    }
    if (!written)
        *errorString = writeErrorString(&unbuffered);
    // The data must reach the disk before the rename. Otherwise a crash could leave the target's
    // name on a file whose content was never stored.
    if (written && ::fdatasync(file.handle()) != 0) {
        *errorString = errnoText();
        written = false;
    }
    file.close();
    if (written && !renameOverwrite(file.fileName(), fileName, errorString))
        written = false;
    if (written)
        return CommitResult::Committed;
    // Reached after a failed write, sync or rename. The file still has its temporary name then, so
    // this removes only the leftover and not the target.
    file.remove();
    return CommitResult::WriteFailed;
}

CommitResult writeAndCommit(const QString &fileName, const QByteArray &data, QString *errorString,
    std::optional<QFileDevice::Permissions> permissions)
{
    // An active access object takes over the entire commit, including the choice of temporary file
    // and mode; nothing is done locally in that case.
    if (const PrivilegedFileAccess *access = activeFileAccess())
        return access->commitFile(fileName, data, errorString, permissions);
    return commitLocally(fileName, data, errorString, permissions);
}

// Appends a dot and six random letters or digits, so "/opt/a.xml" may become "/opt/a.xml.k3Zq9B".
// Nothing checks here whether the name is free; openFileBeside() finds that out when it opens the
// file.
QString nameBeside(const QString &path)
{
    static const QLatin1String alphabet("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QString name = path + QLatin1Char('.');
    for (int i = 0; i < 6; ++i)
        name.append(alphabet.at(QRandomGenerator::global()->bounded(int(alphabet.size()))));
    return name;
}

// A temporary file's own engine never reaches the privileged server; a
// plain file's does, through the installed handler.
bool openFileBeside(QFile *file, const QString &path, QString *errorString,
    QFileDevice::Permissions permissions)
{
    // Another try only when the name was taken.
    for (int attempt = 0; attempt < 16; ++attempt) {
        file->setFileName(nameBeside(path));
        // NewOnly makes the open fail when the name exists, so a file that is already there is
        // never truncated or reused.
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions)) {
            return true;
        }
        *errorString = file->errorString();
        // With nothing at that name the failure has another cause, such as a missing directory or
        // no write permission, and a new name would not help. After a success errorString may
        // still hold the text of an earlier try, so it means something only when false is
        // returned.
        if (!QFileInfo(file->fileName()).exists())
            break;
    }
    return false;
}

// An existing file at the new name is replaced in one step, which QFile::rename() refuses to do.
// The engine takes the old name through setFileName() and the new one as the argument.
bool renameOverwrite(const QString &from, const QString &to, QString *errorString)
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(from);
        if (engine->renameOverwrite(to))
            return true;
        *errorString = engine->errorString();
        return false;
    }
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *errorString = qt_error_string(errno);
    return false;
}

// The server's engine gives no reason for a directory it could not change.
static QString directoryError(const QAbstractFileEngine &engine)
{
    return engine.error() == QFileDevice::NoError || engine.errorString().isEmpty()
        ? QCoreApplication::translate("Karvo", "Unknown error.") : engine.errorString();
}

// Fails on a directory that still has entries. The false given to the engine's rmdir() keeps it
// from going on to remove parent directories.
bool removeEmptyDirectory(const QString &path, QString *errorString)
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (engine->rmdir(path, false))
            return true;
        *errorString = directoryError(*engine);
        return false;
    }
    if (::rmdir(QFile::encodeName(path).constData()) == 0)
        return true;
    *errorString = qt_error_string(errno);
    return false;
}

// With withParents an existing directory counts as success locally, since mkpath() accepts it;
// without it mkdir() fails when the name is taken. The mode 0777 is reduced by the umask.
bool createDirectory(const QString &path, QString *errorString, bool withParents)
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (engine->mkdir(path, withParents))
            return true;
        *errorString = directoryError(*engine);
        return false;
    }
    if (withParents ? QDir().mkpath(path) : ::mkdir(QFile::encodeName(path).constData(), 0777) == 0)
        return true;
    *errorString = qt_error_string(errno);
    return false;
}

// Locally the text is stored byte for byte, so a relative link stays relative and may name
// something that does not exist.
bool createSymbolicLink(const QByteArray &text, const QString &path, QString *errorString)
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        // Plain strings: resolving through Qt's file classes asks the server.
        QString target = QFile::decodeName(text);
        // The engine is given a target path rather than a link text, so a relative text is
        // resolved against the link's own directory. For the link /opt/app/bin/a.so with the text
        // "../lib/a.so", the part up to the last slash plus the text is cleaned to
        // /opt/app/lib/a.so.
        if (!QDir::isAbsolutePath(target)) {
            const QString link = QDir::isAbsolutePath(path) ? path : QDir::currentPath() + QLatin1Char('/') + path;
            target = QDir::cleanPath(link.left(link.lastIndexOf(QLatin1Char('/')) + 1) + target);
        }
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(target);
        if (engine->link(path))
            return true;
        *errorString = engine->errorString();
        return false;
    }
    if (::symlink(text.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    *errorString = qt_error_string(errno);
    return false;
}

// Removes only the files and links directly in path; subdirectories and special files stay. Hidden
// and System are needed for the listing to include dot files and links whose target is gone.
void removeFiles(const QString &path, bool ignoreErrors)
{
    const QFileInfoList entries = QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot
        | QDir::Hidden | QDir::System, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (!entry.isSymLink() && !entry.isFile())
            continue;

        QFile file(entry.filePath());
        if (file.remove())
            continue;
        // Saved now, because the retry below works on the same object and may replace its error.
        // The message then gives the reason of the first attempt.
        const QString error = file.errorString();
        // A link's permissions are its target's: never touch them.
        if (!entry.isSymLink() && !(file.permissions() & QFileDevice::WriteUser)
                && file.setPermissions(file.permissions() | QFileDevice::WriteUser) && file.remove()) {
            continue;
        }
        failOrWarn(QCoreApplication::translate("Karvo", "Cannot remove file \"%1\": %2")
            .arg(QDir::toNativeSeparators(entry.filePath()), error), ignoreErrors);
    }
}

// Compares in canonical form, as the mount table holds resolved paths, but returns the mount
// points spelled the way the caller wrote path. If /opt/link leads to /data/app and something is
// mounted on /data/app/mnt, the result is /opt/link/mnt. A mount on path itself is not included,
// and a path that does not exist gives an empty set.
QSet<QString> mountPointsBelow(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return {};
    // The closing slash keeps /data/app2 from matching /data/app. The root directory already ends
    // with one and must not get a second.
    const QString prefix = canonical.endsWith(QLatin1Char('/')) ? canonical : canonical + QLatin1Char('/');
    const QString spelled = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QSet<QString> mountPoints;
    for (const MountTableEntry &entry : parseMountTable(readMountTable())) {
        const QString mountPoint = QFile::decodeName(entry.mountPoint);
        if (mountPoint.size() > prefix.size() && mountPoint.startsWith(prefix))
            mountPoints.insert(QDir(spelled).filePath(mountPoint.mid(prefix.size())));
    }
    return mountPoints;
}

// Walks by descriptor beneath the installation's folder when path lies in
// it, so no folder swapped for a link, before or while the tree goes, leads
// the removal elsewhere.
void removeDirectory(const QString &path, bool ignoreErrors)
{
    if (path.isEmpty())
        return;
    // Made absolute and cleaned as text only. A link as the last part is not resolved, which
    // matters because removePath() sends links here too.
    const QString top = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Nothing goes when another file system is mounted in the tree.
    if (!ignoreErrors) {
        // Checked before anything is removed, so a refusal leaves the tree whole. With
        // ignoreErrors the check is skipped and the removal starts at once.
        const QSet<QString> mountPoints = mountPointsBelow(top);
        if (!mountPoints.isEmpty()) {
            throw Error(QCoreApplication::translate("Karvo", "Cannot remove directory \"%1\": %2")
                .arg(QDir::toNativeSeparators(*mountPoints.cbegin()),
                     QCoreApplication::translate("Karvo", "Another file system is mounted there.")));
        }
    }
    ConfinedDirectory::forPath(top)->removeTree(top, true, [ignoreErrors](ConfinedDirectory::RemovalFailure failure,
                                                const QString &failed, const QString &reason) {
        // Another user's entry in the installation is left, and no failure.
        if (failure == ConfinedDirectory::RemovalFailure::OthersEntry)
            return true;
        const QString text = failure == ConfinedDirectory::RemovalFailure::File
            ? QCoreApplication::translate("Karvo", "Cannot remove file \"%1\": %2")
            : QCoreApplication::translate("Karvo", "Cannot remove directory \"%1\": %2");
        // Without ignoreErrors this throws out of the callback and so ends the removal midway,
        // with what was removed before already gone.
        failOrWarn(text.arg(QDir::toNativeSeparators(failed), reason), ignoreErrors);
        return true;
    });
}

// isDir() follows links, and isSymLink() adds links to files and dangling ones, so every link
// takes the same way as a directory. Other entries are removed as plain files, and a path with
// nothing there is no error.
void removePath(const QString &path, bool ignoreErrors)
{
    const QFileInfo info(path);
    if (info.isDir() || info.isSymLink())
        return removeDirectory(path, ignoreErrors);
    QFile file(path);
    if (entryExists(path) && !file.remove()) {
        failOrWarn(QCoreApplication::translate("Karvo", "Cannot remove file \"%1\": %2")
            .arg(QDir::toNativeSeparators(path), file.errorString()), ignoreErrors);
    }
}

// Blocks the caller until the tree is gone while a local event loop keeps handling events. Other
// slots of the calling thread may therefore run before this returns.
void removeDirectoryThreaded(const QString &path, bool ignoreErrors)
{
    RemoveDirectoryThread thread(path, ignoreErrors);
    QEventLoop loop;
    // Connected before start() so the signal cannot be missed. It is emitted in the worker and
    // delivered through the queue of the thread that owns the loop, so even a removal that ends
    // before exec() still stops the loop.
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread.start();
    loop.exec();
    // finished() is emitted shortly before the thread really ends. Waiting here makes sure it has
    // stopped before its error text is read and the object is destroyed.
    thread.wait();
    if (!thread.errorString().isEmpty())
        throw Error(thread.errorString());
}

void removeSystemGeneratedFiles(const QString &path)
{
    if (path.isEmpty())
        return;
    QFile::remove(path + QLatin1String("/.DS_Store"));
}

// Copies into targetDir, making it and its subdirectories as needed. The first failure throws and
// leaves the entries copied so far; QFile::copy() does not overwrite, so an existing target file
// is such a failure.
void copyDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    walkDirectoryContents(sourceDir, targetDir, QString(), [](const QFileInfo &entry, const QString &target) {
        QFile file(entry.filePath());
        QString error;
        // QFile::copy() reads through a link and cannot read a directory, so a link to a directory
        // is made anew with the same text. A link to a file arrives as a copy of that file's
        // content.
        if (entry.isSymLink() && entry.isDir())
            error = copySymbolicLink(entry.filePath(), target);
        else if (!file.copy(target))
            error = file.errorString();
        if (!error.isEmpty()) {
            throw Error(QCoreApplication::translate("Karvo", "Cannot copy file from \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(entry.filePath()), QDir::toNativeSeparators(target),
                     error));
        }
    });
}

// Only files and links are moved; the directories are made anew in the target and the emptied ones
// stay in sourceDir for the caller to remove.
void moveDirectoryContents(const QString &sourceDir, const QString &targetDir)
{
    // Renaming moves a link itself, never what it points to.
    walkDirectoryContents(sourceDir, targetDir, QString(), [](const QFileInfo &entry, const QString &target) {
        QFile file(entry.filePath());
        if (!file.rename(target)) {
            throw Error(QCoreApplication::translate("Karvo", "Cannot move file from \"%1\" to \"%2\": %3")
                .arg(QDir::toNativeSeparators(entry.filePath()), QDir::toNativeSeparators(target),
                     file.errorString()));
        }
    });
}

void mkdir(const QString &path)
{
    createDirectoryOrThrow(path, false);
}

void mkpath(const QString &path)
{
    createDirectoryOrThrow(path, true);
}

// Tries the innermost directory first and goes up only when that fails. With only /a present,
// /a/b/c fails at first, the nested call makes /a/b, and the second attempt makes c. The root
// check ends the recursion.
bool createDirectoryWithParents(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    if (info.isRoot())
        return false;

    const QString absolutePath = info.absoluteFilePath();
    if (QDir().mkdir(absolutePath))
        return true;
    if (!createDirectoryWithParents(info.absolutePath()))
        return false;
    // A directory that someone else made between the two attempts also counts as success.
    return QDir().mkdir(absolutePath) || QFileInfo(absolutePath).isDir();
}

// Five characters from an alphabet of 62. Nothing is checked against the disk, so callers have to
// test the finished name themselves.
QString generateSuffix()
{
    static const QString alphabet =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890");
    QString suffix;
    for (int i = 0; i < 5; ++i)
        suffix.append(alphabet.at(QRandomGenerator::global()->generate() % alphabet.size()));
    return suffix;
}

// Returns a name with no file behind it: the file opened to test the name is gone again on return,
// and the caller creates its own. The template "/tmp/setup" with the suffix aB3xZ gives
// "/tmp/setup.tmp.aB3xZ.1", and the last number rises while names are taken.
QString generateTemporaryFileName(const QString &templ)
{
    if (templ.isEmpty()) {
        QTemporaryFile file;
        if (!file.open()) {
            throw Error(QCoreApplication::translate("Karvo", "Cannot open temporary file: %1")
                .arg(file.errorString()));
        }
        return file.fileName();
    }

    const QString suffix = generateSuffix();
    for (int count = 1; ; ++count) {
        const QString candidate = QStringLiteral("%1.tmp.%2.%3")
            .arg(templ, suffix, QString::number(count));
        if (entryExists(candidate))
            continue;
        QFile file(candidate);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // The open fails either because the name was taken since the check above, which calls
            // for the next number, or for a reason that would hit every name. The second case must
            // throw, or the loop would not end.
            if (entryExists(candidate))
                continue;
            throw Error(QCoreApplication::translate("Karvo", "Cannot open temporary file for template %1: %2")
                .arg(templ, file.errorString()));
        }
        file.close();
        file.remove();
        return candidate;
    }
}

QDir generateTemporaryDirectory(const QString &templ)
{
    const QString prefix = QDir::tempPath() + QLatin1Char('/') + templ + generateSuffix();
    for (int count = 1; ; ++count) {
        const QString path = prefix + QString::number(count);
        if (entryExists(path))
            continue;
        // The owner-only permissions are given at creation, so the directory is at no time open to
        // other users.
        if (QDir().mkdir(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
            return QDir(path);
        // Nothing exists at path, so the name was not the problem and another number would not
        // help. The QDir returned then has no directory behind it.
        if (!entryExists(path))
            return QDir(path);
    }
}

bool isLocalUrl(const QUrl &url)
{
    return url.scheme().isEmpty() || url.scheme().toLower() == QLatin1String("file");
}

QString pathFromUrl(const QUrl &url)
{
    if (isLocalUrl(url))
        return url.scheme().isEmpty() ? url.path() : url.toLocalFile();
    const QString text = url.toString();
    // Drops the eight letters of the scheme but keeps the colon, which is how Qt's file classes
    // address resources: "resource:/a.png" becomes ":/a.png".
    if (url.scheme() == QLatin1String("resource"))
        return text.mid(8);
    return text;
}

// Swaps the leading directory before for after, and returns path unchanged when it does not lie in
// before. With /old and /new, /old/bin/x becomes /new/bin/x while /older/x stays.
QString replacePath(const QString &path, const QString &before, const QString &after, bool cleanPath)
{
    if (path.isEmpty() || before.isEmpty())
        return path;

    const QString cleanedPath = QDir::cleanPath(path);
    const QString cleanedBefore = QDir::cleanPath(before);
    if (!isPathInside(cleanedPath, cleanedBefore))
        return path;

    if (cleanPath)
        return QDir::cleanPath(after) + cleanedPath.mid(cleanedBefore.size());
    // Keeps the remainder as spelled, with doubled slashes for example. It is cut off by the
    // length of before as given, so path has to begin with before in that same spelling.
    return after + path.mid(before.size());
}

// Compares text only: links are not resolved and both paths should be cleaned alike beforehand. A
// directory counts as inside itself, and the added slash keeps /opt/app2 out of /opt/app.
bool isPathInside(const QString &path, const QString &directory)
{
    if (directory.isEmpty())
        return false;
    return path == directory
        || path.startsWith(directory.endsWith(QLatin1Char('/')) ? directory : directory + QLatin1Char('/'));
}

void replaceHighDpiImage(QString &image)
{
    // Without a GUI application there is no screen to ask, and the image name is left alone.
    const QScreen *screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen || screen->devicePixelRatio() < 2)
        return;

    const QFileInfo info(image);
    const QString candidate = info.absolutePath() + QLatin1Char('/') + info.completeBaseName()
        + QLatin1String("@2x.") + info.suffix();
    if (QFileInfo::exists(candidate))
        image = candidate;
}

// True means only that the program was started; it runs on independently and its exit code is not
// seen here.
bool openProcessDetached(const QString &program, const QStringList &arguments)
{
    if (QProcess::startDetached(program, arguments))
        return true;
    qCWarning(lcInstallerInstallLog).noquote() << "Could not launch process" << program
                                               << "with arguments" << arguments.join(QLatin1Char(' '));
    return false;
}

// Works on the copy at target and leaves source untouched: copy, parse, drop the listed elements,
// bring along the files the rest refers to, then write the document back. An existing target makes
// the copy fail, so the caller has to clear it first.
void trimmedCopyConfigData(const QString &source, const QString &target,
                           const QStringList &elementsToRemoveTags)
{
    qCDebug(lcDeveloperBuild) << "Copying configuration file and associated data.";

    const QString targetDir = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(targetDir)) {
        throw Error(QCoreApplication::translate("Karvo", "Cannot create directory \"%1\".")
            .arg(targetDir));
    }
    QFile sourceFile(source);
    if (!sourceFile.copy(target)) {
        throw Error(QCoreApplication::translate("Karvo", "Cannot copy file \"%1\" to \"%2\": %3")
            .arg(source, target, sourceFile.errorString()));
    }
    // The copy has the mode of its source until here. The local commit at the end takes over the
    // mode it finds on target, so this setting carries through to the final file.
    setDefaultFilePermissions(target, PlainFile);

    QDomDocument dom;
    {
        QFile file(target);
        if (!file.open(QIODevice::ReadOnly)) {
            throw Error(QCoreApplication::translate("Karvo", "Cannot open file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(target), file.errorString()));
        }
        QString message;
        int line = 0;
        int column = 0;
        if (!setDomContent(&dom, &file, &message, &line, &column)) {
            // The half-made target is removed on a parse error. The message names source, since
            // that is the file a user can correct.
            file.remove();
            throw Error(QCoreApplication::translate("Karvo", "Error in %1, line %2, column %3: %4")
                .arg(source, QString::number(line), QString::number(column), message));
        }
    }

    for (const QString &tag : elementsToRemoveTags) {
        // Searched again after each removal, because taking out an element also takes any element
        // of the same name nested in it, and the earlier list may no longer fit the document.
        for (QDomNodeList found = dom.elementsByTagName(tag); !found.isEmpty();
                found = dom.elementsByTagName(tag)) {
            QDomElement element = found.item(0).toElement();
            element.parentNode().removeChild(element);
            // Only the name: the element's text may hold repository passwords.
            qCDebug(lcDeveloperBuild) << "Removed dom element from target file:" << element.tagName();
        }
    }

    // Has to come before the document is written, as it replaces the file names inside it.
    // References are resolved against the directory of source.
    copyConfigChildElements(dom, dom.documentElement().childNodes(), QFileInfo(source).absolutePath(),
                            targetDir);

    QString reason;
    if (writeAndCommit(target, dom.toByteArray(4), &reason) == CommitResult::Committed) {
        qCDebug(lcDeveloperBuild) << "Finished copying configuration data.";
        return;
    }
    throw Error(QCoreApplication::translate("Karvo", "Cannot open file \"%1\" for writing: %2")
        .arg(QDir::toNativeSeparators(target), reason));
}

// Replaces each separator, dot and colon with an underscore, so "images/logo.png" becomes
// "images_logo_png" and the copy lies directly in the target directory.
QString flatFileName(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/.:]"));
    return QString(path).replace(separators, QStringLiteral("_"));
}

// Each file is copied once, however many elements name it; copied maps a
// copy's path to the file it was made from.
static void copyConfigChildElements(QDomDocument &dom, const QDomNodeList &objects, const QString &sourceDir,
                                    const QString &targetDir, QHash<QString, QString> *copied)
{
    for (int i = 0; i < objects.length(); ++i) {
        QDomElement element = objects.at(i).toElement();
        if (element.isNull())
            continue;
        // An element with elements inside holds their text, not a name of its own.
        if (!element.firstChildElement().isNull()) {
            // The same map goes down the recursion, so a file named at different depths is still
            // copied once.
            copyConfigChildElements(dom, element.childNodes(), sourceDir, targetDir, copied);
            continue;
        }

        // An absolute path names a file of the machine the installer runs on.
        const QString reference = element.text();
        const QFileInfo referenced(QDir(sourceDir), reference);
        // Text that names no existing file relative to sourceDir is taken as an ordinary value and
        // kept unchanged.
        if (QDir::isAbsolutePath(reference) || !referenced.exists() || referenced.isDir())
            continue;

        const QString flatName = flatFileName(reference);
        const QString copyPath = targetDir + QLatin1Char('/') + flatName;
        // Done before the check for an earlier copy, so a second element naming the same file also
        // gets the new name.
        element.replaceChild(dom.createTextNode(flatName), element.firstChild());
        if (copied->value(copyPath) == referenced.absoluteFilePath())
            continue;
        QFile file(referenced.absoluteFilePath());
        // Different files can flatten to one name, as "a/b.png" and "a_b.png" do. The map then
        // holds another source, the copy refuses to overwrite, and the Error stops the run before
        // one file stands in for the other.
        if (!file.copy(copyPath)) {
            throw Error(QCoreApplication::translate("Karvo", "Cannot copy file \"%1\" to \"%2\": %3")
                .arg(referenced.absoluteFilePath(), copyPath, file.errorString()));
        }
        copied->insert(copyPath, referenced.absoluteFilePath());
    }
}

void copyConfigChildElements(QDomDocument &dom, const QDomNodeList &objects,
                             const QString &sourceDir, const QString &targetDir)
{
    // The map lasts for one call, so copies made by an earlier call into the same directory are
    // not recognized and the copy fails on them.
    QHash<QString, QString> copied;
    copyConfigChildElements(dom, objects, sourceDir, targetDir, &copied);
}

} // namespace Karvo
