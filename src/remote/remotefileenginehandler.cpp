#include "remotefileenginehandler.h"

#include "remoteclient.h"
#include "remotefileengine.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include <memory>

namespace Karvo {

// The client exists before any thread resolves a path through the handler.
RemoteFileEngineHandler::RemoteFileEngineHandler()
{
    RemoteClient::instance();
}

QAbstractFileEngine *RemoteFileEngineHandler::create(const QString &fileName) const
{
    if (!RemoteClient::instance().isActive())
        return nullptr;
    static const QRegularExpression scheme(QStringLiteral("^[a-z0-9]*://.*$"));
    if (fileName.isEmpty() || fileName.startsWith(QLatin1Char(':'))
        || scheme.match(fileName).hasMatch()) {
        return nullptr;
    }
    // Paths resolved on the way to the server get Qt's own engine.
    static thread_local bool creating = false;
    if (creating)
        return nullptr;
    creating = true;
    const auto done = qScopeGuard([] { creating = false; });
    auto engine = std::make_unique<RemoteFileEngine>();
    engine->setFileName(fileName);
    return engine->isConnectedToServer() ? engine.release() : nullptr;
}

} // namespace Karvo
