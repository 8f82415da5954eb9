/*
 * Carries the message of a failed metadata download between threads: raise() throws a copy of the
 * full type, and clone() makes the copy that a future stores.
 */
#include "metadownloadexception.h"

namespace Karvo {

MetaDownloadException::MetaDownloadException(const QString &message)
    : m_message(message)
{
}

MetaDownloadException::~MetaDownloadException() = default;

QString MetaDownloadException::message() const
{
    return m_message;
}

void MetaDownloadException::raise() const
{
    throw *this;
}

MetaDownloadException *MetaDownloadException::clone() const
{
    return new MetaDownloadException(*this);
}

} // namespace Karvo
