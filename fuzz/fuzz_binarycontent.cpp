// The binary content block with its operations and resource-collection index,
// read as start-up reads an installer's data or a maintenance tool's data file.
#include "fuzzinput.h"

#include <common/binarycontent.h>
#include <common/errors.h>
#include <common/resourcecollectionmanager.h>

#include <QFile>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInput::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QFile file(FuzzInput::writeFile(QStringLiteral("installer.dat"), data, size));
    if (!file.open(QIODevice::ReadOnly))
        std::abort();

    for (const quint64 cookie : { Karvo::BinaryContent::BinaryContentCookie,
             Karvo::BinaryContent::DataFileCookie }) {
        QList<Karvo::OperationBlob> operations;
        Karvo::ResourceCollectionManager manager;
        qint64 marker = 0;
        try {
            Karvo::BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, cookie);
        } catch (const Karvo::Error &) {
            continue;
        }
        const QList<Karvo::ResourceCollection> collections = manager.collections();
        for (const Karvo::ResourceCollection &collection : collections) {
            const QList<QSharedPointer<Karvo::Resource>> resources = collection.resources();
            for (const QSharedPointer<Karvo::Resource> &resource : resources) {
                if (resource->open()) {
                    resource->readAll();
                    resource->close();
                }
            }
        }
    }
    return 0;
}
