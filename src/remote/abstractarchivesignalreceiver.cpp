/*
 * Collects an archive's signals in one flat list, to be fetched later. The constructor ties five
 * signals to slots, each of which goes through append(), and takeSignals() empties the list. Both
 * methods take m_lock, so one thread can queue while another fetches.
 */
#include "abstractarchivesignalreceiver.h"

#include "protocol.h"

#include <archive/libarchivearchive.h>

namespace Karvo {

AbstractArchiveSignalReceiver::AbstractArchiveSignalReceiver(LibArchiveArchive *archive)
    : QObject(archive)
{
    connect(archive, &LibArchiveArchive::currentEntryChanged, this,
        &AbstractArchiveSignalReceiver::onCurrentEntryChanged);
    connect(archive, &LibArchiveArchive::completedChanged, this,
        &AbstractArchiveSignalReceiver::onCompletedChanged);
    connect(archive, &LibArchiveArchive::dataBlockRequested, this,
        &AbstractArchiveSignalReceiver::onDataBlockRequested);
    connect(archive, &LibArchiveArchive::seekRequested, this,
        &AbstractArchiveSignalReceiver::onSeekRequested);
    connect(archive, &LibArchiveArchive::workerFinished, this,
        &AbstractArchiveSignalReceiver::onWorkerFinished);
}

QVariantList AbstractArchiveSignalReceiver::takeSignals()
{
    QMutexLocker locker(&m_lock);
    // Swapped under the lock, so a signal queued meanwhile is neither lost nor handed out twice.
    return std::exchange(m_signals, QVariantList());
}

void AbstractArchiveSignalReceiver::append(const char *name, const QVariantList &arguments)
{
    QMutexLocker locker(&m_lock);
    m_signals.append(QString::fromLatin1(name));
    // A list appended to a QVariantList adds its elements, not itself: completedChanged with 5 and
    // 10 leaves three entries, the name, 5 and 10, while a signal without arguments leaves its
    // name alone. A reader has to know the number of arguments from the name.
    m_signals.append(arguments);
}

void AbstractArchiveSignalReceiver::onCurrentEntryChanged(const QString &filename)
{
    append(Protocol::AbstractArchiveSignalCurrentEntryChanged, { filename });
}

void AbstractArchiveSignalReceiver::onCompletedChanged(quint64 completed, quint64 total)
{
    append(Protocol::AbstractArchiveSignalCompletedChanged, { completed, total });
}

void AbstractArchiveSignalReceiver::onDataBlockRequested()
{
    append(Protocol::AbstractArchiveSignalDataBlockRequested);
}

void AbstractArchiveSignalReceiver::onSeekRequested(qint64 offset, int whence)
{
    append(Protocol::AbstractArchiveSignalSeekRequested, { offset, whence });
}

void AbstractArchiveSignalReceiver::onWorkerFinished()
{
    append(Protocol::AbstractArchiveSignalWorkerFinished);
}

} // namespace Karvo
