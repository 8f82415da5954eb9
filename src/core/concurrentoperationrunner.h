#ifndef KARVO_CONCURRENTOPERATIONRUNNER_H
#define KARVO_CONCURRENTOPERATIONRUNNER_H

#include <operations/operation.h>

#include <QFutureWatcher>
#include <QHash>
#include <QObject>

#include <memory>

QT_BEGIN_NAMESPACE
class QThreadPool;
QT_END_NAMESPACE

namespace Karvo {

// Runs one phase of a list of operations side by side on a pool of its own,
// while the caller's thread keeps its events turning.
class ConcurrentOperationRunner : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ConcurrentOperationRunner)

public:
    explicit ConcurrentOperationRunner(QObject *parent = nullptr);
    ConcurrentOperationRunner(QList<Operation *> *operations, Operation::OperationType type,
        QObject *parent = nullptr);
    ~ConcurrentOperationRunner() override;

    void setOperations(QList<Operation *> *operations);
    void setType(Operation::OperationType type);
    // 0 means the machine's ideal thread count.
    void setMaxThreadCount(int count);

    // One result per operation; returns when every operation has finished.
    QHash<Operation *, bool> run();

Q_SIGNALS:
    void operationStarted(Karvo::Operation *operation);
    void progressChanged(int completed, int total);
    void finished();

public Q_SLOTS:
    void cancel();

private Q_SLOTS:
    void onOperationStarted(Karvo::Operation *operation);

private:
    // What a task did, kept beside its future: a canceled future drops it.
    struct Outcome
    {
        std::atomic<bool> started { false };
        bool result = false;
        std::exception_ptr exception;
    };

    void onOperationfinished(Operation *operation);
    void reset();

    int m_completedOperations = 0;
    int m_totalOperations = 0;
    QHash<Operation *, QFutureWatcher<bool> *> m_operationWatchers;
    QHash<Operation *, std::shared_ptr<Outcome>> m_outcomes;
    QHash<Operation *, bool> m_operationResults;
    QList<Operation *> *m_operations = nullptr;
    Operation::OperationType m_type = Operation::Perform;
    QThreadPool *const m_threadPool;
};

} // namespace Karvo

#endif // KARVO_CONCURRENTOPERATIONRUNNER_H
