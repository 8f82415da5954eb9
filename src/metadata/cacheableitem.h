#ifndef KARVO_CACHEABLEITEM_H
#define KARVO_CACHEABLEITEM_H

#include <QByteArray>
#include <QString>

namespace Karvo {

// An item of a GenericDataCache: a directory, named inside the cache by the
// item's checksum.
class CacheableItem
{
    Q_DISABLE_COPY(CacheableItem)

public:
    CacheableItem() = default;
    explicit CacheableItem(const QString &path);
    virtual ~CacheableItem() = 0;

    virtual QString path() const;
    virtual void setPath(const QString &path);

    virtual QByteArray checksum() const = 0;
    virtual bool isValid() const = 0;
    virtual bool isActive() const = 0;
    virtual bool obsoletes(CacheableItem *other) = 0;

private:
    QString m_path;
};

} // namespace Karvo

#endif // KARVO_CACHEABLEITEM_H
