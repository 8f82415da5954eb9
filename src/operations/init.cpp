/*
 * Prepares the process for running install steps: it loads the compiled-in resources, adds the
 * operation classes to the shared factory under their names, then sends Qt's log messages to the
 * logging singleton. The factory is a singleton too, so a lookup by one of these names depends on
 * init() having run first. The two static functions serve only that entry point.
 */
#include "init.h"

#include "consumeoutputoperation.h"
#include "copydirectoryoperation.h"
#include "createdesktopentryoperation.h"
#include "createlinkoperation.h"
#include "createlocalrepositoryoperation.h"
#include "createshortcutoperation.h"
#include "elevatedexecuteoperation.h"
#include "environmentvariableoperation.h"
#include "extractarchiveoperation.h"
#include "fakestopprocessforupdateoperation.h"
#include "globalsettingsoperation.h"
#include "installiconsoperation.h"
#include "licenseoperation.h"
#include "linereplaceoperation.h"
#include "minimumprogressoperation.h"
#include "registerfiletypeoperation.h"
#include "replaceoperation.h"
#include "selfrestartoperation.h"
#include "settingsoperation.h"
#include "simplemovefileoperation.h"
#include "stopprocessforupdateoperation.h"

#include <common/loggingutils.h>
#include <updater/updateoperationfactory.h>

// Stands outside the namespace because Q_INIT_RESOURCE declares the resource's init function where
// it is used: within Karvo it would refer to a Karvo function that does not exist, and linking
// would fail.
static void initResources()
{
    Q_INIT_RESOURCE(installer);
}

namespace Karvo {

// qInstallMessageHandler() takes a plain function pointer, so this function passes the call on to
// the member. Qt calls it on the thread that logs, which may be any.
static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    LoggingHandler::instance().messageHandler(type, context, message);
}

void init()
{
    initResources();

    // The factory comes with the basic operations; the library's own
    // operations join them here.
    ZvUpdater::UpdateOperationFactory &factory = ZvUpdater::UpdateOperationFactory::instance();
    // The string is the key of the class in the factory and need not follow the class name:
    // GlobalSettingsOperation goes by "GlobalConfig", which its constructor also sets as its name,
    // so the two must change together.
    factory.registerProduct<CreateShortcutOperation>(QStringLiteral("CreateShortcut"));
    factory.registerProduct<CreateDesktopEntryOperation>(QStringLiteral("CreateDesktopEntry"));
    factory.registerProduct<CreateLocalRepositoryOperation>(QStringLiteral("CreateLocalRepository"));
    factory.registerProduct<ExtractArchiveOperation>(QStringLiteral("Extract"));
    factory.registerProduct<GlobalSettingsOperation>(QStringLiteral("GlobalConfig"));
    factory.registerProduct<EnvironmentVariableOperation>(QStringLiteral("EnvironmentVariable"));
    factory.registerProduct<RegisterFileTypeOperation>(QStringLiteral("RegisterFileType"));
    factory.registerProduct<SelfRestartOperation>(QStringLiteral("SelfRestart"));
    factory.registerProduct<InstallIconsOperation>(QStringLiteral("InstallIcons"));
    factory.registerProduct<ElevatedExecuteOperation>(QStringLiteral("Execute"));
    factory.registerProduct<FakeStopProcessForUpdateOperation>(QStringLiteral("FakeStopProcessForUpdate"));
    factory.registerProduct<StopProcessForUpdateOperation>(QStringLiteral("StopProcessForUpdate"));
    factory.registerProduct<CreateLinkOperation>(QStringLiteral("CreateLink"));
    factory.registerProduct<SimpleMoveFileOperation>(QStringLiteral("SimpleMoveFile"));
    factory.registerProduct<CopyDirectoryOperation>(QStringLiteral("CopyDirectory"));
    factory.registerProduct<ReplaceOperation>(QStringLiteral("Replace"));
    factory.registerProduct<LineReplaceOperation>(QStringLiteral("LineReplace"));
    factory.registerProduct<MinimumProgressOperation>(QStringLiteral("MinimumProgress"));
    factory.registerProduct<LicenseOperation>(QStringLiteral("License"));
    factory.registerProduct<ConsumeOutputOperation>(QStringLiteral("ConsumeOutput"));
    factory.registerProduct<SettingsOperation>(QStringLiteral("Settings"));

    // Comes last, so messages logged during the steps above still go to the handler that was in
    // place before. That handler is not kept, and nothing here passes messages on to it.
    qInstallMessageHandler(messageHandler);
}

} // namespace Karvo
