/*
 * Reads volumes, processes, users and memory from the kernel, and ends processes. The lists of
 * mounts and processes are built by the two functions in Internal from input passed to them;
 * mountedVolumes() and runningProcesses() feed them the live system. killProcess() checks that an
 * id still belongs to the listed program, sends signals and polls isProcessGone(). Processes can
 * vanish between two reads, so an unreadable file is an ordinary case with an empty result.
 */
#include "sysinfo_p.h"

#include <common/globals.h>
#include <common/confinement/mounttable.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <limits>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace ZvUpdater {

namespace {

constexpr char ProcDirectory[] = "/proc";
constexpr int KillPollInterval = 20;
constexpr int KillGracePeriod = 5000;

QByteArray readProcFile(const QString &path)
{
    // A file that cannot be opened and an empty one both give an empty array, so callers cannot
    // tell them apart.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    return file.readAll();
}

// The executable of a process as the kernel names it, else the first word of
// its command line, else its short command name; empty when it is gone.
QString processName(const QString &processDirectory)
{
    QByteArray link(4096, Qt::Uninitialized);
    const ssize_t length = ::readlink(QFile::encodeName(processDirectory + QLatin1String("/exe")).constData(),
                                      link.data(), size_t(link.size()));
    // readlink() cuts a long target silently. A result that fills all 4096 bytes may be cut, so it
    // is dropped and the command line is tried next.
    if (length > 0 && length < link.size()) {
        link.truncate(int(length));
        // The kernel adds this suffix once the file is unlinked, for example when an update
        // replaced a running program.
        const QByteArray deleted(" (deleted)");
        if (link.endsWith(deleted))
            link.chop(deleted.size());
        return QString::fromLocal8Bit(link);
    }

    const QByteArray commandLine = readProcFile(processDirectory + QLatin1String("/cmdline"));
    const QByteArray program = commandLine.left(commandLine.indexOf('\0'));
    if (!program.isEmpty())
        return QString::fromLocal8Bit(program);

    QByteArray command = readProcFile(processDirectory + QLatin1String("/comm"));
    if (command.endsWith('\n'))
        command.chop(1);
    return QString::fromLocal8Bit(command);
}

QString processDirectory(quint32 id)
{
    return QLatin1String(ProcDirectory) + QLatin1Char('/') + QString::number(id);
}

// Two names of one program: links and other spellings of a path resolved.
bool isSameProgram(const QString &first, const QString &second)
{
    // A path that does not resolve has an empty canonical path. It is compared as it stands,
    // otherwise two unresolvable names would count as equal.
    const auto resolved = [](const QString &name) {
        const QString canonical = QFileInfo(name).canonicalFilePath();
        return canonical.isEmpty() ? name : canonical;
    };
    return first == second || resolved(first) == resolved(second);
}

bool waitUntilGone(pid_t pid, int msecs)
{
    // QDeadlineTimer takes -1 as forever, so negative times are raised to zero. The process is
    // checked before the deadline, so zero still gives one check.
    const QDeadlineTimer deadline(qMax(msecs, 0));
    while (!isProcessGone(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(KillPollInterval);
    }
    return true;
}

} // namespace

namespace Internal {

QList<VolumeInfo> volumesFromMountInfo(const QByteArray &mountInfo)
{
    QList<VolumeInfo> volumes;
    for (const Karvo::MountTableEntry &entry : Karvo::parseMountTable(mountInfo)) {
        VolumeInfo volume;
        volume.setMountPath(QString::fromLocal8Bit(entry.mountPoint));
        volume.setFileSystemType(QString::fromLocal8Bit(entry.fileSystemType));
        // The device numbers tell mounts apart that share a source name ("tmpfs").
        volume.setVolumeDescriptor(QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(entry.source),
            QString::fromLatin1(entry.deviceNumbers)));
        // f_blocks and f_bavail count units of f_frsize: 1000 blocks of 4096 bytes give 4096000.
        // The cast comes first so that the product is computed in 64 bits. When statvfs() fails,
        // the volume is listed all the same.
        struct statvfs stats;
        if (::statvfs(entry.mountPoint.constData(), &stats) == 0) {
            volume.setSize(quint64(stats.f_blocks) * stats.f_frsize);
            volume.setAvailableSize(quint64(stats.f_bavail) * stats.f_frsize);
        }

        // A later mount at the same path hides the earlier one.
        volumes.removeIf([&volume](const VolumeInfo &other) {
            return other.mountPath() == volume.mountPath();
        });
        volumes.append(volume);
    }
    return volumes;
}

QList<ProcessInfo> processesFromProcDirectory(const QString &procDirectory)
{
    QList<ProcessInfo> processes;
    const QStringList entries = QDir(procDirectory).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        bool isProcess = false;
        // Process directories are named by their number; entries such as "self" do not convert and
        // are skipped.
        const quint32 id = entry.toUInt(&isProcess);
        if (!isProcess)
            continue;
        const QString name = processName(procDirectory + QLatin1Char('/') + entry);
        if (!name.isEmpty())
            processes.append({ id, name });
    }
    return processes;
}

} // namespace Internal

quint64 installedMemory()
{
    struct sysinfo info;
    if (::sysinfo(&info) != 0)
        return 0;
    return quint64(info.totalram) * info.mem_unit;
}

QList<VolumeInfo> mountedVolumes()
{
    return Internal::volumesFromMountInfo(Karvo::readMountTable());
}

QList<ProcessInfo> runningProcesses()
{
    return Internal::processesFromProcDirectory(QLatin1String(ProcDirectory));
}

bool pathIsOnLocalDevice(const QString &path)
{
    Q_UNUSED(path)
    return true;
}

// A zombie has ended. Without a descriptor to read the state, the signal test
// alone decides.
bool isProcessGone(qint64 pid)
{
    // kill() takes zero and negative numbers as process groups, so they are turned away before the
    // call.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but may not be signalled, so ESRCH alone counts as gone.
    const auto signalGone = [pid] { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; };
    if (signalGone())
        return true;
    const QByteArray stat = readProcFile(processDirectory(quint32(pid)) + QLatin1String("/stat"));
    // The command name stands in parentheses and may contain a ")" itself, so the last one is
    // searched. In "42 (sh) Z 1" it is at index 6 and the state letter at 8.
    const int end = stat.lastIndexOf(')');
    return end < 0 ? signalGone() : stat.mid(end + 2, 1) == "Z";
}

std::optional<uid_t> processUser(quint32 id)
{
    const QByteArray status = readProcFile(processDirectory(id) + QLatin1String("/status"));
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // Real, effective, saved and file-system ids.
        bool ok = false;
        // Index 1 is the effective id: a line with the ids 1000 0 0 0 gives 0.
        const uint user = line.mid(4).simplified().split(' ').value(1).toUInt(&ok);
        if (ok)
            return uid_t(user);
    }
    return std::nullopt;
}

bool killProcess(const ProcessInfo &process, int msecs)
{
    // Id 0 and ids beyond pid_t would signal whole process groups.
    if (process.id == 0 || process.id > quint32(std::numeric_limits<pid_t>::max()))
        return false;
    const pid_t pid = pid_t(process.id);

    if (isProcessGone(pid))
        return true;
    // The id may have passed to another program since the list was taken.
    const QString running = processName(processDirectory(process.id));
    if (!isSameProgram(running, process.name)) {
        qCWarning(Karvo::lcInstallerInstallLog).noquote()
            << QStringLiteral("Process %1 is not stopped: it runs \"%2\", not \"%3\".")
                   .arg(QString::number(process.id), running, process.name);
        return false;
    }

    // SIGTERM lets the program shut down by itself. ESRCH means that it has just ended, which is
    // the wanted result; other failures, such as a missing permission, end the attempt.
    if (::kill(pid, SIGTERM) != 0)
        return errno == ESRCH;
    if (waitUntilGone(pid, msecs))
        return true;
    if (::kill(pid, SIGKILL) != 0 && errno == ESRCH)
        return true;
    // The kernel needs time to take a killed process down, so there is a second wait of up to 5000
    // ms on top of msecs.
    return waitUntilGone(pid, KillGracePeriod);
}

} // namespace ZvUpdater
