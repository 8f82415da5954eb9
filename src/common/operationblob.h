#ifndef KARVO_OPERATIONBLOB_H
#define KARVO_OPERATIONBLOB_H

#include <QString>

namespace Karvo {

// One stored operation: its name and its XML document as text.
struct OperationBlob
{
    OperationBlob() = default;
    OperationBlob(const QString &n, const QString &x)
        : name(n)
        , xml(x)
    {}

    friend bool operator==(const OperationBlob &lhs, const OperationBlob &rhs)
    {
        return lhs.name == rhs.name && lhs.xml == rhs.xml;
    }

    QString name;
    QString xml;
};

} // namespace Karvo

#endif // KARVO_OPERATIONBLOB_H
