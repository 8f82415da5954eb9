#ifndef ZVUPDATER_UPDATEOPERATIONFACTORY_H
#define ZVUPDATER_UPDATEOPERATIONFACTORY_H

#include "genericfactory.h"
#include "updateoperation.h"

namespace ZvUpdater {

// The process-wide registry of install operations by name.
class UpdateOperationFactory : public GenericFactory<UpdateOperation, QString, Karvo::PackageManagerCore *>
{
    Q_DISABLE_COPY(UpdateOperationFactory)

public:
    static UpdateOperationFactory &instance();

private:
    UpdateOperationFactory();
};

} // namespace ZvUpdater

#endif // ZVUPDATER_UPDATEOPERATIONFACTORY_H
