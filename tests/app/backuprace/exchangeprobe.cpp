// Swaps two entries of a folder nonstop, one renameat2(RENAME_EXCHANGE) at a
// time, as another local user can while root works beneath the folder.
// Usage: exchangeprobe <folder> <first> <second> <stop file>
// Prints "swapping" once the first swap is done; stops when the stop file
// exists, or after ten minutes, with the entries exchanged (an odd number of
// swaps) unless one is gone. An entry that root moves away for a while ends
// no swapping: it goes on once one stands there again. Exit code 0, or 1
// with the reason.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

constexpr unsigned long CheckEvery = 256;
constexpr time_t MaxSeconds = 600;

bool exchange(int folder, const char *first, const char *second)
{
    return ::renameat2(folder, first, folder, second, RENAME_EXCHANGE) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "Usage: %s <folder> <first> <second> <stop file>\n", argv[0]);
        return 1;
    }
    const int folder = ::open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || !exchange(folder, argv[2], argv[3])) {
        std::fprintf(stderr, "Cannot swap in %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    std::puts("swapping");
    std::fflush(stdout);

    const time_t deadline = std::time(nullptr) + MaxSeconds;
    unsigned long swaps = 1;
    bool stopping = false;
    for (unsigned long tries = 1;; ++tries) {
        const bool swapped = exchange(folder, argv[2], argv[3]);
        if (swapped) {
            ++swaps;
        } else if (errno != ENOENT) {
            std::fprintf(stderr, "Cannot swap in %s: %s\n", argv[1], std::strerror(errno));
            return 1;
        }
        if (tries % CheckEvery == 0 && (::access(argv[4], F_OK) == 0 || std::time(nullptr) > deadline))
            stopping = true;
        if (stopping && (swaps % 2 == 1 || !swapped))
            break;
    }
    std::printf("%lu swaps\n", swaps);
    return 0;
}
