/*
 * Locks a directory on construction and unlocks it on destruction, by file mode for an ordinary
 * user and by the immutable flag for root. m_refusal holds the errno expected inside the directory
 * and also serves as the locked state: 0 means that locking failed and nothing is to be undone.
 */
#include "lockeddirectory.h"

#include "immutablefolder.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace KarvoTest {

namespace {

constexpr mode_t Writable = S_IRWXU;
// Without the write bit entries cannot be changed, while the directory can still be listed and
// entered.
constexpr mode_t ReadOnly = S_IRUSR | S_IXUSR;

} // namespace

LockedDirectory::LockedDirectory(const QString &path)
    : m_path(path)
{
    // Root is normally not bound by permission bits, so a chmod would not stop it.
    if (::geteuid() == 0) {
        if (setImmutable(true)) {
            m_immutable = true;
            m_refusal = EPERM;
        } else {
            m_failure = QStringLiteral("Cannot make \"%1\" immutable (%2); its file system may not "
                                       "support it.").arg(path, qt_error_string(errno));
        }
        return;
    }
    if (::chmod(QFile::encodeName(path).constData(), ReadOnly) == 0)
        m_refusal = EACCES;
    else
        m_failure = QStringLiteral("Cannot make \"%1\" read-only: %2").arg(path, qt_error_string(errno));
}

LockedDirectory::~LockedDirectory()
{
    if (m_immutable)
        setImmutable(false);
    else if (m_refusal != 0)
        ::chmod(QFile::encodeName(m_path).constData(), Writable);
}

bool LockedDirectory::isLocked() const
{
    return m_refusal != 0;
}

QString LockedDirectory::failure() const
{
    return m_failure;
}

QString LockedDirectory::refusal() const
{
    return qt_error_string(m_refusal);
}

bool LockedDirectory::setImmutable(bool on)
{
    return setImmutableFlag(m_path, on);
}

} // namespace KarvoTest
