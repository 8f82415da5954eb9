// Preloaded into a program under test. Environment:
// TOLVANE_SHIM_NO_OPENAT2=1: openat2 fails with ENOSYS, as on Linux before 5.6.
// TOLVANE_SHIM_PAUSE_NAME=<name>: the first removal of an entry of that name
//     (unlink, unlinkat or rmdir) creates the file TOLVANE_SHIM_PAUSED and
//     waits until the file TOLVANE_SHIM_RESUME exists, at most a minute.
// TOLVANE_SHIM_PAUSE_THREAD=<name>: that pause only on a thread of that name;
//     a removal of the entry on another thread fails with EBUSY.
// TOLVANE_SHIM_PAUSE_CREATE=<name>: the same pause before the first creation
//     of a file or folder of that name (open or openat with O_CREAT, mkdir,
//     mkdirat);
//     a name that ends in "*" stands for every name that starts with the
//     rest.
// TOLVANE_SHIM_PAUSE_RENAME=<name>: the same pause before the first rename
//     (renameat2) of an entry of that name.
// TOLVANE_SHIM_PAUSE_OPEN=<name>: the same pause before an open of a file of
//     that name (open, openat or openat2, whatever the flags; "*" as above),
//     the one that TOLVANE_SHIM_PAUSE_OPEN_AT counts (1 when unset).
// TOLVANE_SHIM_PAUSE_BIND=<name>: the same pause after the first bind of a
//     local socket of that name, before bind returns.
// TOLVANE_SHIM_WRITE_NAME=<name>: the first write to a file of that name
//     creates the file TOLVANE_SHIM_WRITE_PAUSED and waits until the file
//     TOLVANE_SHIM_WRITE_RESUME exists, at most a minute; then it writes.
// TOLVANE_SHIM_EXCHANGE=<name>/<other>: before each look at an entry of that
//     name by its name (open, openat, openat2, readlink, readlinkat, stat,
//     lstat, fstatat, statx), it trades places with <other> in its folder
//     (renameat2 with RENAME_EXCHANGE), as another user who swaps the two
//     between any two looks would have it. TOLVANE_SHIM_EXCHANGE_AFTER=<name>:
//     only once an entry of that name has been looked at.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <string>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::atomic_bool paused { false };
std::atomic_bool pausedCreation { false };
std::atomic_bool pausedWrite { false };
std::atomic_bool pausedRename { false };
std::atomic_bool pausedBind { false };
std::atomic_int opens { 0 };
std::atomic_bool exchangeArmed { false };
std::mutex exchangeMutex;

template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

bool nameMatches(const char *path, const char *name)
{
    const char *slash = std::strrchr(path, '/');
    const char *last = slash ? slash + 1 : path;
    const size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '*')
        return std::strncmp(last, name, length - 1) == 0;
    return std::strcmp(last, name) == 0;
}

// Marks the pause in the file that the first variable names and waits for
// the test to resume through the file that the second names.
void pause(const char *pausedVariable = "TOLVANE_SHIM_PAUSED",
           const char *resumeVariable = "TOLVANE_SHIM_RESUME")
{
    const int error = errno;
    const int fd = ::open(std::getenv(pausedVariable), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
    const char *resume = std::getenv(resumeVariable);
    for (int waited = 0; resume && waited < 60000 && ::access(resume, F_OK) != 0; waited += 10)
        ::usleep(10000);
    errno = error;
}

// Whether the removal of path may go on.
bool pauseBefore(const char *path)
{
    const char *name = std::getenv("TOLVANE_SHIM_PAUSE_NAME");
    if (!name || !path || paused.load() || !nameMatches(path, name))
        return true;
    if (const char *thread = std::getenv("TOLVANE_SHIM_PAUSE_THREAD")) {
        char current[17] = {};
        ::prctl(PR_GET_NAME, current, 0, 0, 0);
        if (std::strcmp(current, thread) != 0) {
            errno = EBUSY;
            return false;
        }
    }
    if (!paused.exchange(true))
        pause();
    return true;
}

void pauseBeforeCreation(const char *path, int flags)
{
    const char *name = std::getenv("TOLVANE_SHIM_PAUSE_CREATE");
    if (name && path && (flags & O_CREAT) && !pausedCreation.load() && nameMatches(path, name)
            && !pausedCreation.exchange(true)) {
        pause();
    }
}

void pauseBeforeRename(const char *path)
{
    const char *name = std::getenv("TOLVANE_SHIM_PAUSE_RENAME");
    if (name && path && !pausedRename.load() && nameMatches(path, name) && !pausedRename.exchange(true))
        pause();
}

void pauseBeforeOpen(const char *path)
{
    const char *name = std::getenv("TOLVANE_SHIM_PAUSE_OPEN");
    if (!name || !path || !nameMatches(path, name))
        return;
    const char *at = std::getenv("TOLVANE_SHIM_PAUSE_OPEN_AT");
    if (opens.fetch_add(1) + 1 == (at ? std::atoi(at) : 1))
        pause();
}

// After the first bind of a local socket of the name.
void pauseAfterBind(const struct sockaddr *address, socklen_t length)
{
    const char *name = std::getenv("TOLVANE_SHIM_PAUSE_BIND");
    if (!name || address->sa_family != AF_UNIX || pausedBind.load())
        return;
    char path[sizeof(sockaddr_un::sun_path) + 1] = {};
    const size_t offset = offsetof(struct sockaddr_un, sun_path);
    if (length > offset)
        std::memcpy(path, reinterpret_cast<const struct sockaddr_un *>(address)->sun_path,
                    std::min(size_t(length) - offset, sizeof path - 1));
    if (nameMatches(path, name) && !pausedBind.exchange(true))
        pause();
}

// Before the first write to a file of the name.
void pauseBeforeWrite(int descriptor)
{
    const char *name = std::getenv("TOLVANE_SHIM_WRITE_NAME");
    if (!name || pausedWrite.load())
        return;
    const int error = errno;
    char link[32];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    errno = error;
    if (length <= 0)
        return;
    path[length] = '\0';
    if (nameMatches(path, name) && !pausedWrite.exchange(true))
        pause("TOLVANE_SHIM_WRITE_PAUSED", "TOLVANE_SHIM_WRITE_RESUME");
}

// Trades the entry at path, from folder, with the other entry of
// TOLVANE_SHIM_EXCHANGE when path names the first.
void exchangeBefore(int folder, const char *path)
{
    const char *setting = std::getenv("TOLVANE_SHIM_EXCHANGE");
    const char *separator = setting ? std::strchr(setting, '/') : nullptr;
    if (!separator || !path)
        return;
    if (!exchangeArmed.load()) {
        const char *after = std::getenv("TOLVANE_SHIM_EXCHANGE_AFTER");
        if (after && *after && !nameMatches(path, after))
            return;
        exchangeArmed = true;
        if (after && *after)
            return;
    }
    const std::string name(setting, separator);
    if (!nameMatches(path, name.c_str()))
        return;
    const char *slash = std::strrchr(path, '/');
    const std::string other = std::string(path, slash ? size_t(slash - path + 1) : 0) + (separator + 1);
    static const auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    const int error = errno;
    const std::lock_guard<std::mutex> lock(exchangeMutex);
    real(folder, path, folder, other.c_str(), RENAME_EXCHANGE);
    errno = error;
}

// The mode argument that follows the flags, when they need one.
mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
}

} // namespace

extern "C" {

// Forwards all six argument registers, as the C library's own does: a call
// with fewer leaves the last of them read from its caller's stack frame.
__attribute__((no_sanitize("address")))
long syscall(long number, ...)
{
    va_list arguments;
    va_start(arguments, number);
    long values[6];
    for (long &value : values)
        value = va_arg(arguments, long);
    va_end(arguments);
    if (number == SYS_openat2 && isSet("TOLVANE_SHIM_NO_OPENAT2")) {
        errno = ENOSYS;
        return -1;
    }
    if (number == SYS_openat2) {
        exchangeBefore(int(values[0]), reinterpret_cast<const char *>(values[1]));
        pauseBeforeOpen(reinterpret_cast<const char *>(values[1]));
    }
    static const auto real = next<long (*)(long, ...)>("syscall");
    return real(number, values[0], values[1], values[2], values[3], values[4], values[5]);
}

ssize_t write(int descriptor, const void *buffer, size_t count)
{
    pauseBeforeWrite(descriptor);
    static const auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    return real(descriptor, buffer, count);
}

int unlink(const char *path)
{
    if (!pauseBefore(path))
        return -1;
    static const auto real = next<int (*)(const char *)>("unlink");
    return real(path);
}

int unlinkat(int directory, const char *path, int flags)
{
    if (!pauseBefore(path))
        return -1;
    static const auto real = next<int (*)(int, const char *, int)>("unlinkat");
    return real(directory, path, flags);
}

int renameat2(int fromDirectory, const char *from, int toDirectory, const char *to, unsigned int flags)
{
    pauseBeforeRename(from);
    static const auto real = next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    return real(fromDirectory, from, toDirectory, to, flags);
}

int bind(int socket, const struct sockaddr *address, socklen_t length)
{
    static const auto real = next<int (*)(int, const struct sockaddr *, socklen_t)>("bind");
    const int result = real(socket, address, length);
    if (result == 0)
        pauseAfterBind(address, length);
    return result;
}

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    exchangeBefore(AT_FDCWD, path);
    pauseBeforeCreation(path, flags);
    pauseBeforeOpen(path);
    static const auto real = next<int (*)(const char *, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    exchangeBefore(AT_FDCWD, path);
    pauseBeforeCreation(path, flags);
    pauseBeforeOpen(path);
    static const auto real = next<int (*)(const char *, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int directory, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    exchangeBefore(directory, path);
    pauseBeforeCreation(path, flags);
    pauseBeforeOpen(path);
    static const auto real = next<int (*)(int, const char *, int, ...)>("openat");
    return real(directory, path, flags, mode);
}

int openat64(int directory, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    exchangeBefore(directory, path);
    pauseBeforeCreation(path, flags);
    pauseBeforeOpen(path);
    static const auto real = next<int (*)(int, const char *, int, ...)>("openat64");
    return real(directory, path, flags, mode);
}

ssize_t readlink(const char *path, char *buffer, size_t size)
{
    exchangeBefore(AT_FDCWD, path);
    static const auto real = next<ssize_t (*)(const char *, char *, size_t)>("readlink");
    return real(path, buffer, size);
}

ssize_t readlinkat(int directory, const char *path, char *buffer, size_t size)
{
    exchangeBefore(directory, path);
    static const auto real = next<ssize_t (*)(int, const char *, char *, size_t)>("readlinkat");
    return real(directory, path, buffer, size);
}

int stat(const char *path, struct stat *status)
{
    exchangeBefore(AT_FDCWD, path);
    static const auto real = next<int (*)(const char *, struct stat *)>("stat");
    return real(path, status);
}

int stat64(const char *path, struct stat64 *status)
{
    exchangeBefore(AT_FDCWD, path);
    static const auto real = next<int (*)(const char *, struct stat64 *)>("stat64");
    return real(path, status);
}

int lstat(const char *path, struct stat *status)
{
    exchangeBefore(AT_FDCWD, path);
    static const auto real = next<int (*)(const char *, struct stat *)>("lstat");
    return real(path, status);
}

int lstat64(const char *path, struct stat64 *status)
{
    exchangeBefore(AT_FDCWD, path);
    static const auto real = next<int (*)(const char *, struct stat64 *)>("lstat64");
    return real(path, status);
}

int fstatat(int directory, const char *path, struct stat *status, int flags)
{
    exchangeBefore(directory, path);
    static const auto real = next<int (*)(int, const char *, struct stat *, int)>("fstatat");
    return real(directory, path, status, flags);
}

int fstatat64(int directory, const char *path, struct stat64 *status, int flags)
{
    exchangeBefore(directory, path);
    static const auto real = next<int (*)(int, const char *, struct stat64 *, int)>("fstatat64");
    return real(directory, path, status, flags);
}

int statx(int directory, const char *path, int flags, unsigned int mask, struct statx *status)
{
    exchangeBefore(directory, path);
    static const auto real = next<int (*)(int, const char *, int, unsigned int, struct statx *)>("statx");
    return real(directory, path, flags, mask, status);
}

int mkdir(const char *path, mode_t mode)
{
    pauseBeforeCreation(path, O_CREAT);
    static const auto real = next<int (*)(const char *, mode_t)>("mkdir");
    return real(path, mode);
}

int mkdirat(int directory, const char *path, mode_t mode)
{
    pauseBeforeCreation(path, O_CREAT);
    static const auto real = next<int (*)(int, const char *, mode_t)>("mkdirat");
    return real(directory, path, mode);
}

int rmdir(const char *path)
{
    if (!pauseBefore(path))
        return -1;
    static const auto real = next<int (*)(const char *)>("rmdir");
    return real(path);
}

} // extern "C"
