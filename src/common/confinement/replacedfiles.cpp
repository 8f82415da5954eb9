/*
 * Keeps a way back for a group of files while they are written. add() runs before each write and
 * notes what stood at the path, with keepBeside() holding an earlier file under a second name.
 * Then keep() deletes those second names, or rollBack() restores from them; both empty the list,
 * so the destructor's own rollback then finds nothing to do. The directory is not owned and must
 * outlive the set.
 */
#include "replacedfiles.h"

#include "confineddirectory.h"
#include <common/fileutils.h>
#include <common/globals.h>

#include <QDir>
#include <QFile>

namespace Karvo {

ReplacedFiles::ReplacedFiles(const ConfinedDirectory *directory)
    : m_directory(directory)
{
}

ReplacedFiles::~ReplacedFiles()
{
    rollBack();
}

// A second name for the file keeps it where it is until it is replaced; only
// where that cannot be had (through the server, or refused) is it moved aside.
bool ReplacedFiles::keepBeside(const QString &path, QString *original, QString *errorString) const
{
    // Another try only when the name was taken.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = nameBeside(path);
        if (m_directory->link(path, name, errorString)) {
            *original = name;
            return true;
        }
        if (m_directory->entryType(name) == ConfinedDirectory::EntryType::None)
            break;
    }

    // The placeholder reserves a free name, and the rename puts the file in its place. From then
    // on nothing stands at path until the new version is written.
    QFile placeholder;
    QString placeholderName;
    if (!m_directory->openFileBeside(&placeholder, path, &placeholderName, errorString))
        return false;
    placeholder.close();
    if (m_directory->rename(path, placeholderName, errorString)) {
        *original = placeholderName;
        return true;
    }
    QString reason;
    m_directory->removeFile(placeholderName, &reason);
    return false;
}

bool ReplacedFiles::isFileOrLink(const QString &path) const
{
    const ConfinedDirectory::EntryType type = m_directory->entryType(path);
    return type == ConfinedDirectory::EntryType::File || type == ConfinedDirectory::EntryType::SymbolicLink;
}

bool ReplacedFiles::add(const QString &path, QString *errorString)
{
    Entry entry;
    entry.path = path;
    if (isFileOrLink(path)) {
        if (!keepBeside(path, &entry.original, errorString))
            return false;
    } else {
        // With nothing at path, foreign stays false and original empty, which rollBack() takes as
        // a new file to remove. A folder sets foreign and is passed over.
        entry.foreign = m_directory->entryType(path) != ConfinedDirectory::EntryType::None;
    }
    m_entries.append(entry);
    return true;
}

void ReplacedFiles::keep()
{
    QString reason;
    for (const Entry &entry : std::as_const(m_entries)) {
        if (!entry.original.isEmpty())
            m_directory->removeFile(entry.original, &reason);
    }
    m_entries.clear();
}

void ReplacedFiles::rollBack()
{
    while (!m_entries.isEmpty()) {
        // Newest first matters when a path was added twice: the second entry brings back the first
        // new version, then the first entry the original.
        const Entry entry = m_entries.takeLast();
        if (entry.foreign)
            continue;
        QString reason;
        if (entry.original.isEmpty()) {
            // The write may not have happened, or a folder may stand there by now.
            if (isFileOrLink(entry.path))
                m_directory->removeFile(entry.path, &reason);
            continue;
        }
        // A second name of a file never replaced stays after the rename.
        if (!m_directory->rename(entry.original, entry.path, &reason)) {
            qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot put \"%1\" back from \"%2\": %3")
                .arg(QDir::toNativeSeparators(entry.path), QDir::toNativeSeparators(entry.original), reason);
        } else if (m_directory->entryType(entry.original) != ConfinedDirectory::EntryType::None) {
            m_directory->removeFile(entry.original, &reason);
        }
    }
}

} // namespace Karvo
