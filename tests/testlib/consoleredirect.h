#ifndef CONSOLEREDIRECT_H
#define CONSOLEREDIRECT_H

#include <QString>

#include <iostream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace KarvoTest {

// Feeds the console prompts from a string, through a pipe in place of
// standard input, and captures what they write. The input ends after the
// string.
class ConsoleRedirect
{
public:
    explicit ConsoleRedirect(const std::string &input)
        : m_oldOut(std::cout.rdbuf(m_output.rdbuf()))
    {
        int ends[2] = { -1, -1 };
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        const ssize_t written = ::write(ends[1], input.data(), input.size());
        Q_UNUSED(written)
        ::close(ends[1]);
        m_oldIn = ::dup(STDIN_FILENO);
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
    }
    ~ConsoleRedirect()
    {
        if (m_oldIn >= 0) {
            ::dup2(m_oldIn, STDIN_FILENO);
            ::close(m_oldIn);
        }
        std::cout.rdbuf(m_oldOut);
    }

    QString output() const { return QString::fromStdString(m_output.str()); }

private:
    std::ostringstream m_output;
    std::streambuf *m_oldOut;
    int m_oldIn = -1;
};

} // namespace KarvoTest

#endif // CONSOLEREDIRECT_H
