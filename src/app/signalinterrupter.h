#ifndef SIGNALINTERRUPTER_H
#define SIGNALINTERRUPTER_H

#include <core/packagemanagercore.h>

#include <QObject>

// Turns SIGINT, SIGTERM and SIGHUP (a closed terminal or session) into a
// cancel, so that a run rolls back what it did before the process ends.
//
// install() puts the handlers in place for the rest of the process, before
// the run makes anything. Until the application object exists, which may
// wait for a display that never answers, a signal ends the process at once
// as canceled; nothing is made by then. From then on no such signal ends
// the process by itself. A front end creates one object once its core
// exists:
// - Every signal answers the question on screen, in a box or on the
//   console, as its user's cancel.
// - A signal while the core runs a fetch or a job cancels that run.
// - A signal while nothing runs waits: the next run is canceled as soon as
//   it starts, and a command that ends without one ends as canceled.
// - Once a run is canceling, further signals only say that it rolls back:
//   the rollback always finishes. Once a run is past its last cancel point,
//   signals only say that it finishes. SIGKILL stays the way out.
class SignalInterrupter : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(SignalInterrupter)

public:
    static void install();
    // The application object exists: signals wait for its event loop.
    static void deferToEventLoop();
    // For a process without a run, the privileged server: once the event
    // loop takes a signal, it deletes the object, which removes what it made.
    static void deleteOnSignal(QObject *object);

    explicit SignalInterrupter(Karvo::PackageManagerCore *core);
    ~SignalInterrupter() override;

    // Whether a signal came before any run started, or answered a console
    // question while none ran; logged the first time.
    bool canceledBeforeRun();

signals:
    // The event loop took a signal: it canceled the run, the run finishes
    // without a cancel, or none was running and the signal waits for the
    // next.
    void interrupted();

private:
    void onStatusChanged(Karvo::PackageManagerCore::Status status);
    void onRunFinishing();
    void onReadInterrupted();
    void onSignalReceived();
    void cancelRun();

    Karvo::PackageManagerCore *m_core;
    bool m_canceledBeforeRun = false;
};

#endif // SIGNALINTERRUPTER_H
