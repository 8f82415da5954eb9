#include "createlinkoperation.h"

#include "link.h"
#include "madedirectories.h"

#include <common/confinement/confineddirectory.h>
#include <common/globals.h>
#include <updater/updateoperations.h>

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <utility>

namespace Karvo {

static const QString scLinkCreated = QStringLiteral("linkcreated");
// The device and inode of the link perform made, "device:inode".
static const QString scLinkIdentity = QStringLiteral("linkidentity");

// Why no link is made where an entry stands at path already, which stays as
// it is, be it the user's own or another user's; empty where none does.
static QString occupiedReason(const QString &path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const std::shared_ptr<ConfinedDirectory> directory = ConfinedDirectory::forPath(absolute);
    const ConfinedDirectory::EntryType type = directory->entryType(absolute);
    if (type == ConfinedDirectory::EntryType::None)
        return QString();
    const QString name = QDir::toNativeSeparators(path);
    if (ZvUpdater::isOthersEntry(*directory, absolute))
        return ZvUpdater::UpdateOperation::tr("Cannot change \"%1\": it belongs to another user.").arg(name);
    if (type == ConfinedDirectory::EntryType::SymbolicLink) {
        return CreateLinkOperation::tr("\"%1\" is a link to \"%2\" already.")
            .arg(name, QDir::toNativeSeparators(Link(path).targetPath()));
    }
    return CreateLinkOperation::tr("\"%1\" exists already.").arg(name);
}

CreateLinkOperation::CreateLinkOperation(PackageManagerCore *core)
    : Operation(core)
{
    setName(QStringLiteral("CreateLink"));
}

void CreateLinkOperation::backup()
{
}

bool CreateLinkOperation::performOperation()
{
    if (!checkArgumentCount(2))
        return false;

    const QStringList args = arguments();
    const QString linkPath = args.at(0);
    const QString targetPath = args.at(1);

    // A link that was there before is not ours to remove.
    setValue(scLinkCreated, false);
    const Link existing(linkPath);
    QString reason;
    if (existing.exists()) {
        QString identity;
        const QString existingTarget = QDir::cleanPath(existing.targetPath(&identity));
        if (existingTarget == QDir::cleanPath(QFileInfo(targetPath).absoluteFilePath())) {
            // One that the installation made stays its own across its
            // updates, and goes with the last step that holds it.
            if (ZvUpdater::isMadeByInstallation(linkPath)) {
                setValue(scLinkCreated, true);
                setValue(scLinkIdentity, identity);
            }
            return true;
        }
    } else if (Link::create(linkPath, targetPath, &reason, &m_madeDirectories).exists()) {
        setValue(scLinkCreated, true);
        setValue(scLinkIdentity, Link(linkPath).identity());
        return true;
    }

    const QString occupied = occupiedReason(linkPath);
    if (!occupied.isEmpty())
        reason = occupied;
    const QString text = tr("Cannot create link from \"%1\" to \"%2\".")
        .arg(QDir::toNativeSeparators(linkPath), QDir::toNativeSeparators(targetPath));
    setError(OperationFailed, reason.isEmpty() ? text : text + QLatin1Char(' ') + reason);
    return false;
}

bool CreateLinkOperation::undoOperation()
{
    const QStringList args = arguments();
    if (args.size() < 2)
        return true;
    // Rolled back in the run that made it, the folders made for the link go
    // too, once empty.
    const auto removeMade = qScopeGuard([this] { removeEmptyDirectories(std::exchange(m_madeDirectories, {})); });
    if (hasValue(scLinkCreated) && !value(scLinkCreated).toBool())
        return true;

    const QString linkPath = args.at(0);
    // A file that a later step of the installation put in the link's place
    // (sed -i writes one there) goes as the link would; another user's
    // entry stays.
    Link link(linkPath);
    if (!link.hasEntry())
        return true;
    if (!link.isOwn(value(scLinkIdentity).toString())) {
        ZvUpdater::leaveChangedEntry(this, linkPath, QStringLiteral("\"%1\" is not the link made there and stays.")
            .arg(QDir::toNativeSeparators(linkPath)));
        return true;
    }
    // Another installed step holds it too.
    if (ZvUpdater::isShared(QFileInfo(linkPath).absoluteFilePath()))
        return true;
    if (link.remove())
        return !QFileInfo::exists(linkPath);

    setError(OperationFailed, tr("Cannot remove link from \"%1\" to \"%2\".")
        .arg(QDir::toNativeSeparators(linkPath), QDir::toNativeSeparators(args.at(1))));
    return false;
}

HeldEntries::Holding CreateLinkOperation::heldEntries() const
{
    const QString linkPath = arguments().value(0);
    if (!value(scLinkCreated).toBool() || linkPath.isEmpty())
        return {};
    return { { QFileInfo(linkPath).absoluteFilePath() }, {} };
}

bool CreateLinkOperation::testOperation()
{
    return true;
}

} // namespace Karvo
