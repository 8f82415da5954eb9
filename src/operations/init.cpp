#include "init.h"

#include "extractarchiveoperation.h"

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

    qInstallMessageHandler(messageHandler);
}

} // namespace Karvo
