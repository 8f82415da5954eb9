#ifndef KARVO_METADATAJOB_H
#define KARVO_METADATAJOB_H

#include <QString>

QT_BEGIN_NAMESPACE
class QDomNodeList;
QT_END_NAMESPACE

namespace Karvo {

class MetadataJob
{
public:
    static bool parsePackageUpdate(const QDomNodeList &children, QString &packageName,
                                   QString &packageVersion, QString &packageHash,
                                   bool online, bool testCheckSum);
};

} // namespace Karvo

#endif // KARVO_METADATAJOB_H
