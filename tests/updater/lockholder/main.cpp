/*
 * Takes a lock file from a separate process, in one of two modes chosen by the first argument.
 * Hold mode keeps the lock until a line arrives on stdin and reports each step on stdout; count
 * mode increments a shared counter file under the lock. The exit code is 0 on success, 1 on
 * failure and 2 for bad usage.
 */
#include <updater/lockfile.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

namespace {

int hold(const QString &path)
{
    ZvUpdater::LockFile lockFile(path);
    if (!lockFile.lock()) {
        std::fprintf(stdout, "failed: %s\n", qPrintable(lockFile.errorString()));
        return 1;
    }
    std::fprintf(stdout, "locked\n");
    // Output to a pipe is buffered, so without the flush a waiting reader would not see "locked"
    // while fgets blocks.
    std::fflush(stdout);

    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    if (!lockFile.unlock()) {
        std::fprintf(stdout, "failed: %s\n", qPrintable(lockFile.errorString()));
        return 1;
    }
    std::fprintf(stdout, "unlocked\n");
    return 0;
}

int count(const QString &path, const QString &counterPath, int rounds)
{
    ZvUpdater::LockFile lockFile(path);
    for (int round = 0; round < rounds; ++round) {
        // The random pause of 0 to 199 microseconds keeps competing processes from retrying in
        // step.
        while (!lockFile.lock())
            QThread::usleep(QRandomGenerator::global()->bounded(200));

        QFile counter(counterPath);
        if (!counter.open(QIODevice::ReadWrite))
            return 1;
        // An empty, newly created counter reads as 0.
        const int value = counter.readAll().toInt();
        // Widens the gap between read and write: two processes inside the lock together would both
        // read 7 and both write 8, losing a count.
        QThread::usleep(50);
        counter.resize(0);
        counter.seek(0);
        counter.write(QByteArray::number(value + 1));
        // Closing flushes the new value, which must happen before the next holder reads it.
        counter.close();

        if (!lockFile.unlock())
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("hold"))
        return hold(args.at(2));
    if (args.size() == 5 && args.at(1) == QLatin1String("count"))
        return count(args.at(2), args.at(3), args.at(4).toInt());
    std::fprintf(stderr, "usage: lockholder hold <lock file> | count <lock file> <counter file> <rounds>\n");
    return 2;
}
