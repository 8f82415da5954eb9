/*
 * Prepares repositories and installers for tests, runs them as child processes and sorts through
 * what they leave behind. The writing functions produce a component's archive with its checksum,
 * the XML that describes it and an installer binary. A run begins with startInstall or startTool,
 * which both give the process its own folders through prepareRun, and ends with finishRun, which
 * collects the output. That text can then be reduced to its telling lines, and the installed
 * folder listed without the tool's own files.
 */
#include "archiveinstaller.h"

#include "fixturefiles.h"

#include <tools/kitforge.h>

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace KarvoTest {

QString writeArchiveComponent(const QString &repository, const QString &name,
                              const QList<FixtureEntry> &entries)
{
    // The file name joins the version and the archive name that archivePackageUpdate announces,
    // "1.0" and "data.tar.gz"; the two functions must be changed together.
    const QString archive = repository + QLatin1Char('/') + name + QLatin1String("/1.0data.tar.gz");
    QDir().mkpath(QFileInfo(archive).path());
    const QString error = writeFixtureArchive(archive, entries);
    if (!error.isEmpty())
        return error;
    // The checksum covers the compressed file as it lies on disk, so the archive has to be
    // finished first.
    const QByteArray sha1 = QCryptographicHash::hash(readFile(archive),
                                                     QCryptographicHash::Sha1).toHex();
    if (!writeFile(archive + QLatin1String(".sha1"), sha1))
        return QLatin1String("Cannot write the checksum of ") + archive;
    return QString();
}

// Both arguments go into the XML as they are and must already be valid there. Without dependencies
// the element is left out rather than written empty.
QByteArray archivePackageUpdate(const QByteArray &name, const QByteArray &dependencies)
{
    return "<PackageUpdate><Name>" + name + "</Name><Version>1.0</Version>"
        "<ReleaseDate>2024-01-01</ReleaseDate>"
        + (dependencies.isEmpty() ? QByteArray() : "<Dependencies>" + dependencies + "</Dependencies>")
        + "<DownloadableArchives>data.tar.gz</DownloadableArchives></PackageUpdate>";
}

// Only the arguments are escaped, "a<b" becoming "a&lt;b"; the name must need no escaping. The
// arguments keep their order.
QByteArray operationXml(const QString &name, const QStringList &arguments)
{
    QByteArray xml = "<Operation name=\"" + name.toUtf8() + "\">";
    for (const QString &argument : arguments)
        xml += "<Argument>" + argument.toHtmlEscaped().toUtf8() + "</Argument>";
    return xml + "</Operation>";
}

// The installer's path is stored only on success; on failure *installer keeps its old value.
bool writeOnlineInstaller(const QString &dir, QString *installer)
{
    const QString stripped = dir + QStringLiteral("/tolvane");
    QProcess objcopy;
    // objcopy writes a copy without debug information, so the built binary stays unchanged and the
    // installer made from the copy is smaller.
    objcopy.start(QStringLiteral("objcopy"), { QStringLiteral("--strip-debug"),
        QStringLiteral(TOLVANE_BINARY_DIR "/src/tolvane"), stripped });
    if (!objcopy.waitForFinished(120000) || objcopy.exitCode() != 0)
        return false;
    const QString config = dir + QStringLiteral("/config/config.xml");
    if (!writeFile(config, "<?xml version=\"1.0\"?>\n<Installer><Name>Linked</Name>"
            "<Version>1.0.0</Version><TargetDir>@HomeDir@/Linked</TargetDir>"
            "<MaintenanceToolName>linkedtool</MaintenanceToolName></Installer>\n")) {
        return false;
    }
    // The package folder stays empty: the component to install comes from the repository that
    // startInstall passes on the command line.
    QDir().mkpath(dir + QStringLiteral("/packages"));
    KarvoTools::KitforgeArgs args;
    args.configFile = config;
    args.templateFile = stripped;
    args.target = dir + QStringLiteral("/installer");
    args.packageDirectories = { dir + QStringLiteral("/packages") };
    args.onlineOnly = true;
    QString message;
    if (KarvoTools::createBinary(args, message) != 0) {
        qWarning().noquote() << message;
        return false;
    }
    *installer = args.target;
    return true;
}

// Mode 0755 lets users other than the owner enter root, which a temporary folder with mode 0700
// would not, and run the installer. The steps depend on their order, as *installer has its value
// only after writeOnlineInstaller; the first failure skips the rest.
bool writeSharedInstaller(const QString &root, QString *installer)
{
    const QString dir = root + QStringLiteral("/installer");
    return !root.isEmpty() && ::chmod(QFile::encodeName(root).constData(), 0755) == 0 && QDir().mkpath(dir)
        && writeOnlineInstaller(dir, installer) && ::chmod(QFile::encodeName(*installer).constData(), 0755) == 0;
}

// Home, temporary and XDG folders below home for the process, and its
// output merged.
static void prepareRun(QProcess *process, const QString &home)
{
    // The folder must exist before its owner is read. The folders made below it are handed to that
    // owner, so a run as another user can write to them when the test itself runs as root.
    QDir().mkpath(home);
    struct stat owner {};
    ::stat(QFile::encodeName(home).constData(), &owner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "HOME", "TMPDIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                              "XDG_DATA_HOME" }) {
        // Each folder is named after its variable: for a home of /t/h, HOME is /t/h/HOME and
        // TMPDIR is /t/h/TMPDIR.
        const QString path = home + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        ::chown(QFile::encodeName(path).constData(), owner.st_uid, owner.st_gid);
        environment.insert(QLatin1String(name), path);
    }
    // The process must not pick up the runtime folder of the session the tests run in.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(home);
    process->setProcessChannelMode(QProcess::MergedChannels);
}

void startInstall(QProcess *process, const QString &installer, const QString &home,
                  const QString &target, const QString &repository, const QString &component,
                  const QStringList &command)
{
    prepareRun(process, home);
    // The options give the answers in advance, since nobody is there to be asked.
    const QStringList arguments { installer, QStringLiteral("--root"), target,
        QStringLiteral("--accept-licenses"), QStringLiteral("--confirm-command"),
        QStringLiteral("--auto-answer"), QStringLiteral("OverwriteTargetDirectory=Yes"),
        QStringLiteral("--set-temp-repository"), QUrl::fromLocalFile(repository).toString(),
        QStringLiteral("install"), component };
    // A command, if given, becomes the program and gets the installer as an argument; with an
    // empty one the installer itself is the program.
    const QStringList all = command + arguments;
    process->start(all.first(), all.mid(1));
    // With its input closed, a process that reads an answer meets the end of input instead of
    // waiting.
    process->closeWriteChannel();
}

void startTool(QProcess *process, const QString &tool, const QString &home, const QStringList &arguments,
               const QProcessEnvironment &extra)
{
    prepareRun(process, home);
    // This has to follow prepareRun, which sets the whole environment. The extra values come last
    // and so win over its folders.
    QProcessEnvironment environment = process->processEnvironment();
    environment.insert(extra);
    process->setProcessEnvironment(environment);
    process->start(tool, arguments);
    process->closeWriteChannel();
}

int finishRun(QProcess *process, int msecs, QString *output)
{
    const bool finished = process->waitForFinished(msecs);
    // After a timeout the process is killed and waited for, so it does not outlive the call and
    // its output is complete up to that point.
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished();
    }
    *output = QString::fromLocal8Bit(process->readAll());
    // -1 stands for a timeout, a crash or a process that never started; the output is handed over
    // in these cases too.
    return finished && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

// "rror" finds both "Error" and "error". Only the last 900 characters are kept, so the first line
// may be cut.
QByteArray failureLines(const QString &output)
{
    static const QRegularExpression telling(
        QStringLiteral("rror|[Ff]ailed|Cannot|[Aa]borted|refused|left in place"));
    return output.split(QLatin1Char('\n')).filter(telling).join(QLatin1Char('\n')).right(900).toLocal8Bit();
}

// The names are relative to the installation folder, so tool must be a bare name for
// productEntries to recognise these files.
QStringList toolOwnFiles(const QString &tool)
{
    return { tool, tool + QStringLiteral(".dat"), tool + QStringLiteral(".ini"), QStringLiteral("network.xml"),
             QStringLiteral("components.xml"), QStringLiteral("InstallationLog.txt") };
}

// Whole relative paths are compared, so only files at the top are left out: "network.xml" is
// skipped, "sub/network.xml" is listed. Folders are entries of their own.
QStringList productEntries(const QString &folder, const QString &tool)
{
    const QStringList own = toolOwnFiles(tool);
    QStringList entries;
    // Hidden and System bring in dot files, FIFOs and broken links, which would otherwise go
    // unnoticed. Links to folders are listed but not followed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(folder).relativeFilePath(it.next());
        if (!own.contains(relative))
            entries.append(relative);
    }
    // The iterator promises no order, so sorting makes the list comparable.
    entries.sort();
    return entries;
}

// Unlike failureLines this returns each matching line whole and without a length limit. The
// patterns differ as well: "refused" and "aborted" alone do not match here.
QStringList warningLines(const QString &output)
{
    static const QRegularExpression warning(QStringLiteral(
        "[Ww]arning|rror|[Ff]ailed|Cannot|stays|is left|left in place|has changed since|is not the"));
    return output.split(QLatin1Char('\n')).filter(warning);
}

} // namespace KarvoTest
