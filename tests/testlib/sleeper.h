#ifndef SLEEPER_H
#define SLEEPER_H

#include "sleepcopy.h"

#include <QProcess>

namespace KarvoTest {

// A started copy of sleep that is stopped, if still running, at the end.
class Sleeper
{
    Q_DISABLE_COPY(Sleeper)

public:
    Sleeper() = default;
    ~Sleeper()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool start()
    {
        if (!m_copy.isValid())
            return false;
        m_process.start(m_copy.path(), { QStringLiteral("60") });
        return m_process.waitForStarted();
    }

    const SleepCopy &copy() const { return m_copy; }
    QProcess &process() { return m_process; }

private:
    SleepCopy m_copy;
    QProcess m_process;
};

} // namespace KarvoTest

#endif // SLEEPER_H
