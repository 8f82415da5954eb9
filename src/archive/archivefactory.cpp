/*
 * Chooses an archive class by file suffix. The constructor registers a class under a name together
 * with its suffixes, typeFor() finds that name for a file, and create() has the generic factory
 * build the object. The static queries go through the same single instance.
 */
#include "archivefactory.h"

#include "libarchivewrapper.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace Karvo {

ArchiveFactory::ArchiveFactory()
{
    registerArchive<LibArchiveWrapper>(QStringLiteral("LibArchive"),
        { QStringLiteral("tar"), QStringLiteral("tar.gz"), QStringLiteral("tar.bz2"),
          QStringLiteral("tar.xz"), QStringLiteral("zip"), QStringLiteral("7z"),
          QStringLiteral("dvkz") });
}

ArchiveFactory &ArchiveFactory::instance()
{
    // Built on the first call, so the registration is done before any lookup.
    static ArchiveFactory factory;
    return factory;
}

AbstractArchive *ArchiveFactory::create(const QString &filename, QObject *parent) const
{
    const QString type = typeFor(filename, false);
    if (type.isEmpty())
        return nullptr;
    return GenericFactory::create(type, filename, parent);
}

QString ArchiveFactory::unsupportedArchiveError(const QString &filename)
{
    // Names only the part after the last dot, although the lookup tests the complete suffix:
    // "a.tar.foo" is reported with "foo".
    return QCoreApplication::translate("Karvo::ArchiveFactory",
        "Unsupported archive \"%1\": no handler registered for file suffix \"%2\".")
        .arg(filename, QFileInfo(filename).suffix());
}

QStringList ArchiveFactory::supportedTypes()
{
    QStringList types;
    for (const QStringList &suffixes : std::as_const(instance().m_supportedTypes))
        types.append(suffixes);
    return types;
}

bool ArchiveFactory::isSupportedType(const QString &filename)
{
    return !instance().typeFor(filename, true).isEmpty();
}

// A plain, case-insensitive suffix test on the complete suffix; a later
// matching type wins unless the first match is enough.
QString ArchiveFactory::typeFor(const QString &filename, bool firstMatch) const
{
    // Everything after the first dot, hence the test on its end: "data-1.2.tar.gz" gives
    // "2.tar.gz", which ends with "tar.gz". A name without a dot gives an empty suffix and fits no
    // type.
    const QString suffix = QFileInfo(filename).completeSuffix();
    QString type;
    for (auto it = m_supportedTypes.cbegin(); it != m_supportedTypes.cend(); ++it) {
        for (const QString &candidate : it.value()) {
            if (suffix.endsWith(candidate, Qt::CaseInsensitive)) {
                if (firstMatch)
                    return it.key();
                type = it.key();
                break;
            }
        }
    }
    return type;
}

} // namespace Karvo
