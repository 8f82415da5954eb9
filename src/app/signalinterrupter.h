#ifndef SIGNALINTERRUPTER_H
#define SIGNALINTERRUPTER_H

#include <core/packagemanagercore.h>

#include <QObject>

#include <csignal>
#include <iterator>

// Turns SIGINT, SIGTERM and SIGHUP (a closed terminal or session) that arrive
// while the core runs a fetch or a job into a cancel of that run, so that the
// run rolls back what it did before the process ends. At any other time, on a
// second signal, and when no run is left to cancel once the event loop takes
// the signal, the signal ends the process as it would without this object.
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

    static constexpr int s_signals[] = { SIGINT, SIGTERM, SIGHUP };

    Karvo::PackageManagerCore *m_core;
    struct sigaction m_previous[std::size(s_signals)] = {};
    bool m_replaced[std::size(s_signals)] = {};
};

#endif // SIGNALINTERRUPTER_H
