/*
 * Holds shared resources in the order they were added, under one name, and tells which names can
 * be stored. Adding does not compare names, so uniqueness is up to the caller.
 */
#include "resourcecollection.h"

#include <QUuid>

namespace Karvo {

ResourceCollection::ResourceCollection()
    : m_name(QUuid::createUuid().toByteArray())
{
}

ResourceCollection::ResourceCollection(const QByteArray &name)
    : m_name(name)
{
}

QByteArray ResourceCollection::name() const
{
    return m_name;
}

void ResourceCollection::setName(const QByteArray &name)
{
    m_name = name;
}

bool ResourceCollection::isValidName(const QByteArray &name)
{
    // A broken byte decodes to the replacement character, which encodes back to different bytes,
    // so the comparison fails.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/')
        && !name.contains('\0') && QString::fromUtf8(name).toUtf8() == name;
}

QList<QSharedPointer<Resource>> ResourceCollection::resources() const
{
    return m_resources;
}

QSharedPointer<Resource> ResourceCollection::resourceByName(const QByteArray &name) const
{
    // With equal names the earliest added wins; no match gives a null pointer.
    for (const QSharedPointer<Resource> &resource : m_resources) {
        if (resource->name() == name)
            return resource;
    }
    return {};
}

void ResourceCollection::appendResource(const QSharedPointer<Resource> &resource)
{
    // A parent object would delete the resource as well as the shared pointer, so it is detached
    // first.
    resource->setParent(nullptr);
    m_resources.append(resource);
}

void ResourceCollection::appendResources(const QList<QSharedPointer<Resource>> &resources)
{
    for (const QSharedPointer<Resource> &resource : resources)
        appendResource(resource);
}

} // namespace Karvo
