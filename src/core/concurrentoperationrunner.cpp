/*
 * Runs one phase of each listed operation as a task on a private thread pool and blocks the caller
 * in a local event loop until the last one is done. A task writes what happened into an outcome
 * record shared with the runner; the finished signal of its watcher then brings control back to
 * the runner's thread, where the record becomes a result. The operation list and the type have to
 * be set before the run. Result and watcher tables are touched only in the runner's thread, so
 * they need no lock.
 */
#include "concurrentoperationrunner.h"

#include "operationtracer.h"
#include "runoperation.h"

#include <common/errors.h>

#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

namespace Karvo {

ConcurrentOperationRunner::ConcurrentOperationRunner(QObject *parent)
    : QObject(parent)
    , m_threadPool(new QThreadPool(this))
{
    // The signal is emitted from a pool thread. The automatic connection then queues the call, so
    // the slot runs in the runner's thread.
    connect(this, &ConcurrentOperationRunner::operationStarted,
            this, &ConcurrentOperationRunner::onOperationStarted);
}

ConcurrentOperationRunner::ConcurrentOperationRunner(QList<Operation *> *operations,
        Operation::OperationType type, QObject *parent)
    : ConcurrentOperationRunner(parent)
{
    m_type = type;
    setOperations(operations);
}

ConcurrentOperationRunner::~ConcurrentOperationRunner()
{
    qDeleteAll(m_operationWatchers);
}

void ConcurrentOperationRunner::setOperations(QList<Operation *> *operations)
{
    // Only the pointer is kept: the caller owns the list, which must outlive run(). The total is
    // taken now, so the list should not change size afterwards.
    m_operations = operations;
    m_totalOperations = int(operations->size());
}

void ConcurrentOperationRunner::setType(Operation::OperationType type)
{
    m_type = type;
}

void ConcurrentOperationRunner::setMaxThreadCount(int count)
{
    m_threadPool->setMaxThreadCount(count == 0 ? QThread::idealThreadCount() : count);
}

QHash<Operation *, bool> ConcurrentOperationRunner::run()
{
    reset();

    // Copied so that the tasks do not read the member from pool threads.
    const Operation::OperationType type = m_type;
    for (Operation *operation : std::as_const(*m_operations)) {
        auto *watcher = new QFutureWatcher<bool>;
        m_operationWatchers.insert(operation, watcher);
        // Told which operation finished: a lookup by the sender would walk
        // every watcher, for each of them.
        connect(watcher, &QFutureWatcherBase::finished, this, [this, operation] {
            onOperationfinished(operation);
        });

        auto outcome = std::make_shared<Outcome>();
        m_outcomes.insert(operation, outcome);
        // Done last, since the task may finish at once: the connection, the watcher and the
        // outcome have to be in place by then.
        watcher->setFuture(QtConcurrent::run(m_threadPool,
            [this, operation, type, outcome](QPromise<bool> &promise) {
                emit operationStarted(operation);
                if (promise.isCanceled())
                    return;
                // Set before the phase runs, so that canceling in mid-run does not make the
                // operation count as never started.
                outcome->started = true;
                try {
                    outcome->result = runOperationPhase(operation, type);
                } catch (...) {
                    // Kept for the runner's thread, which rethrows and logs it; the result stays
                    // false.
                    outcome->exception = std::current_exception();
                }
                promise.addResult(outcome->result);
            }));
    }

    // With no operations nothing would emit finished() and the loop would never end. Otherwise the
    // watchers report through posted events, so finished() cannot come before the loop runs.
    if (!m_operationWatchers.isEmpty()) {
        QEventLoop loop;
        connect(this, &ConcurrentOperationRunner::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return m_operationResults;
}

// An operation that has started runs to its end and keeps its result; only
// those that never start report false.
void ConcurrentOperationRunner::cancel()
{
    for (QFutureWatcher<bool> *watcher : std::as_const(m_operationWatchers))
        watcher->cancel();
}

void ConcurrentOperationRunner::onOperationStarted(Operation *operation)
{
    const QString action = operationAction(m_type);
    if (action.isEmpty())
        return;
    ConcurrentOperationTracer tracer(operation);
    tracer.trace(action);
}

void ConcurrentOperationRunner::onOperationfinished(Operation *operation)
{
    const std::shared_ptr<Outcome> outcome = m_outcomes.take(operation);
    // An operation that never started gets false and no progress step: if 3 of 10 are canceled in
    // time, progress ends at 7 of 10.
    if (outcome && outcome->started) {
        bool result = false;
        try {
            if (outcome->exception)
                std::rethrow_exception(outcome->exception);
            result = outcome->result;
        } catch (const Error &error) {
            qCritical() << "Caught exception:" << error.message();
        } catch (...) {
            qCritical() << "Caught unhandled exception in:"
                        << "void Karvo::ConcurrentOperationRunner::onOperationfinished()";
        }
        m_operationResults.insert(operation, result);
        emit progressChanged(++m_completedOperations, m_totalOperations);
    } else {
        m_operationResults.insert(operation, false);
    }

    // Called from the watcher's own signal, so the watcher must not be deleted on the spot.
    m_operationWatchers.take(operation)->deleteLater();
    if (m_operationWatchers.isEmpty())
        emit finished();
}

void ConcurrentOperationRunner::reset()
{
    qDeleteAll(std::exchange(m_operationWatchers, {}));
    m_outcomes.clear();
    m_operationResults.clear();
    m_completedOperations = 0;
}

} // namespace Karvo
