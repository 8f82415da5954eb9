// Installs 1,000 and 10,000 generated tiny components, headless, with the
// built installer from local repositories; then cancels an install of each
// size after its last component, so that everything is rolled back. Runs the
// four in turn, best of three, and prints the times, the ratio of the large
// to the small (target: within 15 for the install and for the rollback) and
// the peak memory of each.
//
// Usage: bench_manycomponents [work directory] [rounds] [small count] [large count]

#include "benchinstaller.h"

#include <common/errors.h>
#include <common/fileutils.h>
#include <updater/localpackagehub.h>

#include <QDateTime>
#include <QUrl>

#include <sys/resource.h>

using namespace KarvoBench;

namespace {

QtMessageHandler s_defaultHandler = nullptr;

struct Sizes
{
    int rounds = 3;
    int small = 1000;
    int large = 10000;
};

Sizes sizesFromArguments()
{
    const QStringList arguments = QCoreApplication::arguments();
    Sizes sizes;
    sizes.rounds = arguments.value(2, QString::number(sizes.rounds)).toInt();
    sizes.small = arguments.value(3, QString::number(sizes.small)).toInt();
    sizes.large = arguments.value(4, QString::number(sizes.large)).toInt();
    if (sizes.rounds < 1 || sizes.small < 1 || sizes.large < 1)
        qFatal("Usage: bench_manycomponents [work directory] [rounds] [small count] [large count]");
    return sizes;
}

void writePackage(const QString &packages, const QByteArray &name, const QByteArray &extra, bool withData)
{
    const QDir package(packages + QLatin1Char('/') + QString::fromLatin1(name));
    package.mkpath(QStringLiteral("meta"));
    writeText(package.filePath(QStringLiteral("meta/package.xml")),
        "<?xml version=\"1.0\"?>\n<Package><DisplayName>" + name + "</DisplayName>"
        "<Version>1.0.0</Version><ReleaseDate>2026-01-01</ReleaseDate>"
        "<Default>true</Default>" + extra + "</Package>\n");
    if (withData) {
        package.mkpath(QStringLiteral("data/") + QString::fromLatin1(name));
        writeText(package.filePath(QStringLiteral("data/%1/file.txt").arg(QString::fromLatin1(name))),
            name + '\n');
    }
}

QByteArray componentName(int i)
{
    return QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0')).toLatin1();
}

// A repository of count tiny components, each one file in a folder of its own.
QString generateRepository(const QDir &work, int count)
{
    const QString packages = work.filePath(QStringLiteral("packages-%1").arg(count));
    const QString repository = work.filePath(QStringLiteral("repository-%1").arg(count));
    if (QFileInfo::exists(repository + QLatin1String("/Updates.xml")))
        return repository;
    out() << "Generating " << count << " tiny components" << Qt::endl;
    for (int i = 0; i < count; ++i)
        writePackage(packages, componentName(i), QByteArray(), true);
    createRepository(packages, repository);
    return repository;
}

// One component that comes after every component without dependencies: it
// notes the time and sends its installer SIGTERM, which cancels the run.
QString generateCancelRepository(const QDir &work)
{
    const QString packages = work.filePath(QStringLiteral("packages-cancel"));
    const QString repository = work.filePath(QStringLiteral("repository-cancel"));
    const QByteArray stamp = work.filePath(QStringLiteral("canceled-at")).toUtf8();
    writePackage(packages, "zz.cancel", "<Dependencies>" + componentName(0) + "</Dependencies>"
        "<Operations><Operation name=\"Execute\"><Argument>/bin/sh</Argument><Argument>-c</Argument>"
        "<Argument>date +%s%3N &gt; '" + stamp + "'; kill -TERM $PPID</Argument></Operation></Operations>",
        false);
    createRepository(packages, repository);
    return repository;
}

// Runs the program with its output in the log; prints its exit code, its
// peak memory in KiB and the time it ended in milliseconds since the epoch.
int measure(const QString &log, const QString &program, const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setStandardOutputFile(log);
    child.start(program, arguments);
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit)
        qFatal("%s did not finish", qPrintable(program));
    const qint64 end = QDateTime::currentMSecsSinceEpoch();
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    out() << child.exitCode() << ' ' << usage.ru_maxrss << ' ' << end << Qt::endl;
    return 0;
}

struct Run
{
    qint64 ms = 0;
    qint64 peakKiB = 0;
    qint64 endMs = 0;
    // What the run took after its last log line: the removal of its
    // temporary files at exit.
    qint64 exitMs = 0;
};

// The time of the log's last line, in milliseconds from the run's start.
qint64 lastLoggedMs(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("Cannot read %s", qPrintable(log));
    const QByteArray text = file.readAll();
    const qsizetype line = text.lastIndexOf("\n[", text.size() - 2);
    return text.mid(line + 2, text.indexOf(']', line) - line - 2).toLongLong();
}

// The installer's headless install of every default component of the
// repositories into the target; the run must end with the exit code.
Run install(const QDir &work, const QString &installer, const QStringList &repositories,
    const QString &target, int exitCode)
{
    QStringList urls;
    for (const QString &repository : repositories)
        urls.append(QUrl::fromLocalFile(repository).toString());
    const QString log = target + QLatin1String(".log");
    QProcess wrapper;
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    wrapper.start(QCoreApplication::applicationFilePath(), { work.path(), QStringLiteral("--measure"), log,
        installer, QStringLiteral("--set-temp-repository"), urls.join(QLatin1Char(',')),
        QStringLiteral("--root"), target, QStringLiteral("--accept-licenses"),
        QStringLiteral("--confirm-command"), QStringLiteral("install") });
    if (!wrapper.waitForFinished(-1) || wrapper.exitCode() != 0)
        qFatal("The measuring process failed: %s", wrapper.readAllStandardError().constData());
    const QList<QByteArray> fields = wrapper.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() != 3 || fields.at(0).toInt() != exitCode) {
        qFatal("The install into %s ended with %s, not %d; see %s", qPrintable(target),
            fields.value(0).constData(), exitCode, qPrintable(log));
    }
    const qint64 end = fields.at(2).toLongLong();
    return { end - start, fields.at(1).toLongLong(), end, end - start - lastLoggedMs(log) };
}

int recordedCount(const QString &target)
{
    ZvUpdater::LocalPackageHub record;
    record.setFileName(target + QLatin1String("/components.xml"));
    return record.packageInfoCount();
}

// A complete install of count components; its time and peak memory.
Run timedInstall(const QDir &work, const QString &installer, int count, int round)
{
    const QString target = work.filePath(QStringLiteral("install-%1-%2").arg(count).arg(round));
    const Run run = install(work, installer, { work.filePath(QStringLiteral("repository-%1").arg(count)) },
        target, 0);
    if (recordedCount(target) != count)
        qFatal("The install into %s recorded %d components, not %d", qPrintable(target), recordedCount(target),
            count);
    Karvo::removeDirectory(target, true);
    return run;
}

// An install of count components canceled after the last one; the time
// from the cancel to the end of the run, and the peak memory.
Run timedRollback(const QDir &work, const QString &installer, int count, int round)
{
    const QString target = work.filePath(QStringLiteral("cancel-%1-%2").arg(count).arg(round));
    const QString stamp = work.filePath(QStringLiteral("canceled-at"));
    QFile::remove(stamp);
    Run run = install(work, installer, { work.filePath(QStringLiteral("repository-%1").arg(count)),
        work.filePath(QStringLiteral("repository-cancel")) }, target, 3);
    QFile canceledAt(stamp);
    if (!canceledAt.open(QIODevice::ReadOnly))
        qFatal("The install into %s was not canceled by its last component", qPrintable(target));
    run.ms = run.endMs - canceledAt.readAll().trimmed().toLongLong();
    if (QFileInfo::exists(target + QLatin1String("/components.xml")) || QFileInfo::exists(target + "/c00000"))
        qFatal("The rollback in %s left components behind", qPrintable(target));
    Karvo::removeDirectory(target, true);
    return run;
}

// The fastest of the runs, with the highest peak memory of them all.
struct Best
{
    Run run{ std::numeric_limits<qint64>::max() };
    qint64 peakKiB = 0;

    void add(const Run &other)
    {
        if (other.ms < run.ms)
            run = other;
        peakKiB = std::max(peakKiB, other.peakKiB);
    }
};

QString described(const Run &run)
{
    return QStringLiteral("%1 ms (%2 ms of it at exit)").arg(run.ms).arg(run.exitMs);
}

void report(const char *what, const Sizes &sizes, const Best &small, const Best &large)
{
    out() << what << ": " << sizes.small << " components " << described(small.run) << ", peak "
          << small.peakKiB << " KiB; " << sizes.large << " components " << described(large.run) << ", peak "
          << large.peakKiB << " KiB; ratio " << ratio(large.run.ms, small.run.ms)
          << " (target: within 15 for ten times the count)" << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    // The repository tools report every package; only warnings matter here.
    s_defaultHandler = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context,
                                                  const QString &message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_defaultHandler(type, context, message);
    });
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 4 && arguments.at(2) == QLatin1String("--measure"))
        return measure(arguments.at(3), arguments.value(4), arguments.mid(5));

    const Sizes sizes = sizesFromArguments();
    const QTemporaryDir temporary;
    const QDir work = workDirectory(temporary);
    qputenv("HOME", work.filePath(QStringLiteral("home")).toLocal8Bit());
    QString installer;
    try {
        generateRepository(work, sizes.small);
        generateRepository(work, sizes.large);
        generateCancelRepository(work);
        installer = buildOnlineInstaller(work, work.filePath(QStringLiteral("packages-cancel")));
    } catch (const Karvo::Error &error) {
        qFatal("%s", qPrintable(error.message()));
    }

    // In turn, so that a changing load falls on all four alike.
    Best smallInstall;
    Best largeInstall;
    Best smallRollback;
    Best largeRollback;
    for (int round = 0; round < sizes.rounds; ++round) {
        const Run a = timedInstall(work, installer, sizes.small, round);
        const Run b = timedInstall(work, installer, sizes.large, round);
        const Run c = timedRollback(work, installer, sizes.small, round);
        const Run d = timedRollback(work, installer, sizes.large, round);
        out() << "round " << round + 1 << ": install " << described(a) << " and " << described(b)
              << ", rollback " << described(c) << " and " << described(d) << Qt::endl;
        smallInstall.add(a);
        largeInstall.add(b);
        smallRollback.add(c);
        largeRollback.add(d);
    }
    out() << "best of " << sizes.rounds << " rounds:" << Qt::endl;
    report("install", sizes, smallInstall, largeInstall);
    report("rollback of a canceled install", sizes, smallRollback, largeRollback);
    return 0;
}
