#ifndef SELFRESTARTER_H
#define SELFRESTARTER_H

#include <QtGlobal>

#include <memory>

// Remembers how the program was started and, when asked to, starts it again
// as it goes. The process entry keeps one for the whole run.
class SelfRestarter
{
    Q_DISABLE_COPY(SelfRestarter)

public:
    SelfRestarter(int argc, char *argv[]);
    ~SelfRestarter();

    static bool restartOnQuit();
    static void setRestartOnQuit(bool restart);

private:
    class Private;
    std::unique_ptr<Private> const d;
    static SelfRestarter *s_instance;
};

#endif // SELFRESTARTER_H
