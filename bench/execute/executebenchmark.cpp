// Runs a program that writes 16 MiB to standard output through the
// "Execute" operation, on the main thread and on a pool thread, and through
// a bare QProcess reading it, and prints the best of three runs of each and
// the ratios to the bare process.
//
// Usage: bench_execute

#include "benchutils.h"

#include <operations/elevatedexecuteoperation.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTextStream>
#include <QtConcurrent>

namespace {

constexpr qint64 OutputBytes = 16 * 1024 * 1024;
constexpr int Runs = 3;

const QString Program = QStringLiteral("/usr/bin/head");
const QStringList Arguments = { QStringLiteral("-c"), QString::number(OutputBytes), QStringLiteral("/dev/zero") };

void check(qint64 received)
{
    if (received != OutputBytes)
        qFatal("Received %lld bytes instead of %lld", received, OutputBytes);
}

void runBareProcess()
{
    QProcess process;
    qint64 received = 0;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] {
        received += process.readAllStandardOutput().size();
    });
    process.start(Program, Arguments);
    if (!process.waitForFinished(-1))
        qFatal("%s", qPrintable(process.errorString()));
    received += process.readAllStandardOutput().size();
    check(received);
}

void runExecute(bool onPoolThread)
{
    Karvo::ElevatedExecuteOperation operation(nullptr);
    operation.setArguments(QStringList { Program } + Arguments);
    qint64 received = 0;
    QObject::connect(&operation, &Karvo::ElevatedExecuteOperation::outputTextChanged, &operation,
        [&](const QString &text) { received += text.size(); }, Qt::DirectConnection);
    const bool ok = onPoolThread ? QtConcurrent::run([&] { return operation.performOperation(); }).result()
                                 : operation.performOperation();
    if (!ok)
        qFatal("%s", qPrintable(operation.errorString()));
    check(received);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.*.debug=false"));
    QTextStream out(stdout);

    const qint64 bare = KarvoBench::bestOf(Runs, runBareProcess);
    const qint64 mainThread = KarvoBench::bestOf(Runs, [] { runExecute(false); });
    const qint64 poolThread = KarvoBench::bestOf(Runs, [] { runExecute(true); });

    out << "16 MiB of output, best of " << Runs << " runs\n";
    out << "  bare QProcess:          " << bare / 1000000.0 << " ms\n";
    out << "  Execute, main thread:   " << mainThread / 1000000.0 << " ms (" << double(mainThread) / bare << "x)\n";
    out << "  Execute, pool thread:   " << poolThread / 1000000.0 << " ms (" << double(poolThread) / bare << "x)\n";
    return 0;
}
