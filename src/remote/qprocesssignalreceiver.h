#ifndef KARVO_QPROCESSSIGNALRECEIVER_H
#define KARVO_QPROCESSSIGNALRECEIVER_H

#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QVariantList>

namespace Karvo {

// Queues the signals of a server-side process until the client fetches them.
class QProcessSignalReceiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(QProcessSignalReceiver)

public:
    explicit QProcessSignalReceiver(QProcess *process);

    // The queued signals, which are then forgotten.
    QVariantList takeSignals();

private Q_SLOTS:
    void onBytesWritten(qint64 count);
    void onAboutToClose();
    void onReadChannelFinished();
    void onError(QProcess::ProcessError error);
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onReadyRead();
    void onStarted();
    void onStateChanged(QProcess::ProcessState newState);

private:
    void append(const char *name, const QVariantList &arguments = QVariantList());

    QMutex m_lock;
    QVariantList m_signals;
};

} // namespace Karvo

#endif // KARVO_QPROCESSSIGNALRECEIVER_H
