/*
 * A helper program that does what its arguments tell it, one after another from left to right: it
 * prints text, its folder or environment variables, sleeps, writes a given number of bytes,
 * appends to a file, aborts or exits with a given status. An argument it does not know is printed
 * back, and without an exit or abort the status is 0.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// Writes to rest only on a match: "exit:3" with the prefix "exit:" gives "3". An argument shorter
// than the prefix compares as different and returns false.
static bool takePrefix(const std::string &argument, const char *prefix, std::string *rest)
{
    const size_t length = std::strlen(prefix);
    if (argument.compare(0, length, prefix) != 0)
        return false;
    *rest = argument.substr(length);
    return true;
}

int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string rest;
        if (argument == "cwd") {
            std::vector<char> buffer(4096);
            std::printf("cwd=%s\n", getcwd(buffer.data(), buffer.size()) ? buffer.data() : "?");
        } else if (takePrefix(argument, "out:", &rest)) {
            std::printf("%s\n", rest.c_str());
        } else if (takePrefix(argument, "raw:", &rest)) {
            std::printf("%s", rest.c_str());
        } else if (takePrefix(argument, "err:", &rest)) {
            std::fprintf(stderr, "%s\n", rest.c_str());
        } else if (takePrefix(argument, "env:", &rest)) {
            const char *value = std::getenv(rest.c_str());
            if (value)
                std::printf("%s=%s\n", rest.c_str(), value);
            else
                std::printf("%s unset\n", rest.c_str());
        } else if (takePrefix(argument, "sleep:", &rest)) {
            std::fflush(stdout);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(rest.c_str())));
        } else if (takePrefix(argument, "bytes:", &rest)) {
            const std::string block(65536, 'x');
            // For "bytes:100000" this writes 65536 bytes, then the 34464 left, after which left is
            // negative and the loop ends.
            for (long left = std::atol(rest.c_str()); left > 0; left -= long(block.size()))
                std::fwrite(block.data(), 1, size_t(std::min<long>(left, long(block.size()))), stdout);
        } else if (takePrefix(argument, "append:", &rest)) {
            if (FILE *file = std::fopen(rest.c_str(), "a")) {
                std::fputs("run\n", file);
                std::fclose(file);
            }
        } else if (argument == "abort") {
            std::abort();
        } else if (takePrefix(argument, "exit:", &rest)) {
            std::fflush(stdout);
            // Later arguments are not looked at. A waiting parent sees only the low eight bits, so
            // 256 arrives as 0.
            return std::atoi(rest.c_str());
        } else {
            std::printf("arg=%s\n", argument.c_str());
        }
        // Standard output is fully buffered when it is a pipe. Flushing after each argument lets
        // the reader see output as it comes and keeps it from being lost in a later abort.
        std::fflush(stdout);
    }
    return 0;
}
