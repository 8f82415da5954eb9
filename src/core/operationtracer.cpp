/*
 * Logs an operation as a headline, its arguments and, depending on the tracer, a closing word. The
 * base constructor leaves the operation pointer null for a null or unlogged operation, and that
 * null keeps the later steps silent. The concurrent tracer says "Started" at once, the other waits
 * for its destructor.
 */
#include "operationtracer.h"

#include "packagemanagercore.h"

#include <common/globals.h>

namespace Karvo {

AbstractOperationTracer::AbstractOperationTracer(Operation *operation)
{
    if (operation && operation->name() != QLatin1String("MinimumProgress"))
        m_operation = operation;
}

AbstractOperationTracer::~AbstractOperationTracer() = default;

bool AbstractOperationTracer::traceLines(const QString &action, const char *kind) const
{
    if (!m_operation)
        return false;

    qCDebug(lcInstallerInstallLog).noquote() << QStringLiteral("%1 %2 %3: %4")
        .arg(action, m_operation->value(QStringLiteral("component")).toString(),
             QLatin1String(kind), m_operation->name());

    QStringList arguments = m_operation->arguments();
    PackageManagerCore *core = m_operation->packageManager();
    // The stored arguments may still hold variables here; without a core they are logged as
    // stored.
    if (m_operation->requiresUnreplacedVariables() && core)
        arguments = core->replaceVariables(arguments);
    qCDebug(lcInstallerInstallLog).noquote() << QStringLiteral("\t- arguments: %1")
        .arg(arguments.join(QLatin1String(", ")));
    return true;
}

OperationTracer::OperationTracer(Operation *operation)
    : AbstractOperationTracer(operation)
{
}

OperationTracer::~OperationTracer()
{
    // Depends on the operation alone, so "Done" appears even when trace() was not called.
    if (m_operation)
        qCDebug(lcInstallerInstallLog).noquote() << "Done";
}

void OperationTracer::trace(const QString &action)
{
    traceLines(action, "operation");
}

ConcurrentOperationTracer::ConcurrentOperationTracer(Operation *operation)
    : AbstractOperationTracer(operation)
{
}

void ConcurrentOperationTracer::trace(const QString &action)
{
    if (traceLines(action, "concurrent operation"))
        qCDebug(lcInstallerInstallLog).noquote() << "Started";
}

} // namespace Karvo
