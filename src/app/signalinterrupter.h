#ifndef SIGNALINTERRUPTER_H
#define SIGNALINTERRUPTER_H

#include <core/packagemanagercore.h>

#include <QObject>

// Turns SIGINT, SIGTERM and SIGHUP (a closed terminal or session) into a
// cancel, so that a run rolls back what it did before the process ends.
//
// install() puts the handlers in place for the rest of the process, before
// the run makes anything; from then on no such signal ends the process by
// itself. A front end creates one object once its core exists:
// - A signal while the core runs a fetch or a job cancels that run.
// - A signal while nothing runs waits: the next run is canceled as soon as
//   it starts, and a command that ends without one ends as canceled.
// - Once a run is canceling, further signals only say that it rolls back:
//   the rollback always finishes. SIGKILL stays the way out.
// A read of the console keeps the event loop waiting, so a signal during
// one ends the process at once, as it would without these handlers.
class SignalInterrupter : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SignalInterrupter)

public:
    static void install();

    explicit SignalInterrupter(Karvo::PackageManagerCore *core);
    ~SignalInterrupter() override;

    // Whether a signal came before any run started; logged the first time.
    bool canceledBeforeRun();

signals:
    // The event loop took the first signal, whether or not a run was
    // running to cancel.
    void interrupted();

private:
    void onStatusChanged(Karvo::PackageManagerCore::Status status);
    void onSignalReceived();

    Karvo::PackageManagerCore *m_core;
    bool m_canceledBeforeRun = false;
    bool m_interrupted = false;
};

#endif // SIGNALINTERRUPTER_H
