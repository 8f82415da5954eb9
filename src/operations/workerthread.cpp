#include "workerthread.h"

#include "extractarchiveoperation.h"

#include <common/confinement/confineddirectory.h>
#include <common/fileutils.h>
#include <common/globals.h>
#include <common/loggingutils.h>
#include <updater/updateoperations.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace Karvo {

WorkerThread::WorkerThread(ExtractArchiveOperation *operation, const QStringList &files,
                           const QStringList &identities)
    : m_files(files)
    , m_identities(identities.size() == files.size() ? identities : QStringList())
    , m_operation(operation)
{
    setObjectName(QStringLiteral("ExtractArchive"));
}

static qsizetype componentCount(const QString &path)
{
    return QDir::fromNativeSeparators(path).split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
}

static void warnSkipped(const QString &path)
{
    qCWarning(lcInstallerInstallLog).noquote() << ExtractArchiveOperation::tr(
        "Not removing \"%1\": it lies outside the installation.").arg(QDir::toNativeSeparators(path));
}

// An entry of another user's in place of what the extraction made is left,
// for the run to name.
static bool isOwnEntry(ExtractArchiveOperation *operation, const ConfinedDirectory &root, const QString &path)
{
    if (root.isOwnEntry(path, QString()))
        return true;
    ZvUpdater::leaveChangedEntry(operation, path);
    return false;
}

// Nothing at path beneath root: an entry of another user's on the way there
// is left, for the run to name; a link of the installation's own that leads
// out leads to what is not the undo's to remove; else nothing is left to do.
static void leaveUnreached(ExtractArchiveOperation *operation, const ConfinedDirectory &root, const QString &path)
{
    const QString others = ZvUpdater::othersEntryOnWay(root, root.path(), path);
    if (!others.isEmpty())
        operation->keepOthersEntry(others);
    else if (entryExists(path))
        warnSkipped(path);
}

// Files and links go beneath the base or the target directory, whichever
// holds them; folders there go once empty, and so do the folders that lead
// down to the target. Nothing is reached through a link out of them, and
// nothing of another user's is removed. A newer file of the installation's
// own that took an extracted file's place since its run stays, and so does
// what another installed step holds: a folder its archive ships too, say.
void WorkerThread::run()
{
    const bool veryVerbose = LoggingHandler::instance().verboseLevel() == LoggingHandler::VeryVerbose;
    const QString target = QDir::cleanPath(QFileInfo(m_operation->arguments().value(1)).absoluteFilePath());
    const std::shared_ptr<ConfinedDirectory> roots[] = { ConfinedDirectory::open(m_operation->baseDirectory()),
                                                         ConfinedDirectory::open(target) };
    const auto rootOf = [&roots](const QString &path) -> const ConfinedDirectory * {
        for (const std::shared_ptr<ConfinedDirectory> &root : roots) {
            if (path != root->path() && isPathInside(path, root->path()))
                return root.get();
        }
        return nullptr;
    };

    const qsizetype count = m_files.size();
    QStringList directories;
    for (qsizetype i = 0; i < count; ++i) {
        const QString path = QDir::cleanPath(QDir::fromNativeSeparators(m_files.at(i)));
        if (veryVerbose)
            emit currentFileChanged(QDir::toNativeSeparators(path));
        emit progressChanged(double(i + 1) / double(count));

        const ConfinedDirectory *root = rootOf(path);
        if (!root) {
            const QFileInfo info(path);
            if (info.isDir() && !info.isSymLink())
                directories.append(path);
            else if (entryExists(path))
                warnSkipped(path);
            continue;
        }
        // What another installed step holds stays with it; where it only
        // added text, that text stays alone.
        QString reason;
        if (ZvUpdater::isShared(*root, path, m_identities.value(i))) {
            if (!ZvUpdater::takeOutExtractedContent(*root, path, m_identities.value(i), &reason))
                m_operation->addPathNotRemoved(path);
            continue;
        }
        // A folder there goes once empty, whoever made it again.
        if (ZvUpdater::isRefilledSince(m_operation, *root, path, m_identities.value(i))) {
            if (root->entryType(path) == ConfinedDirectory::EntryType::Directory)
                directories.append(path);
            continue;
        }
        if (!isOwnEntry(m_operation, *root, path) || root->removeFile(path, &reason))
            continue;
        const ConfinedDirectory::EntryType type = root->entryType(path);
        if (type == ConfinedDirectory::EntryType::Directory)
            directories.append(path);
        else if (type == ConfinedDirectory::EntryType::None)
            leaveUnreached(m_operation, *root, path);
        else
            m_operation->addPathNotRemoved(path);
    }

    // Deepest first; the same depth in ascending order.
    std::sort(directories.begin(), directories.end(), [](const QString &left, const QString &right) {
        const qsizetype leftCount = componentCount(left);
        const qsizetype rightCount = componentCount(right);
        return leftCount != rightCount ? leftCount > rightCount : left < right;
    });
    for (const QString &directory : std::as_const(directories)) {
        const ConfinedDirectory *root = rootOf(directory);
        std::unique_ptr<ConfinedDirectory> parent;
        if (!root && isPathInside(target, directory)) {
            parent = std::make_unique<ConfinedDirectory>(QFileInfo(directory).path());
            root = parent.get();
        }
        if (!root) {
            warnSkipped(directory);
            continue;
        }
        if (ZvUpdater::isShared(*root, directory) || !isOwnEntry(m_operation, *root, directory))
            continue;
        QString reason;
        root->removeFile(directory + QLatin1String("/.DS_Store"), &reason);
        root->removeEmptyDirectory(directory, &reason);
    }
}

} // namespace Karvo
