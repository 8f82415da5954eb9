#ifndef KARVO_ABSTRACTTASK_H
#define KARVO_ABSTRACTTASK_H

#include <QObject>
#include <QPromise>

namespace Karvo {

// Work run once on the global thread pool, started with
// QtConcurrent::run(&Task::doTask, task); results, progress and the first
// failure travel through the promise.
template <typename T>
class AbstractTask : public QObject
{
public:
    AbstractTask() = default;

    virtual void doTask(QPromise<T> &promise) = 0;
};

} // namespace Karvo

#endif // KARVO_ABSTRACTTASK_H
