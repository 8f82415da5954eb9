/*
 * Compares and hashes package sources by the same two fields, so equal sources always get equal
 * hashes, as QSet and QHash require.
 */
#include "packagesource.h"

namespace Karvo {

bool operator==(const PackageSource &lhs, const PackageSource &rhs)
{
    return lhs.url == rhs.url && lhs.priority == rhs.priority;
}

bool operator!=(const PackageSource &lhs, const PackageSource &rhs)
{
    return !(lhs == rhs);
}

size_t qHash(const PackageSource &source, size_t seed) noexcept
{
    // The cast through qint64 widens with the sign, so a priority of -1 flips every bit of the
    // URL's hash.
    return qHash(source.url, seed) ^ size_t(qint64(source.priority));
}

} // namespace Karvo
