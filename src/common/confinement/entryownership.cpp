/*
 * Keeps the owner, group and mode of an entry, turns them into text and back, and puts them back
 * on an open file. The link count comes only from a status and is not part of the text.
 */
#include "entryownership.h"

#include <common/globals.h>

#include <QDir>
#include <QStringList>

#include <cerrno>

#include <unistd.h>

namespace Karvo {

EntryOwnership::EntryOwnership(const struct stat &status)
    : m_owner(status.st_uid)
    , m_group(status.st_gid)
    , m_mode(status.st_mode & 07777)
    , m_links(status.st_nlink)
    , m_valid(true)
{
}

EntryOwnership EntryOwnership::ofFile(int descriptor)
{
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0)
        return EntryOwnership();
    return EntryOwnership(status);
}

EntryOwnership EntryOwnership::fromText(const QString &text)
{
    const QStringList fields = text.split(QLatin1Char(':'));
    EntryOwnership ownership;
    if (fields.size() != 3)
        return ownership;
    bool owner = false;
    bool group = false;
    bool mode = false;
    ownership.m_owner = fields.at(0).toUInt(&owner);
    ownership.m_group = fields.at(1).toUInt(&group);
    // The mode is octal, as toText() writes it: 0:1000:0644 is root, group 1000 and mode 0644. A
    // field that cannot be read becomes 0, which as an owner means root, so isValid() must be
    // asked before the values are used.
    ownership.m_mode = fields.at(2).toUInt(&mode, 8) & 07777;
    ownership.m_valid = owner && group && mode;
    return ownership;
}

EntryOwnership EntryOwnership::ofSource()
{
    EntryOwnership ownership;
    ownership.m_ofSource = true;
    return ownership;
}

bool EntryOwnership::isOfSource() const
{
    return m_ofSource;
}

QString EntryOwnership::toText() const
{
    if (!m_valid)
        return QString();
    return QStringLiteral("%1:%2:%3").arg(m_owner).arg(m_group).arg(m_mode, 4, 8, QLatin1Char('0'));
}

bool EntryOwnership::isValid() const
{
    return m_valid;
}

uid_t EntryOwnership::owner() const
{
    return m_owner;
}

nlink_t EntryOwnership::links() const
{
    return m_links;
}

bool EntryOwnership::applyTo(int descriptor, const QString &path, QString *errorString) const
{
    mode_t mode = m_mode;
    // The owner comes before the mode, because changing the owner can clear the set-user-ID and
    // set-group-ID bits. A failure here is only logged; the result depends on fchmod().
    if (::fchown(descriptor, m_owner, m_group) != 0) {
        const int error = errno;
        struct stat status {};
        ::fstat(descriptor, &status);
        qCWarning(lcInstallerInstallLog).noquote() << QStringLiteral("\"%1\" is put back as user %2 and group %3: "
            "it cannot be given back to user %4 and group %5 (%6).").arg(QDir::toNativeSeparators(path))
            .arg(status.st_uid).arg(status.st_gid).arg(m_owner).arg(m_group).arg(qt_error_string(error));
        // These bits would lend the rights of whoever owns the file now, not of the recorded
        // owner, so 04755 is put back as 0755.
        mode &= ~mode_t(S_ISUID | S_ISGID);
    }
    if (::fchmod(descriptor, mode) == 0)
        return true;
    *errorString = qt_error_string(errno);
    return false;
}

} // namespace Karvo
