/*
 * Holds the registered access to the privileged server and replaces files through the engines it
 * makes. commitFile() looks up the target's mode, has createFileBeside() make a new file next to
 * it, then sets the mode, writes, syncs, closes and renames, so the target changes only in the
 * last step. The registered pointer is neither owned nor locked: it must be reset before the
 * access it points to is destroyed.
 */
#include "privilegedfileaccess.h"

#include <common/fileutils.h>

#include <QtCore/private/qabstractfileengine_p.h>

namespace Karvo {

static PrivilegedFileAccess *sInstance = nullptr;

PrivilegedFileAccess *PrivilegedFileAccess::instance()
{
    return sInstance;
}

void PrivilegedFileAccess::setInstance(PrivilegedFileAccess *access)
{
    sInstance = access;
}

const PrivilegedFileAccess *activeFileAccess()
{
    const PrivilegedFileAccess *access = PrivilegedFileAccess::instance();
    return access && access->isActive() ? access : nullptr;
}

std::unique_ptr<QAbstractFileEngine> PrivilegedFileAccess::createFileBeside(const QString &path,
    QFileDevice::Permissions permissions, QString *errorString) const
{
    std::unique_ptr<QAbstractFileEngine> engine = createFileEngine();
    // Another try only when the name was taken.
    for (int attempt = 0; attempt < 16; ++attempt) {
        engine->setFileName(nameBeside(path));
        if (engine->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered, permissions))
            return engine;
        *errorString = engine->errorString();
        // When nothing bears the name, the open failed for another reason, such as a missing
        // folder, and a new name would not help.
        if (!(engine->fileFlags(QAbstractFileEngine::ExistsFlag) & QAbstractFileEngine::ExistsFlag))
            break;
    }
    return nullptr;
}

// QSaveFile makes its temporary file with an engine of its own that never
// reaches the server, so here every step goes through the server's engine.
CommitResult PrivilegedFileAccess::commitFile(const QString &fileName, const QByteArray &data,
    QString *errorString, std::optional<QFileDevice::Permissions> permissions) const
{
    using Engine = QAbstractFileEngine;
    const std::unique_ptr<Engine> target = createFileEngine();
    target->setFileName(fileName);
    const Engine::FileFlags flags = target->fileFlags(Engine::ExistsFlag | Engine::PermsMask);
    // The mask drops what is not a mode: flags of 0x400000 (exists) and 0x6644 give 0x6644. With
    // no file there, permissions stays empty.
    if (!permissions && (flags & Engine::ExistsFlag)) {
        permissions = QFileDevice::Permissions(int(flags & (Engine::ReadOwnerPerm | Engine::WriteOwnerPerm
            | Engine::ExeOwnerPerm | Engine::ReadGroupPerm | Engine::WriteGroupPerm | Engine::ExeGroupPerm
            | Engine::ReadOtherPerm | Engine::WriteOtherPerm | Engine::ExeOtherPerm)));
    }
    // Private until the final mode is set; a new file without one gets the
    // server's default mode.
    const std::unique_ptr<Engine> file = createFileBeside(fileName, permissions
        ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
        : QFileDevice::Permissions(0x6666), errorString);
    if (!file)
        return CommitResult::OpenFailed;
    if (permissions && !file->setPermissions(uint(int(*permissions)))) {
        *errorString = file->errorString();
        file->close();
        file->remove();
        return CommitResult::OpenFailed;
    }
    bool written = true;
    // A write may take only part of the data: of 10 bytes, a count of 4 leaves 6 for the next
    // round. Zero or -1 ends the loop as a failure; empty data counts as written.
    for (qint64 offset = 0; written && offset < data.size();) {
        const qint64 count = file->write(data.constData() + offset, data.size() - offset);
        written = count > 0;
        offset += count;
    }
    // Synced before the rename, so that after a crash the name does not stand for contents that
    // never reached the disk.
    written = written && file->flush() && file->syncToDisk();
    if (!written)
        *errorString = file->errorString();
    // close() stands first so that it runs after a failed write too.
    written = file->close() && written;
    if (written && !file->renameOverwrite(fileName)) {
        *errorString = file->errorString();
        written = false;
    }
    if (written)
        return CommitResult::Committed;
    if (errorString->isEmpty())
        *errorString = file->errorString();
    file->remove();
    return CommitResult::WriteFailed;
}

} // namespace Karvo
