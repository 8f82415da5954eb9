// Preloaded into a program under test. Environment:
// TOLVANE_SHIM_NO_OPENAT2=1: openat2 fails with ENOSYS, as on Linux before 5.6.
// TOLVANE_SHIM_PAUSE_NAME=<name>: the first removal of an entry of that name
//     (unlink, unlinkat or rmdir) creates the file TOLVANE_SHIM_PAUSED and
//     waits until the file TOLVANE_SHIM_RESUME exists, at most a minute.
// TOLVANE_SHIM_PAUSE_THREAD=<name>: that pause only on a thread of that name;
//     a removal of the entry on another thread fails with EBUSY.
// TOLVANE_SHIM_WRITE_NAME=<name>: the first write to a file of that name
//     creates the file TOLVANE_SHIM_WRITE_PAUSED and waits until the file
//     TOLVANE_SHIM_WRITE_RESUME exists, at most a minute; then it writes.

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic_bool paused { false };
std::atomic_bool writePaused { false };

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

// Creates the file that the first variable names and waits, at most a
// minute, for the file that the second names.
void waitForResume(const char *pausedVariable, const char *resumeVariable)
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
    if (!name || !path || paused.load())
        return true;
    const char *slash = std::strrchr(path, '/');
    if (std::strcmp(slash ? slash + 1 : path, name) != 0)
        return true;
    if (const char *thread = std::getenv("TOLVANE_SHIM_PAUSE_THREAD")) {
        char current[17] = {};
        ::prctl(PR_GET_NAME, current, 0, 0, 0);
        if (std::strcmp(current, thread) != 0) {
            errno = EBUSY;
            return false;
        }
    }
    if (paused.exchange(true))
        return true;
    waitForResume("TOLVANE_SHIM_PAUSED", "TOLVANE_SHIM_RESUME");
    return true;
}

// Before the first write to a file of the name.
void pauseWrite(int descriptor)
{
    const char *name = std::getenv("TOLVANE_SHIM_WRITE_NAME");
    if (!name || writePaused.load())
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
    const char *slash = std::strrchr(path, '/');
    if (std::strcmp(slash ? slash + 1 : path, name) != 0 || writePaused.exchange(true))
        return;
    waitForResume("TOLVANE_SHIM_WRITE_PAUSED", "TOLVANE_SHIM_WRITE_RESUME");
}

} // namespace

extern "C" {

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
    static const auto real = next<long (*)(long, ...)>("syscall");
    return real(number, values[0], values[1], values[2], values[3], values[4], values[5]);
}

ssize_t write(int descriptor, const void *buffer, size_t count)
{
    pauseWrite(descriptor);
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

int rmdir(const char *path)
{
    if (!pauseBefore(path))
        return -1;
    static const auto real = next<int (*)(const char *)>("rmdir");
    return real(path);
}

} // extern "C"
