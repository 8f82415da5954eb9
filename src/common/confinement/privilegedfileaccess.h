#ifndef KARVO_PRIVILEGEDFILEACCESS_H
#define KARVO_PRIVILEGEDFILEACCESS_H

#include <common/fileutils.h>

#include <QFileDevice>

#include <memory>
#include <optional>

QT_BEGIN_NAMESPACE
class QAbstractFileEngine;
QT_END_NAMESPACE

namespace Karvo {

// File access through the privileged server. The client of that server
// registers itself with setInstance().
class PrivilegedFileAccess
{
public:
    virtual ~PrivilegedFileAccess() = default;

    static PrivilegedFileAccess *instance();
    static void setInstance(PrivilegedFileAccess *access);

    // Whether file engines forward their work to the server.
    virtual bool isActive() const = 0;
    // A file engine that forwards to the server while active, and works
    // locally otherwise.
    virtual std::unique_ptr<QAbstractFileEngine> createFileEngine() const = 0;

    // A new file beside path, named path plus "." and six random characters,
    // created exclusively with permissions and open for writing. Null, with
    // the reason, when none could be created.
    std::unique_ptr<QAbstractFileEngine> createFileBeside(const QString &path,
        QFileDevice::Permissions permissions, QString *errorString) const;
    // Replaces fileName by data in one rename of a new file beside it, a
    // link at fileName included. The new file gets permissions when given,
    // else the mode of the file it replaces. On failure errorString holds
    // the reason.
    CommitResult commitFile(const QString &fileName, const QByteArray &data, QString *errorString,
        std::optional<QFileDevice::Permissions> permissions = std::nullopt) const;
};

// The registered access while it forwards to the server, else null.
const PrivilegedFileAccess *activeFileAccess();

} // namespace Karvo

#endif // KARVO_PRIVILEGEDFILEACCESS_H
