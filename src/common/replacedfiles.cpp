/*
 * Makes a group of file writes reversible. Before each write, add() keeps the present file under a
 * neighbouring name and records an entry for the path. keep() then deletes those kept files, while
 * rollBack() renames them over their paths again. Both empty the list, so the destructor's
 * rollback has nothing to do after either of them.
 */
#include "replacedfiles.h"

#include "fileutils.h"
#include "globals.h"
#include "privilegedfileaccess.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <unistd.h>

namespace Karvo {

// A second name for the file keeps it where it is until it is replaced; only
// where that cannot be had (through the server, or refused) is it moved aside.
static bool keepBeside(const QString &path, QString *original, QString *errorString)
{
    const PrivilegedFileAccess *access = PrivilegedFileAccess::instance();
    // link() acts with this process's own rights, so it is tried only while no server does the
    // file work.
    if (!access || !access->isActive()) {
        for (int attempt = 0; attempt < 16; ++attempt) {
            const QString name = nameBeside(path);
            if (::link(QFile::encodeName(path).constData(), QFile::encodeName(name).constData()) == 0) {
                *original = name;
                return true;
            }
            // EEXIST means that just the name was taken; after any other error a new name would
            // not help, and the move below is tried instead.
            if (errno != EEXIST)
                break;
        }
    }

    QFile placeholder;
    // Creating the placeholder reserves the name, so the rename replaces a file made here and not
    // somebody else's.
    if (!openFileBeside(&placeholder, path, errorString))
        return false;
    placeholder.close();
    if (renameOverwrite(path, placeholder.fileName(), errorString)) {
        *original = placeholder.fileName();
        return true;
    }
    QFile::remove(placeholder.fileName());
    return false;
}

ReplacedFiles::~ReplacedFiles()
{
    rollBack();
}

bool ReplacedFiles::add(const QString &path, QString *errorString)
{
    Entry entry;
    entry.path = path;
    const QFileInfo info(path);
    // isFile() follows links and is false for a dangling one, hence the separate question for
    // links.
    if (info.isSymLink() || info.isFile()) {
        if (!keepBeside(path, &entry.original, errorString))
            return false;
    } else {
        entry.foreign = entryExists(path);
    }
    m_entries.append(entry);
    return true;
}

void ReplacedFiles::keep()
{
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!entry.original.isEmpty())
            QFile::remove(entry.original);
    }
    m_entries.clear();
}

void ReplacedFiles::rollBack()
{
    // Order matters when a path was added twice: the later copy goes back first, then the earliest
    // one replaces it.
    while (!m_entries.isEmpty()) {
        const Entry entry = m_entries.takeLast();
        if (entry.foreign)
            continue;
        if (entry.original.isEmpty()) {
            // The write may never have made the file, and a directory at the path is left alone.
            if (QFileInfo(entry.path).isSymLink() || QFileInfo(entry.path).isFile())
                QFile::remove(entry.path);
            continue;
        }
        // A second name of a file never replaced stays after the rename.
        QString reason;
        if (!renameOverwrite(entry.original, entry.path, &reason)) {
            // The kept file stays under its other name, and the remaining entries are still rolled
            // back.
            qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot put \"%1\" back from \"%2\": %3")
                .arg(QDir::toNativeSeparators(entry.path), QDir::toNativeSeparators(entry.original), reason);
        } else if (entryExists(entry.original)) {
            QFile::remove(entry.original);
        }
    }
}

} // namespace Karvo
