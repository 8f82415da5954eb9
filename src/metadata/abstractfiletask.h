#ifndef KARVO_ABSTRACTFILETASK_H
#define KARVO_ABSTRACTFILETASK_H

#include <metadata/abstracttask.h>
#include <metadata/filetaskresult.h>

#include <QList>
#include <QReadWriteLock>

namespace Karvo {

// Base of the copy and download tasks: a list of items, guarded so that the
// owner may change it while a run takes its copy.
class AbstractFileTask : public AbstractTask<FileTaskResult>
{
    Q_OBJECT

public:
    AbstractFileTask();
    explicit AbstractFileTask(const QString &source);
    explicit AbstractFileTask(const FileTaskItem &item);
    AbstractFileTask(const QString &source, const QString &target);
    ~AbstractFileTask() override;

    static void registerMetaTypes();

    QList<FileTaskItem> taskItems() const;
    void setTaskItem(const FileTaskItem &item);
    void addTaskItem(const FileTaskItem &item);
    void setTaskItems(const QList<FileTaskItem> &items);
    void addTaskItems(const QList<FileTaskItem> &items);
    void clearTaskItems();

private:
    QList<FileTaskItem> m_items;
    mutable QReadWriteLock m_lock;
};

} // namespace Karvo

#endif // KARVO_ABSTRACTFILETASK_H
