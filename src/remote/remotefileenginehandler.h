#ifndef KARVO_REMOTEFILEENGINEHANDLER_H
#define KARVO_REMOTEFILEENGINEHANDLER_H

#include <QtCore/private/qabstractfileengine_p.h>

namespace Karvo {

// While the privileged client is active, hands Qt an engine that works in
// the server for every ordinary path.
class RemoteFileEngineHandler : public QAbstractFileEngineHandler
{
public:
    RemoteFileEngineHandler();

    QAbstractFileEngine *create(const QString &fileName) const override;
};

} // namespace Karvo

#endif // KARVO_REMOTEFILEENGINEHANDLER_H
