/*
 * Keeps one process-wide pointer to the privileged access object and creates new files under a
 * free name next to a given path, using whatever engine that object supplies.
 */
#include "privilegedfileaccess.h"

#include "fileutils.h"

#include <QtCore/private/qabstractfileengine_p.h>

namespace Karvo {

// Not owned here: setInstance() does not delete the object it replaces, and instance() returns
// null until one is set.
static PrivilegedFileAccess *sInstance = nullptr;

PrivilegedFileAccess *PrivilegedFileAccess::instance()
{
    return sInstance;
}

void PrivilegedFileAccess::setInstance(PrivilegedFileAccess *access)
{
    sInstance = access;
}

std::unique_ptr<QAbstractFileEngine> PrivilegedFileAccess::createFileBeside(const QString &path,
    QFileDevice::Permissions permissions, QString *errorString) const
{
    std::unique_ptr<QAbstractFileEngine> engine = createFileEngine();
    // Another try only when the name was taken.
    for (int attempt = 0; attempt < 16; ++attempt) {
        engine->setFileName(nameBeside(path));
        // NewOnly makes the open fail on an existing file, so nothing already there is
        // overwritten.
        if (engine->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, permissions))
            return engine;
        *errorString = engine->errorString();
        if (!(engine->fileFlags(QAbstractFileEngine::ExistsFlag) & QAbstractFileEngine::ExistsFlag))
            break;
    }
    // errorString then holds the reason of the last try; it must not be null.
    return nullptr;
}

} // namespace Karvo
