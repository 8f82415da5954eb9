#ifndef KARVO_PRIVILEGEDFILEACCESS_H
#define KARVO_PRIVILEGEDFILEACCESS_H

#include <QtGlobal>

#include <memory>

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
};

} // namespace Karvo

#endif // KARVO_PRIVILEGEDFILEACCESS_H
