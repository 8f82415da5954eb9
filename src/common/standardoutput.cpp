/*
 * Sends std::cout straight to the process's descriptor and remembers the first write error that
 * matters. The stream itself is told that each write succeeded, so failures show only through the
 * stored error, which is to be asked for once output is done.
 */
#include "standardoutput.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <streambuf>

#include <unistd.h>

namespace Karvo {

namespace {

// Set once, by whichever thread writes first and fails.
std::atomic<int> s_error = 0;
// Not atomic, so it must be set before other threads write.
bool s_closed = false;

// Without a buffer of its own: threads that log share it.
class DescriptorBuffer : public std::streambuf
{
protected:
    int_type overflow(int_type character) override
    {
        if (!traits_type::eq_int_type(character, traits_type::eof())) {
            const char byte = traits_type::to_char_type(character);
            put(&byte, 1);
        }
        return traits_type::not_eof(character);
    }

    std::streamsize xsputn(const char *data, std::streamsize size) override
    {
        put(data, size_t(size));
        // Reporting the full size keeps the stream out of its failed state, so later output is
        // still attempted.
        return size;
    }

private:
    static void put(const char *data, size_t size)
    {
        if (s_closed && size > 0) {
            int none = 0;
            // The exchange succeeds only while the stored value is 0, which preserves the first
            // error.
            s_error.compare_exchange_strong(none, EBADF);
            return;
        }
        while (size > 0) {
            const ssize_t written = ::write(STDOUT_FILENO, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A write that returns 0 sets no errno, so EIO stands in.
                const int error = written < 0 ? errno : EIO;
                int none = 0;
                if (error != EPIPE)
                    s_error.compare_exchange_strong(none, error);
                return;
            }
            data += written;
            size -= size_t(written);
        }
    }
};

} // namespace

void StandardOutput::install()
{
    // Never deleted: the stream flushes it at exit.
    static auto *buffer = new DescriptorBuffer;
    // Text held by the old buffer must go out before the new one takes over.
    std::cout.flush();
    std::cout.rdbuf(buffer);
}

void StandardOutput::setClosed()
{
    s_closed = true;
}

QString StandardOutput::error()
{
    const int error = s_error;
    return error == 0 ? QString() : QString::fromLocal8Bit(std::strerror(error));
}

} // namespace Karvo
