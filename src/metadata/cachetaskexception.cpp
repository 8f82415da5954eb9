/*
 * Holds one message and overrides raise() and clone(), so that the exception keeps its type when a
 * future rethrows it.
 */
#include "cachetaskexception.h"

namespace Karvo {

CacheTaskException::CacheTaskException(const QString &message)
    : m_message(message)
{
}

CacheTaskException::~CacheTaskException() = default;

QString CacheTaskException::message() const
{
    return m_message;
}

void CacheTaskException::raise() const
{
    throw *this;
}

CacheTaskException *CacheTaskException::clone() const
{
    return new CacheTaskException(*this);
}

} // namespace Karvo
