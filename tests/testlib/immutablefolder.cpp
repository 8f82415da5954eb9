/*
 * Finds or makes a place where a test can set the immutable flag. The constructor tries folders in
 * turn through tryBelow(), which sets the flag on a probe file; only an unsupported file system
 * moves the search on, in the end to a mounted image. Failed attempts append to one text, so
 * failure() may hold words although isValid() is true.
 */
#include "immutablefolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace KarvoTest {

bool setImmutableFlag(const QString &path, bool on, QString *reason)
{
    // O_NOFOLLOW makes a symbolic link fail instead of changing its target, and O_NONBLOCK keeps
    // the open from waiting on a FIFO.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The flags read above are changed in one bit only, so the entry's other flags survive.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    // close() may overwrite errno, so it is saved here and put back before returning; tryBelow()
    // reads it to tell a missing right from a missing feature.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok && reason)
        *reason = qt_error_string(error);
    errno = error;
    return ok;
}

// Runs program to its end; false, with what it printed, when it fails.
static bool run(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ended = process.waitForFinished(60000);
    *output = QString::fromLocal8Bit(process.readAll());
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

ImmutableFolder::ImmutableFolder(const QString &below)
{
    // Refused ends the search just as Kept does, since another file system would not give the
    // process the right.
    for (const QString &folder : { below, QStringLiteral("/tmp") }) {
        const Probe probe = tryBelow(folder);
        if (probe != Probe::Unsupported)
            return;
    }
    if (mountImage(below))
        tryBelow(m_mountPoint);
}

ImmutableFolder::~ImmutableFolder()
{
    // The folder lies on the mounted image, so it goes before the umount. The image's own folder
    // is a member and is removed only after this body.
    m_dir.reset();
    if (!m_mountPoint.isEmpty()) {
        QString ignored;
        run(QStringLiteral("umount"), { m_mountPoint }, &ignored);
    }
}

bool ImmutableFolder::isValid() const
{
    return m_dir && m_dir->isValid();
}

QString ImmutableFolder::path() const
{
    return isValid() ? m_dir->path() : QString();
}

QString ImmutableFolder::failure() const
{
    return m_failure;
}

// A folder below folder, kept when a file in it takes the flag.
ImmutableFolder::Probe ImmutableFolder::tryBelow(const QString &folder)
{
    m_dir = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/immutable-XXXXXX"));
    const QString probe = m_dir->filePath(QStringLiteral("probe"));
    QFile file(probe);
    if (!m_dir->isValid() || !file.open(QIODevice::WriteOnly)) {
        m_dir.reset();
        m_failure += QStringLiteral("No folder can be made in \"%1\". ").arg(folder);
        return Probe::Unsupported;
    }
    file.close();
    QString reason;
    const bool kept = setImmutableFlag(probe, true, &reason);
    // Taken before the flag is cleared, because that call sets errno anew.
    const int error = errno;
    // An immutable file cannot be removed, so the flag goes first.
    setImmutableFlag(probe, false);
    QFile::remove(probe);
    if (kept)
        return Probe::Kept;
    m_dir.reset();
    // Without the right to set it, no file system helps.
    if (error == EPERM) {
        m_failure += QStringLiteral("This process may not set the immutable flag: %1.").arg(reason);
        return Probe::Refused;
    }
    m_failure += QStringLiteral("The file system of \"%1\" keeps no immutable flag: %2. ").arg(folder, reason);
    return Probe::Unsupported;
}

bool ImmutableFolder::mountImage(const QString &folder)
{
    m_image = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/image-XXXXXX"));
    const QString image = m_image->filePath(QStringLiteral("ext4.img"));
    const QString mountPoint = m_image->filePath(QStringLiteral("mnt"));
    QFile file(image);
    QString output;
    if (!m_image->isValid() || !file.open(QIODevice::WriteOnly) || !file.resize(32 * 1024 * 1024)
            || !QDir().mkpath(mountPoint)) {
        m_failure += QStringLiteral("No image can be made in \"%1\".").arg(folder);
        return false;
    }
    file.close();
    if (!run(QStringLiteral("mkfs.ext4"), { QStringLiteral("-q"), QStringLiteral("-F"), image }, &output)
            || !run(QStringLiteral("mount"), { QStringLiteral("-o"), QStringLiteral("loop"), image, mountPoint },
                    &output)) {
        m_failure += QStringLiteral("No ext4 image can be mounted: %1").arg(output.trimmed());
        return false;
    }
    // Set only once the mount has succeeded, so the destructor never unmounts what was not
    // mounted.
    m_mountPoint = mountPoint;
    return true;
}

} // namespace KarvoTest
