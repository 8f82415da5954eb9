// Holds a program's first creation of a folder named $MKDIR_PAUSE_NAME: it
// creates the file $MKDIR_PAUSE_MARKER, waits until something stands at
// $MKDIR_PAUSE_UNTIL (a minute at most), then lets the creation go on.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr useconds_t PollInterval = 1000;
constexpr int MaxPolls = 60000;

std::atomic<bool> paused { false };

// Whether name is one of the path's components.
bool hasComponent(const char *path, const char *name)
{
    const size_t length = std::strlen(name);
    for (const char *start = path;;) {
        const char *end = std::strchr(start, '/');
        const size_t size = end ? size_t(end - start) : std::strlen(start);
        if (size == length && std::strncmp(start, name, length) == 0)
            return true;
        if (!end)
            return false;
        start = end + 1;
    }
}

void pauseBefore(const char *path)
{
    const char *name = std::getenv("MKDIR_PAUSE_NAME");
    if (!name || !*name || !path || !hasComponent(path, name) || paused.exchange(true))
        return;
    if (const char *marker = std::getenv("MKDIR_PAUSE_MARKER"))
        ::close(::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const char *until = std::getenv("MKDIR_PAUSE_UNTIL");
    struct stat status;
    for (int i = 0; until && i < MaxPolls && ::lstat(until, &status) != 0; ++i)
        ::usleep(PollInterval);
}

template<typename Function>
Function nextDefinition(const char *symbol)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

} // namespace

extern "C" int mkdir(const char *path, mode_t mode) noexcept
{
    pauseBefore(path);
    static const auto next = nextDefinition<int (*)(const char *, mode_t)>("mkdir");
    return next(path, mode);
}

extern "C" int mkdirat(int directory, const char *path, mode_t mode) noexcept
{
    pauseBefore(path);
    static const auto next = nextDefinition<int (*)(int, const char *, mode_t)>("mkdirat");
    return next(directory, path, mode);
}
