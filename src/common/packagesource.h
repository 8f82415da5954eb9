#ifndef KARVO_PACKAGESOURCE_H
#define KARVO_PACKAGESOURCE_H

#include <QUrl>

namespace Karvo {

// One source of package metadata. Sources are equal, and hash alike, by URL
// and priority; the post-load flag is carried along only.
struct PackageSource
{
    QUrl url;
    int priority = 0;
    bool postLoadComponentScript = false;
};

bool operator==(const PackageSource &lhs, const PackageSource &rhs);
bool operator!=(const PackageSource &lhs, const PackageSource &rhs);
size_t qHash(const PackageSource &source, size_t seed = 0) noexcept;

} // namespace Karvo

#endif // KARVO_PACKAGESOURCE_H
