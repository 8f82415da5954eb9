#ifndef KARVO_OPERATIONTRACER_H
#define KARVO_OPERATIONTRACER_H

#include <operations/operation.h>

namespace Karvo {

// Writes which operation runs, in which phase and with which arguments into
// the installation log. "MinimumProgress" is never traced.
class AbstractOperationTracer
{
    Q_DISABLE_COPY(AbstractOperationTracer)

public:
    explicit AbstractOperationTracer(Operation *operation);
    virtual ~AbstractOperationTracer();

    virtual void trace(const QString &action) = 0;

protected:
    // The first two lines, kind naming the operation; false when untraced.
    bool traceLines(const QString &action, const char *kind) const;

    Operation *m_operation = nullptr;
};

// Traces one phase run alone; its end logs "Done".
class OperationTracer : public AbstractOperationTracer
{
public:
    explicit OperationTracer(Operation *operation);
    ~OperationTracer() override;

    void trace(const QString &action) override;
};

// Traces an operation started beside others; its end is not logged.
class ConcurrentOperationTracer : public AbstractOperationTracer
{
public:
    explicit ConcurrentOperationTracer(Operation *operation);

    void trace(const QString &action) override;
};

} // namespace Karvo

#endif // KARVO_OPERATIONTRACER_H
