/*
 * Captures the command line and working folder at construction and, if the flag is set by then,
 * starts a detached copy from the destructor. The static functions reach the object through
 * s_instance.
 */
#include "selfrestarter.h"

#include <common/globals.h>

#include <QDir>
#include <QProcess>
#include <QStringList>

class SelfRestarter::Private
{
public:
    QString executable;
    QStringList args;
    bool restartOnQuit = false;
    QString workingPath;
};

SelfRestarter *SelfRestarter::s_instance = nullptr;

SelfRestarter::SelfRestarter(int argc, char *argv[])
    : d(new Private)
{
    if (argc > 0 && argv)
        d->executable = QString::fromLocal8Bit(argv[0]);
    for (int i = 1; i < argc; ++i)
        d->args.append(QString::fromLocal8Bit(argv[i]));
    // Taken now, so a later change of the current folder does not move the restart.
    d->workingPath = QDir::currentPath();
    s_instance = this;
}

SelfRestarter::~SelfRestarter()
{
    if (d->restartOnQuit && !d->executable.isEmpty()
            && !QProcess::startDetached(d->executable, d->args, d->workingPath)) {
        qCWarning(Karvo::lcInstallerInstallLog) << "Cannot restart" << d->executable;
    }
    // A newer instance may hold the slot and must keep it.
    if (s_instance == this)
        s_instance = nullptr;
}

bool SelfRestarter::restartOnQuit()
{
    return s_instance && s_instance->d->restartOnQuit;
}

void SelfRestarter::setRestartOnQuit(bool restart)
{
    // Without an instance the request is dropped.
    if (s_instance)
        s_instance->d->restartOnQuit = restart;
}
