#ifndef KARVO_REMOTEFILEENGINEITERATOR_H
#define KARVO_REMOTEFILEENGINEITERATOR_H

#include <QtCore/private/qabstractfileengine_p.h>

namespace Karvo {

// Iterates over a directory listing the server made in one request.
class RemoteFileEngineIterator : public QAbstractFileEngineIterator
{
public:
    RemoteFileEngineIterator(QDir::Filters filters, const QStringList &nameFilters,
        const QStringList &entries);

    bool hasNext() const override;
    QString next() override;
    QString currentFileName() const override;

private:
    const QStringList m_entries;
    qsizetype m_index = -1;
};

} // namespace Karvo

#endif // KARVO_REMOTEFILEENGINEITERATOR_H
