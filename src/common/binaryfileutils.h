#ifndef KARVO_BINARYFILEUTILS_H
#define KARVO_BINARYFILEUTILS_H

#include "range.h"

#include <QByteArray>
#include <QString>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

namespace Karvo {

// The resource collection that holds an installer's meta resources.
inline const QByteArray MetaResourcesName = QByteArrayLiteral("QResources");

// Primitives of the binary data files: every integer is 64 bits wide and
// little-endian, a byte array is its length followed by its bytes, a string
// is its UTF-8 encoding as a byte array. Each failure throws Karvo::Error.

void openForRead(QFileDevice *device);
void openForWrite(QFileDevice *device);
void openForAppend(QFileDevice *device);

// The reason why writing to the file failed. A buffered file whose write
// stopped part-way holds none: the rest is written once more, which fails
// with the system's reason.
QString writeErrorString(QFileDevice *out);

qint64 blockingRead(QFileDevice *in, char *buffer, qint64 size);
qint64 blockingWrite(QFileDevice *out, const char *buffer, qint64 size);
qint64 blockingWrite(QFileDevice *out, const QByteArray &data);
void blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size);
void appendData(QFileDevice *out, QFileDevice *in, qint64 size);
QByteArray retrieveData(QFileDevice *in, qint64 size);

void appendInt64(QFileDevice *out, qint64 value);
qint64 retrieveInt64(QFileDevice *in);

void appendInt64Range(QFileDevice *out, const Range<qint64> &range);
Range<qint64> retrieveInt64Range(QFileDevice *in);

void appendByteArray(QFileDevice *out, const QByteArray &data);
QByteArray retrieveByteArray(QFileDevice *in);

void appendString(QFileDevice *out, const QString &text);
QString retrieveString(QFileDevice *in);

} // namespace Karvo

#endif // KARVO_BINARYFILEUTILS_H
