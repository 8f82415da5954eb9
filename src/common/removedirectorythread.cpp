/*
 * Runs removeDirectory() on its own thread and turns a thrown Error into text, since an exception
 * must not leave run().
 */
#include "removedirectorythread.h"

#include "errors.h"
#include "fileutils.h"

namespace Karvo {

RemoveDirectoryThread::RemoveDirectoryThread(const QString &path, bool ignoreErrors, QObject *parent)
    : QThread(parent)
    , m_path(path)
    , m_ignoreErrors(ignoreErrors)
{
    setObjectName(QStringLiteral("RemoveDirectory"));
}

// Read this after the thread has finished, as run() writes the text without a lock; empty means
// that no Error was caught.
QString RemoveDirectoryThread::errorString() const
{
    return m_errorString;
}

void RemoveDirectoryThread::run()
{
    try {
        removeDirectory(m_path, m_ignoreErrors);
    } catch (const Error &error) {
        m_errorString = error.message();
    }
}

} // namespace Karvo
