/*
 * Keeps the settings and the error text that archive classes have in common; the values are stored
 * and handed back as they are.
 */
#include "abstractarchive.h"

#include "extractionbound.h"

namespace Karvo {

AbstractArchive::AbstractArchive(QObject *parent)
    : QObject(parent)
{
}

AbstractArchive::~AbstractArchive() = default;

QString AbstractArchive::errorString() const
{
    return m_error;
}

void AbstractArchive::setCompressionLevel(CompressionLevel level)
{
    m_level = level;
}

AbstractArchive::CompressionLevel AbstractArchive::compressionLevel() const
{
    return m_level;
}

void AbstractArchive::setExtractionBound(const std::shared_ptr<ExtractionBound> &bound)
{
    // The archive becomes a co-owner, so the bound stays alive after the caller drops its pointer.
    m_extractionBound = bound;
}

std::shared_ptr<ExtractionBound> AbstractArchive::extractionBound() const
{
    return m_extractionBound;
}

void AbstractArchive::setErrorString(const QString &error)
{
    m_error = error;
}

} // namespace Karvo
