/*
 * Builds the one shared page factory on first use.
 */
#include "packagemanagerpagefactory.h"

namespace Karvo {

PackageManagerPageFactory *PackageManagerPageFactory::instance()
{
    static PackageManagerPageFactory factory;
    return &factory;
}

} // namespace Karvo
