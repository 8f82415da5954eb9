/*
 * Lets TreeRemoval walk and delete a tree by full paths through an engine of the privileged
 * access. A folder is just its path: open() returns it after a check, list() and remove() build
 * the paths of entries from it, and an empty string means it was not opened. The methods share one
 * engine and point it at a new path each time, so even const calls must not overlap.
 */
#include "servertree.h"

#include <common/fileutils.h>
#include "privilegedfileaccess.h"

#include <QDir>

#include <QtCore/private/qabstractfileengine_p.h>

namespace Karvo {

static QAbstractFileEngine::FileFlags flagsOf(QAbstractFileEngine *engine, const QString &path)
{
    engine->setFileName(path);
    return engine->fileFlags(QAbstractFileEngine::LinkType | QAbstractFileEngine::DirectoryType
                             | QAbstractFileEngine::ExistsFlag);
}

ServerTree::ServerTree(const PrivilegedFileAccess &access, const QString &top)
    : m_engine(access.createFileEngine())
    , m_mounts(mountPointsBelow(top))
{
}

// Defined here because deleting the engine needs its full type, which the header only declares.
ServerTree::~ServerTree() = default;

ServerTree::Folder ServerTree::open(const Folder &parent, const QByteArray &name, Opened *opened,
    QString *reason) const
{
    const QString path = parent + QLatin1Char('/') + QFile::decodeName(name);
    const QAbstractFileEngine::FileFlags flags = flagsOf(m_engine.get(), path);
    reason->clear();
    // Tested before the directory type, since a link to a folder can report both, and entering it
    // would lead the removal out of the tree.
    if (flags & QAbstractFileEngine::LinkType) {
        *opened = Opened::NotAFolder;
    } else if (flags & QAbstractFileEngine::DirectoryType) {
        *opened = Opened::Folder;
        return path;
    } else {
        *opened = flags & QAbstractFileEngine::ExistsFlag ? Opened::NotAFolder : Opened::Gone;
    }
    return QString();
}

bool ServerTree::list(const Folder &folder, QList<ListedEntry> *entries) const
{
    m_engine->setFileName(folder);
    const QStringList names = m_engine->entryList(QDir::AllEntries | QDir::Hidden | QDir::System
        | QDir::NoDotAndDotDot, QStringList());
    for (const QString &name : names) {
        const QAbstractFileEngine::FileFlags flags = flagsOf(m_engine.get(), folder + QLatin1Char('/') + name);
        entries->append({ QFile::encodeName(name), (flags & QAbstractFileEngine::DirectoryType)
                              && !(flags & QAbstractFileEngine::LinkType) });
    }
    return true;
}

QString ServerTree::remove(const Folder &parent, const QByteArray &name, bool directory) const
{
    const QString path = parent + QLatin1Char('/') + QFile::decodeName(name);
    m_engine->setFileName(path);
    if (directory ? m_engine->rmdir(path, false) : m_engine->remove())
        return QString();
    // A failed removal still counts as done when nothing is left at the path. The link flag is
    // asked for too, as a link whose target is missing may not report that it exists.
    if (!(flagsOf(m_engine.get(), path) & (QAbstractFileEngine::ExistsFlag | QAbstractFileEngine::LinkType)))
        return QString();
    m_engine->setFileName(path);
    return m_engine->errorString().isEmpty() ? QCoreApplication::translate("Karvo", "Unknown error.")
                                             : m_engine->errorString();
}

} // namespace Karvo
