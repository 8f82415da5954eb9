#include "commandlineinterface.h"
#include "commandlineparser.h"
#include "sdkapp.h"
#include "signalinterrupter.h"
#include "tolvane.h"

#include <archive/libarchivearchive.h>
#include <common/creationtime.h>
#include <common/errors.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <common/standardoutput.h>
#include <common/version.h>
#include <remote/protocol.h>
#include <remote/remoteserver.h>
#include <updater/selfrestarter.h>

#include "sourcerevision.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>
#include <iostream>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString scStartServer = QStringLiteral("start-server");

void printLine(std::ostream &stream, const QString &text)
{
    stream << text.toLocal8Bit().constData() << std::endl;
}

// Descriptors 0, 1 and 2 that the caller closed are opened on /dev/null
// before the run opens anything, so that no file or pipe of the run takes
// their number: a question then ends as at the end of its input, and no
// output goes into a file of the run. A closed standard output still fails
// every write to it.
void openClosedStandardDescriptors()
{
    for (const int descriptor : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO }) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: the closed one, as those below it are open.
        const int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor)
            close(opened);
        if (descriptor == STDOUT_FILENO)
            Karvo::StandardOutput::setClosed();
    }
}

void raiseOpenFilesLimit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 10240);
    setrlimit(RLIMIT_NOFILE, &limit);
}

void printVersion()
{
    printLine(std::cout, QStringLiteral("QVR Version: %1, built with Qt %2.")
        .arg(Karvo::scFrameworkVersion, QLatin1String(QT_VERSION_STR)));
    printLine(std::cout, QStringLiteral("Build date: ") + QLatin1String(__DATE__));
    printLine(std::cout, QStringLiteral("Ozterra SHA1: ") + QLatin1String(TOLVANE_SOURCE_REVISION));
}

void printCreationTime()
{
    const QString text = QString::fromLatin1(Karvo::creationTimeField());
    if (QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd - HH:mm:ss")).isValid())
        printLine(std::cout, QStringLiteral("Installer creation time: ") + text);
}

// The last error of the command line, empty when there is none.
QString commandLineError(const CommandLineParser &parser)
{
    QString error;
    const QList<QStringList> exclusiveGroups = {
        { QStringLiteral("start-updater"), QStringLiteral("start-package-manager"),
          QStringLiteral("start-uninstaller"), QStringLiteral("updater") },
        { QStringLiteral("system-proxy"), QStringLiteral("no-proxy") },
        { QStringLiteral("accept-messages"), QStringLiteral("reject-messages"),
          QStringLiteral("default-answer") },
        { scStartServer, QStringLiteral("start-client") }
    };
    for (const QStringList &group : exclusiveGroups) {
        const QStringList clash = Karvo::checkMutualOptions(parser.parser(), group);
        if (!clash.isEmpty()) {
            error = QStringLiteral("The following options are mutually exclusive: %1.")
                .arg(clash.join(QLatin1String(", ")));
            break;
        }
    }

    const QStringList positional = parser.parser().positionalArguments();
    QSet<QString> commands(positional.cbegin(), positional.cend());
    commands.intersect(QSet<QString>(CommandLineOptions::scCommandLineInterfaceOptions.cbegin(),
        CommandLineOptions::scCommandLineInterfaceOptions.cend()));
    if (commands.size() > 1) {
        error = QStringLiteral("%1 commands provided, only one can be used at a time.")
            .arg(commands.size());
    } else if (commands.size() == 1 && positional.indexOf(*commands.cbegin()) != 0) {
        error = QStringLiteral("Found command but it is not given as the first positional argument. \"%1\" given.")
            .arg(positional.constFirst());
    }
    return error;
}

// A run whose output could not be written fails, as the command-line tools
// of the system do; output dropped at a closed pipe is no failure.
int withOutputChecked(int result)
{
    const QString outputError = Karvo::StandardOutput::error();
    if (outputError.isEmpty())
        return result;
    printLine(std::cerr, QStringLiteral("Cannot write to standard output: %1.").arg(outputError));
    return result == EXIT_SUCCESS ? EXIT_FAILURE : result;
}

// Removes a file that a self-update left behind, trying once a second.
void removeLeftover(const QString &option, const QString &path)
{
    if (path.isEmpty()) {
        printLine(std::cout, QStringLiteral("Invalid value for option ") + option);
        return;
    }
    const QDeadlineTimer deadline(120000, Qt::CoarseTimer);
    while (QFile::exists(path) && !deadline.hasExpired()) {
        if (QFile::remove(path))
            printLine(std::cout, QStringLiteral("Removed leftover file: %1 after update.").arg(path));
        QThread::sleep(1);
    }
}

// A DEBUG server needs no key and never stops on its own: it is refused to a
// set-uid or root process. A PRODUCTION server needs its socket and a key of
// its own.
int runServer(const CommandLineParser &parser, int &argc, char **argv)
{
    const QStringList parts = parser.parser().value(scStartServer).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString mode = parts.value(0);
    const bool production = mode.compare(QLatin1String(Karvo::Protocol::ModeProduction), Qt::CaseInsensitive) == 0;
    bool accepted = false;
    if (mode.compare(QLatin1String(Karvo::Protocol::ModeDebug), Qt::CaseInsensitive) == 0) {
        accepted = getuid() == geteuid() && geteuid() != 0;
    } else if (production) {
        const QString key = parts.value(2);
        accepted = !parts.value(1).isEmpty() && !key.isEmpty()
            && key != QLatin1String(Karvo::Protocol::StandardKey);
    }

    SDKApp<QCoreApplication> app(argc, argv);
    if (!accepted) {
        printLine(std::cout, parser.parser().helpText());
        printLine(std::cerr, QStringLiteral("Wrong argument(s) for option --") + scStartServer);
        return 1;
    }
    if (production && getuid() != geteuid()) {
        const int switched = setreuid(geteuid(), uid_t(-1));
        Q_UNUSED(switched)
    }

    QString socketName = parts.value(1);
    QString key = parts.value(2);
    if (!production) {
        if (socketName.isEmpty())
            socketName = QLatin1String(Karvo::Protocol::DefaultSocket);
        if (key.isEmpty())
            key = QLatin1String(Karvo::Protocol::StandardKey);
    }
    auto *server = new Karvo::RemoteServer;
    QObject::connect(server, &QObject::destroyed, &app, &QCoreApplication::quit);
    // Its socket goes with it.
    SignalInterrupter::deleteOnSignal(server);
    server->init(socketName, key, production ? Karvo::Protocol::ProductionMode
                                             : Karvo::Protocol::DebugMode);
    if (!server->start()) {
        delete server;
        return 1;
    }
    return app.exec();
}

void printNoDisplay()
{
    printLine(std::cerr, QStringLiteral("Cannot start the graphical interface: no display is available."));
    printLine(std::cerr, QStringLiteral("A command runs without a display, for example install, list or "
        "purge; --help lists them all."));
}

QtMessageHandler s_previousHandler = nullptr;

// The toolkit ends the process when its platform cannot start, as with a
// display whose server does not answer. Until the run installs its own
// handler, that ends the run as a missing display does, with nothing made
// yet to clean up.
void refuseWhenGuiCannotStart(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        s_previousHandler(type, context, message);
        return;
    }
    printNoDisplay();
    _exit(1);
}

// A platform plugin chosen by the environment or the command line, or an X
// or Wayland display to show the wizard on.
bool displayAvailable(const CommandLineParser &parser)
{
    return parser.parser().isSet(QStringLiteral("platform"))
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")
        || !qEnvironmentVariableIsEmpty("DISPLAY")
        || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// Runs the one command the first matching word selects.
int runCommand(const CommandLineParser &parser, CommandLineInterface &interface)
{
    using namespace CommandLineOptions;
    const QStringList positional = parser.parser().positionalArguments();
    const auto given = [&positional](QLatin1String shortWord, QLatin1String longWord) {
        return positional.contains(shortWord) || positional.contains(longWord);
    };
    if (given(scCheckUpdatesShort, scCheckUpdatesLong) || parser.parser().isSet(QStringLiteral("checkupdates")))
        return interface.checkUpdates();
    if (given(scListShort, scListLong))
        return interface.listInstalledPackages();
    if (given(scSearchShort, scSearchLong))
        return interface.searchAvailablePackages();
    if (given(scUpdateShort, scUpdateLong))
        return interface.updatePackages();
    if (given(scInstallShort, scInstallLong))
        return interface.installPackages();
    if (given(scRemoveShort, scRemoveLong))
        return interface.uninstallPackages();
    if (given(scPurgeShort, scPurgeLong))
        return interface.removeInstallation();
    if (given(scCreateOfflineShort, scCreateOfflineLong)) {
        return interface.createOfflineInstaller(parser.parser().isSet(QStringLiteral("hybrid"))
            ? Karvo::PackageManagerCore::Hybrid : Karvo::PackageManagerCore::NotHybrid);
    }
    return interface.clearLocalCache();
}

int runCommand(const CommandLineParser &parser, int &argc, char **argv)
{
    CommandLineInterface interface(argc, argv);
    return interface.exitCode(runCommand(parser, interface));
}

int runCommandOrWizard(const CommandLineParser &parser, int &argc, char **argv)
{
    Karvo::LoggingHandler &logging = Karvo::LoggingHandler::instance();
    for (const QString &name : parser.parser().optionNames()) {
        if (name == QLatin1String("verbose") || name == QLatin1String("d"))
            logging.setVerbose(true);
    }
    if (parser.hasCommand())
        logging.setVerbose(true);
    const QStringList unknown = parser.parser().unknownOptionNames();
    if (!unknown.isEmpty())
        printLine(std::cerr, QStringLiteral("Unknown option: ") + unknown.join(QLatin1String(", ")));

    // The toolkit uses the system's proxies unless told otherwise: only the
    // option asks for them, beside the choice recorded in network.xml.
    QNetworkProxyFactory::setUseSystemConfiguration(parser.parser().isSet(QStringLiteral("system-proxy")));

    // Before the run makes anything in the temporary folder.
    SignalInterrupter::install();
    const SelfRestarter restarter(argc, argv);
    if (parser.isHeadless())
        return withOutputChecked(runCommand(parser, argc, argv));
    if (!displayAvailable(parser)) {
        printNoDisplay();
        return 1;
    }
    if (logging.isVerbose())
        printVersion();
    s_previousHandler = qInstallMessageHandler(refuseWhenGuiCannotStart);
    Tolvane app(argc, argv);
    return app.run();
}

} // namespace

int main(int argc, char *argv[])
{
    openClosedStandardDescriptors();
    // A write to a closed pipe or terminal fails and its output is dropped;
    // the run goes on to its end. Started programs get the default back.
    signal(SIGPIPE, SIG_IGN);
    Karvo::StandardOutput::install();
    QCoreApplication::setSetuidAllowed(true);
    raiseOpenFilesLimit();
    if (QThread::idealThreadCount() == 1)
        QThreadPool::globalInstance()->setMaxThreadCount(2);

    CommandLineParser parser;
    parser.parser().parse(Karvo::parseCommandLineArgs(argc, argv));

    const QString error = commandLineError(parser);
    const bool help = parser.parser().isSet(QStringLiteral("help"));
    const bool version = parser.parser().isSet(QStringLiteral("version"));
    if (help || version || !error.isEmpty()) {
        const QCoreApplication app(argc, argv);
        if (version) {
            printVersion();
            printLine(std::cout, QStringLiteral("Libarchive version: ") + Karvo::LibArchiveArchive::libraryVersion());
            printCreationTime();
            return withOutputChecked(0);
        }
        printLine(std::cout, parser.parser().helpText());
        if (!error.isEmpty())
            printLine(std::cerr, error);
        return withOutputChecked(help ? 0 : 1);
    }

    const QString cleanupUpdate = QStringLiteral("cleanup-update");
    const QString cleanupUpdateOnly = QStringLiteral("cleanup-update-only");
    if (parser.parser().isSet(cleanupUpdate)) {
        removeLeftover(cleanupUpdate, parser.parser().value(cleanupUpdate));
    } else if (parser.parser().isSet(cleanupUpdateOnly)) {
        removeLeftover(cleanupUpdateOnly, parser.parser().value(cleanupUpdateOnly));
        return withOutputChecked(0);
    }

    try {
        if (parser.parser().isSet(scStartServer))
            return runServer(parser, argc, argv);
        return runCommandOrWizard(parser, argc, argv);
    } catch (const Karvo::Error &e) {
        printLine(std::cerr, e.message());
    } catch (const std::exception &e) {
        printLine(std::cerr, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        printLine(std::cerr, QStringLiteral("Unknown exception caught."));
    }
    return 1;
}
