// Licences of the selected components and the disk-space and target-directory checks.
#include "packagemanagercore.h"
#include "packagemanagercore_p.h"

#include <common/fileutils.h>
#include <common/messageboxhandler.h>
#include <components/installercalculator.h>
#include <components/uninstallercalculator.h>
#include <updater/sysinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <limits>

namespace Karvo {

// A component's size value, counted only when it is to be installed.
qint64 PackageManagerCore::size(Component *component, const QString &value) const
{
    // The lists from the calculators can hold components with another action, so the action is
    // checked here and they add zero to any sum.
    if (component->installAction() != ComponentModelHelper::Install)
        return 0;
    // Text that is empty or not a whole number reads as 0, so an entry without a usable size adds
    // nothing and raises no error.
    return component->value(value).toLongLong();
}

// Catalogue sizes may be as large as a qint64 holds: their sums stop at the
// limits instead of wrapping round.
static qint64 addSizes(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
    // which limit was passed: the maximum plus 1 stays at the maximum.
    if (qAddOverflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// The counterpart of addSizes. A difference overflows only when the signs differ, so a negative b
// means the result ran past the upper limit and a positive b that it ran past the lower one.
static qint64 subtractSizes(qint64 a, qint64 b)
{
    qint64 difference = 0;
    if (qSubOverflow(a, b, &difference))
        return b < 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return difference;
}

// What the last calculation needs on the target volume; negative when the
// run frees more than it adds.
qint64 PackageManagerCore::requiredDiskSpace() const
{
    // An offline generator packs the components into a new installer instead of unpacking them, so
    // their compressed size is what counts.
    const QString sizeKey = isOfflineGenerator() ? QStringLiteral("CompressedSize")
                                                 : QStringLiteral("UncompressedSize");
    qint64 result = 0;
    for (Component *component : d->installerCalculator()->resolvedComponents())
        result = addSizes(result, size(component, sizeKey));
    // What is uninstalled gives its space back: with 300 to install and 500 to remove the result
    // is -200 at this point. A name that no longer resolves to a component is skipped, as its size
    // cannot be read.
    for (const QString &name : d->uninstallerCalculator()->resolvedComponentNames()) {
        if (const Component *component = componentByName(name))
            result = subtractSizes(result, component->value(QStringLiteral("UncompressedSize")).toLongLong());
    }
    // A created installer also carries the running program, so the size of that executable is
    // added. A normal run adds the space of the installation resources instead.
    if (isOfflineGenerator())
        return addSizes(result, QFileInfo(QCoreApplication::applicationFilePath()).size());
    return addSizes(result, d->installationResourcesSpace());
}

// What the downloads of the last calculation need in the local cache.
quint64 PackageManagerCore::requiredTemporaryDiskSpace() const
{
    qint64 result = 0;
    for (Component *component : d->installerCalculator()->resolvedComponents()) {
        // Only components from an online repository are downloaded, and size() still drops those
        // that are not to be installed.
        if (component->isFromOnlineRepository())
            result = addSizes(result, size(component, QStringLiteral("CompressedSize")));
    }
    // A large sum survives the cast, since addSizes stops at the qint64 maximum, which a quint64
    // can hold.
    return quint64(result);
}

// When switched off, checkAvailableSpace() skips the volume tests and low-space warnings, but
// still emits its signal and writes the usage text.
void PackageManagerCore::setCheckAvailableSpace(bool check)
{
    d->checkAvailableSpace = check;
}

// False only when space is missing; every call emits availableSpaceChanged
// once and leaves its verdict in availableSpaceMessage().
bool PackageManagerCore::checkAvailableSpace()
{
    // The limit is 50 * 1024^3 bytes and the floor below is 100 * 1024^2 bytes, the 100 MB named
    // in the warning.
    static constexpr qint64 recommendationLimit = 53687091200;
    static constexpr qint64 lowSpaceFloor = 104857600;

    // Must come first: further down, a non-empty message is what marks a failure, so text left
    // from an earlier call would fail this one.
    m_availableSpaceMessage.clear();
    const qint64 required = requiredDiskSpace();
    const quint64 tempRequired = requiredTemporaryDiskSpace();
    if (required < 0)
        qDebug() << "Installation space freed:" << humanReadableSize(required);
    else
        qDebug() << "Installation space required:" << humanReadableSize(required);
    qDebug() << "Temporary space required:" << humanReadableSize(qint64(tempRequired));
    // Judged by the required size alone, not by what is free. A size equal to the limit already
    // counts as above the recommendation, while a negative one is sufficient.
    const SpaceInfo enoughSpace = required < recommendationLimit ? SpaceSufficient
                                                                 : SpaceAboveRecommendation;

    if (d->checkAvailableSpace) {
        // Both paths are looked up in the same list, so the cache and target volumes come from one
        // snapshot.
        const QList<ZvUpdater::VolumeInfo> volumes = d->mountedVolumes();
        const ZvUpdater::VolumeInfo cacheVolume = ZvUpdater::VolumeInfo::fromPath(
            settings().localCachePath(), volumes);
        const ZvUpdater::VolumeInfo targetVolume = ZvUpdater::VolumeInfo::fromPath(
            value(QStringLiteral("TargetDir")), volumes);
        const quint64 cacheFree = cacheVolume.availableSize();
        const quint64 targetFree = targetVolume.availableSize();

        // Zero for both values means the volume is unknown; a full volume has nothing available
        // but still has a size, and goes on to the tests. The unknown case passes with an empty
        // message.
        if (targetVolume.availableSize() == 0 && targetVolume.size() == 0) {
            qDebug().nospace() << "Cannot determine available space on device. Volume descriptor: "
                << targetVolume.volumeDescriptor() << ", Mount path: " << targetVolume.mountPath()
                << ". Continue silently.";
            emit availableSpaceChanged(enoughSpace);
            return true;
        }

        // The descriptor decides, not the mount path, so one volume mounted in two places counts
        // as the same.
        const bool sameVolume = cacheVolume.volumeDescriptor() == targetVolume.volumeDescriptor();
        if (sameVolume) {
            qDebug() << "Cache and install directories are on the same volume. Volume mount point:"
                << targetVolume.mountPath() << "Free space available:"
                << humanReadableSize(qint64(targetFree));
        } else {
            qDebug() << "Cache is on a different volume than the installation directory. Cache volume mount point:"
                << cacheVolume.mountPath() << "Free space available:"
                << humanReadableSize(qint64(cacheFree)) << "Install volume mount point:"
                << targetVolume.mountPath() << "Free space available:"
                << humanReadableSize(qint64(targetFree));
        }

        const qint64 requiredWithTemp = addSizes(required, qint64(tempRequired));
        // On a shared volume downloads and installation compete for the same space: with 600
        // required, 500 temporary and 1000 free, each fits alone but 1000 <= 1100 fails. The test
        // for a positive requirement also matters for the cast, as a negative value would turn
        // into a huge unsigned one.
        if (required > 0 && sameVolume && targetFree <= quint64(requiredWithTemp)) {
            m_availableSpaceMessage = tr("Not enough disk space to store temporary files and the "
                "installation. %1 are available, while the minimum required is %2.")
                .arg(humanReadableSize(qint64(targetFree)), humanReadableSize(requiredWithTemp));
        } else if (required >= 1 && targetFree < quint64(required)) {
            // Here the installation is measured without the downloads, and an exact fit is
            // accepted: 600 free for 600 required passes.
            m_availableSpaceMessage = tr("Not enough disk space to store all selected components! "
                "%1 are available, while the minimum required is %2.")
                .arg(humanReadableSize(qint64(targetFree)), humanReadableSize(required));
        } else if (cacheVolume.size() == 0 && cacheFree == 0) {
            // A cache outside every known volume (a chroot, say) is not a full one.
            qDebug().nospace() << "Cannot determine available space for temporary files. Mount path: "
                << cacheVolume.mountPath() << ". Continue silently.";
        } else if (cacheFree < tempRequired) {
            // Downloads need their room even when the run frees space overall: with -200 required,
            // 500 temporary and 400 free in the cache, the check ends here.
            m_availableSpaceMessage = tr("Not enough disk space to store temporary files! %1 are "
                "available, while the minimum required is %2. You may select another location "
                "for the temporary files by modifying the local cache path from the installer "
                "settings.")
                .arg(humanReadableSize(qint64(cacheFree)), humanReadableSize(qint64(tempRequired)));
        }
        if (!m_availableSpaceMessage.isEmpty()) {
            emit availableSpaceChanged(SpaceInsufficient);
            return false;
        }

        // From here on the space suffices and the texts are only warnings; the call still returns
        // true. A run that adds nothing gets none.
        if (required >= 1) {
            // Doubles avoid mixing signed and unsigned values in the subtraction.
            const double left = double(targetFree) - double(required);
            // Relative test first: with 4 GB left on a 500 GB volume, 1% is 5 GB and the warning
            // appears. The absolute floor serves small volumes: 80 MB left of 5 GB is above 1% but
            // below 100 MB.
            if (double(targetVolume.size()) * 0.01 > left) {
                m_availableSpaceMessage = tr("The volume you selected for installation seems to "
                    "have sufficient space for installation, but there will be less than 1% of "
                    "the volume's space available afterwards.");
            } else if (left < double(lowSpaceFloor)) {
                m_availableSpaceMessage = tr("The volume you selected for installation seems to "
                    "have sufficient space for installation, but there will be less than 100 MB "
                    "available afterwards.");
            }
        }
    }

    const QString usage = isOfflineGenerator()
        ? tr("Created installer will use %1 of disk space.")
        : tr("Installation will use %1 of disk space.");
    // A warning, if there is one, stands before the usage text; without one, simplified() removes
    // the leading space. Passing both texts to a single arg() call keeps placeholders inside the
    // first from being replaced by the second.
    m_availableSpaceMessage = QString::fromLatin1("%1 %2").arg(m_availableSpaceMessage,
        usage.arg(humanReadableSize(requiredDiskSpace()))).simplified();
    // Emitted after the message is complete, so a directly connected slot that reads
    // availableSpaceMessage() gets the final text.
    emit availableSpaceChanged(enoughSpace);
    return true;
}

QString PackageManagerCore::availableSpaceMessage() const
{
    return m_availableSpaceMessage;
}

// Why the path cannot be a target directory, judged by its form alone;
// empty when it can.
QString PackageManagerCore::targetDirWarning(const QString &targetDirectory) const
{
    // Tested before a QDir is built, because QDir takes an empty path as the current directory and
    // the user would be told that the path is relative.
    if (targetDirectory.isEmpty())
        return tr("The installation path cannot be empty, please specify a valid directory.");

    const QDir target(targetDirectory);
    if (target.isRelative())
        return tr("The installation path cannot be relative, please specify an absolute path.");

    const QString nativePath = QDir::toNativeSeparators(target.absolutePath());
    if (!d->data.settings().allowNonAsciiCharacters()) {
        for (const QChar character : nativePath) {
            // ASCII ends at 0x7F. Characters outside the basic plane are stored as surrogate
            // pairs, whose halves are also above it, so they are caught too.
            if (character.unicode() >= 0x80) {
                return tr("The path or installation directory contains non ASCII characters. This "
                          "is currently not supported! Please choose a different path or "
                          "installation directory.");
            }
        }
    }

    // The canonical path resolves symbolic links, so a link to the home directory is refused as
    // well. It is empty for a path that does not exist yet; without the check for that, QDir would
    // compare the current directory instead.
    const QString canonicalPath = target.canonicalPath();
    if (!canonicalPath.isEmpty()
        && (QDir(canonicalPath) == QDir(QDir::rootPath())
            || QDir(canonicalPath) == QDir(QDir::homePath()))) {
        return tr("As the install directory is completely deleted on uninstall, installing in "
                  "%1 is forbidden.").arg(QDir::toNativeSeparators(canonicalPath));
    }

    // Built once, with the settings of the first call that gets here.
    static const QRegularExpression ambCharRegEx = [this] {
        QString pattern = QStringLiteral("[~<>|?*!@#$%^&:,; \\\\]");
        // The space is part of the forbidden set unless the settings allow it.
        if (d->data.settings().allowSpaceInPath())
            pattern.remove(QLatin1Char(' '));
        return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption);
    }();
    // The first match is the character shown to the user: "/opt/my app#1" reports the space, or
    // "#" when spaces are allowed.
    const QRegularExpressionMatch match = ambCharRegEx.match(nativePath);
    if (match.hasMatch()) {
        return tr("The installation path must not contain \"%1\", please specify a valid "
                  "directory.").arg(match.captured(0));
    }
    return QString();
}

// Whether the user lets the installation use what lies at the path. Hidden
// and system entries count: uninstalling wipes the whole directory.
bool PackageManagerCore::installationAllowedToDirectory(const QString &targetDirectory)
{
    const QFileInfo target(targetDirectory);
    if (!target.exists())
        return true;

    if (target.isDir()) {
        // Without NoDotAndDotDot the entries "." and ".." would count, and no directory would be
        // empty.
        if (QDir(targetDirectory).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            return true;

        const QString maintenanceTool = targetDirectory + QLatin1Char('/')
            + d->data.settings().maintenanceToolName();
        // An existing installation is refused outright, before the question below could let the
        // user agree to overwrite it.
        if (QFileInfo::exists(maintenanceTool)) {
            MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
                QStringLiteral("TargetDirectoryInUse"), tr("Error"),
                tr("The directory you selected already exists and contains an installation. "
                   "Choose a different target for installation."), QMessageBox::Ok);
            return false;
        }

        const QString text = tr("You have selected an existing, non-empty directory for "
                                "installation.\nNote that it will be completely wiped on "
                                "uninstallation of this application.\nIt is not advisable to "
                                "install into this directory as installation might fail.\nDo "
                                "you want to continue?");
        // Any answer other than Yes refuses the directory.
        return MessageBoxHandler::warning(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("OverwriteTargetDirectory"), tr("Warning"), text,
            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }

    // A link to a directory has already been handled as a directory above, since isDir() follows
    // links.
    if (target.isFile() || target.isSymLink()) {
        MessageBoxHandler::critical(MessageBoxHandler::currentBestSuitParent(),
            QStringLiteral("WrongTargetDirectory"), tr("Error"),
            tr("You have selected an existing file or symlink, please choose a different target "
               "for installation."), QMessageBox::Ok);
        return false;
    }
    return true;
}

// Components already installed bring no licence to accept in maintenance.
bool PackageManagerCore::hasLicenses() const
{
    const bool maintainer = isMaintainer();
    const QList<Component *> toInstall = orderedComponentsToInstall();
    for (const Component *component : toInstall) {
        // Outside maintenance an installed component still counts, so its licence is shown.
        if (maintainer && component->isInstalled())
            continue;
        if (!component->licenses().isEmpty())
            return true;
    }
    return false;
}

// A licence is its name and its text: an equal pair is kept once, another
// text under a known name is kept as "name (2)", "name (3)" and so on.
void PackageManagerCore::addLicenseItem(const QHash<QString, QVariantMap> &licenses)
{
    static const QString contentKey = QStringLiteral("content");
    for (auto it = licenses.cbegin(); it != licenses.cend(); ++it) {
        const QString content = it.value().value(contentKey).toString();
        QString name = it.key();
        bool known = false;
        // With "Terms" stored under text A, adding text B tries "Terms", finds other text and
        // stores "Terms (2)". Adding B again passes "Terms", matches at "Terms (2)" and stops.
        // Each new name is built from the original key, so suffixes do not pile up.
        for (int number = 2; d->licenseItems.contains(name); ++number) {
            known = d->licenseItems.value(name).value(contentKey).toString() == content;
            if (known)
                break;
            name = QStringLiteral("%1 (%2)").arg(it.key()).arg(number);
        }
        // Only name and text are compared, so a repeated pair with another priority leaves the
        // first entry as it was.
        if (!known)
            d->licenseItems.insert(name, it.value());
    }
}

void PackageManagerCore::clearLicenses()
{
    d->licenseItems.clear();
}

// Groups the licences by priority, with names sorted inside each group. The outer hash has no
// order, so a caller that needs one must sort the keys, which are text: "10" sorts before "9".
// Licences without a priority share the empty key.
QHash<QString, QMap<QString, QString>> PackageManagerCore::sortedLicenses() const
{
    QHash<QString, QMap<QString, QString>> sorted;
    for (auto it = d->licenseItems.cbegin(); it != d->licenseItems.cend(); ++it) {
        const QString priority = it.value().value(QStringLiteral("priority")).toString();
        sorted[priority].insert(it.key(), it.value().value(QStringLiteral("content")).toString());
    }
    return sorted;
}

} // namespace Karvo
