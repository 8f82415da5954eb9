// The application base that does not depend on the toolkit class.
#include "sdkappbase.h"

#include <common/binarycontent.h>
#include <common/binaryfileutils.h>
#include <common/binaryformatenginehandler.h>
#include <common/errors.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <common/resourcecollectionmanager.h>
#include <common/resourcedata.h>
#include <config/settings.h>
#include <metadata/packagemanagerproxyfactory.h>
#include <remote/protocol.h>
#include <updater/filedownloaderfactory.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaEnum>
#include <QNetworkInformation>
#include <QNetworkProxyFactory>
#include <QResource>
#include <QTranslator>
#include <QUuid>

// Data that is there but cannot be read whole is damaged; the error names
// the file that was read.
static Karvo::Error damagedData(const QString &fileName, const Karvo::Error &error)
{
    // Both callers wrap only the parsing step in their try block, so an error from opening the
    // file keeps its own message and is not reported as damage.
    return Karvo::Error(QCoreApplication::translate("QObject", "The installer data in "
        "\"%1\" is damaged: %2").arg(QDir::toNativeSeparators(fileName), error.message()));
}

// SDKApp lists the toolkit class T before this base, so the application object already exists when
// the application name and arguments are asked for here. The base cannot be constructed ahead of
// it.
SDKAppBase::SDKAppBase()
    : instanceChecker(QDir::tempPath() + QLatin1Char('/') + QCoreApplication::applicationName()
          + QLatin1String("1234865.lock"))
{
    // parse() records what it recognises and returns; process() would end the program itself on an
    // unknown option.
    parser.parser().parse(QCoreApplication::arguments());
    QNetworkInformation::loadDefaultBackend();
}

// Resources must be unregistered with the same address and the same root they were registered
// with. This body runs before the members are destroyed, so the bytes in metaResourceData are
// still alive while Qt lets go of them.
SDKAppBase::~SDKAppBase()
{
    for (const QByteArray &data : std::as_const(metaResourceData)) {
        QResource::unregisterResource(reinterpret_cast<const uchar *>(data.constData()),
            QLatin1String(":/metadata"));
    }
}

// Fails in two ways: data that cannot be opened or read throws Karvo::Error, while a second
// running instance or a refused option returns false with the reason in errorMessage. The order
// matters: the data yields the marker and operations the core is built from, the core's settings
// choose the translations, and the options are applied to the finished core.
bool SDKAppBase::init(QString &errorMessage)
{
    using Karvo::BinaryContent;
    // A non-empty result means the content lies in a separate data file, which is marked by
    // DataFileCookie. An empty one means the content is in the binary file itself, marked by
    // BinaryContentCookie. File name and cookie must change together, or the search looks for the
    // wrong mark.
    QString fileName = datFile(binaryFile());
    quint64 cookie = BinaryContent::DataFileCookie;
    if (fileName.isEmpty()) {
        fileName = binaryFile();
        cookie = BinaryContent::BinaryContentCookie;
    }

    QList<Karvo::OperationBlob> operations;
    Karvo::ResourceCollectionManager manager;
    qint64 magicMarker = 0;
    {
        // A FIFO or device in its place would hold the run at the open.
        const QFileInfo data(fileName);
        // A missing file is let through here so that openForRead deals with it. isFile() follows
        // symbolic links, so a link to a regular file is accepted.
        if (data.exists() && !data.isFile()) {
            throw Karvo::Error(QCoreApplication::translate("Karvo", "Cannot open file \"%1\" for reading: %2")
                .arg(QDir::toNativeSeparators(fileName), QCoreApplication::translate("Karvo",
                    "\"%1\" is not a regular file.").arg(QDir::toNativeSeparators(fileName))));
        }
        QFile binary(fileName);
        Karvo::openForRead(&binary);
        try {
            // Fills the operations, the resource collections and the marker; all three are used
            // further down, after the file has been closed at the end of this block.
            BinaryContent::readBinaryContent(&binary, &operations, &manager, &magicMarker, cookie);
        } catch (const Karvo::Error &error) {
            throw damagedData(fileName, error);
        }
    }

    const QCommandLineParser &options = parser.parser();
    const bool headless = parser.isHeadless();

    QString loggingRules;
    if (options.isSet(QLatin1String("logging-rules"))) {
        // Qt lets the last matching rule win, so everything under "qvr" is first switched off and
        // the user's rules then switch parts back on. The value "a=true,b=false" becomes the two
        // lines "a=true" and "b=false" after that first rule.
        loggingRules = QLatin1String("qvr.* = false\n")
            + options.value(QLatin1String("logging-rules"))
                  .split(QLatin1Char(','), Qt::SkipEmptyParts).join(QLatin1Char('\n'));
    } else if (headless) {
        loggingRules = QLatin1String("qvr.* = false\nqvr.installer.* = true\n"
            "qvr.server = true\nqvr.progress.indicator = true\n");
    } else {
        loggingRules = QLatin1String("qvr.* = true\nqvr.developer.build = false\n");
    }
    // This rule goes last so that it overrides an earlier one for the same category. The leading
    // line break is needed because the user's joined rules do not end with one, and the two rules
    // would otherwise run together.
    if (Karvo::LoggingHandler::instance().verboseLevel() == Karvo::LoggingHandler::VeryVerbose)
        loggingRules += QLatin1String("\nqvr.developer.build = true\n");
    // The rules have to be in force before the first message below, which would otherwise be
    // filtered by the previous ones.
    QLoggingCategory::setFilterRules(loggingRules);

    qCDebug(Karvo::lcInstallerInstallLog).noquote().nospace() << "Arguments: "
        << parser.arguments().join(QLatin1String(", "));

    // Options meant for headless runs only cause a warning in graphical mode; the run goes on.
    if (!headless) {
        for (const QString &name : options.optionNames()) {
            if (parser.optionContextFlags(name).testFlag(CommandLineParser::HeadlessOnly)) {
                qCWarning(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral(
                    "Found command line only option \"%1\". This will not have any effect "
                    "when running in graphical mode.").arg(name);
            }
        }
    }

    // The dump comes before the registration below, so it does not list the metadata that this
    // run's own data adds.
    dumpResourceTree();
    registerMetaResources(manager.collectionByName(Karvo::MetaResourcesName));
    Karvo::BinaryFormatEngineHandler::instance()->registerResources(manager.collections());

    QHash<QString, QString> params = userArguments();
    // A maintenance tool works on the installation in its own directory.
    const QLatin1String targetDir("TargetDir");
    // take() removes the entry while supplying its value for the warning, so the core receives the
    // remaining parameters without it. For an installer the parameter stays and is passed on.
    if (magicMarker != BinaryContent::InstallerMarker && params.contains(targetDir)) {
        qCWarning(Karvo::lcInstallerInstallLog).noquote() << QStringLiteral("Ignoring \"%1=%2\": a "
            "maintenance tool works on the installation in its own directory.")
            .arg(targetDir, params.take(targetDir));
    }
    if (options.isSet(QLatin1String("start-client"))) {
        // The value is "socket,key" and either end may be left off: "mysocket" alone gives that
        // socket with the standard key, and an empty value gives both defaults.
        const QStringList client = options.value(QLatin1String("start-client"))
            .split(QLatin1Char(','), Qt::SkipEmptyParts);
        core = new Karvo::PackageManagerCore(magicMarker, operations, datFile(binaryFile()),
            client.value(0, QLatin1String(Karvo::Protocol::DefaultSocket)),
            client.value(1, QLatin1String(Karvo::Protocol::StandardKey)),
            Karvo::Protocol::DebugMode, params, headless);
    } else {
        // Without the client option, the socket name and key are fresh random identifiers, so two
        // runs do not share them.
        core = new Karvo::PackageManagerCore(magicMarker, operations, datFile(binaryFile()),
            QUuid::createUuid().toString(), QUuid::createUuid().toString(),
            Karvo::Protocol::ProductionMode, params, headless);
    }

    // A headless run keeps English and loads no translations. The graphical case needs the core to
    // exist already, because loadTranslations() reads its settings.
    QLocale language(QLocale::English, QLocale::AnyScript, QLocale::AnyTerritory);
    if (!headless)
        language = loadTranslations(language);

    // The run is refused only if both checks report another instance; a lock file on its own is
    // not enough. The process list is consulted only after the lock file check has said yes.
    if (instanceChecker.isRunning(RunOnceChecker::ConditionFlag::Lockfile,
            QCoreApplication::applicationFilePath())
        && instanceChecker.isRunning(RunOnceChecker::ConditionFlag::ProcessList,
            QCoreApplication::applicationFilePath())) {
        errorMessage = QCoreApplication::translate("QObject", "Another %1 instance is already "
            "running. Wait until it finishes, close it, or restart your system.").arg(qAppName());
        return false;
    }

    // Options come after the instance check, so a run that is turned away has not reset the local
    // cache.
    if (!applyOptions(errorMessage))
        return false;

    // The value is stored before the signal is emitted, so a receiver that reads "UILanguage"
    // finds the new language.
    core->setValue(QLatin1String("UILanguage"), language.name());
    emit core->defaultTranslationsLoadedForLanguage(language);
    return true;
}

// A script named on the command line takes precedence over the one in the settings; an empty
// result means there is neither. The settings are read through the core, so init() must have
// created it first.
QString SDKAppBase::controlScript()
{
    if (parser.parser().isSet(QLatin1String("script"))) {
        const QString script = parser.parser().value(QLatin1String("script"));
        // A missing script is only logged. The path is still returned, which leaves the caller to
        // deal with it.
        if (!QFileInfo::exists(script))
            qCDebug(Karvo::lcInstallerInstallLog) << "Script file does not exist.";
        return script;
    }
    const QString configured = core->settings().controlScript();
    // A configured name is looked up inside the registered metadata, not on disk: "control.qs"
    // becomes ":/metadata/installer-config/control.qs".
    if (!configured.isEmpty())
        return QLatin1String(":/metadata/installer-config/") + configured;
    return QString();
}

QHash<QString, QString> SDKAppBase::userArguments()
{
    QHash<QString, QString> params;
    for (const QString &argument : parser.parser().positionalArguments()) {
        if (isUserArgument(argument)) {
            // The split is at the first "=", so "Key=a=b" gives the key "Key" and the value "a=b",
            // and "Key=" gives an empty value. When a key is repeated, the later argument replaces
            // the earlier one.
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            params.insert(argument.left(equals), argument.mid(equals + 1));
        }
    }
    return params;
}

// A key=value argument. A component with a version requirement holds "="
// too ("name:>=2.0", "name:=1.0", "name-<=1.0"): its text before the "="
// holds a ":" or ends with a comparison.
bool SDKAppBase::isUserArgument(const QString &argument)
{
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    if (equals < 0)
        return false;
    // Only the text before the first "=" is tested, so a colon in the value does no harm:
    // "TargetDir=C:/App" has the key "TargetDir" and is accepted. For "name:>=2.0" the key is
    // "name:>", which holds a colon and is rejected.
    const QStringView key = QStringView(argument).left(equals);
    return !key.contains(QLatin1Char(':')) && !key.endsWith(QLatin1Char('<'))
        && !key.endsWith(QLatin1Char('>'));
}

// More than a query: the translators that load are installed as a side effect. The Qt translation
// decides the result, and English is accepted even without one.
bool SDKAppBase::localeFound(const QLocale &locale) const
{
    const QLocale::Language language = locale.language();
    if (!loadTranslator(locale, QLatin1String("qt"))) {
        if (language != QLocale::English) {
            qCWarning(Karvo::lcDeveloperBuild) << "Could not load Qt translation for language"
                                               << QLocale::languageToString(language);
            return false;
        }
    }
    // A missing translation here is only logged and does not reject the locale. Qt searches the
    // most recently installed translator first, so this one takes precedence over the "qt" one.
    if (!loadTranslator(locale, QLatin1String("qvr"))) {
        qCWarning(Karvo::lcDeveloperBuild) << "Could not load QVR translation for language"
                                           << QLocale::languageToString(language);
    }
    return true;
}

// Splits and logs the list but adds nothing to the core; the callers do that. Empty parts are
// dropped, so "a,,b" gives two entries and "," gives none, which the callers refuse.
QStringList SDKAppBase::repositories(const QString &list) const
{
    const QStringList entries = list.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        // A repository address can carry a user name and password, so the log gets the masked form
        // while the returned list keeps the entries as given.
        qCDebug(Karvo::lcInstallerInstallLog) << "Adding custom repository:"
                                              << Karvo::maskUserInfo(entry);
    }
    return entries;
}

// Returns an empty string on success, else the error text. Answers are handed to the core one at a
// time, so those before a faulty one have already been set when the error is returned.
QString SDKAppBase::setMessageBoxAutomaticAnswers(const QStringList &answers)
{
    const QMetaEnum buttons = QMessageBox::staticMetaObject.enumerator(
        QMessageBox::staticMetaObject.indexOfEnumerator("StandardButtons"));
    for (const QString &answer : answers) {
        const QStringList parts = answer.split(QLatin1Char('='));
        if (parts.size() < 2) {
            return QCoreApplication::translate("QObject", "Incorrect arguments for %1")
                .arg(QLatin1String("auto-answer"));
        }
        // The button is given by its bare enumerator name and is qualified before the lookup:
        // "overwrite=Yes" looks up "QMessageBox::Yes" and stores 16384 (0x4000) for "overwrite".
        const QString name = QLatin1String("QMessageBox::") + parts.at(1);
        bool ok = false;
        // An unknown key yields -1, so success is judged by the flag and not by the number.
        const int button = buttons.keyToValue(name.toLocal8Bit().constData(), &ok);
        if (!ok) {
            return QCoreApplication::translate("QObject", "Invalid button value %1 ")
                .arg(name);
        }
        core->setMessageBoxAutomaticAnswer(parts.at(0), button);
    }
    return QString();
}

// The data of the installer: "installer.dat" in "../Resources" beside the
// program's folder when it is there, else the program itself. A file of that
// name anywhere else is not the program's.
QString SDKAppBase::binaryFile() const
{
    QDir resources(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
    // For a program at "Contents/MacOS/app" this looks for "Contents/Resources/installer.dat".
    // Either step fails if its folder does not exist, and the program file itself is then used.
    if (resources.cdUp() && resources.cd(QLatin1String("Resources"))) {
        const QString data = resources.filePath(QLatin1String("installer.dat"));
        if (QFileInfo::exists(data))
            return data;
    }
    return QCoreApplication::applicationFilePath();
}

// The separate data file of a maintenance tool, empty when the data lies
// in the given file itself.
QString SDKAppBase::datFile(const QString &binaryFile) const
{
    using Karvo::BinaryContent;
    QFile input(binaryFile);
    Karvo::openForRead(&input);
    qint64 cookiePosition = 0;
    try {
        // A file without the cookie makes the search throw, which is reported as damaged data and
        // not taken to mean that there is no separate data file.
        cookiePosition = BinaryContent::findMagicCookie(&input, BinaryContent::BinaryContentCookie);
    } catch (const Karvo::Error &error) {
        throw damagedData(binaryFile, error);
    }
    // The marker is the 8 bytes directly before the cookie: with the cookie at 1000 it is read
    // from 992. Any marker other than the uninstaller's means the content is in this file.
    if (!input.seek(cookiePosition - qint64(sizeof(qint64)))
            || Karvo::retrieveInt64(&input) != BinaryContent::UninstallerMarker) {
        return QString();
    }

    const QFileInfo info(binaryFile);
    const QDir directory = info.absoluteDir();
    // baseName() stops at the first dot, so "tool.exe" leads to "tool.dat". If a file of that name
    // exists it is taken without looking inside.
    const QString expected = directory.absoluteFilePath(info.baseName() + QLatin1String(".dat"));
    if (QFileInfo::exists(expected))
        return expected;

    // Regular files only: opening a FIFO would wait for a writer.
    const QFileInfoList candidates = directory.entryInfoList({ QStringLiteral("*.dat") },
        QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::NoSort);
    // With no file of the expected name, the other ".dat" files in the folder are searched by
    // content. They come unsorted, and the first that holds the marker is used.
    for (const QFileInfo &candidate : candidates) {
        if (candidate.fileName().endsWith(QLatin1String("installer.dat")))
            continue;
        QFile file(candidate.absoluteFilePath());
        file.open(QIODevice::ReadOnly);
        try {
            // The search throws when the marker is not found, so an exception here just means that
            // this is not the file, and the loop moves on.
            BinaryContent::findMagicCookie(&file, quint64(BinaryContent::UninstallerMarker));
            return candidate.absoluteFilePath();
        } catch (const Karvo::Error &) {
        }
    }
    // Nothing matched, but an empty result would tell the caller that the content is in the binary
    // itself. Returning the expected name makes the later open concern the file that should be
    // there.
    return expected;
}

void SDKAppBase::dumpResourceTree() const
{
    qCDebug(Karvo::lcDeveloperBuild) << "Resource tree:";
    QDirIterator it(QLatin1String(":/"), QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Qt's own built-in resources would only clutter the list.
        if (path.startsWith(QLatin1String(":/qt-project.org")))
            continue;
        qCDebug(Karvo::lcDeveloperBuild).noquote() << QLatin1String("    ") + path;
    }
}

// A resource that cannot be opened, read from its start or registered is skipped without an error.
// Each one is left open or closed as it was found.
void SDKAppBase::registerMetaResources(const Karvo::ResourceCollection &collection)
{
    for (const QSharedPointer<Karvo::Resource> &resource : collection.resources()) {
        const bool wasOpen = resource->isOpen();
        if (!wasOpen && !resource->open())
            continue;
        // A resource that was already open may stand at any position, and the data is needed from
        // its first byte.
        if (resource->seek(0)) {
            const QByteArray data = resource->readAll();
            // Qt reads registered data without any bounds check.
            if (Karvo::isWellFormedResourceData(data) && QResource::registerResource(
                    reinterpret_cast<const uchar *>(data.constData()), QLatin1String(":/metadata"))) {
                // Qt keeps only the address of the registered bytes. The stored copy shares its
                // buffer with the local array, so the address remains valid after the local goes
                // out of scope and until the destructor unregisters it.
                metaResourceData.append(data);
            }
        }
        if (!wasOpen)
            resource->close();
    }
}

bool SDKAppBase::loadTranslator(const QLocale &locale, const QString &fileName) const
{
    // The application owns the translator, so an installed one lives as long as the application.
    // One that found no file is deleted below, as it would otherwise stay allocated until then.
    auto *translator = new QTranslator(QCoreApplication::instance());
    // The newer folder is tried first. Within a folder Qt goes from the specific name to the
    // general: for an Austrian German locale "qt_de_AT" comes before "qt_de".
    if (translator->load(locale, fileName, QLatin1String("_"), QLatin1String(":/translations_new"))
            || translator->load(locale, fileName, QLatin1String("_"), QLatin1String(":/translations"))) {
        QCoreApplication::installTranslator(translator);
        return true;
    }
    delete translator;
    return false;
}

// Translations named in the settings take precedence over both the "lang" option and the system's
// languages. Without them, a given "lang" is the only candidate, and the system's preferred
// languages are tried in order only when it is absent. English is the fallback.
QLocale SDKAppBase::loadTranslations(const QLocale &english)
{
    const QStringList translations = core->settings().translations();
    if (translations.isEmpty()) {
        if (parser.parser().isSet(QLatin1String("lang"))) {
            const QLocale locale(parser.parser().value(QLatin1String("lang")));
            return localeFound(locale) ? locale : english;
        }
        for (const QString &tag : QLocale().uiLanguages()) {
            const QLocale locale(tag);
            if (localeFound(locale))
                return locale;
        }
        return english;
    }
    // Each configured file that loads is installed, and where several translate the same text the
    // last one in the list wins.
    for (const QString &name : translations) {
        auto *translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(name, QLatin1String(":/translations")))
            QCoreApplication::installTranslator(translator);
        else
            delete translator;
    }
    // The language comes from the first name alone, as the part after its first underscore:
    // "app_de_AT" gives "de_AT".
    return QLocale(translations.constFirst().section(QLatin1Char('_'), 1));
}

// Applies the options to the core in a fixed order, stopping at the first
// that cannot be applied.
bool SDKAppBase::applyOptions(QString &errorMessage)
{
    using Karvo::BinaryContent;
    const QCommandLineParser &options = parser.parser();
    const auto isSet = [&options](const char *name) { return options.isSet(QLatin1String(name)); };
    const auto value = [&options](const char *name) { return options.value(QLatin1String(name)); };
    const auto refuse = [&errorMessage](const char *text) {
        errorMessage = QCoreApplication::translate("QObject", text);
        return false;
    };

    // "no-proxy" takes precedence over a system-wide configuration. With neither, the proxy type
    // from the settings is left as it is.
    if (isSet("no-proxy") || QNetworkProxyFactory::usesSystemConfiguration()) {
        core->settings().setProxyType(isSet("no-proxy") ? Karvo::Settings::NoProxyType
                                                        : Karvo::Settings::SystemProxyType);
        // The factory is fetched after the type has been set, so that it is requested with the new
        // setting in place.
        ZvUpdater::FileDownloaderFactory::setProxyFactory(core->proxyFactory());
    }
    if (isSet("cache-path")) {
        if (value("cache-path").isEmpty())
            return refuse("Empty value for option 'cache-path'.");
        core->settings().setLocalCachePath(value("cache-path"));
    }
    // The cache path must be set before this call, or the reset would concern the old location.
    core->resetLocalCache(true);
    if (isSet("show-virtual-components"))
        Karvo::PackageManagerCore::setVirtualComponentsVisible(true);

    // The error texts are only marked for translation in this table; refuse() translates the one
    // it is given when it is used.
    const struct { const char *option; const char *alias; qint64 marker; const char *error; } modes[] = {
        { "start-updater", "updater", BinaryContent::UpdaterMarker,
          QT_TRANSLATE_NOOP("QObject", "Cannot start installer binary as updater.") },
        { "start-package-manager", nullptr, BinaryContent::PackageManagerMarker,
          QT_TRANSLATE_NOOP("QObject", "Cannot start installer binary as package manager.") },
        { "start-uninstaller", nullptr, BinaryContent::UninstallerMarker,
          QT_TRANSLATE_NOOP("QObject", "Cannot start installer binary as uninstaller.") }
    };
    // The table order decides when several modes are given: each one is passed to the core in
    // turn, so the uninstaller's marker is set last.
    for (const auto &mode : modes) {
        if (!isSet(mode.option) && !(mode.alias && isSet(mode.alias)))
            continue;
        // An installer has no installation to maintain, so these modes are refused before any
        // marker is set.
        if (core->isInstaller())
            return refuse(mode.error);
        core->setUserSetBinaryMarker(mode.marker);
    }

    if (isSet("add-repository")) {
        const QStringList list = repositories(value("add-repository"));
        if (list.isEmpty())
            return refuse("Empty repository list for option 'addRepository'.");
        core->addUserRepositories(list);
    }
    const struct { const char *option; bool replace; bool compressed; const char *error; } temporary[] = {
        { "add-temp-repository", false, false,
          QT_TRANSLATE_NOOP("QObject", "Empty repository list for option 'addTempRepository'.") },
        { "set-temp-repository", true, false,
          QT_TRANSLATE_NOOP("QObject", "Empty repository list for option 'setTempRepository'.") },
        { "install-compressed-repository", false, true,
          QT_TRANSLATE_NOOP("QObject", "Empty repository list for option 'installCompressedRepository'.") }
    };
    // The rows are independent and several may apply in one run, in table order: add, set, then
    // compressed.
    for (const auto &row : temporary) {
        if (!isSet(row.option))
            continue;
        const QStringList list = repositories(value(row.option));
        if (list.isEmpty())
            return refuse(row.error);
        for (const QString &entry : list) {
            // Compressed repositories are files on disk and are all checked before the core is
            // given the list. The entries of the other two rows may be remote, so they are not
            // looked up as files.
            if (row.compressed && !QFileInfo::exists(entry)) {
                errorMessage = QCoreApplication::translate("QObject", "The file %1 does not exist.")
                    .arg(entry);
                return false;
            }
        }
        core->setTemporaryRepositories(list, row.replace, row.compressed);
    }

    if (isSet("no-size-checking"))
        core->setCheckAvailableSpace(false);
    // These switches are static and are written in either case, so a missing option sets them back
    // to false.
    Karvo::PackageManagerCore::setNoForceInstallation(isSet("no-force-installations"));
    Karvo::PackageManagerCore::setNoDefaultInstallation(isSet("no-default-installations"));
    Karvo::PackageManagerCore::setCreateLocalRepositoryFromBinary(
        isSet("create-local-repository") || core->settings().createLocalRepository());
    if (isSet("max-concurrent-operations")) {
        bool ok = false;
        // Only whole decimal numbers pass: "4" gives 4 and "010" gives 10, while "0x10" and "4a"
        // are refused.
        const int count = value("max-concurrent-operations").toInt(&ok, 10);
        if (!ok)
            return refuse("Invalid value for 'max-concurrent-operations'.");
        Karvo::PackageManagerCore::setMaxConcurrentOperations(count);
    }
    if (isSet("accept-licenses"))
        core->setAutoAcceptLicenses();
    if (isSet("confirm-command"))
        core->setAutoConfirmCommand();

    // What follows answers dialogs automatically and applies to command line runs only; in a
    // graphical run the user answers them.
    if (!core->isCommandLineInstance())
        return true;
    if (isSet("accept-messages"))
        core->autoAcceptMessageBoxes();
    if (isSet("reject-messages"))
        core->autoRejectMessageBoxes();
    if (isSet("default-answer"))
        core->acceptMessageBoxDefaultButton();
    if (isSet("auto-answer")) {
        const QStringList answers = value("auto-answer").split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (answers.isEmpty()) {
            errorMessage = QCoreApplication::translate("QObject", "Arguments missing for option %1")
                .arg(QLatin1String("auto-answer"));
            return false;
        }
        // The message doubles as the result: an empty one means that all answers were accepted.
        errorMessage = setMessageBoxAutomaticAnswers(answers);
        if (!errorMessage.isEmpty())
            return false;
    }
    if (isSet("file-query")) {
        // A query without "=" is skipped and the rest still apply, whereas a malformed
        // "auto-answer" entry stops the run.
        for (const QString &query : value("file-query").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const QStringList parts = query.split(QLatin1Char('='));
            if (parts.size() >= 2)
                core->setFileDialogAutomaticAnswer(parts.at(0), parts.at(1));
        }
    }
    return true;
}
