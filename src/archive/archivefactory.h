#ifndef KARVO_ARCHIVEFACTORY_H
#define KARVO_ARCHIVEFACTORY_H

#include "abstractarchive.h"

#include <updater/genericfactory.h>

#include <QHash>
#include <QStringList>

namespace Karvo {

// Hands out the archive object for a file name, chosen by its suffix.
class ArchiveFactory : public GenericFactory<AbstractArchive, QString, QString, QObject *>
{
    Q_DISABLE_COPY(ArchiveFactory)

public:
    static ArchiveFactory &instance();

    template <typename T>
    void registerArchive(const QString &name, const QStringList &types)
    {
        m_supportedTypes.remove(name);
        registerProduct<T>(name);
        m_supportedTypes.insert(name, types);
    }

    // Not opened; owned by the caller, or by parent when given. Null when no
    // registered suffix fits.
    AbstractArchive *create(const QString &filename, QObject *parent = nullptr) const;

    // The error text for a file that no registered suffix fits.
    static QString unsupportedArchiveError(const QString &filename);

    static QStringList supportedTypes();
    static bool isSupportedType(const QString &filename);

private:
    ArchiveFactory();

    QString typeFor(const QString &filename, bool firstMatch) const;

    QHash<QString, QStringList> m_supportedTypes;
};

} // namespace Karvo

#endif // KARVO_ARCHIVEFACTORY_H
