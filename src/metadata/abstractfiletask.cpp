/*
 * Keeps the list of items that a file task works on and registers the types that its results and
 * errors travel in. The access methods take m_lock themselves, so a run can copy the list while
 * its owner changes it.
 */
#include "abstractfiletask.h"

#include <metadata/taskexception.h>

namespace Karvo {

AbstractFileTask::AbstractFileTask()
{
    registerMetaTypes();
}

AbstractFileTask::AbstractFileTask(const QString &source)
    : AbstractFileTask(FileTaskItem(source))
{
}

AbstractFileTask::AbstractFileTask(const FileTaskItem &item)
{
    // The two constructors taking strings delegate here, so they register the types as well.
    registerMetaTypes();
    m_items.append(item);
}

AbstractFileTask::AbstractFileTask(const QString &source, const QString &target)
    : AbstractFileTask(FileTaskItem(source, target))
{
}

AbstractFileTask::~AbstractFileTask() = default;

void AbstractFileTask::registerMetaTypes()
{
    // A static local is initialised once, even when several threads construct tasks at the same
    // time; later calls do nothing.
    static const bool registered = [] {
        qRegisterMetaType<FileTaskItem>("Karvo::FileTaskItem");
        qRegisterMetaType<FileTaskResult>("Karvo::FileTaskResult");
        qRegisterMetaType<TaskException>("Karvo::TaskException");
        return true;
    }();
    Q_UNUSED(registered)
}

QList<FileTaskItem> AbstractFileTask::taskItems() const
{
    // The lock is held until the returned copy is made; later changes to m_items do not reach that
    // copy.
    QReadLocker _(&m_lock);
    return m_items;
}

void AbstractFileTask::setTaskItem(const FileTaskItem &item)
{
    clearTaskItems();
    addTaskItem(item);
}

void AbstractFileTask::addTaskItem(const FileTaskItem &item)
{
    // m_lock is not recursive, so a method already holding it must not call this one.
    QWriteLocker _(&m_lock);
    m_items.append(item);
}

void AbstractFileTask::setTaskItems(const QList<FileTaskItem> &items)
{
    clearTaskItems();
    addTaskItems(items);
}

void AbstractFileTask::addTaskItems(const QList<FileTaskItem> &items)
{
    QWriteLocker _(&m_lock);
    m_items.append(items);
}

void AbstractFileTask::clearTaskItems()
{
    QWriteLocker _(&m_lock);
    m_items.clear();
}

} // namespace Karvo
