#ifndef KARVO_RESOURCECOLLECTION_H
#define KARVO_RESOURCECOLLECTION_H

#include "resource.h"

#include <QByteArray>
#include <QList>
#include <QSharedPointer>

namespace Karvo {

// A named list of shared resources, such as the archives of one package.
class ResourceCollection
{
public:
    ResourceCollection();
    explicit ResourceCollection(const QByteArray &name);

    QByteArray name() const;
    void setName(const QByteArray &name);

    // Whether an "installer://" path with this name as one of its parts leads
    // back to what bears the name: UTF-8 that decodes without loss, not
    // empty, no "/" or NUL, not "." or "..".
    static bool isValidName(const QByteArray &name);

    QList<QSharedPointer<Resource>> resources() const;
    QSharedPointer<Resource> resourceByName(const QByteArray &name) const;

    void appendResource(const QSharedPointer<Resource> &resource);
    void appendResources(const QList<QSharedPointer<Resource>> &resources);

private:
    QByteArray m_name;
    QList<QSharedPointer<Resource>> m_resources;
};

} // namespace Karvo

#endif // KARVO_RESOURCECOLLECTION_H
