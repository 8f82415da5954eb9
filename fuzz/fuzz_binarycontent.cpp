// The binary content block with its operations and resource-collection index,
// read as start-up reads an installer's data or a maintenance tool's data file.
#include "fuzzinput.h"

#include <common/binarycontent.h>
#include <common/binaryformatenginehandler.h>
#include <common/errors.h>
#include <common/resourcecollectionmanager.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

// Every name that was read leads back to its entry through an "installer://"
// path, and a walk of them all visits each entry once.
void walkInstallerPaths(const QList<Karvo::ResourceCollection> &collections, qsizetype entries)
{
    Karvo::BinaryFormatEngineHandler *handler = Karvo::BinaryFormatEngineHandler::instance();
    handler->clear();
    handler->registerResources(collections);
    for (const Karvo::ResourceCollection &collection : collections) {
        const QString path = Karvo::BinaryFormatEngineHandler::collectionPath(
            QString::fromUtf8(collection.name()));
        // A name that is not valid could not be trusted to form a path that leads back to its
        // entry, so reading must already have refused it. Reaching this point with such a name
        // ends the run, as does a path that is not a folder.
        if (!Karvo::ResourceCollection::isValidName(collection.name()) || !QFileInfo(path).isDir())
            std::abort();
        const QList<QSharedPointer<Karvo::Resource>> resources = collection.resources();
        for (const QSharedPointer<Karvo::Resource> &resource : resources) {
            if (!Karvo::ResourceCollection::isValidName(resource->name())
                    || !QFileInfo(path + QString::fromUtf8(resource->name())).isFile()) {
                std::abort();
            }
        }
    }
    // The caller counts one for each collection and one for each resource in it: two collections
    // with three and no resources give (1 + 3) + (1 + 0) = 5, so a sixth visit aborts. The check
    // stands inside the loop so that a walk that would never end is stopped as well.
    qsizetype visited = 0;
    QDirIterator it(QStringLiteral("installer://"), QDir::AllEntries | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (++visited > entries)
            std::abort();
    }
    handler->clear();
}

} // namespace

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

    // The same bytes are tried under both cookies on one open file. Operations, manager and marker
    // are declared inside the loop, so nothing read under the first cookie is carried into the
    // second.
    for (const quint64 cookie : { Karvo::BinaryContent::BinaryContentCookie,
             Karvo::BinaryContent::DataFileCookie }) {
        QList<Karvo::OperationBlob> operations;
        Karvo::ResourceCollectionManager manager;
        qint64 marker = 0;
        try {
            Karvo::BinaryContent::readBinaryContent(&file, &operations, &manager, &marker, cookie);
        } catch (const Karvo::Error &) {
            // Refusing malformed input with an Error is a proper outcome, and the other cookie
            // still gets its turn. An exception of another type is not caught here and ends the
            // run.
            continue;
        }
        const QList<Karvo::ResourceCollection> collections = manager.collections();
        qsizetype entries = 0;
        for (const Karvo::ResourceCollection &collection : collections) {
            const QList<QSharedPointer<Karvo::Resource>> resources = collection.resources();
            // The one added stands for the collection's own folder, which the walk visits besides
            // its resources.
            entries += 1 + resources.size();
            for (const QSharedPointer<Karvo::Resource> &resource : resources) {
                // A resource that does not open is passed over, but it still counts as an entry,
                // since the walk meets its name all the same.
                if (resource->open()) {
                    resource->readAll();
                    resource->close();
                }
            }
        }
        walkInstallerPaths(collections, entries);
    }
    return 0;
}
