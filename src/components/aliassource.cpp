#include "aliassource.h"

#include <QHash>

namespace Karvo {

// Registered with its equality, so that variants holding sources compare
// by value.
void AliasSource::registerMetaType()
{
    qRegisterMetaType<AliasSource>("Karvo::AliasSource");
}

bool operator==(const AliasSource &lhs, const AliasSource &rhs)
{
    return lhs.filename == rhs.filename && lhs.priority == rhs.priority
        && lhs.format == rhs.format;
}

size_t qHash(const AliasSource &source, size_t seed) noexcept
{
    return qHash(source.filename, seed) ^ size_t(qint64(source.priority));
}

} // namespace Karvo
