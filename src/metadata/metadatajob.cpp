#include "metadatajob.h"

#include "metadata.h"

#include <QDomElement>
#include <QDomNodeList>

namespace Karvo {

// Reads one "PackageUpdate" entry; true when it names meta files. A later
// element of the same name overrides an earlier one.
bool MetadataJob::parsePackageUpdate(const QDomNodeList &children, QString &packageName,
                                     QString &packageVersion, QString &packageHash,
                                     bool online, bool testCheckSum)
{
    bool hasMetaData = false;
    for (int i = 0; i < children.count(); ++i) {
        const QDomElement element = children.at(i).toElement();
        if (element.isNull())
            continue;

        const QString tag = element.tagName();
        if (tag == QLatin1String("Name"))
            packageName = element.text();
        else if (tag == QLatin1String("Version"))
            packageVersion = online ? element.text() : QString();
        else if (tag == QLatin1String("SHA1") && testCheckSum)
            packageHash = element.text();
        else if (scMetaElements.contains(tag))
            hasMetaData = true;
    }
    return hasMetaData;
}

} // namespace Karvo
