/*
 * Records what a QProcess signals in one flat list, in order of arrival, until takeSignals()
 * empties it. Each slot passes a protocol name and its arguments to append(), and a mutex guards
 * the list so that it can be fetched from another thread.
 */
#include "qprocesssignalreceiver.h"

#include "protocol.h"

namespace Karvo {

// The process becomes the parent, so the receiver and any signals not yet fetched go when it is
// destroyed.
QProcessSignalReceiver::QProcessSignalReceiver(QProcess *process)
    : QObject(process)
{
    connect(process, &QProcess::bytesWritten, this, &QProcessSignalReceiver::onBytesWritten);
    connect(process, &QProcess::aboutToClose, this, &QProcessSignalReceiver::onAboutToClose);
    connect(process, &QProcess::readChannelFinished, this,
        &QProcessSignalReceiver::onReadChannelFinished);
    connect(process, &QProcess::errorOccurred, this, &QProcessSignalReceiver::onError);
    connect(process, &QProcess::readyReadStandardOutput, this,
        &QProcessSignalReceiver::onReadyReadStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this,
        &QProcessSignalReceiver::onReadyReadStandardError);
    connect(process, &QProcess::finished, this, &QProcessSignalReceiver::onFinished);
    connect(process, &QProcess::readyRead, this, &QProcessSignalReceiver::onReadyRead);
    connect(process, &QProcess::started, this, &QProcessSignalReceiver::onStarted);
    connect(process, &QProcess::stateChanged, this, &QProcessSignalReceiver::onStateChanged);
}

QVariantList QProcessSignalReceiver::takeSignals()
{
    QMutexLocker locker(&m_lock);
    // Swapped for an empty list under the lock, so a signal arriving meanwhile lands in this batch
    // or the next and is neither lost nor repeated.
    return std::exchange(m_signals, QVariantList());
}

void QProcessSignalReceiver::append(const char *name, const QVariantList &arguments)
{
    // One lock covers both appends, so a fetch cannot separate a name from its arguments.
    QMutexLocker locker(&m_lock);
    m_signals.append(QString::fromLatin1(name));
    // Appending a list adds its elements, not a nested list, and an empty one adds nothing. A
    // reader must know from the name how many values follow.
    m_signals.append(arguments);
}

void QProcessSignalReceiver::onBytesWritten(qint64 count)
{
    append(Protocol::QProcessSignalBytesWritten, { count });
}

void QProcessSignalReceiver::onAboutToClose()
{
    append(Protocol::QProcessSignalAboutToClose);
}

void QProcessSignalReceiver::onReadChannelFinished()
{
    append(Protocol::QProcessSignalReadChannelFinished);
}

void QProcessSignalReceiver::onError(QProcess::ProcessError error)
{
    // Enums travel as plain integers, so the variant holds no QProcess type.
    append(Protocol::QProcessSignalError, { int(error) });
}

void QProcessSignalReceiver::onReadyReadStandardOutput()
{
    append(Protocol::QProcessSignalReadyReadStandardOutput);
}

void QProcessSignalReceiver::onReadyReadStandardError()
{
    append(Protocol::QProcessSignalReadyReadStandardError);
}

void QProcessSignalReceiver::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // A normal exit with code 3 adds three entries: the name, 3 and 0.
    append(Protocol::QProcessSignalFinished, { exitCode, int(exitStatus) });
}

void QProcessSignalReceiver::onReadyRead()
{
    append(Protocol::QProcessSignalReadyRead);
}

void QProcessSignalReceiver::onStarted()
{
    append(Protocol::QProcessSignalStarted);
}

void QProcessSignalReceiver::onStateChanged(QProcess::ProcessState newState)
{
    append(Protocol::QProcessSignalStateChanged, { int(newState) });
}

} // namespace Karvo
