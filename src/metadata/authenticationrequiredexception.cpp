/*
 * Carries the details of a missing login from a transfer to its handler. The kind of login is
 * fixed at construction, while the proxy and the item are attached through setters before the
 * exception is thrown or stored.
 */
#include "authenticationrequiredexception.h"

namespace Karvo {

AuthenticationRequiredException::AuthenticationRequiredException(Type type, const QString &message)
    : TaskException(message)
    , m_type(type)
{
}

AuthenticationRequiredException::~AuthenticationRequiredException() = default;

AuthenticationRequiredException::Type AuthenticationRequiredException::type() const
{
    return m_type;
}

QNetworkProxy AuthenticationRequiredException::proxy() const
{
    return m_proxy;
}

void AuthenticationRequiredException::setProxy(const QNetworkProxy &proxy)
{
    m_proxy = proxy;
}

FileTaskItem AuthenticationRequiredException::taskItem() const
{
    return m_item;
}

void AuthenticationRequiredException::setFileTaskItem(const FileTaskItem &item)
{
    m_item = item;
}

// Throwing *this here keeps the full type, which a throw through a base class reference would
// slice away.
void AuthenticationRequiredException::raise() const
{
    throw *this;
}

// The caller owns the copy, which includes the proxy and the item.
AuthenticationRequiredException *AuthenticationRequiredException::clone() const
{
    return new AuthenticationRequiredException(*this);
}

} // namespace Karvo
