#include "simplemovefileoperation.h"

#include <common/confinement/confineddirectory.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <updater/updateoperations.h>

#include <QFileInfo>

namespace Karvo {

SimpleMoveFileOperation::SimpleMoveFileOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("SimpleMoveFile"));
}

SimpleMoveFileOperation::~SimpleMoveFileOperation()
{
    discardRunBackups();
}

bool SimpleMoveFileOperation::hasRunBackups() const
{
    return !m_setAside.isEmpty();
}

void SimpleMoveFileOperation::discardRunBackups()
{
    if (m_setAside.isEmpty())
        return;
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(m_setAside);
    QString reason;
    if (directory->isOwnEntry(m_setAside, m_setAsideIdentity) && !directory->removeFile(m_setAside, &reason)) {
        qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot remove the replaced file, kept as \"%1\".")
            .arg(QDir::toNativeSeparators(m_setAside));
    }
    m_setAside.clear();
}

void SimpleMoveFileOperation::backup()
{
}

// The device and inode of what perform moved, "device:inode", "unknown"
// where they could not be told; empty until perform has moved it.
static const QString scMoved = QStringLiteral("moved");
// The text of the link that stood at the target and gave way.
static const QString scReplacedLink = QStringLiteral("replacedlink");
// The owner, group and mode of the source's folder, which an undo that
// finds it gone makes again with them.
static const QString scSourceFolder = QStringLiteral("sourcefolder");

// Why the entry at path is not moved, empty when it is: only a regular file
// or a link of the installation's own moves (ConfinedDirectory::isOwnEntry()),
// never a folder, FIFO, socket, device, or another user's file or link: a
// file keeps its owner where it goes, and any other name of it still leads
// there. Nothing there is for the rename to report.
static QString notMovableReason(const ConfinedDirectory &directory, const QString &path)
{
    const ConfinedDirectory::EntryType type = directory.entryType(path);
    switch (type) {
    case ConfinedDirectory::EntryType::None:
        return QString();
    case ConfinedDirectory::EntryType::File:
    case ConfinedDirectory::EntryType::SymbolicLink:
        if (directory.isOwnEntry(path, QString()))
            return QString();
        return type == ConfinedDirectory::EntryType::File ? SimpleMoveFileOperation::tr("it is another user's file")
                                                          : SimpleMoveFileOperation::tr("it is another user's link");
    default:
        return SimpleMoveFileOperation::tr("it is not a regular file");
    }
}

bool SimpleMoveFileOperation::performOperation()
{
    // Until the move is made there is nothing for an undo to move back.
    setValue(scMoved, QString());
    clearValue(scReplacedLink);
    clearValue(scSourceFolder);
    if (!checkArgumentCount(2))
        return false;

    const QStringList args = arguments();
    const QString source = args.at(0);
    const QString target = args.at(1);
    if (source.isEmpty() || target.isEmpty()) {
        setError(OperationFailed, tr("None of the arguments can be empty: source \"%1\", target \"%2\".")
            .arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
        return false;
    }

    // Each path is resolved beneath the installation when it lies there. The
    // entry at the target gives way only once the source has taken its
    // place: it waits beside it while this object lives, for a rollback in
    // the same run to put back as it was, and a link of the installation's
    // is kept by its text for the undo of a later run.
    const QString sourcePath = QFileInfo(source).absoluteFilePath();
    const QString targetPath = QFileInfo(target).absoluteFilePath();
    if (QDir::cleanPath(sourcePath) == QDir::cleanPath(targetPath)) {
        setError(OperationFailed, tr("Cannot move file \"%1\" onto itself.").arg(QDir::toNativeSeparators(source)));
        return false;
    }
    const std::shared_ptr<ConfinedDirectory> from = ConfinedDirectory::forPath(sourcePath);
    const std::shared_ptr<ConfinedDirectory> to = ConfinedDirectory::forPath(targetPath);
    const auto refuse = [&](const QString &why) {
        setError(OperationFailed, tr("Cannot move file \"%1\" to \"%2\": %3").arg(QDir::toNativeSeparators(source),
            QDir::toNativeSeparators(target), why));
        return false;
    };
    QString reason = notMovableReason(*from, sourcePath);
    if (reason.isEmpty())
        reason = ZvUpdater::othersEntryReason(targetPath);
    if (!reason.isEmpty())
        return refuse(reason);
    QString setAside;
    QByteArray replacedLink;
    const ConfinedDirectory::EntryType existing = to->entryType(targetPath);
    if (existing != ConfinedDirectory::EntryType::None) {
        if (existing == ConfinedDirectory::EntryType::SymbolicLink)
            replacedLink = to->symbolicLinkText(targetPath, &reason, true);
        if (existing != ConfinedDirectory::EntryType::Directory)
            setAside = ZvUpdater::backupFileName(targetPath);
        if (setAside.isEmpty() || !to->rename(targetPath, setAside, &reason)) {
            setError(OperationFailed, tr("Cannot move file from \"%1\" to \"%2\", because the target path exists "
                "and is not removable.").arg(QDir::toNativeSeparators(source), QDir::toNativeSeparators(target)));
            return false;
        }
    }

    // What took the source's place since it was looked at goes back.
    const bool renamed = to->renameFrom(*from, sourcePath, targetPath, &reason,
                                        ConfinedDirectory::RenameMode::NoReplace);
    const QString swapped = renamed ? notMovableReason(*to, targetPath) : QString();
    if (!swapped.isEmpty())
        from->renameFrom(*to, targetPath, sourcePath, &reason, ConfinedDirectory::RenameMode::NoReplace);
    if (!renamed || !swapped.isEmpty()) {
        if (!setAside.isEmpty())
            to->rename(setAside, targetPath, &reason);
        return refuse(swapped.isEmpty() ? reason : swapped);
    }
    // Through the privileged server no identity is told, and none checked.
    const QString moved = to->entryIdentity(targetPath);
    setValue(scMoved, moved.isEmpty() ? QStringLiteral("unknown") : moved);
    setValue(scSourceFolder, ZvUpdater::folderOwnershipOf(sourcePath));
    if (!replacedLink.isEmpty())
        setValue(scReplacedLink, QString::fromUtf8(replacedLink.toBase64()));
    m_setAside = setAside;
    m_setAsideIdentity = setAside.isEmpty() ? QString() : to->entryIdentity(setAside);

    emit outputTextChanged(tr("Moving file \"%1\" to \"%2\".").arg(QDir::toNativeSeparators(source),
        QDir::toNativeSeparators(target)));
    return true;
}

bool SimpleMoveFileOperation::undoOperation()
{
    if (skipUndoOperation())
        return true;

    const QStringList args = arguments();
    // A stored operation from before perform recorded its move has no
    // value, and moves back as it always did.
    const QString moved = value(scMoved).toString();
    if (args.size() < 2 || (hasValue(scMoved) && moved.isEmpty()))
        return true;

    const QString source = args.at(0);
    const QString target = args.at(1);
    // Only what perform moved, or the installation put in its place since,
    // goes back, and never over a file that took the source's place since.
    // Where the move's identity was not told, the installation's own entry
    // there is the one moved.
    const QString sourcePath = QFileInfo(source).absoluteFilePath();
    const QString targetPath = QFileInfo(target).absoluteFilePath();
    const std::shared_ptr<ConfinedDirectory> from = ConfinedDirectory::forPath(targetPath);
    const QString identity = moved == QLatin1String("unknown") ? QString() : moved;
    if (ZvUpdater::isRefilledSince(this, *from, targetPath, identity))
        return true;
    if (from->entryType(targetPath) != ConfinedDirectory::EntryType::None && !from->isOwnEntry(targetPath, identity)) {
        ZvUpdater::leaveChangedEntry(this, targetPath, QStringLiteral("The file at \"%1\" is not the one moved there "
            "and stays where it is.").arg(QDir::toNativeSeparators(targetPath)));
        return true;
    }
    // A moved file that is gone has nothing to go back; an entry that took
    // the source's place since stays.
    QString reason;
    if (from->placeOf(targetPath, QString()) != ConfinedDirectory::Place::Empty) {
        const std::shared_ptr<ConfinedDirectory> to = ConfinedDirectory::forPath(sourcePath);
        const ZvUpdater::MovedFile movedFile = ZvUpdater::movedFileFor(this, *to, sourcePath, targetPath);
        if (movedFile == ZvUpdater::MovedFile::Keep)
            return true;
        if (movedFile == ZvUpdater::MovedFile::Remove) {
            if (!deleteFileNowOrLater(targetPath, &reason)) {
                setError(OperationFailed, reason);
                return false;
            }
        } else {
            ZvUpdater::remakeFolder(QFileInfo(sourcePath).absolutePath(), value(scSourceFolder).toString());
            if (!to->renameFrom(*from, targetPath, sourcePath, &reason, ConfinedDirectory::RenameMode::NoReplace)) {
                setError(OperationFailed, tr("Cannot move file \"%1\" to \"%2\": %3")
                    .arg(QDir::toNativeSeparators(target), QDir::toNativeSeparators(source), reason));
                return false;
            }
        }
    }
    if (!m_setAside.isEmpty() && from->isOwnEntry(m_setAside, m_setAsideIdentity)
            && from->renameFrom(*from, m_setAside, targetPath, &reason, ConfinedDirectory::RenameMode::NoReplace)) {
        m_setAside.clear();
    } else if (hasValue(scReplacedLink)) {
        const QByteArray text = QByteArray::fromBase64(value(scReplacedLink).toString().toUtf8());
        if (!from->createSymbolicLink(text, targetPath, &reason)) {
            qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("Cannot put back the link \"%1\": %2")
                .arg(QDir::toNativeSeparators(targetPath), reason);
        }
    }
    emit outputTextChanged(tr("Moving file \"%1\" to \"%2\".").arg(QDir::toNativeSeparators(target),
        QDir::toNativeSeparators(source)));
    return true;
}

void SimpleMoveFileOperation::settle()
{
    const QString moved = value(scMoved).toString();
    if (!ZvUpdater::markSettled(this) || moved.isEmpty() || moved == QLatin1String("unknown"))
        return;
    const QString target = QFileInfo(arguments().value(1)).absoluteFilePath();
    setValue(scMoved, ZvUpdater::settledIdentity(*ConfinedDirectory::forPath(target), target, moved));
}

Karvo::HeldEntries::Holding SimpleMoveFileOperation::heldEntries() const
{
    const QString target = arguments().value(1);
    if ((hasValue(scMoved) && value(scMoved).toString().isEmpty()) || target.isEmpty())
        return {};
    return { { QFileInfo(target).absoluteFilePath() }, {} };
}

bool SimpleMoveFileOperation::testOperation()
{
    return true;
}

} // namespace Karvo
