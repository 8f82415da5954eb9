#ifndef TESTCORE_H
#define TESTCORE_H

#include <common/operationblob.h>
#include <core/packagemanagercore.h>

#include <QHash>

#include <memory>

namespace KarvoTest {

// A core as start-up makes it, with a production-mode server client. Unless
// the values name a "LogFileName", the installation log goes to a file the
// log writer never writes, so that no test leaves a log behind.
std::unique_ptr<Karvo::PackageManagerCore> createCore(qint64 marker,
    QHash<QString, QString> params = {}, bool commandLineInstance = false,
    const QList<Karvo::OperationBlob> &operations = {});

// Prepares the core for the job of its present mode as a fetch would: one
// component without operations, the record of installed components read
// where a maintenance tool reads it, and the calculation a job needs.
void prepareJob(Karvo::PackageManagerCore *core);

} // namespace KarvoTest

#endif // TESTCORE_H
