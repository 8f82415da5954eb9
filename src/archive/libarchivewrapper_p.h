#ifndef KARVO_LIBARCHIVEWRAPPER_P_H
#define KARVO_LIBARCHIVEWRAPPER_P_H

#include "libarchivearchive.h"

#include <remote/remoteobject.h>

#include <QReadWriteLock>

namespace Karvo {

// Forwards an archive's calls to the privileged server while connected and
// feeds the server's extraction with this side's file; works locally otherwise.
class LibArchiveWrapperPrivate : public RemoteObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LibArchiveWrapperPrivate)

public:
    explicit LibArchiveWrapperPrivate(const QString &filename);
    ~LibArchiveWrapperPrivate() override;

    bool open(QIODevice::OpenMode mode);
    void close();
    void setFilename(const QString &filename);
    QString errorString() const;
    bool extract(const QString &dirPath, quint64 totalFiles,
                 const std::shared_ptr<ExtractionBound> &bound);
    bool create(const QStringList &data);
    QList<ArchiveEntry> list();
    bool isSupported();
    void setCompressionLevel(AbstractArchive::CompressionLevel level);

    qint32 workerStatus() const;
    void addDataBlock(const QByteArray &buffer);
    void setClientDataAtEnd();
    void setClientFilePosition(qint64 pos);

Q_SIGNALS:
    void currentEntryChanged(const QString &filename);
    void completedChanged(quint64 completed, quint64 total);
    void dataBlockRequested();
    void seekRequested(qint64 offset, int whence);
    void remoteWorkerFinished();

public Q_SLOTS:
    void cancel();
    void processSignals();
    void onDataBlockRequested();
    void onSeekRequested(qint64 offset, int whence);

private:
    bool connected() const;
    template<typename T, typename... Args>
    T call(const char *command, const Args &...args) const;
    void emitSignals(QList<QVariant> list);
    void pollFailed(const QString &errorString);

    mutable QReadWriteLock m_lock;
    LibArchiveArchive m_archive;
    // Set while an extraction waits for the server's worker.
    bool m_extracting = false;
    // Why the last extraction failed on this side: its count or a poll.
    QString m_error;
    // Whether the last call that can fail ran on this side (opening,
    // listing, the format's check, or any call without a server): its
    // reason is this side's archive's, never the server's.
    bool m_local = true;
};

} // namespace Karvo

#endif // KARVO_LIBARCHIVEWRAPPER_P_H
