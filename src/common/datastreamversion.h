#ifndef KARVO_DATASTREAMVERSION_H
#define KARVO_DATASTREAMVERSION_H

#include <QDataStream>

namespace Karvo {

// The data-stream version of every stored or transmitted record.
constexpr int DataStreamVersion = QDataStream::Qt_6_4;

} // namespace Karvo

#endif // KARVO_DATASTREAMVERSION_H
