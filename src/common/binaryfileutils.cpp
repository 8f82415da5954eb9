/*
 * Provides the file primitives for the binary format: opening, complete reads and writes, and
 * numbers, ranges and strings built on them. Failures are thrown as Error with the device's
 * reason, so callers need no return checks, except that blockingRead() returns 0 at the end of the
 * input. Numbers are 8 bytes in little endian order on any host. Byte arrays and strings are a
 * length followed by their bytes, and an append function and its retrieve counterpart must stay in
 * step.
 */
#include "binaryfileutils.h"

#include "errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QtEndian>

namespace Karvo {

namespace {

// The text is passed untranslated, marked with QT_TRANSLATE_NOOP by the callers, and translated
// only on failure. It needs places for the file name and the reason.
void open(QFileDevice *device, QIODevice::OpenMode mode, const char *text)
{
    if (device->open(mode))
        return;
    throw Error(QCoreApplication::translate("Karvo", text)
        .arg(QDir::toNativeSeparators(device->fileName()), device->errorString()));
}

} // namespace

void openForRead(QFileDevice *device)
{
    open(device, QIODevice::ReadOnly,
        QT_TRANSLATE_NOOP("Karvo", "Cannot open file \"%1\" for reading: %2"));
}

void openForWrite(QFileDevice *device)
{
    open(device, QIODevice::WriteOnly,
        QT_TRANSLATE_NOOP("Karvo", "Cannot open file \"%1\" for writing: %2"));
}

void openForAppend(QFileDevice *device)
{
    open(device, QIODevice::WriteOnly | QIODevice::Append,
        QT_TRANSLATE_NOOP("Karvo", "Cannot open file \"%1\" for writing: %2"));
}

QString writeErrorString(QFileDevice *out)
{
    // Writes are buffered, so the real cause, such as a full disk, may only show once the buffer
    // is flushed.
    out->flush();
    return out->errorString();
}

qint64 blockingRead(QFileDevice *in, char *buffer, qint64 size)
{
    // Leaves the buffer untouched and returns 0 when nothing is left at the start. Otherwise the
    // result is the full size, because input that ends midway throws.
    if (in->atEnd())
        return 0;
    qint64 bytesRead = 0;
    while (bytesRead < size) {
        const qint64 n = in->read(buffer + bytesRead, size - bytesRead);
        if (n <= 0) {
            throw Error(QCoreApplication::translate("Karvo", "Read failed after %1 bytes: %2")
                .arg(bytesRead).arg(in->errorString()));
        }
        bytesRead += n;
    }
    return bytesRead;
}

qint64 blockingWrite(QFileDevice *out, const char *buffer, qint64 size)
{
    qint64 written = 0;
    // A single write() may accept only part of the data, so the rest is offered again until all is
    // taken.
    while (written < size) {
        const qint64 n = out->write(buffer + written, size - written);
        if (n <= 0) {
            throw Error(QCoreApplication::translate("Karvo", "Write failed after %1 bytes: %2")
                .arg(written).arg(writeErrorString(out)));
        }
        written += n;
    }
    return written;
}

qint64 blockingWrite(QFileDevice *out, const QByteArray &data)
{
    return blockingWrite(out, data.constData(), data.size());
}

void blockingCopy(QFileDevice *in, QFileDevice *out, qint64 size)
{
    char buffer[4096];
    qint64 left = size;
    try {
        while (left > 0) {
            // 10000 bytes are copied as 4096, 4096 and 1808. A size of 0 or less copies nothing.
            const qint64 chunk = qMin<qint64>(left, sizeof(buffer));
            // At the end of the input blockingRead() reads nothing; never copy
            // a buffer that was not filled.
            if (blockingRead(in, buffer, chunk) != chunk) {
                throw Error(QCoreApplication::translate("Karvo", "Read failed after %1 bytes: %2")
                    .arg(0).arg(in->errorString()));
            }
            blockingWrite(out, buffer, chunk);
            left -= chunk;
        }
    } catch (const Error &error) {
        // Wraps the read or write error, so the message names the copy as well as its cause.
        throw Error(QCoreApplication::translate("Karvo", "Copy failed: %1").arg(error.message()));
    }
}

void appendData(QFileDevice *out, QFileDevice *in, qint64 size)
{
    blockingCopy(in, out, size);
}

QByteArray retrieveData(QFileDevice *in, qint64 size)
{
    // A length read from damaged data must not allocate more than the file holds.
    const qint64 left = in->isSequential() ? in->bytesAvailable() : qMax<qint64>(0, in->size() - in->pos());
    if (size < 0 || size > left) {
        throw Error(QCoreApplication::translate("Karvo",
            "Invalid length %1 at position %2: %3 bytes are left in the file.")
            .arg(size).arg(in->pos()).arg(left));
    }
    QByteArray data(size, Qt::Uninitialized);
    blockingRead(in, data.data(), size);
    return data;
}

void appendInt64(QFileDevice *out, qint64 value)
{
    char bytes[sizeof(qint64)];
    qToLittleEndian(value, bytes);
    blockingWrite(out, bytes, sizeof(bytes));
}

qint64 retrieveInt64(QFileDevice *in)
{
    // Zeroed because blockingRead() does not fill it at the end of the input; the value is then 0.
    char bytes[sizeof(qint64)] = {};
    blockingRead(in, bytes, sizeof(bytes));
    return qFromLittleEndian<qint64>(bytes);
}

void appendInt64Range(QFileDevice *out, const Range<qint64> &range)
{
    appendInt64(out, range.start());
    // The second number is the length, not the end: 100 to 120 is stored as 100 and 20.
    appendInt64(out, range.length());
}

Range<qint64> retrieveInt64Range(QFileDevice *in)
{
    const qint64 position = in->pos();
    const qint64 start = retrieveInt64(in);
    const qint64 length = retrieveInt64(in);
    qint64 end = 0;
    // Adding two damaged values directly could overflow, which is undefined for signed integers.
    if (qAddOverflow(start, length, &end)) {
        throw Error(QCoreApplication::translate("Karvo",
            "Invalid range with start %1 and length %2 at position %3.")
            .arg(start).arg(length).arg(position));
    }
    return Range<qint64>::fromStartAndEnd(start, end);
}

void appendByteArray(QFileDevice *out, const QByteArray &data)
{
    // The size counts bytes. For strings that is the length of the UTF-8 form, which can exceed
    // the number of characters.
    appendInt64(out, data.size());
    blockingWrite(out, data);
}

QByteArray retrieveByteArray(QFileDevice *in)
{
    // The length is read first, which leaves the file at the data; retrieveData() then checks it
    // against the bytes remaining.
    return retrieveData(in, retrieveInt64(in));
}

void appendString(QFileDevice *out, const QString &text)
{
    appendByteArray(out, text.toUtf8());
}

QString retrieveString(QFileDevice *in)
{
    return QString::fromUtf8(retrieveByteArray(in));
}

} // namespace Karvo
