#ifndef KARVO_WORKERTHREAD_H
#define KARVO_WORKERTHREAD_H

#include <QStringList>
#include <QThread>

namespace Karvo {

class ExtractArchiveOperation;

// Removes what one extraction created: files and links first, then the
// directories that became empty, deepest first.
class WorkerThread : public QThread
{
    Q_OBJECT
    Q_DISABLE_COPY(WorkerThread)

public:
    // identities, where known, name what stood at each of files as the run
    // that extracted them left it.
    WorkerThread(ExtractArchiveOperation *operation, const QStringList &files, const QStringList &identities);

Q_SIGNALS:
    void currentFileChanged(const QString &filename);
    void progressChanged(double progress);

protected:
    void run() override;

private:
    QStringList m_files;
    QStringList m_identities;
    ExtractArchiveOperation *m_operation;
};

} // namespace Karvo

#endif // KARVO_WORKERTHREAD_H
