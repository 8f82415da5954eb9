#ifndef KARVO_ABSTRACTARCHIVESIGNALRECEIVER_H
#define KARVO_ABSTRACTARCHIVESIGNALRECEIVER_H

#include <QMutex>
#include <QObject>
#include <QVariantList>

namespace Karvo {

class LibArchiveArchive;

// Queues the signals of a server-side archive until the client fetches them.
class AbstractArchiveSignalReceiver : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AbstractArchiveSignalReceiver)

public:
    explicit AbstractArchiveSignalReceiver(LibArchiveArchive *archive);

    // The queued signals, which are then forgotten.
    QVariantList takeSignals();

private Q_SLOTS:
    void onCurrentEntryChanged(const QString &filename);
    void onCompletedChanged(quint64 completed, quint64 total);
    void onDataBlockRequested();
    void onSeekRequested(qint64 offset, int whence);
    void onWorkerFinished();

private:
    void append(const char *name, const QVariantList &arguments = QVariantList());

    QMutex m_lock;
    QVariantList m_signals;
};

} // namespace Karvo

#endif // KARVO_ABSTRACTARCHIVESIGNALRECEIVER_H
