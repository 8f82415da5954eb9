#ifndef KARVO_OPERATION_H
#define KARVO_OPERATION_H

#include <updater/updateoperation.h>

#include <QObject>

namespace Karvo {

// The install operations' base. An operation that is a QObject derives from
// QObject first and from this second, and lists it with Q_INTERFACES, so that
// qobject_cast finds this base under the name "Operation".
using Operation = ZvUpdater::UpdateOperation;

} // namespace Karvo

Q_DECLARE_INTERFACE(Karvo::Operation, "Operation")

#endif // KARVO_OPERATION_H
