#ifndef KARVO_UNZIPARCHIVETASK_H
#define KARVO_UNZIPARCHIVETASK_H

#include <metadata/abstracttask.h>

#include <QString>

namespace Karvo {

class AbstractArchive;

// Unpacks one archive into a directory; optionally writes an empty
// "<sha1>.sha1" marker beside every unpacked file and deletes the archive.
class UnzipArchiveTask : public AbstractTask<void>
{
public:
    UnzipArchiveTask(const QString &archivePath, const QString &targetDirectory);

    QString archivePath() const;
    QString targetDirectory() const;

    void setRemoveArchive(bool remove);
    void setStoreChecksums(bool store);

    void doTask(QPromise<void> &promise) override;

private:
    QString writeChecksumMarkers(AbstractArchive *archive) const;

    QString m_archivePath;
    QString m_targetDirectory;
    bool m_removeArchive = false;
    bool m_storeChecksums = false;
};

} // namespace Karvo

#endif // KARVO_UNZIPARCHIVETASK_H
