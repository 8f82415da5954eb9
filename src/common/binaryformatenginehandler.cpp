#include "binaryformatenginehandler.h"

#include "binaryformatengine.h"

namespace Karvo {

BinaryFormatEngineHandler *BinaryFormatEngineHandler::instance()
{
    static BinaryFormatEngineHandler handler;
    return &handler;
}

QString BinaryFormatEngineHandler::collectionPath(const QString &collection)
{
    return QLatin1String("installer://") + collection + QLatin1Char('/');
}

QAbstractFileEngine *BinaryFormatEngineHandler::create(const QString &fileName) const
{
    // Called for every path the process resolves, from any thread.
    if (BinaryFormatEngine::schemeLength(fileName) == 0)
        return nullptr;

    QHash<QByteArray, ResourceCollection> snapshot;
    {
        QMutexLocker locker(&m_mutex);
        snapshot = m_collections;
    }
    return new BinaryFormatEngine(snapshot, fileName);
}

void BinaryFormatEngineHandler::registerResources(const QList<ResourceCollection> &collections)
{
    QMutexLocker locker(&m_mutex);
    for (const ResourceCollection &collection : collections)
        m_collections.insert(collection.name(), collection);
}

void BinaryFormatEngineHandler::registerResource(const QString &fileName,
    const QString &resourcePath)
{
    QByteArray collectionName;
    QByteArray resourceName;
    // A path that names no resource could never be read back.
    if (!BinaryFormatEngine::splitPath(resourcePath, &collectionName, &resourceName)
            || collectionName.isEmpty() || resourceName.isEmpty()) {
        return;
    }
    // Made outside the lock: it asks the file system for the file's size.
    const QSharedPointer<Resource> resource(new Resource(fileName, resourceName));

    QMutexLocker locker(&m_mutex);
    auto it = m_collections.find(collectionName);
    if (it == m_collections.end())
        it = m_collections.insert(collectionName, ResourceCollection(collectionName));
    it->setName(collectionName);
    it->appendResource(resource);
}

void BinaryFormatEngineHandler::clear()
{
    QMutexLocker locker(&m_mutex);
    m_collections.clear();
}

} // namespace Karvo
