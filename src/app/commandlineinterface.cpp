/*
 * Runs the commands of a run without the wizard and turns what the core reports into the exit
 * value of the process. A command method first calls initialize(), directly or through
 * initializeMaintenanceTool(), because the core and the positional arguments are usable only after
 * that. It then checks that the binary is in a fitting mode, calls the core and maps the status
 * through runExitCode(). The caller passes the result on to exitCode(), which has the last word
 * when a signal came early.
 */
#include "commandlineinterface.h"
#include "signalinterrupter.h"

#include <common/errors.h>
#include <common/globals.h>
#include <components/scriptengine.h>
#include <config/settings.h>
#include <operations/init.h>

#include <QDir>

using Karvo::lcInstallerInstallLog;
using Karvo::PackageManagerCore;

namespace {

// Runs one call of the core; an error it throws is logged and fails the
// command.
template <typename Call>
int guarded(Call call)
{
    // Only Karvo::Error ends here. Any other exception leaves the command and reaches main(),
    // which prints it and returns 1.
    try {
        return call();
    } catch (const Karvo::Error &e) {
        qCCritical(lcInstallerInstallLog) << e.message();
    }
    return EXIT_FAILURE;
}

// One rule for every command: 0 when it did what it was asked, 3 when it
// was canceled or found nothing to do, 1 for every other end. An update
// that ran only the essential components says so with its own status.
int runExitCode(PackageManagerCore::Status status)
{
    switch (status) {
    case PackageManagerCore::Success:
        return EXIT_SUCCESS;
    case PackageManagerCore::Canceled:
    case PackageManagerCore::EssentialUpdated:
        // The enumerator's own number becomes the exit value, so renumbering Status changes what
        // calling scripts see.
        return status;
    // A status added to the enumeration later lands here and ends as 1 until it gets its own case.
    default:
        return EXIT_FAILURE;
    }
}

} // namespace

CommandLineInterface::CommandLineInterface(int &argc, char *argv[])
    : SDKApp<QCoreApplication>(argc, argv)
{
    // The base class is constructed by now, so the application object already exists when this
    // runs.
    Karvo::init();
}

CommandLineInterface::~CommandLineInterface()
{
    // The interrupter was built with a pointer to the core. As a member it would otherwise be
    // destroyed after this body, when the core is already gone.
    m_interrupter.reset();
    delete core;
}

// False means that the command must stop at once: the setup failed, the command line is disabled,
// or a signal has already canceled the run.
bool CommandLineInterface::initialize()
{
    QString errorMessage;
    if (!init(errorMessage)) {
        qCWarning(lcInstallerInstallLog).noquote() << errorMessage;
        return false;
    }
    // The settings are reached through the core, so this check has to follow init().
    if (core->settings().disableCommandLineInterface()) {
        qCWarning(lcInstallerInstallLog)
            << "Command line interface support disabled from installer configuration by vendor!";
        return false;
    }
    // Created before the control script is loaded, so that the check at the end of this method
    // also covers the time the script takes.
    m_interrupter = std::make_unique<SignalInterrupter>(core);

    // Words for which isUserArgument() holds are left out, so they are not mistaken for the
    // command or a package. The rest keep their order: from "install a b", the command is
    // "install" and "a" and "b" stay in m_positionalArguments.
    const QStringList positional = parser.parser().positionalArguments();
    for (const QString &argument : positional) {
        if (!isUserArgument(argument))
            m_positionalArguments.append(argument);
    }
    // Stays empty for a run started by the checkupdates option alone, which needs no command word.
    QString command;
    if (m_positionalArguments.isEmpty())
        qCDebug(lcInstallerInstallLog) << "Command line interface initialized but no command argument found.";
    else
        command = m_positionalArguments.takeFirst();
    // The command takes the first place in the list even when it is empty. Options follow by name
    // only, without their values.
    core->saveGivenArguments(QStringList(command) + parser.parser().optionNames());

    const QString script = controlScript();
    if (!script.isEmpty()) {
        core->controlScriptEngine()->loadInContext(QLatin1String("Controller"), script);
        qCDebug(lcInstallerInstallLog) << "Loaded control script" << script;
    }
    // False here makes the command return EXIT_FAILURE, which exitCode() then replaces with
    // Canceled.
    return !m_interrupter->canceledBeforeRun();
}

// A command that a signal canceled before any run started ends as canceled.
int CommandLineInterface::exitCode(int result)
{
    // The interrupter is null when initialize() failed before creating it. The command's own
    // result then stands.
    if (m_interrupter && m_interrupter->canceledBeforeRun())
        return PackageManagerCore::Canceled;
    return result;
}

// Initializes, then refuses with the given warning when run as an installer.
bool CommandLineInterface::initializeMaintenanceTool(const char *refusal)
{
    if (!initialize())
        return false;
    // The mode can be asked only once initialize() has succeeded, hence the order of the two
    // checks.
    if (core->isInstaller()) {
        qCWarning(lcInstallerInstallLog) << refusal;
        return false;
    }
    return true;
}

// Serves both the command word and the checkupdates option.
int CommandLineInterface::checkUpdates()
{
    if (!initializeMaintenanceTool("Cannot check updates with installer."))
        return EXIT_FAILURE;
    return guarded([this]() -> int {
        return runExitCode(core->searchAvailableUpdates());
    });
}

int CommandLineInterface::listInstalledPackages()
{
    if (!initializeMaintenanceTool("Cannot list installed packages with installer."))
        return EXIT_FAILURE;
    core->setPackageManager();
    // value(0) gives an empty pattern when no word followed the command. Further words are
    // ignored.
    core->listInstalledPackages(m_positionalArguments.value(0));
    // An unreadable record lists nothing, which must not read as "nothing installed".
    return core->status() == PackageManagerCore::Failure ? EXIT_FAILURE : EXIT_SUCCESS;
}

// A search that finds nothing succeeds; one whose package data could not be
// loaded fails.
int CommandLineInterface::searchAvailablePackages()
{
    if (!initialize())
        return EXIT_FAILURE;
    // An installer keeps its mode; any other binary is switched to package manager before it
    // searches.
    if (!core->isInstaller())
        core->setPackageManager();
    const QString regexp = m_positionalArguments.value(0);
    // With "type" set, only the named kind is searched. Without it, packages are searched only
    // when no alias was listed. The package filters have no effect on aliases.
    const QLatin1String type("type");
    if (parser.parser().isSet(type)) {
        if (parser.parser().value(type) == QLatin1String("package"))
            core->listAvailablePackages(regexp, parsePackageFilters());
        else if (parser.parser().value(type) == QLatin1String("alias"))
            core->listAvailableAliases(regexp);
    } else if (!core->listAvailableAliases(regexp)) {
        core->listAvailablePackages(regexp, parsePackageFilters());
    }
    const PackageManagerCore::Status status = core->status();
    // Only these two statuses go through runExitCode(). Its default case would turn other statuses
    // into 1, although the search itself did not fail.
    return status == PackageManagerCore::Failure || status == PackageManagerCore::Canceled
        ? runExitCode(status) : EXIT_SUCCESS;
}

int CommandLineInterface::updatePackages()
{
    if (!initializeMaintenanceTool("Cannot update packages with installer."))
        return EXIT_FAILURE;
    return guarded([this]() -> int {
        // The list may be empty, when no package was named.
        return runExitCode(core->updateComponentsSilently(m_positionalArguments));
    });
}

int CommandLineInterface::installPackages()
{
    if (!initialize())
        return EXIT_FAILURE;
    // Only an installer has a target to choose. The check comes before the core starts installing,
    // so a refused directory ends the command with nothing installed.
    if (core->isInstaller() && !setTargetDir())
        return EXIT_FAILURE;
    return guarded([this]() -> int {
        // Named components are installed in either mode; without names, only an installer has a
        // default selection to fall back on.
        if (!m_positionalArguments.isEmpty())
            return runExitCode(core->installSelectedComponentsSilently(m_positionalArguments));
        if (core->isInstaller())
            return runExitCode(core->installDefaultComponentsSilently());
        qCWarning(lcInstallerInstallLog) << "Cannot perform default installation with maintenance tool.";
        return EXIT_FAILURE;
    });
}

int CommandLineInterface::uninstallPackages()
{
    if (!initializeMaintenanceTool("Cannot uninstall packages with installer."))
        return EXIT_FAILURE;
    return guarded([this]() -> int {
        // The mode is set inside the guarded call, so an error thrown while switching is logged
        // like one from the removal itself.
        core->setPackageManager();
        return runExitCode(core->uninstallComponentsSilently(m_positionalArguments));
    });
}

int CommandLineInterface::removeInstallation()
{
    if (!initializeMaintenanceTool("Cannot uninstall packages with installer."))
        return EXIT_FAILURE;
    return guarded([this]() -> int {
        // The core must be in uninstaller mode before the removal starts.
        core->setUninstaller();
        return runExitCode(core->removeInstallationSilently());
    });
}

int CommandLineInterface::createOfflineInstaller(PackageManagerCore::HybridInstaller hybrid)
{
    if (!initialize())
        return EXIT_FAILURE;
    if (!core->isInstaller() || core->isOfflineOnly()) {
        qCWarning(lcInstallerInstallLog) << "Offline installer can only be created with an online installer.";
        return EXIT_FAILURE;
    }
    // There is no default selection for this command: at least one component has to be named.
    if (m_positionalArguments.isEmpty()) {
        qCWarning(lcInstallerInstallLog) << "Missing components argument.";
        return EXIT_FAILURE;
    }
    // The output folder of a build, which no uninstallation wipes: what
    // lies there stays beside the new installer.
    core->setValue(QLatin1String("TargetDir"), chosenTargetDir());
    const QLatin1String name("offline-installer-name");
    if (parser.parser().isSet(name)) {
        // The name is taken below the output folder, never as a path of its own.
        const QString given = parser.parser().value(name);
        // "tool.run" is accepted, "/tmp/tool.run" is refused before the core is given the name.
        if (QDir::isAbsolutePath(given)) {
            qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot create the offline installer "
                "at \"%1\": the installer's name is an absolute path. Give the folder with --root and the "
                "file name with --offline-installer-name.").arg(given);
            return EXIT_FAILURE;
        }
        core->setOfflineBinaryName(given);
    } else {
        qCDebug(lcInstallerInstallLog) << "No filename specified for the generated installer, using default name:"
                                       << core->offlineBinaryName();
    }
    return guarded([this, hybrid]() -> int {
        return runExitCode(core->createOfflineInstaller(m_positionalArguments, hybrid));
    });
}

// Checks no mode, so it works from an installer and a maintenance tool alike. It is also what
// runCommand() in main.cpp falls through to after the other commands.
int CommandLineInterface::clearLocalCache()
{
    if (!initialize())
        return EXIT_FAILURE;
    if (!core->clearLocalCache())
        return EXIT_FAILURE;
    qCDebug(lcInstallerInstallLog) << "Cache cleared successfully!";
    return EXIT_SUCCESS;
}

// Turns "DisplayName=Qt.*, Version=5" into two entries, keys and values trimmed. Without the
// option the result is empty.
QHash<QString, QString> CommandLineInterface::parsePackageFilters()
{
    QHash<QString, QString> filters;
    const QLatin1String option("filter-packages");
    if (!parser.parser().isSet(option))
        return filters;
    // The comma always separates entries, so a regular expression given here cannot contain one. A
    // trailing comma yields an empty part, which is warned about and skipped.
    for (const QString &part : parser.parser().value(option).split(QLatin1Char(','))) {
        const qsizetype equals = part.indexOf(QLatin1Char('='));
        const QString key = (equals < 0 ? part : part.left(equals)).trimmed();
        const QString value = (equals < 0 ? part : part.mid(equals + 1)).trimmed();
        // Exactly one equals sign with text on both sides is required: "Name=a=b", "Name=" and
        // "Name" are all ignored with a warning.
        if (equals >= 0 && part.indexOf(QLatin1Char('='), equals + 1) < 0
                && !key.isEmpty() && !value.isEmpty()) {
            // A key given twice keeps its last value.
            filters.insert(key, value);
        } else {
            qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Ignoring unknown entry \"%1\"in package "
                "filter arguments. Please use syntax \"element=regex,...\".").arg(part);
        }
    }
    return filters;
}

QString CommandLineInterface::chosenTargetDir() const
{
    const QLatin1String root("root");
    // "/opt/a/../b/" becomes "/opt/b". The default below is returned as the core holds it.
    if (parser.parser().isSet(root))
        return QDir::cleanPath(parser.parser().value(root));
    const QString targetDir = core->value(QLatin1String("TargetDir"));
    qCDebug(lcInstallerInstallLog) << "No target directory specified, using default value:" << targetDir;
    return targetDir;
}

bool CommandLineInterface::setTargetDir()
{
    const QString targetDir = chosenTargetDir();
    if (!core->installationAllowedToDirectory(targetDir))
        return false;
    // Nobody is asked to confirm here, so any warning text refuses the directory.
    const QString warning = core->targetDirWarning(targetDir);
    if (!warning.isEmpty()) {
        qCWarning(lcInstallerInstallLog).noquote() << warning;
        return false;
    }
    // Stored only after both checks passed; a refused directory leaves the earlier value in place.
    core->setValue(QLatin1String("TargetDir"), targetDir);
    return true;
}
