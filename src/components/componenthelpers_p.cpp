// Rules that several files of the component share.
#include "componenthelpers_p.h"

#include <QDir>
#include <QStringList>

namespace Karvo {

bool isInsideMetaDirectory(const QString &name)
{
    if (QDir::isAbsolutePath(name))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QLatin1String(".."));
}

} // namespace Karvo
