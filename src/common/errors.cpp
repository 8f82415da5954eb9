/*
 * Keeps the message as text and as local 8-bit bytes, so what() returns a pointer the object owns.
 */
#include "errors.h"

namespace Karvo {

Error::Error(const QString &message)
    : m_message(message)
    , m_what(message.toLocal8Bit())
{
}

QString Error::message() const
{
    return m_message;
}

const char *Error::what() const noexcept
{
    return m_what.constData();
}

Error *Error::clone() const
{
    return new Error(*this);
}

void Error::raise() const
{
    throw *this;
}

} // namespace Karvo
