/*
 * Runs one command against a remote server and prints its results as lines for a calling program
 * to read. main takes a socket, a key, a command name and its operands, activates the RemoteClient
 * singleton and creates a RemoteFileEngineHandler, after which ordinary Qt file calls in the
 * command functions go through the server. The commands core-log, install-linked and
 * production-listing branch off earlier, because they bring up their own core or client. The exit
 * code is 0 or 1 after the command's result and 2 for unusable arguments; some commands return
 * true whatever their steps did, so there the lines carry the result.
 */
#include "embeddedconfig.h"

#include <archive/libarchivewrapper.h>
#include <common/adminrightsprovider.h>
#include <common/binarycontent.h>
#include <common/binaryformatenginehandler.h>
#include <common/confinement/confineddirectory.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <core/packagemanagercore.h>
#include <operations/elevatedexecuteoperation.h>
#include <operations/init.h>
#include <common/verbosewriteradminoutput.h>
#include <config/settings.h>
#include <remote/remoteclient.h>
#include <remote/qprocesswrapper.h>
#include <remote/qsettingswrapper.h>
#include <remote/remotefileenginehandler.h>
#include <updater/localpackagehub.h>
#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>
#include <updater/updateoperations.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QMutex>

#include <cstdio>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

// Flushes each line, since output to a pipe is buffered and some commands then wait on the
// standard input for an answer to what was printed.
void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Rights are held already: the client is active for the whole run.
class HeldRights : public Karvo::AdminRightsProvider
{
public:
    bool gainAdminRights() override { return true; }
    // Does nothing, so that the client main activated stays active for whatever follows.
    void dropAdminRights() override {}
};

// Unchanged Qt calls on a directory only the server may write.
bool files(const QString &dir)
{
    bool ok = true;
    // A failed step turns the result false but does not stop the later ones, so one run reports
    // them all.
    const auto check = [&ok](const char *step, bool passed) {
        print(QStringLiteral("%1 %2").arg(QLatin1String(step),
                                          passed ? QStringLiteral("ok") : QStringLiteral("failed")));
        ok = ok && passed;
    };
    // 3 MiB and 17 bytes, 3145745 in all, so that the data does not end on a round block boundary.
    QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // i * 7 alone repeats every 256 bytes; i / 4096 shifts the pattern by one per 4096 bytes. Byte
    // 0 is 0 and byte 4096 is 1, so neighbouring blocks that were swapped or sent twice show up in
    // the comparison.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 4096);
    QFile big(dir + QStringLiteral("/big"));
    check("write", big.open(QIODevice::WriteOnly) && big.write(data) == data.size());
    big.close();
    // A file opened locally would have a descriptor; -1 shows that the open went through an engine
    // without one.
    check("handle", big.open(QIODevice::ReadOnly) && big.handle() == -1);
    check("read", big.readAll() == data);
    big.close();

    QFile fresh(dir + QStringLiteral("/fresh"));
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    check("new-only", fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly));
    fresh.close();
    // Passes when the open fails: the file exists since the step before, and NewOnly must not open
    // it again.
    check("new-only-again", !fresh.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly));
    check("mkdir", QDir(dir).mkdir(QStringLiteral("private"), ownerOnly | QFile::ExeOwner));

    // A name without a folder depends on the current directory, which client and server each have
    // for themselves.
    QFile relative(QStringLiteral("relative"));
    check("relative", relative.open(QIODevice::WriteOnly));
    relative.close();

    QFile missing(dir + QStringLiteral("/missing"));
    // Passes when the open fails; the error text goes on a line of its own and does not count
    // towards the result.
    check("missing", !missing.open(QIODevice::ReadOnly));
    print(QStringLiteral("missing-error %1").arg(missing.errorString()));

    // Everything with hidden entries, then folders alone, then files filtered by a name pattern.
    // Sorting by name keeps the printed order stable.
    const QList<std::pair<QDir::Filters, QStringList>> listings {
        { QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, {} },
        { QDir::Dirs | QDir::NoDotAndDotDot, {} },
        { QDir::Files | QDir::Hidden, { QStringLiteral("*.txt") } },
    };
    for (qsizetype i = 0; i < listings.size(); ++i) {
        print(QStringLiteral("list%1 %2").arg(i).arg(QDir(dir).entryList(listings.at(i).second,
            listings.at(i).first, QDir::Name).join(QLatin1Char(','))));
    }
    return ok;
}

// Unchanged Qt calls that would write, or give a mode, below pub/ in the
// installation dir, a folder every user can change: each says whether the
// server did it.
bool confined(const QString &dir)
{
    // Set through a static call, so it outlasts this function unless reset; the steps up to the
    // reset run without an early return.
    Karvo::ConfinedDirectory::setInstallationDirectory(dir);
    const QString pub = dir + QStringLiteral("/pub/");
    // A refusal is an answer and not a failure here: nothing is summed up, and the function
    // returns true in either case.
    const auto report = [](const char *step, bool done, const QString &reason) {
        print(QStringLiteral("%1 %2").arg(QLatin1String(step),
                                          done ? QStringLiteral("ok") : QStringLiteral("refused: ") + reason));
    };
    const auto write = [&](const char *step, const QString &name, QIODevice::OpenMode mode) {
        QFile file(pub + name);
        const bool opened = file.open(mode);
        // The text is 14 bytes long. QFile buffers small writes, so write() alone may report 14
        // before anything has left the client; flush() makes the server answer.
        report(step, opened && file.write("root-appended\n") == 14 && file.flush(), file.errorString());
    };
    // Asks for mode 0666, reading and writing for everyone.
    const auto chmod = [&](const char *step, const QString &name) {
        QFile file(pub + name);
        report(step, file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                         | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
               file.errorString());
    };
    write("append-second-name", QStringLiteral("hard.txt"), QIODevice::Append);
    // WriteOnly by itself truncates in Qt, while Append above and ReadWrite below keep the content
    // that is there.
    write("truncate-second-name", QStringLiteral("hard.txt"), QIODevice::WriteOnly);
    write("write-link", QStringLiteral("link.txt"), QIODevice::WriteOnly);
    write("append-theirs", QStringLiteral("theirs.txt"), QIODevice::Append);
    write("write-through-their-link", QStringLiteral("box/secret.txt"), QIODevice::ReadWrite);
    chmod("mode-second-name", QStringLiteral("hard.txt"));
    chmod("mode-through-their-link", QStringLiteral("box/secret.txt"));
    QFile through(pub + QStringLiteral("box/secret.txt"));
    report("remove-through-their-link", through.remove(), through.errorString());
    // QDir gives no error text, so a refusal of the folder steps prints no reason.
    report("mkdir-through-their-link", QDir().mkdir(pub + QStringLiteral("box/made")), QString());
    report("rmdir-through-their-link", QDir().rmdir(pub + QStringLiteral("box/empty")), QString());
    QFile own(pub + QStringLiteral("own.txt"));
    // The order matters: QFile takes on the new name when a rename succeeds, so the copy and link
    // below would then start from box/moved.txt, and own.txt would be missing for the steps after
    // them.
    report("rename-through-their-link", own.rename(pub + QStringLiteral("box/moved.txt")), own.errorString());
    report("copy-through-their-link", own.copy(pub + QStringLiteral("box/copied.txt")), own.errorString());
    report("link-through-their-link", own.link(pub + QStringLiteral("box/linked")), own.errorString());
    // The remaining steps name entries directly in pub/, without box/ in between.
    write("append-own", QStringLiteral("own.txt"), QIODevice::Append);
    chmod("mode-own", QStringLiteral("own.txt"));
    report("mkdir-own", QDir().mkdir(pub + QStringLiteral("made")), QString());
    Karvo::ConfinedDirectory::setInstallationDirectory(QString());
    return true;
}

// Unchanged Qt calls on the installation's folder itself while the client
// names it as its installation: the folder made, given a mode and removed,
// each with whether the server did it, and the folder's owner and mode after
// it ("gone" when there is none).
bool installationFolder(const QString &dir)
{
    Karvo::ConfinedDirectory::setInstallationDirectory(dir);
    const auto report = [&dir](const char *step, bool done) {
        // lstat is called by this process itself, not through Qt's file engines, so the line shows
        // what is on disk beside what the call reported. It does not follow a link at dir.
        struct stat status {};
        // Masking with 07777 drops the file type and keeps the mode bits, printed in octal: 040750
        // becomes 750, and a folder of user 0 reads "0:750".
        const QString found = ::lstat(QFile::encodeName(dir).constData(), &status) == 0
            ? QStringLiteral("%1:%2").arg(status.st_uid).arg(status.st_mode & 07777, 0, 8) : QStringLiteral("gone");
        print(QStringLiteral("%1 %2 %3").arg(QLatin1String(step), done ? QStringLiteral("ok") : QStringLiteral("failed"),
                                             found));
    };
    report("mkdir", QDir().mkdir(dir));
    // The flags add up to 0750: all for the owner, reading and entering for the group.
    report("mode", QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadGroup | QFile::ExeGroup));
    report("rmdir", QDir().rmdir(dir));
    Karvo::ConfinedDirectory::setInstallationDirectory(QString());
    return true;
}

// Files written beside their target and renamed over it, and a backup name.
bool commit(const QString &dir)
{
    bool ok = true;
    // Without the last argument no permissions are requested, which leaves the mode to
    // writeAndCommit.
    const auto write = [&ok](const char *step, const QString &fileName, const QByteArray &data,
                             std::optional<QFileDevice::Permissions> permissions = std::nullopt) {
        QString reason;
        const bool written = Karvo::writeAndCommit(fileName, data, &reason, permissions)
            == Karvo::CommitResult::Committed;
        print(QStringLiteral("%1 %2").arg(QLatin1String(step),
                                          written ? QStringLiteral("ok") : QStringLiteral("failed: ") + reason));
        // The later writes still run after a failed one, but the command as a whole then ends with
        // 1.
        ok = ok && written;
    };
    write("new", dir + QStringLiteral("/new.txt"), "new");
    write("replace", dir + QStringLiteral("/kept.txt"), "replaced");
    // Requests mode 0600, so that the content is for the owner alone.
    write("private", dir + QStringLiteral("/private.txt"), "secret",
          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    write("link", dir + QStringLiteral("/link"), "through the link");
    write("missing", dir + QStringLiteral("/missing/file.txt"), "none");

    // Prints the name chosen for a backup of kept.txt; nothing here writes to it.
    const QString backup = ZvUpdater::backupFileName(dir + QStringLiteral("/kept.txt"));
    print(QStringLiteral("backup %1").arg(backup));

    ZvUpdater::LocalPackageHub hub;
    hub.setFileName(dir + QStringLiteral("/components.xml"));
    hub.setApplicationName(QStringLiteral("Product"));
    hub.addPackage(QStringLiteral("org.product"), QStringLiteral("1.0"), QStringLiteral("Product"),
        {}, QString(), 0, {}, {}, false, false, 0, QString(), false, false, QString());
    // Counts towards the result like the writes above, although it goes through the hub's own way
    // of saving.
    const bool components = hub.writeToDisk();
    print(components ? QStringLiteral("components ok") : QStringLiteral("components failed"));
    return ok && components;
}

// One operation with rights: backup and perform, then its undo once a line
// "undo" arrives on the standard input.
bool operation(const QString &name, const QStringList &arguments)
{
    const std::unique_ptr<ZvUpdater::UpdateOperation> operation(
        ZvUpdater::UpdateOperationFactory::instance().create(name, nullptr));
    // An unknown name ends the command without a line, so the exit code is all the caller gets.
    if (!operation)
        return false;
    operation->setArguments(arguments);
    operation->backup();
    // An error left by backup() keeps perform from running, and its text is then printed as the
    // failure.
    const bool performed = operation->errorString().isEmpty() && operation->performOperation();
    print(performed ? QStringLiteral("performed ok") : QStringLiteral("performed failed: ") + operation->errorString());
    char line[16] = {};
    // After a failed perform the input is not read at all. fgets keeps the newline, hence the
    // comparison with "undo\n"; any other line, or the end of the input, returns false and leaves
    // the performed step in place.
    if (!performed || !std::fgets(line, sizeof line, stdin) || qstrcmp(line, "undo\n") != 0)
        return false;
    const bool undone = operation->undoOperation();
    print(undone ? QStringLiteral("undone ok") : QStringLiteral("undone failed: ") + operation->errorString());
    return undone;
}

// A program run by "Execute" with rights, canceled once its first output
// has arrived: that output, the operation's error and the time the cancel
// took.
bool execute(const QString &program)
{
    const std::unique_ptr<ZvUpdater::UpdateOperation> created(
        ZvUpdater::UpdateOperationFactory::instance().create(QStringLiteral("Execute"), nullptr));
    auto *operation = dynamic_cast<Karvo::ElevatedExecuteOperation *>(created.get());
    // The shell prints its user id and is then replaced by the program, so the cancel meets the
    // program itself and not a shell waiting for it. The path arrives as $0 instead of inside the
    // script, so it needs no quoting.
    operation->setArguments({ QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              QStringLiteral("id -u; exec \"$0\" 600"), program });
    QString output;
    QElapsedTimer sinceOutput;
    QObject::connect(operation, &Karvo::ElevatedExecuteOperation::outputTextChanged, operation,
        [&](const QString &text) {
            output += text;
            // Output may come in several pieces; the timer is valid from the first on, so the
            // cancel is queued once.
            if (sinceOutput.isValid())
                return;
            sinceOutput.start();
            // Queued, so that the cancel runs from the event loop after this handler has returned
            // and not in the middle of the operation's own signal.
            QMetaObject::invokeMethod(operation, &Karvo::ElevatedExecuteOperation::cancelOperation,
                                      Qt::QueuedConnection);
        });
    const bool performed = operation->performOperation();
    print(QStringLiteral("output %1").arg(output.trimmed()));
    print(QStringLiteral("error %1").arg(operation->errorString()));
    // The time from the first output to the return of performOperation(), or -1 when there was no
    // output and so no cancel.
    print(QStringLiteral("canceled within %1 ms").arg(sinceOutput.isValid() ? sinceOutput.elapsed() : -1));
    // Reversed on purpose: a canceled program has to make the operation fail.
    return !performed;
}

bool extract(const QString &archivePath, const QString &target)
{
    Karvo::LibArchiveWrapper archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly)) {
        print(QStringLiteral("error %1").arg(archive.errorString()));
        return false;
    }
    // Each signal overwrites the value, so the line shows the last count reported, or 0 if there
    // was none.
    quint64 completed = 0;
    QObject::connect(&archive, &Karvo::AbstractArchive::completedChanged,
                     [&completed](quint64 count) { completed = count; });
    const bool extracted = archive.extract(target);
    print(QStringLiteral("completed %1").arg(completed));
    print(extracted ? QStringLiteral("ok") : QStringLiteral("error %1").arg(archive.errorString()));
    return extracted;
}

// An archive and the paths it is made of, named relative to the current
// directory.
bool relativeNames(const QString &archivePath, const QString &target, const QString &created,
                   const QString &source)
{
    Karvo::LibArchiveWrapper archive(archivePath);
    // The names are handed on as they came, without being made absolute. extract() is skipped when
    // the archive does not open.
    const bool extracted = archive.open(QIODevice::ReadOnly) && archive.extract(target);
    print(extracted ? QStringLiteral("extract ok") : QStringLiteral("extract failed: ") + archive.errorString());
    Karvo::LibArchiveWrapper creation(created);
    // Runs even if the extraction failed, so both lines are printed in each case.
    const bool made = creation.create({ source });
    print(made ? QStringLiteral("create ok") : QStringLiteral("create failed: ") + creation.errorString());
    return extracted && made;
}

bool writeLog(const QString &fileName)
{
    // The writer gets a provider that says yes without touching the client, because main has made
    // the connection already.
    HeldRights rights;
    Karvo::VerboseWriterAdminOutput output(&rights);
    // 22 bytes a line, 50000 times: 1100000 bytes in one write.
    const QByteArray log = QByteArray("installation log line\n").repeated(50000);
    const bool written = output.write(fileName, QIODevice::WriteOnly | QIODevice::Text, log);
    print(written ? QStringLiteral("ok") : QStringLiteral("failed"));
    return written;
}

// A core that cannot write its installation log into its target directory
// writes it through the server when it ends, connecting for that alone.
bool writeCoreLog(const QString &socketPath, const QString &key, const QString &targetDir)
{
    // Checked before a core is made, and declared outside the block below so that it outlives the
    // core.
    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    if (!config.isValid()) {
        print(config.errorString());
        return false;
    }
    {
        // The core ends with this inner block, and its log is written then. "ended" is printed
        // after that, so a caller who reads it can look at the log.
        const Karvo::PackageManagerCore core(Karvo::BinaryContent::InstallerMarker, {}, QString(), socketPath,
            key, Karvo::Protocol::DebugMode, { { QStringLiteral("TargetDir"), targetDir } }, false);
        qCWarning(Karvo::lcInstallerInstallLog) << "probe line";
    }
    print(QStringLiteral("ended"));
    return true;
}

// Installs "b" from the repository with the server's rights, count times
// from the run numbered first on, each run into parent/run<number> with the
// metadata cache in scratch/cache<number>: for each its messages, which go
// nowhere else, one line each after "> ", then "installed", the run's
// number and 1 when it installed.
bool installLinked(const QString &socketPath, const QString &key, const QStringList &arguments)
{
    const KarvoTest::EmbeddedConfig config(KarvoTest::installerConfig());
    // The five are the repository, the parent folder, the scratch folder, the first run number and
    // the count of runs.
    if (!config.isValid() || arguments.size() != 5) {
        print(config.errorString());
        return false;
    }
    // Both are static because a handler passed as a plain function pointer cannot capture locals.
    // The mutex is needed as messages may come from more than one thread.
    static QMutex mutex;
    static QStringList messages;
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
        const QMutexLocker locker(&mutex);
        messages.append(message);
    });
    QLoggingCategory::setFilterRules(QStringLiteral("qvr.installer.*=true"));
    const int first = arguments.at(3).toInt();
    // With 3 as the first number and 2 as the count, the runs are 3 and 4, into run3 and run4 with
    // cache3 and cache4. A count that is not a number reads as 0 and gives no run.
    for (int run = first; run < first + arguments.at(4).toInt(); ++run) {
        bool installed = false;
        {
            // The core lives in an inner block so that the messages of its destruction are still
            // collected for this run.
            Karvo::PackageManagerCore core(Karvo::BinaryContent::InstallerMarker, {}, QString(), socketPath,
                key, Karvo::Protocol::DebugMode,
                { { QStringLiteral("TargetDir"), QStringLiteral("%1/run%2").arg(arguments.at(1)).arg(run) } },
                false);
            core.settings().setLocalCachePath(QStringLiteral("%1/cache%2").arg(arguments.at(2)).arg(run));
            core.setTemporaryRepositories({ arguments.at(0) }, true);
            // Nobody is there to answer questions, so licenses and confirmations are accepted
            // beforehand.
            core.setAutoAcceptLicenses();
            core.setAutoConfirmCommand();
            core.disableWriteMaintenanceTool();
            installed = core.installSelectedComponentsSilently({ QStringLiteral("b") })
                == Karvo::PackageManagerCore::Success;
        }
        // The next run downloads its archives anew.
        Karvo::BinaryFormatEngineHandler::instance()->clear();
        // Held until the end of the pass. Nothing below may log through Qt meanwhile: the handler
        // would wait for this same mutex, which is not recursive. print() uses printf and is no
        // such case.
        const QMutexLocker locker(&mutex);
        // Line breaks within a message become blanks, so that one message stays one line for the
        // reader.
        for (const QString &message : std::as_const(messages))
            print(QLatin1String("> ") + QString(message).replace(QLatin1Char('\n'), QLatin1Char(' ')));
        messages.clear();
        print(QStringLiteral("installed %1 %2").arg(run).arg(int(installed)));
    }
    // True even when a run did not install; the caller has to read the "installed" lines.
    return true;
}

bool copyTree(const QString &source, const QString &target)
{
    // The copy reports failure by throwing; the exception is turned into a printed line and an
    // exit code here.
    try {
        Karvo::copyDirectoryContents(source, target);
    } catch (const Karvo::Error &error) {
        print(QStringLiteral("error %1").arg(error.message()));
        return false;
    }
    print(QStringLiteral("ok"));
    return true;
}

// A program run through the server: its user and its exit code.
bool runProcess()
{
    Karvo::QProcessWrapper process;
    // Exit code 3 differs from the 0 of an ordinary end, so the caller can see that the real code
    // was passed back.
    process.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("id -u; exit 3") });
    // Waits up to 30 seconds. Only this wait decides the result; user and exit code are printed
    // for the caller to judge.
    const bool finished = process.waitForFinished(30000);
    print(QStringLiteral("user %1").arg(QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed()));
    print(QStringLiteral("exit %1").arg(process.exitCode()));
    return finished;
}

// With hold, the store lives on until a line "go" arrives on the standard
// input.
bool writeSettings(const QString &fileName, bool hold)
{
    Karvo::QSettingsWrapper settings(fileName, QSettings::IniFormat);
    settings.setValue(QStringLiteral("key"), QStringLiteral("value"));
    // QSettings may put off writing, so the sync comes before status() is asked; otherwise the
    // status could predate the write.
    settings.sync();
    const bool written = settings.status() == QSettings::NoError;
    print(written ? QStringLiteral("ok") : QStringLiteral("failed"));
    char line[16] = {};
    // Reads the input only after a successful write and with hold set. settings is a local, so it
    // stays alive during that wait.
    return written && (!hold || (std::fgets(line, sizeof line, stdin) && qstrcmp(line, "go\n") == 0));
}

// A client started as the installer is, whose server the launcher obtains:
// lists a folder of many entries while rights are held, writes a file beside
// them and asks for the rights once more.
bool productionListing(const QString &key, const QString &launcher, const QString &dir)
{
    Karvo::RemoteClient &client = Karvo::RemoteClient::instance();
    client.init(QStringLiteral("s"), key, Karvo::Protocol::ProductionMode, Karvo::Protocol::PlainUser);
    // The launcher has to be known before setActive(), which is the call that needs a server.
    client.setServerProgram(launcher);
    client.setActive(true);
    if (!client.isActive()) {
        print(QStringLiteral("inactive"));
        return false;
    }
    // Made only once the client is active, and in place for the listing and the write that follow.
    const Karvo::RemoteFileEngineHandler handler;
    {
        // The list is confined to its own block, so its entries are released before the client is
        // asked for its state.
        const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files);
        print(QStringLiteral("listed %1").arg(entries.size()));
    }
    // Tells whether the connection is still there after the listing.
    print(client.isActive() ? QStringLiteral("active") : QStringLiteral("inactive"));
    QFile after(dir + QStringLiteral("/after"));
    const bool written = after.open(QIODevice::WriteOnly);
    print(written ? QStringLiteral("written") : QStringLiteral("not written: ") + after.errorString());
    after.close();
    // Giving up the rights first makes the next call a real second request.
    client.setActive(false);
    client.setActive(true);
    print(client.isActive() ? QStringLiteral("active again") : QStringLiteral("inactive again"));
    // The write alone decides the result; the state after the second request is only printed.
    return written;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Every operation registered; messages stay on the standard error.
    Karvo::init();
    const QStringList arguments = app.arguments();
    // The program name, socket, key, command and one operand make five. So at(4) is in range
    // below, and a command such as "process", which uses no operand, still has to be given one.
    if (arguments.size() < 5)
        return 2;
    // The log collects the messages only through the library's handler.
    if (arguments.at(3) == QLatin1String("core-log"))
        return writeCoreLog(arguments.at(1), arguments.at(2), arguments.at(4)) ? 0 : 1;
    if (arguments.at(3) == QLatin1String("install-linked"))
        return installLinked(arguments.at(1), arguments.at(2), arguments.mid(4)) ? 0 : 1;
    // Puts Qt's default handler back. It has to come after the two commands above, which return
    // before reaching it.
    qInstallMessageHandler(nullptr);
    // With another number of arguments this is passed over: the common connection is tried, no
    // command matches and the program ends with 2, or with 1 if the client stays inactive.
    if (arguments.at(3) == QLatin1String("production-listing") && arguments.size() == 6) {
        const bool listed = productionListing(arguments.at(2), arguments.at(4), arguments.at(5));
        Karvo::RemoteClient::destroy();
        return listed ? 0 : 1;
    }

    Karvo::RemoteClient &client = Karvo::RemoteClient::instance();
    // Unlike production-listing, this uses the socket given by the caller and names no server
    // program.
    client.init(arguments.at(1), arguments.at(2), Karvo::Protocol::DebugMode,
                Karvo::Protocol::Elevated);
    client.setActive(true);
    if (!client.isActive()) {
        print(QStringLiteral("inactive"));
        return 1;
    }
    const Karvo::RemoteFileEngineHandler handler;

    const QString command = arguments.at(3);
    bool ok = false;
    // Commands that need an exact number of operands test it in the condition, so a wrong number
    // falls through to the final return of 2. Optional ones are read leniently: value(5) is empty
    // when absent, so "settings" does not hold, and mid(5) then gives "operation" an empty list.
    if (command == QLatin1String("files"))
        ok = files(arguments.at(4));
    else if (command == QLatin1String("extract") && arguments.size() == 6)
        ok = extract(arguments.at(4), arguments.at(5));
    else if (command == QLatin1String("relative-names") && arguments.size() == 8)
        ok = relativeNames(arguments.at(4), arguments.at(5), arguments.at(6), arguments.at(7));
    else if (command == QLatin1String("log"))
        ok = writeLog(arguments.at(4));
    else if (command == QLatin1String("process"))
        ok = runProcess();
    else if (command == QLatin1String("commit"))
        ok = commit(arguments.at(4));
    else if (command == QLatin1String("operation"))
        ok = operation(arguments.at(4), arguments.mid(5));
    else if (command == QLatin1String("execute"))
        ok = execute(arguments.at(4));
    else if (command == QLatin1String("settings"))
        ok = writeSettings(arguments.at(4), arguments.value(5) == QLatin1String("hold"));
    else if (command == QLatin1String("confined"))
        ok = confined(arguments.at(4));
    else if (command == QLatin1String("installation-folder"))
        ok = installationFolder(arguments.at(4));
    else if (command == QLatin1String("copy-tree") && arguments.size() == 6)
        ok = copyTree(arguments.at(4), arguments.at(5));
    else
        return 2;
    // Ends the client explicitly, while the application object still exists.
    Karvo::RemoteClient::destroy();
    return ok ? 0 : 1;
}
