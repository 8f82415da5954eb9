#ifndef KARVO_PACKAGEMANAGERPAGEFACTORY_H
#define KARVO_PACKAGEMANAGERPAGEFACTORY_H

#include <updater/genericfactory.h>

namespace Karvo {

class PackageManagerCore;
class PackageManagerPage;

// Creates extra wizard pages by page id.
class PackageManagerPageFactory
    : public GenericFactory<PackageManagerPage, int, PackageManagerCore *>
{
public:
    static PackageManagerPageFactory *instance();
};

} // namespace Karvo

#endif // KARVO_PACKAGEMANAGERPAGEFACTORY_H
