// Runs 64 operations that each hash 16 MiB through the concurrent operation
// runner with one thread and with the machine's ideal thread count, against
// a plain loop of performOperation in the same run, and prints the best of
// three runs of each with their ratios. Last it prints the mean cost of one
// threaded phase of an empty, untraced operation.
//
// Targets: one thread at most 1.1 times the loop; the ideal count at least
// 0.7 x min(cores, 64) times faster than the loop.

#include <core/concurrentoperationrunner.h>
#include <core/packagemanagercore_p.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

using namespace Karvo;

namespace {

constexpr int OperationCount = 64;
constexpr int Runs = 3;
constexpr int EmptyPhases = 2000;

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

class HashOperation : public Operation
{
public:
    explicit HashOperation(const QByteArray *data)
        : Operation(nullptr)
        , m_data(data)
    {
        setName(QStringLiteral("Hash"));
    }

    void backup() override { }
    bool performOperation() override
    {
        return !QCryptographicHash::hash(*m_data, QCryptographicHash::Sha1).isEmpty();
    }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }

private:
    const QByteArray *m_data;
};

qint64 best(const std::function<void()> &work)
{
    qint64 result = std::numeric_limits<qint64>::max();
    for (int run = 0; run < Runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        result = std::min(result, timer.elapsed());
    }
    return result;
}

QString ratio(double value)
{
    return QString::number(value, 'f', 3);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    const QByteArray data(16 * 1024 * 1024, 'x');
    std::vector<std::unique_ptr<HashOperation>> owned;
    QList<Operation *> operations;
    for (int i = 0; i < OperationCount; ++i) {
        owned.push_back(std::make_unique<HashOperation>(&data));
        operations.append(owned.back().get());
    }

    const qint64 loop = best([&] {
        for (Operation *operation : std::as_const(operations))
            operation->performOperation();
    });
    const auto runner = [&](int threads) {
        return best([&] {
            ConcurrentOperationRunner concurrent(&operations, Operation::Perform);
            concurrent.setMaxThreadCount(threads);
            concurrent.run();
        });
    };
    const qint64 single = runner(1);
    const qint64 ideal = runner(0);

    const int cores = QThread::idealThreadCount();
    out() << OperationCount << " operations hashing 16 MiB each, " << cores << " cores" << Qt::endl
          << "plain loop: " << loop << " ms" << Qt::endl
          << "runner, 1 thread: " << single << " ms, " << ratio(double(single) / std::max<qint64>(loop, 1))
          << " x the loop (target at most 1.1)" << Qt::endl
          << "runner, ideal count: " << ideal << " ms, " << ratio(double(loop) / std::max<qint64>(ideal, 1))
          << " times faster (target at least " << ratio(0.7 * std::min(cores, OperationCount)) << ")"
          << Qt::endl;

    HashOperation empty(nullptr);
    empty.setName(QStringLiteral("MinimumProgress"));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < EmptyPhases; ++i)
        PackageManagerCorePrivate::performOperationThreaded(&empty, Operation::Backup);
    out() << "performOperationThreaded of an empty phase: "
          << QString::number(double(timer.nsecsElapsed()) / EmptyPhases / 1000.0, 'f', 1) << " us" << Qt::endl;
    return 0;
}
