#ifndef KARVO_BINARYCONTENT_H
#define KARVO_BINARYCONTENT_H

#include "binarylayout.h"
#include "operationblob.h"

#include <QCoreApplication>
#include <QList>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace Karvo {

class ResourceCollectionManager;

// Finds, reads and writes the data block that an installer or maintenance
// tool carries: meta resources, stored operations, resource collections and
// a trailer that ends with a kind marker and a cookie.
class BinaryContent
{
    Q_DECLARE_TR_FUNCTIONS(BinaryContent)

public:
    static constexpr quint64 BinaryContentCookie = 0xc2630a1c99d668f8ULL;
    static constexpr quint64 DataFileCookie = 0xc2630a1c99d668f9ULL;

    static constexpr qint64 InstallerMarker = 0x12023233;
    static constexpr qint64 UninstallerMarker = 0x12023234;
    static constexpr qint64 UpdaterMarker = 0x12023235;
    static constexpr qint64 PackageManagerMarker = 0x12023236;

    BinaryContent() = delete;

    static qint64 findMagicCookie(QFileDevice *file, quint64 cookie);
    static BinaryLayout binaryLayout(QFileDevice *file, quint64 cookie);
    // The size of the executable before the data block appended to it: the
    // whole file when it carries none.
    static qint64 executableSize(QFileDevice *file);

    static void readBinaryContent(QFileDevice *file, QList<OperationBlob> *operations,
        ResourceCollectionManager *manager, qint64 *magicMarker, quint64 cookie);
    static void writeBinaryContent(QFileDevice *out, const QList<OperationBlob> &operations,
        const ResourceCollectionManager &manager, qint64 magicMarker, quint64 cookie);
};

} // namespace Karvo

#endif // KARVO_BINARYCONTENT_H
