#ifndef KARVO_RESOURCECOLLECTIONMANAGER_H
#define KARVO_RESOURCECOLLECTIONMANAGER_H

#include "range.h"
#include "resourcecollection.h"

#include <QCoreApplication>
#include <QHash>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace Karvo {

// The table of resource collections by name, as the binary content stores it.
// Copies share their table until one of them changes.
class ResourceCollectionManager
{
    Q_DECLARE_TR_FUNCTIONS(ResourceCollectionManager)

public:
    void insertCollection(const ResourceCollection &collection);
    void removeCollection(const QByteArray &name);

    ResourceCollection collectionByName(const QByteArray &name) const;
    QList<ResourceCollection> collections() const;
    int collectionCount() const;
    void clear();

    // Reads the collection block whose index starts at the device's position.
    // Its tables may not overlap each other, the index or `operations`.
    void read(QFileDevice *device, qint64 offset, const Range<qint64> &operations = {});
    Range<qint64> write(QFileDevice *device, qint64 offset) const;

private:
    QHash<QByteArray, ResourceCollection> m_collections;
};

} // namespace Karvo

#endif // KARVO_RESOURCECOLLECTIONMANAGER_H
