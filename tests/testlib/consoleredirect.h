#ifndef CONSOLEREDIRECT_H
#define CONSOLEREDIRECT_H

#include <QString>

#include <iostream>
#include <sstream>
#include <string>

namespace KarvoTest {

// Feeds the console prompts from a string and captures what they write.
class ConsoleRedirect
{
public:
    explicit ConsoleRedirect(const std::string &input)
        : m_input(input)
        , m_oldIn(std::cin.rdbuf(m_input.rdbuf()))
        , m_oldOut(std::cout.rdbuf(m_output.rdbuf()))
    {
    }
    ~ConsoleRedirect()
    {
        std::cin.rdbuf(m_oldIn);
        std::cout.rdbuf(m_oldOut);
        std::cin.clear();
    }

    QString output() const { return QString::fromStdString(m_output.str()); }

private:
    std::istringstream m_input;
    std::ostringstream m_output;
    std::streambuf *m_oldIn;
    std::streambuf *m_oldOut;
};

} // namespace KarvoTest

#endif // CONSOLEREDIRECT_H
