/*
 * Carries the text of a failed unpacking through a future: clone() and raise() keep the full type,
 * so a catcher can read message().
 */
#include "unziparchiveexception.h"

namespace Karvo {

UnzipArchiveException::UnzipArchiveException(const QString &message)
    : m_message(message)
{
}

UnzipArchiveException::~UnzipArchiveException() = default;

QString UnzipArchiveException::message() const
{
    return m_message;
}

void UnzipArchiveException::raise() const
{
    throw *this;
}

UnzipArchiveException *UnzipArchiveException::clone() const
{
    return new UnzipArchiveException(*this);
}

} // namespace Karvo
