#include "init.h"

#include "consumeoutputoperation.h"
#include "elevatedexecuteoperation.h"
#include "environmentvariableoperation.h"
#include "extractarchiveoperation.h"
#include "fakestopprocessforupdateoperation.h"
#include "minimumprogressoperation.h"
#include "selfrestartoperation.h"
#include "stopprocessforupdateoperation.h"

#include <common/loggingutils.h>
#include <updater/updateoperationfactory.h>

static void initResources()
{
    Q_INIT_RESOURCE(installer);
}

namespace Karvo {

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
    factory.registerProduct<ExtractArchiveOperation>(QStringLiteral("Extract"));
    factory.registerProduct<EnvironmentVariableOperation>(QStringLiteral("EnvironmentVariable"));
    factory.registerProduct<SelfRestartOperation>(QStringLiteral("SelfRestart"));
    factory.registerProduct<ElevatedExecuteOperation>(QStringLiteral("Execute"));
    factory.registerProduct<FakeStopProcessForUpdateOperation>(QStringLiteral("FakeStopProcessForUpdate"));
    factory.registerProduct<StopProcessForUpdateOperation>(QStringLiteral("StopProcessForUpdate"));
    factory.registerProduct<MinimumProgressOperation>(QStringLiteral("MinimumProgress"));
    factory.registerProduct<ConsumeOutputOperation>(QStringLiteral("ConsumeOutput"));

    qInstallMessageHandler(messageHandler);
}

} // namespace Karvo
