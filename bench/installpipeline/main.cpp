// A headless install from an HTTP repository on 127.0.0.1 against the same
// work done by raw tools in the order an installer keeps: first every archive
// and its ".sha1" are fetched and checked ("xargs -P <cores>" of curl and
// sha1sum -c), then every archive is unpacked ("xargs -P <cores>" of
// bsdtar -xf). Two workloads of random (incompressible) files:
//   a: 50 packages of 8 MiB tar.gz, 40 files each;
//   b: 20 packages of 4 MiB tar.gz, 2,000 files of 2 KiB each.
// The repository is served by nginx when it is installed, else by the tests'
// own server in a process of its own. Each round runs the install, then the
// pipeline; the medians of the rounds are printed with each phase: for the
// install the metadata, the download, the unpacking (backup and extraction)
// and the rest (install operations, the maintenance tool, the exit), read
// from the times of the installer's log.
//
// Usage: bench_installpipeline [work directory] [a|b|ab] [rounds]
// (defaults: a temporary directory, ab, 3).

#include "benchrepositoryserver.h"

#include <common/errors.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

using namespace KarvoBench;

namespace {

struct Workload
{
    QString name;
    int packages;
    int filesPerPackage;
    qint64 bytesPerPackage;
    double target;
};

const Workload scWorkloads[] = {
    { QStringLiteral("a"), 50, 40, 8 * 1024 * 1024, 1.25 },
    { QStringLiteral("b"), 20, 2000, 2000 * 2048, 1.5 },
};

// Packages of random files, all installed by default.
QString generatePackages(const QDir &work, const Workload &load)
{
    const QString packages = work.filePath(QStringLiteral("packages"));
    out() << "Workload " << load.name << ": generating " << load.packages << " packages of "
          << load.filesPerPackage << " random files, " << load.bytesPerPackage / 1024 << " KiB each"
          << Qt::endl;
    QByteArray content(load.bytesPerPackage / load.filesPerPackage, Qt::Uninitialized);
    for (int i = 0; i < load.packages; ++i) {
        const QString data = writeDefaultPackage(packages, QStringLiteral("org.bench.package%1").arg(i),
                                                 "Package");
        QRandomGenerator random { quint32(i) };
        for (int f = 0; f < load.filesPerPackage; ++f) {
            const QString dir = QStringLiteral("%1/d%2").arg(data).arg(f / 100);
            QDir().mkpath(dir);
            random.fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
            writeText(QStringLiteral("%1/file%2.bin").arg(dir).arg(f), content);
        }
    }
    return packages;
}

// A port that was free a moment ago on 127.0.0.1.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        qFatal("Cannot find a free port");
    return probe.serverPort();
}

bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

// Serves the repository with nginx when it is installed; returns its URL, or
// an empty one when there is no nginx or it does not start.
QString startNginx(QProcess *nginx, const QDir &work, const QString &repository)
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(QStringLiteral("nginx"), { QStringLiteral("/usr/sbin") });
    if (program.isEmpty())
        return QString();
    const QDir prefix(work.filePath(QStringLiteral("nginx")));
    prefix.mkpath(QStringLiteral("logs"));
    const quint16 port = freePort();
    const QByteArray user = ::geteuid() == 0 ? "user root;\n" : "";
    writeText(prefix.filePath(QStringLiteral("nginx.conf")), user
        + "daemon off;\nworker_processes auto;\npid " + prefix.filePath(QStringLiteral("nginx.pid")).toUtf8()
        + ";\nerror_log " + prefix.filePath(QStringLiteral("logs/error.log")).toUtf8()
        + ";\nevents { worker_connections 1024; }\nhttp {\n access_log off;\n sendfile on;\n"
          " tcp_nopush on;\n keepalive_requests 100000;\n"
          " client_body_temp_path " + prefix.filePath(QStringLiteral("tmp")).toUtf8() + ";\n"
          " server {\n  listen 127.0.0.1:" + QByteArray::number(port) + ";\n  root "
        + repository.toUtf8() + ";\n }\n}\n");
    nginx->start(program, { QStringLiteral("-p"), prefix.path(), QStringLiteral("-c"),
                            prefix.filePath(QStringLiteral("nginx.conf")) });
    nginx->waitForStarted();
    for (int i = 0; i < 50 && nginx->state() == QProcess::Running; ++i) {
        if (accepts(port))
            return QStringLiteral("http://127.0.0.1:%1").arg(port);
        QThread::msleep(100);
    }
    out() << "nginx did not start: " << nginx->readAllStandardError() << Qt::endl;
    nginx->kill();
    nginx->waitForFinished();
    return QString();
}

// Phase 1 for one archive: curl it and its ".sha1" into the download folder,
// check it. Arguments: URL, the archive's path in the repository, the folder.
const char scFetchStep[] = "name=\"${2##*/}\"\n"
    "curl -sSf -o \"$3/$name\" \"$1/$2\" -o \"$3/$name.sha1\" \"$1/$2.sha1\" || exit 1\n"
    "read -r sum rest < \"$3/$name.sha1\"\n"
    "echo \"$sum  $3/$name\" | sha1sum -c --quiet\n";

struct Phases
{
    QStringList names;
    QList<qint64> ms;
    qint64 total() const { return std::accumulate(ms.cbegin(), ms.cend(), qint64(0)); }
};

// Runs command for each line of input, jobs at a time, "{}" standing for
// the line.
void runXargs(const QStringList &input, const QStringList &command, int jobs)
{
    QProcess process;
    process.start(QStringLiteral("xargs"), QStringList { QStringLiteral("-P"), QString::number(jobs),
        QStringLiteral("-I{}") } + command);
    process.write(input.join(QLatin1Char('\n')).toUtf8() + '\n');
    process.closeWriteChannel();
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        qFatal("The raw pipeline failed: %s", process.readAllStandardError().constData());
}

Phases runPipeline(const QString &archives, const QString &url, const QDir &scratch)
{
    const int cores = QThread::idealThreadCount();
    const QString downloads = scratch.filePath(QStringLiteral("downloads"));
    const QString target = scratch.filePath(QStringLiteral("target"));
    QDir().mkpath(downloads);
    QDir().mkpath(target);
    QFile list(archives);
    list.open(QIODevice::ReadOnly);
    const QStringList paths = QString::fromUtf8(list.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    Phases phases { { QStringLiteral("download"), QStringLiteral("unpack") }, {} };
    phases.ms << timedMs([&] {
        runXargs(paths, { QStringLiteral("sh"), QStringLiteral("-c"), QLatin1String(scFetchStep),
                          QStringLiteral("sh"), url, QStringLiteral("{}"), downloads }, cores);
    });
    QStringList fetched;
    for (const QString &path : paths)
        fetched << downloads + QLatin1Char('/') + QFileInfo(path).fileName();
    phases.ms << timedMs([&] {
        runXargs(fetched, { QStringLiteral("bsdtar"), QStringLiteral("-xf"), QStringLiteral("{}"),
                            QStringLiteral("-C"), target }, cores);
    });
    return phases;
}

// The log time in ms of the first line that contains text; -1 without one.
qint64 logTime(const QString &log, const QString &text)
{
    const qsizetype at = log.indexOf(text);
    if (at < 0)
        return -1;
    const qsizetype start = log.lastIndexOf(QLatin1Char('\n'), at) + 1;
    static const QRegularExpression time(QStringLiteral("^\\[(\\d+)\\]"));
    const QRegularExpressionMatch match = time.match(QStringView(log).mid(start));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

Phases runInstall(const QString &installer, const QString &url, const QDir &scratch)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const qint64 wall = timedMs([&] {
        process.start(installer, { QStringLiteral("--verbose"), QStringLiteral("--set-temp-repository"), url,
            QStringLiteral("--root"), scratch.filePath(QStringLiteral("installed")),
            QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"), QStringLiteral("install") });
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            qFatal("The install failed: %s", process.readAll().constData());
    });
    const QString log = QString::fromUtf8(process.readAll());
    const qint64 download = logTime(log, QStringLiteral("Downloading packages..."));
    const qint64 unpack = logTime(log, QStringLiteral("Preparing to unpack components..."));
    const qint64 rest = logTime(log, QStringLiteral("Writing maintenance tool"));
    if (download < 0 || unpack < 0 || rest < 0)
        qFatal("The installer's log lacks its phases:\n%s", qPrintable(log));
    return { { QStringLiteral("metadata"), QStringLiteral("download"), QStringLiteral("unpack"),
               QStringLiteral("rest") },
             { download, unpack - download, rest - unpack, wall - rest } };
}

qint64 medianOf(QList<qint64> values)
{
    std::vector<qint64> times(values.cbegin(), values.cend());
    return median(times);
}

// The phases' medians over the rounds, and the median of the totals.
Phases medians(const QList<Phases> &rounds, qint64 *total)
{
    Phases result { rounds.first().names, {} };
    for (qsizetype phase = 0; phase < result.names.size(); ++phase) {
        QList<qint64> times;
        for (const Phases &round : rounds)
            times << round.ms.at(phase);
        result.ms << medianOf(times);
    }
    QList<qint64> totals;
    for (const Phases &round : rounds)
        totals << round.total();
    *total = medianOf(totals);
    return result;
}

QString describe(const Phases &phases)
{
    QStringList parts;
    for (qsizetype i = 0; i < phases.names.size(); ++i)
        parts << QStringLiteral("%1 %2").arg(phases.names.at(i)).arg(phases.ms.at(i));
    return parts.join(QLatin1String(", "));
}

void removeTree(const QString &path)
{
    runProcess(QStringLiteral("rm"), { QStringLiteral("-rf"), path });
}

void runWorkload(const Workload &load, const QDir &base, int rounds)
{
    const QDir work(base.filePath(QStringLiteral("workload-") + load.name));
    removeTree(work.path());
    work.mkpath(QStringLiteral("."));
    const QString packages = generatePackages(work, load);
    const QString repository = work.filePath(QStringLiteral("repository"));
    try {
        createRepository(packages, repository);
    } catch (const Karvo::Error &error) {
        qFatal("%s", qPrintable(error.message()));
    }
    const QString installer = buildOnlineInstaller(work, packages);
    removeTree(packages);
    const QString archives = listRepositoryArchives(work, repository);

    QProcess server;
    QString url = startNginx(&server, work, repository);
    out() << "Server: " << (url.isEmpty() ? "the tests' own (no nginx)" : "nginx") << Qt::endl;
    if (url.isEmpty())
        url = startRepositoryServer(&server, repository);

    QList<Phases> installs;
    QList<Phases> pipelines;
    const QDir scratch(work.filePath(QStringLiteral("scratch")));
    for (int round = 0; round < rounds; ++round) {
        removeTree(scratch.path());
        installs << runInstall(installer, url, scratch);
        removeTree(scratch.path());
        pipelines << runPipeline(archives, url, scratch);
        out() << "  round " << round + 1 << ": install " << installs.last().total() << " ms ("
              << describe(installs.last()) << "); pipeline " << pipelines.last().total() << " ms ("
              << describe(pipelines.last()) << ")" << Qt::endl;
    }
    removeTree(scratch.path());
    server.terminate();
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished();
    }

    qint64 installTotal = 0;
    qint64 pipelineTotal = 0;
    const Phases install = medians(installs, &installTotal);
    const Phases pipeline = medians(pipelines, &pipelineTotal);
    out() << "Workload " << load.name << ", median of " << rounds << ":" << Qt::endl
          << "  install  " << installTotal << " ms: " << describe(install) << Qt::endl
          << "  pipeline " << pipelineTotal << " ms: " << describe(pipeline) << Qt::endl
          << "  ratio " << ratio(installTotal, pipelineTotal) << " (target: within " << load.target
          << "); download " << ratio(install.ms.at(1), pipeline.ms.at(0)) << ", unpack "
          << ratio(install.ms.at(2), pipeline.ms.at(1)) << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (const int served = serveWhenAsked(); served >= 0)
        return served;

    const QStringList arguments = app.arguments();
    const QString chosen = arguments.value(2, QStringLiteral("ab"));
    const int rounds = qMax(1, arguments.value(3, QStringLiteral("3")).toInt());
    const QTemporaryDir temporary;
    const QDir work = workDirectory(temporary);
    qputenv("HOME", work.filePath(QStringLiteral("home")).toLocal8Bit());
    for (const Workload &load : scWorkloads) {
        if (chosen.contains(load.name))
            runWorkload(load, work, rounds);
    }
    return 0;
}
