#ifndef REBUILTOPERATION_H
#define REBUILTOPERATION_H

#include <updater/updateoperation.h>
#include <updater/updateoperationfactory.h>

#include <memory>

namespace KarvoTest {

// The operation as a later run rebuilds it from its saved form.
inline std::unique_ptr<ZvUpdater::UpdateOperation> rebuilt(const ZvUpdater::UpdateOperation &operation,
                                                           Karvo::PackageManagerCore *core = nullptr)
{
    std::unique_ptr<ZvUpdater::UpdateOperation> result(
        ZvUpdater::UpdateOperationFactory::instance().create(operation.name(), core));
    if (result && !result->fromXml(operation.toXml().toString(1)))
        result.reset();
    return result;
}

} // namespace KarvoTest

#endif // REBUILTOPERATION_H
