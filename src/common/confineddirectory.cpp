#include "confineddirectory.h"

#include "binaryfileutils.h"
#include "errors.h"
#include "fileutils.h"
#include "privilegedfileaccess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <QtCore/private/qabstractfileengine_p.h>

#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Karvo {

namespace {

constexpr int MaxLinkHops = 40;
constexpr int MaxRenameRetries = 64;

class Descriptor
{
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor &&other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Descriptor()
    {
        if (m_fd < 0)
            return;
        const int error = errno;
        ::close(m_fd);
        errno = error;
    }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

QString translated(const char *text)
{
    return QCoreApplication::translate("Karvo", text);
}

QString otherMountText()
{
    return translated("Another file system is mounted there.");
}

mode_t toMode(QFileDevice::Permissions permissions)
{
    static const std::pair<QFileDevice::Permission, mode_t> bits[] = {
        { QFileDevice::ReadOwner, S_IRUSR }, { QFileDevice::WriteOwner, S_IWUSR },
        { QFileDevice::ExeOwner, S_IXUSR }, { QFileDevice::ReadGroup, S_IRGRP },
        { QFileDevice::WriteGroup, S_IWGRP }, { QFileDevice::ExeGroup, S_IXGRP },
        { QFileDevice::ReadOther, S_IROTH }, { QFileDevice::WriteOther, S_IWOTH },
        { QFileDevice::ExeOther, S_IXOTH }
    };
    mode_t mode = 0;
    for (const auto &[permission, bit] : bits) {
        if (permissions & permission)
            mode |= bit;
    }
    return mode;
}

const PrivilegedFileAccess *activeFileAccess()
{
    const PrivilegedFileAccess *access = PrivilegedFileAccess::instance();
    return access && access->isActive() ? access : nullptr;
}

QString cleanAbsolutePath(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QList<QByteArray> components(const QByteArray &path)
{
    QList<QByteArray> names = path.split('/');
    names.removeIf([](const QByteArray &name) { return name.isEmpty() || name == "."; });
    return names;
}

// The text of the link the descriptor (opened with O_PATH | O_NOFOLLOW)
// stands for; null on failure.
QByteArray linkText(int link)
{
    QByteArray text(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(link, "", text.data(), size_t(text.size()));
    if (length < 0)
        return QByteArray();
    if (length >= text.size()) {
        errno = ENAMETOOLONG;
        return QByteArray();
    }
    text.truncate(int(length));
    return text;
}

bool hasOpenat2()
{
    static const bool supported = [] {
        open_how how {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        const Descriptor root(int(::syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how)));
        return root.isValid();
    }();
    return supported;
}

// The resolution openat2 makes with RESOLVE_BENEATH, one level at a time:
// no level is opened through a link, a link's text is resolved from where
// it stands, and neither ".." nor a link leaves root. An absolute link is
// followed only when it names a path in root (rootPath, where root is).
Descriptor walkBeneath(int root, const QByteArray &rootPath, const QByteArray &path, int flags)
{
    std::vector<Descriptor> levels;
    const auto current = [&levels, root] { return levels.empty() ? root : levels.back().get(); };
    QList<QByteArray> rest = components(path);
    int hops = 0;
    while (!rest.isEmpty()) {
        const QByteArray name = rest.takeFirst();
        if (name == "..") {
            if (levels.empty()) {
                errno = EXDEV;
                return Descriptor();
            }
            levels.pop_back();
            continue;
        }
        Descriptor level(::openat(current(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!level.isValid() || ::fstat(level.get(), &status) != 0)
            return Descriptor();
        if (S_ISLNK(status.st_mode)) {
            if (++hops > MaxLinkHops) {
                errno = ELOOP;
                return Descriptor();
            }
            QByteArray text = linkText(level.get());
            if (text.isNull())
                return Descriptor();
            if (text.startsWith('/')) {
                text = QFile::encodeName(QDir::cleanPath(QFile::decodeName(text)));
                const QString inside = QFile::decodeName(text);
                if (!isPathInside(inside, QFile::decodeName(rootPath))) {
                    errno = EXDEV;
                    return Descriptor();
                }
                levels.clear();
                text = text.mid(rootPath.size());
            }
            rest = components(text) + rest;
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            errno = ENOTDIR;
            return Descriptor();
        }
        levels.push_back(std::move(level));
    }
    return Descriptor(::openat(current(), ".", flags | O_CLOEXEC));
}

// The directory at path, relative to root and resolved beneath it, opened
// with flags (O_PATH or O_RDONLY, with O_DIRECTORY). openat2 refuses every
// absolute link; one that leads into root is followed by the walk.
Descriptor openBeneath(int root, const QByteArray &rootPath, const QByteArray &path, int flags)
{
    if (!hasOpenat2())
        return walkBeneath(root, rootPath, path, flags);
    open_how how {};
    how.flags = quint64(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const QByteArray relative = path.isEmpty() ? QByteArray(".") : path;
    // Another try only when a rename elsewhere raced a "..".
    for (int attempt = 0; attempt < MaxRenameRetries; ++attempt) {
        const int fd = int(::syscall(SYS_openat2, root, relative.constData(), &how, sizeof how));
        if (fd >= 0)
            return Descriptor(fd);
        if (errno == EXDEV)
            return walkBeneath(root, rootPath, path, flags);
        if (errno != EAGAIN)
            return Descriptor();
    }
    return Descriptor();
}

// The mount the descriptor's file lies on.
quint64 mountId(int fd)
{
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 && (status.stx_mask & STATX_MNT_ID))
        return status.stx_mnt_id;
    // Before Linux 5.8 only the descriptor's information names it.
    QFile info(QStringLiteral("/proc/self/fdinfo/%1").arg(fd));
    if (!info.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = info.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("mnt_id:"))
            return line.mid(7).trimmed().toULongLong();
    }
    return 0;
}

// One entry of a folder as it was listed.
struct ListedEntry
{
    QByteArray name;
    bool directory = false;
};

enum class Opened { Folder, Gone, NotAFolder, Failed };

// A tree walked by descriptor: each folder opened from its parent's
// without following a link.
class DescriptorTree
{
public:
    using Folder = Descriptor;

    static bool isValid(const Folder &folder) { return folder.isValid(); }

    Folder open(const Folder &parent, const QByteArray &name, Opened *opened, QString *reason) const
    {
        Descriptor folder(::openat(parent.get(), name.constData(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (folder.isValid())
            *opened = Opened::Folder;
        else if (errno == ENOENT)
            *opened = Opened::Gone;
        else if (errno == ELOOP || errno == ENOTDIR)
            *opened = Opened::NotAFolder;
        else
            *opened = Opened::Failed;
        *reason = folder.isValid() ? QString() : qt_error_string(errno);
        return folder;
    }

    bool list(const Folder &folder, QList<ListedEntry> *entries) const
    {
        const int fd = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *stream = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!stream) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        errno = 0;
        while (const dirent *entry = ::readdir(stream)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            bool directory = entry->d_type == DT_DIR;
            struct stat status {};
            if (entry->d_type == DT_UNKNOWN
                    && ::fstatat(folder.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
                directory = S_ISDIR(status.st_mode);
            }
            entries->append({ name, directory });
        }
        const bool complete = errno == 0;
        ::closedir(stream);
        return complete;
    }

    void setTop(const Folder &top) { m_topMount = mountId(top.get()); }
    bool isOtherMount(const Folder &folder) const { return mountId(folder.get()) != m_topMount; }

    // The reason the entry stays, empty once it is gone.
    QString remove(const Folder &parent, const QByteArray &name, bool directory) const
    {
        if (::unlinkat(parent.get(), name.constData(), directory ? AT_REMOVEDIR : 0) == 0 || errno == ENOENT)
            return QString();
        const int error = errno;
        // A file without its owner's write permission gets it and goes once more.
        struct stat status {};
        if (!directory && ::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISREG(status.st_mode) && !(status.st_mode & S_IWUSR)
                && ::fchmodat(parent.get(), name.constData(), (status.st_mode & 07777) | S_IWUSR,
                              AT_SYMLINK_NOFOLLOW) == 0
                && ::unlinkat(parent.get(), name.constData(), 0) == 0) {
            return QString();
        }
        return qt_error_string(error);
    }

private:
    quint64 m_topMount = 0;
};

// The same walk by path through the privileged server, which has no calls
// relative to a folder: what a folder is gets checked before each step.
class ServerTree
{
public:
    using Folder = QString;

    ServerTree(const PrivilegedFileAccess &access, const QString &top)
        : m_engine(access.createFileEngine())
        , m_mounts(mountPointsBelow(top))
    {
    }

    static bool isValid(const Folder &folder) { return !folder.isEmpty(); }

    Folder open(const Folder &parent, const QByteArray &name, Opened *opened, QString *reason) const
    {
        const QString path = parent + QLatin1Char('/') + QFile::decodeName(name);
        const QAbstractFileEngine::FileFlags flags = flagsOf(path);
        reason->clear();
        if (flags & QAbstractFileEngine::LinkType) {
            *opened = Opened::NotAFolder;
        } else if (flags & QAbstractFileEngine::DirectoryType) {
            *opened = Opened::Folder;
            return path;
        } else {
            *opened = flags & QAbstractFileEngine::ExistsFlag ? Opened::NotAFolder : Opened::Gone;
        }
        return QString();
    }

    bool list(const Folder &folder, QList<ListedEntry> *entries) const
    {
        m_engine->setFileName(folder);
        const QStringList names = m_engine->entryList(QDir::AllEntries | QDir::Hidden | QDir::System
            | QDir::NoDotAndDotDot, QStringList());
        for (const QString &name : names) {
            const QAbstractFileEngine::FileFlags flags = flagsOf(folder + QLatin1Char('/') + name);
            entries->append({ QFile::encodeName(name), (flags & QAbstractFileEngine::DirectoryType)
                                  && !(flags & QAbstractFileEngine::LinkType) });
        }
        return true;
    }

    void setTop(const Folder &) { }
    bool isOtherMount(const Folder &folder) const { return m_mounts.contains(folder); }

    QString remove(const Folder &parent, const QByteArray &name, bool directory) const
    {
        const QString path = parent + QLatin1Char('/') + QFile::decodeName(name);
        m_engine->setFileName(path);
        if (directory ? m_engine->rmdir(path, false) : m_engine->remove())
            return QString();
        if (!(flagsOf(path) & (QAbstractFileEngine::ExistsFlag | QAbstractFileEngine::LinkType)))
            return QString();
        m_engine->setFileName(path);
        return m_engine->errorString().isEmpty() ? translated("Unknown error.") : m_engine->errorString();
    }

private:
    QAbstractFileEngine::FileFlags flagsOf(const QString &path) const
    {
        m_engine->setFileName(path);
        return m_engine->fileFlags(QAbstractFileEngine::LinkType | QAbstractFileEngine::DirectoryType
                                   | QAbstractFileEngine::ExistsFlag);
    }

    std::unique_ptr<QAbstractFileEngine> m_engine;
    QSet<QString> m_mounts;
};

// Removes what a folder holds, deepest first, as ConfinedDirectory::removeTree
// says.
template<typename Tree>
class TreeRemoval
{
public:
    TreeRemoval(Tree &tree, bool removeFiles, const ConfinedDirectory::FailureHandler &onFailure)
        : m_tree(tree)
        , m_removeFiles(removeFiles)
        , m_onFailure(onFailure)
    {
    }

    enum class Outcome { Gone, Left, Stopped };

    // The folder (parent, name) at path with all it holds. The top folder's
    // mount is the one the removal stays on.
    Outcome remove(const typename Tree::Folder &parent, const QByteArray &name, const QString &path,
                   bool top = false)
    {
        Opened opened = Opened::Failed;
        QString reason;
        const typename Tree::Folder folder = m_tree.open(parent, name, &opened, &reason);
        switch (opened) {
        case Opened::Gone:
            return Outcome::Gone;
        case Opened::Failed:
            return failed(ConfinedDirectory::RemovalFailure::Directory, path, reason);
        case Opened::NotAFolder:
            // Whatever stands there now goes like a file.
            return removeEntry(parent, name, path);
        case Opened::Folder:
            break;
        }
        if (top)
            m_tree.setTop(folder);
        else if (m_tree.isOtherMount(folder))
            return failed(ConfinedDirectory::RemovalFailure::Mount, path, otherMountText());
        // A folder whose removal was stopped stays, and says nothing more.
        if (!clear(folder, path))
            return Outcome::Left;
        reason = m_tree.remove(parent, name, true);
        if (reason.isEmpty())
            return Outcome::Gone;
        // Swapped for a link or a file since it was opened: that goes like a file.
        QString swapped;
        m_tree.open(parent, name, &opened, &swapped);
        if (opened == Opened::NotAFolder)
            return removeEntry(parent, name, path);
        return opened == Opened::Gone ? Outcome::Gone
                                      : failed(ConfinedDirectory::RemovalFailure::Directory, path, reason);
    }

private:
    // False when a failure stopped the folder's removal.
    bool clear(const typename Tree::Folder &folder, const QString &path)
    {
        QList<ListedEntry> entries;
        // A folder that cannot be listed stays; its removal says why.
        m_tree.list(folder, &entries);
        for (const ListedEntry &entry : std::as_const(entries)) {
            const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(entry.name);
            const Outcome outcome = entry.directory ? remove(folder, entry.name, entryPath)
                                                    : removeEntry(folder, entry.name, entryPath);
            if (outcome == Outcome::Stopped)
                return false;
        }
        return true;
    }

    // A file, link or other entry; the Finder's metadata file goes whatever
    // the removal keeps.
    Outcome removeEntry(const typename Tree::Folder &parent, const QByteArray &name, const QString &path)
    {
        if (!m_removeFiles && name != ".DS_Store")
            return Outcome::Left;
        const QString reason = m_tree.remove(parent, name, false);
        return reason.isEmpty() ? Outcome::Gone : failed(ConfinedDirectory::RemovalFailure::File, path, reason);
    }

    Outcome failed(ConfinedDirectory::RemovalFailure failure, const QString &path, const QString &reason)
    {
        return m_onFailure(failure, path, reason) ? Outcome::Left : Outcome::Stopped;
    }

    Tree &m_tree;
    const bool m_removeFiles;
    const ConfinedDirectory::FailureHandler &m_onFailure;
};

} // namespace

class ConfinedDirectory::Private
{
public:
    // path relative to the directory, or why it cannot be.
    bool relative(const QString &path, QByteArray *relativePath, QString *errorString) const
    {
        const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path)
            ? path : this->path + QLatin1Char('/') + path);
        if (!isPathInside(clean, this->path)) {
            *errorString = translated("\"%1\" lies outside \"%2\".")
                .arg(QDir::toNativeSeparators(clean), QDir::toNativeSeparators(this->path));
            return false;
        }
        const qsizetype prefix = this->path.endsWith(QLatin1Char('/')) ? this->path.size()
                                                                      : this->path.size() + 1;
        *relativePath = QFile::encodeName(clean.mid(prefix));
        return true;
    }

    // The reason for errno while resolving beneath the directory.
    QString reason(int error) const
    {
        if (error == EXDEV) {
            return translated("A link on the way leads out of \"%1\".")
                .arg(QDir::toNativeSeparators(path));
        }
        return qt_error_string(error);
    }

    // The folder that holds path's last level, resolved beneath the
    // directory, and that level's name.
    Descriptor openParent(const QString &path, QByteArray *name, QString *errorString) const
    {
        QByteArray relativePath;
        if (!relative(path, &relativePath, errorString))
            return Descriptor();
        if (!directory.isValid()) {
            *errorString = reason(openError);
            return Descriptor();
        }
        if (relativePath.isEmpty()) {
            *errorString = reason(EINVAL);
            return Descriptor();
        }
        const qsizetype slash = relativePath.lastIndexOf('/');
        *name = relativePath.mid(slash + 1);
        Descriptor parent = openBeneath(directory.get(), realPath,
                                        slash < 0 ? QByteArray() : relativePath.left(slash), O_PATH | O_DIRECTORY);
        if (!parent.isValid())
            *errorString = reason(errno);
        return parent;
    }

    // Calls action with the folder that holds path's last level and that
    // level's name; false, with the reason, when either fails.
    template<typename Action>
    bool atParent(const QString &path, QString *errorString, const Action &action) const
    {
        QByteArray name;
        const Descriptor parent = openParent(path, &name, errorString);
        if (!parent.isValid())
            return false;
        if (action(parent.get(), name.constData()))
            return true;
        *errorString = reason(errno);
        return false;
    }

    // The same with the folders and names of two paths.
    template<typename Action>
    bool atParents(const QString &from, const QString &to, QString *errorString, const Action &action) const
    {
        QByteArray fromName;
        QByteArray toName;
        const Descriptor fromParent = openParent(from, &fromName, errorString);
        const Descriptor toParent = fromParent.isValid() ? openParent(to, &toName, errorString) : Descriptor();
        if (!toParent.isValid())
            return false;
        if (action(fromParent.get(), fromName.constData(), toParent.get(), toName.constData()))
            return true;
        *errorString = reason(errno);
        return false;
    }

    // Through the server: whether the levels of path that exist stay beneath
    // the directory as the server resolves them.
    bool isBeneathForServer(const PrivilegedFileAccess &access, const QString &path, QString *errorString) const
    {
        QByteArray relativePath;
        if (!relative(path, &relativePath, errorString))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access.createFileEngine();
        engine->setFileName(this->path);
        const QString root = engine->fileName(QAbstractFileEngine::CanonicalName);
        if (root.isEmpty()) {
            *errorString = reason(ENOENT);
            return false;
        }
        QString existing = QDir::cleanPath(this->path + QLatin1Char('/') + QFile::decodeName(relativePath));
        for (;;) {
            existing = QFileInfo(existing).path();
            if (!isPathInside(existing, this->path))
                return true;
            engine->setFileName(existing);
            if (engine->fileFlags(QAbstractFileEngine::ExistsFlag) & QAbstractFileEngine::ExistsFlag)
                break;
        }
        engine->setFileName(existing);
        if (isPathInside(engine->fileName(QAbstractFileEngine::CanonicalName), root))
            return true;
        *errorString = reason(EXDEV);
        return false;
    }

    // Through the server: whether a link stands at path.
    static bool isLinkForServer(const PrivilegedFileAccess &access, const QString &path, QString *errorString)
    {
        const std::unique_ptr<QAbstractFileEngine> engine = access.createFileEngine();
        engine->setFileName(path);
        if (!(engine->fileFlags(QAbstractFileEngine::LinkType) & QAbstractFileEngine::LinkType))
            return false;
        *errorString = linkRefusal(path);
        return true;
    }

    static QString linkRefusal(const QString &path)
    {
        return translated("\"%1\" is a symbolic link.").arg(QDir::toNativeSeparators(path));
    }

    template<typename Tree>
    bool removeTree(Tree &tree, const typename Tree::Folder &parent, const QByteArray &name,
                    const QString &path, bool removeFiles, const FailureHandler &onFailure) const
    {
        TreeRemoval<Tree> removal(tree, removeFiles, onFailure);
        return removal.remove(parent, name, path, true) == TreeRemoval<Tree>::Outcome::Gone;
    }

    QString path;
    Descriptor directory;
    // Where the directory was when it was opened, for absolute links.
    QByteArray realPath;
    int openError = 0;
};

ConfinedDirectory::ConfinedDirectory(const QString &path)
    : d(new Private)
{
    d->path = cleanAbsolutePath(path);
    d->directory = Descriptor(::open(QFile::encodeName(d->path).constData(),
                                     O_PATH | O_DIRECTORY | O_CLOEXEC));
    d->openError = d->directory.isValid() ? 0 : errno;
    // Read here, not through a file engine, which may ask the privileged server.
    QByteArray realPath(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = d->directory.isValid()
        ? ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(d->directory.get())).constData(),
                     realPath.data(), size_t(realPath.size()))
        : -1;
    if (length > 0 && length < realPath.size())
        d->realPath = realPath.left(int(length));
}

ConfinedDirectory::~ConfinedDirectory() = default;

static QMutex sInstallationMutex;
static std::shared_ptr<ConfinedDirectory> sInstallation;

void ConfinedDirectory::setInstallationDirectory(const QString &path)
{
    std::shared_ptr<ConfinedDirectory> opened = path.isEmpty() ? nullptr
                                                               : std::make_shared<ConfinedDirectory>(path);
    const QMutexLocker locker(&sInstallationMutex);
    sInstallation.swap(opened);
}

std::shared_ptr<ConfinedDirectory> ConfinedDirectory::open(const QString &directory)
{
    {
        const QMutexLocker locker(&sInstallationMutex);
        if (sInstallation && isPathInside(cleanAbsolutePath(directory), sInstallation->path()))
            return sInstallation;
    }
    return std::make_shared<ConfinedDirectory>(directory);
}

QString ConfinedDirectory::path() const
{
    return d->path;
}

ConfinedDirectory::EntryType ConfinedDirectory::entryType(const QString &path) const
{
    QString reason;
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, &reason))
            return EntryType::None;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        const QAbstractFileEngine::FileFlags flags = engine->fileFlags(QAbstractFileEngine::LinkType
            | QAbstractFileEngine::FileType | QAbstractFileEngine::DirectoryType | QAbstractFileEngine::ExistsFlag);
        if (flags & QAbstractFileEngine::LinkType)
            return EntryType::SymbolicLink;
        if (flags & QAbstractFileEngine::DirectoryType)
            return EntryType::Directory;
        if (flags & QAbstractFileEngine::FileType)
            return EntryType::File;
        return flags & QAbstractFileEngine::ExistsFlag ? EntryType::Other : EntryType::None;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, &reason);
    struct stat status {};
    if (!parent.isValid() || ::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryType::None;
    if (S_ISLNK(status.st_mode))
        return EntryType::SymbolicLink;
    if (S_ISDIR(status.st_mode))
        return EntryType::Directory;
    return S_ISREG(status.st_mode) ? EntryType::File : EntryType::Other;
}

bool ConfinedDirectory::createFile(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (engine->open(QIODevice::WriteOnly | QIODevice::NewOnly, std::nullopt))
            return engine->close();
        *errorString = engine->errorString();
        return false;
    }

    return d->atParent(path, errorString, [](int parent, const char *name) {
        const Descriptor created(::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                          S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH));
        return created.isValid();
    });
}

bool ConfinedDirectory::appendToFile(const QString &path, const QByteArray &data,
    QFileDevice::Permissions permissions, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString) || Private::isLinkForServer(*access, path, errorString))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (!engine->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, permissions)) {
            *errorString = engine->errorString();
            return false;
        }
        const qint64 size = engine->size();
        qint64 written = 0;
        for (qint64 count = 0; written < data.size(); written += count) {
            count = engine->write(data.constData() + written, data.size() - written);
            if (count <= 0)
                break;
        }
        const bool complete = written == data.size();
        if (complete) {
            engine->setPermissions(uint(int(permissions)));
        } else {
            *errorString = engine->errorString();
            engine->setSize(size);
        }
        return engine->close() && complete;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString);
    if (!parent.isValid())
        return false;
    const Descriptor file(::openat(parent.get(), name.constData(),
                                   O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                   toMode(permissions)));
    // Only a regular file: a FIFO or device at the path is never written (a
    // FIFO without a reader does not even open).
    struct stat status {};
    const bool regular = file.isValid() && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode);
    if (!regular) {
        if (file.isValid() || errno == ENXIO)
            *errorString = translated("\"%1\" is not a regular file.").arg(QDir::toNativeSeparators(path));
        else
            *errorString = errno == ELOOP ? Private::linkRefusal(path) : d->reason(errno);
        return false;
    }
    int error = 0;
    qint64 written = 0;
    while (written < data.size() && error == 0) {
        const ssize_t count = ::write(file.get(), data.constData() + written, size_t(data.size() - written));
        if (count > 0)
            written += count;
        else if (count == 0 || errno != EINTR)
            error = count < 0 ? errno : EIO;
    }
    if (error == 0) {
        ::fchmod(file.get(), toMode(permissions));
        return true;
    }
    *errorString = d->reason(error);
    // A cut-off append goes again, so that a later try does not follow it.
    ::ftruncate(file.get(), status.st_size);
    return false;
}

bool ConfinedDirectory::openFileBeside(QFile *file, const QString &path, QString *fileName,
    QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString) || !Karvo::openFileBeside(file, path, errorString))
            return false;
        *fileName = file->fileName();
        return true;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString);
    if (!parent.isValid())
        return false;
    // Another try only when the name was taken.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = nameBeside(path);
        Descriptor opened(::openat(parent.get(), QFile::encodeName(QFileInfo(candidate).fileName()).constData(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (!opened.isValid()) {
            *errorString = d->reason(errno);
            if (errno == EEXIST)
                continue;
            return false;
        }
        // Unbuffered: a failed write then tells why.
        if (file->open(opened.get(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
            opened.release();
            *fileName = candidate;
            return true;
        }
        *errorString = file->errorString();
        return false;
    }
    return false;
}

bool ConfinedDirectory::writeFile(const QString &path, const QByteArray &data,
    QFileDevice::Permissions permissions, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        return d->isBeneathForServer(*access, path, errorString)
            && access->commitFile(path, data, errorString, permissions) == CommitResult::Committed;
    }

    QByteArray name;
    const Descriptor parent = d->openParent(path, &name, errorString);
    if (!parent.isValid())
        return false;
    QFile file;
    QString fileName;
    if (!openFileBeside(&file, path, &fileName, errorString))
        return false;
    const QByteArray temporary = QFile::encodeName(QFileInfo(fileName).fileName());
    bool written = ::fchmod(file.handle(), toMode(permissions)) == 0;
    if (!written)
        *errorString = d->reason(errno);
    try {
        written = written && blockingWrite(&file, data) == data.size();
    } catch (const Error &error) {
        *errorString = error.message();
        written = false;
    }
    if (written && ::fdatasync(file.handle()) != 0) {
        *errorString = d->reason(errno);
        written = false;
    }
    file.close();
    if (written && ::renameat(parent.get(), temporary.constData(), parent.get(), name.constData()) != 0) {
        *errorString = d->reason(errno);
        written = false;
    }
    if (!written)
        ::unlinkat(parent.get(), temporary.constData(), 0);
    return written;
}

bool ConfinedDirectory::rename(const QString &from, const QString &to, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        return d->isBeneathForServer(*access, from, errorString)
            && d->isBeneathForServer(*access, to, errorString) && renameOverwrite(from, to, errorString);
    }

    return d->atParents(from, to, errorString, [](int fromParent, const char *fromName, int toParent,
                                                  const char *toName) {
        return ::renameat(fromParent, fromName, toParent, toName) == 0;
    });
}

bool ConfinedDirectory::link(const QString &from, const QString &to, QString *errorString) const
{
    if (activeFileAccess()) {
        // The server makes symbolic links only.
        *errorString = qt_error_string(ENOTSUP);
        return false;
    }

    return d->atParents(from, to, errorString, [](int fromParent, const char *fromName, int toParent,
                                                  const char *toName) {
        return ::linkat(fromParent, fromName, toParent, toName, 0) == 0;
    });
}

bool ConfinedDirectory::removeFile(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString))
            return false;
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        const QAbstractFileEngine::FileFlags flags = engine->fileFlags(QAbstractFileEngine::LinkType
            | QAbstractFileEngine::DirectoryType | QAbstractFileEngine::ExistsFlag);
        if (!(flags & (QAbstractFileEngine::LinkType | QAbstractFileEngine::ExistsFlag)))
            return true;
        if ((flags & QAbstractFileEngine::DirectoryType) && !(flags & QAbstractFileEngine::LinkType)) {
            *errorString = qt_error_string(EISDIR);
            return false;
        }
        engine->setFileName(path);
        if (engine->remove())
            return true;
        *errorString = engine->errorString();
        return false;
    }

    return d->atParent(path, errorString, [](int parent, const char *name) {
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    });
}

bool ConfinedDirectory::makeDirectory(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        return d->isBeneathForServer(*access, path, errorString)
            && createDirectory(path, errorString, true);
    }

    QByteArray relativePath;
    if (!d->relative(path, &relativePath, errorString))
        return false;
    QByteArray level;
    const QList<QByteArray> names = components(relativePath);
    for (const QByteArray &name : names) {
        level += level.isEmpty() ? name : '/' + name;
        if (openBeneath(d->directory.get(), d->realPath, level, O_PATH | O_DIRECTORY).isValid())
            continue;
        QByteArray made;
        const Descriptor parent = errno == ENOENT ? d->openParent(QFile::decodeName(level), &made, errorString)
                                                  : Descriptor();
        if (!parent.isValid()) {
            if (errorString->isEmpty())
                *errorString = d->reason(errno);
            return false;
        }
        if (::mkdirat(parent.get(), made.constData(), 0777) != 0 && errno != EEXIST) {
            *errorString = d->reason(errno);
            return false;
        }
    }
    return true;
}

bool ConfinedDirectory::removeEmptyDirectory(const QString &path, QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        return d->isBeneathForServer(*access, path, errorString)
            && Karvo::removeEmptyDirectory(path, errorString);
    }

    return d->atParent(path, errorString, [](int parent, const char *name) {
        return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
    });
}

bool ConfinedDirectory::setPermissions(const QString &path, QFileDevice::Permissions permissions,
    QString *errorString) const
{
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, path, errorString)
                || Private::isLinkForServer(*access, path, errorString)) {
            return false;
        }
        const std::unique_ptr<QAbstractFileEngine> engine = access->createFileEngine();
        engine->setFileName(path);
        if (engine->setPermissions(uint(int(permissions))))
            return true;
        *errorString = engine->errorString();
        return false;
    }

    // Never through a link: the C library refuses one here.
    if (d->atParent(path, errorString, [permissions](int parent, const char *name) {
            return ::fchmodat(parent, name, toMode(permissions), AT_SYMLINK_NOFOLLOW) == 0;
        })) {
        return true;
    }
    if (errno == EOPNOTSUPP)
        *errorString = Private::linkRefusal(path);
    return false;
}

bool ConfinedDirectory::removeTree(const QString &path, bool removeFiles, const FailureHandler &onFailure) const
{
    const QString clean = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : d->path + QLatin1Char('/') + path);
    QString reason;
    if (const PrivilegedFileAccess *access = activeFileAccess()) {
        if (!d->isBeneathForServer(*access, clean, &reason)) {
            onFailure(RemovalFailure::Directory, clean, reason);
            return false;
        }
        ServerTree tree(*access, clean);
        const QFileInfo info(clean);
        return d->removeTree(tree, info.path(), QFile::encodeName(info.fileName()), clean, removeFiles, onFailure);
    }

    QByteArray name;
    const Descriptor parent = d->openParent(clean, &name, &reason);
    if (!parent.isValid()) {
        onFailure(RemovalFailure::Directory, clean, reason);
        return false;
    }
    DescriptorTree tree;
    return d->removeTree(tree, parent, name, clean, removeFiles, onFailure);
}

} // namespace Karvo
