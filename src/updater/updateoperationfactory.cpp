/*
 * Fills the registry of install steps: the first call of instance() runs the constructor, which
 * ties seven names to their operation classes before that caller can look one up.
 */
#include "updateoperationfactory.h"

#include "appendfileoperation.h"
#include "copyoperation.h"
#include "deleteoperation.h"
#include "mkdiroperation.h"
#include "moveoperation.h"
#include "prependfileoperation.h"
#include "rmdiroperation.h"

namespace ZvUpdater {

UpdateOperationFactory &UpdateOperationFactory::instance()
{
    // C++ constructs a local static once, on first use, even when several threads arrive together.
    static UpdateOperationFactory factory;
    return factory;
}

UpdateOperationFactory::UpdateOperationFactory()
{
    registerProduct<CopyOperation>(QStringLiteral("Copy"));
    registerProduct<MoveOperation>(QStringLiteral("Move"));
    registerProduct<DeleteOperation>(QStringLiteral("Delete"));
    registerProduct<MkdirOperation>(QStringLiteral("Mkdir"));
    registerProduct<RmdirOperation>(QStringLiteral("Rmdir"));
    registerProduct<AppendFileOperation>(QStringLiteral("AppendFile"));
    registerProduct<PrependFileOperation>(QStringLiteral("PrependFile"));
}

} // namespace ZvUpdater
