/*
 * Creates, inspects and removes symbolic links, with creation and removal going through a
 * ConfinedDirectory. A Link stores only its path, so each query looks at the disk again and the
 * answer can change between calls. Creating one first ensures the parent folder, then makes the
 * link, and hands back a Link even on failure.
 */
#include "link.h"

#include "madedirectories.h"

#include <common/confinement/confineddirectory.h>
#include <common/globals.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using Karvo::ConfinedDirectory;

// Every act resolves the path beneath the installation when it lies there.
static std::shared_ptr<ConfinedDirectory> directoryOf(const QString &path)
{
    return ConfinedDirectory::forPath(QFileInfo(path).absoluteFilePath());
}

static Link createLnSymlink(const ConfinedDirectory &directory, const QString &link, const QString &target,
                            QString *errorString)
{
    QString reason;
    // A relative target is made absolute against the current working directory, not against the
    // folder of the link.
    const int result = directory.createSymbolicLink(QFile::encodeName(QFileInfo(target).absoluteFilePath()),
        QFileInfo(link).absoluteFilePath(), &reason) ? 0 : -1;
    if (result != 0) {
        qCWarning(Karvo::lcInstallerInstallLog) << "Cannot create a symlink from" << link << "to" << target
                                                << ":" << result;
        if (errorString)
            *errorString = reason;
    }
    // Returned on failure as well, so the caller has to look at errorString or query the Link.
    return Link(link);
}

Link::Link(const QString &path)
    : m_path(path)
{
}

Link Link::create(const QString &link, const QString &target, QString *errorString, QStringList *madeDirectories)
{
    QStringList pieces = QFileInfo(link).absoluteFilePath().split(QLatin1Char('/'));
    pieces.removeLast();
    const QString parent = pieces.join(QLatin1Char('/'));
    const std::shared_ptr<ConfinedDirectory> directory = directoryOf(link);
    QString reason;
    QStringList made;
    // The folder is made only if the parent is not already a directory.
    const bool hasParent = directory->entryType(parent) == ConfinedDirectory::EntryType::Directory
        || Karvo::makeDirectoryRecorded(*directory, parent, &made, &reason);
    // New entries go before those the caller already has, and are passed on even if making the
    // parent failed.
    if (madeDirectories)
        *madeDirectories = made + *madeDirectories;
    if (hasParent) {
        return createLnSymlink(*directory, link, target, errorString);
    }

    qCWarning(Karvo::lcInstallerInstallLog) << "Cannot create the needed directories" << link << reason;
    if (errorString)
        *errorString = reason;
    return Link(link);
}

bool Link::exists() const
{
    return directoryOf(m_path)->entryType(QFileInfo(m_path).absoluteFilePath())
        == ConfinedDirectory::EntryType::SymbolicLink;
}

// Wider than exists(): a regular file at the path counts too, a directory does not.
bool Link::hasEntry() const
{
    const ConfinedDirectory::EntryType type = directoryOf(m_path)->entryType(QFileInfo(m_path).absoluteFilePath());
    return type != ConfinedDirectory::EntryType::None && type != ConfinedDirectory::EntryType::Directory;
}

QString Link::targetPath(QString *identity) const
{
    QString reason;
    return directoryOf(m_path)->symbolicLinkTarget(QFileInfo(m_path).absoluteFilePath(), &reason, identity);
}

bool Link::targetExists() const
{
    // QFileInfo::exists follows links, so a target that is itself a dangling link counts as
    // missing.
    return QFileInfo::exists(targetPath());
}

bool Link::isValid() const
{
    return targetExists() && QFileInfo::exists(m_path);
}

QString Link::identity() const
{
    return directoryOf(m_path)->entryIdentity(QFileInfo(m_path).absoluteFilePath());
}

bool Link::isOwn(const QString &identity) const
{
    return directoryOf(m_path)->isOwnEntry(QFileInfo(m_path).absoluteFilePath(), identity);
}

bool Link::remove()
{
    QString reason;
    // The hasEntry() test keeps directories from being removed and makes an absent entry return
    // false. A regular file in the link's place is removed.
    return hasEntry() && directoryOf(m_path)->removeFile(QFileInfo(m_path).absoluteFilePath(), &reason);
}
