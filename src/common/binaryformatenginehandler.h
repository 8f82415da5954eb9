#ifndef KARVO_BINARYFORMATENGINEHANDLER_H
#define KARVO_BINARYFORMATENGINEHANDLER_H

#include "resourcecollection.h"

#include <QtCore/private/qabstractfileengine_p.h>

#include <QHash>
#include <QMutex>

namespace Karvo {

// Serves "installer://collection/resource" paths to every file interface of
// the process. Lookups may come from any thread; each engine works on the
// table as it was when the engine was created.
class BinaryFormatEngineHandler : public QAbstractFileEngineHandler
{
    Q_DISABLE_COPY(BinaryFormatEngineHandler)

public:
    static BinaryFormatEngineHandler *instance();
    // "installer://<collection>/": the path whose entries are the resources
    // of the collection.
    static QString collectionPath(const QString &collection);

    QAbstractFileEngine *create(const QString &fileName) const override;

    void registerResources(const QList<ResourceCollection> &collections);
    void registerResource(const QString &fileName, const QString &resourcePath);
    void clear();

private:
    BinaryFormatEngineHandler() = default;
    ~BinaryFormatEngineHandler() override = default;

    mutable QMutex m_mutex;
    QHash<QByteArray, ResourceCollection> m_collections;
};

} // namespace Karvo

#endif // KARVO_BINARYFORMATENGINEHANDLER_H
