#ifndef KARVO_EXTRACTWORKER_H
#define KARVO_EXTRACTWORKER_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

#include <sys/types.h>

#include <archive.h>

namespace Karvo {

class ExtractionBound;

// Extracts an archive whose data comes block by block from a client: every
// read and seek is a request that the client answers through the slots.
// Lives on a thread of its own, where it waits in local event loops.
class ExtractWorker : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ExtractWorker)

public:
    enum Status {
        Success = 0,
        Failure = 1,
        Canceled = 2,
        Unfinished = 3
    };

    // Extracts for user.
    explicit ExtractWorker(uid_t user);

    Status status() const;

Q_SIGNALS:
    void dataBlockRequested();
    void dataAtEnd();
    void dataReadyForRead();
    void seekRequested(qint64 offset, int whence);
    void seekReady();
    void finished(const QString &errorString = QString());
    void currentEntryChanged(const QString &filename);
    void completedChanged(quint64 completed, quint64 total);

public Q_SLOTS:
    // Below a folder of installation that every user may change, the entries
    // are written beneath installation's directory.
    void extract(const QString &dirPath, quint64 totalFiles, const QString &installation,
                 const std::shared_ptr<Karvo::ExtractionBound> &bound);
    void addDataBlock(QByteArray buffer);
    void onFilePositionChanged(qint64 pos);
    void cancel();

private:
    enum class Answer { None, Data, AtEnd, Position, TimedOut };

    Answer waitForAnswer(void (ExtractWorker::*answered)());
    // The reason why the archive was not extracted, empty when it was.
    QString extractEntries(const QString &dirPath, quint64 totalFiles, const QString &installation,
                           const std::shared_ptr<ExtractionBound> &bound);
    QString readerError(archive *reader) const;

    static la_ssize_t readCallback(archive *reader, void *data, const void **block);
    static la_int64_t seekCallback(archive *reader, void *data, la_int64_t offset, int whence);

    const uid_t m_user;
    QByteArray m_buffer;
    qint64 m_lastPos = 0;
    std::atomic<int> m_status { Unfinished };
    bool m_timedOut = false;
};

} // namespace Karvo

#endif // KARVO_EXTRACTWORKER_H
