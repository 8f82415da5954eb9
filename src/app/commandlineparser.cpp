/*
 * Builds the option table and answers questions about the command line. The constructor registers
 * the options with the toolkit's parser and notes the context flags of those that have some. The
 * caller must then parse the arguments before hasCommand() and isHeadless() can answer.
 * arguments() does not depend on that parse: it walks the application's raw arguments and uses
 * only the flags, to hide values that must not be shown.
 */
#include "commandlineparser.h"

#include <common/globals.h>

#include <QCoreApplication>

namespace {

// The same six characters stand for every hidden value, so not even its length shows.
const QString scMask = QStringLiteral("******");

// Builds the text shown above the options in the help. The command words come from the constants
// that hasCommand() searches, so a renamed word changes in both places at once.
QString applicationDescription()
{
    const QString indent = QStringLiteral("  ");
    // Both words are filled in by one arg() call: "%1, %2 - text" becomes "  in, install - text".
    const auto command = [&indent](const char *text, QLatin1String shortWord, QLatin1String longWord) {
        return indent + QString::fromLatin1(text).arg(shortWord, longWord);
    };
    // Indented twice, to stand below the command it belongs to. A %1 in the text stays open for
    // the caller to fill.
    const auto note = [&indent](const char *text) {
        return indent + indent + QString::fromLatin1(text);
    };
    using namespace CommandLineOptions;
    return QLatin1String("\nOzterra supports both GUI and headless mode. The installation operations "
               "can be invoked with the following commands and options. Note that the options "
               "marked with \"CLI\" are available in the headless mode only.\n")
        + QLatin1String("\nCommands:\n")
        + command("%1, %2 - install default or selected packages and aliases - <pkg|alias ...>\n",
            scInstallShort, scInstallLong)
        + command("%1, %2 - show available updates information on maintenance tool\n",
            scCheckUpdatesShort, scCheckUpdatesLong)
        + command("%1, %2 - update all or selected packages - <pkg ...>\n",
            scUpdateShort, scUpdateLong)
        + command("%1, %2 - uninstall packages and their child components - <pkg ...>\n",
            scRemoveShort, scRemoveLong)
        + command("%1, %2 - list currently installed packages - <regexp for pkg>\n",
            scListShort, scListLong)
        + command("%1, %2 - search available aliases or packages - <regexp for pkg|alias>\n",
            scSearchShort, scSearchLong)
        + note("Note: The --%1 option can be used to specify\n").arg(QLatin1String("filter-packages"))
        + note("additional filters for the search operation\n")
        + note("Note: The --%1 option can be used to specify\n").arg(QLatin1String("type"))
        + note("the content type to search\n")
        + command("%1, %2 - create offline installer from selected packages - <pkg ...>\n",
            scCreateOfflineShort, scCreateOfflineLong)
        + command("%1, %2 - clear contents of the local metadata cache\n",
            scClearCacheShort, scClearCacheLong)
        + command("%1, %2 - uninstall all packages and remove entire program directory",
            scPurgeShort, scPurgeLong);
}

// One row of the tables below, turned into a parser option by the constructor's loops.
struct OptionRow
{
    // Spelled without dashes. A name that is already registered makes the parser refuse the whole
    // option.
    QStringList names;
    QString help;
    // An empty string makes the option a plain switch; any other text makes it expect a value and
    // is shown as its placeholder in the help.
    const char *valueName;
    // Empty for an option that needs no special treatment.
    CommandLineParser::OptionContextFlags flags;
};

// Lets a row list its names as plain literals in braces. They are read as Latin-1.
QStringList names(std::initializer_list<const char *> list)
{
    QStringList result;
    for (const char *name : list)
        result.append(QString::fromLatin1(name));
    return result;
}

} // namespace

// The extension point of the table.
class CommandLineParserPrivate
{
public:
    explicit CommandLineParserPrivate(CommandLineParser *qq)
        : q(qq)
    {
    }

    // Called once by the constructor, after both tables. An option added here therefore cannot
    // take over a name from the tables, as the parser refuses duplicates.
    void addExtensionsOptions() const
    {
    }

    // Points back to the owner and does not own it. The parser holds this object in a unique_ptr,
    // so the pointer stays valid for the object's lifetime.
    CommandLineParser *const q;
};

// The private object receives the pointer while this parser is still under construction, which is
// fine as long as its constructor only stores it.
CommandLineParser::CommandLineParser()
    : d(std::make_unique<CommandLineParserPrivate>(this))
{
    static const QString description = applicationDescription();
    m_parser.setApplicationDescription(description);
    // Adds the help option that main() asks for; the version option comes from the table. main()
    // calls parse() and not process(), so both are merely recorded and main() decides what to
    // print and how to exit.
    m_parser.addHelpOption();

    const QString verboseHelp = QString::fromLatin1("Verbose mode. Prints out more information. "
        "Adding -%1 or --%2 more than once increases verbosity.").arg(QLatin1String("d"), QLatin1String("verbose"));
    // The category names are joined at run time, one per line, so the help follows what
    // loggingCategories() returns.
    const QString loggingRulesHelp = QLatin1String("Enables logging according to passed rules. "
        "Comma separated logging rules have the following syntax: loggingCategory=true/false. "
        "Passing empty logging rules enables all logging categories. The following rules enable "
        "a single category: qvr.*=false, qvr.category=true. The following logging categories "
        "are available:\n") + Karvo::loggingCategories().join(QLatin1Char('\n'));

    // The visible options, in the order in which the help shows them. MaskedValue marks values
    // that arguments() must hide, such as repository URIs and the server's key: a new option that
    // takes a secret needs it too. "rm" is an option name here and also the short word of the
    // remove command. The dashes tell them apart, since hasCommand() looks only at positional
    // arguments.
    const OptionRow rows[] = {
        { names({ "v", "version" }), QLatin1String("Displays version information."), "", {} },
        { names({ "d", "verbose" }), verboseHelp, "", {} },
        { names({ "g", "logging-rules" }), loggingRulesHelp, "rules", {} },
        { names({ "ar", "add-repository" }), QLatin1String("Add a local or remote repository to the list of "
            "user defined repositories."), "URI,...", MaskedValue },
        { names({ "at", "add-temp-repository" }), QLatin1String("Add a local or remote repository to the list "
            "of temporary available repositories."), "URI,...", MaskedValue },
        { names({ "st", "set-temp-repository" }), QLatin1String("Set a local or remote repository as temporary "
            "repository, it is the only one used during fetch.\nNote: URI must be prefixed with "
            "the protocol, i.e. file:///, https://, http:// or ftp://."), "URI,...", MaskedValue },
        { names({ "sp", "system-proxy" }), QLatin1String("Use system proxy on Windows and Linux. This option "
            "has no effect on macOS. (Default)"), "", {} },
        { names({ "np", "no-proxy" }), QLatin1String("Do not use system proxy."), "", {} },
        { names({ "su", "start-updater" }), QLatin1String("Start application in updater mode. This will "
            "override the internal marker that is used to distinguish which kind of binary is "
            "currently running."), "", {} },
        { names({ "sm", "start-package-manager" }), QLatin1String("Start application in package manager mode. "
            "This will override the internal marker that is used to distinguish which kind of "
            "binary is currently running."), "", {} },
        { names({ "sr", "start-uninstaller" }), QLatin1String("Start application in uninstaller mode. This will "
            "override the internal marker that is used to distinguish which kind of binary is "
            "currently running."), "", {} },
        { names({ "t", "root" }), QLatin1String("[CLI] Set installation root directory."), "directory",
            HeadlessOnly },
        { names({ "oi", "offline-installer-name" }), QLatin1String("[CLI] Set custom filename for the "
            "generated offline installer. Without this the original filename is used with an "
            "added \"_offline-yyyy-MM-dd\" suffix."), "filename", HeadlessOnly },
        { names({ "hb", "hybrid" }), QLatin1String("[CLI] Create hybrid offline installer from selected "
            "packages. Is used together with command create-offline.Hybrid installer is an "
            "offline installer, but after installation maintenance tool can be used for online "
            "updates."), "", {} },
        { names({ "p", "platform" }), QLatin1String("Use the specified platform plugin."), "plugin", {} },
        { names({ "nf", "no-force-installations" }), QLatin1String("Allow deselecting components that are "
            "marked as forced."), "", {} },
        { names({ "nd", "no-default-installations" }), QLatin1String("Deselects components that are marked "
            "as default."), "", {} },
        { names({ "ns", "no-size-checking" }), QLatin1String("Disable checking of free space for installation "
            "target."), "", {} },
        { names({ "sv", "show-virtual-components" }), QLatin1String("Show virtual components in installer and "
            "package manager."), "", {} },
        { names({ "i", "install-compressed-repository" }), QLatin1String("Installs DVKZ or 7z file. The DVKZ "
            "(Board Support Package) file must be a .7z file which contains a valid repository."),
            "URI,...", MaskedValue },
        { names({ "cl", "create-local-repository" }), QLatin1String("Create a local repository inside the "
            "installation directory. This option has no effect on online installers."), "", {} },
        { names({ "fp", "filter-packages" }), QLatin1String("[CLI] Comma separated list of additional "
            "key-value pair filters used to query packages with the search command. The keys can "
            "be any of the possible package information elements, like \"DisplayName\" and "
            "\"Description\"."), "element=regex,...", HeadlessOnly },
        { names({ "cp", "cache-path" }), QLatin1String("Sets the path used for local metadata cache. The path "
            "must be writable by the current user."), "path", {} },
        { names({ "type" }), QLatin1String("[CLI] Sets the type of the given arguments for commands supporting "
            "multiple argument types, like \"search\". By default aliases are searched first, and "
            "if no matching aliases are found, then packages are searched with the same search "
            "pattern."), "package|alias", {} },
        { names({ "am", "accept-messages" }), QLatin1String("[CLI] Accepts all message queries without user "
            "input."), "", HeadlessOnly },
        { names({ "rm", "reject-messages" }), QLatin1String("[CLI] Rejects all message queries without user "
            "input."), "", HeadlessOnly },
        { names({ "aa", "auto-answer" }), QLatin1String("[CLI] Automatically answers the message queries with "
            "the message identifier and button value. Several identifier=value pairs can be given "
            "separated with comma, for example --auto-answer message.id=Ok,message.id2=Cancel."),
            "identifier=value", HeadlessOnly },
        { names({ "da", "default-answer" }), QLatin1String("[CLI] Automatically answers to message queries "
            "with their default values."), "", HeadlessOnly },
        { names({ "al", "accept-licenses" }), QLatin1String("[CLI] Accepts all licenses without user input."),
            "", HeadlessOnly },
        { names({ "file-query" }), QLatin1String("[CLI] Automatically sets the QFileDialog values "
            "getExistingDirectory() or getOpenFileName() requested by install script. Several "
            "identifier=value pairs can be given separated with comma, for example --file-query "
            "filedialog.id=C:/Temp,filedialog.id2=C:/Temp2"), "identifier=value", HeadlessOnly },
        { names({ "c", "confirm-command" }), QLatin1String("[CLI] Confirms starting of installation, update or "
            "removal of components without user input."), "", HeadlessOnly },
        { names({ "s", "script" }), QLatin1String("Execute the script given as argument."), "file", {} },
        { names({ "ss", "start-server" }), QLatin1String("Starts the application as headless process waiting "
            "for commands to execute. Mode can be DEBUG or PRODUCTION. In DEBUG mode, the option "
            "values can be omitted. Note: The server will not shutdown on his own, you need to "
            "quit the process by hand."), "mode, socketname, key", MaskedValue },
        { names({ "sc", "start-client" }), QLatin1String("Starts the application to debug the client-server "
            "communication. If a value is omitted, the client will use a default instead. Note: "
            "The server process is not started by the client application in that case, you need "
            "to start it on your own."), "socketname, key", MaskedValue },
        { names({ "q", "brask-port" }), QLatin1String("Give a port where Brask can connect to. If no port is "
            "given, attach to brask not done. Note: To enable Brask support you first need to "
            "build QVR with BRASK_PATH parameter where BRASK_PATH is pointing to your Brask "
            "installation folder: <path_to_qt>/bin/qmake -r BRASK_PATH=<pat_to_brask>"),
            "port number", {} },
        { names({ "mco", "max-concurrent-operations" }), QLatin1String("Specifies the maximum number of "
            "threads used to perform concurrent operations in the unpacking phase of components. "
            "Set to a positive number, or 0 (default) to let the application determine the ideal "
            "thread count from the amount of logical processor cores in the system."), "threads",
            {} },
        { names({ "lang" }), QLatin1String("Override installer language for testing"), "language", {} },
    };

    for (const OptionRow &row : rows) {
        const QCommandLineOption option(row.names, row.help, QString::fromLatin1(row.valueName));
        // Rows without flags get no entry in the hash. Looking one up gives empty flags anyway, so
        // the result is the same.
        if (row.flags)
            addOptionWithContext(option, row.flags);
        else
            m_parser.addOption(option);
    }

    // Options that are accepted but left out of the help. Without these rows the parser would
    // report them as unknown, and main() could not read the cleanup paths or "checkupdates" from
    // them.
    const OptionRow hiddenRows[] = {
        { names({ "cleanup-update" }), {}, "path", {} },
        { names({ "cleanup-update-only" }), {}, "path", {} },
        { names({ "update-maintenancetool" }), {}, "arguments", {} },
        { names({ "maintenancetool-arguments" }), {}, "arguments", {} },
        { names({ "updater" }), {}, "", {} },
        { names({ "checkupdates" }), {}, "", {} },
    };
    for (const OptionRow &row : hiddenRows) {
        QCommandLineOption option(row.names);
        option.setValueName(QString::fromLatin1(row.valueName));
        // Being hidden, these options need no description, which is why their help column is
        // empty.
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        m_parser.addOption(option);
    }

    d->addExtensionsOptions();

    // These three declarations only shape the usage line and the help text, in the order they are
    // added. The parser does not enforce them: a run without a command still parses, and main()
    // checks the position of the command itself.
    m_parser.addPositionalArgument(QStringLiteral("Command"),
        QStringLiteral("Command to be run by installer. Note that this feature may be disabled by vendor."),
        QStringLiteral("command"));
    m_parser.addPositionalArgument(QStringLiteral("Args"),
        QStringLiteral("Extra arguments for command, each separated by space."),
        QStringLiteral("<args>"));
    m_parser.addPositionalArgument(QStringLiteral("InstallerValue"),
        QStringLiteral("Key-value pair to be set internally by the framework."),
        QStringLiteral("<key=value>"));
}

// Defined here and not in the header, because the unique_ptr can delete the private object only
// where its type is complete.
CommandLineParser::~CommandLineParser() = default;

// Returns false when the parser refuses the option, for instance because one of its names is
// taken. The flags are then left untouched, so the earlier owner of the name keeps its own.
bool CommandLineParser::addOptionWithContext(const QCommandLineOption &option, OptionContextFlags flags)
{
    if (!m_parser.addOption(option))
        return false;
    // Stored under every name, so that "ar" and "add-repository" give the same flags whichever the
    // user typed.
    for (const QString &name : option.names())
        m_optionContextFlagsHash.insert(name, flags);
    return true;
}

// Expects the name without dashes. A name that is unknown or has no flags gives an empty set.
CommandLineParser::OptionContextFlags CommandLineParser::optionContextFlags(const QString &option) const
{
    return m_optionContextFlagsHash.value(option);
}

// Returns one entry for each argument, in the same order; only the text of masked values differs.
// Both ways of giving a value are covered: "--add-repository=abc" becomes
// "--add-repository=******", and "--add-repository" followed by "abc" keeps the first word and
// replaces the second.
QStringList CommandLineParser::arguments() const
{
    // Needs an application object to exist. The list starts with the program's own path, which
    // passes through the loop as an ordinary word.
    const QStringList arguments = QCoreApplication::arguments();
    QStringList result;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QLatin1Char('-'))) {
            result.append(argument);
            continue;
        }
        QString name = argument;
        // Strips one dash or several, to match the names in the hash. A lone "-" leaves an empty
        // name, which has no flags, and is copied as it is.
        while (name.startsWith(QLatin1Char('-')))
            name.remove(0, 1);
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            const bool masked = optionContextFlags(name.left(equals)).testFlag(MaskedValue);
            // Cuts at the first equals sign, so a value that contains further ones is hidden as a
            // whole. The dashes and the name stay as typed.
            result.append(masked ? argument.left(argument.indexOf(QLatin1Char('=')) + 1) + scMask : argument);
            // The value was attached, so the next argument is not part of this option and gets its
            // own turn.
            continue;
        }
        result.append(argument);
        // Nothing to hide if the option is not masked or is the last argument.
        if (!optionContextFlags(name).testFlag(MaskedValue) || i + 1 >= arguments.size())
            continue;
        const QString &next = arguments.at(i + 1);
        // An empty word or one that starts with a dash is not treated as the value here; the next
        // turn of the loop handles it.
        if (!next.isEmpty() && !next.startsWith(QLatin1Char('-'))) {
            result.append(scMask);
            // Skips the real value. Without this the next turn would append it in clear text after
            // the mask.
            ++i;
        }
    }
    return result;
}

// Looks for an exact, case-sensitive match anywhere among the positional arguments, not just in
// the first place. For "pkg install" it returns true, and main() has by then refused the line
// because the command does not come first. The arguments must have been parsed before.
bool CommandLineParser::hasCommand() const
{
    const QStringList positional = m_parser.positionalArguments();
    for (const QString &word : CommandLineOptions::scCommandLineInterfaceOptions) {
        if (positional.contains(word))
            return true;
    }
    return false;
}

// main() uses the answer to choose between running a command and opening the wizard, which needs a
// display.
bool CommandLineParser::isHeadless() const
{
    // "checkupdates" is an option and not a command word, so hasCommand() alone would miss it.
    return m_parser.isSet(QLatin1String("checkupdates")) || hasCommand();
}
