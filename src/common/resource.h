#ifndef KARVO_RESOURCE_H
#define KARVO_RESOURCE_H

#include "range.h"

#include <QtCore/private/qfsfileengine_p.h>

#include <QByteArray>
#include <QFile>
#include <QIODevice>

#include <optional>

namespace Karvo {

// A read-only device over a byte range of a file. The file is read through
// the plain file-system engine, never through a registered file-engine
// handler. Resources are shared (QSharedPointer) by every holder, so their
// open state and position are shared too.
class Resource : public QIODevice
{
    Q_OBJECT
    Q_DISABLE_COPY(Resource)

public:
    explicit Resource(const QString &path);
    Resource(const QString &path, const QByteArray &name);
    Resource(const QString &path, const Range<qint64> &range);
    ~Resource() override;

    using QIODevice::open;
    bool open(std::optional<QFile::Permissions> permissions = std::nullopt);
    void close() override;
    qint64 size() const override;

    QByteArray name() const;
    void setName(const QByteArray &name);

    static void copyData(Resource *resource, QIODevice *out);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QFSFileEngine m_file;
    QByteArray m_name;
    Range<qint64> m_segment;
};

} // namespace Karvo

#endif // KARVO_RESOURCE_H
