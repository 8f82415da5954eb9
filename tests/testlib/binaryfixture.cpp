/*
 * Makes repeatable test bytes and files, and turns a thrown error into text to compare.
 */
#include "binaryfixture.h"

#include "fixturefiles.h"

#include <common/errors.h>

#include <QFile>
#include <QTest>

namespace KarvoTest {

QByteArray patternBytes(qint64 size, int seed)
{
    QByteArray data(size, Qt::Uninitialized);
    // As 7 is odd, each full block of 256 bytes holds every value; i >> 8 makes neighbouring
    // blocks differ: with seed 1, byte 0 is 13 and byte 256 is 14.
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 7 + seed * 13 + (i >> 8)) & 0xff);
    return data;
}

QString writeFixture(const QString &path, const QByteArray &data)
{
    if (!writeFile(path, data))
        qFatal("Cannot write %s", qPrintable(path));
    return path;
}

QString errorOf(const std::function<void()> &function)
{
    try {
        function();
    } catch (const Karvo::Error &error) {
        return error.message();
    }
    return QString();
}

} // namespace KarvoTest
