#ifndef SDKAPP_H
#define SDKAPP_H

#include "sdkappbase.h"
#include "signalinterrupter.h"

#include <common/errors.h>

#include <exception>

// The application base of every run: the toolkit's application class T with
// the run's own data, core and command line, and an event loop that stops the
// program on an exception. Once T exists, which may wait for a display, that
// loop takes the signals that cancel a run.
template <typename T>
class SDKApp : public T, public SDKAppBase
{
public:
    SDKApp(int &argc, char **argv)
        : T(argc, argv)
    {
        SignalInterrupter::deferToEventLoop();
    }

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return T::notify(receiver, event);
        } catch (const Karvo::Error &e) {
            qFatal("Exception thrown: %s", qPrintable(e.message()));
        } catch (const std::exception &e) {
            qFatal("Exception thrown: %s", e.what());
        } catch (...) {
            qFatal("Unknown exception caught.");
        }
        return false;
    }
};

#endif // SDKAPP_H
