// Work through the privileged server against the same work done locally, in
// the same run: extracting a generated tar.gz archive of about 200 MiB, and
// copying a 100 MiB file block by block with QFile through the remote file
// engine; prints the best of three runs of each and their ratios, then the
// cost of one QFileInfo::exists through the file-engine handler.
//
// Usage: bench_remote_route [work directory] (default: a temporary one)
// The server is the tolvane executable of the same build.

#include "benchutils.h"

#include <archive/libarchivewrapper.h>
#include <remote/remoteclient.h>
#include <remote/remotefileenginehandler.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

using namespace Karvo;
using KarvoBench::out;
using KarvoBench::ratio;

namespace {

constexpr int FileCount = 4000;
constexpr qint64 TotalBytes = 200 * 1024 * 1024;
constexpr qint64 CopyBytes = 100 * 1024 * 1024;
constexpr qint64 CopyBlock = 1024 * 1024;
constexpr int Runs = 3;
constexpr int ExistsCalls = 2000;

void setActive(bool active)
{
    RemoteClient::instance().setActive(active);
    if (RemoteClient::instance().isActive() != active)
        qFatal("The client cannot be made %s.", active ? "active" : "inactive");
}

qint64 extract(const QString &archivePath, const QString &target)
{
    QDir(target).removeRecursively();
    LibArchiveWrapper archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        qFatal("%s", qPrintable(archive.errorString()));
    return KarvoBench::timedMs([&] {
        if (!archive.extract(target))
            qFatal("%s", qPrintable(archive.errorString()));
    });
}

qint64 copy(const QString &source, const QString &target)
{
    QFile::remove(target);
    return KarvoBench::timedMs([&] {
        QFile in(source);
        QFile out(target);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            qFatal("Cannot open the files to copy.");
        QByteArray block(CopyBlock, Qt::Uninitialized);
        qint64 read;
        while ((read = in.read(block.data(), block.size())) > 0) {
            if (out.write(block.constData(), read) != read)
                qFatal("Cannot write %s", qPrintable(target));
        }
        if (read < 0 || !out.flush())
            qFatal("Cannot copy %s", qPrintable(source));
    });
}

// The best of the runs of work, locally and through the server, in turn.
std::pair<qint64, qint64> bestLocalAndRemote(const std::function<qint64()> &work)
{
    qint64 local = std::numeric_limits<qint64>::max();
    qint64 remote = local;
    for (int run = 0; run < Runs; ++run) {
        setActive(false);
        local = std::min(local, work());
        setActive(true);
        remote = std::min(remote, work());
    }
    setActive(false);
    return { local, remote };
}

void report(const char *what, std::pair<qint64, qint64> times, const char *target)
{
    out() << what << ": locally " << times.first << " ms, through the server " << times.second
          << " ms, ratio " << ratio(times.second, times.first) << " (target at most " << target << ")"
          << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir temporary;
    const QDir workDir = KarvoBench::workDirectory(temporary);
    const QString source = KarvoBench::generateSource(workDir, FileCount, TotalBytes);
    const QString archivePath = workDir.filePath(QStringLiteral("bench.tar.gz"));
    KarvoBench::createArchive(archivePath, source);

    const QString copySource = workDir.filePath(QStringLiteral("copy.source"));
    {
        QFile file(copySource);
        QByteArray block(CopyBlock, Qt::Uninitialized);
        QRandomGenerator random(5);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("Cannot write %s", qPrintable(copySource));
        for (qint64 written = 0; written < CopyBytes; written += block.size()) {
            random.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            file.write(block);
        }
    }

    QTemporaryDir socketDir;
    const QString socketPath = socketDir.filePath(QStringLiteral("s"));
    const QString key = QString::number(QRandomGenerator::global()->generate64(), 36);
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../../src/tolvane"),
                 { QStringLiteral("--start-server"), QStringLiteral("DEBUG,%1,%2").arg(socketPath, key) });
    const QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(socketPath) && !deadline.hasExpired())
        QThread::msleep(20);
    RemoteClient::instance().init(socketPath, key, Protocol::DebugMode, Protocol::Elevated);

    report("Extracting a 200 MiB tar.gz", bestLocalAndRemote([&] {
        return extract(archivePath, workDir.filePath(QStringLiteral("extracted")));
    }), "1.5");
    // From here on every path goes through the server while the client is active.
    const RemoteFileEngineHandler handler;
    report("Copying a 100 MiB file", bestLocalAndRemote([&] {
        return copy(copySource, workDir.filePath(QStringLiteral("copy.target")));
    }), "3");

    setActive(true);
    const qint64 existsNs = KarvoBench::bestOf(Runs, [&] {
        for (int i = 0; i < ExistsCalls; ++i)
            QFileInfo::exists(copySource);
    }) / ExistsCalls;
    setActive(false);
    out() << "One QFileInfo::exists through the handler: " << existsNs / 1000 << " us" << Qt::endl;

    RemoteClient::destroy();
    server.kill();
    server.waitForFinished();
    return 0;
}
