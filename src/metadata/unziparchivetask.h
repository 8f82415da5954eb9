#ifndef KARVO_UNZIPARCHIVETASK_H
#define KARVO_UNZIPARCHIVETASK_H

#include <archive/archiveentry.h>
#include <metadata/abstracttask.h>

#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

namespace Karvo {

class AbstractArchive;
class ExtractionBound;

// Unpacks one archive into a directory; optionally writes an empty
// "<sha1>.sha1" marker beside every unpacked file, refusing an archive that
// holds a symbolic link, and deletes the archive.
class UnzipArchiveTask : public AbstractTask<void>
{
public:
    UnzipArchiveTask(const QString &archivePath, const QString &targetDirectory);

    QString archivePath() const;
    QString targetDirectory() const;

    // The archive as its errors name it, the file as requested, say; its
    // path when none is given.
    void setShownName(const QString &name);
    void setRemoveArchive(bool remove);
    void setStoreChecksums(bool store);
    // What the archive may write, and how many entries it may hold; null,
    // the default, for no bound.
    void setExtractionBound(const std::shared_ptr<ExtractionBound> &bound);

    void doTask(QPromise<void> &promise) override;
    // Ends the work soon, from any thread: the unpacking and the reading of
    // the files for their markers stop, and the task ends without a failure.
    void cancel();

private:
    QString writeChecksumMarkers(const QList<ArchiveEntry> &entries) const;

    QString m_archivePath;
    QString m_shownName;
    QString m_targetDirectory;
    bool m_removeArchive = false;
    bool m_storeChecksums = false;
    std::shared_ptr<ExtractionBound> m_extractionBound;
    std::atomic<bool> m_canceled = false;
    QMutex m_archiveMutex;
    AbstractArchive *m_archive = nullptr;
};

} // namespace Karvo

#endif // KARVO_UNZIPARCHIVETASK_H
