#ifndef SIGNALINTERRUPTER_H
#define SIGNALINTERRUPTER_H

#include <core/packagemanagercore.h>

#include <QObject>

#include <csignal>

// Turns SIGINT and SIGTERM that arrive while the core runs a fetch or a job
// into a cancel of that run, so that the run rolls back what it did before
// the process ends. At any other time, on a second signal, and when no run is
// left to cancel once the event loop takes the signal, the signal ends the
// process as it would without this object.
class SignalInterrupter : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SignalInterrupter)

public:
    explicit SignalInterrupter(Karvo::PackageManagerCore *core);
    ~SignalInterrupter() override;

private:
    void onStatusChanged(Karvo::PackageManagerCore::Status status);
    void onSignalReceived();
    static void handleSignal(int signalNumber);

    Karvo::PackageManagerCore *m_core;
    struct sigaction m_previous[2] = {};
    bool m_replaced[2] = {};
};

#endif // SIGNALINTERRUPTER_H
