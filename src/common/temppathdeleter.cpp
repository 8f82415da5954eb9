#include "temppathdeleter.h"

#include "errors.h"
#include "fileutils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace Karvo {

TempPathDeleter::TempPathDeleter(const QString &path)
{
    m_paths.insert(path);
}

TempPathDeleter::TempPathDeleter(const QStringList &paths)
    : m_paths(paths.cbegin(), paths.cend())
{
}

TempPathDeleter::~TempPathDeleter()
{
    releaseAndDeleteAll();
}

void TempPathDeleter::add(const QString &path)
{
    m_paths.insert(path);
}

void TempPathDeleter::add(const QStringList &paths)
{
    for (const QString &path : paths)
        m_paths.insert(path);
}

QStringList TempPathDeleter::paths() const
{
    return m_paths.values();
}

void TempPathDeleter::releaseAndDelete(const QString &path)
{
    if (!m_paths.remove(path))
        return;

    try {
        const QFileInfo info(path);
        // A link is deleted itself, never the tree it points to.
        if (info.isDir() && !info.isSymLink()) {
            removeDirectory(path, false);
            return;
        }
        QFile file(path);
        if ((info.exists() || info.isSymLink()) && !file.remove()) {
            throw Error(QCoreApplication::translate("Karvo", "Cannot remove file \"%1\": %2")
                .arg(file.fileName(), file.errorString()));
        }
    } catch (const Error &error) {
        qCritical() << Q_FUNC_INFO << "Exception caught:" << error.message();
    } catch (...) {
        qCritical() << Q_FUNC_INFO << "Unknown exception caught.";
    }
}

void TempPathDeleter::releaseAndDeleteAll()
{
    const QSet<QString> paths = m_paths;
    for (const QString &path : paths)
        releaseAndDelete(path);
}

} // namespace Karvo
